/*
 * Turns the plug-in's premultiplied frames into pixels for a file or preview, and converts, flips,
 * fits and pastes frames. The alpha and solid or checker steps look each colour byte up in a 256 x
 * 256 table selected by the pixel's alpha, so they must read alpha before overwriting it. A
 * background parsed from text goes to forOutput, which either restores straight alpha or
 * composites to an opaque frame. Images carry no mark of their alpha form, so running a conversion
 * twice corrupts the colour.
 */
#include "tools/common/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace tools::common {

namespace {

// Rounds before clamping, so out-of-range sums saturate instead of wrapping; 0.5 gives 127.5 and
// becomes 128.
std::uint8_t toByte(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0f), 0L, 255L));
}

}  // namespace

Background parseBackground(const std::string& text) {
    Background bg;
    if (text == "none" || text == "transparent") return bg;
    if (text == "source") {
        bg.kind = Background::Kind::Source;
        return bg;
    }
    if (text == "checker" || text == "checkerboard") {
        bg.kind = Background::Kind::Checker;
        return bg;
    }
    // The colour defaults to black, so "black" needs no assignment and the later cases only
    // replace the colour.
    bg.kind = Background::Kind::Solid;
    if (text == "black") return bg;
    if (text == "white") {
        bg.colour = {1, 1, 1};
        return bg;
    }
    if (text == "grey" || text == "gray") {
        bg.colour = {0.5f, 0.5f, 0.5f};
        return bg;
    }
    unsigned r = 0, g = 0, b = 0;
    char tail = 0;
    // The extra %c catches a bad last digit: "#12345g" reads 12, 34 and 5, then g as a fourth
    // item, so the count is not 3 and the text is rejected.
    if (text.size() == 7 && text[0] == '#' &&
        std::sscanf(text.c_str() + 1, "%2x%2x%2x%c", &r, &g, &b, &tail) == 3) {
        bg.colour = {r / 255.0f, g / 255.0f, b / 255.0f};
        return bg;
    }
    throw Error("unknown background \"" + text + "\" (use none, checker, black, white, grey, #rrggbb or source)");
}

std::string formatBackground(const Background& background) {
    switch (background.kind) {
        case Background::Kind::None:
            return "none";
        case Background::Kind::Checker:
            return "checker";
        case Background::Kind::Source:
            return "source";
        case Background::Kind::Solid:
            break;
    }
    // Exactly '#', six digits and the terminator. Named colours come out as hex too: grey's 0.5
    // becomes 128, hence "#808080".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", toByte(background.colour.r), toByte(background.colour.g),
                  toByte(background.colour.b));
    return text;
}

namespace {

// Each conversion below maps one 8-bit channel and its pixel's alpha to one byte, so a table of
// all 256 x 256 answers, filled with the conversion's own arithmetic, gives exactly the same
// bytes as doing that arithmetic per pixel, at a fraction of the cost on 4K and 8K frames.
using ChannelTable = std::vector<std::uint8_t>;  // [alpha * 256 + value]

// The converter takes the value first and alpha second, the reverse of the index order; swapping
// them would still compile.
template <typename Convert>
ChannelTable makeTable(Convert convert) {
    ChannelTable table(256 * 256);
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned v = 0; v < 256; ++v) table[a * 256 + v] = convert(v, a);
    return table;
}

// Alpha picks the row and stays unchanged; only the three colour bytes are replaced.
void applyTable(Image& image, const ChannelTable& table) {
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        const std::uint8_t* row = &table[image.rgba[i + 3] * 256u];
        for (int c = 0; c < 3; ++c) image.rgba[i + c] = row[image.rgba[i + c]];
    }
}

// Adding 127 rounds to the nearest byte: 200 at alpha 128 is 25727 / 255, giving 100.
std::uint8_t premultiplied(unsigned value, unsigned alpha) {
    return static_cast<std::uint8_t>((value * alpha + 127) / 255);
}

// Zero alpha has no recoverable colour and would divide by zero, so it gives black. The cap
// handles colour brighter than its alpha. Rounding loses detail: 200 at alpha 128 is stored as 100
// and comes back as 199.
std::uint8_t straight(unsigned value, unsigned alpha) {
    if (alpha == 0) return 0;
    return static_cast<std::uint8_t>(std::min(255u, (value * 255u + alpha / 2) / alpha));
}

// One premultiplied channel over a background channel; the result is opaque.
std::uint8_t overBackground(unsigned value, unsigned alpha, float under) {
    // The value already contains its alpha, so only the background is weighted: 100 at alpha 128
    // over white is 100 + 127 = 227.
    const float keep = 1.0f - alpha / 255.0f;
    return toByte(value / 255.0f + under * keep);
}

ChannelTable overTable(float under) {
    return makeTable([under](unsigned v, unsigned a) { return overBackground(v, a, under); });
}

}  // namespace

void premultiply(Image& image) {
    // Built on the first call and only read afterwards; C++ makes that initialisation safe between
    // threads.
    static const ChannelTable table = makeTable(premultiplied);
    applyTable(image, table);
}

void unpremultiply(Image& image) {
    static const ChannelTable table = makeTable(straight);
    applyTable(image, table);
}

void compositeOverSource(Image& image, const Image& source) {
    if (source.width != image.width || source.height != image.height)
        throw Error("internal: the source frame is " + std::to_string(source.width) + "x" +
                    std::to_string(source.height) + ", the output " + std::to_string(image.width) + "x" +
                    std::to_string(image.height));
    static const ChannelTable premultipliedTable = makeTable(premultiplied);
    // Integer arithmetic, so that where the effect is fully transparent the result is the
    // source's bytes exactly and where it is opaque the effect's.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        const unsigned keep = 255u - image.rgba[i + 3];
        const std::uint8_t* under = &premultipliedTable[source.rgba[i + 3] * 256u];
        for (int c = 0; c < 3; ++c) {
            // At alpha 0, keep is 255 and the division returns the source byte; at alpha 255 it
            // returns 0. The cap below matters only when a colour byte exceeds its alpha.
            const unsigned below = (under[source.rgba[i + c]] * keep + 127u) / 255u;
            image.rgba[i + c] = static_cast<std::uint8_t>(std::min(255u, image.rgba[i + c] + below));
        }
        image.rgba[i + 3] = 255;
    }
}

void composite(Image& image, const Background& background, const Image* source) {
    if (background.kind == Background::Kind::None) return;
    if (background.kind == Background::Kind::Source) {
        if (!source) throw Error("internal: a source background without the source frame");
        compositeOverSource(image, *source);
        return;
    }
    // At least 1, because the checker pattern divides by it.
    const int cell = std::max(1, background.checkerSizePx);
    if (background.kind == Background::Kind::Solid) {
        // One table per channel, rebuilt on each call because the colour can differ between calls.
        const ChannelTable tables[3] = {overTable(background.colour.r), overTable(background.colour.g),
                                        overTable(background.colour.b)};
        for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
            const unsigned row = image.rgba[i + 3] * 256u;
            for (int c = 0; c < 3; ++c) image.rgba[i + c] = tables[c][row + image.rgba[i + c]];
            image.rgba[i + 3] = 255;
        }
        return;
    }
    const ChannelTable dark = overTable(0.16f), light = overTable(0.24f);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // With 16-pixel cells, (0, 0) sums to 0 and is light, (16, 0) sums to 1 and is dark,
            // and (16, 16) sums to 2 and is light again. Fully transparent pixels become 61 or 41.
            const ChannelTable& table = ((x / cell + y / cell) % 2) ? dark : light;
            std::uint8_t* p = image.pixel(x, y);
            const unsigned row = p[3] * 256u;
            for (int c = 0; c < 3; ++c) p[c] = table[row + p[c]];
            p[3] = 255;
        }
    }
}

// Works on its own by-value copy, so a caller that passes an lvalue keeps its premultiplied frame.
Image forOutput(Image premultiplied, const Background& background, const Image* source) {
    if (background.kind == Background::Kind::None)
        unpremultiply(premultiplied);
    else
        composite(premultiplied, background, source);
    return premultiplied;
}

Image flipRows(const Image& image) {
    Image out(image.width, image.height);
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    for (int y = 0; y < image.height; ++y)
        std::copy_n(&image.rgba[y * row], row, &out.rgba[(image.height - 1 - y) * row]);
    return out;
}

Image fitInto(const Image& image, int width, int height) {
    if (image.width == width && image.height == height) return image;
    Image out(width, height);
    // The smaller ratio makes both sides fit: 200x100 into 100x100 gives 0.5, a 100x50 picture and
    // 25 empty rows above and below.
    const double scale =
        std::min(static_cast<double>(width) / image.width, static_cast<double>(height) / image.height);
    // Keeps a very thin image visible: 4000x1 into 100x100 has a scaled height of 0.025, which
    // would round to 0.
    const int w = std::max(1, static_cast<int>(std::lround(image.width * scale)));
    const int h = std::max(1, static_cast<int>(std::lround(image.height * scale)));
    const int x0 = (width - w) / 2, y0 = (height - h) / 2;
    // Filtering is done in premultiplied space so transparent neighbours do not darken edges.
    Image src = image;
    premultiply(src);
    for (int y = 0; y < h; ++y) {
        // Maps pixel centres, not corners: at scale 0.5, row 0 samples 0.5, halfway between source
        // rows 0 and 1. At scale 2 it would sample -0.25, so the clamp repeats the edge row.
        const double sy = std::clamp((y + 0.5) / scale - 0.5, 0.0, image.height - 1.0);
        const int iy = static_cast<int>(sy);
        const int iy1 = std::min(iy + 1, image.height - 1);
        const double fy = sy - iy;
        for (int x = 0; x < w; ++x) {
            const double sx = std::clamp((x + 0.5) / scale - 0.5, 0.0, image.width - 1.0);
            // The clamped position is never negative, so the cast rounds down and fx stays in
            // 0..1.
            const int ix = static_cast<int>(sx);
            const int ix1 = std::min(ix + 1, image.width - 1);
            const double fx = sx - ix;
            std::uint8_t* d = out.pixel(x0 + x, y0 + y);
            for (int c = 0; c < 4; ++c) {
                const double top = src.pixel(ix, iy)[c] * (1 - fx) + src.pixel(ix1, iy)[c] * fx;
                const double bottom = src.pixel(ix, iy1)[c] * (1 - fx) + src.pixel(ix1, iy1)[c] * fx;
                d[c] = static_cast<std::uint8_t>(std::lround(top * (1 - fy) + bottom * fy));
            }
        }
    }
    // Returns to the straight alpha callers passed in; the untouched margin has alpha 0 and stays
    // transparent black.
    unpremultiply(out);
    return out;
}

// Replaces all four bytes without blending, so transparent source pixels erase what was there.
// Offsets may be negative: at x = -2, source column 2 lands in column 0.
void blit(Image& dst, const Image& src, int x, int y) {
    for (int sy = 0; sy < src.height; ++sy) {
        const int dy = y + sy;
        if (dy < 0 || dy >= dst.height) continue;
        for (int sx = 0; sx < src.width; ++sx) {
            const int dx = x + sx;
            if (dx < 0 || dx >= dst.width) continue;
            std::copy_n(src.pixel(sx, sy), 4, dst.pixel(dx, dy));
        }
    }
}

}  // namespace tools::common
