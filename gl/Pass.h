// The one way every pass is drawn: bind the target, set its viewport, use the program, bind the
// inputs (each on its own unit, or on units 0..n-1 in order), set uniforms, draw the quad,
// unbind in reverse order (unit 0 left active), program 0, the caller's framebuffers restored.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "gl/GlScopes.h"
#include "gl/PassInputs.h"
#include "gl/RenderTarget.h"
#include "gl/ScreenQuad.h"
#include "gl/Shader.h"

namespace gl {

struct PassInput {
    const char* sampler;    // the pass's sampler uniform
    std::uint32_t texture;  // GL_TEXTURE_2D name
    int unit = -1;          // texture unit; -1 = its place in the list
};

using UniformSetter = std::function<void(Shader&)>;

// Draws into `target` (viewport = the target's size). The caller restores its own viewport
// after a group of passes. `pass` names the draw (for the strict-driver check).
void drawPass(const char* pass, const RenderTarget& target, Shader& shader, const ScreenQuad& quad,
              std::initializer_list<PassInput> inputs, const UniformSetter& setUniforms);

// Same recipe into whatever framebuffer and viewport are bound now.
void drawInPlace(const char* pass, Shader& shader, const ScreenQuad& quad, std::initializer_list<PassInput> inputs,
                 const UniformSetter& setUniforms);
void drawInPlace(const char* pass, Shader& shader, const ScreenQuad& quad, const std::vector<PassInput>& inputs,
                 const UniformSetter& setUniforms);

// The same recipe with a pass's declared inputs: their values uploaded (memoised) and their
// textures bound from the rows.
void drawUploading(const char* pass, Shader& shader, const ScreenQuad& quad,
                   const std::function<BoundUnits(Shader&)>& upload);

template <class Values>
void drawInPlace(const char* pass, Shader& shader, const ScreenQuad& quad, const PassInputs<Values>& inputs,
                 const Values& values) {
    drawUploading(pass, shader, quad, [&](Shader& s) { return inputs.upload(s, values); });
}

template <class Values>
void drawPass(const char* pass, const RenderTarget& target, Shader& shader, const ScreenQuad& quad,
              const PassInputs<Values>& inputs, const Values& values) {
    if (!target.valid() || !shader.isReady()) return;
    ScopedFramebuffer bind(target.framebuffer());
    setViewport({0, 0, target.width(), target.height()});
    drawInPlace(pass, shader, quad, inputs, values);
}

}  // namespace gl
