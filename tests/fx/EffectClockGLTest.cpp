// The effect driven in-process frame by frame: the effect clock in both modes and the bar clock.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "host/GlResources.h"
#include "plugin/Mirel_Kelvo.h"
#include "tests/support/GlTestEnvironment.h"
#include "tests/support/FXBaseView.h"

namespace {

// Drives the effect one ProcessOpenGL call at a time and reads its clocks back after each frame.
// The steps of a case share one instance, so an expected value depends on the frames before it.
// The base fixture leaves FX_DEMO_CLOCK alone and sees the wall clock; the derived one sets it
// before the shared set-up and sees the host's time.
constexpr int kW = 32, kH = 18;

class EffectClockGLTest : public tests::support::GlTest {
protected:
    void SetUp() override {
        tests::support::GlTest::SetUp();
        fbo = host::createFramebuffer(kW, kH, host::PixelFormat::Rgba8);
        std::vector<std::uint8_t> px(kW * kH * 4, 200);
        input = host::uploadTexture(px.data(), kW, kH);
        host::bindFramebuffer(fbo);
        const ffabi::FFGLViewportStruct vp{0, 0, kW, kH};
        ASSERT_EQ(fx.InitGL(&vp), ffabi::FF_SUCCESS);
    }
    void TearDown() override {
        fx.DeInitGL();
        host::deleteTexture(input);
        host::deleteFramebuffer(fbo);
        tests::support::GlTest::TearDown();
    }
    // The texture record and its list live only for this call. A failed ASSERT in here returns
    // from frame() only, so the checks of the calling case still run.
    void frame() {
        ffabi::FFGLTextureStruct rec = input.ffgl();
        ffabi::FFGLTextureStruct* list[] = {&rec};
        const ffabi::ProcessOpenGLStruct f{1, list, fbo.fbo};
        host::bindFramebuffer(fbo);
        ASSERT_EQ(fx.ProcessOpenGL(&f), ffabi::FF_SUCCESS);
    }
    plugin::Mirel_Kelvo fx;
    host::Framebuffer fbo;
    host::Texture input;
};

class HostClockGLTest : public EffectClockGLTest {
protected:
    // Read once per process on the first frame; every case runs in its own process.
    void SetUp() override {
        setenv("FX_DEMO_CLOCK", "", 1);
        EffectClockGLTest::SetUp();
    }
};

}  // namespace

TEST_F(EffectClockGLTest, WallClockIgnoresHostTimeAndCountsFrames) {
    fx.SetTime(1000.0);
    frame();
    EXPECT_EQ(fx.FrameCount(), 1);
    EXPECT_LT(fx.EffectTime(), 60.f) << "seconds since construction, not the host's time";
    const float first = fx.EffectTime();
    fx.SetTime(5.0);
    frame();
    EXPECT_EQ(fx.FrameCount(), 2);
    EXPECT_GE(fx.EffectTime(), first);
    EXPECT_NEAR(fx.DeltaTime(), fx.EffectTime() - first, 1e-6f);
}

TEST_F(HostClockGLTest, FollowsHostTimeWrappingEvery4096Seconds) {
    const struct {
        double host;
        float time, delta;
    } steps[] = {
        {4095.5, 4095.5f, 0.25f},  // first frame: from 0, clamped to 0.25
        {4095.9, 4095.9f, 0.4f},   // a step of 0.4 s is clamped below
        {4096.1, 0.1f, 0.f},       // wrap: time falls back, no negative delta
        {4097.1, 1.1f, 0.25f},     // a one-second step gives 0.25
        {4097.0, 1.0f, 0.f},       // backwards: 0
    };
    for (const auto& s : steps) {
        fx.SetTime(s.host);
        frame();
        // Float values just below 4096 lie about 0.00024 apart, so a tolerance of 1e-3 leaves room
        // for rounding.
        EXPECT_NEAR(fx.EffectTime(), s.time, 1e-3f) << s.host;
        EXPECT_NEAR(fx.DeltaTime(), std::min(s.delta, 0.25f), 1e-3f) << s.host;
    }
}

TEST_F(EffectClockGLTest, BarClockCountsAWrapOfMoreThanHalfABar) {
    // A fall in phase counts as a new bar only when it exceeds 0.5: 0.95 to 0.02 falls by 0.93 and
    // counts, 0.7 to 0.2 falls by 0.5 and does not, 0.71 to 0.2 falls by 0.51 and does. The rise
    // from 0.02 to 0.6 adds nothing.
    const struct {
        float phase, bars;
    } steps[] = {{0.f, 0}, {0.95f, 0}, {0.02f, 1}, {0.6f, 1}, {0.2f, 1}, {0.7f, 1}, {0.2f, 1}, {0.71f, 1}, {0.2f, 2}};
    for (const auto& s : steps) {
        fx.SetBeatInfo(120.f, s.phase);
        frame();
        EXPECT_EQ(FXBaseView(fx).BarsElapsed(), s.bars) << "phase " << s.phase;
    }
}
