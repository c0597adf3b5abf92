// CPU-side frames of the tools: 8-bit RGBA, rows from top to bottom (file order, not
// OpenGL's). Whether the colour is straight or premultiplied is tracked by the caller.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tools::common {

// Every failure the user should see as one clear line ends up as one of these.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request the tool cannot make sense of (an unknown parameter, a value that is not one of the
// options or outside the range, an output the option cannot write): bad usage, exit code 2,
// found before any frame is drawn.
class UsageError : public Error {
public:
    using Error::Error;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4

    Image() = default;
    Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0) {}
    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* pixel(int x, int y) { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const std::uint8_t* pixel(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

struct Colour {
    float r = 0, g = 0, b = 0;
};

// What the premultiplied output of the plug-in is shown over. Source is the input frame as it
// came in, before any matte (its own transparent parts over black): the effect layer over its
// clip, as a host composites it.
struct Background {
    enum class Kind { None, Solid, Checker, Source } kind = Kind::None;
    Colour colour;
    int checkerSizePx = 16;
};

// "none", "checker", "black", "white", "grey", "#rrggbb", "source"; throws Error otherwise.
Background parseBackground(const std::string& text);

// The text parseBackground reads back as the same background ("source", "#336699").
std::string formatBackground(const Background& background);

// Straight alpha -> premultiplied, as a host does before handing a frame to an effect.
void premultiply(Image& image);
// Premultiplied -> straight, for files whose readers expect straight alpha (PNG, ProRes).
void unpremultiply(Image& image);
// Premultiplied image over the background; the result is opaque. Kind::None leaves it alone.
// Kind::Source needs the input frame (straight alpha, the image's size) and throws Error
// without it.
void composite(Image& image, const Background& background, const Image* source = nullptr);
// Premultiplied image over a straight-alpha frame of the same size, itself over black: what a
// host shows for an effect layer above its clip. Opaque.
void compositeOverSource(Image& image, const Image& source);
// Premultiplied plug-in output -> what a file stores: composited over the background (source:
// the input frame), or with straight alpha when the background is Kind::None.
Image forOutput(Image premultiplied, const Background& background, const Image* source = nullptr);
// Copy with rows in the opposite order (file order <-> OpenGL order).
Image flipRows(const Image& image);
// Scales a straight-alpha image to fit inside width x height keeping its aspect ratio,
// centred on transparent black (bilinear). Same size -> unchanged copy.
Image fitInto(const Image& image, int width, int height);
// Copies src into dst with its top-left corner at (x, y), clipped.
void blit(Image& dst, const Image& src, int x, int y);

}  // namespace tools::common
