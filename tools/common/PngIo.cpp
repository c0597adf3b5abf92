/*
 * Moves pixels between PNG files and Image in libpng's two-step read and one-step write, turning
 * libpng's failures into Error with its message.
 */
#include "tools/common/PngIo.h"

#include <png.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tools::common {

Image readPng(const std::string& path) {
    {
        // libpng only says "file not found"-like things vaguely; the OS reason is clearer.
        std::ifstream probe(path, std::ios::binary);
        if (!probe) throw Error("cannot read \"" + path + "\": " + std::strerror(errno));
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        throw Error("\"" + path + "\" is not a readable PNG: " + png.message);
    png.format = PNG_FORMAT_RGBA;
    // Checked before the pixels are allocated, since the header alone decides the size: 16384 x
    // 16384 at 4 bytes is already 1 GiB.
    if (png.width == 0 || png.height == 0 || png.width > 16384 || png.height > 16384) {
        // Leaving between begin and finish must release libpng's read state by hand; a finished or
        // failed read releases it itself.
        png_image_free(&png);
        throw Error("\"" + path + "\" has an unsupported size");
    }
    Image image(static_cast<int>(png.width), static_cast<int>(png.height));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr))
        throw Error("\"" + path + "\" is damaged: " + png.message);
    return image;
}

void writePng(const std::string& path, const Image& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    // Stride 0 means tightly packed rows, so image.rgba must hold width * height * 4 bytes.
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr))
        throw Error("cannot write \"" + path + "\": " + png.message);
}

}  // namespace tools::common
