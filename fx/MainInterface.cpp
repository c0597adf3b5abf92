#include "fx/MainInterface.h"

#include <GL/glew.h>

namespace fx {

namespace {
constexpr std::uint32_t kInertiaAny = kInertiaPerPixel | kInertiaPre;

// Sampler rows in MainValues::textures order.
constexpr InputSource kSamplerSources[MainValues::kSamplers] = {
    InputSource::InputTexture, InputSource::MaskField,    InputSource::MotionField,
    InputSource::PhysField,    InputSource::InertiaField, InputSource::RevealField};

int samplerSlot(InputSource source) {
    for (int i = 0; i < MainValues::kSamplers; ++i)
        if (kSamplerSources[i] == source) return i;
    return -1;
}

bool isBoolType(std::uint32_t type) { return type == ffabi::FF_TYPE_BOOLEAN || type == ffabi::FF_TYPE_EVENT; }
}  // namespace

namespace {
// The unit of the frame input, a sampler that always has a texture.
int inputUnit() {
    static const int unit = [] {
        for (const MainInput& row : mainInputs())
            if (row.source == InputSource::InputTexture) return row.unit;
        return 0;
    }();
    return unit;
}
}  // namespace

const std::vector<MainInput>& mainInputs() {
    // Declared by the quickstart header (time .. inputTexture and the parameters), the common
    // library (maxUV .. physField) and the main text's prefix (inertiaField .. revealField).
    static const std::vector<MainInput> table{
        {"time", GlslType::Float, -1, InputSource::EffectTime, kAnyState},
        {"deltaTime", GlslType::Float, -1, InputSource::DeltaTime, kAnyState},
        {"frame", GlslType::Int, -1, InputSource::FrameCount, kAnyState},
        {"resolution", GlslType::Vec2, -1, InputSource::Resolution, kAnyState},
        {"bpm", GlslType::Float, -1, InputSource::Bpm, kAnyState},
        {"phase", GlslType::Float, -1, InputSource::BarPhase, kAnyState},
        {"(each parameter)", GlslType::Float, -1, InputSource::Parameters, kAnyState},
        {"inputTexture", GlslType::Sampler2D, 0, InputSource::InputTexture, kAnyState},
        {"maxUV", GlslType::Vec2, -1, InputSource::MaxUV, kAnyState},
        {"fieldTexel", GlslType::Vec2, -1, InputSource::FieldTexel, kAnyState},
        {"maskField", GlslType::Sampler2D, 1, InputSource::MaskField, kAnyState},
        {"beatClock", GlslType::Float, -1, InputSource::BeatClock, kAnyState},
        {"motionField", GlslType::Sampler2D, 3, InputSource::MotionField, kAnyState},
        // bodyVel (Studio 3D's key light) and the per-pixel inertia disc.
        {"physField", GlslType::Sampler2D, 5, InputSource::PhysField, kStudio3DOn | kInertiaPerPixel},
        {"inertiaField", GlslType::Sampler2D, 15, InputSource::InertiaField, kInertiaPre},
        {"fxInertiaPre", GlslType::Float, -1, InputSource::InertiaPre, kInertiaAny},
        {"revealField", GlslType::Sampler2D, 6, InputSource::RevealField, kRevealOn},
    };
    return table;
}

void MainValues::setTexture(InputSource source, std::uint32_t texture) {
    const int slot = samplerSlot(source);
    if (slot >= 0) textures[slot] = texture;
}

std::uint32_t MainValues::textureOf(InputSource source) const {
    const int slot = samplerSlot(source);
    return slot >= 0 ? textures[slot] : 0;
}

const MainUniforms::Locations& MainUniforms::locationsFor(
    gl::Shader& program, const std::vector<std::shared_ptr<ffglqs::Param>>& params) {
    static const char kTag = 0;
    std::shared_ptr<void>& slot = program.derivedState(&kTag);
    auto* cached = static_cast<Locations*>(slot.get());
    // The parameters are declared by the program's own text, so every holder has the same list.
    if (cached && cached->params.size() == params.size()) return *cached;
    auto l = std::make_shared<Locations>();
    for (const MainInput& row : mainInputs())
        l->rows.push_back(row.source == InputSource::Parameters ? -1 : program.uniformLocation(row.name));
    for (const auto& p : params)
        l->params.push_back(
            p->GetType() == ffabi::FF_TYPE_BUFFER ? -1 : program.uniformLocation(p->GetName().c_str()));
    slot = l;
    return *l;
}

void MainUniforms::upload(gl::Shader& program, const std::vector<std::shared_ptr<ffglqs::Param>>& params,
                          const MainValues& v) {
    const Locations& l = locationsFor(program, params);
    const std::vector<MainInput>& table = mainInputs();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const MainInput& row = table[i];
        const int loc = l.rows[i];
        switch (row.source) {
            case InputSource::EffectTime:
                program.setFloatAt(loc, v.effectTime);
                break;
            case InputSource::DeltaTime:
                program.setFloatAt(loc, v.deltaTime);
                break;
            case InputSource::FrameCount:
                program.setIntAt(loc, v.frame);
                break;
            case InputSource::Resolution:
                program.setVec2At(loc, v.resolution[0], v.resolution[1]);
                break;
            case InputSource::Bpm:
                program.setFloatAt(loc, v.bpm);
                break;
            case InputSource::BarPhase:
                program.setFloatAt(loc, v.barPhase);
                break;
            case InputSource::Parameters:
                for (std::size_t p = 0; p < params.size() && p < v.params.size(); ++p) {
                    if (isBoolType(params[p]->GetType()))
                        program.setIntAt(l.params[p], v.params[p] != 0.f ? 1 : 0);
                    else
                        program.setFloatAt(l.params[p], v.params[p]);
                }
                break;
            case InputSource::MaxUV:
                program.setVec2At(loc, v.maxUV[0], v.maxUV[1]);
                break;
            case InputSource::FieldTexel:
                program.setVec2At(loc, v.fieldTexel[0], v.fieldTexel[1]);
                break;
            case InputSource::BeatClock:
                program.setFloatAt(loc, v.beatClock);
                break;
            case InputSource::InertiaPre:
                if (v.inertiaPreOn) program.setFloatAt(loc, v.inertiaPre);
                break;
            default: {  // samplers
                const std::uint32_t texture = v.textureOf(row.source);
                if (!texture) {
                    // Not read in this frame's state; pointed at the input's unit so that it
                    // names a complete texture of its type, never whatever the host left on
                    // its own unit.
                    program.setIntAt(loc, inputUnit());
                    break;
                }
                glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(row.unit));
                glBindTexture(GL_TEXTURE_2D, texture);
                program.setIntAt(loc, row.unit);
            }
        }
    }
}

void MainUniforms::unbind(const MainValues& v) const {
    for (const MainInput& row : mainInputs()) {
        if (row.type != GlslType::Sampler2D || !v.textureOf(row.source)) continue;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(row.unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace fx
