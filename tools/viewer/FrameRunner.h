// The hand-off between the window and the plug-in's own thread. The window never waits for a
// plug-in frame: it leaves the next frame's request in a one-place mailbox (a newer request may
// replace it until the worker takes it), takes the newest finished frame when there is one, and
// posts tasks (a new instance, another size, start recording) that the worker runs in order
// between frames. Every finished frame passes through the render function on the worker, in
// the order the requests were taken, so whatever that function records sees every frame once.
// Nothing here knows OpenGL or the plug-in: the render function does the work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/Image.h"
#include "tools/common/Parameters.h"

namespace tools::viewer {

// What the window asks of one plug-in frame.
struct FrameRequest {
    long sequence = 0;     // numbered by the runner when the worker takes the request
    long sourceIndex = 0;  // frame of the source to play in
    double hostSeconds = 0;
    bool sendBeats = true;
    float bpm = 120.0f;
    float barPhase = 0.0f;
    std::vector<tools::common::ParamSetting> changes;  // sent before the frame, in order
};

// One finished frame, or the reason it failed.
struct FrameResult {
    long sequence = 0;
    long sourceIndex = 0;
    double hostSeconds = 0;
    tools::common::Image output;  // premultiplied, top row first
    tools::common::Image source;  // the input frame as it came in (before the matte), straight
    double milliseconds = 0;
    std::vector<std::string> displays;  // the plug-in's display value of every parameter
    std::string error;                  // non-empty: the frame failed, output is empty
};

class FrameRunner {
public:
    using RenderFunction = std::function<FrameResult(const FrameRequest&)>;
    using Task = std::function<void()>;

    // Starts the worker thread. `render` runs only on it.
    explicit FrameRunner(RenderFunction render);
    // Runs the tasks already posted, finishes the frame in progress and stops the worker.
    ~FrameRunner();
    FrameRunner(const FrameRunner&) = delete;
    FrameRunner& operator=(const FrameRunner&) = delete;

    // Leaves a request for the next frame. With replace, a request still waiting is replaced
    // (its parameter changes are kept, before the new ones); without, nothing happens and false
    // is returned while one waits.
    bool request(FrameRequest request, bool replace);
    bool requestWaiting() const;
    // Runs `task` on the worker before the next frame; tasks run in the order posted.
    void post(Task task);
    // The newest frame finished since the last call; older unseen ones are dropped (the
    // render function has seen them all).
    std::optional<FrameResult> takeNewest();
    // Blocks until no request or task waits and no frame is in progress.
    void waitIdle();
    // Frames finished so far.
    long framesDone() const;

private:
    void loop();

    RenderFunction m_render;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // the worker: a request, a task or stop
    std::condition_variable m_idle;  // waitIdle(): the worker has nothing to do
    std::optional<FrameRequest> m_waiting;
    std::deque<Task> m_tasks;
    std::optional<FrameResult> m_newest;
    long m_nextSequence = 0;
    long m_done = 0;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;  // last: started when everything above exists
};

}  // namespace tools::viewer
