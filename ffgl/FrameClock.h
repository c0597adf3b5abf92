// Every clock a frame reads, in one object advanced in one place: the effect clock (the main
// program's time, deltaTime and frame), the frame step (physics, debris and the temporal
// filters), the bar clock (beatClock) and the piece clock (the debris pieces' animation time).
// Plain arithmetic on the host's time and the wall clock; no GL.
#pragma once

#include <cstdint>

namespace ffglqs {

// Seconds between frames from the host's time: 1/60 at a restart or when time does not move
// forward, else the difference clamped to [1/240, 1/15].
float frameStepFor(double previousHostTime, double hostTime);

class FrameClock {
public:
    FrameClock();  // the wall clock of the effect clock starts here

    // Every process call, first: the effect clock follows the host's time (wrapped at 4096 s,
    // its step held to 0..0.25 s) when `followHost`, else the wall time since construction;
    // the frame counter counts the call.
    void advanceEffect(double hostTime, bool followHost);
    // Every frame that runs its passes: last frame's step is kept for the passes that run on it,
    // the new step comes from the host's time, and a drop of the host's bar phase by more than
    // half a bar counts one bar.
    void advanceFrame(double hostTime, float barPhase);
    // New analysis fields: the next frame step starts over.
    void restartFrameStep() { m_previousHostTime = -1.0; }
    // Every debris frame: the piece clock moves by this frame's step, wrapped at 4096 s.
    float advancePieces();

    float effectTime() const { return m_effectTime; }
    float deltaTime() const { return m_deltaTime; }
    std::int32_t frameCount() const { return m_frame; }
    float stepSeconds() const { return m_step; }
    float previousStepSeconds() const { return m_previousStep; }
    float barsElapsed() const { return m_barsElapsed; }
    float beatClock() const { return m_barsElapsed + m_barPhase; }
    float pieceClock() const { return m_pieceClock; }

private:
    std::int64_t m_startNs = 0;
    float m_effectTime = 0.f;
    float m_deltaTime = 0.f;
    float m_lastEffectTime = 0.f;
    std::int32_t m_frame = 0;

    float m_step = 1.f / 60.f;
    float m_previousStep = 1.f / 60.f;
    double m_previousHostTime = -1.0;

    float m_barsElapsed = 0.f;
    float m_barPhase = 0.f;
    float m_lastBarPhase = 0.f;

    float m_pieceClock = 0.f;
};

}  // namespace ffglqs
