#pragma once

#include <string>

namespace fxgl {

// One line per compile or link error: prefix + log on the debugger output (standard error
// outside Windows) followed by a separate "\n", then on standard output with a line end.
void reportShaderError(const char* prefix, const std::string& log);

}  // namespace fxgl
