/*
 * Sizes and owns the texture that holds the per-tile piece sets, remaking it only when the tile
 * counts change.
 */
#include "fx/debris/DebrisBins.h"

#include <GL/glew.h>

#include <algorithm>

#include "fx/debris/MaterialBlock.h"
#include "gl/GlScopes.h"
#include "gl/Pass.h"

namespace fx::debris {

// Rounds up: 1920 pixels give 120 tiles and 1080 give 68, the last one partly covered.
int binTiles(int pixels) { return std::max(1, (pixels + kBinTilePx - 1) / kBinTilePx); }

bool BinTarget::ensure(int outWidth, int outHeight) {
    if (outWidth <= 0 || outHeight <= 0) return false;
    const int tilesX = binTiles(outWidth), tilesY = binTiles(outHeight);
    if (valid() && tilesX == m_tilesX && tilesY == m_tilesY) return true;
    release();
    if (!m_target.create(tilesX, 2 * tilesY, GL_RGBA32UI, "debris: bins")) return false;
    m_tilesX = tilesX;
    m_tilesY = tilesY;
    return true;
}

void BinTarget::release() {
    m_target.release();
    m_tilesX = 0;
    m_tilesY = 0;
}

}  // namespace fx::debris
