// Every debris pass's input rows against the text it really compiles, for every material: each
// row declared exactly once with its type, samplers on units of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GlslTexts.h"
#include "fx/debris/Debris.h"
#include "fx/debris/DebrisTexts.h"
#include "fx/debris/Materials.h"
#include "gl/PassInputs.h"

namespace {

std::string textOfDebrisPass(const std::string& pass, const fx::debris::Material& m) {
    if (pass == "simulation") return fx::debris::simulationText();
    if (pass == "atlas") return fx::glsl::debris_atlas_fs;
    if (pass == "table") return fx::debris::tableText(m);
    if (pass == "composite") return fx::debris::compositeText(m);
    if (pass == "bins") return fx::debris::binText();
    return std::string();
}

TEST(DebrisPassInputs, EveryRowIsDeclaredByItsPassForEveryMaterial) {
    const std::vector<fx::debris::DebrisPassInputs> passes = fx::debris::debrisPassInputs();
    ASSERT_FALSE(passes.empty());
    for (const fx::debris::Material& m : fx::debris::kMaterials)
        for (const fx::debris::DebrisPassInputs& p : passes) {
            SCOPED_TRACE(std::string(p.pass) + ", shape " + std::to_string(m.mShape));
            const std::string text = textOfDebrisPass(p.pass, m);
            ASSERT_FALSE(text.empty()) << "no text for the pass";
            EXPECT_EQ(gl::undeclaredInputs(p.rows, text), std::vector<std::string>{});
            EXPECT_EQ(gl::unitProblems(p.rows), std::vector<std::string>{});
        }
}

}  // namespace
