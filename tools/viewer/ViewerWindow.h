// okview's window: a GLFW window with an OpenGL 4.1 core context of its own, Dear ImGui in it,
// and the plug-in's latest frame as a texture. The plug-in never draws here: its frames arrive
// read back, so the window's picture is what okrender writes for the same frame and settings.
#pragma once

#include <string>

#include "tools/common/Image.h"

struct GLFWwindow;

namespace tools::viewer {

// Raised when no window can be opened (no display, no GL in the window system).
class NoDisplayError : public tools::common::Error {
public:
    using Error::Error;
};

// How the picture is scaled into its area: 0 fits it (keeping its aspect), else that many
// window pixels per picture pixel.
struct PictureZoom {
    float factor = 0.0f;
};

class ViewerWindow {
public:
    // Opens the window width x height; throws NoDisplayError. `paced`: swaps wait for the display
    // (an interactive run); else frames go as fast as they are drawn (scripted runs).
    ViewerWindow(const std::string& title, int width, int height, bool paced);
    ~ViewerWindow();
    ViewerWindow(const ViewerWindow&) = delete;
    ViewerWindow& operator=(const ViewerWindow&) = delete;

    bool closeRequested() const;
    // Waits for input at most `seconds` (0: just polls).
    void waitEvents(double seconds);
    double now() const;

    // The picture to show: the plug-in's premultiplied output over the background.
    // source: the input frame as it came in, shown under the output for the source background.
    void setPicture(const tools::common::Image& premultiplied, const tools::common::Background& background,
                    const tools::common::Image& source);
    int pictureWidth() const { return m_textureWidth; }
    int pictureHeight() const { return m_textureHeight; }

    // One window frame: begin() starts the controls; drawPicture() puts the picture in the area
    // left of `panelWidth` (top-left, 1:1 when it fits at zoom fit); end() draws and swaps,
    // writing the whole window to capturePath first when it is not empty.
    void begin();
    void drawPicture(float panelWidth, PictureZoom zoom);
    void end(const std::string& capturePath);

private:
    void capture(const std::string& path);

    GLFWwindow* m_window = nullptr;
    bool m_imguiReady = false;
    unsigned m_texture = 0;
    int m_textureWidth = 0, m_textureHeight = 0;
};

}  // namespace tools::viewer
