// The person matte on real footage nobody here made (scripts/footage.sh unpacks it from Debian's
// python3-skimage and opencv-doc packages): people in photos are keyed and their surroundings
// are not, the built-in performer is found over a real scene filmed with a moving camera, and
// footage without people keeps almost nothing. Regions were checked by eye on the photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RequireGl.h"
#include "tests/tools/renderer/AlphaIoU.h"
#include "tests/tools/renderer/Footage.h"
#include "tests/tools/ToolRun.h"
#include "tools/common/FrameSource.h"
#include "tools/common/Matte.h"
#include "tools/common/Performer.h"
#include "tools/common/PersonMatte.h"
#include "tools/common/PngIo.h"

using tests::tools_support::alphaIoU;
using tests::tools_support::footagePath;
using tools::common::Image;
using tools::common::PersonKeyer;

namespace {

// Fails (never skips) when the footage is missing: CI must run these.
Image readFootagePng(const std::string& name) {
    const std::string path = footagePath(name);
    if (!std::filesystem::exists(path))
        throw std::runtime_error(path + " is missing: run scripts/footage.sh (scripts/deps.sh does)");
    return tools::common::readPng(path);
}

struct Box {
    int x0, y0, x1, y1;
};

double meanAlpha(const Image& keyed, const Box& b) {
    double sum = 0;
    for (int y = b.y0; y < b.y1; ++y)
        for (int x = b.x0; x < b.x1; ++x) sum += keyed.pixel(x, y)[3];
    return sum / (255.0 * (b.x1 - b.x0) * (b.y1 - b.y0));
}


// A w x h window of `still` (scaled up by `zoom`) whose top-left corner moves along a line: the
// still filmed by a camera that pans, frame by frame.
Image panFrame(const Image& still, int w, int h, double zoom, double fx, double fy) {
    Image out(w, h);
    const double maxX = still.width * zoom - w, maxY = still.height * zoom - h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int sx = std::clamp(static_cast<int>((x + fx * maxX) / zoom), 0, still.width - 1);
            const int sy = std::clamp(static_cast<int>((y + fy * maxY) / zoom), 0, still.height - 1);
            std::copy_n(still.pixel(sx, sy), 3, out.pixel(x, y));
            out.pixel(x, y)[3] = 255;
        }
    return out;
}

// The performer (straight alpha) over an opaque background.
Image over(const Image& figure, const Image& background) {
    Image out = background;
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        const float a = figure.rgba[i + 3] / 255.0f;
        for (int c = 0; c < 3; ++c)
            out.rgba[i + c] = static_cast<std::uint8_t>(
                std::lround(a * figure.rgba[i + c] + (1 - a) * background.rgba[i + c]));
    }
    return out;
}

// The first `frames` frames of a source.
class LimitedSource : public tools::common::FrameSource {
public:
    LimitedSource(std::unique_ptr<tools::common::FrameSource> in, int frames)
        : m_in(std::move(in)), m_left(frames) {}
    std::optional<Image> next() override { return m_left-- > 0 ? m_in->next() : std::nullopt; }

private:
    std::unique_ptr<tools::common::FrameSource> m_in;
    int m_left;
};

// One still, `frames` times.
class StillSource : public tools::common::FrameSource {
public:
    StillSource(Image still, int frames) : m_still(std::move(still)), m_left(frames) {}
    std::optional<Image> next() override {
        if (m_left-- <= 0) return std::nullopt;
        return m_still;
    }

private:
    Image m_still;
    int m_left;
};

}  // namespace

TEST(PersonMatte, ParsesAndFormatsItsThreshold) {
    EXPECT_EQ(tools::common::parseMatte("person").kind, tools::common::MatteSpec::Kind::Person);
    EXPECT_FLOAT_EQ(tools::common::parseMatte("person").personThreshold, 0.5f);
    const auto spec = tools::common::parseMatte("person:0.35");
    EXPECT_FLOAT_EQ(tools::common::parseMatte(tools::common::formatMatte(spec)).personThreshold, 0.35f);
    for (const char* bad : {"person:0", "person:1.5", "person:x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(tools::common::parseMatte(bad), tools::common::Error);
    }
}

// Two photos, one through each model (a square portrait, a wide full-figure sports shot): the
// person's face, body and limbs are kept, the wall, the rocket, the crowd and the grass are not.
TEST(PersonMatte, KeysThePeopleInRealPhotosAndNotTheirSurroundings) {
    const struct {
        const char* file;
        std::vector<Box> person, background;
    } photos[] = {
        {"astronaut.png",  // 512x512
         {{180, 60, 260, 140}, {60, 300, 240, 450}, {120, 200, 290, 280}},
         {{300, 20, 360, 140}, {380, 60, 440, 230}, {440, 280, 512, 340}}},
        {"messi5.png",  // 548x342
         {{190, 120, 280, 200}, {240, 220, 300, 260}, {215, 75, 255, 110}},
         {{0, 0, 150, 80}, {420, 30, 540, 200}, {0, 280, 180, 340}}},
    };
    for (const auto& photo : photos) {
        SCOPED_TRACE(photo.file);
        Image keyed = readFootagePng(photo.file);
        PersonKeyer(0.5f).key(keyed);
        for (const Box& b : photo.person) EXPECT_GE(meanAlpha(keyed, b), 0.9) << b.x0 << "," << b.y0;
        for (const Box& b : photo.background) EXPECT_LE(meanAlpha(keyed, b), 0.05) << b.x0 << "," << b.y0;
        std::printf("person: %s keeps %.1f %% of the frame\n", photo.file,
                    100 * tools::common::performerShare(keyed));
    }
}

// The built-in performer composited over a real scene (the launch-pad photo) that the camera pans
// across, at a wide and a square size: the alpha against the performer's true alpha.
TEST(PersonMatte, FindsThePerformerOverARealSceneWithAMovingCamera) {
    const Image scene = readFootagePng("rocket.png");
    const double times[] = {4.0, 4.2, 4.4, 6.5, 6.6, 9.0, 9.1, 12.5};
    for (const auto& [w, h] : {std::pair{320, 180}, std::pair{240, 240}}) {
        PersonKeyer keyer(0.5f);
        double worst = 1, sum = 0;
        for (std::size_t i = 0; i < std::size(times); ++i) {
            const Image truth = tools::common::renderPerformer(
                w, h, times[i], tools::common::PerformerBackdrop::Transparent);
            const double f = static_cast<double>(i) / std::size(times);
            Image frame = over(truth, panFrame(scene, w, h, 1.6, f, 0.3 + 0.4 * f));
            keyer.key(frame);
            const double iou = alphaIoU(truth, frame);
            worst = std::min(worst, iou);
            sum += iou;
        }
        std::printf("person: performer over a panned scene at %dx%d: alpha IoU mean %.3f, worst %.3f\n", w, h,
                    sum / std::size(times), worst);
        // Measured: mean 0.71 and 0.88, worst 0.60 and 0.70 (a drawn figure, not a photographed one).
        EXPECT_GE(sum / std::size(times), 0.65) << w << "x" << h;
        EXPECT_GE(worst, 0.5) << w << "x" << h;
    }
}

// Footage with nobody in it: a real clip (a tree in wind), every frame, and the whole launch-pad
// photo. (Not everything empty is this clear: a close crop of its lattice tower against the sky
// is taken for a person over 17 % of the frame, and a close-up of a cup or a cat's face over most
// of it; the README says so.)
TEST(PersonMatte, KeysAlmostNothingWhereThereIsNobody) {
    const std::string tree = footagePath("tree.avi");
    ASSERT_TRUE(std::filesystem::exists(tree)) << tree << " is missing: run scripts/footage.sh";
    const auto info = tools::common::probeInput(tree, "ffmpeg");
    auto clip = tools::common::openSource(info, 320, 180, 25, 0, "ffmpeg");
    PersonKeyer keyer(0.5f);
    double worstTree = 0;
    int frames = 0;
    for (; frames < 12; ++frames) {
        std::optional<Image> frame = clip->next();
        ASSERT_TRUE(frame) << "tree.avi ended after " << frames << " frames";
        keyer.key(*frame);
        worstTree = std::max(worstTree, tools::common::performerShare(*frame));
    }
    EXPECT_LT(worstTree, 0.01);
    const Image scene = readFootagePng("rocket.png");
    Image photo = readFootagePng("rocket.png");
    PersonKeyer(0.5f).key(photo);
    const double still = tools::common::performerShare(photo);
    std::printf("person: nobody in the frame: tree clip at most %.2f %% kept, launch pad %.2f %%\n",
                100 * worstTree, 100 * still);
    EXPECT_LT(still, 0.01);
}

// A clip in which the model finds nobody gets the coverage warning in the person matte's own
// terms, through the same MatteMaker the renderer uses; a clip with a person gets none.
TEST(PersonMatte, SaysWhenItFindsNobodyAndWhatToTry) {
    const auto warningsFor = [](tools::common::MatteMaker::SourceOpener open) {
        const tools::common::MatteMaker maker(tools::common::parseMatte("person"), open, 4, nullptr);
        auto keyed = maker.wrap(open());
        while (keyed->next()) {
        }
        return maker.takeWarnings(true);
    };
    const std::string tree = footagePath("tree.avi");
    ASSERT_TRUE(std::filesystem::exists(tree)) << tree << " is missing: run scripts/footage.sh";
    const auto info = tools::common::probeInput(tree, "ffmpeg");
    const auto nobody = warningsFor([&] {
        return std::unique_ptr<tools::common::FrameSource>(
            new LimitedSource(tools::common::openSource(info, 160, 90, 25, 0, "ffmpeg"), 4));
    });
    ASSERT_EQ(nobody.size(), 1u);
    EXPECT_NE(nobody[0].find("no person found"), std::string::npos) << nobody[0];
    EXPECT_NE(nobody[0].find("person:0.2"), std::string::npos) << nobody[0];

    const Image photo = readFootagePng("astronaut.png");
    const auto someone =
        warningsFor([&] { return std::unique_ptr<tools::common::FrameSource>(new StillSource(photo, 4)); });
    EXPECT_TRUE(someone.empty()) << someone.front();
}

// Smoothing: the score of a still portrait under camera noise moves less from frame to frame than
// the model's own flicker, and a cut to a scene with nobody is followed at once (no ghost).
TEST(PersonMatte, SmoothingDampsFlickerAndFollowsACut) {
    const Image photo = readFootagePng("astronaut.png");
    const auto noisy = [&](unsigned seed) {
        Image f = photo;
        std::srand(seed);
        for (std::size_t i = 0; i < f.rgba.size(); i += 4)
            for (int c = 0; c < 3; ++c)
                f.rgba[i + c] =
                    static_cast<std::uint8_t>(std::clamp(f.rgba[i + c] + std::rand() % 25 - 12, 0, 255));
        return f;
    };
    const auto flicker = [&](bool smoothed) {
        PersonKeyer keyer(0.5f);
        std::vector<float> last;
        double change = 0;
        for (unsigned n = 0; n < 6; ++n) {
            if (!smoothed) keyer.reset();
            std::vector<float> s = keyer.score(noisy(n + 1));
            if (!last.empty())
                for (std::size_t i = 0; i < s.size(); ++i) change += std::abs(s[i] - last[i]);
            last = std::move(s);
        }
        return change;
    };
    const double raw = flicker(false), smooth = flicker(true);
    std::printf("person: frame-to-frame score change under noise: %.0f smoothed, %.0f raw\n", smooth, raw);
    EXPECT_GT(raw, 0.0) << "the noise makes the model flicker";
    // Measured 0.55 of the raw change; part of what is left is the noise in the frame itself,
    // which steers the edge-aware upsample and is not the model's to smooth.
    EXPECT_LT(smooth, 0.75 * raw);

    PersonKeyer keyer(0.5f);
    const Image scene = readFootagePng("rocket.png");
    for (int i = 0; i < 4; ++i) {
        Image f = photo;
        keyer.key(f);
    }
    Image cut = panFrame(scene, 512, 512, 1.0, 0, 0);
    keyer.key(cut);
    EXPECT_LT(tools::common::performerShare(cut), 0.01) << "the portrait lingers after the cut";
}

// okrender keys a short clip with the model on its reader thread: the people of the portrait are
// kept in the output's alpha, the tree clip's frames are not.
TEST(PersonMatte, OkrenderKeysAShortClip) {
    tests::support::TempDir temp{"okrender-person"};
    const auto render = [&](const std::string& input, const std::string& out, const char* frames) {
        std::vector<std::string> args = {"-q",           "-y",     "-i",      input,       "--frames",
                                         frames,         "--size", "320x180", "--matte",   "person",
                                         "--background", "none",   "-o",      temp.at(out)};
#ifdef OK_PLUGIN_PATH
        args.insert(args.begin(), {"--plugin", OK_PLUGIN_PATH});
#endif
        return tests::support::runTool(OK_RENDER_PATH, args);
    };
    const auto person = render(footagePath("messi5.png"), "person.png", "1");
    if (person.exitCode == 3) OK_NO_GL("no OpenGL context: " << person.output);
    ASSERT_EQ(person.exitCode, 0) << person.output;
    const double kept = tools::common::performerShare(tools::common::readPng(temp.at("person.png")));
    EXPECT_GT(kept, 0.05);
    EXPECT_LT(kept, 0.5);

    std::filesystem::create_directories(temp.at("tree"));
    const auto nobody = render(footagePath("tree.avi"), "tree/%02d.png", "4");
    ASSERT_EQ(nobody.exitCode, 0) << nobody.output;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp.at("tree"))) {
        ++files;
        EXPECT_LT(tools::common::performerShare(tools::common::readPng(entry.path().string())), 0.01)
            << entry.path();
    }
    EXPECT_EQ(files, 4);
}
