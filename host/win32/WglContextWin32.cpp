// WGL backend of GlContext: a hidden window per context (WGL needs a device context with a pixel
// format; the window is never shown and its default framebuffer is never drawn to), and an
// OpenGL 4.1 core context through wglCreateContextAttribsARB. That function exists only once a
// context is current, so a throw-away legacy context on the same device context fetches it.
#include <mutex>

// clang-format off
#include "host/GlApi.h"  // windows.h first: wglext.h needs its types
#include <GL/wglext.h>
// clang-format on
#include "host/GlContext.h"

namespace host {

namespace {

constexpr const wchar_t* kWindowClass = L"OstraKelvoHostGlWindow";

std::string lastErrorText(const char* step) {
    return std::string(step) + " failed (error " + std::to_string(GetLastError()) + ")";
}

HINSTANCE thisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

bool registerWindowClass(std::string& error) {
    static std::once_flag once;
    static bool ok = false;
    static std::string why;
    std::call_once(once, [] {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof wc;
        wc.style = CS_OWNDC;  // the device context keeps its pixel format for the window's life
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = thisModule();
        wc.lpszClassName = kWindowClass;
        ok = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        if (!ok) why = lastErrorText("RegisterClassExW");
    });
    if (!ok) error = why;
    return ok;
}

struct CurrentBinding {
    HDC dc = wglGetCurrentDC();
    HGLRC context = wglGetCurrentContext();

    void restore() const { wglMakeCurrent(context ? dc : nullptr, context); }
};

// A window, its device context and a pixel format on it; released in reverse order.
struct Surface {
    HWND window = nullptr;
    HDC dc = nullptr;

    bool create(std::string& error) {
        window = CreateWindowExW(0, kWindowClass, L"Ostra Kelvo host",
                                 WS_OVERLAPPEDWINDOW | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 64, 64,
                                 nullptr, nullptr, thisModule(), nullptr);
        if (!window) {
            error = lastErrorText("CreateWindowExW (hidden window)");
            return false;
        }
        dc = GetDC(window);
        if (!dc) {
            error = lastErrorText("GetDC");
            return false;
        }
        PIXELFORMATDESCRIPTOR pfd = {};
        pfd.nSize = sizeof pfd;
        pfd.nVersion = 1;
        pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        pfd.iPixelType = PFD_TYPE_RGBA;
        pfd.cColorBits = 32;
        pfd.cAlphaBits = 8;
        pfd.iLayerType = PFD_MAIN_PLANE;
        const int format = ChoosePixelFormat(dc, &pfd);
        if (format == 0) {
            error = lastErrorText("ChoosePixelFormat");
            return false;
        }
        if (!SetPixelFormat(dc, format, &pfd)) {
            error = lastErrorText("SetPixelFormat");
            return false;
        }
        return true;
    }

    void release() {
        if (dc) ReleaseDC(window, dc);
        // Windows belong to the thread that made them: destroyed from another thread this fails
        // and the window goes when that thread ends.
        if (window) DestroyWindow(window);
        dc = nullptr;
        window = nullptr;
    }
};

// wglCreateContextAttribsARB from a legacy context made current on dc for the purpose.
PFNWGLCREATECONTEXTATTRIBSARBPROC fetchCreateContextAttribs(HDC dc, std::string& error) {
    HGLRC legacy = wglCreateContext(dc);
    if (!legacy) {
        error = lastErrorText("wglCreateContext (legacy context)");
        return nullptr;
    }
    PFNWGLCREATECONTEXTATTRIBSARBPROC fn = nullptr;
    if (wglMakeCurrent(dc, legacy)) {
        fn = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
            reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
        if (!fn) error = "the driver offers no wglCreateContextAttribsARB";
    } else {
        error = lastErrorText("wglMakeCurrent (legacy context)");
    }
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(legacy);
    return fn;
}

}  // namespace

struct GlContext::Impl {
    Surface surface;
    HGLRC context = nullptr;
    std::string description;
    std::string lastError;
};

std::unique_ptr<GlContext> GlContext::create(std::string& error) {
    const std::string prefix = "no OpenGL 4.1 core context: ";
    if (!registerWindowClass(error)) {
        error = prefix + error;
        return nullptr;
    }
    const CurrentBinding previous;
    auto impl = std::make_unique<Impl>();
    auto fail = [&](const std::string& why) -> std::unique_ptr<GlContext> {
        previous.restore();
        if (impl->context) wglDeleteContext(impl->context);
        impl->surface.release();
        error = prefix + why;
        return nullptr;
    };
    std::string why;
    if (!impl->surface.create(why)) return fail(why);
    const PFNWGLCREATECONTEXTATTRIBSARBPROC createContextAttribs =
        fetchCreateContextAttribs(impl->surface.dc, why);
    if (!createContextAttribs) return fail(why);

    const int attributes[] = {
        WGL_CONTEXT_MAJOR_VERSION_ARB,    4, WGL_CONTEXT_MINOR_VERSION_ARB, 1, WGL_CONTEXT_PROFILE_MASK_ARB,
        WGL_CONTEXT_CORE_PROFILE_BIT_ARB, 0};
    impl->context = createContextAttribs(impl->surface.dc, nullptr, attributes);
    if (!impl->context) return fail(lastErrorText("wglCreateContextAttribsARB(4.1 core)"));

    // Check what the driver really gave us, load the entry points host/ calls, then put the
    // caller's binding back.
    if (!wglMakeCurrent(impl->surface.dc, impl->context)) return fail(lastErrorText("wglMakeCurrent"));
    if (!loadGlFunctions(why)) return fail(why);
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    impl->description =
        std::string("OpenGL ") + (version ? version : "?") + " | " + (renderer ? renderer : "?");
    if (major < 4 || (major == 4 && minor < 1)) return fail("the driver offers only " + impl->description);
    previous.restore();
    return std::unique_ptr<GlContext>(new GlContext(std::move(impl)));
}

GlContext::GlContext(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

GlContext::~GlContext() {
    if (!m_impl) return;
    if (isCurrent()) releaseCurrent();
    wglDeleteContext(m_impl->context);
    m_impl->surface.release();
}

bool GlContext::makeCurrent() {
    if (!wglMakeCurrent(m_impl->surface.dc, m_impl->context)) {
        m_impl->lastError = lastErrorText("wglMakeCurrent");
        return false;
    }
    return true;
}

bool GlContext::isCurrent() const { return wglGetCurrentContext() == m_impl->context; }

const void* GlContext::currentHandle() { return wglGetCurrentContext(); }

void GlContext::releaseCurrent() { wglMakeCurrent(nullptr, nullptr); }

const std::string& GlContext::description() const { return m_impl->description; }
const std::string& GlContext::lastError() const { return m_impl->lastError; }

}  // namespace host
