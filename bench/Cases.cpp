/*
 * Builds the list of benchmark cases and works out, for each case, the texture reads its frame
 * sections cannot avoid. benchmarkCases() gives a case as a size plus named settings,
 * geometryFor() turns that into sizes and switches, and floorsFor() turns those into passes per
 * section, while debrisReadsFor() adds the per-piece part of the debris composite. Settings are
 * matched by their strings, so the spellings in the case tables and in the readers must agree. The
 * read counts were taken by hand from shader texts, and staleCountedTexts() tells which texts no
 * longer match them.
 */
#include "bench/Cases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

// The position is the section number: floorsFor() fills slots 0, 1, 5, 6 and 7 by fixed index, so
// reordering these names means changing those indices too.
const char* const kSectionNames[kSectionCount] = {"stab",  "fields", "hist", "pre",
                                                  "state", "main",   "blit", "debris"};

namespace {

std::string sizeName(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// The braces fill Case by position, which ties this to the order of its fields.
Case make(int w, int h, const std::string& variant, std::vector<Setting> settings) {
    return Case{sizeName(w, h) + "/" + variant, w, h, variant, std::move(settings)};
}

// Each variant departs from the default case in one respect, so a difference in time can be laid
// to it. The full list has 16 variants (three modes, studio3d, motion, scale50 and ten materials),
// the quick one three.
std::vector<Case> variantsAt(int w, int h, bool quick) {
    std::vector<Case> v;
    if (!quick) {
        // Smear is the default Mode: the plain size case is its row.
        for (const char* mode : {"Fill", "Poly", "Pixel"})
            v.push_back(make(w, h, std::string("mode-") + mode, {{"Mode", mode, 0.f}}));
        v.push_back(make(w, h, "studio3d", {{"Studio_3D", "", 1.f}}));
    }
    v.push_back(make(w, h, "motion", {{"Motion_Mode", "Motion", 0.f}}));
    v.push_back(make(w, h, "scale50", {{"Render_Scale", "50%", 0.f}}));
    // Every material at full size (each has its own shape and reach); Fragment alone in quick mode.
    std::vector<std::pair<const char*, const char*>> materials = {{"fragment", "Fragment"}};
    if (!quick)
        materials.insert(materials.end(), {{"solid", "Solid"},
                                           {"leafpaper", "Leaf Paper"},
                                           {"water", "Water"},
                                           {"viscous", "Viscous"},
                                           {"gasfire", "Gas Fire"},
                                           {"light", "Light"},
                                           {"sparks", "Sparks"},
                                           {"sanddust", "Sand Dust"},
                                           {"digital", "Digital"}});
    // The first string goes into the case name, the second into the setting. debrisReadsFor()
    // looks the second up by exact text, so a material added here needs a row there as well.
    for (const auto& m : materials)
        v.push_back(
            make(w, h, std::string("debris-") + m.first, {{"Material", m.second, 0.f}, {"Debris", "", 1.f}}));
    return v;
}

}  // namespace

// Full mode gives 21 cases: five default sizes, then 16 variants at 1920x1080. Quick mode gives
// five. Both variant sizes also have a default case, which serves as their baseline.
std::vector<Case> benchmarkCases(bool quick) {
    std::vector<Case> cases;
    if (quick) {
        cases.push_back(make(480, 270, "default", {}));
        cases.push_back(make(960, 540, "default", {}));
        for (Case& c : variantsAt(480, 270, true)) cases.push_back(std::move(c));
        return cases;
    }
    const int sizes[][2] = {{480, 270}, {1280, 720}, {1920, 1080}, {3840, 2160}, {7680, 4320}};
    for (const auto& s : sizes) cases.push_back(make(s[0], s[1], "default", {}));
    for (Case& c : variantsAt(1920, 1080, false)) cases.push_back(std::move(c));
    return cases;
}

// Writes the option where there is one and the number otherwise, so the water debris case reads
// "Material Water, Debris 1".
std::string describeSettings(const Case& c) {
    if (c.settings.empty()) return "defaults";
    std::string out;
    for (const Setting& s : c.settings) {
        if (!out.empty()) out += ", ";
        char value[32];
        std::snprintf(value, sizeof value, "%g", static_cast<double>(s.value));
        out += s.name + " " + (s.option.empty() ? std::string(value) : s.option);
    }
    return out;
}

const char* formatName(TexFormat f) {
    switch (f) {
        case TexFormat::Rgba8:
            return "RGBA8";
        case TexFormat::Rgba16F:
            return "RGBA16F";
        case TexFormat::Rgba32F:
            return "RGBA32F";
    }
    return "?";
}

// The settings are read first and the sizes derived after, since most of them depend on the scale.
// A default case at 7680x4320 gets scale 0.5, a 3840x2160 render and stabiliser size and
// largeRender.
CaseGeometry geometryFor(const Case& c) {
    CaseGeometry g;
    g.hostW = c.width;
    g.hostH = c.height;
    std::string renderScale = "Auto";
    for (const Setting& s : c.settings) {
        if (s.name == "Render_Scale") renderScale = s.option;
        if (s.name == "Motion_Mode") g.motion = s.option == "Motion";
        if (s.name == "Studio_3D") g.studio3D = s.value > 0.001f;
        if (s.name == "Mode") g.mode = s.option;
        if (s.name == "Material") g.debris = s.option != "None";
    }
    // The plug-in's render-scale rule: Auto keeps the output at most ~8.3 Mpixel (3840x2160).
    const double pixels = static_cast<double>(c.width) * c.height;
    if (renderScale == "50%") {
        g.scale = 0.5f;
    } else if (renderScale == "75%") {
        g.scale = 0.75f;
    } else if (renderScale == "Auto") {
        // Both sides shrink by the same factor, hence the square root: 7680x4320 has four times
        // the allowed pixels and gets 0.5. A factor of 0.92 or more is taken as 1, so an output up
        // to about 9.8 Mpixel still renders at full size.
        const double s = std::sqrt(8294400.0 / pixels);
        g.scale = s < 0.92 ? static_cast<float>(s) : 1.f;
    }
    g.renderW = std::max(16, static_cast<int>(std::lround(c.width * g.scale)));
    g.renderH = std::max(16, static_cast<int>(std::lround(c.height * g.scale)));
    // The stabiliser runs at the input's size, capped at the render size when scaled.
    g.stabW = g.scale < 0.999f ? std::min(c.width, g.renderW) : c.width;
    g.stabH = g.scale < 0.999f ? std::min(c.height, g.renderH) : c.height;
    // The field stays 480 wide and its height follows the host's aspect: 270 for 1920x1080. The
    // 480.0 makes this a floating-point division, and the clamp bounds very wide or very tall
    // inputs.
    g.fieldH = static_cast<int>(std::clamp(std::round(480.0 * c.height / c.width), 16.0, 16384.0));
    // This effect leaves inertia to the framework; above 4 Mpixel the inertia low-pass runs once
    // at field size instead of nine reads per output texel.
    g.largeRender = static_cast<double>(g.renderW) * g.renderH > 4000000.0;
    // With debris the composite itself goes from render size to host size, so the blit is left out
    // and the step is not counted twice.
    g.scaledOutput = !g.debris && g.scale < 0.999f;
    return g;
}

namespace {

// reads counts distinct texels, because the kernel built from it places each read on a texel of
// its own; a shared read counted twice would overstate the floor.
FloorInput in(const std::string& role, int w, int h, TexFormat f, int reads, bool linear = true) {
    FloorInput i;
    i.role = role;
    i.width = w;
    i.height = h;
    i.format = f;
    i.reads = reads;
    i.linear = linear;
    return i;
}

// The flag makes floorShaderText() write a texelFetch loop over the row in place of the spiral of
// filtered taps.
FloorInput rowLoop(const std::string& role, int pieces) {
    FloorInput i = in(role, pieces, 1, TexFormat::Rgba32F, pieces, false);
    i.rowLoop = true;
    return i;
}

FloorPass pass(const std::string& name, int w, int h, TexFormat f, std::vector<FloorInput> inputs,
               const std::string& derivation) {
    return FloorPass{name, w, h, f, std::move(inputs), derivation};
}

// The replay shader in FloorKernels.cpp keeps a set of pieces in three 32-bit words and lays the
// atlas out as 12 by 8 tiles. Both hold exactly 96, so a change here has to reach that text too.
constexpr int kPieces = 96;
constexpr int kTableRows = 8;  // the debris piece table's rows

}  // namespace

// Returns every section in order, an idle one with an empty pass list. Reads that depend on the
// data are left out of the counts and only described in the derivation text.
std::vector<SectionFloor> floorsFor(const CaseGeometry& g) {
    std::vector<SectionFloor> floors(kSectionCount);
    for (int s = 0; s < kSectionCount; ++s) floors[s].section = s;
    const auto R8 = TexFormat::Rgba8;
    const auto F16 = TexFormat::Rgba16F;
    const int fw = g.fieldW, fh = g.fieldH;
    // The host's input texture (nearest filtering) and what the frame reads after the stabiliser.
    const FloorInput hostIn = in("inputTexture", g.hostW, g.hostH, R8, 1, false);
    const int sw = g.stabW, sh = g.stabH;

    // stab: temporal_smooth_fs as the stabiliser, then history_fs when motion is on.
    auto& stab = floors[0].passes;
    stab.push_back(pass("stabiliser", sw, sh, R8, {hostIn, in("prevTex", sw, sh, R8, 1)},
                        "temporal_smooth_fs with FX_STABILISER: inputTexture and prevTex at uv, one each"));
    if (g.motion)
        stab.push_back(
            pass("history", sw, sh, R8,
                 {in("curTex", sw, sh, R8, 9), in("prevTex", sw, sh, R8, 9), in("histTex", sw, sh, R8, 5)},
                 "history_fs: 3x3 vote reads curTex and prevTex at 9 offsets each; the trail "
                 "reads histTex at the centre and 4 taps two texels out"));

    // fields: all at field size, RGBA16F targets.
    auto& fields = floors[1].passes;
    fields.push_back(pass("mask", fw, fh, F16, {in("inputTexture", sw, sh, R8, 4)},
                          "mask_fs: 4 reads of the stabilised input at +-1/4 field texel"));
    const std::string blur =
        "blur_fs: centre + 9 small taps (-4..4) + 15 wide taps (3*(-7..7)) = 25 calls; the small "
        "and wide taps at 0 and +-3 texels land on the centre and on each other: 21 distinct reads";
    fields.push_back(pass("blur x", fw, fh, F16, {in("src", fw, fh, F16, 21)}, blur));
    fields.push_back(pass("blur y", fw, fh, F16, {in("src", fw, fh, F16, 21)}, blur));
    fields.push_back(pass("mask smooth", fw, fh, F16,
                          {in("curTex", fw, fh, F16, 1), in("prevTex", fw, fh, F16, 1)},
                          "temporal_smooth_fs: curTex and prevTex at uv"));
    fields.push_back(
        pass("motion field", fw, fh, F16, {in("inputTexture", sw, sh, R8, 4), in("prevTex", fw, fh, F16, 5)},
             "motion_fs: 4 input reads at +-1/4 field texel; prevTex at uv and its 4 neighbours"));
    FloorPass physics = pass(
        "physics", fw, fh, F16,
        {in("fieldTex", fw, fh, F16, 129), in("physTex", fw, fh, F16, 9), in("physVTex", fw, fh, F16, 25)},
        "physics_fs, one draw into the spring-velocity and physics targets: fieldTex at "
        "uv, 5x5 window (1.5 texel spacing) of signalAt at q and q+-1 texel in x and y "
        "(125 calls) and an 8-tap ring at 2.5 texels: 129 distinct; physTex at uv + the "
        "ring: 9; physVTex at uv + the 25 window points (uv shared): 25");
    physics.outputs = 2;
    fields.push_back(physics);
    // This pass and the main pass must follow the same switch: when it runs, main reads
    // inertiaField once and leaves out the nine physField taps.
    if (g.largeRender)
        fields.push_back(pass("inertia low-pass", fw, fh, F16, {in("physTex", fw, fh, F16, 9)},
                              "inertia_lowpass_fs: 9-tap golden-angle disc of physTex"));

    // hist, pre, state: nothing is drawn in them.

    // main: the assembled main text (wrapper.glsl around segment.glsl with common.glsl).
    {
        // The main pass draws straight to a host-size target unless a later pass, the blit or the
        // debris composite, reads its result at render size.
        const bool ownTarget = g.debris || g.scaledOutput;
        const int mw = ownTarget ? g.renderW : g.hostW;
        const int mh = ownTarget ? g.renderH : g.hostH;
        int inputReads = 1;  // srcPM(uv): SETUP, maskAt(uv) and finish() read the same texel
        int maskReads = 0;
        std::string d = "segment.glsl: srcPM(uv) (SETUP, maskAt(uv), finish() share it) 1 input read";
        if (g.mode == "Smear") {
            d += "; Smear: the band loop reads maskAt(q) (+ S(q), same texel) only in the Amount share "
                 "of bands and stops at the first person pixel: 0 on every path, 1..16 in a dragged band";
        } else if (g.mode == "Fill") {
            maskReads += 1;
            d += "; Fill: field(uv) 1 mask-field read";
        } else {
            inputReads += 1;
            d += "; " + g.mode + ": S(toUV(c)) and maskAt(toUV(c)) share the cell-centre read: +1 input";
        }
        std::vector<FloorInput> inputs;
        int physReads = 0, inertiaReads = 0;
        if (g.largeRender) {
            inertiaReads = 1;
            d += "; wrapper.glsl inertia (large render): inertiaField 1";
        } else {
            physReads = 9;
            d += "; wrapper.glsl inertia: 9-tap disc of physField";
        }
        // Fill has already counted field(uv), so it adds 10 and the others 11; each ends at 11
        // mask reads. A Smear case at 1920x1080 comes to 2 input, 11 mask and 9 physics reads.
        if (g.studio3D) {
            maskReads += g.mode == "Fill" ? 10 : 11;
            inputReads += 1;
            // With a large render the disc of physField is gone, so the centre read for
            // bodyVel(uv) has nothing to share and counts by itself.
            if (g.largeRender) physReads += 1;
            d += "; make3DPM (common.glsl): field(uv) + 4 at +-2 texels + fieldGrad's 4 at +-1.5 texels "
                 "(rimTube3's 4 "
                 "are the same texels) + 2 shadow taps = 11 mask-field reads, srcPM(uv + inward) +1 input, "
                 "bodyVel(uv) shares the inertia centre read";
        }
        int revealReads = 0;
        if (g.motion) {
            revealReads = 1;
            d += "; motion reveal: revealField 1 (srcPM(uv0) shared)";
        }
        d += "; vol3D skipped at Volume_3D 0";
        // inputTexture has to stay first: with a smear replay, timeFloorPass() puts the caller's
        // texture in place of input 0 and the replay text reads t0.
        inputs.push_back(in("inputTexture", sw, sh, R8, inputReads, false));
        // Inputs with no reads are left out, so the kernel neither declares a sampler nor creates
        // a texture for them.
        if (maskReads) inputs.push_back(in("maskField", fw, fh, F16, maskReads));
        if (physReads) inputs.push_back(in("physField", fw, fh, F16, physReads));
        if (inertiaReads) inputs.push_back(in("inertiaField", fw, fh, F16, inertiaReads));
        if (revealReads) inputs.push_back(in("revealField", sw, sh, R8, revealReads));
        floors[5].passes.push_back(pass("main", mw, mh, R8, inputs, d));
    }

    // blit: the render-size target onto the host's.
    if (g.scaledOutput)
        floors[6].passes.push_back(pass("blit", g.hostW, g.hostH, R8,
                                        {in("src", g.renderW, g.renderH, R8, 1)},
                                        "blit_fs: one read of the render-size target"));

    if (g.debris) {
        auto& d = floors[7].passes;
        for (int s = 0; s < 4; ++s)
            d.push_back(pass("debris sim " + std::to_string(s), kPieces, 1, TexFormat::Rgba32F,
                             {in("s0Tex", kPieces, 1, TexFormat::Rgba32F, 1, false),
                              in("s1Tex", kPieces, 1, TexFormat::Rgba32F, 1, false),
                              in("s2Tex", kPieces, 1, TexFormat::Rgba32F, 1, false),
                              in("s3Tex", kPieces, 1, TexFormat::Rgba32F, 1, false)},
                             "debris_sim_fs: texelFetch of s0..s3 at the piece's texel; field, body and "
                             "candidate reads happen only for live or spawning pieces"));
        d.push_back(
            pass("debris atlas", 384, 256, R8,
                 {in("s2Tex", kPieces, 1, TexFormat::Rgba32F, 1, false), in("prevAtlas", 384, 256, R8, 1)},
                 "debris_atlas_fs: texelFetch of s2 and one tile read (prevAtlas or, when the piece "
                 "was spawned this frame, s0 + fxTex)"));
        // The piece table: every texel (piece, row) texelFetches the piece's four state rows; the
        // shapes that colour a piece from its tile read the atlas once in their own row.
        d.push_back(pass("debris table", kPieces, kTableRows, TexFormat::Rgba32F,
                         {in("s0Tex", kPieces, 1, TexFormat::Rgba32F, 1, false),
                          in("s1Tex", kPieces, 1, TexFormat::Rgba32F, 1, false),
                          in("s2Tex", kPieces, 1, TexFormat::Rgba32F, 1, false),
                          in("s3Tex", kPieces, 1, TexFormat::Rgba32F, 1, false)},
                         "debris_table_fs: texelFetch of s0..s3 at the piece's texel; the atlas only in "
                         "the shape row of droplet, glint, spark and grain"));
        // The bin target: one texel per 16x16 tile of the composite, reach rows and shadow rows
        // (RGBA32UI in the plug-in; a float target of the same texel size stands in).
        const int tilesX = std::max(1, (g.hostW + 15) / 16), tilesY = std::max(1, (g.hostH + 15) / 16);
        // At 1920x1080 the rounding up gives 120 by 68 tiles, as (1080 + 15) / 16 is 68, so the
        // target is 120x136: one half for reach, one for shadow.
        d.push_back(pass("debris bins", tilesX, 2 * tilesY, TexFormat::Rgba32F, {rowLoop("tableTex", kPieces)},
                         "debris_bin_fs: every tile texel texelFetches one table row (reach or shadow) of "
                         "all 96 pieces"));
        // The reads per piece vary with the picture, so they are not in this floor;
        // timeDebrisReplay() measures them.
        d.push_back(
            pass("debris composite", g.hostW, g.hostH, R8,
                 {in("fxTex", g.renderW, g.renderH, R8, 1),
                  in("binTex", tilesX, 2 * tilesY, TexFormat::Rgba32F, 2, false)},
                 "debris_render_fs after debris_piece and debris_look: fxTex at uv 1; binTex for the "
                 "tile's reach and shadow words 2; one table row per piece the tile lists, five or six "
                 "rows, the atlas and (once) the 4 environment taps and the floor-light tap per piece "
                 "near the pixel: data dependent, so 3 on every path"));
    }
    return floors;
}

// Fragment comes to 5 + 1 + 1 = 7 rows and an atlas read, Leaf Paper to 6 rows and an atlas read,
// Water to 6 rows and none. Without a Material setting, or with an option not in the table, the
// defaults stand, which equal Fragment's.
DebrisReads debrisReadsFor(const Case& c) {
    // By material: lit (reads the light row), reads its shape row (the leaf has none), takes its
    // colour from its tile at the pixel (an atlas read).
    static const struct {
        const char* material;
        bool lit, shapeRow, atlas;
    } kRows[] = {{"Fragment", true, true, true},   {"Solid", true, true, true},
                 {"Leaf Paper", true, false, true}, {"Water", false, true, false},
                 {"Viscous", false, true, false},   {"Gas Fire", false, true, true},
                 {"Light", false, true, false},     {"Sparks", false, true, false},
                 {"Sand Dust", true, true, false},  {"Digital", true, true, true}};
    DebrisReads r;
    for (const Setting& s : c.settings)
        if (s.name == "Material")
            for (const auto& row : kRows)
                if (s.option == row.material) {
                    // reach, place, turn, fade and depth for every near piece
                    r.rowsPerPiece = 5 + (row.shapeRow ? 1 : 0) + (row.lit ? 1 : 0);
                    r.atlasPerPiece = row.atlas;
                }
    return r;
}

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. When counts are taken again from an edited text, its fingerprint has to be replaced too,
// or the text goes on being reported.
const std::vector<CountedText>& countedTexts() {
    // Fingerprints of the texts as they were when the counts in floorsFor() were taken.
    static const std::vector<CountedText> kTexts = {
        {"temporal_smooth_fs.glsl", 0x1a6b4dfd907ef5acull},
        {"history_fs.glsl", 0xa8fba5f991d6b35eull},       {"mask_fs.glsl", 0xee3b66b317ffa372ull},
        {"blur_fs.glsl", 0x3954771eff6dca19ull},          {"motion_fs.glsl", 0xdc7f3e17ea3ead27ull},
        {"physics_fs.glsl", 0x934eb9a824a7d325ull},       {"inertia_lowpass_fs.glsl", 0x8de55360dec772e2ull},
        {"segment.glsl", 0x265fe40c63510c15ull},          {"wrapper.glsl", 0x3fb20bd7820e6f6full},
        {"common.glsl", 0x683b466eed39c3afull},
        {"blit_fs.glsl", 0xa5e5dd68df084c78ull},          {"debris_sim_fs.glsl", 0x6ed43cd83115ab57ull},
        {"debris_atlas_fs.glsl", 0x8b96af27058e12d9ull},  {"debris_bin_fs.glsl", 0x8ece7bc07b20773eull},
        {"debris_piece.glsl", 0xf8fd35e3e8913ea0ull},
        {"debris_table_fs.glsl", 0x68e1d2a69595f0daull},
        {"debris_look.glsl", 0xbf7b404f4ab957bcull},
        {"debris_render_fs.glsl", 0xf12b52b61de26e49ull},
    };
    return kTexts;
}

unsigned long long textFingerprint(const std::string& text) {
    unsigned long long h = 14695981039346656037ull;
    // unsigned char matters: a negative signed char would be sign-extended and flip the upper bits
    // of h. The multiplication wraps modulo 2 to the 64th, which the hash relies on.
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::vector<std::string> staleCountedTexts(const std::string& glslDir) {
    std::vector<std::string> stale;
    for (const CountedText& t : countedTexts()) {
        // Binary mode hashes the bytes as stored, so a change of line endings alone makes a text
        // stale.
        std::ifstream in(glslDir + "/" + t.file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // A file that did not open leaves the stream in a failed state and is reported just like
        // one whose content differs.
        if (!in || textFingerprint(text.str()) != t.fingerprint) stale.push_back(t.file);
    }
    return stale;
}

}  // namespace bench
