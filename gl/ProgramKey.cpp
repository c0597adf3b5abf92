/*
 * Turns GLSL text into a specialised copy, driven by an ordered list of bits. define and constant
 * only append to m_bits and return the key for chaining, so a bad constant goes unnoticed until
 * apply meets it. apply edits its own copy of the text, rewriting the constants first and
 * inserting the defines last. It returns an empty string as soon as one constant cannot be placed,
 * so a half-specialised text never gets out.
 */
#include "gl/ProgramKey.h"

#include <cmath>
#include <cstdio>

namespace gl {

namespace {

constexpr std::string_view kVersion = "#version 410 core\n";

// The one place of "uniform float NAME;" standing on a line of its own; npos when there is not
// exactly one.
std::size_t soleDeclaration(const std::string& text, const std::string& declaration) {
    std::size_t found = std::string::npos;
    int count = 0;
    for (std::size_t at = text.find(declaration); at != std::string::npos;
         at = text.find(declaration, at + declaration.size())) {
        // A whole line of its own: only blanks before it on its line.
        std::size_t lineStart = at;
        while (lineStart > 0 && (text[lineStart - 1] == ' ' || text[lineStart - 1] == '\t')) --lineStart;
        const bool ownLine = lineStart == 0 || text[lineStart - 1] == '\n';
        const std::size_t end = at + declaration.size();
        // A blank, comment or carriage return after the semicolon rules the match out too.
        if (!ownLine || (end < text.size() && text[end] != '\n')) continue;
        found = at;
        ++count;
    }
    return count == 1 ? found : std::string::npos;
}

}  // namespace

ProgramKey& ProgramKey::define(std::string name, std::string value) {
    m_bits.push_back({Bit::Kind::Define, std::move(name), std::move(value), 0.f});
    return *this;
}

ProgramKey& ProgramKey::constant(std::string name, float value) {
    // A value that is not finite is still listed, with no literal, so that apply gives up on it
    // instead of passing over it.
    m_bits.push_back({Bit::Kind::Constant, std::move(name), std::isfinite(value) ? floatLiteral(value) : "", value});
    return *this;
}

std::string ProgramKey::defineLines() const {
    std::string defines;
    for (const Bit& b : m_bits)
        if (b.kind == Bit::Kind::Define) defines += "#define " + b.name + (b.value.empty() ? "" : " " + b.value) + "\n";
    return defines;
}

std::string ProgramKey::apply(std::string_view programText) const {
    std::string text(programText);
    const std::string defines = defineLines();
    for (const Bit& b : m_bits) {
        if (b.kind == Bit::Kind::Define) continue;
        if (!std::isfinite(b.number)) return std::string();
        const std::string declaration = "uniform float " + b.name + ";";
        const std::size_t at = soleDeclaration(text, declaration);
        if (at == std::string::npos) return std::string();
        // With 0.5, "uniform float gain;" becomes "const float gain = 0.5;". Each edit moves the
        // text behind it, so positions are searched afresh per bit. A second constant of the same
        // name finds no declaration left and makes apply return empty.
        text.replace(at, declaration.size(), "const float " + b.name + " = " + b.value + ";");
    }
    const std::size_t version = text.find(kVersion);
    if (!defines.empty() && version != std::string::npos) text.insert(version + kVersion.size(), defines);
    return text;
}

std::string floatLiteral(float value) {
    char buffer[32];
    // Nine significant digits carry every float exactly.
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    std::string text = buffer;
    // 1 prints as "1", an integer in GLSL, and becomes "1.0"; 0.5 and 1e+10 already read as
    // floats.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace gl
