#include "fx/shaderbuild/ShaderAssembly.h"

#include <array>
#include <utility>

#include "GlslTexts.h"

namespace fxbuild {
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

void appendDefine(std::string& out, std::string_view name, bool on) {
    out += "#define ";
    out += name;
    out += on ? " 1" : " 0";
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

std::string_view safeMathLibrary() { return fxglsl::safemath; }

bool effectHandlesInertia(std::string_view effectSource) {
    return effectSource.find("bodyVel") != std::string_view::npos ||
           effectSource.find("inertia") != std::string_view::npos;
}

std::string defineBlock(const MainTextSwitches& switches) {
    std::string out;
    appendDefine(out, "FX_GENERIC_INERTIA", switches.genericInertia);
    out += '\n';
    appendDefine(out, "FX_MAKE_3D", switches.make3D);
    out += '\n';
    appendDefine(out, "FX_MOTION_REVEAL", switches.motionReveal);
    out +=
        "\nvec2 fxUV;"
        "\nvec2 fxUV0;"
        "\nuniform sampler2D revealField;"
        "\nuniform sampler2D inertiaField;"
        "\nuniform float fxInertiaPre;\n";
    return out;
}

std::string assembleMainText(std::string_view effectSource, const MainTextSwitches& switches) {
    return assembleMainText(effectSource, switches, fxglsl::common, fxglsl::wrapper);
}

std::string assembleMainText(std::string_view effectSource, const MainTextSwitches& switches,
                             std::string_view commonText, std::string_view wrapperText) {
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

    std::string body;
    body.reserve(commonText.size() + effect.size() + wrapperText.size());
    body += commonText;
    body += effect;
    body += wrapperText;

    // The library goes in after the rewrite: its bodies are the only raw calls allowed.
    std::string text = defineBlock(switches);
    text += safeMathLibrary();
    text += safeMathRewrite(std::move(body));
    return text;
}

}  // namespace fxbuild
