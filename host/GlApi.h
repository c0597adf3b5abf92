// The one place host/ gets its OpenGL declarations from. On Linux libOpenGL exports every core
// entry point, so prototypes are enough. On Windows opengl32.dll exports only OpenGL 1.1 and the
// rest comes from the driver once a context is current: every entry point host/ calls is a
// pointer in namespace host, filled by loadGlFunctions() (win32/GlApiWin32.cpp). Host code
// lives in namespace host, so the same unqualified calls compile on both platforms.
// Never included from a public header: tests include GLEW, which refuses to follow gl.h.
#pragma once

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX 1
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN 1
#endif
#include <windows.h>
// No GL_GLEXT_PROTOTYPES: only the function pointer types.
#include <GL/glcorearb.h>

#include <string>

// Every entry point host/ uses. A call to one missing here does not compile on Windows.
#define OK_HOST_GL_FUNCTIONS(X)                                    \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                     \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                       \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                           \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                           \
    X(PFNGLBINDBUFFERBASEPROC, glBindBufferBase)                   \
    X(PFNGLBINDBUFFERRANGEPROC, glBindBufferRange)                 \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                 \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)               \
    X(PFNGLBINDSAMPLERPROC, glBindSampler)                         \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                         \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                 \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)     \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)             \
    X(PFNGLBUFFERDATAPROC, glBufferData)                           \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)   \
    X(PFNGLCLEARPROC, glClear)                                     \
    X(PFNGLCLEARCOLORPROC, glClearColor)                           \
    X(PFNGLCOLORMASKPROC, glColorMask)                             \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                     \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                     \
    X(PFNGLCREATESHADERPROC, glCreateShader)                       \
    X(PFNGLCULLFACEPROC, glCullFace)                               \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                     \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)           \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                     \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                     \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)         \
    X(PFNGLDELETESAMPLERSPROC, glDeleteSamplers)                   \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                       \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                   \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)           \
    X(PFNGLDEPTHFUNCPROC, glDepthFunc)                             \
    X(PFNGLDEPTHMASKPROC, glDepthMask)                             \
    X(PFNGLDETACHSHADERPROC, glDetachShader)                       \
    X(PFNGLDISABLEPROC, glDisable)                                 \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                           \
    X(PFNGLENABLEPROC, glEnable)                                   \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray) \
    X(PFNGLENDQUERYPROC, glEndQuery)                               \
    X(PFNGLFINISHPROC, glFinish)                                   \
    X(PFNGLFLUSHPROC, glFlush)                                     \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)       \
    X(PFNGLFRONTFACEPROC, glFrontFace)                             \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                           \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                 \
    X(PFNGLGENQUERIESPROC, glGenQueries)                           \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)               \
    X(PFNGLGENSAMPLERSPROC, glGenSamplers)                         \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                         \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                 \
    X(PFNGLGETBOOLEANVPROC, glGetBooleanv)                         \
    X(PFNGLGETERRORPROC, glGetError)                               \
    X(PFNGLGETFLOATVPROC, glGetFloatv)                             \
    X(PFNGLGETINTEGER64I_VPROC, glGetInteger64i_v)                 \
    X(PFNGLGETINTEGERI_VPROC, glGetIntegeri_v)                     \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                         \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)             \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                       \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)               \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                         \
    X(PFNGLGETSTRINGPROC, glGetString)                             \
    X(PFNGLGETTEXIMAGEPROC, glGetTexImage)                         \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)           \
    X(PFNGLISBUFFERPROC, glIsBuffer)                               \
    X(PFNGLISENABLEDPROC, glIsEnabled)                             \
    X(PFNGLISFRAMEBUFFERPROC, glIsFramebuffer)                     \
    X(PFNGLISPROGRAMPROC, glIsProgram)                             \
    X(PFNGLISQUERYPROC, glIsQuery)                                 \
    X(PFNGLISRENDERBUFFERPROC, glIsRenderbuffer)                   \
    X(PFNGLISSHADERPROC, glIsShader)                               \
    X(PFNGLISTEXTUREPROC, glIsTexture)                             \
    X(PFNGLISVERTEXARRAYPROC, glIsVertexArray)                     \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                         \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                         \
    X(PFNGLPOLYGONMODEPROC, glPolygonMode)                         \
    X(PFNGLREADBUFFERPROC, glReadBuffer)                           \
    X(PFNGLREADPIXELSPROC, glReadPixels)                           \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)         \
    X(PFNGLSAMPLERPARAMETERIPROC, glSamplerParameteri)             \
    X(PFNGLSCISSORPROC, glScissor)                                 \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                       \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                           \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                     \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                     \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                             \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                           \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)         \
    X(PFNGLVIEWPORTPROC, glViewport)

namespace host {

#define OK_HOST_GL_DECLARE(type, name) extern type name;
OK_HOST_GL_FUNCTIONS(OK_HOST_GL_DECLARE)
#undef OK_HOST_GL_DECLARE

// Fills every pointer above from the calling thread's current context: 1.1 entry points from
// opengl32.dll's exports, the rest through wglGetProcAddress. Done once per process (every
// context of ours comes from the same driver and pixel format); false, with the names that are
// missing, when the driver lacks any of them.
bool loadGlFunctions(std::string& error);

}  // namespace host

#else

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>

#endif
