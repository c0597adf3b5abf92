#include "tools/common/PersonMatte.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "tools/common/PersonModel.h"

namespace tools::common {

namespace {

// Frames at least this much wider than tall go through the wide model (16:9, 4:3 and the like),
// the others through the square one: the letterbox then wastes the least of the model's input.
constexpr double kWideAspect = 1.2;

// Temporal smoothing at the model's size: each frame moves the kept score towards the new one by
// kFollowMin where they nearly agree (the model's frame-to-frame flicker) and all the way where
// they differ by kFollowAll or more (a moving arm): flicker is damped, movement is not delayed.
constexpr float kFollowMin = 0.25f, kFollowAll = 0.5f;

// Guided upsample: the filter works at most this wide (the coefficients are then scaled up to the
// frame, as the fast guided filter does), with a window of about 1/96 of that width, and eps the
// guide's variance below which a window is taken as flat (the score is smoothed there, not
// steered): about 6 levels in 100 of brightness.
constexpr int kGuideMaxWidth = 512;
constexpr double kGuideEps = 0.004;

// Half the width of the ramp from background to performer around the threshold.
constexpr float kThresholdRamp = 0.2f;

}  // namespace

struct PersonKeyer::Impl {
    float threshold;
    bool wide = false;
    bool loaded = false;
    cv::dnn::Net net;
    PersonModel model{};
    cv::Mat kept;  // the smoothed score at the model's size, inside the letterbox

    void load(bool wideFrame) {
        if (loaded && wideFrame == wide) return;
        model = personModel(wideFrame);
        std::vector<uchar> bytes(model.begin, model.end);
        net = cv::dnn::readNetFromONNX(bytes);
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        wide = wideFrame;
        loaded = true;
        kept.release();
    }

    // Buffers kept from frame to frame: a fresh large allocation each frame costs more in page
    // faults than the work done in it.
    cv::Mat low, input, lowRgb, guide, p, meanI, meanP, corrII, corrIP, a, b, meanA, meanB, fullA, fullB;

    // The model's score for the frame (given at most kGuideMaxWidth wide), on the part of its
    // input the letterboxed frame covers.
    cv::Mat infer(const cv::Mat& lowRgba) {
        const double s = std::min(static_cast<double>(model.width) / lowRgba.cols,
                                  static_cast<double>(model.height) / lowRgba.rows);
        const int w = std::clamp(static_cast<int>(std::lround(lowRgba.cols * s)), 1, model.width);
        const int h = std::clamp(static_cast<int>(std::lround(lowRgba.rows * s)), 1, model.height);
        const cv::Rect inside((model.width - w) / 2, (model.height - h) / 2, w, h);
        input.create(model.height, model.width, CV_8UC3);
        input.setTo(cv::Scalar::all(0));
        cv::resize(lowRgba, lowRgb, inside.size(), 0, 0, cv::INTER_AREA);
        cv::Mat into = input(inside);
        cv::cvtColor(lowRgb, into, cv::COLOR_RGBA2RGB);
        net.setInput(cv::dnn::blobFromImage(input, 1.0 / 255.0));
        const cv::Mat out = net.forward();  // 1 x 1 x height x width
        const cv::Mat plane(model.height, model.width, CV_32F, const_cast<float*>(out.ptr<float>()));
        return plane(inside).clone();
    }

    void smooth(const cv::Mat& fresh) {
        if (kept.empty() || kept.size() != fresh.size()) {
            kept = fresh.clone();
            return;
        }
        for (int y = 0; y < fresh.rows; ++y) {
            const float* f = fresh.ptr<float>(y);
            float* k = kept.ptr<float>(y);
            for (int x = 0; x < fresh.cols; ++x) {
                const float d = f[x] - k[x];
                const float follow = kFollowMin + (1 - kFollowMin) * std::min(std::abs(d) / kFollowAll, 1.0f);
                k[x] += follow * d;
            }
        }
    }

    // The guided filter's coefficients at the frame's size: score = A * brightness + B, where
    // brightness (0..1) is the frame's own. Computed at most kGuideMaxWidth wide (where the
    // frame's brightness steers the kept score's edges) and scaled up, as the fast guided filter
    // does.
    void coefficients(cv::Size full) {
        cv::cvtColor(low, guide, cv::COLOR_RGBA2GRAY);
        guide.convertTo(guide, CV_32F, 1.0 / 255.0);
        cv::resize(kept, p, guide.size(), 0, 0, cv::INTER_LINEAR);
        const int radius = std::max(2, guide.cols / 96);
        const cv::Size box(2 * radius + 1, 2 * radius + 1);
        const auto mean = [&](const cv::Mat& m, cv::Mat& out) {
            cv::boxFilter(m, out, CV_32F, box, cv::Point(-1, -1), true, cv::BORDER_REFLECT);
        };
        mean(guide, meanI);
        mean(p, meanP);
        mean(guide.mul(guide), corrII);
        mean(guide.mul(p), corrIP);
        // a = cov(I, p) / (var(I) + eps), b = mean(p) - a mean(I), each then averaged over the window.
        a = (corrIP - meanI.mul(meanP)) / (corrII - meanI.mul(meanI) + kGuideEps);
        b = meanP - a.mul(meanI);
        mean(a, meanA);
        mean(b, meanB);
        cv::resize(meanA, fullA, full, 0, 0, cv::INTER_LINEAR);
        cv::resize(meanB, fullB, full, 0, 0, cv::INTER_LINEAR);
    }

    // Runs the model on the frame and leaves fullA, fullB for it.
    void run(const Image& frame) {
        if (frame.empty()) throw Error("internal: the person matte got an empty frame");
        load(frame.width >= kWideAspect * frame.height);
        const cv::Mat rgba(frame.height, frame.width, CV_8UC4, const_cast<std::uint8_t*>(frame.rgba.data()));
        const double scale = std::min(1.0, static_cast<double>(kGuideMaxWidth) / frame.width);
        const cv::Size lowSize(std::max(1, static_cast<int>(std::lround(frame.width * scale))),
                               std::max(1, static_cast<int>(std::lround(frame.height * scale))));
        if (lowSize == rgba.size())
            rgba.copyTo(low);
        else
            cv::resize(rgba, low, lowSize, 0, 0, cv::INTER_AREA);
        smooth(infer(low));
        coefficients(rgba.size());
    }

    // The score of pixel i (RGBA at px) from the coefficients.
    float scoreAt(std::size_t i, const std::uint8_t* px) const {
        const float brightness = (0.299f * px[0] + 0.587f * px[1] + 0.114f * px[2]) * (1.0f / 255.0f);
        return std::clamp(fullA.ptr<float>()[i] * brightness + fullB.ptr<float>()[i], 0.0f, 1.0f);
    }
};

PersonKeyer::PersonKeyer(float threshold) : m_impl(std::make_unique<Impl>()) {
    m_impl->threshold = threshold;
}

PersonKeyer::~PersonKeyer() = default;

std::vector<float> PersonKeyer::score(const Image& frame) {
    m_impl->run(frame);
    std::vector<float> out(static_cast<std::size_t>(frame.width) * frame.height);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = m_impl->scoreAt(i, &frame.rgba[i * 4]);
    return out;
}

void PersonKeyer::key(Image& frame) {
    m_impl->run(frame);
    const float lo = m_impl->threshold - kThresholdRamp, hi = m_impl->threshold + kThresholdRamp;
    for (std::size_t i = 0, n = static_cast<std::size_t>(frame.width) * frame.height; i < n; ++i) {
        std::uint8_t* p = &frame.rgba[i * 4];
        const float t = std::clamp((m_impl->scoreAt(i, p) - lo) / (hi - lo), 0.0f, 1.0f);
        const int a = static_cast<int>(t * t * (3 - 2 * t) * p[3] + 0.5f);
        if (a == 0)
            p[0] = p[1] = p[2] = p[3] = 0;
        else
            p[3] = static_cast<std::uint8_t>(a);
    }
}

void PersonKeyer::reset() { m_impl->kept.release(); }

}  // namespace tools::common
