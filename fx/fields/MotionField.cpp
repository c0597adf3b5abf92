/*
 * Draws the two passes that track change between frames: a motion field from the input and an
 * earlier texture, and a trail history from two successive stabiliser members plus the trail so
 * far. Each wrapper packs its arguments into a value struct whose members a static table maps to
 * uniforms. The results feed back into the next frame, so the caller has to alternate its targets
 * between draws.
 */
#include "fx/fields/MotionField.h"

#include "GlslTexts.h"
#include "fx/fields/FieldPasses.h"
#include "gl/Pass.h"

namespace fx::fields {

namespace {

using gl::GlslType;

struct MotionValues {
    std::uint32_t input = 0, previous = 0;
    MotionUniforms u;
};

const gl::PassInputs<MotionValues>& motionInputs() {
    using V = MotionValues;
    static const gl::PassInputs<MotionValues> table({
        {"inputTexture", GlslType::Sampler2D, 0, [](const V& v) { return gl::textureValue(v.input); }},
        {"prevTex", GlslType::Sampler2D, 1, [](const V& v) { return gl::textureValue(v.previous); }},
        {"maxUV", GlslType::Vec2, -1, [](const V& v) { return gl::vec2Value(v.u.maxUV.x, v.u.maxUV.y); }},
        {"fieldTexel", GlslType::Vec2, -1,
         [](const V& v) { return gl::vec2Value(v.u.fieldTexel.x, v.u.fieldTexel.y); }},
        {"sens", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.sens); }},
        {"decay", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.decay); }},
        {"warm", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.warm); }},
    });
    return table;
}

struct HistoryValues {
    std::uint32_t current = 0, previous = 0, history = 0;
    // `decay` is already adjusted to the frame step: Motion_Decay 0.9 arrives as 0.9 for 1/60 s
    // and as 0.81 for 1/30 s.
    HistoryUniforms u;
};

const gl::PassInputs<HistoryValues>& historyInputs() {
    using V = HistoryValues;
    // Three textures are read in one draw, so each sampler row has its own number, 0 to 2; plain
    // uniforms carry -1.
    static const gl::PassInputs<HistoryValues> table({
        {"curTex", GlslType::Sampler2D, 0, [](const V& v) { return gl::textureValue(v.current); }},
        {"prevTex", GlslType::Sampler2D, 1, [](const V& v) { return gl::textureValue(v.previous); }},
        {"histTex", GlslType::Sampler2D, 2, [](const V& v) { return gl::textureValue(v.history); }},
        {"texel", GlslType::Vec2, -1, [](const V& v) { return gl::vec2Value(v.u.texel.x, v.u.texel.y); }},
        {"thr", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.threshold); }},
        {"decay", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.decay); }},
        {"warm", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.warm); }},
    });
    return table;
}

}  // namespace

std::string motionText() { return fx::glsl::motion_fs; }

std::string historyText() { return fx::glsl::history_fs; }

std::vector<FieldPassDeclarations> motionFieldPasses() {
    return {
        {"motion", motionInputs().declarations(), motionText()},
        {"history", historyInputs().declarations(), historyText()},
    };
}

void motionFieldPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                     std::uint32_t inputTexture, std::uint32_t previousTexture, const MotionUniforms& u) {
    // `target` must not be the texture passed as `previousTexture`, since GL leaves sampling the
    // texture being drawn into undefined.
    gl::drawPass("motion", target, shader, quad, motionInputs(),
                 MotionValues{inputTexture, previousTexture, u});
}

void historyPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                 std::uint32_t currentTexture, std::uint32_t previousTexture, std::uint32_t historyTexture,
                 const HistoryUniforms& u) {
    // InputChain calls this after the stabiliser has flipped. If that pair stood at index 0, the
    // new frame went into member 1, so `currentTexture` is member 1 and `previousTexture` member
    // 0. Called before the flip, the two would change places.
    gl::drawPass("history", target, shader, quad, historyInputs(),
                 HistoryValues{currentTexture, previousTexture, historyTexture, u});
}

}  // namespace fx::fields
