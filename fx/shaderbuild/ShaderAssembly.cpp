#include "fx/shaderbuild/ShaderAssembly.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "GlslTexts.h"

namespace fx::shaderbuild {
namespace {

// Applied in this order. Every replacement starts with "fx" and a capital letter, so none of
// them contains a name of the table and a rewritten call is never rewritten again.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSafeMathTable{{
    {"smoothstep", "fxSmoothstep"},
    {"normalize", "fxNormalize"},
    {"sqrt", "fxSqrt"},
    {"pow", "fxPow"},
    {"atan", "fxAtan"},
    {"log2", "fxLog2"},
    {"log", "fxLog"},
}};

// ASCII only on purpose: the verdict must not depend on the process locale, and bytes of UTF-8
// sequences in comments never count as identifier characters.
bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

void wholeCallReplace(std::string& text, std::string_view name, std::string_view replacement) {
    // An empty name would "match" before every parenthesis; there is nothing sensible to route.
    if (name.empty()) return;
    std::size_t pos = 0;
    while ((pos = text.find(name.data(), pos, name.size())) != std::string::npos) {
        // A full stop before the name is member or swizzle access; an identifier character
        // means the name is only the tail of a longer identifier ("inversesqrt").
        const bool startOk = pos == 0 || (!isIdentifierChar(text[pos - 1]) && text[pos - 1] != '.');
        bool isCall = false;
        if (startOk) {
            std::size_t after = pos + name.size();
            while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
            isCall = after < text.size() && text[after] == '(';
        }
        if (isCall) {
            text.replace(pos, name.size(), replacement.data(), replacement.size());
            pos += replacement.size();
        } else {
            ++pos;
        }
    }
}

std::string safeMathRewrite(std::string text) {
    for (const auto& [builtin, guarded] : kSafeMathTable) wholeCallReplace(text, builtin, guarded);
    return text;
}

std::string_view safeMathLibrary() { return fx::glsl::safemath; }

bool effectHandlesInertia(std::string_view effectSource) {
    return effectSource.find("bodyVel") != std::string_view::npos ||
           effectSource.find("inertia") != std::string_view::npos;
}

gl::ProgramKey instanceKey(const MainTextSwitches& switches) {
    gl::ProgramKey key;
    key.define("FX_GENERIC_INERTIA", switches.genericInertia ? 1 : 0)
        .define("FX_MAKE_3D", switches.make3D ? 1 : 0)
        .define("FX_MOTION_REVEAL", switches.motionReveal ? 1 : 0);
    return key;
}

std::string defineBlock(const MainTextSwitches& switches) {
    return instanceKey(switches).defineLines() +
           "vec2 fxUV;"
           "\nvec2 fxUV0;"
           "\nuniform sampler2D revealField;"
           "\nuniform sampler2D inertiaField;"
           "\nuniform float fxInertiaPre;\n";
}

std::string_view commonLibrary() { return fx::glsl::common; }

std::string assembleMainText(std::string_view effectSource, const MainTextSwitches& switches) {
    return assembleMainTextWithPieces(effectSource, switches, commonLibrary(), fx::glsl::wrapper).text;
}

MainText assembleMainTextWithPieces(std::string_view effectSource, const MainTextSwitches& switches,
                                    std::string_view library, std::string_view wrapper) {
    std::string effect(effectSource);

    // Only the first entry point is renamed: a second one is left to clash with the wrapper's
    // main, so the mistake shows up as a compile error instead of one of them being picked.
    constexpr std::string_view kEntry = "void main()";
    constexpr std::string_view kRenamedEntry = "void fxMainOstra()";
    if (const std::size_t at = effect.find(kEntry); at != std::string::npos) {
        effect.replace(at, kEntry.size(), kRenamedEntry);
    }

    // The wrapper sets fxUV (possibly displaced by inertia) before it calls the effect, so the
    // effect must read that instead of the raw varying. Plain text replacement, comments and
    // longer identifiers included; the common library and the wrapper keep the raw varying.
    constexpr std::string_view kVarying = "i_uv";
    constexpr std::string_view kGlobal = "fxUV";
    for (std::size_t at = effect.find(kVarying); at != std::string::npos;
         at = effect.find(kVarying, at + kGlobal.size())) {
        effect.replace(at, kVarying.size(), kGlobal);
    }

    // Define block, safe-math library, then the body (common library, effect, wrapper) rewritten
    // as one text. The library goes in unrewritten: its bodies are the only raw calls allowed.
    const std::string defines = defineBlock(switches);
    const std::string_view safeMath = safeMathLibrary();
    std::string body(library);
    body += effect;
    body += wrapper;

    MainText main;
    main.text = defines;
    main.text += safeMath;
    // The rewrite renames calls only, so every piece keeps its place and its line count.
    main.text += safeMathRewrite(std::move(body));
    int line = 1;
    for (const auto& [name, piece] : {std::pair<std::string_view, std::string_view>{"defines", defines},
                                      {"safemath.glsl", safeMath},
                                      {"common.glsl", library},
                                      {"effect", effect},
                                      {"wrapper.glsl", wrapper}}) {
        main.pieces.push_back({name, line});
        line += static_cast<int>(std::count(piece.begin(), piece.end(), '\n'));
    }
    return main;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// One log line with its location named, or the line as it is.
std::string nameLocation(std::string_view line, long linesBefore, const MainText& main) {
    std::size_t p = 0;
    for (std::string_view prefix : {std::string_view("ERROR: "), std::string_view("WARNING: ")})
        if (line.substr(0, prefix.size()) == prefix) p = prefix.size();
    // "S:L" or "S(L)": string number, separator, line number.
    std::size_t q = p;
    while (q < line.size() && isDigit(line[q])) ++q;
    std::size_t r = q + 1;
    while (r < line.size() && isDigit(line[r])) ++r;
    const bool location = q > p && q < line.size() && (line[q] == ':' || line[q] == '(') && r > q + 1 &&
                          r - q - 1 < 10;
    if (!location || main.pieces.empty()) return std::string(line);
    const long inMain = std::stol(std::string(line.substr(q + 1, r - q - 1))) - linesBefore;
    const PieceStart* piece = nullptr;
    for (const PieceStart& s : main.pieces)
        if (s.firstLine <= inMain) piece = &s;
    if (!piece) return std::string(line);
    std::string out(line.substr(0, p));
    out += piece->name;
    out += line[q];
    out += std::to_string(inMain - piece->firstLine + 1);
    out += line.substr(r);
    return out;
}

}  // namespace

std::string pieceLocations(std::string_view log, std::string_view programText, const MainText& main) {
    // The main text ends the program; the lines before it (the header) are not ours to name.
    const std::size_t at = programText.size() >= main.text.size() &&
                                   programText.substr(programText.size() - main.text.size()) == main.text
                               ? programText.size() - main.text.size()
                               : programText.find(main.text);
    if (at == std::string_view::npos) return std::string(log);
    const long linesBefore = static_cast<long>(std::count(programText.begin(), programText.begin() + at, '\n'));
    std::string out;
    std::size_t lineStart = 0;
    while (lineStart <= log.size()) {
        std::size_t lineEnd = log.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = log.size();
        out += nameLocation(log.substr(lineStart, lineEnd - lineStart), linesBefore, main);
        if (lineEnd < log.size()) out += '\n';
        lineStart = lineEnd + 1;
    }
    return out;
}

}  // namespace fx::shaderbuild
