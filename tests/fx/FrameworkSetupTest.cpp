// The framework's setup step without GL: which parameters exist, their display names and
// defaults, the feature switches and the material clamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fx/FXBase.h"
#include "plugin/Mirel_Kelvo.h"
#include "tests/support/FXBaseView.h"

namespace {

// A minimal effect built on the framework, with knobs for what the setup step decides on.
class TestEffect : public fx::FXBase {
public:
    // Motion_Sens has to be added before SetupFX runs, because the set-up step leaves out its own
    // motion parameters when the effect already has this one. That order also puts it first in the
    // parameter list.
    TestEffect(const char* source, bool ownMotionSens, int make3D, int material, int maskDefault) {
        if (ownMotionSens) AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.5f, 0.f, 1.f));
        SetupFX(source, make3D, material, maskDefault);
    }
};

std::vector<std::string> names(const ffgl::CFFGLPluginManager& p) {
    std::vector<std::string> out;
    for (const auto& param : p.GetParams()) out.push_back(param->GetName());
    return out;
}

const char* kPlainEffect = "void main() { fragColor = vec4(0.0); }\n";

}  // namespace

TEST(FrameworkSetup, EffectHasAllParametersWithDisplayNames) {
    plugin::Mirel_Kelvo fx;
    // Valid indices run from 0 to 22, which is why ParameterValuesFromTheHost expects index 23 to
    // be refused.
    ASSERT_EQ(fx.GetNumParams(), 23u);
    // What the host shows is the name with its underscores as spaces, for every parameter.
    for (const auto& p : fx.GetParams()) {
        std::string shown = p->GetName();
        std::replace(shown.begin(), shown.end(), '_', ' ');
        EXPECT_EQ(p->GetDisplayName(), shown);
    }
    EXPECT_TRUE(FXBaseView(fx).GenericInertia());
    EXPECT_TRUE(FXBaseView(fx).MotionReveal());
    EXPECT_TRUE(FXBaseView(fx).MotionFieldOn());
    EXPECT_TRUE(FXBaseView(fx).Make3D());
    EXPECT_EQ(FXBaseView(fx).DefaultMaterial(), 9);
    // Display names are set without raising parameter events.
    EXPECT_EQ(fx.PendingParamEventCount(), 0u);
}

TEST(FrameworkSetup, MaskDefaultsFollowTheSelector) {
    const struct {
        // Selector 1 moves the mask source to 1, selector 2 sets the scope to 0, and a value
        // outside these, such as 7, gives the same defaults as 0.
        int selector;
        float scope, source;
    } cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 0, 0}, {7, 1, 0}};
    for (const auto& c : cases) {
        TestEffect fx(kPlainEffect, false, 1, 0, c.selector);
        EXPECT_EQ(fx.GetParam("Scope")->GetDefault(), c.scope) << c.selector;
        EXPECT_EQ(fx.GetParam("Mask_Source")->GetDefault(), c.source) << c.selector;
    }
}

TEST(FrameworkSetup, MaterialIndexIsClamped) {
    const struct {
        // The stored row is held within 0 to 9: 12 becomes 9, -3 becomes 0, and both ends pass
        // unchanged.
        int in, stored;
    } cases[] = {{12, 9}, {-3, 0}, {4, 4}, {9, 9}, {0, 0}};
    // The temporary effect lives until the end of the full expression, so the view still reads a
    // live object.
    for (const auto& c : cases) EXPECT_EQ(FXBaseView(TestEffect(kPlainEffect, false, 1, c.in, 0)).DefaultMaterial(), c.stored);
}

TEST(FrameworkSetup, OwnMotionSensAndNoMake3DDropThoseParameters) {
    TestEffect fx(kPlainEffect, true, 0, 0, 0);
    const auto n = names(fx);
    for (const char* absent : {"Motion_Mode", "Motion", "Motion_Decay", "Studio_3D"})
        EXPECT_EQ(std::count(n.begin(), n.end(), absent), 0) << absent;
    EXPECT_FALSE(FXBaseView(fx).MotionReveal());
    EXPECT_FALSE(FXBaseView(fx).MotionFieldOn());
    EXPECT_FALSE(FXBaseView(fx).Make3D());
    EXPECT_EQ(n.front(), "Motion_Sens");
    EXPECT_EQ(n.back(), "Render_Scale");
    // A switch that is off is still defined, with the value 0, so the shader text has to test its
    // value and not whether it exists.
    EXPECT_NE(fx.GetFragmentShader().find("#define FX_MAKE_3D 0"), std::string::npos);
    EXPECT_NE(fx.GetFragmentShader().find("#define FX_MOTION_REVEAL 0"), std::string::npos);
}

TEST(FrameworkSetup, ParameterValuesFromTheHost) {
    plugin::Mirel_Kelvo fx;
    // These are positions in the parameter list, so a parameter added ahead of either one shifts
    // them.
    const std::uint32_t amount = 1, material = 16;
    EXPECT_EQ(fx.SetFloatParameter(amount, 1.5f), ffabi::FF_SUCCESS);
    EXPECT_FLOAT_EQ(fx.GetFloatParameter(amount), 1.5f) << "range values are not clamped";
    EXPECT_EQ(fx.SetFloatParameter(material, 11.f), ffabi::FF_SUCCESS);
    EXPECT_EQ(fx.GetParameterDisplay(material), "Digital");
    EXPECT_EQ(fx.SetFloatParameter(material, 12.f), ffabi::FF_SUCCESS);
    EXPECT_EQ(fx.GetParameterDisplay(material), "None") << "beyond the last option selects option 0";
    EXPECT_EQ(fx.SetFloatParameter(material, -1.f), ffabi::FF_SUCCESS);
    EXPECT_FLOAT_EQ(fx.GetFloatParameter(material), 0.f);
    // Ordered comparisons with NaN are false, so a range check made of comparisons alone could let
    // it through.
    EXPECT_EQ(fx.SetFloatParameter(amount, std::numeric_limits<float>::quiet_NaN()), ffabi::FF_FAIL);
    EXPECT_FLOAT_EQ(fx.GetFloatParameter(amount), 1.5f) << "a NaN from the host keeps the old value";
    EXPECT_EQ(fx.SetFloatParameter(23, 0.f), ffabi::FF_FAIL);
}

TEST(FrameworkSetup, MainTextIsIdenticalAcrossInstancesAndDeclaresEveryParameter) {
    plugin::Mirel_Kelvo a, b;
    const std::string text = a.BuildMainFragmentText();
    EXPECT_EQ(text, b.BuildMainFragmentText());
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. GLSL allows nothing but white space and comments ahead of the #version line.
    EXPECT_EQ(text.rfind("\n\t\t#version 410 core\n\t\tout vec4 fragColor;\n", 0), 0u);
    // The closing semicolon and line break keep a name from matching a longer one: Motion is not
    // satisfied by the declaration of Motion_Mode.
    for (const auto& p : a.GetParams())
        EXPECT_NE(text.find("uniform float " + p->GetName() + ";\n"), std::string::npos) << p->GetName();
}
