// The inertia physics (flow estimate driving a damped spring) and the displacement low-pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "GlslTexts.h"
#include "fx/fields/FieldRules.h"
#include "gl/RenderTarget.h"
#include "gl/ScreenQuad.h"
#include "gl/Shader.h"

namespace fx::fields {

// The inertia low-pass fragment text: a golden-angle disc average of the spring displacement.
inline constexpr const char* kInertiaFS = fx::glsl::inertia_lowpass_fs;
std::string inertiaLowPassText();

struct PhysicsInputs {
    std::uint32_t maskField = 0;       // newest mask field member
    std::uint32_t physics = 0;         // newest physics member
    std::uint32_t springVelocity = 0;  // newest spring-velocity member
};

struct PhysicsUniforms {
    Vec2 fieldTexel;
    float stepSeconds = 1.f / 60.f;
    float warm = 0.f;
    float inertia = 1.f;
};

// The framebuffer the physics draws through: the spring-velocity and physics members written
// this frame as colour attachments 0 and 1. Made on first use and released explicitly (never in a
// constructor or destructor). The members are attached for the draw and detached after it, so a
// target remade at a new size, or the other member of a pair, is never drawn through a stale
// attachment, and a released target is never kept alive by it.
class PhysicsFramebuffer {
public:
    PhysicsFramebuffer() = default;
    PhysicsFramebuffer(const PhysicsFramebuffer&) = delete;
    PhysicsFramebuffer& operator=(const PhysicsFramebuffer&) = delete;
    ~PhysicsFramebuffer() = default;

    // Binds the framebuffer to GL_FRAMEBUFFER and attaches the two targets (same size); false,
    // with nothing left attached, when that is not a complete framebuffer. The caller restores
    // its framebuffer bindings.
    bool attach(const gl::RenderTarget& springTarget, const gl::RenderTarget& physicsTarget);
    // Detaches both targets; the framebuffer must be bound.
    void detach();
    // Safe when never made and safe twice.
    void release();
    // A refusal of two draw buffers is forgotten: the next attach asks the driver again.
    void askAgain() { m_refused = false; }
    std::uint32_t name() const { return m_framebuffer; }

private:
    std::uint32_t m_framebuffer = 0;
    bool m_drawsToBoth = false;  // its draw buffers read back as attachments 0 and 1
    bool m_refused = false;      // the driver refused them: not asked again until release()
};

// One draw of the whole update: spring velocity and signal ingredients into `springTarget`,
// velocity and displacement into `physicsTarget`. Restores the caller's framebuffers; the caller
// restores its viewport after a group of passes. False when nothing was drawn.
bool physicsPass(gl::Shader& shader, PhysicsFramebuffer& framebuffer, const gl::ScreenQuad& quad,
                 const gl::RenderTarget& springTarget, const gl::RenderTarget& physicsTarget,
                 const PhysicsInputs& inputs, const PhysicsUniforms& uniforms);

// The physics text with one output, chosen by the uniform `stage`: the same update for a context
// where one framebuffer cannot take both outputs (a define after the version line).
std::string physicsTwoDrawText(std::string_view physicsText);
// The physics fragment text, with one output per draw or with both.
std::string physicsText();
std::string physicsTwoDrawsText();

// The same update as physicsPass, drawn once per target with the program of physicsTwoDrawText.
// Restores the caller's framebuffers. False when nothing was drawn.
bool physicsTwoDraws(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& springTarget,
                     const gl::RenderTarget& physicsTarget, const PhysicsInputs& inputs,
                     const PhysicsUniforms& uniforms);

// Disc average of the displacement; aspYX = viewport height / viewport width.
void inertiaLowPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                    std::uint32_t physicsTexture, float aspYX);

}  // namespace fx::fields
