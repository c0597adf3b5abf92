// Debris through the real entry point: "None" leaves the effect exactly as it is whatever Debris
// says, and a material with a moving performer throws visible pieces within a second, always
// as valid premultiplied colour, also in a host that leaves blending on between its layers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/GlApi.h"
#include "host/GlResources.h"
#include "host/Plugin.h"
#include "tests/support/PluginTest.h"

using namespace host;

namespace {

constexpr int kW = 64, kH = 36;

// A 16 x 20 performer with its left edge at `left`, alpha 1 inside.
std::vector<float> performerAt(int left) {
    std::vector<float> img(kW * kH * 4, 0.f);
    for (int y = 6; y < 26; ++y)
        for (int x = left; x < left + 16 && x < kW; ++x) {
            float* p = &img[(y * kW + x) * 4];
            p[0] = 0.9f;
            p[1] = 0.3f + 0.02f * y;
            p[2] = 0.2f;
            p[3] = 1.f;
        }
    return img;
}

struct Slot {
    std::unique_ptr<Instance> inst;
    Framebuffer fbo;
};

class DebrisE2E : public tests::support::PluginTest {
protected:
    void SetUp() override {
        // The effect animates with its clock; on the host's time every instance sees the same
        // picture. Read once per process on the first frame; every case runs in its own process.
        setenv("FX_DEMO_CLOCK", "", 1);
        tests::support::PluginTest::SetUp();
        if (HasFatalFailure()) return;
    }
    void TearDown() override {
        for (Slot& s : slots) {
            if (s.inst) s.inst->deinstantiate();
            deleteFramebuffer(s.fbo);
        }
        deleteTexture(input);
        tests::support::PluginTest::TearDown();
    }
    // An instance with its own output; the programs come from the cache after the first.
    Slot& add(const std::string& material, float debris) {
        slots.emplace_back();
        Slot& s = slots.back();
        s.fbo = createFramebuffer(kW, kH, PixelFormat::Rgba32F);
        bindFramebuffer(s.fbo);
        s.inst = plugin->instantiate({0, 0, kW, kH});
        EXPECT_TRUE(s.inst);
        EXPECT_TRUE(s.inst->selectOption("Material", material));
        EXPECT_TRUE(s.inst->setParameter("Debris", debris));
        return s;
    }
    // A layer over others: its framebuffer already holds a picture, blending left on.
    std::vector<float> frameOverBlendedLayer(Slot& s, int frameIndex) {
        bindFramebuffer(s.fbo);
        clearFramebuffer(s.fbo, 0.2f, 0.3f, 0.4f, 1.f);
        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        EXPECT_TRUE(s.inst->setTime(frameIndex / 60.0));
        EXPECT_TRUE(s.inst->process({input.ffgl()}, s.fbo.fbo));
        glDisable(GL_BLEND);
        glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO);
        return readPixelsFloat(s.fbo);
    }
    std::vector<float> frame(Slot& s, int frameIndex) {
        bindFramebuffer(s.fbo);
        clearFramebuffer(s.fbo, 0, 0, 0, 0);
        EXPECT_TRUE(s.inst->setTime(frameIndex / 60.0));
        EXPECT_TRUE(s.inst->process({input.ffgl()}, s.fbo.fbo));
        return readPixelsFloat(s.fbo);
    }

    std::vector<Slot> slots;
    Texture input;
};

}  // namespace

TEST_F(DebrisE2E, NoneIsTheEffectAndAMaterialThrowsPiecesFromAMovingPerformer) {
    slots.reserve(3);
    Slot& effectOnly = add("Fragment", 0.f);
    Slot& none = add("None", 1.f);
    Slot& fragments = add("Fragment", 1.f);

    // Up to one second at 60 frames a second; stops once pieces showed and None was compared
    // over several frames (each frame costs a lot on a software renderer).
    int firstPieceFrame = -1;
    for (int f = 0; f < 60 && (firstPieceFrame < 0 || f < 8); ++f) {
        // Half a pixel per frame to the right on average: about 0.47 picture widths a second.
        deleteTexture(input);
        const std::vector<float> img = performerAt(8 + f / 2);
        input = uploadTexture(img.data(), kW, kH);
        const std::vector<float> effect = frame(effectOnly, f);
        const std::vector<float> noneOut = frame(none, f);
        ASSERT_EQ(noneOut, effect) << "frame " << f << ": None must not touch the picture";
        if (firstPieceFrame >= 0) continue;
        const std::vector<float> debris = frame(fragments, f);
        int pieces = 0;
        for (int i = 0; i < kW * kH; ++i) {
            const float* p = &debris[i * 4];
            for (int c = 0; c < 4; ++c) ASSERT_TRUE(std::isfinite(p[c]));
            ASSERT_LE(p[3], 1.f);
            for (int c = 0; c < 3; ++c) ASSERT_LE(p[c], p[3] + 1e-6f) << "premultiplied at pixel " << i;
            // Where the effect is empty, anything drawn is a piece (or its glow or shadow).
            pieces += effect[i * 4 + 3] < 1e-3f && p[3] > 0.05f;
        }
        if (pieces > 0) firstPieceFrame = f;
    }
    EXPECT_GE(firstPieceFrame, 0) << "no piece left the performer within a second";
}

// Every internal pass overwrites its target and the last one replaces the host's pixels: with
// the host's premultiplied "over" blending left on, each frame is the one drawn with blending
// off, pieces included.
TEST_F(DebrisE2E, BlendingLeftOnByTheHostChangesNoFrame) {
    slots.reserve(2);
    Slot& plain = add("Fragment", 1.f);
    Slot& blended = add("Fragment", 1.f);
    int pieceFrames = 0;
    for (int f = 0; f < 60 && pieceFrames < 3; ++f) {
        deleteTexture(input);
        const std::vector<float> img = performerAt(8 + f / 2);
        input = uploadTexture(img.data(), kW, kH);
        const std::vector<float> expected = frame(plain, f);
        const std::vector<float> got = frameOverBlendedLayer(blended, f);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], expected[i], 1e-5f) << "frame " << f << ", value " << i;
        int pieces = 0;
        for (int i = 0; i < kW * kH; ++i) pieces += img[i * 4 + 3] < 1e-3f && expected[i * 4 + 3] > 0.05f;
        pieceFrames += pieces > 0;
    }
    EXPECT_EQ(pieceFrames, 3) << "no debris frame was compared";
}
