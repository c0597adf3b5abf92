// GLEW is initialised once per process, on the first instantiation; its answer is kept.
#pragma once

namespace gl {

// Initialises GLEW in the current context on the first call and returns the kept answer on
// every later call. On Linux the GLEW is the plug-in's own (linked in, hidden) and loads its
// entry points through the host's current EGL or GLX context (gl/loader/GlProcAddress.h). A GLEW built for GLX reports "no GLX display" inside an EGL context although
// it has loaded every core entry point; that answer counts as success when the entry points
// the plug-in needs are present.
bool initGlewOnce();

}  // namespace gl
