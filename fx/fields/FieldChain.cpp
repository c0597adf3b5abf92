#include "fx/fields/FieldChain.h"

#include <GL/glew.h>

#include <algorithm>

#include "GlslTexts.h"
#include "fx/fields/MaskField.h"
#include "fx/fields/MotionField.h"

namespace fx::fields {

bool FieldChain::compileAnalysisPrograms() {
    const std::string vs = fx::glsl::framework_vs;
    return m_maskShader.compile(vs, fx::glsl::mask_fs) && m_blurShader.compile(vs, fx::glsl::blur_fs) &&
           (!m_switches.motionField || m_motionShader.compile(vs, fx::glsl::motion_fs)) &&
           m_physicsShader.compile(vs, fx::glsl::physics_fs);
}

bool FieldChain::compileSmoothingPrograms() {
    const std::string vs = fx::glsl::framework_vs;
    return m_maskSmoothShader.compile(vs, maskSmoothText()) &&
           (!m_switches.genericInertia || m_inertiaShader.compile(vs, kInertiaFS));
}

bool FieldChain::programsLive() {
    return m_maskShader.ensureLive() && m_blurShader.ensureLive() &&
           (!m_switches.motionField || m_motionShader.ensureLive()) && m_physicsShader.ensureLive() &&
           m_maskSmoothShader.ensureLive() && (!m_switches.genericInertia || m_inertiaShader.ensureLive());
}

void FieldChain::release() {
    for (gl::Shader* s : {&m_maskShader, &m_blurShader, &m_motionShader, &m_physicsShader, &m_maskSmoothShader,
                            &m_inertiaShader, &m_physicsTwoDrawShader})
        s->release();
    m_physicsTwoDrawFailed = false;
    releaseTargets();
}

bool FieldChain::targetsReady(int fieldHeight) const {
    return m_fieldHeight == fieldHeight && m_maskScratchA.valid() && m_maskScratchB.valid() &&
           m_maskField.valid() && m_physics.valid() && m_springVel.valid() &&
           (!m_switches.motionField || m_motionFieldPair.valid());
}

bool FieldChain::ensureTargets(int fieldHeight, bool& restarted) {
    restarted = false;
    if (targetsReady(fieldHeight)) return true;
    // Not ready until every member the switches need exists: a set that failed half-way is
    // made again from scratch by the next frame, never used with a hole in it.
    m_fieldHeight = 0;
    auto remake = [&](gl::RenderTarget& t, const char* label) {
        t.release();
        return t.create(fx::fields::kFieldWidth, fieldHeight, GL_RGBA16F, label);
    };
    // Until the mask passes write it, the mask field is cleared so the effect sees "no body"
    // rather than undefined texels.
    auto remakePair = [&](fx::fields::PingPong& p, const char* label) {
        return p.make(fx::fields::kFieldWidth, fieldHeight, GL_RGBA16F, label);
    };
    const bool made =
        remake(m_maskScratchA, "fields: mask scratch A") &&
        remake(m_maskScratchB, "fields: mask scratch B") && remakePair(m_maskField, "fields: mask field") &&
        (!m_switches.motionField || remakePair(m_motionFieldPair, "fields: motion field")) &&
        remakePair(m_physics, "fields: physics") && remakePair(m_springVel, "fields: spring velocity");
    if (!made) {
        releaseTargets();
        return false;
    }
    m_fieldHeight = fieldHeight;
    m_maskWarm.restart();
    m_motionWarm.restart();
    m_physicsWarm.restart();
    restarted = true;
    return true;
}

void FieldChain::releaseTargets() {
    m_maskScratchA.release();
    m_maskScratchB.release();
    m_maskField.release();
    m_motionFieldPair.release();
    m_physics.release();
    m_springVel.release();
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
        inertiaLowPass(m_inertiaShader, quad, m_maskScratchB, m_physics.newest().texture(), f.hostAspectYX);
    return true;
}

void FieldChain::maskPasses(const AnalyseFrame& f, Vec2 texel, const gl::ScreenQuad& quad) {
    MaskUniforms mask;
    mask.maxUV = f.maxUV;
    mask.fieldTexel = texel;
    mask.maskMode = f.maskMode;
    mask.lumaKey = f.lumaKey;
    maskPass(m_maskShader, quad, m_maskScratchA, f.frameInput, mask);
    blurMask(m_blurShader, quad, m_maskScratchA, m_maskScratchB);
    maskSmoothPass(m_maskSmoothShader, quad, m_maskField.back(), m_maskScratchA.texture(),
                   m_maskField.newest().texture(), maskSmoothingFloor(f.edgeSmooth, f.previousStepSeconds),
                   m_maskWarm.warm());
    m_maskField.flip();
    m_maskWarm.afterDraw();
}

void FieldChain::motionPass(const AnalyseFrame& f, Vec2 texel, const gl::ScreenQuad& quad) {
    MotionUniforms motion;
    motion.maxUV = f.maxUV;
    motion.fieldTexel = texel;
    motion.sens = motionSensitivity(f.motionSens);
    motion.decay = motionDecayFactor(f.motionDecay, f.previousStepSeconds);
    motion.warm = m_motionWarm.warm();
    motionFieldPass(m_motionShader, quad, m_motionFieldPair.back(), f.frameInput, m_motionFieldPair.newest().texture(),
                    motion);
    m_motionFieldPair.flip();
    m_motionWarm.afterDraw();
}

bool FieldChain::physicsPasses(const AnalyseFrame& f, Vec2 texel, const gl::ScreenQuad& quad) {
    PhysicsUniforms physics;
    physics.fieldTexel = texel;
    physics.stepSeconds = f.stepSeconds;
    physics.warm = m_physicsWarm.warm();
    physics.inertia = f.inertia;
    const PhysicsInputs inputs{m_maskField.newest().texture(), m_physics.newest().texture(),
                               m_springVel.newest().texture()};
    // One draw into both targets; where the context cannot take two outputs, the same update
    // in two draws. Where neither can run, the pairs keep their members and the frame fails:
    // flipping them would hand the main pass and the debris a stale or empty physics field.
    if (!physicsPass(m_physicsShader, m_physicsFramebuffer, quad, m_springVel.back(), m_physics.back(), inputs,
                     physics) &&
        !(twoDrawPhysicsReady() && physicsTwoDraws(m_physicsTwoDrawShader, quad, m_springVel.back(),
                                                   m_physics.back(), inputs, physics))) {
        // Drawn neither way: the frame fails, and the next one asks for two outputs again
        // rather than failing for good.
        m_physicsFramebuffer.askAgain();
        return false;
    }
    m_physics.flip();
    m_springVel.flip();
    m_physicsWarm.afterDraw();
    return true;
}

bool FieldChain::twoDrawPhysicsReady() {
    if (m_physicsTwoDrawFailed) return false;
    if (m_physicsTwoDrawShader.ensureLive()) return true;
    // Built on first need only: most contexts never need it. Latched off when it cannot be built.
    if (m_physicsTwoDrawShader.compile(fx::glsl::framework_vs, physicsTwoDrawText(fx::glsl::physics_fs))) return true;
    m_physicsTwoDrawFailed = true;
    return false;
}

}  // namespace fx::fields
