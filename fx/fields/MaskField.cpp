/*
 * Turns the host's input into a steadied mask through four kinds of pass that share one route: the
 * caller's arguments are packed into a small value struct, a static table says which uniform each
 * member feeds, and gl::drawPass receives both. The stabiliser works on the input itself. The raw
 * mask is drawn into a scratch target, blurMask leaves the blurred version in that same target,
 * and the smoothing pass then weighs it against the previous field member. Only the tables outlive
 * a call, so every texture and weight must be handed in again for each draw.
 */
#include "fx/fields/MaskField.h"

#include "GlslTexts.h"
#include "fx/fields/FieldPasses.h"
#include "gl/Pass.h"
#include "gl/ProgramKey.h"

namespace fx::fields {

namespace {

using gl::GlslType;

// Either temporal smoothing pass: this frame's texture (under the variant's sampler name) against
// the previous member.
struct SmoothValues {
    std::uint32_t current = 0, previous = 0;
    float floor = 0.f, warm = 0.f;
};

// Both smoothing programs take the same uniforms and differ only in the name of sampler 0:
// "inputTexture" for the stabiliser, "curTex" for the mask. Each table must therefore be drawn
// with the program built from its own text.
std::vector<gl::InputRow<SmoothValues>> smoothRows(const char* currentSampler) {
    using V = SmoothValues;
    return {
        {currentSampler, GlslType::Sampler2D, 0, [](const V& v) { return gl::textureValue(v.current); }},
        {"prevTex", GlslType::Sampler2D, 1, [](const V& v) { return gl::textureValue(v.previous); }},
        {"amin", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.floor); }},
        {"warm", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.warm); }},
    };
}

const gl::PassInputs<SmoothValues>& stabiliserInputs() {
    static const gl::PassInputs<SmoothValues> table(smoothRows("inputTexture"));
    return table;
}

const gl::PassInputs<SmoothValues>& maskSmoothInputs() {
    static const gl::PassInputs<SmoothValues> table(smoothRows("curTex"));
    return table;
}

struct MaskValues {
    std::uint32_t input = 0;
    MaskUniforms u;
};

const gl::PassInputs<MaskValues>& maskInputs() {
    using V = MaskValues;
    static const gl::PassInputs<MaskValues> table({
        {"inputTexture", GlslType::Sampler2D, 0, [](const V& v) { return gl::textureValue(v.input); }},
        {"maxUV", GlslType::Vec2, -1, [](const V& v) { return gl::vec2Value(v.u.maxUV.x, v.u.maxUV.y); }},
        {"fieldTexel", GlslType::Vec2, -1,
         [](const V& v) { return gl::vec2Value(v.u.fieldTexel.x, v.u.fieldTexel.y); }},
        {"maskMode", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.maskMode); }},
        {"lumaKey", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.lumaKey); }},
    });
    return table;
}

struct BlurValues {
    std::uint32_t source = 0;
    Vec2 texelStep;
    // An int for callers, but cast in the table because the uniform is declared as a float.
    int passIndex = 0;
};

const gl::PassInputs<BlurValues>& blurInputs() {
    using V = BlurValues;
    static const gl::PassInputs<BlurValues> table({
        {"src", GlslType::Sampler2D, 0, [](const V& v) { return gl::textureValue(v.source); }},
        {"dir", GlslType::Vec2, -1, [](const V& v) { return gl::vec2Value(v.texelStep.x, v.texelStep.y); }},
        {"passIndex", GlslType::Float, -1,
         [](const V& v) { return gl::floatValue(static_cast<float>(v.passIndex)); }},
    });
    return table;
}

}  // namespace

std::string maskText() { return fx::glsl::mask_fs; }

std::string blurText() { return fx::glsl::blur_fs; }

std::string maskSmoothText() { return fx::glsl::temporal_smooth_fs; }

std::string stabiliserText() { return gl::ProgramKey().define("FX_STABILISER").apply(fx::glsl::temporal_smooth_fs); }

// Pairs each text with the declarations of the very table its draw uses, so a renamed uniform or
// row shows up as a mismatch between the two halves of an entry.
std::vector<FieldPassDeclarations> maskFieldPasses() {
    return {
        {"stabiliser", stabiliserInputs().declarations(), stabiliserText()},
        {"mask", maskInputs().declarations(), maskText()},
        {"blur", blurInputs().declarations(), blurText()},
        {"mask smoothing", maskSmoothInputs().declarations(), maskSmoothText()},
    };
}

void stabiliserPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                    std::uint32_t inputTexture, std::uint32_t previousTexture, float floor, float warm) {
    // The struct is filled by position, and both textures are plain integers: swapping them would
    // compile and smooth towards the wrong frame. With Edge_Smooth at 1 and a 1/60 s step, `floor`
    // arrives as 1 - 0.9 = 0.1.
    gl::drawPass("stabiliser", target, shader, quad, stabiliserInputs(),
                 SmoothValues{inputTexture, previousTexture, floor, warm});
}

void maskPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
              std::uint32_t inputTexture, const MaskUniforms& u) {
    gl::drawPass("mask", target, shader, quad, maskInputs(), MaskValues{inputTexture, u});
}

void blurPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
              std::uint32_t sourceTexture, Vec2 texelStep, int passIndex) {
    gl::drawPass("blur", target, shader, quad, blurInputs(), BlurValues{sourceTexture, texelStep, passIndex});
}

void blurMask(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& scratchA,
              const gl::RenderTarget& scratchB) {
    // An empty target would make the texel steps below divide by zero.
    if (scratchA.width() <= 0 || scratchA.height() <= 0) return;
    // Two draws are needed because a pass cannot sample the texture it writes. Both steps come
    // from scratchA's size, so scratchB must match it: at 480x270 they are (1/480, 0), then (0,
    // 1/270).
    blurPass(shader, quad, scratchB, scratchA.texture(), {1.f / static_cast<float>(scratchA.width()), 0.f},
             0);
    blurPass(shader, quad, scratchA, scratchB.texture(), {0.f, 1.f / static_cast<float>(scratchA.height())},
             1);
}

void maskSmoothPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                    std::uint32_t currentTexture, std::uint32_t previousTexture, float floor, float warm) {
    gl::drawPass("mask smoothing", target, shader, quad, maskSmoothInputs(),
                 SmoothValues{currentTexture, previousTexture, floor, warm});
}

}  // namespace fx::fields
