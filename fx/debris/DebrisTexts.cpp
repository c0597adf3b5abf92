#include "fx/debris/DebrisTexts.h"

#include "GlslTexts.h"
#include "fx/debris/Materials.h"

namespace fx::debris {

namespace {

std::string assemble(const std::string& defines, const std::string& piece, const std::string& own) {
    return "\n#version 410 core\n" + defines + piece + own;
}

}  // namespace

int shapeProgramOf(int mShape) { return mShape >= 0 && mShape < kShapeCount ? mShape : kShapeCount - 1; }

namespace {

// Flutter is computed unless both its amplitude and its frequency are 0 (then its offset and its
// turns are exactly 0).
bool flutters(const Material& m) { return !(m.mFlutA == 0.f && m.mFlutW == 0.f); }

// Glint and spark are emissive 1; gas is emissive mAdditive, and lit only below 0.5.
bool glows(const Material& m) {
    const int shape = shapeProgramOf(m.mShape);
    return shape == 5 || shape == 6 || (shape == 4 && !(m.mAdditive < 0.5f));
}

}  // namespace

int compositeVariantOf(const Material& m) {
    return shapeProgramOf(m.mShape) * 4 + (flutters(m) ? 2 : 0) + (glows(m) ? 1 : 0);
}

std::string simulationText() { return assemble("", fx::glsl::debris_piece, fx::glsl::debris_sim_fs); }

std::string binText(const std::string& piece) { return assemble("", piece, fx::glsl::debris_bin_fs); }
std::string binText() { return binText(fx::glsl::debris_piece); }

namespace {

std::string variantDefines(const Material& m) {
    return "#define DEBRIS_SHAPE " + std::to_string(shapeProgramOf(m.mShape)) + "\n#define DEBRIS_FLUTTER " +
           (flutters(m) ? "1" : "0") + "\n#define DEBRIS_GLOWS " + (glows(m) ? "1" : "0") + "\n";
}

}  // namespace

std::string compositeText(const Material& m, const std::string& piece) {
    return assemble(variantDefines(m), piece, std::string(fx::glsl::debris_look) + fx::glsl::debris_render_fs);
}
std::string compositeText(const Material& m) { return compositeText(m, fx::glsl::debris_piece); }

std::string tableText(const Material& m, const std::string& piece) {
    return assemble(variantDefines(m), piece, std::string(fx::glsl::debris_look) + fx::glsl::debris_table_fs);
}
std::string tableText(const Material& m) { return tableText(m, fx::glsl::debris_piece); }

}  // namespace fx::debris
