// The host clock okview sends to the plug-in: frames since the start (fractional in real time),
// play, pause, step, speed, and the tempo (bpm, beats per bar, tap). It lives with the window;
// each plug-in frame request takes its time from it.
#pragma once

#include <vector>

#include "tools/viewer/FrameRunner.h"

namespace tools::viewer {

class ViewerClock {
public:
    ViewerClock(double fps, double startSeconds) : m_fps(fps), m_startSeconds(startSeconds) {}

    // Real time: moves on by the wall time since the last call (at most half a second, so a
    // stall does not jump far). Stepping: nothing; the next frame moves on by one step.
    void tick(double nowSeconds);
    // The request for the next plug-in frame. Stepping (real time off), each call is one step
    // of speed frames while playing, or the one frame asked for with step().
    FrameRequest nextFrame();
    // Whether the next request shows another moment than the last one.
    bool moving() const { return playing || m_stepRequested; }

    void restart() {
        m_framePos = 0;
        m_sent = false;
    }
    // Scripted runs: frame n exactly, as okrender plays it.
    void setFrame(long frame) {
        m_framePos = static_cast<double>(frame);
        m_sent = false;
    }
    void step() {
        playing = false;
        m_stepRequested = true;
    }
    void tap(double nowSeconds);

    double fps() const { return m_fps; }
    void setFps(double fps) { m_fps = fps; }
    double hostSeconds() const { return m_startSeconds + m_framePos / m_fps; }
    long sourceIndex() const;
    float barPhase() const;

    bool playing = true;
    bool realTime = true;
    float speed = 1.0f;
    float bpm = 120.0f;
    int beatsPerBar = 4;
    bool sendBeats = true;

private:
    double m_fps, m_startSeconds;
    double m_framePos = 0;
    double m_lastTick = -1;
    bool m_stepRequested = false;
    bool m_sent = false;  // a request at the current position went out
    std::vector<double> m_taps;
};

}  // namespace tools::viewer
