// Every input of the main pass in one table: its name in the program, its GLSL type, its
// texture unit where it is a sampler, where its value comes from and which program variants
// read it. The uniform locations are looked up from it once per program, and the upload of a
// frame goes through it, skipping values the program already holds.
#pragma once

#include <cstdint>
#include <vector>

#include "ffgl/Params.h"
#include "gl/Shader.h"

namespace fx {

enum class GlslType { Float, Int, Vec2, Sampler2D };

enum class InputSource {
    EffectTime,    // the effect clock
    DeltaTime,     // the effect clock's step
    FrameCount,    // frames since the instance was made, the first is 1
    Resolution,    // the destination's size: the host viewport, or the render size on own targets
    Bpm,           // the host's tempo
    BarPhase,      // the host's bar phase
    Parameters,    // one float uniform per registered parameter, named like it
    InputTexture,  // the frame input (host input or the newest stabiliser member)
    MaxUV,         // visible share of the host's input texture
    FieldTexel,    // one field texel in uv
    MaskField,     // newest mask field
    BeatClock,     // bars since construction plus the bar phase
    MotionField,   // newest motion field (motion-field switch on)
    PhysField,     // newest physics field
    InertiaField,  // the inertia low-pass (generic inertia on a large render)
    InertiaPre,    // 1 when the inertia low-pass is bound, else 0 (generic inertia on)
    RevealField,   // newest motion history (motion reveal on, history made)
};

// Variant bits: the states a program variant is specialised for (see MainVariants.h).
enum VariantBit : std::uint32_t {
    kAnyState = 0,               // read in every state
    kStudio3DOn = 1u << 0,       // Studio_3D above 0.001
    kInertiaPerPixel = 1u << 1,  // generic inertia filtered in the pass
    kInertiaPre = 1u << 2,       // generic inertia read from the low-pass
    kRevealOn = 1u << 3,         // motion reveal on
    kVolumeOn = 1u << 4,         // Volume_3D above 0.001
};

struct MainInput {
    const char* name;  // uniform name (for Parameters: each parameter's own name)
    GlslType type;
    int unit;  // texture unit of a sampler, -1 otherwise
    InputSource source;
    std::uint32_t readBy;  // the variant bits whose code reads it; kAnyState: every program
};

// The table, in upload order.
const std::vector<MainInput>& mainInputs();

// The values of one frame, filled by the frame pipeline.
struct MainValues {
    float effectTime = 0.f, deltaTime = 0.f;
    int frame = 0;
    float resolution[2] = {0.f, 0.f};
    float bpm = 0.f, barPhase = 0.f;
    static constexpr int kSamplers = 6;
    std::uint32_t textures[kSamplers] = {};  // set and read through setTexture / textureOf
    float maxUV[2] = {0.f, 0.f};
    float fieldTexel[2] = {0.f, 0.f};
    float beatClock = 0.f;
    bool inertiaPreOn = false;  // fxInertiaPre is set at all (generic inertia switch)
    float inertiaPre = 0.f;
    // Parameter values by list index; a parameter may be overridden for the frame (Motion
    // without a history to reveal from).
    std::vector<float> params;
    void setTexture(InputSource source, std::uint32_t texture);
    std::uint32_t textureOf(InputSource source) const;
};

// Locations of the table's uniforms in one program, looked up once per program it takes.
class MainUniforms {
public:
    // Uploads every value that differs from what the program holds; binds the textures on their
    // units (units of absent textures are left alone). The program must be in use.
    void upload(gl::Shader& program, const std::vector<std::shared_ptr<ffglqs::Param>>& params,
                const MainValues& values);
    // Unbinds what upload bound: unit 0 active afterwards.
    void unbind(const MainValues& values) const;

private:
    // The table's locations in one program, kept with the program object itself (shared by every
    // instance that draws with it), so a program never meets another program's locations.
    struct Locations {
        std::vector<int> rows;    // by table row
        std::vector<int> params;  // by parameter index
    };
    static const Locations& locationsFor(gl::Shader& program,
                                         const std::vector<std::shared_ptr<ffglqs::Param>>& params);
};

}  // namespace fx
