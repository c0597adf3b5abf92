// One frame per value of an option parameter, side by side in a grid with a label on each
// tile, so all the looks of an effect can be compared at a glance.
#pragma once

#include <string>
#include <vector>

#include "tools/common/Image.h"

namespace tools::renderer {

using common::Image;

struct SheetGrid {
    int columns = 1;
    int rows = 1;
};

// Up to three tiles in one row; more in a near-square grid (4 -> 2x2, 12 -> 4x3).
SheetGrid sheetGrid(int tileCount);

// Draws text with its top-left corner at (x, y) on a dark translucent box; scale is the size
// of one font pixel in image pixels.
void drawLabel(Image& image, int x, int y, const std::string& text, int scale);

// Tiles of equal size in a grid of columns x rows tiles, each labelled; the sheet is exactly
// columns * tile width by rows * tile height, cells without a tile are black.
Image composeSheet(const std::vector<Image>& tiles, const std::vector<std::string>& labels);
// The same in a grid of the caller's choosing (a sweep is one row).
Image composeSheet(const std::vector<Image>& tiles, const std::vector<std::string>& labels, SheetGrid grid);

}  // namespace tools::renderer
