// Program variants as text: a variant is the main program's text with the declarations of the
// uniforms its state fixes turned into constants and nothing else changed; a text that does not
// declare a fixed uniform exactly once gets no variant. The main pass's interface table names
// what the text declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "fx/MainInterface.h"
#include "fx/MainVariants.h"
#include "fx/shaderbuild/ProgramVariant.h"
#include "gl/ProgramKey.h"
#include "plugin/Mirel_Kelvo.h"

namespace {

std::string mainProgramText() {
    plugin::Mirel_Kelvo effect;
    return effect.BuildMainFragmentText();
}

// Puts the uniform declarations back: what must give the main program's text byte for byte.
std::string undoConstants(std::string text, const gl::ProgramKey& key) {
    for (const gl::ProgramKey::Bit& f : key.bits()) {
        if (f.kind != gl::ProgramKey::Bit::Kind::Constant) return "(" + f.name + " is not a constant)";
        const std::string constant = "const float " + f.name + " = " + gl::floatLiteral(f.number) + ";";
        const std::size_t at = text.find(constant);
        if (at == std::string::npos) return "(" + constant + " missing)";
        text.replace(at, constant.size(), "uniform float " + f.name + ";");
    }
    return text;
}

TEST(FloatLiteral, ReadsBackAsTheSameFloat) {
    for (float v : {0.f, 1.f, 3.f, -2.f, 0.001f, 1e-7f, 0.1f, 123456.789f, 3.4e38f}) {
        const std::string text = gl::floatLiteral(v);
        EXPECT_NE(text.find_first_of(".e"), std::string::npos) << text << " must be a float literal";
        EXPECT_EQ(std::strtof(text.c_str(), nullptr), v) << text;
    }
}

TEST(VariantText, EveryStateChangesOnlyTheDeclarationsItFixes) {
    const std::string main = mainProgramText();
    using fx::InertiaPath;
    for (int mode = 0; mode < 4; ++mode)
        for (bool studio : {false, true})
            for (InertiaPath inertia : {InertiaPath::Off, InertiaPath::PerPixel, InertiaPath::Precomputed})
                for (bool reveal : {false, true})
                    for (bool volume : {false, true}) {
                        const fx::VariantState state{mode, studio, inertia, reveal, volume};
                        const gl::ProgramKey fixed = fx::variantKey(state);
                        const std::string variant = fx::variantProgramText(main, state);
                        SCOPED_TRACE(testing::Message() << "mode " << mode << " studio " << studio
                                                        << " inertia " << static_cast<int>(inertia)
                                                        << " reveal " << reveal << " volume " << volume);
                        ASSERT_FALSE(variant.empty());
                        EXPECT_NE(variant, main);
                        EXPECT_EQ(undoConstants(variant, fixed), main);
                    }
    // The states really differ: Mode is always fixed, the off looks add their own constants.
    EXPECT_EQ(fx::variantKey({2, true, InertiaPath::PerPixel, true, true}).size(), 2u);
    EXPECT_EQ(fx::variantKey({0, false, InertiaPath::Off, false, false}).size(), 5u);
    EXPECT_EQ(fx::variantKey(fx::VariantState{}).size(), 0u);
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
    // A text without the version line has nowhere a define may stand: left as it is.
    EXPECT_EQ(gl::ProgramKey().define("FX_ONE").apply("void main() {}\n"), "void main() {}\n");
    // Keys that differ in a bit's value or order are different programs.
    EXPECT_NE(gl::ProgramKey().define("A", 1), gl::ProgramKey().define("A", 2));
    EXPECT_NE(gl::ProgramKey().define("A").define("B"), gl::ProgramKey().define("B").define("A"));
}

TEST(MainInterface, EveryInputIsDeclaredByTheMainProgramWithItsType) {
    const std::string main = mainProgramText();
    EXPECT_EQ(gl::undeclaredInputs(fx::mainInputs().declarations(), main), std::vector<std::string>{});
    EXPECT_EQ(gl::unitProblems(fx::mainInputs().declarations()), std::vector<std::string>{});
}

}  // namespace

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
