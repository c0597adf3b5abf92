// The tools' side of the plug-in: loads it, makes the headless GL context, creates
// instances and runs frames exactly as a live host does: every frame the host time
// (frame / fps) and the beat (tempo and bar phase) are sent, the input is uploaded
// premultiplied (rows bottom to top), the host framebuffer is bound and cleared, and the
// result is read back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/GlContext.h"
#include "host/GlResources.h"
#include "host/Plugin.h"
#include "tools/common/Image.h"
#include "tools/common/Parameters.h"

namespace tools::common {

// Raised when no OpenGL 4.1 context can be made (the machine, not the input, is at fault).
class NoGlContextError : public Error {
public:
    using Error::Error;
};

// The host's clock for frame n: time = start + n / fps; bar phase runs 0..1 once per bar.
struct HostClock {
    double fps = 30.0;
    double startSeconds = 0.0;
    float bpm = 120.0f;
    int beatsPerBar = 4;
    bool sendBeats = true;

    double timeAt(long frame) const { return startSeconds + static_cast<double>(frame) / fps; }
    float barPhaseAt(long frame) const;
    // Bar phase at any host time, for hosts whose clock is not a frame count.
    float barPhaseAtTime(double seconds) const;
};

// What the host sends before one frame.
struct HostTime {
    double seconds = 0.0;
    bool sendBeats = true;
    float bpm = 120.0f;
    float barPhase = 0.0f;
};

// What the host sends before frame n of a clip played on that clock.
HostTime hostTimeAt(const HostClock& clock, long frame);

class HostSession {
public:
    // Loads and initialises the plug-in; throws Error naming the file when it is not a
    // loadable FFGL plug-in.
    explicit HostSession(const std::string& pluginPath);
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    const host::PluginInfo& info() const { return m_info; }
    // The plug-in's version and description, when it answers that query.
    std::optional<host::ExtendedInfo> extendedInfo() const { return m_plugin->extendedInfo(); }
    // Parameters as the plug-in reports them without an instance (no display names).
    const std::vector<host::ParamInfo>& parameters() const { return m_params; }
    // Parameters read with a live instance, which adds display names; needs startGl().
    std::vector<host::ParamInfo> parametersWithDisplayNames(int width, int height);

    // Creates the GL context and the host framebuffer. Throws NoGlContextError.
    void startGl(int width, int height, bool powerOfTwoTextures);
    const std::string& glDescription() const;
    // Makes the session's context current again (a program that also draws in a window
    // context of its own switches back before every plug-in call).
    void makeCurrent();
    // A new host framebuffer at another size; instances created afterwards render at it (the
    // ones alive must be deinstantiated first and rebuilt).
    void resizeTarget(int width, int height);
    int width() const { return m_width; }
    int height() const { return m_height; }

    // A new instance with every setting applied. Throws Error when the plug-in refuses.
    std::unique_ptr<host::Instance> newInstance(const std::vector<ParamSetting>& settings);
    // One host frame: clock, upload, process, read back. Returns the premultiplied output,
    // top row first. Throws Error when the plug-in fails the frame.
    Image renderFrame(host::Instance& instance, const Image& straightInput, long frameIndex,
                      const HostClock& clock);
    // The same at a host time of the caller's choosing.
    // frameName names the frame in the error message ("frame 12").
    Image renderFrameAt(host::Instance& instance, const Image& straightInput, const HostTime& time,
                        const std::string& frameName);
    // The plug-in's part of one frame for a caller that moves the pixels itself (through pixel
    // buffers, one frame apart): clock, host framebuffer bound and cleared, process with the
    // given input (ignored by a source plug-in). The result stays in framebuffer(). Throws
    // Error when the plug-in fails the frame.
    void processFrame(host::Instance& instance, const host::Texture& input, const HostTime& time,
                      const std::string& frameName);
    const host::Framebuffer& framebuffer() const { return m_fbo; }
    // The input allocation a host of this session makes for a width x height frame.
    int inputAllocationWidth(int width) const;
    int inputAllocationHeight(int height) const;

private:
    std::string m_path;
    std::unique_ptr<host::Plugin> m_plugin;
    host::PluginInfo m_info;
    std::vector<host::ParamInfo> m_params;
    std::unique_ptr<host::GlContext> m_context;
    host::Framebuffer m_fbo;
    int m_width = 0, m_height = 0;
    bool m_powerOfTwo = false;
};

// Plug-in log messages since the last call go to standard error, one line each.
void forwardPluginLog();

}  // namespace tools::common
