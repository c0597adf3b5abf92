#include "gl/loader/GlProcAddress.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace gl::loader {

namespace {

using GetProc = void* (*)(const char*);
using GetCurrent = void* (*)();

struct Loader {
    GlLoaderApi api = GlLoaderApi::None;
    GetProc getProc = nullptr;  // eglGetProcAddress or glXGetProcAddressARB
    void* library = nullptr;    // the GL library the process loaded (dispatch or full libGL)
};

std::mutex g_mutex;
Loader g_loader;

// A library the host already loaded, or null: never loads one of its own.
void* loaded(const char* soname) { return dlopen(soname, RTLD_LAZY | RTLD_NOLOAD); }

template <class F>
F symbol(void* handle, const char* name) {
    return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}

// The GLX library the host loaded (a reference the caller closes), or null.
void* glxLibrary() {
    void* glx = loaded("libGLX.so.0");
    return glx ? glx : loaded("libGL.so.1");
}

// The GetProcAddress a linked call would reach: the process's own definition first, so that a
// host which interposes it (a tracing layer, or our benchmark counting GL calls) sees the
// plug-in's loads as it sees any library's; else the one of the library the host loaded.
GetProc procAddressOf(void* handle, const char* procName) {
    if (const auto global = reinterpret_cast<GetProc>(dlsym(RTLD_DEFAULT, procName))) return global;
    return symbol<GetProc>(handle, procName);
}

// The API's GetProcAddress when that API has a context current on this thread.
GetProc currentApi(const char* const* sonames, const char* currentName, const char* procName) {
    for (const char* const* s = sonames; *s; ++s) {
        void* handle = loaded(*s);
        if (!handle) continue;
        const auto current = symbol<GetCurrent>(handle, currentName);
        const auto getProc = procAddressOf(handle, procName);
        // The reference taken by dlopen stays: GLEW keeps pointers into this library.
        if (current && getProc && current()) return getProc;
        dlclose(handle);
    }
    return nullptr;
}

Loader choose() {
    static const char* const kEgl[] = {"libEGL.so.1", nullptr};
    static const char* const kGlx[] = {"libGLX.so.0", "libGL.so.1", nullptr};
    static const char* const kLibrary[] = {"libOpenGL.so.0", "libGL.so.1", nullptr};
    Loader l;
    for (const char* const* s = kLibrary; *s && !l.library; ++s) l.library = loaded(*s);
    if ((l.getProc = currentApi(kEgl, "eglGetCurrentContext", "eglGetProcAddress")))
        l.api = GlLoaderApi::Egl;
    else if ((l.getProc = currentApi(kGlx, "glXGetCurrentContext", "glXGetProcAddressARB")))
        l.api = GlLoaderApi::Glx;
    else if (l.library)
        l.api = GlLoaderApi::Library;
    return l;
}

}  // namespace

GlLoaderApi selectGlLoaderApi() {
    const Loader l = choose();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loader = l;
    return l.api;
}

GlLoaderApi glLoaderApi() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_loader.api;
}

const char* glLoaderApiName(GlLoaderApi api) {
    switch (api) {
        case GlLoaderApi::Egl: return "EGL";
        case GlLoaderApi::Glx: return "GLX";
        case GlLoaderApi::Library: return "GL library";
        case GlLoaderApi::None: break;
    }
    return "none";
}

void* glProcAddress(const char* name) {
    Loader l;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        l = g_loader;
    }
    if (l.api == GlLoaderApi::None) {
        selectGlLoaderApi();
        std::lock_guard<std::mutex> lock(g_mutex);
        l = g_loader;
    }
    // GLX's own functions come from GLX alone: an EGL GetProcAddress may answer any name with
    // a stub, and a GLX function called through one returns garbage.
    if (std::strncmp(name, "glX", 3) == 0) {
        if (l.api == GlLoaderApi::Glx) return l.getProc(name);
        void* glx = glxLibrary();
        void* p = symbol<void*>(glx, name);
        if (glx) dlclose(glx);
        return p;
    }
    void* p = l.getProc ? l.getProc(name) : nullptr;
    if (!p && l.library) p = dlsym(l.library, name);
    return p;
}

}  // namespace gl::loader

// GLEW's archive is linked with its three GLX references renamed to these (gl/CMakeLists.txt):
// its loads go through the host's current API, and a plug-in in an EGL host needs no GLX library.
extern "C" {

void* okglew_getProcAddress(const unsigned char* name) {
    return gl::loader::glProcAddress(reinterpret_cast<const char*>(name));
}

// Reached only from GLEW's GLX extension set-up, which runs after a GLX display was found:
// answered by the host's GLX library, or "no GLX" when the process has none.
int okglew_queryVersion(void* display, int* major, int* minor) {
    using Query = int (*)(void*, int*, int*);
    void* glx = gl::loader::glxLibrary();
    const auto query = gl::loader::symbol<Query>(glx, "glXQueryVersion");
    const int answer = query ? query(display, major, minor) : 0;
    if (glx) dlclose(glx);
    return answer;
}

const char* okglew_clientString(void* display, int name) {
    using ClientString = const char* (*)(void*, int);
    void* glx = gl::loader::glxLibrary();
    const auto get = gl::loader::symbol<ClientString>(glx, "glXGetClientString");
    const char* answer = get ? get(display, name) : nullptr;
    if (glx) dlclose(glx);
    return answer;
}

}  // extern "C"
