// Linux and other POSIX systems: the current EGL context, else the current GLX context. Both
// are looked up at run time so the plug-in links neither and works in EGL and GLX hosts alike.
#if !defined(_WIN32) && !defined(__APPLE__)
#include <dlfcn.h>

#include "gl/ContextId.h"

namespace gl {

namespace {

using GetCurrentFn = void* (*)();

GetCurrentFn lookup(const char* library, const char* symbol) {
    if (void* sym = dlsym(RTLD_DEFAULT, symbol)) return reinterpret_cast<GetCurrentFn>(sym);
    // The library may be loaded privately (RTLD_LOCAL) by the host; never load it ourselves.
    if (void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) {
        void* sym = dlsym(handle, symbol);
        dlclose(handle);
        return reinterpret_cast<GetCurrentFn>(sym);
    }
    return nullptr;
}

}  // namespace

ContextHandle currentContext() {
    static GetCurrentFn egl = lookup("libEGL.so.1", "eglGetCurrentContext");
    static GetCurrentFn glx = lookup("libGLX.so.0", "glXGetCurrentContext");
    if (egl) {
        if (void* ctx = egl()) return ctx;
    }
    if (glx) return glx();
    return nullptr;
}

}  // namespace gl
#endif
