/*
 * Writes an error line to the debugger output on Windows or to standard error elsewhere, then
 * repeats it on standard output, flushing the C streams after each line.
 */
#include "gl/ShaderLog.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace gl {

void reportShaderError(const char* prefix, const std::string& log) {
    const std::string line = std::string(prefix) + log;
#if defined(_WIN32)
    OutputDebugStringA(line.c_str());
    OutputDebugStringA("\n");
#else
    std::fputs(line.c_str(), stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
#endif
    std::fputs(line.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

}  // namespace gl
