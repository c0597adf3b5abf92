// The one way a program is specialised: a key of named bits, each with the text it changes. A
// bit is either a define placed right after the "#version 410 core" line (one GLSL text serving
// several programs, a define choosing each) or a float uniform's declaration turned into a
// constant of a fixed value (the compiler then drops whatever the value switches off). Keys that
// compare equal make the same text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gl {

class ProgramKey {
public:
    // "#define NAME" (value empty) or "#define NAME VALUE".
    ProgramKey& define(std::string name, std::string value = std::string());
    ProgramKey& define(std::string name, int value) { return define(std::move(name), std::to_string(value)); }
    // "uniform float NAME;" on a line of its own becomes "const float NAME = VALUE;".
    ProgramKey& constant(std::string name, float value);

    // The specialised text; empty when a constant's declaration is not in the text exactly once
    // on a line of its own, or its value is not finite (the caller then keeps the full program).
    // Defines go in the order they were added; a text without the version line takes none.
    std::string apply(std::string_view text) const;
    // The key's "#define" lines alone, each ending its line: for a text whose version line is
    // added after it is assembled.
    std::string defineLines() const;

    bool empty() const { return m_bits.empty(); }
    std::size_t size() const { return m_bits.size(); }
    bool operator==(const ProgramKey& o) const { return m_bits == o.m_bits; }
    bool operator!=(const ProgramKey& o) const { return !(*this == o); }

    struct Bit {
        enum class Kind { Define, Constant } kind;
        std::string name;
        std::string value;  // the define's value, or the constant's float literal
        float number = 0.f;  // the constant's value
        bool operator==(const Bit& o) const { return kind == o.kind && name == o.name && value == o.value; }
    };
    const std::vector<Bit>& bits() const { return m_bits; }

private:
    std::vector<Bit> m_bits;
};

// A GLSL float literal that reads back as exactly `value` (finite values only).
std::string floatLiteral(float value);

}  // namespace gl
