// The main program's variants as text: a variant is the main program's text with the
// declarations of the uniforms its state fixes turned into constants and nothing else changed.
// The main pass's interface table names what the text declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fx/MainInterface.h"
#include "fx/MainVariants.h"
#include "fx/shaderbuild/ProgramVariant.h"
#include "plugin/Mirel_Kelvo.h"

namespace {

std::string mainProgramText() {
    plugin::Mirel_Kelvo effect;
    return effect.BuildMainFragmentText();
}

// Puts the uniform declarations back: what must give the main program's text byte for byte.
std::string undoConstants(std::string text, const std::vector<fx::shaderbuild::FixedUniform>& fixed) {
    for (const fx::shaderbuild::FixedUniform& f : fixed) {
        const std::string constant = "const float " + f.name + " = " + fx::shaderbuild::floatLiteral(f.value) + ";";
        const std::size_t at = text.find(constant);
        if (at == std::string::npos) return "(" + constant + " missing)";
        text.replace(at, constant.size(), "uniform float " + f.name + ";");
    }
    return text;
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
                        const std::vector<fx::shaderbuild::FixedUniform> fixed = fx::fixedUniforms(state);
                        const std::string variant = fx::variantProgramText(main, state);
                        SCOPED_TRACE(testing::Message() << "mode " << mode << " studio " << studio
                                                        << " inertia " << static_cast<int>(inertia)
                                                        << " reveal " << reveal << " volume " << volume);
                        ASSERT_FALSE(variant.empty());
                        EXPECT_NE(variant, main);
                        EXPECT_EQ(undoConstants(variant, fixed), main);
                    }
    // The states really differ: Mode is always fixed, the off looks add their own constants.
    EXPECT_EQ(fx::fixedUniforms({2, true, InertiaPath::PerPixel, true, true}).size(), 2u);
    EXPECT_EQ(fx::fixedUniforms({0, false, InertiaPath::Off, false, false}).size(), 5u);
    EXPECT_EQ(fx::fixedUniforms(fx::VariantState{}).size(), 0u);
}

TEST(MainInterface, EveryInputIsDeclaredByTheMainProgramWithItsType) {
    const std::string main = mainProgramText();
    for (const fx::MainInput& row : fx::mainInputs()) {
        if (row.source == fx::InputSource::Parameters) continue;
        const char* type = row.type == fx::GlslType::Float  ? "float"
                           : row.type == fx::GlslType::Int  ? "int"
                           : row.type == fx::GlslType::Vec2 ? "vec2"
                                                            : "sampler2D";
        const std::string declaration = std::string("uniform ") + type + " " + row.name + ";";
        const std::size_t at = main.find(declaration);
        EXPECT_NE(at, std::string::npos) << declaration;
        EXPECT_EQ(main.find(declaration, at + 1), std::string::npos) << declaration << " twice";
        EXPECT_EQ(row.type == fx::GlslType::Sampler2D, row.unit >= 0) << row.name;
    }
    // Every sampler has its own unit.
    std::vector<int> units;
    for (const fx::MainInput& row : fx::mainInputs())
        if (row.unit >= 0) units.push_back(row.unit);
    std::sort(units.begin(), units.end());
    EXPECT_EQ(std::adjacent_find(units.begin(), units.end()), units.end());
}

}  // namespace
