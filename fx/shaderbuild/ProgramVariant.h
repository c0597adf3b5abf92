// A variant of a complete program text: the same text with some float uniforms fixed as
// constants, so the compiler drops whatever they switch off. Pure text work.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fx::shaderbuild {

struct FixedUniform {
    std::string name;
    float value = 0.f;
};

// A GLSL float literal that reads back as exactly `value` (finite values only).
std::string floatLiteral(float value);

// The text with each fixed uniform's declaration line "uniform float NAME;" turned into
// "const float NAME = VALUE;", nothing else changed. Empty when a name is not declared exactly
// once that way (the caller then keeps the full program).
std::string variantText(std::string_view programText, const std::vector<FixedUniform>& fixed);

}  // namespace fx::shaderbuild
