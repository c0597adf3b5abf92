// Binning of the debris pieces by screen tile, so the composite visits at each pixel only the
// pieces that can touch its tile instead of all 96.
#pragma once

#include <cstdint>

#include "fx/debris/Materials.h"
#include "gl/RenderTarget.h"
#include "gl/ScreenQuad.h"
#include "gl/Shader.h"

namespace fx::debris {

// Tile edge in output pixels; the bin and composite programs use the same number.
constexpr int kBinTilePx = 16;

// Tiles needed to cover `pixels` (at least one).
int binTiles(int pixels);

// The per-tile piece sets: an RGBA32UI texture of tilesX x (2 tilesY) texels, the reach sets in
// the lower tilesY rows and the floor-shadow sets above them (96 bits in x, y, z), and the
// framebuffer that renders into it. Made and released only in explicit steps, never in a
// constructor or destructor.
class BinTarget {
public:
    BinTarget() = default;
    BinTarget(const BinTarget&) = delete;
    BinTarget& operator=(const BinTarget&) = delete;
    ~BinTarget() = default;

    // Ready for a composite of this many pixels: made again when the tile counts change. False,
    // with nothing kept, when it cannot be made. Restores the caller's texture, unpack-buffer and
    // framebuffer bindings.
    bool ensure(int outWidth, int outHeight);
    // Safe when never made and safe twice.
    void release();

    bool valid() const { return m_target.valid(); }
    int tilesX() const { return m_tilesX; }
    int tilesY() const { return m_tilesY; }
    std::uint32_t texture() const { return m_target.texture(); }
    std::uint32_t framebuffer() const { return m_target.framebuffer(); }

private:
    int m_tilesX = 0;
    int m_tilesY = 0;
    gl::RenderTarget m_target;  // GL_RGBA32UI, tilesX x 2 tilesY
};

struct BinUniforms {
    // The filled material block's buffer: the bins read nothing of it, but their text declares
    // the block with the piece, so a strict driver wants it backed.
    std::uint32_t material = 0;
    float aspect = 16.f / 9.f;
    int outWidth = 0;  // the composite's viewport
    int outHeight = 0;
};

// Writes the piece sets of every tile from this frame's piece table; false when nothing was drawn
// (no target or no program). Restores the caller's framebuffers; leaves the viewport at the bin
// target's size for the caller to restore.
bool binPass(gl::Shader& shader, const gl::ScreenQuad& quad, const BinTarget& target, std::uint32_t table,
             const BinUniforms& u);

}  // namespace fx::debris
