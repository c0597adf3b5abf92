#include "fx/fields/FieldTargets.h"

#include <algorithm>
#include <cmath>

namespace fx::fields {

bool PingPong::make(int width, int height, std::uint32_t internalFormat, std::string_view label) {
    release();
    for (int i = 0; i < 2; ++i) {
        gl::RenderTarget& t = member[i];
        if (!t.create(width, height, internalFormat,
                      label.empty() ? "" : std::string(label) + " " + std::to_string(i))) {
            release();
            return false;
        }
        t.clear();
    }
    return true;
}

int fieldHeightFor(unsigned viewportWidth, unsigned viewportHeight) {
    const double w = std::max(1u, viewportWidth);
    const double h = std::max(1u, viewportHeight);
    const double rows = std::round(static_cast<double>(kFieldWidth) * h / w);  // halves away from zero
    // Bounded above as well: a pathological viewport must not ask for a texture GL cannot make.
    return static_cast<int>(std::clamp(rows, 16.0, 16384.0));
}

}  // namespace fx::fields
