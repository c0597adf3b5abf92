// The benchmark's cases (names are stable so runs can be compared) and, for each case, the
// cost floor of every frame section: the texture reads the section's shaders must do, counted
// from the GLSL texts as they are, at the same formats and sizes.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The plug-in's frame sections, in the order its pass timing begins them.
constexpr int kSectionCount = 8;
extern const char* const kSectionNames[kSectionCount];

struct Setting {
    std::string name;
    std::string option;  // option element name; empty for a value parameter
    float value = 0.f;
};

struct Case {
    std::string name;  // "<width>x<height>/<variant>"
    int width = 0;
    int height = 0;
    std::string variant;  // "default" for the plain size cases
    std::vector<Setting> settings;
};

// Full: every size plus the 1920x1080 variants. Quick: two small sizes and a few variants at
// the smaller one, enough to run every code path (stabiliser history, render-scale blit,
// debris, inertia low-pass is not reached below 4 Mpixel).
std::vector<Case> benchmarkCases(bool quick);
std::string describeSettings(const Case& c);

enum class TexFormat { Rgba8, Rgba16F, Rgba32F };
const char* formatName(TexFormat f);

// One texture a floor pass reads.
struct FloorInput {
    std::string role;  // the sampler name in the section's shader
    int width = 0;
    int height = 0;
    TexFormat format = TexFormat::Rgba8;
    bool linear = true;    // the plug-in's own targets filter linearly, host inputs are nearest
    int reads = 0;         // per output texel
    bool rowLoop = false;  // reads every texel of a one-row state texture in a loop (texelFetch)
};

// One draw: a target and the reads each of its texels does.
struct FloorPass {
    std::string name;
    int width = 0;
    int height = 0;
    TexFormat format = TexFormat::Rgba8;
    std::vector<FloorInput> inputs;
    std::string derivation;  // how the read counts were taken from the shader text
    int outputs = 1;         // colour attachments written by the one draw (same size and format)
};

struct SectionFloor {
    int section = 0;
    std::vector<FloorPass> passes;  // empty: nothing runs in the section
};

// What the plug-in does for this case, mirrored from its documented rules (render scale Auto,
// the stabiliser and field sizes, the 4 Mpixel large-render switch).
struct CaseGeometry {
    int hostW = 0, hostH = 0;
    float scale = 1.f;
    int renderW = 0, renderH = 0;
    int stabW = 0, stabH = 0;
    int fieldW = 480, fieldH = 270;
    bool largeRender = false;
    bool motion = false;    // Motion_Mode Motion: the history pass and the reveal read
    bool studio3D = false;  // Studio_3D above zero
    std::string mode = "Smear";
    bool debris = false;
    bool scaledOutput = false;  // own render-size target plus a blit (no debris)
};
CaseGeometry geometryFor(const Case& c);

// What the debris composite reads for each piece that reaches a pixel, by the material's program
// (counted from debris_render_fs): the table rows of its reach, place, turn, fade, depth and
// shape, the light row where the shape is lit, and one atlas read where the shape takes its
// colour from its tile at the pixel.
struct DebrisReads {
    int rowsPerPiece = 7;
    bool atlasPerPiece = true;
};
DebrisReads debrisReadsFor(const Case& c);
std::vector<SectionFloor> floorsFor(const CaseGeometry& g);

// The shader texts the read counts above were taken from, with a fingerprint of each text as it
// was counted. A text that changed since makes its counts suspect: the report says so.
struct CountedText {
    const char* file;  // under fx/glsl
    unsigned long long fingerprint;
};
const std::vector<CountedText>& countedTexts();
unsigned long long textFingerprint(const std::string& text);  // FNV-1a, 64 bits
// The counted texts whose current content (read from glslDir) differs or is missing.
std::vector<std::string> staleCountedTexts(const std::string& glslDir);

}  // namespace bench
