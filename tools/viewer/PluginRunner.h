// The plug-in's side of okview, on a thread of its own: the host session's headless context is
// current only there, and everything that touches the instance, the source or the recording
// runs there, in the order the window asked for it. The window stays live whatever a frame
// costs: it sees the newest finished frame, and the recording sees every frame in order.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/common/FrameSink.h"
#include "tools/common/HostSession.h"
#include "tools/viewer/FrameRunner.h"
#include "tools/viewer/MatteKeyer.h"
#include "tools/viewer/SourcePlayer.h"

namespace tools::viewer {

// What the window shows about the runner; copied out under a lock.
struct RunnerFacts {
    int width = 0, height = 0;
    std::string input;
    std::string matte = "none";  // matteName() of the matte in use
    bool recording = false;
    long recordedFrames = 0;
};

// A message for the status line; error ones are also printed.
struct RunnerNotice {
    std::string text;
    bool error = false;
};

// Every frame written to a sink, in order, as a host recording would (one frame per request).
class Recorder {
public:
    // Throws tools::common::Error when the output cannot be opened.
    Recorder(const std::string& path, int width, int height, double fps, const std::string& ffmpeg,
             const tools::common::Background& background);
    // source: the input frame as it came in, for the source background.
    void write(const tools::common::Image& premultiplied, const tools::common::Image& source);
    // Completes the output; returns the line for the status.
    std::string finish();
    long frames() const { return m_frames; }
    const tools::common::FrameSink& sink() const { return *m_sink; }

private:
    std::unique_ptr<tools::common::FrameSink> m_sink;
    // Formats with alpha keep it (as okrender's auto does); the others get the window's
    // background, the source included.
    tools::common::Background m_background;
    long m_frames = 0;
};

class PluginRunner {
public:
    // `session` outlives the runner; its GL is started on the runner's thread by start().
    // `keyer` (none: the input's own alpha) keys every frame of `player` from the first on.
    PluginRunner(tools::common::HostSession& session, std::unique_ptr<SourcePlayer> player,
                 std::unique_ptr<MatteKeyer> keyer, std::string input, std::string ffmpeg,
                 double startSeconds);
    // Finishes a recording, deinstantiates and leaves the session's context current nowhere.
    ~PluginRunner();

    // Creates the context at width x height and reads the parameters with their display names
    // (blocks until done). Throws tools::common::NoGlContextError or tools::common::Error.
    std::vector<host::ParamInfo> start(int width, int height);

    // Requests and results: see FrameRunner.
    FrameRunner& frames() { return *m_frames; }

    // Work on the runner's thread, in order, between frames. Values are every parameter's
    // value for the new instance.
    void rebuild(std::vector<tools::common::ParamSetting> values);
    void resize(int width, int height, double fps, std::vector<tools::common::ParamSetting> values);
    void open(std::string input, int width, int height, double fps,
              std::vector<tools::common::ParamSetting> values);
    // The matte for the next frame on (kept across a new input or size).
    void setMatte(MatteChoice choice);
    void startRecording(std::string path, double fps, tools::common::Background background);
    void stopRecording();
    // Drops the recording under way, removing what it wrote.
    void discardRecording();

    RunnerFacts facts() const;
    std::vector<RunnerNotice> takeNotices();

private:
    FrameResult render(const FrameRequest& request);
    void notice(std::string text, bool error);
    void newInstance(const std::vector<tools::common::ParamSetting>& values);
    // A keyer for the current choice and player; a choice that cannot follow them is dropped.
    void rekey();
    const tools::common::Image& keyedFrame(long index);
    void finishRecording();
    void updateFacts();

    tools::common::HostSession& m_session;
    std::string m_ffmpeg;
    double m_startSeconds;
    // Runner thread only.
    std::unique_ptr<host::Instance> m_instance;
    std::unique_ptr<SourcePlayer> m_player;
    MatteChoice m_matte;
    std::unique_ptr<MatteKeyer> m_keyer;  // none: the input's own alpha
    bool m_opaqueChecked = false;         // the input's first frame looked at for the note
    std::unique_ptr<Recorder> m_recorder;
    std::string m_input;
    int m_width = 0, m_height = 0;

    mutable std::mutex m_mutex;  // guards the two below
    RunnerFacts m_facts;
    std::vector<RunnerNotice> m_notices;

    std::unique_ptr<FrameRunner> m_frames;  // last: its thread stops first
};

}  // namespace tools::viewer
