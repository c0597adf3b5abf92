// Float RGBA images (rows bottom to top, as GL reads them back) compared with a stated
// tolerance: per channel |actual - expected| <= absolute + relative * |expected|.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/GlResources.h"

namespace tests::support {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> rgba;  // width * height * 4

    static Image filled(int width, int height, float red, float green, float blue, float alpha);
    static Image fromFramebuffer(const host::Framebuffer& framebuffer);

    float& at(int x, int y, int channel) {
        return rgba[(static_cast<std::size_t>(y) * width + x) * 4 + channel];
    }
    float at(int x, int y, int channel) const {
        return rgba[(static_cast<std::size_t>(y) * width + x) * 4 + channel];
    }
};

struct Tolerance {
    float absolute = 0.0f;
    float relative = 0.0f;
    std::string reason;  // why this much difference is acceptable; shown on failure
};

// Passes when sizes match and every channel is within tolerance. The failure message names
// the number of channels out of tolerance and the worst one with its position and values.
::testing::AssertionResult imagesNear(const Image& actual, const Image& expected, const Tolerance& tolerance);

}  // namespace tests::support
