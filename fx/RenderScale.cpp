/*
 * Turns the render scale option and the viewport into a scale factor, and that factor into a pixel
 * size.
 */
#include "fx/RenderScale.h"

#include <algorithm>
#include <cmath>

namespace fx {

float chooseRenderScale(float renderScaleParam, int viewportWidth, int viewportHeight) {
    const float rounded = std::isfinite(renderScaleParam) ? std::round(renderScaleParam) : 0.f;
    if (rounded == 1.f) return 1.0f;
    if (rounded == 2.f) return 0.75f;
    if (rounded == 3.f) return 0.5f;
    const double pixels = static_cast<double>(viewportWidth) * static_cast<double>(viewportHeight);
    if (pixels <= 1.0) return 1.0f;
    // The root turns a ratio of areas into one of sides: 7680x4320 has four times the target
    // pixels, so s is 0.5.
    const double s = std::sqrt(8294400.0 / pixels);
    return s < 0.92 ? static_cast<float>(s) : 1.0f;
}

Size renderResolution(int viewportWidth, int viewportHeight, float scale) {
    const float w = std::round(static_cast<float>(viewportWidth) * scale);
    const float h = std::round(static_cast<float>(viewportHeight) * scale);
    // The floor applies per axis: 100x20 at 0.5 gives 50x16, which changes the aspect.
    return Size{std::max(16, static_cast<int>(w)), std::max(16, static_cast<int>(h))};
}

}  // namespace fx
