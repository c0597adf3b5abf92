// Main-text assembly: feature switches, define block, entry-point and coordinate renaming, and
// the order of the pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "GlslTexts.h"
#include "fx/shaderbuild/ShaderAssembly.h"

namespace {

std::size_t countOf(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// ---------------------------------------------------------------- generic-inertia switch

struct InertiaCase {
    const char* source;
    bool handlesInertia;
};

void PrintTo(const InertiaCase& c, std::ostream* os) { *os << '"' << c.source << '"'; }

class EffectHandlesInertia : public ::testing::TestWithParam<InertiaCase> {};

TEST_P(EffectHandlesInertia, PlainCaseSensitiveSubstring) {
    EXPECT_EQ(fx::shaderbuild::effectHandlesInertia(GetParam().source), GetParam().handlesInertia)
        << GetParam().source;
}

const InertiaCase kInertiaCases[] = {
    {"", false},
    {"void main() { fragColor = texture(inputTexture, i_uv); }", false},
    {"vec2 v = bodyVel(i_uv);", true},
    {"// inertia is handled below", true},
    {"/* bodyVel */", true},
    {"float inertiaD = 0.5;", true},
    {"// Inertia with a capital letter", false},
    {"float bodyvel; float BodyVel; float INERTIA;", false},
    {"float inerti; float odyVel;", false},
};

INSTANTIATE_TEST_SUITE_P(Table, EffectHandlesInertia, ::testing::ValuesIn(kInertiaCases));

TEST(EffectHandlesInertia, ShippedEffectLeavesInertiaToTheFramework) {
    EXPECT_FALSE(fx::shaderbuild::effectHandlesInertia(fx::glsl::segment));
}

// ---------------------------------------------------------------- define block

constexpr const char* kDeclarations =
    "\nvec2 fxUV;\nvec2 fxUV0;\nuniform sampler2D revealField;\nuniform sampler2D inertiaField;\n"
    "uniform float fxInertiaPre;\n";

struct DefineCase {
    fx::shaderbuild::MainTextSwitches switches;
    const char* defines;
};

// Named by its switches: a case's name stays the same from one build to the next.
void PrintTo(const DefineCase& c, std::ostream* os) {
    *os << "inertia " << c.switches.genericInertia << " 3D " << c.switches.make3D << " reveal "
        << c.switches.motionReveal;
}

class DefineBlock : public ::testing::TestWithParam<DefineCase> {};

TEST_P(DefineBlock, ExactText) {
    const DefineCase& c = GetParam();
    EXPECT_EQ(fx::shaderbuild::defineBlock(c.switches), std::string(c.defines) + kDeclarations);
}

// One switch at a time so that crossed switches show up.
const DefineCase kDefineCases[] = {
    {{false, false, false}, "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 0"},
    {{true, false, false}, "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 0"},
    {{false, true, false}, "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 0"},
    {{false, false, true}, "#define FX_GENERIC_INERTIA 0\n#define FX_MAKE_3D 0\n#define FX_MOTION_REVEAL 1"},
    {{true, true, true}, "#define FX_GENERIC_INERTIA 1\n#define FX_MAKE_3D 1\n#define FX_MOTION_REVEAL 1"},
};

INSTANTIATE_TEST_SUITE_P(Table, DefineBlock, ::testing::ValuesIn(kDefineCases));

// ---------------------------------------------------------------- assembly with stand-in pieces

// Stand-ins that carry what the real pieces carry: raw built-in calls, the raw varying, and (in
// the wrapper) the real entry point.
constexpr const char* kCommon = "\n// common reads i_uv\nvec2 baseUV() { return i_uv * sqrt(1.0); }\n";
constexpr const char* kCommonRewritten =
    "\n// common reads i_uv\nvec2 baseUV() { return i_uv * fxSqrt(1.0); }\n";
constexpr const char* kWrapper =
    "\nvoid main() {\n  fxUV = i_uv + vec2(pow(0.0, 1.0));\n  fxMainOstra();\n}\n";
constexpr const char* kWrapperRewritten =
    "\nvoid main() {\n  fxUV = i_uv + vec2(fxPow(0.0, 1.0));\n  fxMainOstra();\n}\n";

struct EffectCase {
    const char* label;
    const char* effect;
    const char* expected;  // the effect as it appears in the main text
};

void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.label; }

class AssembleEffect : public ::testing::TestWithParam<EffectCase> {};

TEST_P(AssembleEffect, WholeTextInOrder) {
    const EffectCase& c = GetParam();
    const fx::shaderbuild::MainTextSwitches switches{true, false, true};
    // Nothing between the pieces.
    const std::string expected = fx::shaderbuild::defineBlock(switches) + std::string(fx::shaderbuild::safeMathLibrary()) +
                                 kCommonRewritten + c.expected + kWrapperRewritten;
    EXPECT_EQ(fx::shaderbuild::assembleMainTextWithPieces(c.effect, switches, kCommon, kWrapper).text, expected) << c.label;
}

const EffectCase kEffectCases[] = {
    {"entry point", "\nvoid main() { x = 1; }\n", "\nvoid fxMainOstra() { x = 1; }\n"},
    {"first entry point only", "\nvoid main() {}\nvoid main() {}\n// void main()\n",
     "\nvoid fxMainOstra() {}\nvoid main() {}\n// void main()\n"},
    {"blank between parentheses", "\nvoid main( ) {}\n", "\nvoid main( ) {}\n"},
    {"two blanks before name", "\nvoid  main() {}\n", "\nvoid  main() {}\n"},
    {"entry point at very start", "void main(){}", "void fxMainOstra(){}"},
    {"no entry point", "\nfloat f() { return 1.0; }\n", "\nfloat f() { return 1.0; }\n"},
    {"i_uv everywhere", "\nvec2 p = i_uv; // i_uv\n", "\nvec2 p = fxUV; // fxUV\n"},
    {"i_uv inside identifiers", "\nvec2 i_uvScaled = myi_uv + i_uvi_uv;\n",
     "\nvec2 fxUVScaled = myfxUV + fxUVfxUV;\n"},
    {"i_uv broken up", "\nvec2 p = i_u v + i__uv;\n", "\nvec2 p = i_u v + i__uv;\n"},
    {"entry point and rewrite",
     "\nvoid main() { fragColor = vec4(pow(i_uv.x, 2.0), log2 (i_uv.y), 0.0, 1.0); }\n",
     "\nvoid fxMainOstra() { fragColor = vec4(fxPow(fxUV.x, 2.0), fxLog2 (fxUV.y), 0.0, 1.0); }\n"},
    {"empty effect", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, AssembleEffect, ::testing::ValuesIn(kEffectCases));

TEST(AssembleMainText, SwitchesSetTheDefines) {
    for (const fx::shaderbuild::MainTextSwitches s :
         {fx::shaderbuild::MainTextSwitches{false, true, false}, fx::shaderbuild::MainTextSwitches{true, false, true}}) {
        const std::string text = fx::shaderbuild::assembleMainTextWithPieces("\nvoid main() {}\n", s, kCommon, kWrapper).text;
        EXPECT_EQ(text.rfind(fx::shaderbuild::defineBlock(s), 0), 0u);
    }
}

TEST(AssembleMainText, SearchesSeeTheEffectBeforeReplacement) {
    // "i_uv" replaced first must not hide anything from the entry-point search, and the renamed
    // entry point must not be taken for a coordinate.
    const std::string text =
        fx::shaderbuild::assembleMainTextWithPieces("\nvoid main() { vec2 a = i_uv; }\n", {}, "\n", "\n").text;
    EXPECT_NE(text.find("\nvoid fxMainOstra() { vec2 a = fxUV; }\n"), std::string::npos);
}

// ---------------------------------------------------------------- assembly with the shipped pieces

TEST(AssembleMainText, ShippedTextIsTheCompositionByteForByte) {
    // Built here from the pieces in the order they are composed: define block with the prefix
    // declarations, the safe-math library, then the common library, the effect (entry point
    // renamed, i_uv read as fxUV) and the wrapper rewritten as one body. The shipped effect's
    // own main and i_uv are renamed by hand, so the assembler's renaming is checked too.
    const std::string_view common = fx::glsl::common;
    ASSERT_EQ(common.rfind("\n// ---------------------------------------------------------------- OstraFX common\n", 0), 0u);
    ASSERT_EQ(countOf(common, "// ---------------------------------------------------------------- "), 2u)
        << "the opening banner and the end banner, nothing else";
    std::string effect = fx::glsl::segment;
    effect.replace(effect.find("void main()"), 11, "void fxMainOstra()");
    for (std::size_t at = effect.find("i_uv"); at != std::string::npos; at = effect.find("i_uv", at + 4))
        effect.replace(at, 4, "fxUV");
    for (const fx::shaderbuild::MainTextSwitches switches : {fx::shaderbuild::MainTextSwitches{true, true, true},
                                                     fx::shaderbuild::MainTextSwitches{false, true, false}}) {
        const std::string expected =
            fx::shaderbuild::defineBlock(switches) + std::string(fx::glsl::safemath) +
            fx::shaderbuild::safeMathRewrite(std::string(common) + effect + std::string(fx::glsl::wrapper));
        EXPECT_EQ(fx::shaderbuild::assembleMainText(fx::glsl::segment, switches), expected);
    }
    EXPECT_EQ(countOf(fx::shaderbuild::assembleMainText(fx::glsl::segment, {true, true, true}), "#line"), 0u);
}

// Occurrences of `what` in the whole shipped library.
std::size_t countInLibrary(std::string_view what) {
    std::size_t n = 0;
    n += countOf(fx::shaderbuild::commonLibrary(), what);
    return n;
}

TEST(AssembleMainText, ShippedPiecesKeepTheirCoordinateAndEntryPoint) {
    // Whatever the common library and the wrapper contain, only the effect is renamed.
    const std::string text = fx::shaderbuild::assembleMainText(
        "\nvoid main() { fragColor = vec4(i_uv, 0.0, 1.0); }\n", {true, true, true});
    EXPECT_EQ(countOf(text, "i_uv"), countInLibrary("i_uv") + countOf(fx::glsl::wrapper, "i_uv"));
    EXPECT_EQ(countOf(text, "void main()"), countInLibrary("void main()") + countOf(fx::glsl::wrapper, "void main()"));
    EXPECT_EQ(countOf(text, "void fxMainOstra()"),
              1u + countInLibrary("void fxMainOstra()") + countOf(fx::glsl::wrapper, "void fxMainOstra()"));
}

TEST(AssembleMainText, LibraryOnceRightAfterTheDefineBlock) {
    const fx::shaderbuild::MainTextSwitches switches{true, true, true};
    const std::string text = fx::shaderbuild::assembleMainText(fx::glsl::segment, switches);
    const std::string head = fx::shaderbuild::defineBlock(switches) + std::string(fx::shaderbuild::safeMathLibrary());
    EXPECT_EQ(text.rfind(head, 0), 0u);
    EXPECT_EQ(countOf(text, fx::shaderbuild::safeMathLibrary()), 1u);
    // The common library follows directly.
    const std::string_view common = fx::glsl::common;
    EXPECT_EQ(text.compare(head.size(), 80, std::string(common.substr(0, 80))), 0);
}

// ---------------------------------------------------------------- provenance of a driver log

TEST(PieceLocations, PieceStartsFollowTheText) {
    // The line a piece is said to start on holds the piece's first line, and the next line its
    // second (the body's pieces compared after the rewrite they get).
    const fx::shaderbuild::MainTextSwitches switches{true, true, true};
    const fx::shaderbuild::MainText main =
        fx::shaderbuild::assembleMainTextWithPieces("\nfloat effectLine = 1.0;\n", switches, fx::glsl::common, fx::glsl::wrapper);
    const std::string defines = fx::shaderbuild::defineBlock(switches);
    const std::vector<std::string_view> texts{defines, fx::glsl::safemath, fx::glsl::common,
                                              "\nfloat effectLine = 1.0;\n", fx::glsl::wrapper};
    ASSERT_EQ(main.pieces.size(), texts.size());
    std::vector<std::string> lines{""};  // lines[n] is line n
    for (std::size_t at = 0; at <= main.text.size();) {
        const std::size_t end = std::min(main.text.find('\n', at), main.text.size());
        lines.emplace_back(main.text.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(main.pieces[i].name);
        const std::string piece = i < 2 ? std::string(texts[i]) : fx::shaderbuild::safeMathRewrite(std::string(texts[i]));
        const std::size_t firstEnd = piece.find('\n');
        const std::size_t secondEnd = piece.find('\n', firstEnd + 1);
        const auto n = static_cast<std::size_t>(main.pieces[i].firstLine);
        ASSERT_LT(n + 1, lines.size());
        // A piece's first line may share its line with the end of the previous piece.
        EXPECT_EQ(lines[n].substr(lines[n].size() - firstEnd), piece.substr(0, firstEnd));
        EXPECT_EQ(lines[n + 1], piece.substr(firstEnd + 1, secondEnd - firstEnd - 1));
    }
}

TEST(PieceLocations, EveryDriverFormNamesThePieceAndItsLine) {
    // A header of two lines, then a main text with stand-in pieces.
    const fx::shaderbuild::MainText main = fx::shaderbuild::assembleMainTextWithPieces("\nvoid main()\n{\n    x;\n}\n", {},
                                                                       "\nfloat a;\nfloat b;\n", "\nvoid main() {}\n");
    const std::string program = "#version 410 core\nout vec4 c;\n" + main.text;
    const std::string c2 = std::to_string(main.pieces[2].firstLine + 2 + 1);
    const std::string e4 = std::to_string(main.pieces[3].firstLine + 2 + 3);
    struct Case {
        const char* form;
        std::string log;
        std::string named;
    };
    const Case cases[] = {
        {"string:line(column)", "0:" + c2 + "(5): error: `x' undeclared", "common.glsl:2(5): error: `x' undeclared"},
        {"string(line)", "0(" + e4 + ") : error C1008: undefined", "effect(4) : error C1008: undefined"},
        {"reference compiler", "ERROR: 0:" + e4 + ": 'x' : undeclared", "ERROR: effect:4: 'x' : undeclared"},
        {"warning", "WARNING: 0:" + c2 + ": unused", "WARNING: common.glsl:2: unused"},
        {"in the header", "0:2(1): error: in the header", "0:2(1): error: in the header"},
        {"not a location", "12 errors", "12 errors"},
        {"several lines", "0:" + c2 + "(1): error: a\n0:" + e4 + "(1): error: b\n",
         "common.glsl:2(1): error: a\neffect:4(1): error: b\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(fx::shaderbuild::pieceLocations(c.log, program, main), c.named) << c.form;
    EXPECT_EQ(fx::shaderbuild::pieceLocations("0:9(1): error", "another program", main), "0:9(1): error");
}

TEST(AssembleMainText, ByteIdenticalAcrossAssemblies) {
    const fx::shaderbuild::MainTextSwitches switches{true, true, true};
    const std::string first = fx::shaderbuild::assembleMainText(fx::glsl::segment, switches);
    const std::string second = fx::shaderbuild::assembleMainText(fx::glsl::segment, switches);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, fx::shaderbuild::assembleMainText(fx::glsl::segment, {true, false, true}));
}

}  // namespace
