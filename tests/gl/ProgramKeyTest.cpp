// Program keys as text: defines right after the version line in their order, declarations turned
// constants whose literal reads back as the same float, and no text at all where a constant's
// declaration is not there exactly once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "gl/ProgramKey.h"

TEST(FloatLiteral, ReadsBackAsTheSameFloat) {
    for (float v : {0.f, 1.f, 3.f, -2.f, 0.001f, 1e-7f, 0.1f, 123456.789f, 3.4e38f}) {
        const std::string text = gl::floatLiteral(v);
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text << " must be a float literal";
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
    }
}

TEST(VariantText, NoVariantWithoutExactlyOneDeclarationLine) {
    struct Case {
        const char* name;
        std::string text;
        float value;
    };
    const Case cases[] = {
        {"not declared", "uniform float Other;\nvoid main() {}\n", 0.f},
        {"declared twice", "uniform float Mode;\nuniform float Mode;\n", 0.f},
        {"only inside a longer line", "uniform float Mode; // note\n", 0.f},
        {"a longer name", "uniform float Mode2;\n", 0.f},
        {"not a finite value", "uniform float Mode;\n", std::numeric_limits<float>::quiet_NaN()},
    };
    for (const Case& c : cases) EXPECT_EQ(gl::ProgramKey().constant("Mode", c.value).apply(c.text), "") << c.name;
    // Blanks before the declaration (the quickstart header's indentation) still make a line.
    EXPECT_EQ(gl::ProgramKey().constant("Mode", 2.f).apply("\t\tuniform float Mode;\nx"),
              "\t\tconst float Mode = 2.0;\nx");
}

TEST(ProgramKeyText, DefinesStandRightAfterTheVersionLineInTheirOrder) {
    const std::string text = "\n#version 410 core\nuniform float Mode;\nvoid main() {}\n";
    gl::ProgramKey key;
    key.define("FX_ONE").define("FX_SHAPE", 3).constant("Mode", 1.f);
    EXPECT_EQ(key.apply(text),
              "\n#version 410 core\n#define FX_ONE\n#define FX_SHAPE 3\nconst float Mode = 1.0;\nvoid main() {}\n");
    EXPECT_EQ(key.defineLines(), "#define FX_ONE\n#define FX_SHAPE 3\n");
    // A text without the version line has nowhere a define may stand: left as it is.
    EXPECT_EQ(gl::ProgramKey().define("FX_ONE").apply("void main() {}\n"), "void main() {}\n");
    // Keys that differ in a bit's value or order are different programs.
    EXPECT_NE(gl::ProgramKey().define("A", 1), gl::ProgramKey().define("A", 2));
    EXPECT_NE(gl::ProgramKey().define("A").define("B"), gl::ProgramKey().define("B").define("A"));
}
