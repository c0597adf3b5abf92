// PNG files through libpng's simplified API: 8-bit RGBA with straight alpha, as PNG stores it.
#pragma once

#include <string>

#include "tools/common/Image.h"

namespace tools::common {

// Any PNG (palette, grey, 16-bit) converted to 8-bit RGBA. Throws Error naming the file.
Image readPng(const std::string& path);
// Writes straight-alpha RGBA to exactly this path. Throws Error naming the file.
void writePng(const std::string& path, const Image& image);

}  // namespace tools::common
