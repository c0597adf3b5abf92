// The analysis state of one instance and the passes that keep it: the input stabiliser and the
// motion history at input resolution, then at field resolution the mask field with its blurs,
// the motion field, the inertia physics and the displacement low-pass. FXBase hands it one
// frame's values and reads the newest fields back for the main pass and the debris.
#pragma once

#include <cstdint>

#include "fx/fields/FieldRules.h"
#include "fx/fields/FieldTargets.h"
#include "fx/fields/InertiaField.h"
#include "gl/RenderTarget.h"
#include "gl/ScreenQuad.h"
#include "gl/Shader.h"
#include "gl/Size.h"

namespace fxfields {

// Feature switches of the effect, fixed at set-up.
struct FieldSwitches {
    bool motionField = false;     // motion field and motion history
    bool genericInertia = false;  // the displacement low-pass of large outputs
};

// What the stabiliser needs of one frame.
struct StabiliseFrame {
    std::uint32_t inputTexture = 0;
    unsigned inputHardwareWidth = 0, inputHardwareHeight = 0;
    float renderScale = 1.f;
    fxgl::Size renderSize;
    float edgeSmooth = 0.f;
    bool personScope = false;
    bool motion = false;  // motion reveal on this frame
    float motionSens = 0.f, motionDecay = 0.f;
    float previousStepSeconds = 1.f / 60.f;  // the stabiliser and history run on last frame's step
};

// What the field passes need of one frame.
struct AnalyseFrame {
    std::uint32_t frameInput = 0;  // the stabilised input, or the host's
    Vec2 maxUV;
    float maskMode = 0.f, lumaKey = 0.f, edgeSmooth = 0.f;
    float motionSens = 0.f, motionDecay = 0.f, inertia = 0.f;
    float previousStepSeconds = 1.f / 60.f;  // mask smoothing and motion: last frame's step
    float stepSeconds = 1.f / 60.f;          // physics: this frame's step
    bool largeRender = false;
    float hostAspectYX = 1.f;  // viewport height / width, keeps the low-pass disc round
};

class AnalysisFields {
public:
    AnalysisFields() = default;
    AnalysisFields(const AnalysisFields&) = delete;
    AnalysisFields& operator=(const AnalysisFields&) = delete;

    // Set once, before any GL work.
    void configure(FieldSwitches switches) { m_switches = switches; }

    // The programs every frame needs (the history program waits for the first frame with
    // motion). False at the first failure.
    bool compilePrograms();
    // True when every program the frames need exists; one the host deleted is rebuilt.
    bool programsLive();
    // Every field target the switches need, at field size 480 x height: made (again) when any
    // is missing; false, with none kept, when one cannot be made. `restarted` is set when the
    // set was made anew (the chains start over and the frame step restarts).
    bool ensureTargets(int fieldHeight, bool& restarted);
    void release();

    // Stabiliser (and the motion history after it) when wanted; answers the frame input: the
    // newest stabiliser member, or the host's input when the stabiliser does not run.
    std::uint32_t stabilise(const StabiliseFrame& f, const fxgl::ScreenQuad& quad);
    // Mask, blur, smoothing, motion field, physics and low-pass at field resolution. False when
    // the physics could not be drawn at all (the frame must then fail).
    bool analyse(const AnalyseFrame& f, const fxgl::ScreenQuad& quad);

    // The newest fields, for the main pass and the debris.
    std::uint32_t maskField() const { return m_maskField.newest().texture(); }
    std::uint32_t motionField() const { return m_motionFieldPair.newest().texture(); }
    std::uint32_t physField() const { return m_physics.newest().texture(); }
    std::uint32_t inertiaField() const { return m_inertiaLowPass.texture(); }
    // The motion history to reveal from; 0 when there is none (its program or targets could
    // not be made).
    std::uint32_t revealField() const;
    int fieldHeight() const { return m_fieldHeight; }
    Vec2 fieldTexel() const;

    // The chains' state after the last frame, for diagnostics and tests.
    bool stabiliserRan() const { return m_stabRan; }
    bool historyRan() const { return m_historyRan; }
    std::uint32_t lastFrameInput() const { return m_lastFrameInput; }
    fxgl::Size stabiliserSize() const { return m_stabSize; }
    int stabiliserWarmUp() const { return m_stabWarm.counter; }
    int historyWarmUp() const { return m_historyWarm.counter; }
    int maskWarmUp() const { return m_maskWarm.counter; }
    int motionWarmUp() const { return m_motionWarm.counter; }
    int physicsWarmUp() const { return m_physicsWarm.counter; }

private:
    bool targetsReady(int fieldHeight) const;
    void releaseTargets();
    bool ensureStabiliserTargets(const fxgl::Size& size);
    void runHistory(const StabiliseFrame& f, const fxgl::ScreenQuad& quad);
    bool twoDrawPhysicsReady();

    FieldSwitches m_switches;

    // Field resolution targets.
    int m_fieldHeight = 0;
    fxgl::RenderTarget m_maskScratchA, m_maskScratchB;
    fx::PingPong m_maskField, m_motionFieldPair, m_physics, m_springVel;
    fxgl::RenderTarget m_inertiaLowPass;
    PhysicsFramebuffer m_physicsFramebuffer;  // both physics halves in one draw
    fx::WarmUp m_maskWarm, m_motionWarm{0}, m_physicsWarm{0};

    // Input resolution: stabiliser and motion history.
    fx::PingPong m_stab, m_history;
    fxgl::Size m_stabSize;
    fx::WarmUp m_stabWarm, m_historyWarm;
    bool m_stabRan = false;
    bool m_historyRan = false;
    bool m_historyFailed = false;
    std::uint32_t m_lastFrameInput = 0;

    fxgl::Shader m_maskShader, m_blurShader, m_motionShader, m_physicsShader, m_stabShader,
        m_maskSmoothShader, m_historyShader, m_inertiaShader;
    fxgl::Shader m_physicsTwoDrawShader;  // physics for a context without two colour outputs
    bool m_physicsTwoDrawFailed = false;
};

}  // namespace fxfields
