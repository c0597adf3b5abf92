// Render scale from the Render_Scale option and the host viewport, and the reduced size the
// main pass runs at.
#pragma once

#include "gl/Size.h"

namespace fx {

// Auto (index 0, and any unknown index) brings outputs above ~9.8 megapixels down to the
// pixel count of 3840x2160; Full, 75% and 50% are fixed.
float chooseRenderScale(float renderScaleParam, int viewportWidth, int viewportHeight);

using Size = gl::Size;

// max(16, nearest(side * scale)) per axis, products in single precision.
Size renderResolution(int viewportWidth, int viewportHeight, float scale);

}  // namespace fx
