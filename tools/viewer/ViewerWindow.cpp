/*
 * Shows a picture and Dear ImGui controls in one GLFW window. setPicture() blends the picture over
 * its background on the CPU and uploads it to a texture that is kept between frames; a frame then
 * runs begin(), drawPicture() and end(), where drawPicture() only queues the quad and end() does
 * the drawing. The GL calls rely on the context the constructor makes current, so they belong on
 * the thread that built the window.
 */
#include "tools/viewer/ViewerWindow.h"

// Makes the header declare the GL functions themselves, so it must be defined before the include.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "tools/common/PendingFile.h"
#include "tools/common/PngIo.h"

namespace tools::viewer {

namespace {

// GLFW hands over error texts through its callback; the latest is kept here for the constructor's
// exceptions.
std::string g_glfwError;

void onGlfwError(int, const char* description) { g_glfwError = description ? description : "unknown"; }

}  // namespace

ViewerWindow::ViewerWindow(const std::string& title, int width, int height, bool paced) {
    glfwSetErrorCallback(onGlfwError);
    if (!glfwInit())
        throw NoDisplayError("cannot open a window: " + g_glfwError +
                             " (no display? on a machine without one, run under xvfb-run -a)");
    // Hints affect only windows created after them. Version 4.1 matches the "#version 410 core"
    // given to ImGui below.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    m_window = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
    if (!m_window) {
        // A constructor that throws gets no destructor call, so GLFW is shut down here.
        glfwTerminate();
        throw NoDisplayError("cannot open an OpenGL 4.1 core window: " + g_glfwError);
    }
    // The window's context stays current on this thread; the plug-in's lives on its own thread.
    glfwMakeContextCurrent(m_window);
    // Acts on the current context, hence after glfwMakeContextCurrent().
    glfwSwapInterval(paced ? 1 : 0);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // nothing written into the user's folder
    ImGui::StyleColorsDark();
    // true lets ImGui install its own GLFW input callbacks; setting one on this window later would
    // replace ImGui's.
    ImGui_ImplGlfw_InitForOpenGL(m_window, true);
    ImGui_ImplOpenGL3_Init("#version 410 core");
    m_imguiReady = true;
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// GL objects go while the context is still current, the ImGui backends before the ImGui context
// they use, and GLFW last.
ViewerWindow::~ViewerWindow() {
    glfwMakeContextCurrent(m_window);
    if (m_texture) glDeleteTextures(1, &m_texture);
    if (m_imguiReady) {
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
    }
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(m_window);
    glfwTerminate();
}

bool ViewerWindow::closeRequested() const { return glfwWindowShouldClose(m_window); }

// The timed wait returns as soon as an event arrives, so it may last less than `seconds`.
void ViewerWindow::waitEvents(double seconds) {
    if (seconds > 0)
        glfwWaitEventsTimeout(seconds);
    else
        glfwPollEvents();
}

double ViewerWindow::now() const { return glfwGetTime(); }

void ViewerWindow::setPicture(const tools::common::Image& premultiplied,
                              const tools::common::Background& background,
                              const tools::common::Image& source) {
    // An empty frame leaves the previous picture on show.
    if (premultiplied.empty()) return;
    // composite() works in place, so it gets a copy and the caller's frame stays premultiplied.
    tools::common::Image shown = premultiplied;
    tools::common::composite(shown, background, &source);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Storage is allocated anew only when the size changes. The stored size starts at 0x0, so the
    // first picture takes this branch.
    if (shown.width != m_textureWidth || shown.height != m_textureHeight) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, shown.width, shown.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     shown.rgba.data());
        m_textureWidth = shown.width;
        m_textureHeight = shown.height;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, shown.width, shown.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        shown.rgba.data());
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void ViewerWindow::begin() {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
}

void ViewerWindow::drawPicture(float panelWidth, PictureZoom zoom) {
    if (m_textureWidth <= 0) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The minimum of 1 keeps the scale positive when the panel is wider than the window. Example:
    // a 1280x800 window with a 360 panel leaves 920x800; a 640x360 picture gets min(1.4375, 2.22)
    // = 1.4375 and is drawn 920x517, smoothly filtered.
    const float areaW = std::max(1.0f, display.x - panelWidth), areaH = std::max(1.0f, display.y);
    const float scale = zoom.factor > 0 ? zoom.factor
                                        : std::min(areaW / static_cast<float>(m_textureWidth),
                                                   areaH / static_cast<float>(m_textureHeight));
    // Whole window pixels per picture pixel stay sharp (what the screenshot test compares at 1:1);
    // anything else is filtered smoothly.
    const bool whole = scale >= 1.0f && std::floor(scale) == scale;
    glBindTexture(GL_TEXTURE_2D, m_texture);
    const GLint filter = whole ? GL_NEAREST : GL_LINEAR;
    // Needed before the texture is first drawn: GL's default minifying filter expects mipmaps, and
    // this texture has none.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glBindTexture(GL_TEXTURE_2D, 0);
    // This list lies behind all ImGui windows; the clip rectangle keeps an enlarged picture out of
    // the panel.
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    list->PushClipRect(ImVec2(0, 0), ImVec2(areaW, areaH));
    // The picture is opaque (already over its background): drawn without blending, the window's
    // largest draw costs less on a software renderer.
    list->AddCallback([](const ImDrawList*, const ImDrawCmd*) { glDisable(GL_BLEND); }, nullptr);
    list->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(m_texture)), ImVec2(0, 0),
                   ImVec2(std::floor(m_textureWidth * scale), std::floor(m_textureHeight * scale)));
    // Brings blending back for the controls, which are drawn after the picture.
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    list->PopClipRect();
}

void ViewerWindow::end(const std::string& capturePath) {
    ImGui::Render();
    int fbW = 0, fbH = 0;
    // Size in pixels, which can differ from the window size on a scaled display.
    glfwGetFramebufferSize(m_window, &fbW, &fbH);
    glViewport(0, 0, fbW, fbH);
    glClearColor(0.07f, 0.08f, 0.09f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Must precede the swap, after which the back buffer's contents are undefined.
    if (!capturePath.empty()) capture(capturePath);
    glfwSwapBuffers(m_window);
}

void ViewerWindow::capture(const std::string& path) {
    int fbW = 0, fbH = 0;
    glfwGetFramebufferSize(m_window, &fbW, &fbH);
    tools::common::Image bottomUp(fbW, fbH);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, fbW, fbH, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // glReadPixels delivers the bottom row first, while a PNG starts at the top.
    tools::common::Image shot = tools::common::flipRows(bottomUp);
    // Bytes 3, 7, 11 and so on are alpha. Blending leaves arbitrary values there, which would make
    // parts of the PNG see-through.
    for (std::size_t i = 3; i < shot.rgba.size(); i += 4) shot.rgba[i] = 255;
    tools::common::PendingFile file(path);
    tools::common::writePng(file.tempPath(), shot);
    // Reached only if writePng() did not throw.
    file.commit();
    std::fprintf(stderr, "okview: wrote %s (%dx%d, the whole window)\n", path.c_str(), fbW, fbH);
}

}  // namespace tools::viewer
