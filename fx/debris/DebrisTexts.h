// The debris programs' fragment texts: the piece text (material block, state rows, hash, a
// piece's place and reach, the table's rows) followed by each program's own text, so the
// simulation, the table, the bins and the composite share one definition of what a piece is.
#pragma once

#include <string>

namespace fx::debris {

struct Material;

// Shapes 0..8; a composite program is built per shape, with and without flutter, and glowing or
// lit (only gas can be either).
constexpr int kShapeCount = 9;
constexpr int kCompositeVariants = kShapeCount * 4;
// The shape that draws mShape: any value outside 0..8 draws the pixel block (8).
int shapeProgramOf(int mShape);
// The composite program the material needs, 0..kCompositeVariants-1.
int compositeVariantOf(const Material& m);

// `piece` is the shipped piece text unless a test passes its own.
std::string simulationText();
std::string binText(const std::string& piece);
std::string binText();
std::string compositeText(const Material& m, const std::string& piece);
std::string compositeText(const Material& m);
// The piece table's program for the material (the composite's defines: the reach is the shape's).
std::string tableText(const Material& m, const std::string& piece);
std::string tableText(const Material& m);

}  // namespace fx::debris
