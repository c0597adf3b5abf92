// Pure arithmetic of the frame: field height, frame step, render scale and resolution.
#include <gtest/gtest.h>

#include "fx/RenderScale.h"
#include "fx/fields/FieldTargets.h"
#include "ffgl/FrameClock.h"

TEST(FrameMath, FieldHeightFollowsTheViewportAspect) {
    const struct {
        unsigned w, h;
        int rows;
    } cases[] = {{1920, 1080, 270}, {1280, 720, 270}, {1080, 1920, 853}, {1920, 0, 16},
                 {4000, 100, 16},   {0, 1, 480},      {0, 0, 480},       {960, 1, 16}};
    for (const auto& c : cases) EXPECT_EQ(fx::fields::fieldHeightFor(c.w, c.h), c.rows) << c.w << "x" << c.h;
    // Width 0 counts as 1: 480 * height rows, bounded so GL can still make the texture.
    EXPECT_EQ(fx::fields::fieldHeightFor(0, 3), 1440);
    EXPECT_LE(fx::fields::fieldHeightFor(1, 100000), 16384);
}

TEST(FrameMath, FrameStepFromHostTime) {
    EXPECT_FLOAT_EQ(ffglqs::frameStepFor(-1.0, 5.0), 1.f / 60.f) << "restart";
    EXPECT_FLOAT_EQ(ffglqs::frameStepFor(5.0, 5.0), 1.f / 60.f) << "time standing still";
    EXPECT_FLOAT_EQ(ffglqs::frameStepFor(5.0, 4.0), 1.f / 60.f) << "time going backwards";
    EXPECT_FLOAT_EQ(ffglqs::frameStepFor(1.0, 1.0 + 1.0 / 30.0), 1.f / 30.f);
    EXPECT_FLOAT_EQ(ffglqs::frameStepFor(1.0, 1.001), 1.f / 240.f);
    EXPECT_FLOAT_EQ(ffglqs::frameStepFor(1.0, 3.0), 1.f / 15.f);
}

TEST(FrameMath, RenderScaleAndResolution) {
    const struct {
        float option;
        int w, h;
        float scale;
        int rw, rh;
    } cases[] = {
        {0, 1920, 1080, 1.f, 1920, 1080},        {0, 3840, 2160, 1.f, 3840, 2160},
        {0, 4096, 2160, 1.f, 4096, 2160},        {0, 5120, 2880, 0.75f, 3840, 2160},
        {0, 7680, 4320, 0.5f, 3840, 2160},       {0, 5120, 2160, 0.8660254f, 4434, 1871},
        {0, 3840, 2552, 0.9199973f, 3533, 2348}, {1, 20, 10, 1.f, 20, 16},
        {2, 1920, 1080, 0.75f, 1440, 810},       {3, 1280, 720, 0.5f, 640, 360},
        {3, 20, 10, 0.5f, 16, 16},               {7, 1920, 1080, 1.f, 1920, 1080},
        {0, 0, 0, 1.f, 16, 16},                  {2.4f, 100, 100, 0.75f, 75, 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.option << " " << c.w << "x" << c.h);
        const float s = fx::chooseRenderScale(c.option, c.w, c.h);
        EXPECT_NEAR(s, c.scale, 1e-6f);
        const fx::Size r = fx::renderResolution(c.w, c.h, s);
        EXPECT_EQ(r.width, c.rw);
        EXPECT_EQ(r.height, c.rh);
    }
    // The Auto threshold sits between 9,799,621 and 9,799,622 pixels.
    EXPECT_EQ(fx::chooseRenderScale(0, 9799621, 1), 1.f);
    EXPECT_LT(fx::chooseRenderScale(0, 9799622, 1), 1.f);
}

TEST(FrameClock, EachClockAdvancesWhereItsConsumersExpect) {
    ffglqs::FrameClock c;
    // Effect clock on the host's time: wrapped at 4096 s, its step held to 0..0.25 s, and the
    // call counted.
    c.advanceEffect(4097.5, true);
    EXPECT_FLOAT_EQ(c.effectTime(), 1.5f);
    EXPECT_FLOAT_EQ(c.deltaTime(), 0.25f);
    c.advanceEffect(4097.0, true);
    EXPECT_FLOAT_EQ(c.deltaTime(), 0.f) << "time going backwards";
    EXPECT_EQ(c.frameCount(), 2);
    // Frame step: 1/60 at the start, then from the host's time; the previous step kept.
    c.advanceFrame(10.0, 0.1f);
    EXPECT_FLOAT_EQ(c.stepSeconds(), 1.f / 60.f);
    c.advanceFrame(10.0 + 1.0 / 30.0, 0.9f);
    EXPECT_FLOAT_EQ(c.stepSeconds(), 1.f / 30.f);
    EXPECT_FLOAT_EQ(c.previousStepSeconds(), 1.f / 60.f);
    c.restartFrameStep();
    c.advanceFrame(11.0, 0.2f);
    EXPECT_FLOAT_EQ(c.stepSeconds(), 1.f / 60.f) << "restart";
    // Bar clock: the phase drop 0.9 -> 0.2 counted one bar; 0.2 -> 0.0 is no drop of half a bar.
    EXPECT_FLOAT_EQ(c.barsElapsed(), 1.f);
    EXPECT_FLOAT_EQ(c.beatClock(), 1.2f);
    c.advanceFrame(11.1, 0.f);
    EXPECT_FLOAT_EQ(c.barsElapsed(), 1.f);
    // Piece clock: this frame's step per debris frame.
    const float step = c.stepSeconds();
    EXPECT_FLOAT_EQ(c.advancePieces(), step);
    EXPECT_FLOAT_EQ(c.advancePieces(), 2.f * step);
}
