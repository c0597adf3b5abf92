// The motion field (field resolution) and the motion history (input resolution) passes.
#pragma once

#include <cstdint>
#include <string>

#include "fx/fields/FieldRules.h"
#include "gl/RenderTarget.h"
#include "gl/ScreenQuad.h"
#include "gl/Shader.h"

namespace fx::fields {

// The motion field and motion history fragment texts.
std::string motionText();
std::string historyText();

struct MotionUniforms {
    Vec2 maxUV{1.f, 1.f};
    Vec2 fieldTexel;
    float sens = 0.6f;  // Motion_Sens, held to 0..1
    float decay = 0.f;  // motionDecayFactor
    float warm = 0.f;
};

void motionFieldPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                     std::uint32_t inputTexture, std::uint32_t previousTexture,
                     const MotionUniforms& uniforms);

struct HistoryUniforms {
    Vec2 texel;                // one texel of the stabiliser size
    float threshold = 0.074f;  // historyThreshold
    float decay = 0.f;
    float warm = 0.f;
};

// current/previous: the newest and the other stabiliser member; history: the newest history member.
void historyPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                 std::uint32_t currentTexture, std::uint32_t previousTexture, std::uint32_t historyTexture,
                 const HistoryUniforms& uniforms);

}  // namespace fx::fields
