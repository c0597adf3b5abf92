/*
 * Runs a full-screen pass around a single quad draw. The list and vector forms of drawInPlace
 * funnel into one pointer-and-count worker; drawPass wraps that in the target's framebuffer and
 * viewport, while drawUploading leaves the binding to a callback and undoes it from the unit mask
 * it returns. Texture units and program end at zero, not at the caller's values, so a caller that
 * needs those must save them itself.
 */
#include "gl/Pass.h"

#include <GL/glew.h>

#include "gl/GlScopes.h"

namespace gl {

namespace {

void drawInPlace(const char* pass, Shader& shader, const ScreenQuad& quad, const PassInput* inputs, std::size_t count,
                 const UniformSetter& setUniforms) {
    if (!shader.use()) return;  // a program that could not be rebuilt draws nothing
    // The fallback is the list position, not the next free unit: units -1, 5, -1 give 0, 5, 2, so
    // an explicit unit must not equal the position of another defaulted input.
    auto unitOf = [&](std::size_t i) { return inputs[i].unit >= 0 ? inputs[i].unit : static_cast<int>(i); };
    for (std::size_t i = 0; i < count; ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unitOf(i)));
        glBindTexture(GL_TEXTURE_2D, inputs[i].texture);
        shader.setInt(inputs[i].sampler, unitOf(i));
    }
    if (setUniforms) setUniforms(shader);
    quad.draw(pass);
    for (std::size_t i = count; i-- > 0;) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unitOf(i)));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
}

}  // namespace

void drawInPlace(const char* pass, Shader& shader, const ScreenQuad& quad, std::initializer_list<PassInput> inputs,
                 const UniformSetter& setUniforms) {
    drawInPlace(pass, shader, quad, inputs.begin(), inputs.size(), setUniforms);
}

void drawInPlace(const char* pass, Shader& shader, const ScreenQuad& quad, const std::vector<PassInput>& inputs,
                 const UniformSetter& setUniforms) {
    drawInPlace(pass, shader, quad, inputs.data(), inputs.size(), setUniforms);
}

void drawUploading(const char* pass, Shader& shader, const ScreenQuad& quad,
                   const std::function<BoundUnits(Shader&)>& upload) {
    if (!shader.use()) return;  // a program that could not be rebuilt draws nothing
    // Runs after use() because uniform uploads go to the current program.
    const BoundUnits bound = upload(shader);
    quad.draw(pass);
    unbindUnits(bound);
    glUseProgram(0);
}

void drawPass(const char* pass, const RenderTarget& target, Shader& shader, const ScreenQuad& quad,
              std::initializer_list<PassInput> inputs, const UniformSetter& setUniforms) {
    // Tested before anything is bound, so a skipped pass leaves the target's old pixels and the
    // viewport untouched.
    if (!target.valid() || !shader.isReady()) return;
    ScopedFramebuffer bind(target.framebuffer());
    glViewport(0, 0, target.width(), target.height());
    drawInPlace(pass, shader, quad, inputs, setUniforms);
}

}  // namespace gl
