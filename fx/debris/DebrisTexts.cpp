/*
 * Builds the fragment texts of the debris programs by joining the shared piece text with each
 * program's own. A material is first reduced to a DebrisKind, whose key specialises the composite
 * and table texts alike, while the simulation and bin texts take no key and so serve any material.
 */
#include "fx/debris/DebrisTexts.h"

#include "GlslTexts.h"
#include "fx/debris/Materials.h"

namespace fx::debris {

namespace {

// GLSL allows only white space and comments before #version, so the piece text must come after it.
std::string assemble(const std::string& piece, const std::string& own) {
    return "\n#version 410 core\n" + piece + own;
}

}  // namespace

int shapeProgramOf(int mShape) { return mShape >= 0 && mShape < kShapeCount ? mShape : kShapeCount - 1; }

// Gas Fire, with shape 4, no flutter and mAdditive 0.5, is not below the threshold and so glows:
// slot 4 * 4 + 0 + 1 = 17.
DebrisKind debrisKindOf(const Material& m) {
    DebrisKind kind;
    kind.shape = shapeProgramOf(m.mShape);
    kind.flutter = !(m.mFlutA == 0.f && m.mFlutW == 0.f);
    // Glint and spark are emissive 1; gas is emissive mAdditive, and lit only below the threshold.
    kind.glows = kind.shape == 5 || kind.shape == 6 || (kind.shape == 4 && !(m.mAdditive < kGasGlowsFrom));
    return kind;
}

gl::ProgramKey DebrisKind::key() const {
    gl::ProgramKey key;
    key.define("DEBRIS_SHAPE", shape).define("DEBRIS_FLUTTER", flutter ? 1 : 0).define("DEBRIS_GLOWS", glows ? 1 : 0);
    return key;
}

std::string simulationText() { return assemble(fx::glsl::debris_piece, fx::glsl::debris_sim_fs); }

std::string binText(const std::string& piece) { return assemble(piece, fx::glsl::debris_bin_fs); }
std::string binText() { return binText(fx::glsl::debris_piece); }

std::string compositeText(const Material& m, const std::string& piece) {
    return debrisKindOf(m).key().apply(
        assemble(piece, std::string(fx::glsl::debris_look) + fx::glsl::debris_render_fs));
}
std::string compositeText(const Material& m) { return compositeText(m, fx::glsl::debris_piece); }

std::string tableText(const Material& m, const std::string& piece) {
    return debrisKindOf(m).key().apply(
        assemble(piece, std::string(fx::glsl::debris_look) + fx::glsl::debris_table_fs));
}
std::string tableText(const Material& m) { return tableText(m, fx::glsl::debris_piece); }

}  // namespace fx::debris
