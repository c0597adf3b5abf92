// The GL state a plug-in must leave exactly as the host set it. Capture before a plug-in call,
// capture after, and diff: an empty diff means the host's state survived.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct GlStateSnapshot {
    static constexpr int kTextureUnits = 16;

    int drawFramebuffer = 0;
    int readFramebuffer = 0;
    std::array<int, 4> viewport{};
    int program = 0;
    int activeTexture = 0;  // GL_TEXTURE0 + unit
    std::array<int, kTextureUnits> texture2d{};
    std::array<int, kTextureUnits> sampler{};
    int vertexArray = 0;
    int arrayBuffer = 0;
    int elementArrayBuffer = 0;  // of the bound vertex array
    int pixelPackBuffer = 0;
    int pixelUnpackBuffer = 0;
    int uniformBuffer = 0;                      // the generic binding
    std::array<long long, 3> uniformBuffer0{};  // indexed binding 0: buffer, start, size
    bool blend = false;
    bool depthTest = false;
    bool scissorTest = false;
    bool cullFace = false;
    bool stencilTest = false;
    bool framebufferSrgb = false;
    bool dither = false;
    bool colourLogicOp = false;
    bool rasterizerDiscard = false;
    bool sampleAlphaToCoverage = false;
    int polygonMode = 0;  // front and back alike in a core context
    int cullFaceMode = 0;
    int frontFace = 0;
    int depthFunc = 0;
    std::array<int, 4> blendFunc{};      // src RGB, dst RGB, src alpha, dst alpha
    std::array<int, 2> blendEquation{};  // RGB, alpha
    std::array<bool, 4> colourMask{};
    bool depthMask = false;
    std::array<int, 4> scissorBox{};
    int packAlignment = 0;
    int unpackAlignment = 0;
    int unpackRowLength = 0;

    // Reads the current context. Leaves every binding as it found it.
    static GlStateSnapshot capture();
    // Puts every recorded value back into the current context (a host restoring its state).
    void apply() const;

    // Every field as (name, values), in a stable order.
    std::vector<std::pair<std::string, std::vector<int>>> entries() const;
    // One line per field that differs, "name: before -> after"; empty when equal.
    std::string diff(const GlStateSnapshot& after) const;
    bool operator==(const GlStateSnapshot& other) const { return diff(other).empty(); }
    bool operator!=(const GlStateSnapshot& other) const { return !(*this == other); }
};

// Puts the current context into the state an FFGL plug-in expects on entry: no program,
// vertex array, buffers or textures bound, unit 0 active, framebuffer 0, blending, depth,
// scissor, stencil and culling off with their default functions, full colour mask, default
// pixel store. The viewport is left alone (it has no size-independent default).
void applyDefaultGlState();

}  // namespace host
