// The effect framework: an effect is one GLSL source plus a few parameters; FXBase adds the
// mask, stabiliser, motion, inertia, Studio 3D, render-scale and debris machinery and drives
// every frame.
#pragma once

#include <cstdint>
#include <string>

#include "ffgl/QuickstartPlugin.h"
#include "fx/FieldTargets.h"
#include "fx/RenderScale.h"
#include "fx/gl/GlScopes.h"
#include "fx/gl/RenderTarget.h"
#include "fx/gl/Shader.h"
#include "fx/gl/SharedTarget.h"

class FXBase : public ffglqs::Effect {
public:
    FXBase();
    ~FXBase() override = default;

    ffabi::FFResult Init() override;
    ffabi::FFResult Render(const ffabi::ProcessOpenGLStruct* frame) override;
    void Clean() override;

    // Read-only views for diagnostics and tests.
    bool GenericInertia() const { return m_genericInertia; }
    bool MotionReveal() const { return m_motionReveal; }
    bool MotionFieldOn() const { return m_motionField; }
    bool Make3D() const { return m_make3D; }
    int DefaultMaterial() const { return m_defaultMaterial; }
    float FrameStep() const { return m_frameStep; }
    int FieldHeight() const { return m_fieldHeight; }
    float BarsElapsed() const { return m_barsElapsed; }

protected:
    // Called once by the effect's constructor after its own parameters are registered:
    // registers the framework parameters, sets the feature switches and assembles the main text.
    void SetupFX(const char* effectSource, int make3D, int defaultMaterial, int maskDefault);

    // Hooks for derived effects; empty here.
    virtual void PreDraw() {}
    virtual void PostDraw() {}
    virtual void AfterFields() {}

private:
    float paramValue(const char* name, float fallback = 0.f) const;
    bool ensureFieldTargets(int width, int height);
    void mainPass(std::uint32_t inputTexture, const ffabi::FFGLTextureStruct& input, bool ownTarget,
                  const fx::Size& renderSize, bool largeRender);
    bool prepareScaledDestination(const fx::Size& renderSize);
    void blitToHost(const fxgl::Viewport& host);

    // Feature switches (set once by the setup step).
    bool m_genericInertia = false;
    bool m_motionReveal = false;
    bool m_motionField = false;
    bool m_make3D = false;
    int m_defaultMaterial = 0;

    // Timing.
    float m_frameStep = 1.f / 60.f;
    double m_prevHostTime = -1.0;
    float m_barsElapsed = 0.f;
    float m_lastBarPhase = 0.f;

    // Field targets.
    int m_fieldWidth = 0;
    int m_fieldHeight = 0;
    fxgl::RenderTarget m_maskScratchA, m_maskScratchB;
    fx::PingPong m_maskField, m_motionFieldPair, m_physics, m_springVel, m_history;
    fxgl::RenderTarget m_inertiaLowPass;
    fx::WarmUp m_maskWarm, m_stabWarm, m_historyWarm;
    fx::WarmUp m_motionWarm{0}, m_physicsWarm{0};

    // Render scale and output.
    fxgl::Shader m_blitShader;
    bool m_blitFailed = false;
    fxgl::SharedSlot m_renderScaleSlot = nullptr;
    fx::Size m_renderScaleSize;
};
