// A width and height in pixels: render, target and field sizes.
#pragma once

namespace gl {

struct Size {
    int width = 0;
    int height = 0;
};

}  // namespace gl
