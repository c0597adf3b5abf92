// The inertia physics (flow estimate driving a damped spring) and the displacement low-pass.
#pragma once

#include <cstdint>

#include "fx/fields/FieldRules.h"
#include "fx/gl/RenderTarget.h"
#include "fx/gl/ScreenQuad.h"
#include "fx/gl/Shader.h"

namespace fxfields {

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

// One stage: 0 writes spring velocity and signal ingredients, 1 velocity and displacement.
void physicsStage(fxgl::Shader& shader, const fxgl::ScreenQuad& quad, const fxgl::RenderTarget& target,
                  const PhysicsInputs& inputs, const PhysicsUniforms& uniforms, int stage);

// Both stages from the same inputs: stage 0 into `springTarget`, stage 1 into `physicsTarget`.
void physicsPass(fxgl::Shader& shader, const fxgl::ScreenQuad& quad, const fxgl::RenderTarget& springTarget,
                 const fxgl::RenderTarget& physicsTarget, const PhysicsInputs& inputs,
                 const PhysicsUniforms& uniforms);

// Disc average of the displacement; aspYX = viewport height / viewport width.
void inertiaLowPass(fxgl::Shader& shader, const fxgl::ScreenQuad& quad, const fxgl::RenderTarget& target,
                    std::uint32_t physicsTexture, float aspYX);

}  // namespace fxfields
