// The coordinator: the window and its panel on this thread, the plug-in on the runner's thread.
// Each window frame it takes the newest finished plug-in frame, draws, and leaves the request
// for the next plug-in frame; work the panel asks for runs after the window's frame is drawn.
#include "tools/viewer/Viewer.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/HostSession.h"
#include "tools/common/PendingFile.h"
#include "tools/common/PluginPath.h"
#include "tools/common/PngIo.h"
#include "tools/common/SettingsFile.h"
#include "tools/viewer/ControlPanel.h"
#include "tools/viewer/MatteKeyer.h"
#include "tools/viewer/ParameterGuide.h"
#include "tools/viewer/ParameterState.h"
#include "tools/viewer/PluginRunner.h"
#include "tools/viewer/SourcePlayer.h"
#include "tools/viewer/StderrTap.h"
#include "tools/viewer/ViewerClock.h"
#include "tools/viewer/ViewerWindow.h"

namespace tools::viewer {

namespace {

using tools::common::Error;
using tools::common::Image;

constexpr int kDefaultWidth = 640, kDefaultHeight = 360;
constexpr double kDisplayRate = 60.0;  // window frames a second when the display does not pace them

volatile sig_atomic_t g_interrupted = 0;

// Ctrl+C or a polite kill closes the window as its close button does: a recording in progress
// is finished, settings asked for are written.
void onInterrupt(int) { g_interrupted = 1; }

class Viewer : public PanelActions {
public:
    explicit Viewer(const ViewerOptions& options);
    int run();

    // PanelActions.
    void open(const std::string& input) override;
    void resize(int width, int height) override;
    void restart() override;
    void saveScreenshot(const std::string& path) override;
    void saveSettings(const std::string& path) override;
    void loadSettings(const std::string& path) override;
    void startRecording(const std::string& path) override;
    void stopRecording() override;
    void setMatte(const MatteChoice& choice) override;

private:
    void loadPlugin();
    // Everything the window's picture depends on, as a settings file okrender reads: the
    // parameters and the tool options (input, size, clock, matte, background).
    std::string savedSettings() const;
    std::unique_ptr<SourcePlayer> openFirstInput();
    std::unique_ptr<MatteKeyer> firstMatte(const SourcePlayer& player) const;
    void start();
    void requestScripted();
    void requestLive();
    void takeResults();
    void drawWindow(const std::string& capturePath);
    void setStatus(const std::string& text, bool error);
    void later(std::function<void()> action) { m_actions.push_back(std::move(action)); }
    void report(double seconds) const;

    ViewerOptions m_o;
    StderrTap m_tap;
    std::unique_ptr<tools::common::HostSession> m_session;
    ParameterGuide m_guide;
    std::vector<tools::common::ParamSetting> m_startSettings;
    int m_width = 0, m_height = 0;
    ViewerClock m_clock{30, 0};

    // Declared in the order they are made; destroyed in reverse: the panel, the runner (its
    // thread finishes the recording and deinstantiates), the window, then the session.
    std::unique_ptr<ViewerWindow> m_window;
    std::unique_ptr<PluginRunner> m_runner;
    std::unique_ptr<ParameterState> m_state;
    std::unique_ptr<ControlPanel> m_panel;

    Image m_output;  // the newest plug-in frame, premultiplied
    Image m_source;  // its input frame as it came in, for the source background
    std::vector<std::string> m_displays;
    Timings m_timings;
    std::string m_status;
    bool m_statusIsError = false;
    bool m_needsFrame = true;        // a new instance or size: show a frame even when paused
    bool m_waitingHasEvent = false;  // the waiting request presses an event parameter
    long m_requested = 0;            // scripted runs: frames asked for
    long m_windowFrames = 0;
    std::vector<std::function<void()>> m_actions;
};

Viewer::Viewer(const ViewerOptions& options) : m_o(options) {
    ::signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg shows up as a failed write with its message
    ::signal(SIGINT, onInterrupt);
    ::signal(SIGTERM, onInterrupt);
    // The clock mode was set by main() (ClockMode.h); this switch, too, is read when the plug-in loads.
    if (m_o.passTimes) ::setenv("FX_PASS_TIMES", "1", 1);
}

void Viewer::loadPlugin() {
    const std::string path = tools::common::choosePluginPath(m_o.pluginPath);
    tools::common::requirePluginPath(path, "okview");
    m_session = std::make_unique<tools::common::HostSession>(path);
    m_guide = ParameterGuide::besidePlugin(path);
    // Everything typed is checked before a window opens.
    for (const std::string& file : m_o.settingsFiles) {
        const auto fromFile = tools::common::readSettingsFile(file, m_session->parameters());
        m_startSettings.insert(m_startSettings.end(), fromFile.begin(), fromFile.end());
    }
    for (const std::string& text : m_o.settings)
        m_startSettings.push_back(tools::common::resolveSetting(m_session->parameters(), text));
}

std::unique_ptr<SourcePlayer> Viewer::openFirstInput() {
    const tools::common::InputInfo info = tools::common::probeInput(resolveCamera(m_o.input), m_o.ffmpeg);
    m_width = m_o.width ? m_o.width : (info.width ? info.width : kDefaultWidth);
    m_height = m_o.height ? m_o.height : (info.height ? info.height : kDefaultHeight);
    double fps = m_o.fps > 0 ? m_o.fps : (info.fps > 0 ? info.fps : 30.0);
    m_clock = ViewerClock(fps, m_o.startSeconds);
    m_clock.bpm = m_o.bpm;
    m_clock.beatsPerBar = m_o.beatsPerBar;
    m_clock.sendBeats = !m_o.noBeats;
    m_clock.realTime = m_o.frames == 0;
    return std::make_unique<SourcePlayer>(info, m_width, m_height, fps, m_o.startSeconds, m_o.ffmpeg);
}

// The command line's matte, its file probed and its fit to the input checked before a window opens.
std::unique_ptr<MatteKeyer> Viewer::firstMatte(const SourcePlayer& player) const {
    MatteChoice choice = chooseMatte(m_o.matte, m_o.ffmpeg);
    if (choice.spec.kind == tools::common::MatteSpec::Kind::None) return nullptr;
    return std::make_unique<MatteKeyer>(std::move(choice), player);
}

void Viewer::start() {
    loadPlugin();
    auto player = openFirstInput();
    auto keyer = firstMatte(*player);
    const MatteChoice matte = keyer ? keyer->choice() : MatteChoice{};
    const bool scripted = m_o.frames > 0;
    m_window = std::make_unique<ViewerWindow>("okview - " + m_session->info().name, m_o.windowWidth,
                                              m_o.windowHeight, !scripted);
    m_runner = std::make_unique<PluginRunner>(*m_session, std::move(player), std::move(keyer), m_o.input,
                                              m_o.ffmpeg, m_o.startSeconds);
    std::vector<host::ParamInfo> params;
    try {
        params = m_runner->start(m_width, m_height);
    } catch (const tools::common::NoGlContextError& e) {
        throw NoDisplayError(e.what());
    }
    m_state = std::make_unique<ParameterState>(std::move(params));
    for (const auto& s : m_startSettings) m_state->apply(s);
    m_state->takeChanges();  // a new instance gets every value
    m_runner->rebuild(m_state->values());
    m_panel = std::make_unique<ControlPanel>(
        *m_state, m_guide, m_clock, *this,
        tools::common::parseBackground(m_o.background != "auto" ? m_o.background
                                       : m_o.matte.empty()      ? "checker"
                                                                : "source"),
        m_o.input, m_width, m_height);
    m_panel->setZoom(PictureZoom{m_o.zoom});
    m_panel->setMatte(matte);
    if (!m_o.record.empty()) m_runner->startRecording(m_o.record, m_clock.fps(), m_panel->background());
    std::fprintf(stderr, "okview: %s through %s at %dx%d, %.3g fps (%s)\n", m_o.input.c_str(),
                 m_session->info().name.c_str(), m_width, m_height, m_clock.fps(),
                 m_session->glDescription().c_str());
}

// Frame n at host time start + n / fps, exactly as okrender plays it, one request at a time.
void Viewer::requestScripted() {
    if (m_requested >= m_o.frames || m_runner->frames().requestWaiting()) return;
    m_clock.setFrame(m_requested);
    FrameRequest request = m_clock.nextFrame();
    request.changes = m_state->takeChanges();
    m_runner->frames().request(std::move(request), false);
    ++m_requested;
}

void Viewer::requestLive() {
    FrameRunner& frames = m_runner->frames();
    const bool waiting = frames.requestWaiting();
    if (!waiting) m_waitingHasEvent = false;
    if (!m_clock.moving() && !m_state->hasChanges() && !m_needsFrame) return;
    // Real time: the waiting request is refreshed to the newest time every window frame.
    // Stepping: each request is one step, so one waits at a time.
    if (waiting && !m_clock.realTime) return;
    FrameRequest request = m_clock.nextFrame();
    // An event parameter is pressed for one frame: its release waits until that frame is taken.
    if (!m_waitingHasEvent) request.changes = m_state->takeChanges();
    for (const auto& change : request.changes)
        for (const auto& p : m_state->params())
            if (p.index == change.index && p.type == ffabi::FF_TYPE_EVENT) m_waitingHasEvent = true;
    frames.request(std::move(request), true);
    m_needsFrame = false;
}

void Viewer::takeResults() {
    for (const RunnerNotice& notice : m_runner->takeNotices()) setStatus(notice.text, notice.error);
    if (auto result = m_runner->frames().takeNewest()) {
        if (!result->error.empty()) {
            if (m_o.frames > 0) throw Error(result->error);
            m_clock.playing = false;
            setStatus(result->error + " (paused)", true);
        } else {
            m_output = std::move(result->output);
            m_source = std::move(result->source);
            m_displays = std::move(result->displays);
            m_timings.addPlugin(static_cast<float>(result->milliseconds));
            m_window->setPicture(m_output, m_panel->background(), m_source);
        }
    }
    if (m_panel->takeBackgroundChange()) m_window->setPicture(m_output, m_panel->background(), m_source);
    for (const SectionTimes& report : m_tap.takeReports())
        for (const auto& [name, value] : report) m_timings.addSection(name, static_cast<float>(value));
}

void Viewer::drawWindow(const std::string& capturePath) {
    m_window->begin();
    m_window->drawPicture(ControlPanel::kWidth, m_panel->zoom());
    PanelInfo info;
    info.plugin = m_session->info();
    info.glDescription = m_session->glDescription();
    info.facts = m_runner->facts();
    info.status = m_status;
    info.statusIsError = m_statusIsError;
    info.passTimes = m_o.passTimes;
    // A scripted screenshot shows no tooltip, wherever the pointer happens to rest.
    m_panel->draw(info, m_timings, m_displays, m_o.frames == 0 && capturePath.empty());
    m_window->end(capturePath);
    ++m_windowFrames;
}

void Viewer::setStatus(const std::string& text, bool error) {
    m_status = text;
    m_statusIsError = error;
}

void Viewer::report(double seconds) const {
    if (seconds <= 0) return;
    std::vector<float> ms(m_timings.pluginMs.begin(), m_timings.pluginMs.end());
    std::sort(ms.begin(), ms.end());
    const long pluginFrames = m_runner->frames().framesDone();
    std::fprintf(stderr,
                 "okview: %.1f s live: window %.1f frames/s (%ld frames), plug-in %.2f frames/s (%ld frames, "
                 "median %.0f ms)\n",
                 seconds, static_cast<double>(m_windowFrames) / seconds, m_windowFrames,
                 static_cast<double>(pluginFrames) / seconds, pluginFrames,
                 ms.empty() ? 0.0 : double(ms[ms.size() / 2]));
}

int Viewer::run() {
    start();
    const bool scripted = m_o.frames > 0;
    const double started = m_window->now();
    double lastFrame = started;
    while (!m_window->closeRequested() && !g_interrupted) {
        if (scripted) {
            m_window->waitEvents(0);
            requestScripted();
            if (m_requested >= m_o.frames) {
                // Every frame done (and recorded): one window frame with the last one.
                m_runner->frames().waitIdle();
                takeResults();
                if (!m_o.record.empty()) m_runner->stopRecording();
                m_runner->frames().waitIdle();
                takeResults();
                if (m_statusIsError) throw Error(m_status);
                drawWindow(m_o.screenshot);
                break;
            }
            // Nothing to draw until the run's frames are done; wait for the runner a little.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            takeResults();
            continue;
        }
        // The display paces the window when it can; else at most kDisplayRate frames a second.
        const double wait = lastFrame + 1.0 / kDisplayRate - m_window->now();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
        m_window->waitEvents(0);
        const double now = m_window->now();
        m_timings.addWindow(static_cast<float>((now - lastFrame) * 1000.0));
        lastFrame = now;
        if (m_runner->facts().recording) m_clock.realTime = false;  // every frame one step
        m_clock.tick(now);
        takeResults();
        requestLive();
        drawWindow({});
        std::vector<std::function<void()>> actions;
        actions.swap(m_actions);
        for (auto& action : actions) action();
        if (m_o.runSeconds > 0 && now - started >= m_o.runSeconds) {
            if (!m_o.screenshot.empty()) drawWindow(m_o.screenshot);
            break;
        }
    }
    if (!scripted) report(m_window->now() - started);
    if (!m_o.saveSettings.empty()) {
        tools::common::writeSettingsFile(m_o.saveSettings, savedSettings());
        std::fprintf(stderr, "okview: wrote %s\n", m_o.saveSettings.c_str());
    }
    // A scripted recording cut short is not the run asked for: it goes, as okrender's would.
    if (g_interrupted && scripted) m_runner->discardRecording();
    m_panel.reset();
    m_runner.reset();  // finishes a recording, deinstantiates on the plug-in's thread
    m_window.reset();
    m_session.reset();  // deinitialises the plug-in in its own context
    if (g_interrupted) {
        std::fprintf(stderr, "okview: interrupted\n");
        return kExitInterrupted;
    }
    return 0;
}

void Viewer::open(const std::string& input) {
    later([this, input] {
        m_clock.restart();
        m_runner->open(input, m_width, m_height, m_clock.fps(), m_state->values());
        m_needsFrame = true;
    });
}

void Viewer::resize(int width, int height) {
    later([this, width, height] {
        if (width < 1 || height < 1 || width > 16384 || height > 16384) {
            setStatus("render size must be 1 to 16384 pixels each way", true);
            return;
        }
        m_width = width;
        m_height = height;
        m_panel->setRenderSize(width, height);
        m_runner->resize(width, height, m_clock.fps(), m_state->values());
        m_needsFrame = true;
    });
}

void Viewer::restart() {
    later([this] {
        m_clock.restart();
        m_runner->rebuild(m_state->values());  // history starts again too
        m_needsFrame = true;
    });
}

void Viewer::saveScreenshot(const std::string& path) {
    try {
        if (m_output.empty()) throw Error("no frame rendered yet");
        tools::common::PendingFile file(path);
        // The plug-in's output with its alpha, exactly as okrender writes a PNG.
        tools::common::writePng(file.tempPath(),
                                tools::common::forOutput(m_output, tools::common::Background{}));
        file.commit();
        setStatus("saved " + path, false);
    } catch (const std::exception& e) {
        setStatus(e.what(), true);
    }
}

namespace {

// A file named on the command line, made absolute so a saved look finds it from anywhere;
// built-in inputs and devices stay as they are.
std::string absoluteInput(const std::string& input) {
    for (const char* builtIn : {"performer", "performer-black", "performer-green", "camera"})
        if (input == builtIn) return input;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(input, ec);
    return ec ? input : absolute.lexically_normal().string();
}

std::string exactNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

}  // namespace

std::string Viewer::savedSettings() const {
    std::vector<std::string> options = {
        "--input=" + absoluteInput(m_runner->facts().input),
        "--size=" + std::to_string(m_width) + "x" + std::to_string(m_height),
        "--fps=" + exactNumber(m_clock.fps()),
        "--start=" + exactNumber(m_o.startSeconds),
        "--bpm=" + exactNumber(m_clock.bpm),
        "--beats-per-bar=" + std::to_string(m_clock.beatsPerBar),
    };
    if (!m_clock.sendBeats) options.push_back("--no-beats");
    tools::common::MatteSpec matte = m_panel->matte().spec;
    if (!matte.path.empty()) matte.path = absoluteInput(matte.path);
    if (matte.kind != tools::common::MatteSpec::Kind::None)
        options.push_back("--matte=" + tools::common::formatMatte(matte));
    // The checkerboard is how the window shows transparency; a file keeps the alpha instead.
    const tools::common::Background& background = m_panel->background();
    if (background.kind != tools::common::Background::Kind::Checker)
        options.push_back("--background=" + tools::common::formatBackground(background));
    const std::string parameters = m_state->settingsText(m_session->info().name);
    // The options after the header's comment lines, before the parameters.
    std::size_t at = 0;
    while (at < parameters.size() && parameters[at] == '#') at = parameters.find('\n', at) + 1;
    std::string text = parameters.substr(0, at);
    for (const std::string& option : options) text += option + "\n";
    return text + parameters.substr(at);
}

void Viewer::saveSettings(const std::string& path) {
    try {
        tools::common::writeSettingsFile(path, savedSettings());
        setStatus("saved " + path, false);
    } catch (const std::exception& e) {
        setStatus(e.what(), true);
    }
}

void Viewer::loadSettings(const std::string& path) {
    try {
        const auto settings = tools::common::readSettingsFile(path, m_session->parameters());
        for (const auto& s : settings) m_state->apply(s);
        setStatus("loaded " + path, false);
    } catch (const std::exception& e) {
        setStatus(e.what(), true);
    }
}

void Viewer::startRecording(const std::string& path) {
    // Every frame one step of 1/fps, or the video would play the dropped-frame jumps of a slow
    // machine at full rate.
    m_clock.realTime = false;
    m_runner->startRecording(path, m_clock.fps(), m_panel->background());
}

void Viewer::stopRecording() { m_runner->stopRecording(); }

void Viewer::setMatte(const MatteChoice& choice) {
    later([this, choice] {
        m_runner->setMatte(choice);
        m_needsFrame = true;  // shown keyed also when paused
    });
}

}  // namespace

int runViewer(const ViewerOptions& options) {
    Viewer viewer(options);
    try {
        return viewer.run();
    } catch (const NoDisplayError& e) {
        std::fprintf(stderr, "okview: %s\n", e.what());
        return kExitNoDisplay;
    }
}

}  // namespace tools::viewer
