// The field-resolution chain of one instance: from the frame input the input chain hands it, the
// mask field with its blurs and temporal smoothing, the motion field, the inertia physics and the
// displacement low-pass, all 480 wide. The main pass and the debris read its newest fields.
#pragma once

#include <cstdint>

#include "fx/fields/FieldRules.h"
#include "fx/fields/FieldTargets.h"
#include "fx/fields/InertiaField.h"
#include "gl/RenderTarget.h"
#include "gl/ScreenQuad.h"
#include "gl/Shader.h"

namespace fx::fields {

// Feature switches of the effect, fixed at set-up.
struct FieldSwitches {
    bool motionField = false;     // motion field
    bool genericInertia = false;  // the displacement low-pass of large outputs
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

class FieldChain {
public:
    FieldChain() = default;
    FieldChain(const FieldChain&) = delete;
    FieldChain& operator=(const FieldChain&) = delete;

    // Set once, before any GL work.
    void configure(FieldSwitches switches) { m_switches = switches; }

    // The programs every frame needs, in two steps around the input chain's stabiliser, so that
    // the host hears of the first failure in the order mask, blur, motion, physics, stabiliser,
    // mask smoothing, inertia low-pass. False at the first failure.
    bool compileAnalysisPrograms();
    bool compileSmoothingPrograms();
    // True when every program the frames need exists; one the host deleted is rebuilt.
    bool programsLive();
    // Every field target the switches need, at field size 480 x height: made (again) when any
    // is missing; false, with none kept, when one cannot be made. `restarted` is set when the
    // set was made anew (the chain starts over and the frame step restarts).
    bool ensureTargets(int fieldHeight, bool& restarted);
    void release();

    // Mask, blur, smoothing, motion field, physics and low-pass. False when the physics could
    // not be drawn at all (the frame must then fail).
    bool analyse(const AnalyseFrame& f, const gl::ScreenQuad& quad);

    // The newest fields, for the main pass and the debris.
    std::uint32_t maskField() const { return m_maskField.newest().texture(); }
    std::uint32_t motionField() const { return m_motionFieldPair.newest().texture(); }
    std::uint32_t physField() const { return m_physics.newest().texture(); }
    // Valid only in the frame whose analyse() drew it (large render, Inertia above 0): it lives
    // in mask scratch B, which the next frame's blur overwrites.
    std::uint32_t inertiaField() const { return m_maskScratchB.texture(); }
    int fieldHeight() const { return m_fieldHeight; }
    Vec2 fieldTexel() const;

    // Warm-up counters after the last frame, for diagnostics and tests.
    int maskWarmUp() const { return m_maskWarm.counter; }
    int motionWarmUp() const { return m_motionWarm.counter; }
    int physicsWarmUp() const { return m_physicsWarm.counter; }

private:
    bool targetsReady(int fieldHeight) const;
    void releaseTargets();
    void maskPasses(const AnalyseFrame& f, Vec2 texel, const gl::ScreenQuad& quad);
    void motionPass(const AnalyseFrame& f, Vec2 texel, const gl::ScreenQuad& quad);
    bool physicsPasses(const AnalyseFrame& f, Vec2 texel, const gl::ScreenQuad& quad);
    bool twoDrawPhysicsReady();

    FieldSwitches m_switches;

    int m_fieldHeight = 0;
    // Scratch B holds the horizontal blur, then (large renders) the inertia low-pass.
    gl::RenderTarget m_maskScratchA, m_maskScratchB;
    fx::fields::PingPong m_maskField, m_motionFieldPair, m_physics, m_springVel;
    PhysicsFramebuffer m_physicsFramebuffer;  // both physics halves in one draw
    fx::fields::WarmUp m_maskWarm, m_motionWarm{0}, m_physicsWarm{0};

    gl::Shader m_maskShader, m_blurShader, m_motionShader, m_physicsShader, m_maskSmoothShader,
        m_inertiaShader;
    gl::Shader m_physicsTwoDrawShader;  // physics for a context without two colour outputs
    bool m_physicsTwoDrawFailed = false;
};

}  // namespace fx::fields
