// The field-resolution chain of one instance: from the frame input the input chain hands it, the
// mask field with its blurs and temporal smoothing, the motion field, the inertia physics and the
// displacement low-pass, all 480 wide. The main pass and the debris read its newest fields.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "fx/fields/FieldRules.h"
#include "fx/fields/FieldTargets.h"
#include "fx/fields/InertiaField.h"
#include "fx/fields/OnDemandProgram.h"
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

// A target a field pass owns, kFieldWidth x field height in RGBA16F, found by its label (a
// benchmark looks textures up by it): one texture, or a ping-pong pair whose members are cleared
// when made and labelled "label 0" and "label 1".
struct FieldTargetSpec {
    enum class Kind { None, Single, Pair };
    Kind kind = Kind::None;
    const char* label = "";
};

struct FieldTarget {
    FieldTargetSpec spec;
    gl::RenderTarget single;  // Kind::Single
    PingPong pair;            // Kind::Pair

    bool valid() const;  // a None target is always valid
    // Made anew at this height; false, with nothing kept, when it cannot be.
    bool make(int fieldHeight);
    void release();
};

// Which switch a field pass waits for: its program and targets exist only when it is on.
enum class FieldNeed { Always, MotionField, GenericInertia };
// The compile step that builds a pass's program: the analysis programs before the input chain's
// stabiliser, the smoothing programs after it.
enum class CompileStep { Analysis, Smoothing };

// What a field pass is, fixed for the chain's life; the chain's table lists them in draw order.
struct FieldPassSpec {
    const char* name;
    CompileStep step;
    FieldNeed need;
    std::string (*fragmentText)();
    FieldTargetSpec targets[2];
    int warmUpAtStart;  // the counter before the first ensureTargets
};

// One field pass with what it owns: its program, its targets and its warm-up counter.
struct FieldPass {
    const FieldPassSpec* spec = nullptr;
    gl::Shader program;
    FieldTarget targets[2];
    WarmUp warm;
};

class FieldChain {
public:
    FieldChain();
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
    std::uint32_t maskField() const { return pair(kMaskSmoothing).newest().texture(); }
    std::uint32_t motionField() const { return pair(kMotion).newest().texture(); }
    std::uint32_t physField() const { return pair(kPhysics).newest().texture(); }
    // Valid only in the frame whose analyse() drew it (large render, Inertia above 0): it lives
    // in mask scratch B, which the next frame's blur overwrites.
    std::uint32_t inertiaField() const { return m_passes[kBlur].targets[0].single.texture(); }
    int fieldHeight() const { return m_fieldHeight; }
    Vec2 fieldTexel() const;

    // Warm-up counters after the last frame, for diagnostics and tests.
    int maskWarmUp() const { return m_passes[kMaskSmoothing].warm.counter; }
    int motionWarmUp() const { return m_passes[kMotion].warm.counter; }
    int physicsWarmUp() const { return m_passes[kPhysics].warm.counter; }

private:
    // The passes in draw order, as the table in FieldChain.cpp lists them.
    enum PassId { kMask, kBlur, kMaskSmoothing, kMotion, kPhysics, kInertiaLowPass, kPassCount };

    bool wanted(const FieldPass& p) const;
    bool compilePrograms(CompileStep step);
    bool targetsReady(int fieldHeight) const;
    void releaseTargets();
    PingPong& pair(PassId id, int target = 0) { return m_passes[id].targets[target].pair; }
    const PingPong& pair(PassId id, int target = 0) const { return m_passes[id].targets[target].pair; }
    void maskPasses(const AnalyseFrame& f, Vec2 texel, const gl::ScreenQuad& quad);
    void motionPass(const AnalyseFrame& f, Vec2 texel, const gl::ScreenQuad& quad);
    bool physicsPasses(const AnalyseFrame& f, Vec2 texel, const gl::ScreenQuad& quad);

    FieldSwitches m_switches;
    int m_fieldHeight = 0;
    std::array<FieldPass, kPassCount> m_passes;
    // The physics pass's two ways of drawing beside its own program: both halves in one draw
    // through this framebuffer, or (a context without two colour outputs) one draw per half.
    PhysicsFramebuffer m_physicsFramebuffer;
    OnDemandProgram m_physicsTwoDraws;
};

}  // namespace fx::fields
