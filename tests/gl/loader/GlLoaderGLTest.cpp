// The plug-in's private GL loader in the test's surfaceless EGL context: it picks EGL, its GL
// entry points are EGL's, and GLX names never get an EGL stub (calling one returns garbage).
#include <EGL/egl.h>
#include <GL/glew.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "gl/GlewInit.h"
#include "gl/loader/GlProcAddress.h"
#include "tests/support/GlTestEnvironment.h"

namespace {
class GlLoaderGLTest : public tests::support::GlTest {};
}  // namespace

TEST_F(GlLoaderGLTest, EglContextLoadsThroughEgl) {
    ASSERT_TRUE(gl::initGlewOnce());
    EXPECT_EQ(gl::loader::selectGlLoaderApi(), gl::loader::GlLoaderApi::Egl);
    for (const char* name : {"glCreateProgram", "glBindFramebuffer", "glDispatchCompute", "glGenQueries"}) {
        SCOPED_TRACE(name);
        void* viaLoader = gl::loader::glProcAddress(name);
        ASSERT_NE(viaLoader, nullptr);
        EXPECT_EQ(viaLoader, reinterpret_cast<void*>(eglGetProcAddress(name)));
    }
    // GLEW's table holds the same functions.
    EXPECT_EQ(reinterpret_cast<void*>(glCreateProgram), gl::loader::glProcAddress("glCreateProgram"));
}

TEST_F(GlLoaderGLTest, GlxNamesComeFromGlxAloneOrNowhere) {
    void* glx = dlopen("libGLX.so.0", RTLD_LAZY | RTLD_NOLOAD);
    for (const char* name : {"glXGetCurrentDisplay", "glXQueryVersion"}) {
        SCOPED_TRACE(name);
        void* expected = glx ? dlsym(glx, name) : nullptr;
        EXPECT_EQ(gl::loader::glProcAddress(name), expected);
    }
    if (glx) dlclose(glx);
}
