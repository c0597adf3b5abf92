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

// How a GLSL text (comments left out) uses an identifier, for deciding whether a variant may fix
// it: an effect's own text that reads a uniform the framework tests against a threshold would
// see the fixed value instead of the real one.
enum class IdentifierUse {
    None,            // never named
    OnlyAsArgument,  // only ever as the whole last argument of calls to the given function
    Other,           // anywhere else
};
IdentifierUse identifierUse(std::string_view text, std::string_view name, std::string_view function);

}  // namespace fx::shaderbuild
