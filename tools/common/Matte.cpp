#include "tools/common/Matte.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#ifdef OK_PERSON_MATTE
#include "tools/common/PersonMatte.h"
#endif

namespace tools::common {

namespace {

// BT.601 luma and colour differences, scaled so Cb and Cr run from -0.5 to 0.5.
constexpr float kLumaR = 0.299f, kLumaG = 0.587f, kLumaB = 0.114f;
constexpr float kCbScale = 0.564f, kCrScale = 0.713f;

// Difference keys: the distance between a pixel and the empty scene (RGB, 0..sqrt 3) below
// which it is scene and above which it is performer. The lower end sits above the noise of
// a camera (a few levels per channel, on both the frame and the estimate); the ramp between
// them is the soft edge.
constexpr float kSceneDistance = 0.05f, kPerformerDistance = 0.16f;

// Luma keys: the ramp above the threshold over which footage on black turns from background
// to performer (a few levels: dark clothing stays solid).
constexpr float kLumaRamp = 0.04f;

// An automatic matte reads at most this many frames to estimate the empty scene.
constexpr int kAutoMatteMaxFrames = 10000;

// An estimate is reported as unstable when its samples agree on nothing over this share of the
// frame, and as missing the scene behind the performer over this share (about a hand's area).
constexpr double kUnstableShare = 0.25, kUnseenShare = 0.005;

float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

std::uint8_t toByte(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0f), 0L, 255L));
}

struct Rgb {
    float r, g, b;
};

Rgb rgbAt(const std::uint8_t* p) { return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f}; }

float luma(Rgb c) { return kLumaR * c.r + kLumaG * c.g + kLumaB * c.b; }

// The key's alpha times what the frame had; colour kept straight, transparent black at zero.
void store(std::uint8_t* p, Rgb c, float alpha) {
    const float a = alpha * (p[3] / 255.0f);
    const std::uint8_t a8 = toByte(a);
    if (a8 == 0) {
        p[0] = p[1] = p[2] = p[3] = 0;
        return;
    }
    p[0] = toByte(c.r);
    p[1] = toByte(c.g);
    p[2] = toByte(c.b);
    p[3] = a8;
}

Colour parseKeyColour(const std::string& text) {
    if (text.empty() || text == "green") return MatteSpec{}.key;
    if (text == "blue") return {0.0f, 71 / 255.0f, 187 / 255.0f};
    Background named;
    try {
        named = parseBackground(text);
    } catch (const Error&) {
        throw Error("--matte chroma: unknown screen colour \"" + text + "\" (green, blue or #rrggbb)");
    }
    if (named.kind != Background::Kind::Solid)
        throw Error("--matte chroma: unknown screen colour \"" + text + "\" (green, blue or #rrggbb)");
    return named.colour;
}

float parseFraction(const std::string& text, const char* what, bool zeroAllowed) {
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= 0.0f && value <= 1.0f) || (!zeroAllowed && value == 0.0f))
        throw Error(std::string("--matte: ") + what + " \"" + text + "\" is not a number " +
                    (zeroAllowed ? "from 0 to 1" : "above 0 up to 1"));
    return value;
}

std::vector<std::string> splitColons(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(':', from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

const char* const kMatteForms =
    "chroma[:COLOR[:TOLERANCE[:SOFTNESS]]], plate:FILE, auto, file:MATTE, luma[:THRESHOLD] or person[:THRESHOLD]";

class MatteSource : public FrameSource {
public:
    MatteSource(std::unique_ptr<FrameSource> input, const MatteMaker& maker)
        : m_input(std::move(input)), m_maker(maker) {
        if (maker.spec().kind == MatteSpec::Kind::File) m_matte = maker.openMatteClip();
#ifdef OK_PERSON_MATTE
        if (maker.spec().kind == MatteSpec::Kind::Person)
            m_person = std::make_unique<PersonKeyer>(maker.spec().personThreshold);
#endif
    }
    std::optional<Image> next() override {
        std::optional<Image> frame = m_input->next();
        if (!frame) return frame;
        const MatteSpec& spec = m_maker.spec();
        std::optional<Image> matte;
        if (m_matte) {
            matte = m_matte->next();
            if (!matte)
                throw Error("the matte \"" + spec.path + "\" ended after " + std::to_string(m_frame) +
                            " frames, before the input; a matte clip needs a frame for every input frame");
        }
        const bool scene = spec.kind == MatteSpec::Kind::Plate || spec.kind == MatteSpec::Kind::Auto;
        const Image* scenePtr = scene ? &m_maker.emptyScene() : nullptr;
        const auto keyFrame = [&] {
#ifdef OK_PERSON_MATTE
            if (m_person) return m_person->key(*frame);
#endif
            applyMatte(*frame, spec, scenePtr, matte ? &*matte : nullptr);
        };
        if (m_frame < kCoverageFrames) {
            const Image before = *frame;
            keyFrame();
            m_maker.noteKeyed(before, *frame);
        } else {
            keyFrame();
        }
        ++m_frame;
        return frame;
    }
    std::string endReport() const override { return m_input->endReport(); }

private:
    std::unique_ptr<FrameSource> m_input;
    const MatteMaker& m_maker;
    std::unique_ptr<FrameSource> m_matte;
#ifdef OK_PERSON_MATTE
    std::unique_ptr<PersonKeyer> m_person;  // keeps the score from frame to frame
#endif
    long m_frame = 0;
};

}  // namespace

const char* const kMatteHelp =
    "make the performer's alpha for a clip that has none, before the plug-in sees it:\n"
    "  chroma[:COLOR[:TOLERANCE[:SOFTNESS]]]  a green (default), blue or #rrggbb screen\n"
    "  plate:FILE   difference against a still of the empty scene\n"
    "  auto         fixed camera: the empty scene estimated from the clip itself\n"
    "  file:MATTE   a matte clip, PNG sequence or PNG (white = performer)\n"
    "  luma[:THRESHOLD]  footage on black\n"
    "  person[:THRESHOLD]  any footage: people found by a segmentation model (threshold 0.5:\n"
    "               lower keeps more of them, higher less of what is not them)";

const char* const kOpaqueInputNote =
    "the input has no transparency, so for an effect that reads alpha the whole frame counts as the "
    "performer (Smear then changes little, Fill covers everything); two ways on: --matte makes the "
    "performer's alpha (chroma for a green screen, plate:FILE, auto for a fixed camera, file:MATTE, "
    "luma, person for people in any footage), or the plug-in keys footage on black itself with Mask_Source=\"Luma Key\" (and Luma_Key)";

MatteSpec parseMatte(const std::string& text) {
    MatteSpec spec;
    const std::string kind = text.substr(0, text.find(':'));
    const std::string rest = text.find(':') == std::string::npos ? "" : text.substr(text.find(':') + 1);
    if (kind == "chroma") {
        spec.kind = MatteSpec::Kind::Chroma;
        const std::vector<std::string> parts = splitColons(rest);
        if (parts.size() > 3) throw Error("--matte \"" + text + "\": chroma[:COLOR[:TOLERANCE[:SOFTNESS]]]");
        spec.key = parseKeyColour(parts[0]);
        if (parts.size() > 1) spec.tolerance = parseFraction(parts[1], "tolerance", true);
        if (parts.size() > 2) spec.softness = parseFraction(parts[2], "softness", false);
    } else if (kind == "plate" || kind == "file") {
        spec.kind = kind == "plate" ? MatteSpec::Kind::Plate : MatteSpec::Kind::File;
        if (rest.empty())
            throw Error("--matte " + kind + ":" + (kind == "plate" ? "FILE" : "MATTE") +
                        " needs a file name");
        spec.path = rest;
    } else if (kind == "auto" && rest.empty()) {
        spec.kind = MatteSpec::Kind::Auto;
    } else if (kind == "luma") {
        spec.kind = MatteSpec::Kind::Luma;
        if (!rest.empty()) spec.threshold = parseFraction(rest, "threshold", true);
    } else if (kind == "person") {
#ifndef OK_PERSON_MATTE
        throw Error("--matte person: this build has no person matte (it needs OpenCV's dnn module)");
#endif
        spec.kind = MatteSpec::Kind::Person;
        if (!rest.empty()) spec.personThreshold = parseFraction(rest, "threshold", false);
    } else {
        throw Error("--matte \"" + text + "\" is not one of " + kMatteForms);
    }
    return spec;
}

std::string formatMatte(const MatteSpec& spec) {
    const auto fraction = [](float value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
        return std::string(text);
    };
    switch (spec.kind) {
        case MatteSpec::Kind::None:
            return {};
        case MatteSpec::Kind::Chroma: {
            Background key;
            key.kind = Background::Kind::Solid;
            key.colour = spec.key;
            return "chroma:" + formatBackground(key) + ":" + fraction(spec.tolerance) + ":" + fraction(spec.softness);
        }
        case MatteSpec::Kind::Plate:
            return "plate:" + spec.path;
        case MatteSpec::Kind::Auto:
            return "auto";
        case MatteSpec::Kind::File:
            return "file:" + spec.path;
        case MatteSpec::Kind::Luma:
            return "luma:" + fraction(spec.threshold);
        case MatteSpec::Kind::Person:
            return "person:" + fraction(spec.personThreshold);
    }
    return {};
}

void chromaKey(Image& frame, const MatteSpec& spec) {
    const Rgb key{spec.key.r, spec.key.g, spec.key.b};
    const float keyY = luma(key);
    const float keyCb = (key.b - keyY) * kCbScale, keyCr = (key.r - keyY) * kCrScale;
    const float keyChroma = std::max(std::hypot(keyCb, keyCr), 1e-3f);
    const float ux = keyCb / keyChroma, uy = keyCr / keyChroma;
    // A pixel's lean towards the screen's hue, less its lean to the side, as a share of the
    // screen's own colourfulness: 1 on the screen, still well above 0 in its shadows, 0 or below
    // on the performer. The soft edge ramps below the tolerated distance from the screen.
    const float screenFrom = 1.0f - spec.tolerance;
    const float performerBelow = screenFrom - spec.softness;
    for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
        std::uint8_t* p = &frame.rgba[i];
        const Rgb c = rgbAt(p);
        const float y = luma(c);
        const float cb = (c.b - y) * kCbScale, cr = (c.r - y) * kCrScale;
        const float along = cb * ux + cr * uy;
        const float across = std::hypot(cb - along * ux, cr - along * uy);
        const float screen = (along - across) / keyChroma;
        const float alpha = 1.0f - smoothstep(performerBelow, screenFrom, screen);
        Rgb out = c;
        if (along > 0.0f) {
            // Spill: light from the screen on the performer and in its soft edges. Any lean to
            // the screen's hue is taken out, brightness and the lean to the side kept.
            const float dcb = cb - along * ux, dcr = cr - along * uy;
            out.r = y + dcr / kCrScale;
            out.b = y + dcb / kCbScale;
            out.g = (y - kLumaR * out.r - kLumaB * out.b) / kLumaG;
        }
        store(p, out, alpha);
    }
}

namespace {

// At the performer's outline a pixel is part performer, part scene: C = a F + (1 - a) S. With
// the scene S known and the performer's colour F taken from the nearest solid performer
// pixels, the coverage a is C - S measured along F - S. Pixels next to the solid performer are
// estimated this way where F and S differ enough to tell; the rest keep the ramp's answer.
std::vector<float> refineEdges(const Image& frame, const Image& scene, const std::vector<float>& alphas) {
    const int w = frame.width, h = frame.height;
    std::vector<float> out = alphas;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (alphas[i] >= 1.0f) continue;
            float sum[3] = {0, 0, 0};
            int solid = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const std::size_t n = static_cast<std::size_t>(ny) * w + nx;
                    if (alphas[n] < 1.0f) continue;
                    const Rgb f = rgbAt(&frame.rgba[n * 4]);
                    sum[0] += f.r, sum[1] += f.g, sum[2] += f.b;
                    ++solid;
                }
            if (solid == 0) continue;
            const Rgb f{sum[0] / solid, sum[1] / solid, sum[2] / solid};
            const Rgb c = rgbAt(&frame.rgba[i * 4]), s = rgbAt(&scene.rgba[i * 4]);
            const float fs[3] = {f.r - s.r, f.g - s.g, f.b - s.b};
            const float cs[3] = {c.r - s.r, c.g - s.g, c.b - s.b};
            const float span = fs[0] * fs[0] + fs[1] * fs[1] + fs[2] * fs[2];
            if (span < kPerformerDistance * kPerformerDistance) continue;
            out[i] = std::clamp((cs[0] * fs[0] + cs[1] * fs[1] + cs[2] * fs[2]) / span, 0.0f, 1.0f);
        }
    return out;
}

}  // namespace

void differenceKey(Image& frame, const Image& emptyScene) {
    if (emptyScene.width != frame.width || emptyScene.height != frame.height)
        throw Error("internal: the empty scene and the frame differ in size");
    const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
    std::vector<float> alphas(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const Rgb c = rgbAt(&frame.rgba[i * 4]), s = rgbAt(&emptyScene.rgba[i * 4]);
        const float distance =
            std::sqrt((c.r - s.r) * (c.r - s.r) + (c.g - s.g) * (c.g - s.g) + (c.b - s.b) * (c.b - s.b));
        alphas[i] = smoothstep(kSceneDistance, kPerformerDistance, distance);
    }
    alphas = refineEdges(frame, emptyScene, alphas);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t* p = &frame.rgba[i * 4];
        const Rgb c = rgbAt(p), s = rgbAt(&emptyScene.rgba[i * 4]);
        const float alpha = alphas[i];
        Rgb out = c;
        if (alpha > 0.0f && alpha < 1.0f) {
            // A soft edge is the performer over the scene: take the scene's share out.
            out.r = std::clamp((c.r - (1 - alpha) * s.r) / alpha, 0.0f, 1.0f);
            out.g = std::clamp((c.g - (1 - alpha) * s.g) / alpha, 0.0f, 1.0f);
            out.b = std::clamp((c.b - (1 - alpha) * s.b) / alpha, 0.0f, 1.0f);
        }
        store(p, out, alpha);
    }
}

void lumaKey(Image& frame, const MatteSpec& spec) {
    for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
        std::uint8_t* p = &frame.rgba[i];
        const Rgb c = rgbAt(p);
        const float alpha = smoothstep(spec.threshold, spec.threshold + kLumaRamp, luma(c));
        // On black, an edge pixel is the performer's colour times its coverage.
        const float gain = alpha > 0.0f ? 1.0f / alpha : 0.0f;
        store(p, {std::min(1.0f, c.r * gain), std::min(1.0f, c.g * gain), std::min(1.0f, c.b * gain)}, alpha);
    }
}

void applyMatteImage(Image& frame, const Image& matte) {
    if (matte.width != frame.width || matte.height != frame.height)
        throw Error("internal: the matte and the frame differ in size");
    for (std::size_t i = 0; i < frame.rgba.size(); i += 4) {
        std::uint8_t* p = &frame.rgba[i];
        const float alpha = luma(rgbAt(&matte.rgba[i])) * (matte.rgba[i + 3] / 255.0f);
        store(p, rgbAt(p), alpha);
    }
}

void applyMatte(Image& frame, const MatteSpec& spec, const Image* emptyScene, const Image* matteFrame) {
    switch (spec.kind) {
        case MatteSpec::Kind::None:
            return;
        case MatteSpec::Kind::Chroma:
            return chromaKey(frame, spec);
        case MatteSpec::Kind::Plate:
        case MatteSpec::Kind::Auto:
            if (!emptyScene) throw Error("internal: a difference key without the empty scene");
            return differenceKey(frame, *emptyScene);
        case MatteSpec::Kind::Luma:
            return lumaKey(frame, spec);
        case MatteSpec::Kind::File:
            if (!matteFrame) throw Error("internal: a matte file without its frame");
            return applyMatteImage(frame, *matteFrame);
        case MatteSpec::Kind::Person:
            throw Error("internal: the person matte keys through a PersonKeyer");
    }
}

namespace {

// Samples of one surface stay within a range (largest channel difference) measured from the
// clip's noise: at least this many levels, and at most these (camera noise and compression, not
// a different surface).
constexpr int kMinAgreeLevels = 6, kAgreeLevels = 24;

struct Rgb8 {
    int r, g, b;
};

std::string percent(double share) {
    char text[16];
    std::snprintf(text, sizeof text, share < 0.01 ? "%.2f%%" : "%.1f%%", share * 100.0);
    return text;
}

std::string hexColour(const Rgb8& c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

// The median colour of the frame's outermost rows and columns: for a screen clip, the screen.
Rgb8 borderColour(const Image& frame) {
    std::vector<int> channel[3];
    const auto take = [&](int x, int y) {
        for (int c = 0; c < 3; ++c) channel[c].push_back(frame.pixel(x, y)[c]);
    };
    for (int x = 0; x < frame.width; ++x) take(x, 0), take(x, frame.height - 1);
    for (int y = 1; y + 1 < frame.height; ++y) take(0, y), take(frame.width - 1, y);
    int out[3];
    for (int c = 0; c < 3; ++c) {
        auto& v = channel[c];
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        out[c] = v[v.size() / 2];
    }
    return {out[0], out[1], out[2]};
}

// At most this many samples for one estimate (one bit each in a SampleSet).
constexpr std::size_t kMaxSceneSamples = 64;
using SampleSet = std::uint64_t;

// One pixel's colour in each sample, in the samples' order.
struct Series {
    std::size_t n = 0;
    int c[kMaxSceneSamples][3];
};

void loadSeries(const std::vector<Image>& samples, std::size_t i, Series& s) {
    s.n = samples.size();
    for (std::size_t k = 0; k < s.n; ++k)
        for (int c = 0; c < 3; ++c) s.c[k][c] = samples[k].rgba[i + c];
}

int levelsApart(const int* a, const Rgb8& b) {
    return std::max({std::abs(a[0] - b.r), std::abs(a[1] - b.g), std::abs(a[2] - b.b)});
}

// Per-channel mean of the samples in `set`, rounded.
Rgb8 meanOf(const Series& s, SampleSet set) {
    int sum[3] = {0, 0, 0}, count = 0;
    for (std::size_t k = 0; k < s.n; ++k)
        if (set >> k & 1) {
            for (int c = 0; c < 3; ++c) sum[c] += s.c[k][c];
            ++count;
        }
    return {(2 * sum[0] + count) / (2 * count), (2 * sum[1] + count) / (2 * count),
            (2 * sum[2] + count) / (2 * count)};
}

SampleSet agreeing(const Series& s, const Rgb8& colour, int range) {
    SampleSet set = 0;
    for (std::size_t k = 0; k < s.n; ++k)
        if (levelsApart(s.c[k], colour) <= range) set |= SampleSet{1} << k;
    return set;
}

// A possible scene at one pixel: a stretch of consecutive samples in which the pixel stays
// still (each channel within the agreement range), and every sample that agrees with it.
struct Candidate {
    SampleSet members = 0;
    std::uint8_t colour[3] = {0, 0, 0};  // the mean of the members
    std::uint8_t still = 0;              // samples in the still stretch
};

// Doubtful pixels follow their neighbours this far away, for at most this many rounds.
constexpr int kNeighbourRadius = 2, kNeighbourRounds = 8;

Candidate candidateOf(const Series& s, SampleSet stretch, SampleSet members) {
    Candidate out;
    out.members = members;
    const Rgb8 mean = meanOf(s, members);
    out.colour[0] = static_cast<std::uint8_t>(mean.r);
    out.colour[1] = static_cast<std::uint8_t>(mean.g);
    out.colour[2] = static_cast<std::uint8_t>(mean.b);
    out.still = static_cast<std::uint8_t>(__builtin_popcountll(stretch));
    return out;
}

// A pixel's candidates kept for its neighbours to choose among.
constexpr std::size_t kCandidatesKept = 4;

// A stretch of consecutive samples, from..to (past the end), and the middle of its range.
struct Stretch {
    std::size_t from, to;
    Rgb8 middle;
};

// Every longest still stretch: for each sample that ends one (the next breaks the range), the
// stretch from the earliest sample still within the range. The start moves on by looking back
// from the sample that broke the range.
std::size_t stillStretches(const Series& s, int range, Stretch* out) {
    std::size_t count = 0, from = 0;
    int lo[3], hi[3];
    const auto reset = [&](std::size_t k) {
        for (int c = 0; c < 3; ++c) lo[c] = hi[c] = s.c[k][c];
    };
    const auto middle = [&] { return Rgb8{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2}; };
    reset(0);
    for (std::size_t b = 1; b < s.n; ++b) {
        int nlo[3], nhi[3];
        bool still = true;
        for (int c = 0; c < 3; ++c) {
            nlo[c] = std::min(lo[c], s.c[b][c]), nhi[c] = std::max(hi[c], s.c[b][c]);
            still = still && nhi[c] - nlo[c] <= range;
        }
        if (still) {
            std::copy_n(nlo, 3, lo), std::copy_n(nhi, 3, hi);
            continue;
        }
        out[count++] = {from, b, middle()};
        reset(b);
        for (from = b; from > 0; --from) {
            bool fits = true;
            for (int c = 0; c < 3; ++c)
                fits = fits && std::max(hi[c], s.c[from - 1][c]) - std::min(lo[c], s.c[from - 1][c]) <= range;
            if (!fits) break;
            for (int c = 0; c < 3; ++c)
                lo[c] = std::min(lo[c], s.c[from - 1][c]), hi[c] = std::max(hi[c], s.c[from - 1][c]);
        }
    }
    out[count++] = {from, s.n, middle()};
    return count;
}

// The pixel's longest still stretches, at most kCandidatesKept, best first: the longest, then
// the one with the most agreeing samples.
void candidatesAt(const Series& s, int range, std::vector<Candidate>& out) {
    out.clear();
    Stretch stretches[kMaxSceneSamples];
    const std::size_t count = stillStretches(s, range, stretches);
    std::stable_sort(stretches, stretches + count,
                     [](const Stretch& x, const Stretch& y) { return x.to - x.from > y.to - y.from; });
    for (std::size_t k = 0; k < std::min(count, kCandidatesKept); ++k) {
        const std::size_t length = stretches[k].to - stretches[k].from;
        const SampleSet stretch = (length == kMaxSceneSamples ? ~SampleSet{0} : (SampleSet{1} << length) - 1)
                                  << stretches[k].from;
        // Still throughout: every sample agrees.
        out.push_back(candidateOf(
            s, stretch, length == s.n ? stretch : agreeing(s, stretches[k].middle, range) | stretch));
    }
    std::stable_sort(out.begin(), out.end(), [](const Candidate& x, const Candidate& y) {
        if (x.still != y.still) return x.still > y.still;
        return __builtin_popcountll(x.members) > __builtin_popcountll(y.members);
    });
}

// The camera's noise: the median over the frame of the largest channel difference between
// consecutive samples (most of a fixed shot is scene), turned into the range within which
// samples of one surface stay.
int agreementRange(const std::vector<Image>& samples) {
    if (samples.size() < 2) return kAgreeLevels;
    std::vector<int> steps;
    const std::size_t pixels = samples.front().rgba.size() / 4;
    const std::size_t every = std::max<std::size_t>(1, pixels * (samples.size() - 1) / 200000);
    for (std::size_t k = 1; k < samples.size(); ++k)
        for (std::size_t p = k % every; p < pixels; p += every) {
            const std::uint8_t* a = &samples[k - 1].rgba[p * 4];
            const std::uint8_t* b = &samples[k].rgba[p * 4];
            steps.push_back(std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}));
        }
    std::nth_element(steps.begin(), steps.begin() + static_cast<long>(steps.size() / 2), steps.end());
    return std::clamp(2 * steps[steps.size() / 2] + 4, kMinAgreeLevels, kAgreeLevels);
}

// What each pixel takes for the scene, and the candidates of the pixels that had a choice.
struct SceneChoices {
    int width = 0, height = 0;
    std::vector<Candidate> chosen;      // one a pixel
    std::vector<std::size_t> doubtful;  // pixels with more than one candidate, in order
    std::vector<std::array<Candidate, kCandidatesKept>> candidates;  // one set a doubtful pixel
};

// Rows from..to of the choices (chosen already sized); the doubtful pixels go to `part`.
void chooseRows(const std::vector<Image>& samples, int range, int from, int to, SceneChoices& choices,
                SceneChoices& part) {
    Series series;
    std::vector<Candidate> found;
    const std::size_t w = static_cast<std::size_t>(choices.width);
    for (std::size_t p = from * w; p < to * w; ++p) {
        loadSeries(samples, p * 4, series);
        candidatesAt(series, range, found);
        choices.chosen[p] = found.front();
        if (found.size() < 2) continue;
        part.doubtful.push_back(p);
        std::array<Candidate, kCandidatesKept> kept{};
        std::copy(found.begin(), found.end(), kept.begin());
        part.candidates.push_back(kept);
    }
}

// Runs work(band, from, to) on bands of rows from..to, one a core, and waits for them all; what
// one throws is thrown here.
template <typename Work>
void inBands(int rows, Work work) {
    const int bands = std::max(
        1, std::min(rows, static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u))));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(bands));
    const auto run = [&](int band) {
        try {
            work(band, rows * band / bands, rows * (band + 1) / bands);
        } catch (...) {
            failures[static_cast<std::size_t>(band)] = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    for (int band = 1; band < bands; ++band) workers.emplace_back(run, band);
    run(0);
    for (std::thread& worker : workers) worker.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

// Each pixel on its own.
SceneChoices chooseEachPixel(const std::vector<Image>& samples, int range) {
    SceneChoices out;
    out.width = samples.front().width;
    out.height = samples.front().height;
    out.chosen.resize(static_cast<std::size_t>(out.width) * out.height);
    std::vector<SceneChoices> parts(std::thread::hardware_concurrency() + 8);
    inBands(out.height, [&](int band, int from, int to) {
        chooseRows(samples, range, from, to, out, parts[static_cast<std::size_t>(band)]);
    });
    for (SceneChoices& part : parts) {
        out.doubtful.insert(out.doubtful.end(), part.doubtful.begin(), part.doubtful.end());
        out.candidates.insert(out.candidates.end(), part.candidates.begin(), part.candidates.end());
    }
    return out;
}

// Calls visit(d, votes, voters) for each doubtful pixel d, in order, with how many of its
// neighbours within kNeighbourRadius take each sample for the scene (members: one set a pixel).
// The votes of a column of neighbours slide down the rows, those of the box along each row.
template <typename Visit>
void sweepVotes(const SceneChoices& choices, std::size_t n, const std::vector<SampleSet>& members, int from,
                int to, Visit visit) {
    const int w = choices.width, h = choices.height, r = kNeighbourRadius;
    std::vector<int> column(static_cast<std::size_t>(w) * n, 0);
    const auto addRow = [&](int y, int sign) {
        for (int x = 0; x < w; ++x)
            for (SampleSet rest = members[static_cast<std::size_t>(y) * w + x]; rest; rest &= rest - 1)
                column[static_cast<std::size_t>(x) * n + __builtin_ctzll(rest)] += sign;
    };
    const auto addColumn = [&](int x, int sign, int* box) {
        const int* votes = &column[static_cast<std::size_t>(x) * n];
        for (std::size_t s = 0; s < n; ++s) box[s] += sign * votes[s];
    };
    for (int y = std::max(0, from - r - 1); y < std::min(from + r, h); ++y) addRow(y, 1);
    const auto& doubtful = choices.doubtful;
    std::size_t next = static_cast<std::size_t>(
        std::lower_bound(doubtful.begin(), doubtful.end(), static_cast<std::size_t>(from) * w) -
        doubtful.begin());
    for (int y = from; y < to && next < doubtful.size(); ++y) {
        if (y + r < h) addRow(y + r, 1);
        if (y - r - 1 >= 0) addRow(y - r - 1, -1);
        const std::size_t rowEnd = static_cast<std::size_t>(y + 1) * w;
        if (choices.doubtful[next] >= rowEnd) continue;
        const int rows = std::min(h - 1, y + r) - std::max(0, y - r) + 1;
        int box[kMaxSceneSamples] = {};
        for (int x = 0; x < std::min(r, w); ++x) addColumn(x, 1, box);
        for (int x = 0; x < w; ++x) {
            if (x + r < w) addColumn(x + r, 1, box);
            if (x - r - 1 >= 0) addColumn(x - r - 1, -1, box);
            const std::size_t p = static_cast<std::size_t>(y) * w + x;
            if (next == choices.doubtful.size() || choices.doubtful[next] != p) continue;
            int votes[kMaxSceneSamples];
            for (std::size_t s = 0; s < n; ++s) votes[s] = box[s] - static_cast<int>(members[p] >> s & 1);
            const int cols = std::min(w - 1, x + r) - std::max(0, x - r) + 1;
            visit(next++, votes, rows * cols - 1);
        }
    }
}

// How far the neighbours agree with taking `members` for the scene: per sample, the votes for
// it if it is a member, against it if not.
long agreement(SampleSet members, std::size_t n, const int* votes, int voters) {
    long score = 0;
    for (std::size_t s = 0; s < n; ++s) score += (members >> s & 1) ? votes[s] : voters - votes[s];
    return score;
}

std::vector<SampleSet> chosenMembers(const SceneChoices& choices) {
    std::vector<SampleSet> out(choices.chosen.size());
    for (std::size_t p = 0; p < out.size(); ++p) out[p] = choices.chosen[p].members;
    return out;
}

// The scene of an area is seen in the same samples, while a performer's still moments differ
// from pixel to pixel: each round, a doubtful pixel takes the candidate whose samples its
// neighbours took for the scene in the round before (the longer still stretch on a tie), until
// no pixel changes its mind.
void followNeighbours(SceneChoices& choices, std::size_t n) {
    for (int round = 0; round < kNeighbourRounds; ++round) {
        const std::vector<SampleSet> members = chosenMembers(choices);
        std::atomic<bool> changed{false};
        inBands(choices.height, [&](int, int from, int to) {
            sweepVotes(choices, n, members, from, to, [&](std::size_t d, const int* votes, int voters) {
                long bestScore = 0;
                const Candidate* best = nullptr;
                for (const Candidate& c : choices.candidates[d]) {
                    if (c.still == 0) break;
                    const long score = agreement(c.members, n, votes, voters);
                    if (!best || score > bestScore) best = &c, bestScore = score;
                }
                Candidate& chosen = choices.chosen[choices.doubtful[d]];
                if (chosen.members != best->members) changed = true;
                chosen = *best;
            });
        });
        if (!changed) return;
    }
}

// The share of the frame where nothing says the scene was seen: what a pixel takes for it held
// still for a moment (two samples or more: never still at all is no fixed scene, not a hidden
// one) but for under a quarter of the samples, under half of them agree with it, and its
// neighbours take other samples for the scene in over an eighth of the cases (an area's scene is
// seen in the same samples). What it holds there is a still moment of a performer who stayed.
double neverSeenShare(const SceneChoices& choices, std::size_t n) {
    std::atomic<long> unseen{0};
    const long samples = static_cast<long>(n);
    const std::vector<SampleSet> members = chosenMembers(choices);
    inBands(choices.height, [&](int, int from, int to) {
        long found = 0;
        sweepVotes(choices, n, members, from, to, [&](std::size_t d, const int* votes, int voters) {
            const Candidate& chosen = choices.chosen[choices.doubtful[d]];
            if (chosen.still < 2 || chosen.still * 4 >= samples ||
                __builtin_popcountll(chosen.members) * 2 >= samples)
                return;
            found += 8 * agreement(chosen.members, n, votes, voters) < 7L * voters * samples;
        });
        unseen += found;
    });
    return static_cast<double>(unseen) / static_cast<double>(choices.chosen.size());
}

}  // namespace

SceneEstimate estimateEmptyScene(const std::vector<Image>& samples) {
    if (samples.empty()) throw Error("internal: no frames for the scene estimate");
    if (samples.size() > kMaxSceneSamples) throw Error("internal: too many frames for the scene estimate");
    for (const Image& sample : samples)
        if (sample.empty() || sample.width != samples.front().width ||
            sample.height != samples.front().height)
            throw Error("internal: the frames for the scene estimate are empty or differ in size");
    const int n = static_cast<int>(samples.size());
    const int range = agreementRange(samples);
    SceneChoices choices = chooseEachPixel(samples, range);
    followNeighbours(choices, samples.size());
    SceneEstimate estimate;
    estimate.scene = Image(choices.width, choices.height);
    long unstable = 0;
    for (std::size_t p = 0; p < choices.chosen.size(); ++p) {
        const Candidate& c = choices.chosen[p];
        if (__builtin_popcountll(c.members) * 2 <= n) ++unstable;
        std::uint8_t* out = &estimate.scene.rgba[p * 4];
        std::copy_n(c.colour, 3, out);
        out[3] = 255;
    }
    const double pixels = static_cast<double>(choices.chosen.size());
    estimate.unseenShare = neverSeenShare(choices, samples.size());
    estimate.unstableShare = unstable / pixels;
    return estimate;
}

double performerShare(const Image& keyed) {
    std::size_t kept = 0;
    for (std::size_t i = 3; i < keyed.rgba.size(); i += 4) kept += keyed.rgba[i] >= 128;
    return keyed.rgba.empty() ? 0.0 : static_cast<double>(kept) / (keyed.rgba.size() / 4);
}

std::string coverageWarning(const MatteSpec& spec, double coverage, const Image& firstFrame) {
    const bool all = coverage > kMaxCoverage, none = coverage < kMinCoverage;
    if (!all && !none) return {};
    const std::string share = "--matte " + formatMatte(spec).substr(0, formatMatte(spec).find(':')) + " keeps " +
                              percent(coverage) + " of the frame as the performer";
    switch (spec.kind) {
        case MatteSpec::Kind::Chroma: {
            const std::string border = firstFrame.empty() ? std::string("#rrggbb") : hexColour(borderColour(firstFrame));
            if (all)
                return share + ": the screen colour is not in the clip. Give the screen's colour as it is in the "
                               "clip (its border is mostly " + border + ": --matte chroma:" + border +
                       ") or a wider tolerance (chroma:COLOR:0.8)";
            return share + ": the performer is keyed away with the screen. Try a narrower tolerance "
                           "(chroma:COLOR:0.4) or the screen's own colour (its border is mostly " + border + ")";
        }
        case MatteSpec::Kind::Luma:
            return share + (all ? ": nothing is dark enough to be background; raise the threshold (luma:0.2)"
                                : ": everything is darker than the threshold; lower it (luma:0.005)");
        case MatteSpec::Kind::Person:
            return share + (all ? ": a close-up that fills the frame is taken for a person; raise the threshold "
                                  "(person:0.8) or use another matte"
                                : ": no person found in these frames (the model finds people who fill a good part "
                                  "of the frame, not small figures far off); lower the threshold (person:0.2)");
        case MatteSpec::Kind::Plate:
        case MatteSpec::Kind::Auto:
            return share + (all ? ": the clip differs from the empty scene almost everywhere (another camera "
                                  "position, other light?); the difference key needs a fixed camera"
                                : ": nothing differs from the empty scene in these frames (is the performer in "
                                  "them?)");
        case MatteSpec::Kind::File:
            return share + (all ? ": the matte is white almost everywhere (white = performer)"
                                : ": the matte is black almost everywhere (white = performer)");
        case MatteSpec::Kind::None:
            break;
    }
    return {};
}

bool isOpaque(const Image& frame) {
    for (std::size_t i = 3; i < frame.rgba.size(); i += 4)
        if (frame.rgba[i] != 255) return false;
    return true;
}

bool needsOpaqueNote(const InputInfo& input, const Image& first) {
    return input.kind != InputInfo::Kind::Performer && isOpaque(first);
}

void MatteMaker::noteKeyed(const Image& before, const Image& keyed) const {
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (m_coverageFrames >= kCoverageFrames) return;
    if (m_coverageFrames == 0) m_firstFrame = before;
    m_coverageSum += performerShare(keyed);
    if (++m_coverageFrames < kCoverageFrames) return;
    const std::string warning = coverageWarning(m_spec, m_coverageSum / m_coverageFrames, m_firstFrame);
    if (!warning.empty()) m_warnings.push_back(warning);
    m_firstFrame = {};
}

std::vector<std::string> MatteMaker::takeWarnings(bool runEnded) const {
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (runEnded && m_coverageFrames > 0 && m_coverageFrames < kCoverageFrames) {
        const std::string warning = coverageWarning(m_spec, m_coverageSum / m_coverageFrames, m_firstFrame);
        if (!warning.empty()) m_warnings.push_back(warning);
        m_coverageFrames = kCoverageFrames;
    }
    std::vector<std::string> out;
    out.swap(m_warnings);
    return out;
}

MatteMaker::MatteMaker(MatteSpec spec, SourceOpener openInput, int frames, SourceOpener openMatte)
    : m_spec(std::move(spec)),
      m_openInput(std::move(openInput)),
      m_frames(std::min(frames, kAutoMatteMaxFrames)),
      m_openMatte(std::move(openMatte)) {}

std::unique_ptr<FrameSource> MatteMaker::wrap(std::unique_ptr<FrameSource> input) const {
    if (m_spec.kind == MatteSpec::Kind::None) return input;
    return std::make_unique<MatteSource>(std::move(input), *this);
}

const Image& MatteMaker::emptyScene() const {
    std::call_once(m_sceneOnce, [this] {
        if (m_spec.kind == MatteSpec::Kind::Plate) {
            std::optional<Image> plate = m_openMatte()->next();
            if (!plate) throw Error("the clean plate \"" + m_spec.path + "\" has no frame");
            m_scene = std::move(*plate);
            return;
        }
        // A first pass over the frames to be rendered: every stride-th is kept; when too many
        // are kept, every other one goes and the stride doubles, so the samples stay evenly
        // spread whatever the clip's length turns out to be.
        std::vector<Image> samples;
        std::unique_ptr<FrameSource> source = m_openInput();
        long stride = 1;
        for (long n = 0; n < m_frames; ++n) {
            std::optional<Image> frame = source->next();
            if (!frame) break;
            if (n % stride != 0) continue;
            samples.push_back(std::move(*frame));
            if (static_cast<int>(samples.size()) > kAutoMatteSamples) {
                std::vector<Image> kept;
                for (std::size_t i = 0; i < samples.size(); i += 2) kept.push_back(std::move(samples[i]));
                samples = std::move(kept);
                stride *= 2;
            }
        }
        if (samples.empty()) throw Error("--matte auto: the input has no frames to estimate the scene from");
        SceneEstimate estimate = estimateEmptyScene(samples);
        m_scene = std::move(estimate.scene);
        std::lock_guard<std::mutex> lock(m_reportMutex);
        if (estimate.unstableShare > kUnstableShare)
            m_warnings.push_back("--matte auto: the frames agree on no scene over " + percent(estimate.unstableShare) +
                                 " of the frame (cuts, a moving camera or changing light?); auto needs a fixed "
                                 "camera: give --matte plate:FILE with a still of the empty scene, or render each "
                                 "shot on its own (--start, --duration)");
        else if (estimate.unseenShare > kUnseenShare)
            m_warnings.push_back("--matte auto: the scene behind the performer was never seen over " +
                                 percent(estimate.unseenShare) + " of the frame (the performer stays there in "
                                 "most of the " + std::to_string(samples.size()) + " samples); the matte will "
                                 "miss them there: render a longer stretch in which they move away, or give "
                                 "--matte plate:FILE with a still of the empty scene");
    });
    return m_scene;
}

}  // namespace tools::common
