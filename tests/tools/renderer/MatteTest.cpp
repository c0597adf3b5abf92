// Mattes for clips without alpha: synthetic footage made from the built-in performer over a
// green screen, over a textured still and over a still background with camera noise; the
// recovered alpha is compared with the performer's true alpha.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "tests/tools/renderer/AlphaIoU.h"
#include "tests/tools/renderer/Footage.h"
#include "tools/common/FrameSource.h"
#include "tools/common/Matte.h"
#include "tools/common/Performer.h"

using tools::common::Image;
using tests::tools_support::alphaIoU;
using tools::common::MatteSpec;
using tools::common::PerformerBackdrop;

namespace {

// Times across the loop: walking in, dancing with raised arms, standing, turning, walking back.
const double kTimes[] = {1.5, 4.0, 6.5, 9.0, 12.5, 16.0};
constexpr int kWidth = 320, kHeight = 180;


std::uint32_t hash(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    return x ^ (x >> 16);
}

// A busy, colourful still: tiles of hashed colours under a gradient, the kind of room a plate
// is shot in, where some tiles come close to the performer's colours.
Image texturedStill(int w, int h) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t tile = hash(static_cast<std::uint32_t>((x / 12) * 7349 + (y / 12) * 13127));
            std::uint8_t* p = img.pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                const int base = static_cast<int>((tile >> (8 * c)) & 0xff);
                p[c] = static_cast<std::uint8_t>(std::clamp(base * 3 / 4 + 40 * x / w, 0, 255));
            }
            p[3] = 255;
        }
    return img;
}

// The performer at time t over an opaque background, plus camera noise of up to +-noise levels
// that differs every frame.
Image performerOver(const Image& background, double t, int noise) {
    const Image figure =
        tools::common::renderPerformer(background.width, background.height, t, PerformerBackdrop::Transparent);
    Image out = background;
    const std::uint32_t seed = static_cast<std::uint32_t>(t * 1000);
    for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
        const float a = figure.rgba[i + 3] / 255.0f;
        for (int c = 0; c < 3; ++c) {
            const int n =
                noise ? static_cast<int>(hash(static_cast<std::uint32_t>(i + c) * 2654435761U + seed) %
                                         (2 * noise + 1)) -
                            noise
                      : 0;
            const float v = a * figure.rgba[i + c] + (1 - a) * background.rgba[i + c] + n;
            out.rgba[i + c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return out;
}

Image trueAlpha(double t) {
    return tools::common::renderPerformer(kWidth, kHeight, t, PerformerBackdrop::Transparent);
}

// Frames of the synthetic clip, read like any input.
class SyntheticClip : public tools::common::FrameSource {
public:
    SyntheticClip(Image background, int noise, double fps, int frames)
        : m_background(std::move(background)), m_noise(noise), m_fps(fps), m_frames(frames) {}
    std::optional<Image> next() override {
        if (m_n >= m_frames) return std::nullopt;
        return performerOver(m_background, m_n++ / m_fps, m_noise);
    }

private:
    Image m_background;
    int m_noise;
    double m_fps;
    int m_frames, m_n = 0;
};

}  // namespace

TEST(Matte, ParsesEveryFormAndRefusesTheRest) {
    const MatteSpec green = tools::common::parseMatte("chroma");
    EXPECT_EQ(green.kind, MatteSpec::Kind::Chroma);
    EXPECT_GT(green.key.g, green.key.r);
    const MatteSpec given = tools::common::parseMatte("chroma:#2040e0:0.4:0.1");
    EXPECT_NEAR(given.key.b, 0xe0 / 255.0f, 1e-6);
    EXPECT_FLOAT_EQ(given.tolerance, 0.4f);
    EXPECT_FLOAT_EQ(given.softness, 0.1f);
    EXPECT_GT(tools::common::parseMatte("chroma:blue").key.b, 0.5f);
    EXPECT_EQ(tools::common::parseMatte("plate:c:/x/empty.png").path, "c:/x/empty.png") << "the rest is the name";
    EXPECT_EQ(tools::common::parseMatte("file:m_%04d.png").kind, MatteSpec::Kind::File);
    EXPECT_EQ(tools::common::parseMatte("auto").kind, MatteSpec::Kind::Auto);
    EXPECT_FLOAT_EQ(tools::common::parseMatte("luma:0.25").threshold, 0.25f);

    const struct {
        const char* text;
        const char* mentions;
    } bad[] = {
        {"green", "is not one of chroma"}, {"chroma:pink", "unknown screen colour"},
        {"chroma:green:2", "from 0 to 1"}, {"chroma:green:0.5:0", "above 0"},
        {"chroma:green:x", "tolerance"},   {"chroma:a:1:1:1", "chroma[:COLOR"},
        {"plate", "needs a file name"},    {"file:", "needs a file name"},
        {"auto:3", "is not one of"},       {"luma:-1", "threshold"},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.text);
        try {
            tools::common::parseMatte(row.text);
            ADD_FAILURE() << "accepted";
        } catch (const tools::common::Error& e) {
            EXPECT_NE(std::string(e.what()).find(row.mentions), std::string::npos) << e.what();
        }
    }
}

TEST(Matte, ChromaKeyRecoversThePerformerFromAGreenScreen) {
    const MatteSpec spec = tools::common::parseMatte("chroma");
    double worst = 1.0;
    for (double t : kTimes) {
        Image keyed = tools::common::renderPerformer(kWidth, kHeight, t, PerformerBackdrop::GreenScreen);
        tools::common::chromaKey(keyed, spec);
        const double iou = alphaIoU(trueAlpha(t), keyed);
        worst = std::min(worst, iou);
        EXPECT_GE(iou, 0.95) << "t=" << t;
        // The screen's light is taken off the performer: inside the figure the colour is the
        // performer's own, and the soft edge, green in the footage, leans to green no more.
        const Image truth = trueAlpha(t);
        const Image footage = tools::common::renderPerformer(kWidth, kHeight, t, PerformerBackdrop::GreenScreen);
        double interior = 0, edgeGreen = 0, footageGreen = 0;
        long interiorCount = 0, edgeCount = 0;
        for (std::size_t i = 0; i < keyed.rgba.size(); i += 4) {
            const auto green = [](const std::uint8_t* p) { return p[1] - 0.5 * (p[0] + p[2]); };
            if (truth.rgba[i + 3] == 255) {
                for (int c = 0; c < 3; ++c) interior += std::abs(keyed.rgba[i + c] - truth.rgba[i + c]);
                ++interiorCount;
            } else if (truth.rgba[i + 3] > 0 && keyed.rgba[i + 3] > 0) {
                edgeGreen += green(&keyed.rgba[i]);
                footageGreen += green(&footage.rgba[i]);
                ++edgeCount;
            }
        }
        EXPECT_LT(interior / (3.0 * interiorCount), 3.0) << "t=" << t << ": mean level difference inside";
        EXPECT_GT(footageGreen / edgeCount, 20.0) << "t=" << t << ": the footage's edge is green";
        EXPECT_LE(edgeGreen / edgeCount, 2.0) << "t=" << t << ": green spill left at the edge";
    }
    std::printf("chroma: worst alpha IoU %.4f over %zu frames\n", worst, std::size(kTimes));

    // A blue screen is not keyed by the green default, and is by "blue".
    Image blue(8, 8);
    for (std::size_t i = 0; i < blue.rgba.size(); i += 4) {
        blue.rgba[i + 0] = 20, blue.rgba[i + 1] = 60, blue.rgba[i + 2] = 200, blue.rgba[i + 3] = 255;
    }
    Image byGreen = blue, byBlue = blue;
    tools::common::chromaKey(byGreen, spec);
    tools::common::chromaKey(byBlue, tools::common::parseMatte("chroma:blue"));
    EXPECT_EQ(byGreen.rgba[3], 255);
    EXPECT_EQ(byBlue.rgba[3], 0);
}

TEST(Matte, CleanPlateDifferenceRecoversThePerformerOverATexturedRoom) {
    const Image plate = texturedStill(kWidth, kHeight);
    double worst = 1.0;
    for (double t : kTimes) {
        Image keyed = performerOver(plate, t, 3);
        tools::common::differenceKey(keyed, plate);
        const double iou = alphaIoU(trueAlpha(t), keyed);
        worst = std::min(worst, iou);
        EXPECT_GE(iou, 0.95) << "t=" << t;
    }
    std::printf("plate: worst alpha IoU %.4f over %zu frames\n", worst, std::size(kTimes));
}

TEST(Matte, AutoEstimatesTheEmptySceneFromANoisyFixedCameraClip) {
    const Image room = texturedStill(kWidth, kHeight);
    // Two seconds short of the loop at 10 fps: the performer walks in, dances, stands and leaves.
    constexpr double kFps = 10.0;
    constexpr int kFrames = 160;
    const tools::common::MatteMaker maker(
        tools::common::parseMatte("auto"), [&] { return std::make_unique<SyntheticClip>(room, 4, kFps, kFrames); },
        kFrames, nullptr);
    const Image& scene = maker.emptyScene();
    // The estimate is the room: the median removes the performer and most of the noise.
    long off = 0;
    for (std::size_t i = 0; i < scene.rgba.size(); ++i) off += std::abs(scene.rgba[i] - room.rgba[i]) > 6;
    EXPECT_LT(off, static_cast<long>(scene.rgba.size() / 1000)) << "pixels far from the room";

    auto keyedClip = maker.wrap(std::make_unique<SyntheticClip>(room, 4, kFps, kFrames));
    double worst = 1.0;
    for (int n = 0; n < kFrames; ++n) {
        const std::optional<Image> keyed = keyedClip->next();
        ASSERT_TRUE(keyed);
        if (n % 20 != 5) continue;
        const double iou = alphaIoU(trueAlpha(n / kFps), *keyed);
        worst = std::min(worst, iou);
        EXPECT_GE(iou, 0.9) << "frame " << n;
    }
    std::printf("auto: worst alpha IoU %.4f\n", worst);
}

struct AutoResult {
    double worstIoU;  // over every fifth frame
    double sceneOff;  // share of the frame where the estimate is over 12 levels off the room
    std::vector<std::string> warnings;
};

// The clip from `from` for `frames` frames at 10 fps, keyed by auto.
AutoResult autoOver(const Image& room, double from, int frames) {
    constexpr double kFps = 10.0;
    class Clip : public tools::common::FrameSource {
    public:
        Clip(const Image& room, double from, int frames) : m_room(room), m_from(from), m_frames(frames) {}
        std::optional<Image> next() override {
            if (m_n >= m_frames) return std::nullopt;
            return performerOver(m_room, m_from + m_n++ / kFps, 4);
        }

    private:
        const Image& m_room;
        double m_from;
        int m_frames, m_n = 0;
    };
    const tools::common::MatteMaker maker(
        tools::common::parseMatte("auto"), [&] { return std::make_unique<Clip>(room, from, frames); }, frames,
        nullptr);
    auto keyedClip = maker.wrap(std::make_unique<Clip>(room, from, frames));
    double worst = 1.0;
    for (int n = 0; n < frames; ++n) {
        const std::optional<Image> keyed = keyedClip->next();
        if (!keyed) break;
        if (n % 5 == 2) worst = std::min(worst, alphaIoU(trueAlpha(from + n / kFps), *keyed));
    }
    const Image& scene = maker.emptyScene();
    long off = 0;
    for (std::size_t i = 0; i < scene.rgba.size(); i += 4)
        off +=
            std::max({std::abs(scene.rgba[i] - room.rgba[i]), std::abs(scene.rgba[i + 1] - room.rgba[i + 1]),
                      std::abs(scene.rgba[i + 2] - room.rgba[i + 2])}) > 12;
    return {worst, static_cast<double>(off) / (scene.rgba.size() / 4), maker.takeWarnings(true)};
}

TEST(Matte, AutoReachesTheTruthOrSaysTheSceneWasNeverSeen) {
    // From the start of the loop the performer walks in and dances on one spot for more than
    // half of a five-second clip (and of a seven-second one): the scene behind them was seen
    // before they came, and the matte must reach the truth there without a warning, as it must
    // while they walk across or over the whole loop. Where the scene behind them was never seen
    // (a one-second clip of the dance, a clip that starts with them nearly there) the matte
    // either reaches the truth or says so, naming the way out.
    const Image room = texturedStill(kWidth, kHeight);
    const struct {
        double from;
        int frames;
        const char* name;
        bool sceneSeen;
    } rows[] = {
        {0.0, 50, "5 s, lingering", true},
        {0.0, 70, "7 s, lingering", true},
        {11.5, 40, "4 s, walking", true},
        {0.0, 180, "18 s, the whole loop", true},
        {4.0, 10, "1 s, dancing on the spot", false},
        {2.0, 50, "5 s, arriving as it starts", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [iou, sceneOff, warnings] = autoOver(room, row.from, row.frames);
        std::printf("auto, %s: worst alpha IoU %.4f, scene off over %.3f%% of the frame, %zu warning(s)\n",
                    row.name, iou, 100 * sceneOff, warnings.size());
        if (row.sceneSeen) {
            EXPECT_GE(iou, 0.9);
            // Where the performer lingered, each pixel settles on the scene, not on a still moment
            // of theirs (a handful of such pixels would show as specks of ghost in every frame).
            EXPECT_LT(sceneOff, 0.0005);
        }
        if (iou >= 0.9) {
            for (const std::string& w : warnings) ADD_FAILURE() << "warned although the matte is right: " << w;
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("the scene behind the performer was never seen over "), std::string::npos)
            << warnings[0];
        EXPECT_NE(warnings[0].find("plate:FILE"), std::string::npos) << warnings[0];
    }
}

// The scene at a pixel is what holds still there, even where a performer who keeps moving covers
// it in most samples: a patch of a small noisy frame shows the scene in the first samples and
// then a performer whose colour changes every sample (a median would take them for the scene).
// Where the performer covers the patch in every sample, its scene was never seen, and the
// estimate says so; where they only pass, nothing is reported.
TEST(Matte, AutoTakesWhatHoldsStillForTheScene) {
    constexpr int kSize = 24, kSamples = 13;
    const auto noisy = [](int value, std::uint32_t seed) {
        return static_cast<std::uint8_t>(std::clamp(value + static_cast<int>(hash(seed) % 9) - 4, 0, 255));
    };
    const struct {
        const char* name;
        int sceneSamples;  // the patch shows the scene in the first ones
        bool unseen;
    } rows[] = {{"scene in 5 of 13", 5, false}, {"scene in 10 of 13", 10, false}, {"scene never", 0, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Image> samples;
        for (int s = 0; s < kSamples; ++s) {
            Image frame(kSize, kSize);
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    const bool performer = s >= row.sceneSamples && x >= 6 && x < 18 && y >= 6 && y < 18;
                    // The performer: shades of one colour, a different one each sample.
                    const int base[3] = {performer ? 150 + 12 * (s % 7) : 60,
                                         performer ? 90 + 9 * (s % 5) : 120, performer ? 40 : 180};
                    for (int c = 0; c < 3; ++c)
                        frame.pixel(x, y)[c] =
                            noisy(base[c], static_cast<std::uint32_t>(((s * kSize + y) * kSize + x) * 3 + c));
                    frame.pixel(x, y)[3] = 255;
                }
            samples.push_back(std::move(frame));
        }
        const tools::common::SceneEstimate estimate = tools::common::estimateEmptyScene(samples);
        int worst = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const std::uint8_t* p = estimate.scene.pixel(x, y);
                worst = std::max({worst, std::abs(p[0] - 60), std::abs(p[1] - 120), std::abs(p[2] - 180)});
            }
        if (row.unseen) {
            EXPECT_GT(estimate.unseenShare, 0.2) << "the patch is a quarter of the frame";
            continue;
        }
        EXPECT_LE(worst, 4) << "levels from the scene";
        EXPECT_EQ(estimate.unseenShare, 0.0);
    }
}

// A real fixed shot (opencv-doc's vtest.avi, its first 40 s: people crossing a square, someone in
// every frame): the estimate is the empty square. In frames four seconds apart, what stayed the
// same from one to the next is the scene and is not keyed, and nothing is keyed in all of them
// (a person taken for the scene would be, as a hole where they stood); every frame keeps
// someone, and the shot is not said to be unsteady.
TEST(Matte, AutoFindsTheEmptySceneOfARealFixedShot) {
    const std::string path = tests::tools_support::footagePath("vtest.avi");
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: run scripts/footage.sh";
    const auto info = tools::common::probeInput(path, "ffmpeg");
    constexpr int kW = 192, kH = 144, kFrames = 400, kApart = 40;
    const auto open = [&] { return tools::common::openSource(info, kW, kH, 10, 0, "ffmpeg"); };
    const tools::common::MatteMaker maker(tools::common::parseMatte("auto"), open, kFrames, nullptr);
    const Image& scene = maker.emptyScene();
    for (const std::string& warning : maker.takeWarnings())
        EXPECT_EQ(warning.find("agree on no scene"), std::string::npos) << warning;

    auto clip = open();
    std::vector<int> keyedIn(kW * kH, 0);
    std::optional<Image> before;
    int tested = 0;
    long still = 0, stillKeyed = 0;
    double fewest = 1, most = 0;
    for (int n = 0; n < kFrames; ++n) {
        std::optional<Image> frame = clip->next();
        ASSERT_TRUE(frame) << "vtest.avi ended after " << n << " frames";
        if (n % kApart != kApart / 2) continue;
        Image keyed = *frame;
        tools::common::differenceKey(keyed, scene);
        const double share = tools::common::performerShare(keyed);
        fewest = std::min(fewest, share), most = std::max(most, share);
        for (int p = 0; p < kW * kH; ++p) {
            const bool isKeyed = keyed.rgba[p * 4 + 3] >= 128;
            keyedIn[static_cast<std::size_t>(p)] += isKeyed;
            if (!before) continue;
            int apart = 0;
            for (int c = 0; c < 3; ++c)
                apart = std::max(apart, std::abs(frame->rgba[p * 4 + c] - before->rgba[p * 4 + c]));
            if (apart > 8) continue;
            ++still;
            stillKeyed += isKeyed;
        }
        before = std::move(frame);
        ++tested;
    }
    const long always = std::count(keyedIn.begin(), keyedIn.end(), tested);
    std::printf(
        "auto, real fixed shot: %d frames keep %.2f%% to %.2f%%; keyed where nothing moved %.3f%%, "
        "in every frame %.3f%%\n",
        tested, 100 * fewest, 100 * most, 100.0 * stillKeyed / still, 100.0 * always / (kW * kH));
    EXPECT_GT(fewest, 0.005);
    EXPECT_LT(most, 0.1);
    EXPECT_LT(static_cast<double>(stillKeyed) / still, 0.005);
    EXPECT_LT(static_cast<double>(always) / (kW * kH), 0.001);
}

// A clip that is not a fixed shot (a cut halfway to another room) is said to be one.
TEST(Matte, AutoSaysWhenTheClipIsNoFixedShot) {
    const Image room = texturedStill(kWidth, kHeight);
    Image other = room;
    for (std::size_t i = 0; i < other.rgba.size(); i += 4)
        for (int c = 0; c < 3; ++c) other.rgba[i + c] = static_cast<std::uint8_t>(255 - other.rgba[i + c]);
    std::vector<Image> samples;
    for (int i = 0; i < 12; ++i) samples.push_back(performerOver(i < 6 ? room : other, 2.0 + i * 0.3, 4));
    const tools::common::SceneEstimate estimate = tools::common::estimateEmptyScene(samples);
    EXPECT_GT(estimate.unstableShare, 0.5);
    std::vector<Image> fixed;
    for (int i = 0; i < 12; ++i) fixed.push_back(performerOver(room, 11.5 + i * 0.3, 4));
    EXPECT_LT(tools::common::estimateEmptyScene(fixed).unstableShare, 0.05);
}

// Coverage: a matte that keeps next to nothing or next to everything says what to try, in the
// keyer's own terms; a plausible one says nothing.
TEST(Matte, CoverageWarningsSayWhatToTry) {
    Image screen(40, 20);
    for (std::size_t i = 0; i < screen.rgba.size(); i += 4) {
        screen.rgba[i] = 30, screen.rgba[i + 1] = 140, screen.rgba[i + 2] = 60, screen.rgba[i + 3] = 255;
    }
    const struct {
        const char* matte;
        double coverage;
        const char* says;  // "" for no warning
    } rows[] = {
        {"chroma", 0.99, "the screen colour is not in the clip. Give the screen's colour as it is in the clip "
                         "(its border is mostly #1e8c3c: --matte chroma:#1e8c3c) or a wider tolerance"},
        {"chroma", 0.001, "keeps 0.10% of the frame as the performer: the performer is keyed away"},
        {"chroma", 0.3, ""},
        {"luma", 0.97, "raise the threshold"},
        {"luma", 0.0, "lower it"},
        {"auto", 0.96, "the difference key needs a fixed camera"},
        {"auto", 0.004, "nothing differs from the empty scene"},
        {"plate:x.png", 0.5, ""},
        {"file:m.png", 0.999, "the matte is white almost everywhere"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.matte) + " " + std::to_string(row.coverage));
        const std::string said = tools::common::coverageWarning(tools::common::parseMatte(row.matte), row.coverage, screen);
        if (!*row.says) {
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_EQ(said.rfind("--matte ", 0), 0u) << said;
        EXPECT_NE(said.find(row.says), std::string::npos) << said;
    }
}

TEST(Matte, MatteImagesAndLumaGiveTheirAlpha) {
    // file: white = performer, scaled by the matte's own alpha; luma: dark is background.
    Image frame(4, 1), matte(4, 1);
    const std::uint8_t grey[4] = {0, 128, 255, 255};
    const std::uint8_t matteAlpha[4] = {255, 255, 255, 0};
    for (int x = 0; x < 4; ++x) {
        std::fill(frame.pixel(x, 0), frame.pixel(x, 0) + 4, 200);
        frame.pixel(x, 0)[3] = 255;
        std::fill(matte.pixel(x, 0), matte.pixel(x, 0) + 3, grey[x]);
        matte.pixel(x, 0)[3] = matteAlpha[x];
    }
    Image fromFile = frame;
    tools::common::applyMatteImage(fromFile, matte);
    const int expected[4] = {0, 128, 255, 0};
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(fromFile.pixel(x, 0)[3], expected[x], 1) << x;
    EXPECT_EQ(fromFile.pixel(2, 0)[0], 200) << "colour kept";

    Image onBlack = tools::common::renderPerformer(kWidth, kHeight, 4.0, PerformerBackdrop::Black);
    tools::common::lumaKey(onBlack, tools::common::parseMatte("luma"));
    EXPECT_GE(alphaIoU(trueAlpha(4.0), onBlack), 0.9);
}

TEST(Matte, OpaqueFramesAreToldApart) {
    Image frame(3, 2);
    for (std::size_t i = 3; i < frame.rgba.size(); i += 4) frame.rgba[i] = 255;
    EXPECT_TRUE(tools::common::isOpaque(frame));
    frame.rgba[7] = 254;
    EXPECT_FALSE(tools::common::isOpaque(frame));
}
