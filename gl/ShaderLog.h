#pragma once

#include <string>

namespace gl {

// One line per compile or link error: prefix + the driver's log, unchanged, on the debugger
// output (standard error outside Windows) followed by a separate "\n", then on standard output
// with a line end and a flush. Nothing goes to the host.
void reportShaderError(const char* prefix, const std::string& log);

}  // namespace gl
