// The controls beside the picture (Dear ImGui): the plug-in's parameters in groups with a
// one-line meaning each (from the plug-in's description table when it ships one), the host
// clock and tempo, saving and recording, the source, render size, background and zoom, and the
// window's and the plug-in's frame rates. The clock, tempo and saving stay at the bottom, never
// scrolled away; the parameter groups fold.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "host/Plugin.h"
#include "tools/common/Image.h"
#include "tools/viewer/MatteKeyer.h"
#include "tools/viewer/ParameterGuide.h"
#include "tools/viewer/ParameterState.h"
#include "tools/viewer/PluginRunner.h"
#include "tools/viewer/ViewerClock.h"
#include "tools/viewer/ViewerWindow.h"

namespace tools::viewer {

// What the panel asks the viewer to do; each runs after the window's frame is drawn.
class PanelActions {
public:
    virtual ~PanelActions() = default;
    virtual void open(const std::string& input) = 0;
    virtual void resize(int width, int height) = 0;
    virtual void restart() = 0;
    virtual void saveScreenshot(const std::string& path) = 0;
    virtual void saveSettings(const std::string& path) = 0;
    virtual void loadSettings(const std::string& path) = 0;
    virtual void startRecording(const std::string& path) = 0;
    virtual void stopRecording() = 0;
    virtual void setMatte(const MatteChoice& choice) = 0;
};

// Recent frame times for the plots: the window's and the plug-in's.
struct Timings {
    std::deque<float> windowMs, pluginMs;
    std::vector<std::pair<std::string, std::deque<float>>> sections;
    void addWindow(float ms) { push(windowMs, ms); }
    void addPlugin(float ms) { push(pluginMs, ms); }
    void addSection(const std::string& name, float ms);

private:
    static void push(std::deque<float>& values, float ms);
};

struct PanelInfo {
    host::PluginInfo plugin;
    std::string glDescription;
    RunnerFacts facts;
    std::string status;
    bool statusIsError = false;
    bool passTimes = false;
};

class ControlPanel {
public:
    static constexpr float kWidth = 440;  // window pixels right of the picture

    ControlPanel(ParameterState& state, ParameterGuide guide, ViewerClock& clock, PanelActions& actions,
                 tools::common::Background background, std::string input, int width, int height);

    // Draws the panel at the window's right edge. Tooltips are left out when `tooltips` is
    // false (a scripted screenshot, where the pointer rests wherever it is).
    void draw(const PanelInfo& info, const Timings& timings, const std::vector<std::string>& displays,
              bool tooltips);

    const tools::common::Background& background() const { return m_background; }
    // True once after the background was changed.
    bool takeBackgroundChange();
    PictureZoom zoom() const { return m_zoom; }
    void setZoom(PictureZoom zoom) { m_zoom = zoom; }
    void setRenderSize(int width, int height);
    // The matte the viewer started with; a plate or matte file stays on offer in the control.
    void setMatte(const MatteChoice& choice);
    // The matte as the control shows it (what the plug-in's frames are keyed with).
    const MatteChoice& matte() const { return m_matte; }
    // A popup open or text being typed.
    bool busy() const { return m_busy; }

private:
    void drawTop(const PanelInfo& info, const Timings& timings);
    void drawParameters(const std::vector<std::string>& displays);
    void drawParameter(std::size_t i, const std::vector<std::string>& displays);
    void drawSourceAndPicture();
    void drawMatte();
    void drawSectionTimes(const PanelInfo& info, const Timings& timings);
    void drawClock();
    void drawSaving(const RunnerFacts& facts);
    void tooltip(const char* text);

    ParameterState& m_state;
    ParameterGuide m_guide;
    std::vector<ControlGroup> m_groups;
    ViewerClock& m_clock;
    PanelActions& m_actions;
    tools::common::Background m_background;
    int m_backgroundChoice = 0;
    float m_backgroundColour[3] = {0.5f, 0.5f, 0.5f};
    bool m_backgroundChanged = false;
    PictureZoom m_zoom;
    std::string m_inputEdit;
    MatteChoice m_matte;      // as the control shows it
    MatteChoice m_matteFile;  // plate or file from the command line (kind None when not given)
    int m_sizeEdit[2] = {0, 0};
    std::string m_shotPath = "okview-shot.png";
    std::string m_settingsPath = "okview-settings.txt";
    std::string m_recordPath = "okview-recording.mp4";
    bool m_tooltips = true;
    bool m_busy = false;
};

}  // namespace tools::viewer
