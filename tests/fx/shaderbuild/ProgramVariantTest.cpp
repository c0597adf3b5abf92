// Program variants as text: the declarations of fixed uniforms become constants whose literal
// reads back as the same float; a text that does not declare a fixed uniform exactly once gets no
// variant. Whether an effect's text reads a uniform or only hands it to the framework.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "fx/shaderbuild/ProgramVariant.h"

TEST(FloatLiteral, ReadsBackAsTheSameFloat) {
    for (float v : {0.f, 1.f, 3.f, -2.f, 0.001f, 1e-7f, 0.1f, 123456.789f, 3.4e38f}) {
        const std::string text = fx::shaderbuild::floatLiteral(v);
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
    for (const Case& c : cases) EXPECT_EQ(fx::shaderbuild::variantText(c.text, {{"Mode", c.value}}), "") << c.name;
    // Blanks before the declaration (the quickstart header's indentation) still make a line.
    EXPECT_EQ(fx::shaderbuild::variantText("\t\tuniform float Mode;\nx", {{"Mode", 2.f}}),
              "\t\tconst float Mode = 2.0;\nx");
}

TEST(IdentifierUseTest, TellsAnEffectThatReadsAUniformFromOneThatOnlyHandsItToTheFramework) {
    using fx::shaderbuild::IdentifierUse;
    const struct {
        const char* text;
        IdentifierUse want;
    } cases[] = {
        {"void main() { fragColor = vec4(1.0); }\n", IdentifierUse::None},
        {"// Volume_3D is left alone\n/* Volume_3D */ void main() {}\n", IdentifierUse::None},
        {"float Volume_3Dx; float myVolume_3D;\n", IdentifierUse::None},
        {"vec3 c = vol3D(col, uv, Volume_3D);\n", IdentifierUse::OnlyAsArgument},
        {"vec3 c = vol3D(clamp(col, 0.0, 1.0), f(uv), Volume_3D );\n", IdentifierUse::OnlyAsArgument},
        {"vec3 c = vol3D(col, uv, Volume_3D * 2.0);\n", IdentifierUse::Other},
        {"vec3 c = vol3D(col, Volume_3D, 0.5);\n", IdentifierUse::Other},
        {"vec3 c = other(col, uv, Volume_3D);\n", IdentifierUse::Other},
        {"vec3 c = vol3D(col, uv, Volume_3D); float k = Volume_3D;\n", IdentifierUse::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fx::shaderbuild::identifierUse(c.text, "Volume_3D", "vol3D"), c.want) << c.text;
    EXPECT_EQ(fx::shaderbuild::identifierUse("x = Studio_3D;", "Studio_3D", ""), IdentifierUse::Other);
    EXPECT_EQ(fx::shaderbuild::identifierUse("x = 1.0;", "Studio_3D", ""), IdentifierUse::None);
}
