// What a program variant may fix: whether an effect's text reads a uniform or only hands it to
// the framework.
#include <gtest/gtest.h>

#include <string>

#include "fx/shaderbuild/ProgramVariant.h"

// Each text is classified for Volume_3D, with vol3D as the call that may receive it.
// OnlyAsArgument needs the bare name as the last argument of vol3D at each of its uses: an
// expression such as Volume_3D * 2.0, a middle position, another function or one further read
// gives Other. Mentions in comments and longer identifiers such as Volume_3Dx count as no use.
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
    // With an empty function name a plain read still gives Other, and an absent uniform None.
    EXPECT_EQ(fx::shaderbuild::identifierUse("x = Studio_3D;", "Studio_3D", ""), IdentifierUse::Other);
    EXPECT_EQ(fx::shaderbuild::identifierUse("x = 1.0;", "Studio_3D", ""), IdentifierUse::None);
}
