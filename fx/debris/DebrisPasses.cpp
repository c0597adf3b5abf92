// The debris passes and their inputs, one row each (gl/PassInputs.h). The material block is a
// row too: its binding point is where the caller binds the frame's filled buffer.
#include <GL/glew.h>

#include "fx/debris/Debris.h"
#include "fx/debris/DebrisBins.h"
#include "fx/debris/MaterialBlock.h"
#include "gl/GlScopes.h"
#include "gl/Pass.h"

namespace fx::debris {

namespace {

using gl::GlslType;
// A row's third column is an int, hence the cast from the unsigned binding point.
constexpr int kBlock = static_cast<int>(kMaterialBlockBinding);

// Refers to the caller's structs and must not outlive them; simulationStage makes it as a
// temporary that lasts for the draw call.
struct SimValues {
    const SimInputs& in;
    const SimUniforms& u;
    int stage;
};

// The table is built on the first call and shared after that. Its getters capture nothing and read
// what they are handed, so no frame's values stay behind in it.
const gl::PassInputs<SimValues>& simulationInputs() {
    using V = SimValues;
    // A row gives the GLSL name, the type, a texture unit or block binding point, and a getter; -1
    // marks plain uniforms, which have neither. Different textures need different units, and 0 to
    // 7 are taken here. Block binding points are numbered apart from units, so DebrisMaterial does
    // not clash with fxTex at 0.
    static const gl::PassInputs<V> rows({
        {"fxTex", GlslType::Sampler2D, 0, [](const V& v) { return gl::textureValue(v.in.composition); }},
        {"s0Tex", GlslType::Sampler2D, 1, [](const V& v) { return gl::textureValue(v.in.state[0]); }},
        {"s1Tex", GlslType::Sampler2D, 2, [](const V& v) { return gl::textureValue(v.in.state[1]); }},
        {"s2Tex", GlslType::Sampler2D, 3, [](const V& v) { return gl::textureValue(v.in.state[2]); }},
        {"physTex", GlslType::Sampler2D, 4, [](const V& v) { return gl::textureValue(v.in.physics); }},
        {"fieldTex", GlslType::Sampler2D, 5, [](const V& v) { return gl::textureValue(v.in.maskField); }},
        {"motionTex", GlslType::Sampler2D, 6, [](const V& v) { return gl::textureValue(v.in.motion); }},
        {"s3Tex", GlslType::Sampler2D, 7, [](const V& v) { return gl::textureValue(v.in.state[3]); }},
        {"DebrisMaterial", GlslType::UniformBlock, kBlock, [](const V&) { return gl::blockValue(); }},
        {"useMotion", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.useMotion ? 1.f : 0.f); }},
        {"mFloor", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.ground); }},
        {"dt", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.stepSeconds); }},
        {"amount", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.amount); }},
        {"inertia", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.inertia); }},
        {"seed", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.seed); }},
        {"stage", GlslType::Float, -1, [](const V& v) { return gl::floatValue(static_cast<float>(v.stage)); }},
        {"aspect", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.aspect); }},
    });
    return rows;
}

struct AtlasValues {
    std::uint32_t composition, prevAtlas, state0, state2;
    float aspect;
};

// Units belong to the pass, not to the name: s0Tex is unit 2 here and unit 1 in the simulation.
// There is no DebrisMaterial row, which is why atlasPass binds no uniform buffer.
const gl::PassInputs<AtlasValues>& atlasInputs() {
    using V = AtlasValues;
    static const gl::PassInputs<V> rows({
        {"fxTex", GlslType::Sampler2D, 0, [](const V& v) { return gl::textureValue(v.composition); }},
        {"prevAtlas", GlslType::Sampler2D, 1, [](const V& v) { return gl::textureValue(v.prevAtlas); }},
        {"s0Tex", GlslType::Sampler2D, 2, [](const V& v) { return gl::textureValue(v.state0); }},
        {"s2Tex", GlslType::Sampler2D, 3, [](const V& v) { return gl::textureValue(v.state2); }},
        {"aspect", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.aspect); }},
    });
    return rows;
}

struct TableValues {
    const TableInputs& in;
    const TableUniforms& u;
};

const gl::PassInputs<TableValues>& tableInputs() {
    using V = TableValues;
    // stepSeconds goes by lastDt here and by dt in the simulation.
    static const gl::PassInputs<V> rows({
        {"s0Tex", GlslType::Sampler2D, 0, [](const V& v) { return gl::textureValue(v.in.state[0]); }},
        {"s1Tex", GlslType::Sampler2D, 1, [](const V& v) { return gl::textureValue(v.in.state[1]); }},
        {"s2Tex", GlslType::Sampler2D, 2, [](const V& v) { return gl::textureValue(v.in.state[2]); }},
        {"s3Tex", GlslType::Sampler2D, 3, [](const V& v) { return gl::textureValue(v.in.state[3]); }},
        {"atlasTex", GlslType::Sampler2D, 4, [](const V& v) { return gl::textureValue(v.in.atlas); }},
        {"DebrisMaterial", GlslType::UniformBlock, kBlock, [](const V&) { return gl::blockValue(); }},
        {"lastDt", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.stepSeconds); }},
        {"aspect", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.aspect); }},
        {"ptime", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.pieceClock); }},
    });
    return rows;
}

struct CompositeValues {
    const CompositeInputs& in;
    const CompositeUniforms& u;
};

const gl::PassInputs<CompositeValues>& compositeInputs() {
    using V = CompositeValues;
    // binTex and binned both follow in.bins, so they cannot disagree. Without bins the noBins
    // texel takes unit 3, because a usampler2D needs an unsigned integer texture behind it, and
    // binned tells the program so with 0.
    static const gl::PassInputs<V> rows({
        {"fxTex", GlslType::Sampler2D, 0, [](const V& v) { return gl::textureValue(v.in.composition); }},
        {"atlasTex", GlslType::Sampler2D, 1, [](const V& v) { return gl::textureValue(v.in.atlas); }},
        {"tableTex", GlslType::Sampler2D, 2, [](const V& v) { return gl::textureValue(v.in.table); }},
        {"binTex", GlslType::USampler2D, 3,
         [](const V& v) { return gl::textureValue(v.in.bins ? v.in.bins : v.in.noBins); }},
        {"DebrisMaterial", GlslType::UniformBlock, kBlock, [](const V&) { return gl::blockValue(); }},
        {"binned", GlslType::Int, -1, [](const V& v) { return gl::intValue(v.in.bins != 0 ? 1 : 0); }},
        {"binOrigin", GlslType::IVec2, -1, [](const V& v) { return gl::ivec2Value(v.in.binOriginX, v.in.binOriginY); }},
        {"aspect", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.aspect); }},
    });
    return rows;
}

struct BinValues {
    std::uint32_t table;
    const BinUniforms& u;
    int tilesY;
};

// tilesY comes from the target while outSize comes from the caller, so BinUniforms must carry the
// size ensure() was last given. For 1080 pixels of height tilesY is 68: rows 0 to 67 hold the
// reach sets, 68 to 135 the floor shadows.
const gl::PassInputs<BinValues>& binInputs() {
    using V = BinValues;
    static const gl::PassInputs<V> rows({
        {"tableTex", GlslType::Sampler2D, 0, [](const V& v) { return gl::textureValue(v.table); }},
        {"DebrisMaterial", GlslType::UniformBlock, kBlock, [](const V&) { return gl::blockValue(); }},
        {"aspect", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.u.aspect); }},
        {"outSize", GlslType::Vec2, -1,
         [](const V& v) { return gl::vec2Value(static_cast<float>(v.u.outWidth), static_cast<float>(v.u.outHeight)); }},
        {"tilesY", GlslType::Int, -1, [](const V& v) { return gl::intValue(v.tilesY); }},
    });
    return rows;
}

}  // namespace

// Takes the declarations from the same tables the draws use, so a test reads the rows that are
// really in force.
std::vector<DebrisPassInputs> debrisPassInputs() {
    return {{"simulation", simulationInputs().declarations()},
            {"atlas", atlasInputs().declarations()},
            {"table", tableInputs().declarations()},
            {"composite", compositeInputs().declarations()},
            {"bins", binInputs().declarations()}};
}

// The target must not be among in.state, since sampling a texture while rendering into it is
// undefined in OpenGL; the new state goes to the other member of each pair.
void simulationStage(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                     const SimInputs& in, const SimUniforms& u, int stage) {
    // Named so that it lives through the draw: the DebrisMaterial row carries only a binding
    // point, and the buffer itself comes from this binding.
    gl::ScopedUniformBuffer block(kMaterialBlockBinding, in.material);
    gl::drawPass("debris simulation", target, shader, quad, simulationInputs(), SimValues{in, u, stage});
}

// Runs after the simulation stages, whose fresh state0 and state2 it reads. prevAtlas must be the
// other member of the pair, not the texture of target.
void atlasPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
               std::uint32_t composition, std::uint32_t prevAtlas, std::uint32_t state0, std::uint32_t state2,
               float aspect) {
    gl::drawPass("debris atlas", target, shader, quad, atlasInputs(),
                 AtlasValues{composition, prevAtlas, state0, state2, aspect});
}

// Needs the state and atlas written this frame, so it follows the atlas pass, and it comes before
// binPass and compositePass, which both sample the table.
void tablePass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
               const TableInputs& in, const TableUniforms& u) {
    gl::ScopedUniformBuffer block(kMaterialBlockBinding, in.material);
    gl::drawPass("debris table", target, shader, quad, tableInputs(), TableValues{in, u});
}

// Takes no target, so the caller must have the host's framebuffer and viewport back in place
// first; binPass in particular leaves its own viewport set.
void compositePass(gl::Shader& shader, const gl::ScreenQuad& quad, const CompositeInputs& in,
                   const CompositeUniforms& u) {
    gl::ScopedUniformBuffer block(kMaterialBlockBinding, in.material);
    gl::drawInPlace("debris composite", shader, quad, compositeInputs(), CompositeValues{in, u});
}

bool binPass(gl::Shader& shader, const gl::ScreenQuad& quad, const BinTarget& target, std::uint32_t table,
             const BinUniforms& u) {
    // Checked before any binding changes. On false the caller can pass bins as 0, and the
    // composite visits every piece.
    if (!target.valid() || !shader.isReady()) return false;
    gl::ScopedFramebuffer bind(target.framebuffer());
    gl::ScopedUniformBuffer block(kMaterialBlockBinding, u.material);
    // One texel per tile and set: a 1920 x 1080 output gives 120 x 136.
    glViewport(0, 0, target.tilesX(), 2 * target.tilesY());
    gl::drawInPlace("debris bins", shader, quad, binInputs(), BinValues{table, u, target.tilesY()});
    return true;
}

}  // namespace fx::debris
