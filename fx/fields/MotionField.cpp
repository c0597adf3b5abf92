#include "fx/fields/MotionField.h"

#include "gl/Pass.h"

namespace fx::fields {

void motionFieldPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                     std::uint32_t inputTexture, std::uint32_t previousTexture, const MotionUniforms& u) {
    gl::drawPass("motion", target, shader, quad, {{"inputTexture", inputTexture}, {"prevTex", previousTexture}},
                   [&](gl::Shader& s) {
                       s.setVec2("maxUV", u.maxUV.x, u.maxUV.y);
                       s.setVec2("fieldTexel", u.fieldTexel.x, u.fieldTexel.y);
                       s.setFloat("sens", u.sens);
                       s.setFloat("decay", u.decay);
                       s.setFloat("warm", u.warm);
                   });
}

void historyPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                 std::uint32_t currentTexture, std::uint32_t previousTexture, std::uint32_t historyTexture,
                 const HistoryUniforms& u) {
    gl::drawPass("history", target, shader, quad,
                   {{"curTex", currentTexture}, {"prevTex", previousTexture}, {"histTex", historyTexture}},
                   [&](gl::Shader& s) {
                       s.setVec2("texel", u.texel.x, u.texel.y);
                       s.setFloat("thr", u.threshold);
                       s.setFloat("decay", u.decay);
                       s.setFloat("warm", u.warm);
                   });
}

}  // namespace fx::fields
