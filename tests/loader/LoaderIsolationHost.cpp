// A host with a GL function table of its own (the shared libGLEW, as many hosts link it) that
// loads the plug-in through dlopen and drives it in one of three contexts: surfaceless EGL, EGL
// on an X display with a pbuffer, or GLX with a pbuffer. It proves the two tables stay apart:
//   - the host points entries of its table at counting wrappers before the plug-in initialises
//     its GL loader; they must still be there afterwards (the plug-in wrote nothing into them);
//   - no call the plug-in makes may go through those wrappers (it uses a table of its own);
//   - after the host initialises its GLEW again mid-session, the plug-in keeps working;
//   - every frame succeeds, draws into the host's framebuffer and leaves no GL error.
//   loader_isolation_host surfaceless|egl|glx PLUGIN.so
// Exit 0 when every check holds, 1 on a breach, 77 when the context cannot be made here (1 in CI).
#include <GL/glew.h>
// After GLEW: the GLX and EGL headers find its GL declarations already there.
#include <EGL/egl.h>
#include <GL/glx.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ffabi/FFGLAbi.h"
#include "host/GlContext.h"
#include "tests/support/RequireGl.h"

using namespace ffabi;

namespace {

// 77 (skipped) without a context, unless CI or OK_REQUIRE_GL asks for one.
const int kSkip = tests::support::noGlExitCode();
constexpr int kSize = 64;
int g_failures = 0;
unsigned long g_tableCalls = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAIL: %s\n", what.c_str());
        ++g_failures;
    }
}

// Counting wrappers for entries of the host's GLEW table the plug-in needs every frame.
#define OK_COUNTED(Name, Ret, Params, Args)           \
    decltype(__glew##Name) real##Name = nullptr;      \
    Ret GLAPIENTRY counted##Name Params {             \
        ++g_tableCalls;                               \
        return real##Name Args;                       \
    }
OK_COUNTED(UseProgram, void, (GLuint p), (p))
OK_COUNTED(BindFramebuffer, void, (GLenum t, GLuint f), (t, f))
OK_COUNTED(BindVertexArray, void, (GLuint a), (a))
OK_COUNTED(ActiveTexture, void, (GLenum u), (u))
OK_COUNTED(CreateProgram, GLuint, (), ())
OK_COUNTED(GenFramebuffers, void, (GLsizei n, GLuint* f), (n, f))
#undef OK_COUNTED

// The host (re)initialises its GLEW and points the entries at its wrappers.
bool initialiseHostGlew() {
    glewExperimental = GL_FALSE;  // the plug-in sets its own to true: this one must stay false
    const GLenum err = glewInit();
    while (glGetError() != GL_NO_ERROR) {
    }
    // A GLEW built for GLX answers "no GLX display" in an EGL context after loading the core.
    if ((err != GLEW_OK && err != GLEW_ERROR_NO_GLX_DISPLAY) || !__glewUseProgram) return false;
#define OK_INSTALL(Name)           \
    real##Name = __glew##Name;     \
    __glew##Name = counted##Name;
    OK_INSTALL(UseProgram)
    OK_INSTALL(BindFramebuffer)
    OK_INSTALL(BindVertexArray)
    OK_INSTALL(ActiveTexture)
    OK_INSTALL(CreateProgram)
    OK_INSTALL(GenFramebuffers)
#undef OK_INSTALL
    return true;
}

bool hostTableIntact() {
    return __glewUseProgram == countedUseProgram && __glewBindFramebuffer == countedBindFramebuffer &&
           __glewBindVertexArray == countedBindVertexArray && __glewActiveTexture == countedActiveTexture &&
           __glewCreateProgram == countedCreateProgram && __glewGenFramebuffers == countedGenFramebuffers &&
           glewExperimental == GL_FALSE;
}

// --- contexts ---------------------------------------------------------------------------------

struct Context {
    std::unique_ptr<host::GlContext> surfaceless;
    Display* x = nullptr;
    EGLDisplay egl = EGL_NO_DISPLAY;
    GLXPbuffer glxPbuffer = 0;
    GLXContext glx = nullptr;
    std::string error;
};

bool makeSurfaceless(Context& c) {
    c.surfaceless = host::GlContext::create(c.error);
    return c.surfaceless && c.surfaceless->makeCurrent();
}

bool makeEglOnX(Context& c) {
    c.egl = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(c.x));
    if (c.egl == EGL_NO_DISPLAY || !eglInitialize(c.egl, nullptr, nullptr)) return (c.error = "no EGL display"), false;
    if (!eglBindAPI(EGL_OPENGL_API)) return (c.error = "no desktop GL through EGL"), false;
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_RED_SIZE,     8,                EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(c.egl, configAttributes, &config, 1, &count) || count < 1)
        return (c.error = "no EGL pbuffer config"), false;
    const EGLint pbufferAttributes[] = {EGL_WIDTH, kSize, EGL_HEIGHT, kSize, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(c.egl, config, pbufferAttributes);
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 1,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(c.egl, config, EGL_NO_CONTEXT, contextAttributes);
    if (surface == EGL_NO_SURFACE || context == EGL_NO_CONTEXT) return (c.error = "no EGL 4.1 core context"), false;
    return eglMakeCurrent(c.egl, surface, surface, context) == EGL_TRUE;
}

bool makeGlx(Context& c) {
    const int configAttributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                                    GLX_RED_SIZE,      8,               None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(c.x, DefaultScreen(c.x), configAttributes, &count);
    if (!configs || count < 1) return (c.error = "no GLX pbuffer config"), false;
    const GLXFBConfig config = configs[0];
    XFree(configs);
    auto createContext = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (!createContext) return (c.error = "no glXCreateContextAttribsARB"), false;
    const int contextAttributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 4, GLX_CONTEXT_MINOR_VERSION_ARB, 1,
                                     GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
    c.glx = createContext(c.x, config, nullptr, True, contextAttributes);
    const int pbufferAttributes[] = {GLX_PBUFFER_WIDTH, kSize, GLX_PBUFFER_HEIGHT, kSize, None};
    c.glxPbuffer = glXCreatePbuffer(c.x, config, pbufferAttributes);
    if (!c.glx || !c.glxPbuffer) return (c.error = "no GLX 4.1 core context"), false;
    return glXMakeContextCurrent(c.x, c.glxPbuffer, c.glxPbuffer, c.glx) == True;
}

// --- the plug-in ------------------------------------------------------------------------------

FFMixed pointerArg(void* p) {
    FFMixed m;
    m.PointerValue = p;
    return m;
}

FFMixed uintArg(FFUInt32 v) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = v;
    return m;
}

struct HostTargets {
    GLuint input = 0, output = 0, fbo = 0;
};

GLuint makeTexture(const std::vector<unsigned char>& rgba) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// One frame: the host clears its framebuffer to a colour the effect never makes from this
// input, calls the plug-in and reads back.
void frame(PlugMainFn plugMain, void* instance, const HostTargets& t, const char* when) {
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, kSize, kSize);
    glClearColor(0.f, 0.f, 1.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    FFGLTextureStruct texture{kSize, kSize, kSize, kSize, t.input};
    FFGLTextureStruct* textures[] = {&texture};
    ProcessOpenGLStruct process{1, textures, t.fbo};
    const unsigned long callsBefore = g_tableCalls;
    const FFMixed answer = plugMain(FF_PROCESS_OPENGL, pointerArg(&process), instance);
    check(g_tableCalls == callsBefore, std::string(when) + ": the plug-in called through the host's GLEW table");
    check(answer.UIntValue == FF_SUCCESS, std::string(when) + ": the frame failed");
    check(glGetError() == GL_NO_ERROR, std::string(when) + ": GL error after the frame");
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    check(static_cast<GLuint>(bound) == t.fbo, std::string(when) + ": host framebuffer binding not given back");
    std::vector<unsigned char> px(kSize * kSize * 4);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    int drawn = 0;
    for (int i = 0; i < kSize * kSize; ++i) drawn += px[i * 4] > 128 && px[i * 4 + 2] < 128;
    check(drawn > kSize * kSize / 2, std::string(when) + ": the frame did not draw the input into the host's framebuffer (" +
                                         std::to_string(drawn) + " pixels)");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

int drive(const char* path) {
    if (!initialiseHostGlew()) {
        std::fprintf(stderr, "the host's GLEW found no GL in this context\n");
        return kSkip;
    }
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "FAIL: dlopen: %s\n", dlerror());
        return 1;
    }
    auto plugMain = reinterpret_cast<PlugMainFn>(dlsym(library, "plugMain"));
    if (!plugMain) {
        std::fprintf(stderr, "FAIL: no plugMain\n");
        return 1;
    }
    HostTargets t;
    std::vector<unsigned char> red(kSize * kSize * 4);
    for (int i = 0; i < kSize * kSize; ++i) {
        red[i * 4 + 0] = 230;
        red[i * 4 + 3] = 255;
    }
    t.input = makeTexture(red);
    t.output = makeTexture(std::vector<unsigned char>(kSize * kSize * 4, 0));
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.output, 0);
    check(glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE, "host framebuffer incomplete");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    const unsigned long callsBefore = g_tableCalls;
    check(plugMain(FF_INITIALISE_V2, uintArg(0), nullptr).UIntValue == FF_SUCCESS, "initialise failed");
    FFGLViewportStruct viewport{0, 0, kSize, kSize};
    void* instance = plugMain(FF_INSTANTIATE_GL, pointerArg(&viewport), nullptr).PointerValue;
    const bool live = instance && reinterpret_cast<std::uintptr_t>(instance) != FF_FAIL;
    check(live, "instantiate failed");
    check(g_tableCalls == callsBefore, "instantiate called through the host's GLEW table");
    check(hostTableIntact(), "the plug-in's GL loader wrote into the host's GLEW table");
    if (!live) return 1;
    for (int i = 0; i < 3; ++i) frame(plugMain, instance, t, "frame");

    // The host initialises its GLEW again (a new composition, say): its table is rewritten, the
    // plug-in's is not, and the plug-in carries on.
    check(initialiseHostGlew(), "the host's second GLEW initialisation failed");
    for (int i = 0; i < 3; ++i) frame(plugMain, instance, t, "frame after the host's second GLEW initialisation");
    check(plugMain(FF_DEINSTANTIATE_GL, uintArg(0), instance).UIntValue == FF_SUCCESS, "deinstantiate failed");
    check(plugMain(FF_DEINITIALISE, uintArg(0), nullptr).UIntValue == FF_SUCCESS, "deinitialise failed");
    check(hostTableIntact(), "the host's GLEW table changed by the end");
    check(glGetError() == GL_NO_ERROR, "GL error at the end");
    glDeleteFramebuffers(1, &t.fbo);
    glDeleteTextures(1, &t.input);
    glDeleteTextures(1, &t.output);
    return g_failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s surfaceless|egl|glx PLUGIN.so\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    Context c;
    bool made = false;
    if (mode == "surfaceless") {
        made = makeSurfaceless(c);
    } else if (mode == "egl" || mode == "glx") {
        c.x = XOpenDisplay(nullptr);
        if (!c.x) {
            std::fprintf(stderr, "no X display: skipped\n");
            return kSkip;
        }
        made = mode == "egl" ? makeEglOnX(c) : makeGlx(c);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    if (!made) {
        std::fprintf(stderr, "no %s context: %s: skipped\n", mode.c_str(), c.error.c_str());
        return kSkip;
    }
    const int result = drive(argv[2]);
    std::printf("%s: %s (plug-in frames through its own GL table; host table calls %lu)\n", mode.c_str(),
                result == 0 ? "isolated" : "BREACH", g_tableCalls);
    return result;
}
