// The field targets' size without GL: the field height from the viewport.
#include <gtest/gtest.h>

#include "fx/fields/FieldTargets.h"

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
