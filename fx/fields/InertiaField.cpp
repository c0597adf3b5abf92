#include "fx/fields/InertiaField.h"

#include "fx/gl/Pass.h"

namespace fxfields {

void physicsStage(fxgl::Shader& shader, const fxgl::ScreenQuad& quad, const fxgl::RenderTarget& target,
                  const PhysicsInputs& in, const PhysicsUniforms& u, int stage) {
    fxgl::drawPass(target, shader, quad,
                   {{"fieldTex", in.maskField}, {"physTex", in.physics}, {"physVTex", in.springVelocity}},
                   [&](fxgl::Shader& s) {
                       s.setVec2("fieldTexel", u.fieldTexel.x, u.fieldTexel.y);
                       s.setFloat("dt", u.stepSeconds);
                       s.setFloat("warm", u.warm);
                       s.setFloat("inertia", u.inertia);
                       s.setFloat("stage", static_cast<float>(stage));
                   });
}

void physicsPass(fxgl::Shader& shader, const fxgl::ScreenQuad& quad, const fxgl::RenderTarget& springTarget,
                 const fxgl::RenderTarget& physicsTarget, const PhysicsInputs& inputs,
                 const PhysicsUniforms& uniforms) {
    physicsStage(shader, quad, springTarget, inputs, uniforms, 0);
    physicsStage(shader, quad, physicsTarget, inputs, uniforms, 1);
}

void inertiaLowPass(fxgl::Shader& shader, const fxgl::ScreenQuad& quad, const fxgl::RenderTarget& target,
                    std::uint32_t physicsTexture, float aspYX) {
    fxgl::drawPass(target, shader, quad, {{"physTex", physicsTexture}},
                   [&](fxgl::Shader& s) { s.setFloat("aspYX", aspYX); });
}

}  // namespace fxfields
