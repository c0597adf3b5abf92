// Every input of the main pass in one table of rows (gl/PassInputs.h): its name in the program,
// its GLSL type, its texture unit where it is a sampler and where its value comes from in the
// frame's MainValues. The uniform locations are looked up from it once per program, and the
// upload of a frame goes through it, skipping values the program already holds. The effect's
// parameters are the one input not in the table: one float uniform each, named like it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ffgl/Params.h"
#include "gl/PassInputs.h"
#include "gl/Shader.h"

namespace fx {

// The values of one frame, filled by the frame pipeline.
struct MainValues {
    float effectTime = 0.f, deltaTime = 0.f;  // the effect clock and its step
    int frame = 0;                            // frames since the instance was made, the first is 1
    // The destination's size: the host viewport, or the render size on own targets.
    float resolution[2] = {0.f, 0.f};
    float bpm = 0.f, barPhase = 0.f;  // the host's tempo and bar phase
    // Textures; 0 where not read in this frame's state.
    std::uint32_t inputTexture = 0;  // the frame input (host input or the newest stabiliser member)
    std::uint32_t maskField = 0;     // newest mask field
    std::uint32_t motionField = 0;   // newest motion field (motion-field switch on)
    std::uint32_t physField = 0;     // newest physics field
    std::uint32_t inertiaField = 0;  // the inertia low-pass (generic inertia on a large render)
    std::uint32_t revealField = 0;   // newest motion history (motion reveal on, history made)
    float maxUV[2] = {0.f, 0.f};       // visible share of the host's input texture
    float fieldTexel[2] = {0.f, 0.f};  // one field texel in uv
    float beatClock = 0.f;             // bars since construction plus the bar phase
    bool inertiaPreOn = false;         // fxInertiaPre is set at all (generic inertia switch)
    float inertiaPre = 0.f;            // 1 when the inertia low-pass is bound, else 0
    // Parameter values by list index; a parameter may be overridden for the frame (Motion
    // without a history to reveal from).
    std::vector<float> params;
};

// The frame input's unit: a sampler without a texture this frame points there, so that it names
// a complete texture of its type, never whatever the host left on its own unit.
constexpr int kMainInputUnit = 0;

// The table, in upload order.
const gl::PassInputs<MainValues>& mainInputs();

// The blit of the render-scale target up to the host's viewport.
struct BlitValues {
    std::uint32_t source = 0;  // the render-scale target
};
const gl::PassInputs<BlitValues>& blitInputs();

// Locations of the parameters in one program, looked up once per program it takes, and the
// upload of a frame through the table.
class MainUniforms {
public:
    // Uploads every value that differs from what the program holds; binds the textures on their
    // units. The program must be in use.
    void upload(gl::Shader& program, const std::vector<std::shared_ptr<ffglqs::Param>>& params,
                const MainValues& values);
    // Unbinds what upload bound: unit 0 active afterwards.
    void unbind() const { gl::unbindUnits(m_bound); }

private:
    // The parameters' locations in one program, kept with the program object itself (shared by
    // every instance that draws with it), so a program never meets another program's locations.
    static const std::vector<int>& parameterLocations(gl::Shader& program,
                                                      const std::vector<std::shared_ptr<ffglqs::Param>>& params);
    gl::BoundUnits m_bound = 0;
};

}  // namespace fx
