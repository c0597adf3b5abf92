// The effect framework: an effect is one GLSL source plus a few parameters; FXBase adds the
// mask, stabiliser, motion, inertia, Studio 3D, render-scale and debris machinery and drives
// every frame as a short sequence of named passes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ffgl/QuickstartPlugin.h"
#include "fx/FrameworkParams.h"
#include "fx/MainInterface.h"
#include "fx/MainVariants.h"
#include "fx/RenderScale.h"
#include "fx/debris/Debris.h"
#include "fx/diag/PerfLog.h"
#include "fx/fields/FieldChain.h"
#include "fx/fields/InputChain.h"
#include "gl/GlScopes.h"
#include "gl/Shader.h"
#include "gl/SharedTarget.h"

class FXBaseView;  // the test-only view of an instance's internals (tests/support)

namespace fx {

class FXBase : public ffglqs::Effect {
public:
    FXBase();
    ~FXBase() override = default;

    ffabi::FFResult Init() override;
    ffabi::FFResult Render(const ffabi::ProcessOpenGLStruct* frame) override;
    void Clean() override;

private:
    friend class ::FXBaseView;

protected:
    // The main pass uploads every input itself, to the program it draws with.
    void UploadFrameUniforms() override {}
    // Called once by the effect's constructor after its own parameters are registered:
    // registers the framework parameters, sets the feature switches and assembles the main text.
    void SetupFX(const char* effectSource, int make3D, int defaultMaterial, int maskDefault);

private:
    // Everything a frame's passes need, made once at its start and handed forward.
    struct Frame {
        ffabi::FFGLTextureStruct input{};  // the host's input texture
        gl::Viewport host;               // the host's viewport: the output's size
        fx::fields::Vec2 maxUV;              // visible share of the input texture
        float renderScale = 1.f;
        fx::Size renderSize;  // the main pass's size
        bool largeRender = false;
        float previousStepSeconds = 1.f / 60.f;  // frame step of the last frame
        float stepSeconds = 1.f / 60.f;          // frame step of this frame
        float beatClock = 0.f;                   // bars since construction plus the bar phase
    };
    // Where the main pass draws.
    enum class Destination { Host, Scaled, Debris };

    // A framework parameter's value; 0 when the effect left it out.
    float param(fx::FxParam id) const;
    bool frameProgramsLive();

    // The frame's context, field targets and clocks; empty when the frame cannot run (no input,
    // a program or a field target missing).
    std::optional<Frame> beginFrame(const ffabi::ProcessOpenGLStruct* frame);
    std::uint32_t stabiliserPasses(const Frame& f);
    bool fieldPasses(const Frame& f, std::uint32_t frameInput);
    Destination chooseDestination(const Frame& f, std::optional<int>& materialRow);
    void mainPass(const Frame& f, std::uint32_t frameInput, Destination destination);
    fx::VariantState variantState(const Frame& f, bool revealAvailable) const;
    void blitPass(const Frame& f);
    void debrisPasses(const Frame& f, int materialRow);

    // Feature switches (set once by the setup step).
    bool m_genericInertia = false;
    bool m_motionReveal = false;
    bool m_motionField = false;
    bool m_make3D = false;
    int m_defaultMaterial = 0;
    // Effect parameters a variant fixes (-1: the effect has none, or its text reads it).
    int m_modeParam = -1;
    int m_volumeParam = -1;
    // Framework parameters a variant may fix to 0 (false where the effect's text reads them).
    bool m_variantFixesStudio3D = true;
    bool m_variantFixesInertiaOff = true;
    bool m_variantFixesReveal = true;
    // Catalogue index -> parameter list index (-1: not registered).
    std::array<int, fx::kFxParamCount> m_paramIndex{};

    // Analysis: the input-resolution chain (stabiliser, motion history) hands the frame input
    // to the field-resolution chain (mask, motion, physics, inertia low-pass).
    fx::fields::InputChain m_inputChain;
    fx::fields::FieldChain m_fieldChain;

    // The main pass's interface and program variants.
    fx::MainUniforms m_mainUniforms;
    fx::MainVariants m_variants;
    fx::VariantState m_lastState;
    bool m_lastDrewVariant = false;

    // Render scale and output.
    gl::Shader m_blitShader;
    bool m_blitFailed = false;
    gl::SharedSlot m_renderScaleSlot = nullptr;
    fx::Size m_renderScaleSize;

    // Debris: piece state, atlas, composition target and programs.
    fx::debris::Debris m_debris;

    // Performance log (query objects made on the first logged frame, deleted in Clean).
    fx::diag::PerfLog m_perf;
};

}  // namespace fx
