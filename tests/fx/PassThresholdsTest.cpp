// The blit's rows against its text, and the switch thresholds written once in C++ against the
// same numbers in the framework's texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GlslTexts.h"
#include "fx/MainInterface.h"
#include "fx/fields/FieldRules.h"
#include "gl/PassInputs.h"

namespace {

TEST(BlitPassInputs, AreDeclaredByTheBlitText) {
    EXPECT_EQ(gl::undeclaredInputs(fx::blitInputs().declarations(), fx::glsl::blit_fs), std::vector<std::string>{});
    EXPECT_EQ(gl::unitProblems(fx::blitInputs().declarations()), std::vector<std::string>{});
}

// A threshold is the same number on both sides when the text spells the C++ value's literal.
TEST(SwitchThresholds, TheFrameworkTextsTestTheSameNumbers) {
    using namespace fx::fields;
    const struct {
        const char* text;
        const char* what;  // the comparison with %s for the threshold
        float threshold;
    } cases[] = {
        {fx::glsl::wrapper, "Studio_3D > %s", kStudio3DOnAbove},
        {fx::glsl::wrapper, "Motion > %s", kMotionOnAbove},
        {fx::glsl::wrapper, "Motion_Mode > %s", kMotionModeOnAbove},
        {fx::glsl::wrapper, "Inertia > %s", kInertiaOnAbove},
        {fx::glsl::wrapper, "fxInertiaPre > %s", kInertiaPreOnAbove},
        {fx::glsl::common, "amt <= %s", kVolume3DOnAbove},
    };
    for (const auto& c : cases) {
        // The texts spell the shortest literal that reads back as the same float (0.001, 0.5, 0.0).
        char shortest[32] = {};
        for (int digits = 1; digits <= 9; ++digits) {
            std::snprintf(shortest, sizeof shortest, "%.*g", digits, static_cast<double>(c.threshold));
            if (std::stof(shortest) == c.threshold) break;
        }
        std::string literal = shortest;
        if (literal.find('.') == std::string::npos) literal += ".0";
        std::string wanted = c.what;
        wanted.replace(wanted.find("%s"), 2, literal);
        EXPECT_NE(std::string(c.text).find(wanted), std::string::npos) << wanted;
    }
}

}  // namespace
