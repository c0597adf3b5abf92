#include "fx/shaderbuild/ProgramVariant.h"

#include <cmath>
#include <cstdio>

namespace fx::shaderbuild {

std::string floatLiteral(float value) {
    char buffer[32];
    // Nine significant digits carry every float exactly.
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(value));
    std::string text = buffer;
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string variantText(std::string_view programText, const std::vector<FixedUniform>& fixed) {
    std::string text(programText);
    for (const FixedUniform& f : fixed) {
        if (!std::isfinite(f.value)) return std::string();
        const std::string declaration = "uniform float " + f.name + ";";
        std::size_t found = std::string::npos;
        int count = 0;
        for (std::size_t at = text.find(declaration); at != std::string::npos;
             at = text.find(declaration, at + declaration.size())) {
            // A whole line of its own: only blanks before it on its line.
            std::size_t lineStart = at;
            while (lineStart > 0 && (text[lineStart - 1] == ' ' || text[lineStart - 1] == '\t')) --lineStart;
            const bool ownLine = lineStart == 0 || text[lineStart - 1] == '\n';
            const std::size_t end = at + declaration.size();
            if (!ownLine || (end < text.size() && text[end] != '\n')) continue;
            found = at;
            ++count;
        }
        if (count != 1) return std::string();
        text.replace(found, declaration.size(),
                     "const float " + f.name + " = " + floatLiteral(f.value) + ";");
    }
    return text;
}

}  // namespace fx::shaderbuild
