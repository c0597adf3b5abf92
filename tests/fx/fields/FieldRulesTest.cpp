// The field chain's per-frame decisions without GL.
#include <gtest/gtest.h>

#include "fx/fields/FieldRules.h"

// Feeds the rule functions literal settings, several right beside the value where the answer
// changes, so a shifted threshold fails here.
TEST(FieldRulesTest, PerFrameDecisionsAtTheirBoundaries) {
    EXPECT_EQ(fx::fields::maskModeFor(1.f, 0.f), 2.f) << "Full Frame overrides the source";
    EXPECT_EQ(fx::fields::maskModeFor(1.f, 1.f), 1.f);
    EXPECT_TRUE(fx::fields::largeRender(true, {2000, 2001}));
    EXPECT_FALSE(fx::fields::largeRender(true, {2000, 2000})) << "exactly 4,000,000 pixels is not large";
    // 16,000,000 pixels is four times the limit, yet a false first argument rules out a large
    // render at any size tried here.
    EXPECT_FALSE(fx::fields::largeRender(false, {4000, 4000}));
    EXPECT_FALSE(fx::fields::motionOn(false, 1.f, 1.f)) << "an effect with its own motion handling";
    EXPECT_TRUE(fx::fields::motionOn(true, 1.f, 0.002f));
    // Out-of-range settings stay inside the ramps the shaders expect.
    EXPECT_EQ(fx::fields::motionSensitivity(1.5f), 1.f);
    EXPECT_EQ(fx::fields::smoothingFloor(-0.3f, 1.f / 60.f), 1.f) << "negative smoothing is no smoothing";
    // Full smoothing lowers the floor from 1 to about 0.1 at a 1/60 step; the tolerance absorbs
    // float rounding.
    EXPECT_NEAR(fx::fields::smoothingFloor(1.f, 1.f / 60.f), 0.1f, 1e-6f);
}
