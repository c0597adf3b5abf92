// The frame clock without GL: the frame step from the host's time and each clock it keeps.
#include <gtest/gtest.h>

#include "ffgl/FrameClock.h"

TEST(FrameMath, FrameStepFromHostTime) {
    EXPECT_FLOAT_EQ(ffglqs::frameStepFor(-1.0, 5.0), 1.f / 60.f) << "restart";
    EXPECT_FLOAT_EQ(ffglqs::frameStepFor(5.0, 5.0), 1.f / 60.f) << "time standing still";
    EXPECT_FLOAT_EQ(ffglqs::frameStepFor(5.0, 4.0), 1.f / 60.f) << "time going backwards";
    EXPECT_FLOAT_EQ(ffglqs::frameStepFor(1.0, 1.0 + 1.0 / 30.0), 1.f / 30.f);
    EXPECT_FLOAT_EQ(ffglqs::frameStepFor(1.0, 1.001), 1.f / 240.f);
    EXPECT_FLOAT_EQ(ffglqs::frameStepFor(1.0, 3.0), 1.f / 15.f);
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
