/*
 * Carries one frame's MainValues into the main program, and the blit's source into its own. An
 * upload sends the parameters first, through locations cached on the program object, then the
 * fixed inputs through a table of rows. The units bound by the table are remembered so that unbind
 * can clear them after the draw.
 */
#include "fx/MainInterface.h"

namespace fx {

namespace {

bool isBoolType(std::uint32_t type) { return type == ffabi::FF_TYPE_BOOLEAN || type == ffabi::FF_TYPE_EVENT; }

using gl::GlslType;
using V = MainValues;

}  // namespace

// Built on the first call and shared by all instances, so a row's function captures nothing and
// reads only the MainValues it is handed. The third column is the texture unit, -1 for a plain
// value; two samplers must not share a unit. The fxInertiaPre row sends nothing while inertiaPreOn
// is false.
const gl::PassInputs<MainValues>& mainInputs() {
    // Declared by the quickstart header (time .. inputTexture, with the parameters), the common
    // library (maxUV .. physField) and the main text's prefix (inertiaField .. revealField).
    static const gl::PassInputs<MainValues> table(
        {
            {"time", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.effectTime); }},
            {"deltaTime", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.deltaTime); }},
            {"frame", GlslType::Int, -1, [](const V& v) { return gl::intValue(v.frame); }},
            {"resolution", GlslType::Vec2, -1,
             [](const V& v) { return gl::vec2Value(v.resolution[0], v.resolution[1]); }},
            {"bpm", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.bpm); }},
            {"phase", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.barPhase); }},
            {"inputTexture", GlslType::Sampler2D, kMainInputUnit,
             [](const V& v) { return gl::textureValue(v.inputTexture); }},
            {"maxUV", GlslType::Vec2, -1, [](const V& v) { return gl::vec2Value(v.maxUV[0], v.maxUV[1]); }},
            {"fieldTexel", GlslType::Vec2, -1,
             [](const V& v) { return gl::vec2Value(v.fieldTexel[0], v.fieldTexel[1]); }},
            {"maskField", GlslType::Sampler2D, 1, [](const V& v) { return gl::textureValue(v.maskField); }},
            {"beatClock", GlslType::Float, -1, [](const V& v) { return gl::floatValue(v.beatClock); }},
            {"motionField", GlslType::Sampler2D, 3, [](const V& v) { return gl::textureValue(v.motionField); }},
            // bodyVel (Studio 3D's key light) and the per-pixel inertia disc.
            {"physField", GlslType::Sampler2D, 5, [](const V& v) { return gl::textureValue(v.physField); }},
            {"inertiaField", GlslType::Sampler2D, 15, [](const V& v) { return gl::textureValue(v.inertiaField); }},
            {"fxInertiaPre", GlslType::Float, -1,
             [](const V& v) { return v.inertiaPreOn ? gl::floatValue(v.inertiaPre) : gl::keepValue(); }},
            {"revealField", GlslType::Sampler2D, 6, [](const V& v) { return gl::textureValue(v.revealField); }},
        },
        kMainInputUnit);
    return table;
}

const gl::PassInputs<BlitValues>& blitInputs() {
    static const gl::PassInputs<BlitValues> table({
        {"src", GlslType::Sampler2D, 0, [](const BlitValues& v) { return gl::textureValue(v.source); }},
    });
    return table;
}

const std::vector<int>& MainUniforms::parameterLocations(gl::Shader& program,
                                                         const std::vector<std::shared_ptr<ffglqs::Param>>& params) {
    // Only the address matters: it is unique in the process and so serves as the key of this cache
    // on the program.
    static const char kTag = 0;
    std::shared_ptr<void>& slot = program.derivedState(&kTag);
    auto* cached = static_cast<std::vector<int>*>(slot.get());
    // The parameters are declared by the program's own text, so every holder has the same list.
    if (cached && cached->size() == params.size()) return *cached;
    auto l = std::make_shared<std::vector<int>>();
    // A buffer parameter still takes a place, as -1, so that locations[p] keeps belonging to
    // params[p].
    for (const auto& p : params)
        l->push_back(p->GetType() == ffabi::FF_TYPE_BUFFER ? -1 : program.uniformLocation(p->GetName().c_str()));
    // The slot shares ownership of the vector, which keeps the returned reference valid after the
    // local pointer goes, until the slot is replaced.
    slot = l;
    return *l;
}

void MainUniforms::upload(gl::Shader& program, const std::vector<std::shared_ptr<ffglqs::Param>>& params,
                          const MainValues& v) {
    const std::vector<int>& locations = parameterLocations(program, params);
    // Stops at the shorter list: a parameter without a value this frame is not uploaded.
    for (std::size_t p = 0; p < params.size() && p < v.params.size(); ++p) {
        // Booleans and events go up as integers, where any non-zero value counts as 1 (0.3 becomes
        // 1); the other types, options included, go up as floats.
        if (isBoolType(params[p]->GetType()))
            program.setIntAt(locations[p], v.params[p] != 0.f ? 1 : 0);
        else
            program.setFloatAt(locations[p], v.params[p]);
    }
    m_bound = mainInputs().upload(program, v);
}

}  // namespace fx
