/*
 * Builds float RGBA images from a single colour or from a framebuffer's pixels, and compares two
 * of them channel by channel. The comparison checks sizes first, because its loop indexes both
 * pixel arrays with one counter. It visits every channel before reporting, so the message can give
 * the failure count along with the worst channel.
 */
#include "tests/support/ImageCompare.h"

#include <cmath>
#include <sstream>

namespace tests::support {

Image Image::filled(int width, int height, float red, float green, float blue, float alpha) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = red;
        image.rgba[i + 1] = green;
        image.rgba[i + 2] = blue;
        image.rgba[i + 3] = alpha;
    }
    return image;
}

Image Image::fromFramebuffer(const host::Framebuffer& framebuffer) {
    Image image;
    image.width = framebuffer.width();
    image.height = framebuffer.height();
    image.rgba = host::readPixelsFloat(framebuffer);
    return image;
}

::testing::AssertionResult imagesNear(const Image& actual, const Image& expected,
                                      const Tolerance& tolerance) {
    // The array lengths are compared too, since the public fields can disagree with width * height
    // * 4.
    if (actual.width != expected.width || actual.height != expected.height ||
        actual.rgba.size() != expected.rgba.size()) {
        return ::testing::AssertionFailure()
               << "image size " << actual.width << "x" << actual.height << " (" << actual.rgba.size()
               << " values), expected " << expected.width << "x" << expected.height;
    }
    std::size_t failures = 0;
    std::size_t worst = 0;
    float worstExcess = -1.0f;
    for (std::size_t i = 0; i < actual.rgba.size(); ++i) {
        const float a = actual.rgba[i];
        const float e = expected.rgba[i];
        // With absolute 0.01, relative 0.1 and expected 2, allowed is 0.21: actual 2.2 passes,
        // 2.25 fails by 0.04. Near an expected 0 just the absolute part counts.
        const float allowed = tolerance.absolute + tolerance.relative * std::fabs(e);
        // Two equal infinities subtract to NaN, so they count as a failure.
        const float error = std::fabs(a - e);
        // NaN never passes, whatever the tolerance.
        const bool ok = error <= allowed;
        if (ok) continue;
        ++failures;
        // A NaN error ranks above every finite excess, and the strict comparison below keeps the
        // first of equal ones.
        const float excess = std::isnan(error) ? INFINITY : error - allowed;
        if (excess > worstExcess) {
            worstExcess = excess;
            worst = i;
        }
    }
    if (failures == 0) return ::testing::AssertionSuccess();
    // Undoes the layout of four floats per pixel, row by row: at width 4, worst = 27 is pixel 6,
    // so x 2, y 1, channel A.
    const std::size_t pixel = worst / 4;
    std::ostringstream message;
    message << failures << " of " << actual.rgba.size() << " channels out of tolerance (abs "
            << tolerance.absolute << ", rel " << tolerance.relative << ": " << tolerance.reason
            << "); worst at x " << pixel % actual.width << ", y " << pixel / actual.width << ", channel "
            << "RGBA"[worst % 4] << ": actual " << actual.rgba[worst] << ", expected "
            << expected.rgba[worst];
    return ::testing::AssertionFailure() << message.str();
}

}  // namespace tests::support
