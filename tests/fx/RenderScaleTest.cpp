// Render scale and the resolution it gives, without GL.
#include <gtest/gtest.h>

#include "fx/RenderScale.h"

// Runs each table row through the scale choice and then the resolution, so the two functions are
// checked as a chain, and finally pins both sides of the Auto cut-off.
TEST(FrameMath, RenderScaleAndResolution) {
    // Option 0 expects sqrt(3840*2160 / pixels) once that falls below about 0.92: 5120x2160 gives
    // sqrt(0.75) = 0.866, and its sides round to 4434 and 1871. Sides never go under 16, even for
    // 0x0.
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
    // One pixel more brings sqrt(8294400 / pixels) just under 0.92, so scaling starts.
    EXPECT_LT(fx::chooseRenderScale(0, 9799622, 1), 1.f);
}
