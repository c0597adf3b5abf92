// The one place host/ gets its OpenGL declarations from. On Linux libOpenGL exports every core
// entry point, so prototypes are enough; a Windows backend swaps in a loader here.
// Never included from a public header: tests include GLEW, which refuses to follow gl.h.
#pragma once

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>
