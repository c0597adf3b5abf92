// The benchmark's own logic: the case geometry follows the plug-in's sizing rules, every floor
// kernel does exactly the reads its derivation claims and compiles, and the child records
// survive the trip through their file. Times are never asserted.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "bench/Cases.h"
#include "bench/FloorKernels.h"
#include "bench/GpuMemory.h"
#include "bench/Records.h"
#include "host/GlContext.h"

namespace bench {
namespace {

Case caseNamed(const std::string& name) {
    for (bool quick : {false, true})
        for (const Case& c : benchmarkCases(quick))
            if (c.name == name) return c;
    ADD_FAILURE() << "no case " << name;
    return {};
}

TEST(BenchCases, GeometryFollowsTheRenderScaleRules) {
    struct Row {
        const char* name;
        int renderW, renderH, stabW, stabH, fieldH;
        bool large, scaledOutput, debris;
    };
    const Row rows[] = {
        {"480x270/default", 480, 270, 480, 270, 270, false, false, false},
        {"1920x1080/default", 1920, 1080, 1920, 1080, 270, false, false, false},
        {"3840x2160/default", 3840, 2160, 3840, 2160, 270, true, false, false},
        // Auto keeps the render at ~8.3 Mpixel; the stabiliser follows the render size.
        {"7680x4320/default", 3840, 2160, 3840, 2160, 270, true, true, false},
        {"1920x1080/scale50", 960, 540, 960, 540, 270, false, true, false},
        // Debris draws into its own composition target: no blit.
        {"1920x1080/debris-fragment", 1920, 1080, 1920, 1080, 270, false, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const CaseGeometry g = geometryFor(caseNamed(r.name));
        EXPECT_EQ(g.renderW, r.renderW);
        EXPECT_EQ(g.renderH, r.renderH);
        EXPECT_EQ(g.stabW, r.stabW);
        EXPECT_EQ(g.stabH, r.stabH);
        EXPECT_EQ(g.fieldH, r.fieldH);
        EXPECT_EQ(g.largeRender, r.large);
        EXPECT_EQ(g.scaledOutput, r.scaledOutput);
        EXPECT_EQ(g.debris, r.debris);
        // Exactly the sections that draw have a floor: blit only when scaled, debris only with debris.
        const auto floors = floorsFor(g);
        EXPECT_EQ(!floors[6].passes.empty(), r.scaledOutput);
        EXPECT_EQ(!floors[7].passes.empty(), r.debris);
        for (int empty : {2, 3, 4}) EXPECT_TRUE(floors[empty].passes.empty());
    }
}

TEST(BenchCases, CaseNamesAreUnique) {
    for (bool quick : {false, true}) {
        std::set<std::string> names;
        for (const Case& c : benchmarkCases(quick)) EXPECT_TRUE(names.insert(c.name).second) << c.name;
    }
}

// Every floor kernel reads each texture exactly `reads` times per texel, at distinct texels,
// so no read can be merged away by the compiler.
TEST(BenchCases, FloorShadersDoExactlyTheCountedReads) {
    for (bool quick : {false, true})
        for (const Case& c : benchmarkCases(quick))
            for (const SectionFloor& f : floorsFor(geometryFor(c)))
                for (const FloorPass& p : f.passes) {
                    SCOPED_TRACE(c.name + " " + p.name);
                    const std::string text = floorShaderText(p);
                    for (std::size_t i = 0; i < p.inputs.size(); ++i) {
                        const std::string t = "t" + std::to_string(i);
                        if (p.inputs[i].rowLoop) {
                            EXPECT_NE(text.find("i < " + std::to_string(p.inputs[i].reads) +
                                                "; i++) acc += texelFetch(" + t),
                                      std::string::npos);
                            continue;
                        }
                        const std::regex read("texture\\(" + t +
                                              ", uv \\+ vec2\\((-?\\d+)\\.0, (-?\\d+)\\.0\\)");
                        std::set<std::string> offsets;
                        int count = 0;
                        for (auto it = std::sregex_iterator(text.begin(), text.end(), read);
                             it != std::sregex_iterator(); ++it, ++count)
                            offsets.insert((*it)[1].str() + "," + (*it)[2].str());
                        EXPECT_EQ(count, p.inputs[i].reads);
                        EXPECT_EQ(static_cast<int>(offsets.size()), count);
                    }
                }
}

// The counts name the texts they were taken from; a renamed or removed text must not pass unseen.
TEST(BenchCases, CountedTextsExistAndChangesAreSeen) {
    for (const CountedText& t : countedTexts()) {
        std::ifstream in(std::string(OK_GLSL_SOURCE_DIR) + "/" + t.file);
        EXPECT_TRUE(in.good()) << t.file;
    }
    EXPECT_NE(textFingerprint("uniform float a;\n"), textFingerprint("uniform float b;\n"));
    EXPECT_EQ(staleCountedTexts("/nonexistent").size(), countedTexts().size());
}

TEST(BenchRecords, SurviveTheirFile) {
    Records r;
    r.add("case", "1920x1080/default");
    r.add("plugin.frame_ms", 12.5);
    r.add("plugin.frame_ms", 13.5);
    r.add("error", "line\tbreak\nhere");
    const std::string path = ::testing::TempDir() + "bench_records.tsv";
    ASSERT_TRUE(r.save(path));
    const Records back = Records::load(path);
    EXPECT_EQ(back.text("case"), "1920x1080/default");
    EXPECT_EQ(back.numbers("plugin.frame_ms"), (std::vector<double>{12.5, 13.5}));
    EXPECT_EQ(back.text("error"), "line break here");
    EXPECT_EQ(back.number("missing", -7.0), -7.0);
    std::remove(path.c_str());
}

// The ledger follows what GL keeps: a level defined again replaces its bytes, other levels
// add, a deleted name's next object starts without the old label, an unknown format is said.
TEST(BenchGpuMemory, LedgerFollowsAllocationsAndLabels) {
    constexpr unsigned kRgba8 = 0x8058, kRgba16F = 0x881A, kRgba32F = 0x8814, kDepth24 = 0x81A6;
    GpuMemoryLedger ledger;
    ledger.texImage(1, 0, kRgba16F, 480, 270);
    ledger.labelTexture(1, "fields: mask scratch A");
    ledger.texImage(2, 0, kRgba8, 64, 64);
    ledger.texImage(2, 0, kRgba8, 1920, 1080);  // resized: replaces level 0
    ledger.texImage(2, 1, kRgba8, 960, 540);    // a mip level adds
    ledger.labelTexture(2, "stabiliser: member 0");
    ledger.texStorage(3, 3, kRgba32F, 96, 2);  // 96x2, 48x1, 24x1
    ledger.labelTexture(3, "debris: state s0 0");
    ledger.bufferData(4, 96);
    ledger.labelBuffer(4, "debris: material block");
    ledger.texImage(5, 0, kRgba8, 16, 16);  // never labelled
    ledger.texImage(6, 0, kRgba8, 32, 32);
    ledger.labelTexture(6, "debris composition (shared): target");
    ledger.deleteTexture(6);
    ledger.texImage(6, 0, kRgba8, 8, 8);  // the name handed out again, no label yet
    const auto held = ledger.bySection();
    const std::map<std::string, std::pair<std::uint64_t, int>> expected = {
        {"fields", {480ull * 270 * 8, 1}},
        {"stabiliser", {1920ull * 1080 * 4 + 960ull * 540 * 4, 1}},
        {"debris", {(96ull * 2 + 48 + 24) * 16 + 96, 2}},
        {kUnlabelled, {16ull * 16 * 4 + 8 * 8 * 4, 2}},
    };
    ASSERT_EQ(held.size(), expected.size());
    std::uint64_t total = 0;
    for (const auto& e : expected) {
        ASSERT_TRUE(held.count(e.first)) << e.first;
        EXPECT_EQ(held.at(e.first).bytes, e.second.first) << e.first;
        EXPECT_EQ(held.at(e.first).objects, e.second.second) << e.first;
        total += e.second.first;
    }
    EXPECT_EQ(ledger.totalBytes(), total);
    EXPECT_TRUE(ledger.unknownFormats().empty());
    ledger.deleteBuffer(4);
    ledger.texImage(7, 0, kDepth24, 4, 4);
    EXPECT_EQ(ledger.bySection().at("debris").objects, 1);
    EXPECT_EQ(ledger.unknownFormats(), (std::set<unsigned>{kDepth24}));
}

TEST(BenchGpuMemory, SectionsAndRecordLinesRoundTrip) {
    const std::pair<const char*, const char*> labels[] = {
        {"fields: mask field 0", "fields"},
        {"render scale (shared): target", "render scale (shared)"},
        {"scratch", "scratch"},
        {"", kUnlabelled},
    };
    for (const auto& l : labels) EXPECT_EQ(sectionOfLabel(l.first), l.second) << l.first;
    EXPECT_TRUE(sharedSection("debris composition (shared)"));
    EXPECT_FALSE(sharedSection("debris"));

    HeldLine back;
    ASSERT_TRUE(parseHeld(formatHeld({"render scale (shared)", 8294400, 1}), back));
    EXPECT_EQ(back.section, "render scale (shared)");
    EXPECT_EQ(back.bytes, 8294400u);
    EXPECT_EQ(back.objects, 1);
    for (const char* bad : {"", "fields", "fields|12", "|12|1", "fields|-1|1", "fields|12|x", "fields|12|"})
        EXPECT_FALSE(parseHeld(bad, back)) << bad;
    // The buffer targets the plug-in allocates through, and one without a binding query.
    EXPECT_EQ(bufferBindingQuery(0x8A11), 0x8A28u);  // GL_UNIFORM_BUFFER
    EXPECT_EQ(bufferBindingQuery(0x8892), 0x8894u);  // GL_ARRAY_BUFFER
    EXPECT_EQ(bufferBindingQuery(0x1234), 0u);
}

// Every floor kernel of every case compiles and draws without a GL error (shrunk to a few
// texels: this checks the kernels, not their cost).
TEST(BenchFloorsGL, EveryKernelCompilesAndDraws) {
    std::string error;
    auto context = host::GlContext::create(error);
    if (!context || !context->makeCurrent()) {
        std::fprintf(stderr, "no GL context: %s\n", error.c_str());
        std::exit(77);  // skipped, never passed silently
    }
    std::set<std::string> seen;
    for (bool quick : {false, true})
        for (const Case& c : benchmarkCases(quick))
            for (const SectionFloor& f : floorsFor(geometryFor(c)))
                for (FloorPass p : f.passes) {
                    const std::string text = floorShaderText(p);
                    if (!seen.insert(text).second) continue;
                    p.width = std::min(p.width, 8);
                    p.height = std::min(p.height, 8);
                    for (FloorInput& in : p.inputs)
                        if (!in.rowLoop) {
                            in.width = std::min(in.width, 8);
                            in.height = std::min(in.height, 8);
                        }
                    const FloorTiming t = timeFloorPass(p, 0, 1);
                    EXPECT_TRUE(t.ok) << c.name << " " << p.name << ": " << t.error;
                }
}

// Smear's replayed look-back drags the same bands as the effect only with the effect's own band
// hash: every line of common.glsl's hash21 body is in the replay's text.
TEST(BenchReplays, SmearReplayUsesTheEffectsBandHash) {
    std::ifstream in(std::string(OK_GLSL_SOURCE_DIR) + "/common.glsl");
    std::stringstream common;
    common << in.rdbuf();
    const std::string text = common.str();
    const std::size_t at = text.find("float hash21(vec2 p)");
    ASSERT_NE(at, std::string::npos);
    const std::string body = text.substr(at, text.find('}', at) - at);
    FloorPass main;
    main.inputs.push_back(FloorInput{"inputTexture", 8, 8, TexFormat::Rgba8, false, 1, false});
    const std::string replay = floorShaderText(main, smearReplayText());
    std::istringstream lines(body.substr(body.find('{') + 1));
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        EXPECT_NE(replay.find(line), std::string::npos) << line;
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

// The replay kernels compile and draw: Smear's on a small input, the debris composite's for
// every material's reads on small stand-ins for the plug-in's textures (bins as the plug-in
// makes them: unsigned integers, nearest).
TEST(BenchReplaysGL, ReplayKernelsCompileAndDraw) {
    std::string error;
    auto context = host::GlContext::create(error);
    if (!context || !context->makeCurrent()) {
        std::fprintf(stderr, "no GL context: %s\n", error.c_str());
        std::exit(77);  // skipped, never passed silently
    }
    auto texture = [](int w, int h, GLenum internal, GLenum format, GLenum type) {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), w, h, 0, format, type, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        return t;
    };
    const GLuint input = texture(8, 8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    FloorPass main;
    main.name = "main";
    main.width = main.height = 8;
    main.inputs.push_back(FloorInput{"inputTexture", 8, 8, TexFormat::Rgba8, false, 1, false});
    SmearReplay smear;
    smear.input = input;
    const FloorTiming s = timeFloorPass(main, 0, 1, &smear);
    EXPECT_TRUE(s.ok) << s.error;

    DebrisReplay d;
    d.effect = input;
    d.atlas = texture(24, 16, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    d.table = texture(96, 8, GL_RGBA32F, GL_RGBA, GL_FLOAT);
    d.bins = texture(1, 2, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT);
    d.width = d.height = 8;
    for (const Case& c : benchmarkCases(false)) {
        if (!geometryFor(c).debris) continue;
        d.reads = debrisReadsFor(c);
        const FloorTiming t = timeDebrisReplay(d, 0, 1);
        EXPECT_TRUE(t.ok) << c.name << ": " << t.error;
    }
    const GLuint names[] = {input, d.atlas, d.table, d.bins};
    glDeleteTextures(4, names);
}

}  // namespace
}  // namespace bench
