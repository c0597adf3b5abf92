// EGL backend of GlContext: Mesa's surfaceless platform needs neither a display server nor a
// GPU (llvmpipe renders on the CPU), which is what CI machines and headless renders have.
// No X11 types in the EGL headers: nothing here talks to a display server.
#define EGL_NO_X11 1
// Both macros have to be defined before the EGL headers are included, because the headers test
// them while choosing their native types.
#define MESA_EGL_NO_X11_HEADERS 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <mutex>

#include "host/GlApi.h"
#include "host/GlContext.h"

namespace host {

namespace {

const char* eglErrorName(EGLint code) {
    switch (code) {
        case EGL_SUCCESS:
            return "EGL_SUCCESS";
        case EGL_NOT_INITIALIZED:
            return "EGL_NOT_INITIALIZED";
        case EGL_BAD_ACCESS:
            return "EGL_BAD_ACCESS";
        case EGL_BAD_ALLOC:
            return "EGL_BAD_ALLOC";
        case EGL_BAD_ATTRIBUTE:
            return "EGL_BAD_ATTRIBUTE";
        case EGL_BAD_CONFIG:
            return "EGL_BAD_CONFIG";
        case EGL_BAD_CONTEXT:
            return "EGL_BAD_CONTEXT";
        case EGL_BAD_CURRENT_SURFACE:
            return "EGL_BAD_CURRENT_SURFACE";
        case EGL_BAD_DISPLAY:
            return "EGL_BAD_DISPLAY";
        case EGL_BAD_MATCH:
            return "EGL_BAD_MATCH";
        case EGL_BAD_NATIVE_PIXMAP:
            return "EGL_BAD_NATIVE_PIXMAP";
        case EGL_BAD_NATIVE_WINDOW:
            return "EGL_BAD_NATIVE_WINDOW";
        case EGL_BAD_PARAMETER:
            return "EGL_BAD_PARAMETER";
        case EGL_BAD_SURFACE:
            return "EGL_BAD_SURFACE";
        case EGL_CONTEXT_LOST:
            return "EGL_CONTEXT_LOST";
        default:
            return "unknown EGL error";
    }
}

// eglGetError reports on the latest EGL call of this thread and resets the code, so this must run
// straight after the failing call, before any clean-up.
std::string eglFailure(const char* step) {
    return std::string(step) + " failed (" + eglErrorName(eglGetError()) + ")";
}

// Matches whole names only, since one extension name may be the start of another. Looking for
// EGL_KHR_image in "EGL_KHR_image_base EGL_KHR_image", the first hit is followed by an underscore
// and rejected; the search resumes 13 characters on and accepts the second, which has a space
// before it and the terminator after it. A null list contains nothing.
bool hasExtension(const char* list, const char* name) {
    if (!list) return false;
    const std::size_t len = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += len) {
        const bool startOk = (p == list || p[-1] == ' ');
        const bool endOk = (p[len] == ' ' || p[len] == '\0');
        if (startOk && endOk) return true;
    }
    return false;
}

// One initialised display for the process, counted: eglTerminate would pull every context of
// the display down with it, so it runs only when the last context is gone.
struct SharedDisplay {
    std::mutex mutex;
    EGLDisplay display = EGL_NO_DISPLAY;
    int users = 0;
};

SharedDisplay& sharedDisplay() {
    static SharedDisplay shared;
    return shared;
}

// Tries the surfaceless platform first and falls back to the default display. The reason the first
// attempt failed is collected in notes and reaches error only if the fallback fails too, so the
// message then explains both.
EGLDisplay openDisplay(std::string& error) {
    // Without client-extension support this query returns null, which hasExtension treats as an
    // empty list.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    std::string notes;
    if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (getPlatformDisplay) {
            EGLDisplay display =
                getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) return display;
            notes = "surfaceless platform: " + eglFailure("eglInitialize") + "; ";
        }
    } else {
        notes = "EGL_MESA_platform_surfaceless not offered; ";
    }
    EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY) {
        error = notes + "eglGetDisplay(EGL_DEFAULT_DISPLAY) gave no display";
        return EGL_NO_DISPLAY;
    }
    if (!eglInitialize(display, nullptr, nullptr)) {
        error = notes + "default display: " + eglFailure("eglInitialize");
        return EGL_NO_DISPLAY;
    }
    return display;
}

// The first user opens the display and later ones share it. The count rises only on success, so
// each successful call needs exactly one releaseDisplay, and a failed one needs none. The lock is
// held across opening, so two threads cannot both initialise.
EGLDisplay acquireDisplay(std::string& error) {
    SharedDisplay& shared = sharedDisplay();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.users == 0) {
        shared.display = openDisplay(error);
        if (shared.display == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
    }
    ++shared.users;
    return shared.display;
}

void releaseDisplay() {
    SharedDisplay& shared = sharedDisplay();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.users > 0 && --shared.users == 0) {
        // Contexts must be destroyed before their user count is given back, because this call ends
        // the display they belong to. The next acquireDisplay then opens it afresh.
        eglTerminate(shared.display);
        shared.display = EGL_NO_DISPLAY;
    }
}

bool chooseConfig(EGLDisplay display, EGLConfig& config) {
    if (hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context")) {
        config = EGL_NO_CONFIG_KHR;
        return true;
    }
    // Surface type 0 matches every config: no surface is ever made.
    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, 0, EGL_NONE};
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, so the count has to be checked as well.
    return eglChooseConfig(display, attributes, &config, 1, &count) && count > 0;
}

// The member initialisers record this thread's binding at the moment of construction, so an object
// must be created before the binding is changed.
struct CurrentBinding {
    EGLDisplay display = eglGetCurrentDisplay();
    EGLContext context = eglGetCurrentContext();
    EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface read = eglGetCurrentSurface(EGL_READ);

    void restore() const {
        if (context == EGL_NO_CONTEXT) {
            // With no context current beforehand, the recorded display is normally EGL_NO_DISPLAY.
            // The display current now, the one bound since, is then used to unbind.
            EGLDisplay any = display != EGL_NO_DISPLAY ? display : eglGetCurrentDisplay();
            if (any != EGL_NO_DISPLAY) eglMakeCurrent(any, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        } else {
            eglMakeCurrent(display, draw, read, context);
        }
    }
};

}  // namespace

struct GlContext::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    std::string description;
    std::string lastError;
};

// Takes a display reference, creates a 4.1 core context and binds it briefly to see what the
// driver delivers. On success the new GlContext takes over both the context and the reference, and
// is not left current.
std::unique_ptr<GlContext> GlContext::create(std::string& error) {
    const std::string prefix = "no OpenGL 4.1 core context: ";
    EGLDisplay display = acquireDisplay(error);
    if (display == EGL_NO_DISPLAY) {
        error = prefix + error;
        return nullptr;
    }
    // For failures after acquireDisplay: it gives the display reference back. It does not destroy
    // a context, so later steps do that themselves before calling it.
    auto fail = [&](const std::string& why) -> std::unique_ptr<GlContext> {
        error = prefix + why;
        releaseDisplay();
        return nullptr;
    };
    // The context is always bound with EGL_NO_SURFACE, which is only allowed with this extension.
    if (!hasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context"))
        return fail("the EGL display lacks EGL_KHR_surfaceless_context");
    if (!eglBindAPI(EGL_OPENGL_API)) return fail(eglFailure("eglBindAPI(EGL_OPENGL_API)"));
    EGLConfig config = nullptr;
    if (!chooseConfig(display, config)) return fail("no EGL config renders OpenGL");

    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        4,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        1,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) return fail(eglFailure("eglCreateContext(4.1 core)"));

    // Check what the driver really gave us, then put the caller's binding back.
    const CurrentBinding previous;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // The error text is taken first, as eglDestroyContext would replace the error code.
        const std::string why = eglFailure("eglMakeCurrent without a surface");
        eglDestroyContext(display, context);
        return fail(why);
    }
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // The strings are copied while the context is still current, since the GL queries need it and
    // restore unbinds it.
    std::string description =
        std::string("OpenGL ") + (version ? version : "?") + " | " + (renderer ? renderer : "?");
    previous.restore();
    // Rejects 3.3 and 4.0, accepts 4.1 and 4.6. Should the version queries write nothing, the
    // initial 0.0 is rejected too.
    if (major < 4 || (major == 4 && minor < 1)) {
        eglDestroyContext(display, context);
        return fail("the driver offers only " + description);
    }

    auto impl = std::make_unique<Impl>();
    impl->display = display;
    impl->context = context;
    impl->description = std::move(description);
    return std::unique_ptr<GlContext>(new GlContext(std::move(impl)));
}

GlContext::GlContext(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The order matters: a context that is still current would only be marked for deletion by
// eglDestroyContext, so it is unbound first. The display reference goes last because it may
// terminate the display.
GlContext::~GlContext() {
    if (!m_impl) return;
    if (isCurrent()) releaseCurrent();
    eglDestroyContext(m_impl->display, m_impl->context);
    releaseDisplay();
}

bool GlContext::makeCurrent() {
    // The bound API is per thread; a context made on another thread still has to be OpenGL.
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(m_impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_impl->context)) {
        m_impl->lastError = eglFailure("eglMakeCurrent");
        return false;
    }
    return true;
}

// Currency is per thread in EGL, so this answers for the calling thread only.
bool GlContext::isCurrent() const { return eglGetCurrentContext() == m_impl->context; }

const void* GlContext::currentHandle() { return eglGetCurrentContext(); }

// Unbinds whatever context the calling thread has current, not just one made by this class. With
// none current there is no display to name and nothing to do.
void GlContext::releaseCurrent() {
    EGLDisplay display = eglGetCurrentDisplay();
    if (display != EGL_NO_DISPLAY) eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

const std::string& GlContext::description() const { return m_impl->description; }
// Holds the text of the latest makeCurrent failure; a later success does not clear it, so it means
// something only after makeCurrent returned false.
const std::string& GlContext::lastError() const { return m_impl->lastError; }

}  // namespace host
