#include "fx/fields/InputChain.h"

#include <GL/glew.h>

#include "GlslTexts.h"
#include "fx/fields/FieldRules.h"
#include "fx/fields/MaskField.h"
#include "fx/fields/MotionField.h"

namespace fx::fields {

InputChain::InputChain() : m_historyProgram(historyText) {}

bool InputChain::compilePrograms() { return m_stabShader.compile(fx::glsl::framework_vs, stabiliserText()); }

bool InputChain::programsLive() { return m_stabShader.ensureLive(); }

void InputChain::release() {
    m_stabShader.release();
    m_historyProgram.release();
    m_stab.release();
    m_history.release();
    m_stabSize = gl::Size{};
    m_stabRan = false;
    m_historyRan = false;
}

std::uint32_t InputChain::revealField() const {
    return m_history.newest().valid() && !m_historyProgram.failed() ? m_history.newest().texture() : 0u;
}

bool InputChain::ensureStabiliserTargets(const gl::Size& size) {
    if (size.width == m_stabSize.width && size.height == m_stabSize.height && m_stab.valid()) return true;
    m_history.release();  // the history lives at the stabiliser size
    m_stabSize = size;
    m_stabWarm.restart();
    m_historyWarm.restart();
    // Cleared: the colour fallback of faded texels reads the previous member.
    return m_stab.make(size.width, size.height, GL_RGBA8, "stabiliser: member");
}

std::uint32_t InputChain::stabilise(const StabiliseFrame& f, const gl::ScreenQuad& quad) {
    m_lastFrameInput = f.inputTexture;
    if (!stabiliserWanted(f.personScope, f.edgeSmooth, f.motion)) {
        m_stabRan = false;
        m_historyRan = false;
        return f.inputTexture;
    }
    // Switching back on (or turning motion on) restarts the chain: its history is old.
    if (!m_stabRan) {
        m_stabWarm.restart();
        m_historyWarm.restart();
    }
    if (f.motion && !m_historyRan) m_historyWarm.restart();
    m_stabRan = true;
    m_historyRan = f.motion;

    const gl::Size size =
        fx::fields::stabiliserSize(f.inputHardwareWidth, f.inputHardwareHeight, f.renderScale, f.renderSize);
    if (!ensureStabiliserTargets(size)) return f.inputTexture;
    stabiliserPass(m_stabShader, quad, m_stab.back(), f.inputTexture, m_stab.newest().texture(),
                   smoothingFloor(f.edgeSmooth, f.previousStepSeconds), m_stabWarm.warm());
    m_stab.flip();
    m_stabWarm.afterDraw();
    if (f.motion) runHistory(f, quad);
    m_lastFrameInput = m_stab.newest().texture();
    return m_lastFrameInput;
}

void InputChain::runHistory(const StabiliseFrame& f, const gl::ScreenQuad& quad) {
    if (!m_historyProgram.ready()) return;
    if (!m_history.valid()) {
        m_historyWarm.restart();
        // Start from no trail rather than whatever a new texture holds.
        if (!m_history.make(m_stabSize.width, m_stabSize.height, GL_RGBA8, "history: member")) return;
    }
    HistoryUniforms u;
    u.texel = {1.f / static_cast<float>(m_stabSize.width), 1.f / static_cast<float>(m_stabSize.height)};
    u.threshold = historyThreshold(f.motionSens);
    u.decay = motionDecayFactor(f.motionDecay, f.previousStepSeconds);
    // The stabiliser counter was already stepped by this frame's stabiliser pass.
    u.warm = (m_historyWarm.counter <= 0 && m_stabWarm.counter <= 0) ? 1.f : 0.f;
    // Newest stabiliser member is this frame; the other one is the previous frame.
    historyPass(m_historyProgram.program(), quad, m_history.back(), m_stab.newest().texture(),
                m_stab.member[m_stab.index ^ 1].texture(), m_history.newest().texture(), u);
    m_history.flip();
    m_historyWarm.afterDraw();
}

}  // namespace fx::fields
