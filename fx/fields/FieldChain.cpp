#include "fx/fields/FieldChain.h"

#include <GL/glew.h>

#include <algorithm>

#include "GlslTexts.h"
#include "fx/fields/MaskField.h"
#include "fx/fields/MotionField.h"

namespace fx::fields {

namespace {

using Kind = FieldTargetSpec::Kind;

// The chain's passes in draw order (FieldChain::PassId). Within each compile step the programs
// are built in this order, so the host hears of the first failure in the order mask, blur,
// motion, physics, (the input chain's stabiliser,) mask smoothing, inertia low-pass. Mask scratch
// A holds the raw mask and then the blurred one; scratch B the horizontal blur and then (large
// renders) the inertia low-pass, which needs no target of its own. The warm-up counters of the
// passes that read no history of their own are never read.
const FieldPassSpec kPassSpecs[] = {
    {"mask", CompileStep::Analysis, FieldNeed::Always, maskText, {{Kind::Single, "fields: mask scratch A"}}, 0},
    {"blur", CompileStep::Analysis, FieldNeed::Always, blurText, {{Kind::Single, "fields: mask scratch B"}}, 0},
    {"mask smoothing", CompileStep::Smoothing, FieldNeed::Always, maskSmoothText,
     {{Kind::Pair, "fields: mask field"}}, kWarmUpFrames},
    {"motion", CompileStep::Analysis, FieldNeed::MotionField, motionText,
     {{Kind::Pair, "fields: motion field"}}, 0},
    {"physics", CompileStep::Analysis, FieldNeed::Always, physicsText,
     {{Kind::Pair, "fields: physics"}, {Kind::Pair, "fields: spring velocity"}}, 0},
    {"inertia low-pass", CompileStep::Smoothing, FieldNeed::GenericInertia, inertiaLowPassText, {}, 0},
};

}  // namespace

bool FieldTarget::valid() const {
    return spec.kind == Kind::None || (spec.kind == Kind::Single ? single.valid() : pair.valid());
}

bool FieldTarget::make(int fieldHeight) {
    // Until the mask passes write it, the mask field is cleared so the effect sees "no body"
    // rather than undefined texels: a pair is cleared when made.
    if (spec.kind == Kind::Pair) return pair.make(kFieldWidth, fieldHeight, GL_RGBA16F, spec.label);
    if (spec.kind == Kind::None) return true;
    single.release();
    return single.create(kFieldWidth, fieldHeight, GL_RGBA16F, spec.label);
}

void FieldTarget::release() {
    single.release();
    pair.release();
}

FieldChain::FieldChain() : m_physicsTwoDraws(physicsTwoDrawsText) {
    static_assert(sizeof(kPassSpecs) / sizeof(kPassSpecs[0]) == kPassCount, "one spec per pass");
    for (int i = 0; i < kPassCount; ++i) {
        FieldPass& p = m_passes[i];
        p.spec = &kPassSpecs[i];
        p.warm.counter = p.spec->warmUpAtStart;
        for (int t = 0; t < 2; ++t) p.targets[t].spec = p.spec->targets[t];
    }
}

bool FieldChain::wanted(const FieldPass& p) const {
    switch (p.spec->need) {
        case FieldNeed::Always:
            return true;
        case FieldNeed::MotionField:
            return m_switches.motionField;
        case FieldNeed::GenericInertia:
            return m_switches.genericInertia;
    }
    return true;
}

bool FieldChain::compilePrograms(CompileStep step) {
    for (FieldPass& p : m_passes) {
        if (p.spec->step != step || !wanted(p)) continue;
        if (!p.program.compile(fx::glsl::framework_vs, p.spec->fragmentText())) return false;
    }
    return true;
}

bool FieldChain::compileAnalysisPrograms() { return compilePrograms(CompileStep::Analysis); }

bool FieldChain::compileSmoothingPrograms() { return compilePrograms(CompileStep::Smoothing); }

bool FieldChain::programsLive() {
    // In the compile order, stopping at the first program that is gone for good.
    for (CompileStep step : {CompileStep::Analysis, CompileStep::Smoothing})
        for (FieldPass& p : m_passes)
            if (p.spec->step == step && wanted(p) && !p.program.ensureLive()) return false;
    return true;
}

void FieldChain::release() {
    for (FieldPass& p : m_passes) p.program.release();
    m_physicsTwoDraws.release();
    releaseTargets();
}

bool FieldChain::targetsReady(int fieldHeight) const {
    if (m_fieldHeight != fieldHeight) return false;
    for (const FieldPass& p : m_passes)
        for (const FieldTarget& t : p.targets)
            if (wanted(p) && !t.valid()) return false;
    return true;
}

bool FieldChain::ensureTargets(int fieldHeight, bool& restarted) {
    restarted = false;
    if (targetsReady(fieldHeight)) return true;
    // Not ready until every member the switches need exists: a set that failed half-way is
    // made again from scratch by the next frame, never used with a hole in it.
    m_fieldHeight = 0;
    for (FieldPass& p : m_passes)
        for (FieldTarget& t : p.targets)
            if (wanted(p) && !t.make(fieldHeight)) {
                releaseTargets();
                return false;
            }
    m_fieldHeight = fieldHeight;
    for (FieldPass& p : m_passes) p.warm.restart();
    restarted = true;
    return true;
}

void FieldChain::releaseTargets() {
    for (FieldPass& p : m_passes)
        for (FieldTarget& t : p.targets) t.release();
    m_physicsFramebuffer.release();
    m_fieldHeight = 0;
}

Vec2 FieldChain::fieldTexel() const {
    return {1.f / static_cast<float>(fx::fields::kFieldWidth), 1.f / static_cast<float>(std::max(1, m_fieldHeight))};
}

bool FieldChain::analyse(const AnalyseFrame& f, const gl::ScreenQuad& quad) {
    const Vec2 texel = fieldTexel();
    maskPasses(f, texel, quad);
    if (m_switches.motionField) motionPass(f, texel, quad);
    if (!physicsPasses(f, texel, quad)) return false;
    // Into mask scratch B: the blur is done with it for this frame, and the next frame's blur
    // writes all of it before reading it, so the low-pass needs no target of its own.
    if (m_switches.genericInertia && f.largeRender && f.inertia > 0.f)
        inertiaLowPass(m_passes[kInertiaLowPass].program, quad, m_passes[kBlur].targets[0].single,
                       pair(kPhysics).newest().texture(), f.hostAspectYX);
    return true;
}

void FieldChain::maskPasses(const AnalyseFrame& f, Vec2 texel, const gl::ScreenQuad& quad) {
    MaskUniforms mask;
    mask.maxUV = f.maxUV;
    mask.fieldTexel = texel;
    mask.maskMode = f.maskMode;
    mask.lumaKey = f.lumaKey;
    gl::RenderTarget& scratchA = m_passes[kMask].targets[0].single;
    maskPass(m_passes[kMask].program, quad, scratchA, f.frameInput, mask);
    blurMask(m_passes[kBlur].program, quad, scratchA, m_passes[kBlur].targets[0].single);
    FieldPass& smoothing = m_passes[kMaskSmoothing];
    PingPong& maskField = smoothing.targets[0].pair;
    maskSmoothPass(smoothing.program, quad, maskField.back(), scratchA.texture(), maskField.newest().texture(),
                   maskSmoothingFloor(f.edgeSmooth, f.previousStepSeconds), smoothing.warm.warm());
    maskField.flip();
    smoothing.warm.afterDraw();
}

void FieldChain::motionPass(const AnalyseFrame& f, Vec2 texel, const gl::ScreenQuad& quad) {
    FieldPass& pass = m_passes[kMotion];
    PingPong& motionField = pass.targets[0].pair;
    MotionUniforms motion;
    motion.maxUV = f.maxUV;
    motion.fieldTexel = texel;
    motion.sens = motionSensitivity(f.motionSens);
    motion.decay = motionDecayFactor(f.motionDecay, f.previousStepSeconds);
    motion.warm = pass.warm.warm();
    motionFieldPass(pass.program, quad, motionField.back(), f.frameInput, motionField.newest().texture(),
                    motion);
    motionField.flip();
    pass.warm.afterDraw();
}

bool FieldChain::physicsPasses(const AnalyseFrame& f, Vec2 texel, const gl::ScreenQuad& quad) {
    FieldPass& pass = m_passes[kPhysics];
    PingPong& physicsField = pass.targets[0].pair;
    PingPong& springVelocity = pass.targets[1].pair;
    PhysicsUniforms physics;
    physics.fieldTexel = texel;
    physics.stepSeconds = f.stepSeconds;
    physics.warm = pass.warm.warm();
    physics.inertia = f.inertia;
    const PhysicsInputs inputs{pair(kMaskSmoothing).newest().texture(), physicsField.newest().texture(),
                               springVelocity.newest().texture()};
    // One draw into both targets; where the context cannot take two outputs, the same update
    // in two draws (its program built on first need only: most contexts never need it). Where
    // neither can run, the pairs keep their members and the frame fails: flipping them would
    // hand the main pass and the debris a stale or empty physics field.
    gl::RenderTarget& springOut = springVelocity.back();
    gl::RenderTarget& physicsOut = physicsField.back();
    if (!physicsPass(pass.program, m_physicsFramebuffer, quad, springOut, physicsOut, inputs, physics) &&
        !(m_physicsTwoDraws.ready() &&
          physicsTwoDraws(m_physicsTwoDraws.program(), quad, springOut, physicsOut, inputs, physics))) {
        // Drawn neither way: the frame fails, and the next one asks for two outputs again
        // rather than failing for good.
        m_physicsFramebuffer.askAgain();
        return false;
    }
    physicsField.flip();
    springVelocity.flip();
    pass.warm.afterDraw();
    return true;
}

}  // namespace fx::fields
