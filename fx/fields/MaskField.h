// The input stabiliser and the mask field passes: mask, separable blur, temporal smoothing.
// Each pass is a function of its program, its inputs and its target; the frame pipeline owns
// the targets, indices and warm-up counters.
#pragma once

#include <cstdint>
#include <string>

#include "fx/fields/FieldRules.h"
#include "gl/RenderTarget.h"
#include "gl/ScreenQuad.h"
#include "gl/Shader.h"

namespace fx::fields {

// Fragment texts of the two temporal smoothing passes, both made from one GLSL text: the mask
// smoothing's as the text stands, the stabiliser's with FX_STABILISER defined. The frame and
// the tests compile these, never the bare text.
std::string maskSmoothText();
std::string stabiliserText();
// The mask and blur fragment texts.
std::string maskText();
std::string blurText();

// Calms the input's alpha at input resolution. `floor` is the smoothing floor (1 - retention).
void stabiliserPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                    std::uint32_t inputTexture, std::uint32_t previousTexture, float floor, float warm);

struct MaskUniforms {
    Vec2 maxUV{1.f, 1.f};
    Vec2 fieldTexel;
    float maskMode = 0.f;  // 0 input alpha, 1 luma key, 2 whole frame
    float lumaKey = 0.12f;
};

// Coverage (r) and premultiplied brightness (a) of every field texel into `target`.
void maskPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
              std::uint32_t inputTexture, const MaskUniforms& uniforms);

// Pass 0 (horizontal) reads the raw mask and writes the intermediate; pass 1 (vertical) reads
// the intermediate. `texelStep` is one texel along the pass axis.
void blurPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
              std::uint32_t sourceTexture, Vec2 texelStep, int passIndex);

// Both blur passes: `scratchA` holds the raw mask and ends with the finished blurred mask.
void blurMask(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& scratchA,
              const gl::RenderTarget& scratchB);

// Temporal smoothing of the blurred mask against the previous field member.
void maskSmoothPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                    std::uint32_t currentTexture, std::uint32_t previousTexture, float floor, float warm);

}  // namespace fx::fields
