// The frame loop of a render: frames from a source through one plug-in instance to a consumer.
//
// Overlapped (the default), each stage runs beside the plug-in's frame: a reader thread draws
// or decodes the next input and converts it (rows in OpenGL order, premultiplied); the GL
// thread uploads it through a pixel-unpack buffer, runs the plug-in and starts the read-back
// into a pixel-pack buffer, collecting each frame's pixels one frame later, while the
// plug-in's next frame is under way; a writer thread turns the pixels back into file order
// and hands them to the consumer (conversion, PNG encoding, the pipe to ffmpeg). The queues
// between the threads hold two frames each. Serial, every frame is read, rendered, read back
// and consumed in turn on one thread (HostSession::renderFrame).
//
// Both give the consumer the same frames with the same bytes, in order, and the last frame
// too. A failure anywhere (input, plug-in, consumer, interruption) stops every stage and is
// thrown from renderFrames, with the stage's own message.
#pragma once

#include <functional>

#include "host/Plugin.h"
#include "tools/common/FrameSource.h"
#include "tools/common/HostSession.h"
#include "tools/renderer/Progress.h"

namespace tools::renderer {

using common::FrameSource;
using common::HostClock;
using common::HostSession;
using common::Image;

enum class FrameOverlap { Serial, Overlapped };

struct FrameRun {
    HostSession& session;
    host::Instance& instance;
    FrameSource& source;
    HostClock clock;
    int frames = 0;  // at most this many; fewer when the source ends first
    FrameOverlap overlap = FrameOverlap::Overlapped;
};

// Called with each frame (premultiplied, top row first) and its number, in order. Overlapped,
// it runs on the writer thread, never on two frames at once.
using FrameConsumer = std::function<void(Image& frame, int number)>;

// Renders the run; returns the number of frames the consumer received. times, when given,
// gets the wall time of every frame (the time between frames leaving the plug-in, which is
// what a render of many frames costs per frame). poll runs on the calling thread before every
// frame and may throw to stop the render (an interruption).
int renderFrames(const FrameRun& run, FrameTimes* times, const std::function<void()>& poll,
                 const FrameConsumer& consume);

}  // namespace tools::renderer
