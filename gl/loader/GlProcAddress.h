// Where the plug-in's private GLEW finds its GL entry points: through the API of the context
// the host made current (EGL or GLX), else straight from the GL library the process loaded.
// Nothing here is linked at build time: the host's libraries are looked up with dlopen
// (RTLD_NOLOAD, so only what the host already loaded counts) and dlsym.
#pragma once

namespace gl::loader {

enum class GlLoaderApi { None, Egl, Glx, Library };

// Looks at the calling thread's current context and chooses where entry points come from
// from now on; returns the choice. initGlewOnce calls it right before GLEW loads.
GlLoaderApi selectGlLoaderApi();
// The last choice (None before the first).
GlLoaderApi glLoaderApi();
const char* glLoaderApiName(GlLoaderApi api);
// One entry point by name, through the chosen API, falling back to the GL library's own
// symbol table; null when neither has it.
void* glProcAddress(const char* name);

}  // namespace gl::loader
