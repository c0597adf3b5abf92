// Routing of fragile built-in calls to the guarded overloads, and the overload library itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fx/shaderbuild/ShaderAssembly.h"

namespace {

// One row of the rewrite table; expected repeats input where the text has to stay as it is.
struct RewriteCase {
    const char* label;
    const char* input;
    const char* expected;
};

// gtest finds this overload through the argument's namespace and prints the label instead of the
// struct's bytes, so it has to stay in the same namespace as the struct.
void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.label; }

class SafeMathRewriteCases : public ::testing::TestWithParam<RewriteCase> {};

// A name is rewritten when no letter, digit, underscore or dot stands before it and only spaces or
// tabs separate it from the '('. Those blanks are kept, while a line break in between leaves the
// call raw.
TEST_P(SafeMathRewriteCases, RewritesOnlyWholeCalls) {
    const RewriteCase& c = GetParam();
    EXPECT_EQ(fx::shaderbuild::safeMathRewrite(c.input), c.expected) << c.label;
}

// The log rows depend on the call condition: in log2(a) the character after log is a 2, neither a
// blank nor '(', so log does not match there and the call can only become fxLog2.
const RewriteCase kRewriteCases[] = {
    // Start condition.
    {"at very start", "pow(a, b)", "fxPow(a, b)"},
    {"after operator", "x=-pow(a,b)*sqrt(c);", "x=-fxPow(a,b)*fxSqrt(c);"},
    {"after paren and comma", "f(pow(a,b),log(c))", "f(fxPow(a,b),fxLog(c))"},
    {"after newline", "x;\nsqrt(a)", "x;\nfxSqrt(a)"},
    {"member access", "s.pow(a) + v.sqrt (b)", "s.pow(a) + v.sqrt (b)"},
    {"underscore tail", "my_pow(a, b)", "my_pow(a, b)"},
    {"letter tail", "mypow(a, b) + xsqrt(c)", "mypow(a, b) + xsqrt(c)"},
    {"digit tail", "f2log(a)", "f2log(a)"},
    {"inversesqrt stays", "inversesqrt(x) + sqrt(x)", "inversesqrt(x) + fxSqrt(x)"},
    // Call condition.
    {"blanks before paren", "pow  (a, b)", "fxPow  (a, b)"},
    {"tab before paren", "atan\t \t(y, x)", "fxAtan\t \t(y, x)"},
    {"newline before paren", "pow\n(a, b)", "pow\n(a, b)"},
    {"carriage return before paren", "pow\r(a, b)", "pow\r(a, b)"},
    {"digit after name", "pow2(a)", "pow2(a)"},
    {"longer identifier", "powder(a) + sqrtLen(b)", "powder(a) + sqrtLen(b)"},
    {"not followed by paren", "float pow = 1.0; // sqrt of x", "float pow = 1.0; // sqrt of x"},
    {"name at end of text", "x = pow", "x = pow"},
    {"blanks then end of text", "x = pow  ", "x = pow  "},
    // log2 versus log, in both orders of appearance.
    {"log2 and log", "log2(a) + log(b) + log2 (c)", "fxLog2(a) + fxLog(b) + fxLog2 (c)"},
    {"log then log2", "log(log2(a))", "fxLog(fxLog2(a))"},
    // Already rewritten names never match again.
    {"already rewritten", "fxPow(a, b) + fxSmoothstep(0.0, 1.0, x) + fxLog2(y)",
     "fxPow(a, b) + fxSmoothstep(0.0, 1.0, x) + fxLog2(y)"},
    // Nesting and every table row.
    {"nested", "sqrt(pow(pow(a, b), c))", "fxSqrt(fxPow(fxPow(a, b), c))"},
    {"all seven", "smoothstep(0.,1.,x)+normalize(v).x+sqrt(a)+pow(a,b)+atan(y,x)+log2(a)+log(a)",
     "fxSmoothstep(0.,1.,x)+fxNormalize(v).x+fxSqrt(a)+fxPow(a,b)+fxAtan(y,x)+fxLog2(a)+fxLog(a)"},
    // Plain text work: a call-shaped comment is rewritten as well, harmlessly.
    {"inside comment", "// pow(a, b) here", "// fxPow(a, b) here"},
    {"empty text", "", ""},
};

// No name generator here, so gtest numbers the cases: the labels contain blanks, which test names
// do not allow. They still reach the output through PrintTo.
INSTANTIATE_TEST_SUITE_P(Table, SafeMathRewriteCases, ::testing::ValuesIn(kRewriteCases));

// A second pass finds nothing because matching is case-sensitive: fxPow contains Pow, not pow.
TEST(SafeMathRewrite, IsIdempotent) {
    const std::string source =
        "float f(vec3 n, float a) {\n"
        "  vec3 m = normalize (n);\n"
        "  return smoothstep(0.0, 1.0, pow(a, 2.0)) + log(a) + log2(sqrt(a)) + atan(m.y, m.x);\n"
        "}\n";
    const std::string once = fx::shaderbuild::safeMathRewrite(source);
    // Without this check a rewrite that changes nothing would pass as idempotent.
    EXPECT_NE(once, source);
    EXPECT_EQ(fx::shaderbuild::safeMathRewrite(once), once);
}

TEST(WholeCallReplace, ResumesAfterInsertedReplacement) {
    // The replacement itself ends in a call of the name: resuming inside it would loop forever
    // (the runner's timeout then reports the hang).
    std::string text = "f(x) + f (y)";
    // After the first replacement the text is "(f(x) + f (y)". The f at index 1 now stands between
    // two parentheses and meets both conditions again, so the scan has to continue behind the
    // inserted "(f".
    fx::shaderbuild::wholeCallReplace(text, "f", "(f");
    EXPECT_EQ(text, "(f(x) + (f (y)");
}

TEST(WholeCallReplace, EmptyNameChangesNothing) {
    std::string text = "a(b) + (c)";
    // The second '(' has a blank before it and no name, which is just what an empty name would
    // match if it were searched for.
    fx::shaderbuild::wholeCallReplace(text, "", "X");
    EXPECT_EQ(text, "a(b) + (c)");
}

TEST(WholeCallReplace, NonAsciiBytesDoNotExtendIdentifiers) {
    // UTF-8 punctuation in comments of the shared texts; such bytes are not identifier characters.
    std::string text = "// \xE2\x80\x94pow(a, b)";
    // The byte before pow is 0x94, which is negative where char is signed. Counting it as a letter
    // would leave the call raw.
    fx::shaderbuild::wholeCallReplace(text, "pow", "fxPow");
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, \x94f would swallow the f of fxPow.
    EXPECT_EQ(text,
              "// \xE2\x80\x94"
              "fxPow(a, b)");
}

// ---------------------------------------------------------------- the overload library

std::vector<std::string> libraryLines() {
    std::vector<std::string> lines;
    std::istringstream in{std::string(fx::shaderbuild::safeMathLibrary())};
    // getline drops the newlines and adds no empty line for the one at the end, so a leading
    // newline and 24 definitions give 25 entries, the first of them empty.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(SafeMathLibrary, OneDefinitionPerLineInOrder) {
    const std::string_view lib = fx::shaderbuild::safeMathLibrary();
    // front and back are undefined on an empty view; two characters also make the first and the
    // last newline distinct ones.
    ASSERT_GE(lib.size(), 2u);
    EXPECT_EQ(lib.front(), '\n');
    EXPECT_EQ(lib.back(), '\n');

    // The order counts, and a new overload needs its row here at the matching place. fxLog and
    // fxLog2 exist for float and vec3 only, which the log_vec2 case further down relies on.
    const std::vector<std::string> expected = {
        "float fxPow(float x, float y)",
        "vec2 fxPow(vec2 x, vec2 y)",
        "vec3 fxPow(vec3 x, vec3 y)",
        "vec4 fxPow(vec4 x, vec4 y)",
        "float fxSqrt(float x)",
        "vec2 fxSqrt(vec2 x)",
        "vec3 fxSqrt(vec3 x)",
        "vec4 fxSqrt(vec4 x)",
        "float fxLog(float x)",
        "vec3 fxLog(vec3 x)",
        "float fxLog2(float x)",
        "vec3 fxLog2(vec3 x)",
        "float fxAtan(float y, float x)",
        "float fxAtan(float yx)",
        "vec2 fxNormalize(vec2 v)",
        "vec3 fxNormalize(vec3 v)",
        "vec4 fxNormalize(vec4 v)",
        "float fxSmoothstep(float a, float b, float x)",
        "vec2 fxSmoothstep(float a, float b, vec2 x)",
        "vec3 fxSmoothstep(float a, float b, vec3 x)",
        "vec4 fxSmoothstep(float a, float b, vec4 x)",
        "vec2 fxSmoothstep(vec2 a, vec2 b, vec2 x)",
        "vec3 fxSmoothstep(vec3 a, vec3 b, vec3 x)",
        "vec4 fxSmoothstep(vec4 a, vec4 b, vec4 x)",
    };
    std::vector<std::string> lines = libraryLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "");  // the leading newline
    lines.erase(lines.begin());
    // The loop indexes both lists with i, so it may only run when their sizes agree.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Cuts the line behind its first ')', so "float fxLog(float x) { ... }" leaves "float
        // fxLog(float x)". Without a ')' npos + 1 wraps to 0, the cut text is empty and the
        // comparison fails.
        EXPECT_EQ(line.substr(0, line.find(')') + 1), expected[i]) << "line " << i + 1;
        // A whole definition on the line: the body opens and closes here.
        EXPECT_EQ(line.find(" { "), line.find(')') + 1) << line;
        EXPECT_EQ(line.substr(line.size() - 2), " }") << line;
    }
}

TEST(SafeMathLibrary, KeepsRawBuiltinCallsInAssembledText) {
    // The library's bodies call the raw built-ins; were the library rewritten along with the
    // body, each overload would call itself.
    const std::string_view lib = fx::shaderbuild::safeMathLibrary();
    // Shows that the rewrite would change the library. Finding it unchanged in the assembled text
    // below therefore proves that it was left out of the rewrite.
    EXPECT_NE(fx::shaderbuild::safeMathRewrite(std::string(lib)), lib);

    const std::string text = fx::shaderbuild::assembleMainTextWithPieces("void main() { fragColor = vec4(pow(2.0, 3.0)); }\n",
                                                                  {}, "\n", "\nvoid main() { fxMainOstra(); }\n")
                                 .text;
    const std::size_t at = text.find(lib);
    ASSERT_NE(at, std::string::npos);
    // A second copy would define every overload twice, which GLSL rejects.
    EXPECT_EQ(text.find(lib, at + 1), std::string::npos);
    // The search is case-sensitive, so a signature such as fxLog( cannot stand in for a raw log(
    // in a body.
    for (const char* raw : {"pow(", "sqrt(", "log(", "log2(", "atan(", "normalize("}) {
        EXPECT_NE(lib.find(raw), std::string_view::npos) << raw;
    }
    // Outside the library no raw call is left.
    std::string outside = text;
    // The library has to go first, since its raw calls would be rewritten. If another rewrite
    // leaves the rest unchanged, its calls were already routed to the overloads.
    outside.erase(at, lib.size());
    EXPECT_EQ(fx::shaderbuild::safeMathRewrite(outside), outside);
}

// ---------------------------------------------------------------- reference compiler

bool haveValidator() { return std::system("glslangValidator --version > /dev/null 2>&1") == 0; }

// Runs the reference compiler on a fragment shader; the log comes back for the failure message.
bool validates(const std::string& source, const std::string& stem, std::string& log) {
    // Only the stem differs between calls, so each caller passes its own: safemath, or assembled_
    // with the case label.
    const std::string base = ::testing::TempDir() + "ok_" + stem;
    // The validator takes the shader stage from the .frag extension.
    const std::string shaderPath = base + ".frag";
    const std::string logPath = base + ".log";
    {
        // The inner block closes the stream, so the whole source is on disk before the compiler
        // opens it.
        std::ofstream out(shaderPath, std::ios::binary);
        out << source;
    }
    // The order of the redirections matters: stderr joins stdout only after stdout points to the
    // log, so both end up there. The quotes keep a path with blanks in one piece.
    const std::string command = "glslangValidator \"" + shaderPath + "\" > \"" + logPath + "\" 2>&1";
    const bool ok = std::system(command.c_str()) == 0;
    std::ifstream in(logPath);
    // Replaces whatever the caller's string held; a log that cannot be opened leaves it empty.
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(shaderPath.c_str());
    std::remove(logPath.c_str());
    return ok;
}

// GLSL wants #version ahead of all other code, so this head has to start each source, with further
// declarations added behind it.
constexpr const char* kFragmentHead = "#version 410 core\nout vec4 fragColor;\n";

TEST(SafeMathLibraryGlsl, CompilesAsGlsl410WithEveryOverloadCalled) {
    // GTEST_SKIP returns from the function it stands in, so it has to be in the test body and not
    // in a helper.
    if (!haveValidator()) GTEST_SKIP() << "glslangValidator not found";
    // Calling each overload makes the compiler resolve it, so a missing or ambiguous one fails.
    const std::string source =
        std::string(kFragmentHead) + std::string(fx::shaderbuild::safeMathLibrary()) +
        "void main() {\n"
        "  float f = 0.5; vec2 a = vec2(f); vec3 b = vec3(f); vec4 c = vec4(f);\n"
        "  float s = fxPow(f, f) + fxPow(a, a).x + fxPow(b, b).x + fxPow(c, c).x;\n"
        "  s += fxSqrt(f) + fxSqrt(a).x + fxSqrt(b).x + fxSqrt(c).x;\n"
        "  s += fxLog(f) + fxLog(b).x + fxLog2(f) + fxLog2(b).x;\n"
        "  s += fxAtan(f, f) + fxAtan(f);\n"
        "  s += fxNormalize(a).x + fxNormalize(b).x + fxNormalize(c).x;\n"
        "  s += fxSmoothstep(0.0, 1.0, f) + fxSmoothstep(0.0, 1.0, a).x;\n"
        "  s += fxSmoothstep(0.0, 1.0, b).x + fxSmoothstep(0.0, 1.0, c).x;\n"
        "  s += fxSmoothstep(a, a, a).x + fxSmoothstep(b, b, b).x + fxSmoothstep(c, c, c).x;\n"
        "  fragColor = vec4(s);\n"
        "}\n";
    std::string log;
    EXPECT_TRUE(validates(source, "safemath", log)) << log;
}

// compiles is the expected verdict; a row with false passes when the compiler rejects the program.
struct AssembledCompileCase {
    const char* label;
    const char* effect;
    bool compiles;
};

void PrintTo(const AssembledCompileCase& c, std::ostream* os) { *os << c.label; }

class AssembledProgramGlsl : public ::testing::TestWithParam<AssembledCompileCase> {};

TEST_P(AssembledProgramGlsl, RewrittenCallsResolveToOverloads) {
    if (!haveValidator()) GTEST_SKIP() << "glslangValidator not found";
    const AssembledCompileCase& c = GetParam();
    // Stand-ins for the common library and the wrapper; the prefix supplies what the quickstart
    // header would.
    const char* common = "\nfloat commonFade(float x) { return smoothstep(0.2, 0.2, x) * pow(x, 2.0); }\n";
    // fxUV and fxUV0 are declared neither here nor in the prefix, so the assembled text has to
    // declare them. It also has to rename the effect's main to fxMainOstra, or there would be two
    // mains.
    const char* wrapper =
        "\nvoid main() {\n"
        "  fxUV = i_uv; fxUV0 = i_uv;\n"
        "  fxMainOstra();\n"
        "}\n";
    const std::string source = std::string(kFragmentHead) + "in vec2 i_uv;\n" +
                               fx::shaderbuild::assembleMainTextWithPieces(c.effect, {true, true, true}, common, wrapper).text;
    std::string log;
    // The source is printed too, because the log says little when a program that should be
    // rejected compiles.
    EXPECT_EQ(validates(source, std::string("assembled_") + c.label, log), c.compiles) << log << source;
}

// The rows with false also keep the test honest: a compiler run that accepted everything would
// fail them.
const AssembledCompileCase kAssembledCases[] = {
    {"all_builtins",
     "\nvoid main() {\n"
     "  vec3 n = normalize(vec3(i_uv, 0.0));\n"
     "  float a = atan(n.y, n.x) + atan(n.z) + log(i_uv.x) + log2(i_uv.y) + sqrt(-4.0);\n"
     "  vec3 l = log(n) + log2(n) + pow(n, vec3(2.0)) + sqrt(n);\n"
     "  vec2 s = smoothstep(vec2(0.0), vec2(1.0), i_uv) + smoothstep(0.0, 1.0, i_uv);\n"
     "  fragColor = vec4(l, a + s.x + commonFade(a));\n"
     "}\n",
     true},
    // No overload for log of a vec2: the call is rewritten all the same and then fails.
    {"log_vec2", "\nvoid main() { fragColor = vec4(log(i_uv), 0.0, 1.0); }\n", false},
    // A second entry point is left alone and clashes with the wrapper's main.
    {"two_mains", "\nvoid main() { fragColor = vec4(1.0); }\nvoid main() { fragColor = vec4(0.0); }\n",
     false},
};

// The labels become test names and parts of file names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, AssembledProgramGlsl, ::testing::ValuesIn(kAssembledCases),
                         [](const auto& param) { return std::string(param.param.label); });

}  // namespace
