// The input-resolution chain of one instance: the stabiliser, which low-passes small alpha
// changes of the host's input, and the motion history after it. It runs first in a frame and
// hands the frame input (its newest member, or the host's input when it does not run) forward
// to the field chain and the main pass.
#pragma once

#include <cstdint>

#include "fx/fields/FieldTargets.h"
#include "fx/fields/OnDemandProgram.h"
#include "gl/ScreenQuad.h"
#include "gl/Shader.h"
#include "gl/Size.h"

namespace fx::fields {

// What the stabiliser needs of one frame.
struct StabiliseFrame {
    std::uint32_t inputTexture = 0;
    unsigned inputHardwareWidth = 0, inputHardwareHeight = 0;
    float renderScale = 1.f;
    gl::Size renderSize;
    float edgeSmooth = 0.f;
    bool personScope = false;
    bool motion = false;  // motion reveal on this frame
    float motionSens = 0.f, motionDecay = 0.f;
    float previousStepSeconds = 1.f / 60.f;  // the stabiliser and history run on last frame's step
};

class InputChain {
public:
    InputChain();
    InputChain(const InputChain&) = delete;
    InputChain& operator=(const InputChain&) = delete;

    // The stabiliser program (the history program waits for the first frame with motion).
    bool compilePrograms();
    // True when the stabiliser program exists; one the host deleted is rebuilt.
    bool programsLive();
    void release();

    // Stabiliser (and the motion history after it) when wanted; answers the frame input: the
    // newest stabiliser member, or the host's input when the stabiliser does not run.
    std::uint32_t stabilise(const StabiliseFrame& f, const gl::ScreenQuad& quad);
    // The motion history to reveal from; 0 when there is none (its program or targets could
    // not be made).
    std::uint32_t revealField() const;

    // The chain's state after the last frame, for diagnostics and tests.
    bool stabiliserRan() const { return m_stabRan; }
    bool historyRan() const { return m_historyRan; }
    std::uint32_t lastFrameInput() const { return m_lastFrameInput; }
    gl::Size stabiliserSize() const { return m_stabSize; }
    int stabiliserWarmUp() const { return m_stabWarm.counter; }
    int historyWarmUp() const { return m_historyWarm.counter; }

private:
    bool ensureStabiliserTargets(const gl::Size& size);
    void runHistory(const StabiliseFrame& f, const gl::ScreenQuad& quad);

    fx::fields::PingPong m_stab, m_history;  // the history lives at the stabiliser's size
    gl::Size m_stabSize;
    fx::fields::WarmUp m_stabWarm, m_historyWarm;
    bool m_stabRan = false;
    bool m_historyRan = false;
    std::uint32_t m_lastFrameInput = 0;
    gl::Shader m_stabShader;
    OnDemandProgram m_historyProgram;  // waits for the first frame with motion
};

}  // namespace fx::fields
