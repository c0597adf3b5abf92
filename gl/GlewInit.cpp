#include "gl/GlewInit.h"

#include <GL/glew.h>

#include <mutex>

#if !defined(_WIN32)
#include "gl/loader/GlProcAddress.h"
#endif

namespace gl {

namespace {

bool coreEntryPointsPresent() {
    return glCreateProgram && glCreateShader && glShaderSource && glCompileShader && glLinkProgram &&
           glUseProgram && glGenFramebuffers && glBindFramebuffer && glFramebufferTexture2D &&
           glCheckFramebufferStatus && glGenVertexArrays && glBindVertexArray && glGenBuffers &&
           glBufferData && glVertexAttribPointer && glEnableVertexAttribArray && glGetUniformLocation &&
           glUniform1f && glUniform2f && glUniform1i && glActiveTexture && glGenQueries && glBeginQuery &&
           glIsProgram && glDeleteProgram && glGetProgramInfoLog && glGetShaderInfoLog;
}

}  // namespace

bool initGlewOnce() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
#if !defined(_WIN32)
        // The private GLEW loads through the API of the host's current context.
        loader::selectGlLoaderApi();
#endif
        glewExperimental = GL_TRUE;
        const GLenum err = glewInit();
        // glewInit may itself leave GL_INVALID_ENUM behind (it asks for extensions the legacy way).
        for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
        }
        ok = (err == GLEW_OK || coreEntryPointsPresent());
    });
    return ok;
}

}  // namespace gl
