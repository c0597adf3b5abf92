// What a program variant may fix: how an effect's own text uses a uniform. Pure text work.
#pragma once

#include <string>
#include <string_view>

namespace fx::shaderbuild {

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
