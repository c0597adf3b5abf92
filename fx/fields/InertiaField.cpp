#include "fx/fields/InertiaField.h"

#include <GL/glew.h>

#include <string>
#include <vector>

#include "fx/fields/FieldPasses.h"
#include "gl/GlScopes.h"
#include "gl/Pass.h"
#include "gl/ProgramKey.h"

namespace fx::fields {

namespace {

// True when the bound framebuffer sends output 0 to attachment 0 and output 1 to attachment 1.
bool drawsToBoth() {
    GLint first = GL_NONE, second = GL_NONE;
    glGetIntegerv(GL_DRAW_BUFFER0, &first);
    glGetIntegerv(GL_DRAW_BUFFER1, &second);
    return first == GL_COLOR_ATTACHMENT0 && second == GL_COLOR_ATTACHMENT1;
}

}  // namespace

bool PhysicsFramebuffer::attach(const gl::RenderTarget& springTarget,
                                const gl::RenderTarget& physicsTarget) {
    if (!springTarget.valid() || !physicsTarget.valid() || springTarget.width() != physicsTarget.width() ||
        springTarget.height() != physicsTarget.height())
        return false;
    if (m_framebuffer == 0) {
        glGenFramebuffers(1, &m_framebuffer);
        if (m_framebuffer == 0) return false;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    // Draw-buffer state belongs to the framebuffer, which is ours alone: it is set once and read
    // back once. A driver that refuses two draw buffers (GL_INVALID_VALUE where it offers only
    // one) is asked once per framebuffer, not every frame, and the error it raised is taken here
    // so that the host never finds it; the physics is then drawn in two passes.
    if (!m_drawsToBoth && !m_refused) {
        gl::clearPendingErrors();  // ours alone: the host's were taken at the start of the call
        const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, buffers);
        const bool accepted = glGetError() == GL_NO_ERROR;
        gl::clearPendingErrors();
        m_drawsToBoth = accepted && drawsToBoth();
        m_refused = !m_drawsToBoth;
    }
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, springTarget.texture(), 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, physicsTarget.texture(), 0);
    // Both outputs must land: a driver that refused the two draw buffers, or a framebuffer it
    // cannot complete, leaves the caller to draw the halves one at a time.
    if (m_drawsToBoth && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) return true;
    detach();
    return false;
}

void PhysicsFramebuffer::detach() {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
}

void PhysicsFramebuffer::release() {
    if (m_framebuffer) glDeleteFramebuffers(1, &m_framebuffer);
    m_framebuffer = 0;
    m_drawsToBoth = false;
    m_refused = false;
}

namespace {

using gl::GlslType;

struct PhysicsValues {
    PhysicsInputs in;
    PhysicsUniforms u;
    float stage = 0.f;  // the two-draw program's output: 0 spring velocity, 1 physics
};

std::vector<gl::InputRow<PhysicsValues>> physicsRows() {
    using V = PhysicsValues;
    return {
        {"fieldTex", GlslType::Sampler2D, 0, [](const V& v) { return gl::textureValue(v.in.maskField); }},
        {"physTex", GlslType::Sampler2D, 1, [](const V& v) { return gl::textureValue(v.in.physics); }},
        {"physVTex", GlslType::Sampler2D, 2, [](const V& v) { return gl::textureValue(v.in.springVelocity); }},
        {"fieldTexel", GlslType::Vec2, -1,
         [](const V& v) { return gl::vec2Value(v.u.fieldTexel.x, v.u.fieldTexel.y); }},
        {"dt", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.stepSeconds); }},
        {"warm", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.warm); }},
        {"inertia", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.inertia); }},
    };
}

const gl::PassInputs<PhysicsValues>& physicsInputs() {
    static const gl::PassInputs<PhysicsValues> table(physicsRows());
    return table;
}

// The same rows and the stage that picks the output.
const gl::PassInputs<PhysicsValues>& physicsTwoDrawInputs() {
    static const gl::PassInputs<PhysicsValues> table([] {
        std::vector<gl::InputRow<PhysicsValues>> rows = physicsRows();
        rows.push_back(
            {"stage", GlslType::Float, -1, [](const PhysicsValues& v) { return gl::floatValue(v.stage); }});
        return rows;
    }());
    return table;
}

struct LowPassValues {
    std::uint32_t physics = 0;
    float aspYX = 1.f;
};

const gl::PassInputs<LowPassValues>& lowPassInputs() {
    using V = LowPassValues;
    static const gl::PassInputs<LowPassValues> table({
        {"physTex", GlslType::Sampler2D, 0, [](const V& v) { return gl::textureValue(v.physics); }},
        {"aspYX", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.aspYX); }},
    });
    return table;
}

}  // namespace

std::string inertiaLowPassText() { return kInertiaFS; }

std::string physicsText() { return fx::glsl::physics_fs; }

std::string physicsTwoDrawsText() { return physicsTwoDrawText(physicsText()); }

std::vector<FieldPassDeclarations> inertiaFieldPasses() {
    return {
        {"physics", physicsInputs().declarations(), physicsText()},
        {"physics (two draws)", physicsTwoDrawInputs().declarations(), physicsTwoDrawsText()},
        {"inertia low-pass", lowPassInputs().declarations(), inertiaLowPassText()},
    };
}

bool physicsPass(gl::Shader& shader, PhysicsFramebuffer& framebuffer, const gl::ScreenQuad& quad,
                 const gl::RenderTarget& springTarget, const gl::RenderTarget& physicsTarget,
                 const PhysicsInputs& in, const PhysicsUniforms& u) {
    if (!shader.isReady()) return false;
    gl::ScopedFramebuffer callersFramebuffers;  // the physics framebuffer is bound by attach
    if (!framebuffer.attach(springTarget, physicsTarget)) return false;
    glViewport(0, 0, physicsTarget.width(), physicsTarget.height());
    gl::drawInPlace("physics", shader, quad, physicsInputs(), PhysicsValues{in, u, 0.f});
    framebuffer.detach();
    return true;
}

std::string physicsTwoDrawText(std::string_view physicsText) {
    return gl::ProgramKey().define("FX_PHYSICS_TWO_DRAWS").apply(physicsText);
}

bool physicsTwoDraws(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& springTarget,
                     const gl::RenderTarget& physicsTarget, const PhysicsInputs& in, const PhysicsUniforms& u) {
    if (!shader.isReady() || !springTarget.valid() || !physicsTarget.valid()) return false;
    for (int stage = 0; stage < 2; ++stage) {
        const gl::RenderTarget& target = stage == 0 ? springTarget : physicsTarget;
        gl::ScopedFramebuffer bind(target.framebuffer());
        glViewport(0, 0, target.width(), target.height());
        gl::drawInPlace(stage == 0 ? "physics (spring draw)" : "physics (field draw)", shader, quad,
                        physicsTwoDrawInputs(), PhysicsValues{in, u, static_cast<float>(stage)});
    }
    return true;
}

void inertiaLowPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                    std::uint32_t physicsTexture, float aspYX) {
    gl::drawPass("inertia low-pass", target, shader, quad, lowPassInputs(),
                 LowPassValues{physicsTexture, aspYX});
}

}  // namespace fx::fields
