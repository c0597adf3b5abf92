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

TEST(MainInterface, EveryInputIsDeclaredByTheMainProgramWithItsType) {
    const std::string main = mainProgramText();
    EXPECT_EQ(gl::undeclaredInputs(fx::mainInputs().declarations(), main), std::vector<std::string>{});
    EXPECT_EQ(gl::unitProblems(fx::mainInputs().declarations()), std::vector<std::string>{});
}

}  // namespace
