// The quickstart layer: parameter registration, the effect clock, the generated header of the
// main program, the per-frame upload of built-in and parameter uniforms.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/CFFGLPlugin.h"
#include "ffgl/FrameClock.h"
#include "gl/ScreenQuad.h"
#include "gl/Shader.h"

namespace ffglqs {

class Plugin : public ffgl::CFFGLPlugin {
public:
    Plugin();
    ~Plugin() override = default;

    ffabi::FFResult InitGL(const ffabi::FFGLViewportStruct* viewport) override;
    ffabi::FFResult DeInitGL() override;
    ffabi::FFResult ProcessOpenGL(const ffabi::ProcessOpenGLStruct* frame) override;

    // Quickstart hooks.
    virtual ffabi::FFResult Init() { return ffabi::FF_SUCCESS; }
    virtual ffabi::FFResult Update() { return ffabi::FF_SUCCESS; }
    virtual ffabi::FFResult Render(const ffabi::ProcessOpenGLStruct* frame) = 0;
    virtual void Clean() {}

    void AddParam(std::shared_ptr<Param> param);
    void SetParamDisplayName(std::uint32_t index, const std::string& name, bool raiseEvent);
    // Empty when no parameter has exactly this name.
    std::shared_ptr<Param> GetParam(const std::string& name) const;

    void SetFragmentShader(std::string text) { m_fragmentShader = std::move(text); }
    const std::string& GetFragmentShader() const { return m_fragmentShader; }
    // The complete main program text: header, parameter uniforms, snippets, fragment source.
    std::string BuildMainFragmentText() const;
    virtual std::string VertexShaderText() const = 0;
    // The main program's fragment text as compiled by InitGL (empty before).
    const std::string& MainProgramText() const { return m_mainProgramText; }

    // Effect clock values (for the frame step and tests).
    float EffectTime() const { return m_clock.effectTime(); }
    float DeltaTime() const { return m_clock.deltaTime(); }
    std::int32_t FrameCount() const { return m_clock.frameCount(); }
    const ffglqs::FrameClock& Clock() const { return m_clock; }

protected:
    virtual std::string HeaderAddition() const { return std::string(); }
    // Built-in and parameter uniforms of the main program, set every frame before Render. An
    // effect that draws with programs of its own choosing uploads them itself instead.
    virtual void UploadFrameUniforms();

    gl::Shader m_mainShader;
    // Every clock of the frame; the effect clock is advanced by the process call, the rest by
    // the effect's frame.
    ffglqs::FrameClock m_clock;
    gl::ScreenQuad m_quad;

private:
    // Uniform locations of the main program, valid while its generation is unchanged.
    struct UniformLocations {
        std::uint32_t generation = 0;
        int time = -1, deltaTime = -1, frame = -1, resolution = -1, bpm = -1, phase = -1;
        std::vector<int> params;  // by parameter index
    };
    UniformLocations m_uniforms;
    std::string m_fragmentShader;
    std::string m_mainProgramText;
};

class Effect : public Plugin {
public:
    explicit Effect(bool supportTopLeftTextureOrientation = false);
    std::string VertexShaderText() const override;
    bool SupportsTopLeft() const { return m_topLeft; }

protected:
    std::string HeaderAddition() const override;

private:
    bool m_topLeft;
};

// Exact texts of the generated program pieces.
extern const char kEffectVertexShader[];
extern const char kFragmentHeader[];
extern const char kEffectHeaderAddition[];

// Host-clock mode (FX_DEMO_CLOCK present), looked up once per process.
bool hostClockMode();

}  // namespace ffglqs
