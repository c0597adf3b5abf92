// Windows GL entry points for host/: see host/GlApi.h.
#include <cstdint>
#include <mutex>

#include "host/GlApi.h"

namespace host {

#define OK_HOST_GL_DEFINE(type, name) type name = nullptr;
OK_HOST_GL_FUNCTIONS(OK_HOST_GL_DEFINE)
#undef OK_HOST_GL_DEFINE

namespace {

// wglGetProcAddress answers null for the OpenGL 1.1 functions on most drivers (they live in
// opengl32.dll itself), and some drivers answer 1, 2, 3 or -1 instead of null for a name they
// do not know: both are "not found".
void* lookupEntryPoint(HMODULE opengl32, const char* name) {
    if (FARPROC exported = GetProcAddress(opengl32, name)) return reinterpret_cast<void*>(exported);
    PROC proc = wglGetProcAddress(name);
    const auto value = reinterpret_cast<std::intptr_t>(proc);
    if (value == 0 || value == 1 || value == 2 || value == 3 || value == -1) return nullptr;
    return reinterpret_cast<void*>(proc);
}

template <typename Fn>
void assign(Fn& pointer, void* address) {
    pointer = reinterpret_cast<Fn>(address);
}

}  // namespace

bool loadGlFunctions(std::string& error) {
    static std::mutex mutex;
    static bool loaded = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (loaded) return true;
    if (!wglGetCurrentContext()) {
        error = "loading GL entry points needs a current context";
        return false;
    }
    HMODULE opengl32 = GetModuleHandleW(L"opengl32.dll");
    if (!opengl32) {
        error = "opengl32.dll is not loaded";
        return false;
    }
    std::string missing;
#define OK_HOST_GL_LOAD(type, name)                                    \
    if (void* address = lookupEntryPoint(opengl32, #name)) {           \
        assign(name, address);                                         \
    } else {                                                           \
        missing += (missing.empty() ? "" : ", ") + std::string(#name); \
    }
    OK_HOST_GL_FUNCTIONS(OK_HOST_GL_LOAD)
#undef OK_HOST_GL_LOAD
    if (!missing.empty()) {
        error = "the driver lacks " + missing;
        return false;
    }
    loaded = true;
    return true;
}

}  // namespace host
