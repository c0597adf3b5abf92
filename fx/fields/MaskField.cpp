#include "fx/fields/MaskField.h"

#include "GlslTexts.h"
#include "gl/Pass.h"
#include "gl/ProgramKey.h"

namespace fx::fields {

namespace {

// Either temporal smoothing pass: this frame's texture under the variant's sampler name.
void temporalSmoothPass(const char* pass, gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                        const char* currentSampler, std::uint32_t currentTexture,
                        std::uint32_t previousTexture, float floor, float warm) {
    gl::drawPass(pass, target, shader, quad, {{currentSampler, currentTexture}, {"prevTex", previousTexture}},
                 [&](gl::Shader& s) {
                     s.setFloat("amin", floor);
                     s.setFloat("warm", warm);
                 });
}

}  // namespace

std::string maskSmoothText() { return fx::glsl::temporal_smooth_fs; }

std::string stabiliserText() { return gl::ProgramKey().define("FX_STABILISER").apply(fx::glsl::temporal_smooth_fs); }

void stabiliserPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                    std::uint32_t inputTexture, std::uint32_t previousTexture, float floor, float warm) {
    temporalSmoothPass("stabiliser", shader, quad, target, "inputTexture", inputTexture, previousTexture, floor, warm);
}

void maskPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
              std::uint32_t inputTexture, const MaskUniforms& u) {
    gl::drawPass("mask", target, shader, quad, {{"inputTexture", inputTexture}}, [&](gl::Shader& s) {
        s.setVec2("maxUV", u.maxUV.x, u.maxUV.y);
        s.setVec2("fieldTexel", u.fieldTexel.x, u.fieldTexel.y);
        s.setFloat("maskMode", u.maskMode);
        s.setFloat("lumaKey", u.lumaKey);
    });
}

void blurPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
              std::uint32_t sourceTexture, Vec2 texelStep, int passIndex) {
    gl::drawPass("blur", target, shader, quad, {{"src", sourceTexture}}, [&](gl::Shader& s) {
        s.setVec2("dir", texelStep.x, texelStep.y);
        s.setFloat("passIndex", static_cast<float>(passIndex));
    });
}

void blurMask(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& scratchA,
              const gl::RenderTarget& scratchB) {
    if (scratchA.width() <= 0 || scratchA.height() <= 0) return;
    blurPass(shader, quad, scratchB, scratchA.texture(), {1.f / static_cast<float>(scratchA.width()), 0.f},
             0);
    blurPass(shader, quad, scratchA, scratchB.texture(), {0.f, 1.f / static_cast<float>(scratchA.height())},
             1);
}

void maskSmoothPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                    std::uint32_t currentTexture, std::uint32_t previousTexture, float floor, float warm) {
    temporalSmoothPass("mask smoothing", shader, quad, target, "curTex", currentTexture, previousTexture, floor, warm);
}

}  // namespace fx::fields
