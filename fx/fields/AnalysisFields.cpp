#include "fx/fields/AnalysisFields.h"

#include <GL/glew.h>

#include <algorithm>

#include "GlslTexts.h"
#include "fx/fields/MaskField.h"
#include "fx/fields/MotionField.h"

namespace fxfields {

namespace {
bool bothValid(const fx::PingPong& p) { return p.member[0].valid() && p.member[1].valid(); }
}  // namespace

bool AnalysisFields::compilePrograms() {
    const std::string& vs = fxglsl::framework_vs;
    return m_maskShader.compile(vs, fxglsl::mask_fs) && m_blurShader.compile(vs, fxglsl::blur_fs) &&
           (!m_switches.motionField || m_motionShader.compile(vs, fxglsl::motion_fs)) &&
           m_physicsShader.compile(vs, fxglsl::physics_fs) &&
           m_stabShader.compile(vs, fxglsl::stabiliser_fs) &&
           m_maskSmoothShader.compile(vs, fxglsl::mask_smooth_fs) &&
           (!m_switches.genericInertia || m_inertiaShader.compile(vs, fxglsl::inertia_lowpass_fs));
}

bool AnalysisFields::programsLive() {
    return m_maskShader.ensureLive() && m_blurShader.ensureLive() &&
           (!m_switches.motionField || m_motionShader.ensureLive()) && m_physicsShader.ensureLive() &&
           m_stabShader.ensureLive() && m_maskSmoothShader.ensureLive() &&
           (!m_switches.genericInertia || m_inertiaShader.ensureLive());
}

void AnalysisFields::release() {
    for (fxgl::Shader* s : {&m_maskShader, &m_blurShader, &m_motionShader, &m_physicsShader, &m_stabShader,
                            &m_maskSmoothShader, &m_historyShader, &m_inertiaShader, &m_physicsTwoDrawShader})
        s->release();
    m_physicsTwoDrawFailed = false;
    releaseTargets();
    m_stab.release();
    m_history.release();
    m_stabSize = fxgl::Size{};
    m_stabRan = false;
    m_historyRan = false;
    m_historyFailed = false;
}

bool AnalysisFields::targetsReady(int fieldHeight) const {
    return m_fieldHeight == fieldHeight && m_maskScratchA.valid() && m_maskScratchB.valid() &&
           bothValid(m_maskField) && bothValid(m_physics) && bothValid(m_springVel) &&
           (!m_switches.motionField || bothValid(m_motionFieldPair)) &&
           (!m_switches.genericInertia || m_inertiaLowPass.valid());
}

bool AnalysisFields::ensureTargets(int fieldHeight, bool& restarted) {
    restarted = false;
    if (targetsReady(fieldHeight)) return true;
    // Not ready until every member the switches need exists: a set that failed half-way is
    // made again from scratch by the next frame, never used with a hole in it.
    m_fieldHeight = 0;
    auto remake = [&](fxgl::RenderTarget& t) {
        t.release();
        return t.create(fx::kFieldWidth, fieldHeight, GL_RGBA16F);
    };
    auto remakeCleared = [&](fxgl::RenderTarget& t) {
        if (!remake(t)) return false;
        t.clear();
        return true;
    };
    auto remakePair = [&](fx::PingPong& p) {
        return remakeCleared(p.member[0]) && remakeCleared(p.member[1]);
    };
    // Until the mask passes write it, the mask field is cleared so the effect sees "no body"
    // rather than undefined texels.
    const bool made = remake(m_maskScratchA) && remake(m_maskScratchB) && remakePair(m_maskField) &&
                      (!m_switches.motionField || remakePair(m_motionFieldPair)) && remakePair(m_physics) &&
                      remakePair(m_springVel) && (!m_switches.genericInertia || remake(m_inertiaLowPass));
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

void AnalysisFields::releaseTargets() {
    m_maskScratchA.release();
    m_maskScratchB.release();
    m_maskField.release();
    m_motionFieldPair.release();
    m_physics.release();
    m_springVel.release();
    m_inertiaLowPass.release();
    m_physicsFramebuffer.release();
    m_fieldHeight = 0;
}

Vec2 AnalysisFields::fieldTexel() const {
    return {1.f / static_cast<float>(fx::kFieldWidth), 1.f / static_cast<float>(std::max(1, m_fieldHeight))};
}

std::uint32_t AnalysisFields::revealField() const {
    return m_history.newest().valid() && !m_historyFailed ? m_history.newest().texture() : 0u;
}

bool AnalysisFields::ensureStabiliserTargets(const fxgl::Size& size) {
    if (size.width == m_stabSize.width && size.height == m_stabSize.height && bothValid(m_stab)) return true;
    m_stab.release();
    m_history.release();  // the history lives at the stabiliser size
    m_stabSize = size;
    m_stabWarm.restart();
    m_historyWarm.restart();
    if (!m_stab.member[0].create(size.width, size.height, GL_RGBA8) ||
        !m_stab.member[1].create(size.width, size.height, GL_RGBA8)) {
        m_stab.release();
        return false;
    }
    // A new texture may hold anything; the colour fallback of faded texels reads it.
    m_stab.member[0].clear();
    m_stab.member[1].clear();
    return true;
}

std::uint32_t AnalysisFields::stabilise(const StabiliseFrame& f, const fxgl::ScreenQuad& quad) {
    m_lastFrameInput = f.inputTexture;
    if (!stabiliserWanted(f.personScope, f.edgeSmooth, f.motion)) {
        m_stabRan = false;
        m_historyRan = false;
        return f.inputTexture;
    }
    // Switching back on (or turning motion on) restarts the chains: their history is old.
    if (!m_stabRan) {
        m_stabWarm.restart();
        m_historyWarm.restart();
    }
    if (f.motion && !m_historyRan) m_historyWarm.restart();
    m_stabRan = true;
    m_historyRan = f.motion;

    const fxgl::Size size =
        fxfields::stabiliserSize(f.inputHardwareWidth, f.inputHardwareHeight, f.renderScale, f.renderSize);
    if (!ensureStabiliserTargets(size)) return f.inputTexture;
    stabiliserPass(m_stabShader, quad, m_stab.back(), f.inputTexture, m_stab.newest().texture(),
                   smoothingFloor(f.edgeSmooth, f.previousStepSeconds), m_stabWarm.warm());
    m_stab.flip();
    m_stabWarm.afterDraw();
    if (f.motion) runHistory(f, quad);
    m_lastFrameInput = m_stab.newest().texture();
    return m_lastFrameInput;
}

void AnalysisFields::runHistory(const StabiliseFrame& f, const fxgl::ScreenQuad& quad) {
    if (m_historyFailed) return;
    if (!m_historyShader.ensureLive() && !m_historyShader.compile(fxglsl::framework_vs, fxglsl::history_fs)) {
        m_historyFailed = true;
        return;
    }
    if (!bothValid(m_history)) {
        m_history.release();
        m_historyWarm.restart();
        if (!m_history.member[0].create(m_stabSize.width, m_stabSize.height, GL_RGBA8) ||
            !m_history.member[1].create(m_stabSize.width, m_stabSize.height, GL_RGBA8)) {
            m_history.release();
            return;
        }
        // Start from no trail rather than whatever a new texture holds.
        m_history.member[0].clear();
        m_history.member[1].clear();
    }
    HistoryUniforms u;
    u.texel = {1.f / static_cast<float>(m_stabSize.width), 1.f / static_cast<float>(m_stabSize.height)};
    u.threshold = historyThreshold(f.motionSens);
    u.decay = motionDecayFactor(f.motionDecay, f.previousStepSeconds);
    // The stabiliser counter was already stepped by this frame's stabiliser pass.
    u.warm = (m_historyWarm.counter <= 0 && m_stabWarm.counter <= 0) ? 1.f : 0.f;
    // Newest stabiliser member is this frame; the other one is the previous frame.
    historyPass(m_historyShader, quad, m_history.back(), m_stab.newest().texture(),
                m_stab.member[m_stab.index ^ 1].texture(), m_history.newest().texture(), u);
    m_history.flip();
    m_historyWarm.afterDraw();
}

bool AnalysisFields::analyse(const AnalyseFrame& f, const fxgl::ScreenQuad& quad) {
    const Vec2 texel = fieldTexel();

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

    if (m_switches.motionField) {
        MotionUniforms motion;
        motion.maxUV = f.maxUV;
        motion.fieldTexel = texel;
        motion.sens = motionSensitivity(f.motionSens);
        motion.decay = motionDecayFactor(f.motionDecay, f.previousStepSeconds);
        motion.warm = m_motionWarm.warm();
        motionFieldPass(m_motionShader, quad, m_motionFieldPair.back(), f.frameInput,
                        m_motionFieldPair.newest().texture(), motion);
        m_motionFieldPair.flip();
        m_motionWarm.afterDraw();
    }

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
                                                   m_physics.back(), inputs, physics)))
        return false;
    m_physics.flip();
    m_springVel.flip();
    m_physicsWarm.afterDraw();

    if (f.largeRender && f.inertia > 0.f && m_inertiaLowPass.valid())
        inertiaLowPass(m_inertiaShader, quad, m_inertiaLowPass, m_physics.newest().texture(), f.hostAspectYX);
    return true;
}

bool AnalysisFields::twoDrawPhysicsReady() {
    if (m_physicsTwoDrawFailed) return false;
    if (m_physicsTwoDrawShader.ensureLive()) return true;
    // Built on first need only: most contexts never need it. Latched off when it cannot be built.
    if (m_physicsTwoDrawShader.compile(fxglsl::framework_vs, physicsTwoDrawText(fxglsl::physics_fs))) return true;
    m_physicsTwoDrawFailed = true;
    return false;
}

}  // namespace fxfields
