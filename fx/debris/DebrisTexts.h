// The debris programs' fragment texts: the piece text (material block, state rows, hash, a
// piece's place and reach, the table's rows) followed by each program's own text, so the
// simulation, the table, the bins and the composite share one definition of what a piece is.
#pragma once

#include <string>

#include "gl/ProgramKey.h"

namespace fx::debris {

struct Material;

// Shapes 0..8; a composite program is built per shape, with and without flutter, and glowing or
// lit (only gas can be either).
constexpr int kShapeCount = 9;
constexpr int kCompositeVariants = kShapeCount * 4;
// Gas lights itself fully from this mAdditive on.
constexpr float kGasGlowsFrom = 0.5f;
// The shape that draws mShape: any value outside 0..8 draws the pixel block (8).
int shapeProgramOf(int mShape);

// What a material's composite and table programs are specialised for.
struct DebrisKind {
    int shape = 0;         // shapeProgramOf(mShape)
    bool flutter = false;  // flutter is computed unless both its amplitude and frequency are 0
    bool glows = false;    // glint and spark; gas from kGasGlowsFrom
    // DEBRIS_SHAPE, DEBRIS_FLUTTER and DEBRIS_GLOWS, in that order.
    gl::ProgramKey key() const;
    // The kind's slot among the kCompositeVariants programs.
    int index() const { return shape * 4 + (flutter ? 2 : 0) + (glows ? 1 : 0); }
};
DebrisKind debrisKindOf(const Material& m);
// The composite program the material needs, 0..kCompositeVariants-1.
inline int compositeVariantOf(const Material& m) { return debrisKindOf(m).index(); }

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
