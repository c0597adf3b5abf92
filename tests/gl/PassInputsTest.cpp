// Pass-input rows read against a GLSL text: a row missing, declared twice or with another type is
// named, and so is a sampler without a unit of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl/PassInputs.h"

TEST(PassInputRows, MissingTwiceDeclaredAndMistypedInputsAreNamed) {
    const std::vector<gl::InputDeclaration> rows{{"amount", gl::GlslType::Float, -1},
                                                 {"src", gl::GlslType::Sampler2D, 0},
                                                 {"Block", gl::GlslType::UniformBlock, 0}};
    EXPECT_EQ(gl::undeclaredInputs(rows, "uniform float amount;\nuniform sampler2D src;\nlayout(std140) uniform Block\n{"),
              std::vector<std::string>{});
    EXPECT_EQ(gl::undeclaredInputs(rows, "uniform int amount;\nuniform sampler2D src;\nuniform sampler2D src;\n"),
              (std::vector<std::string>{"uniform float amount;", "uniform sampler2D src;", "uniform Block\n"}));
    const std::vector<gl::InputDeclaration> badUnits{{"a", gl::GlslType::Sampler2D, 2},
                                                     {"b", gl::GlslType::USampler2D, 2},
                                                     {"c", gl::GlslType::Sampler2D, -1},
                                                     {"d", gl::GlslType::Float, 1}};
    EXPECT_EQ(gl::unitProblems(badUnits), (std::vector<std::string>{"b shares its unit with a", "c has no unit",
                                                                    "d has a unit"}));
}
