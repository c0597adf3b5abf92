// Test-only view of one framework instance's internals: its feature switches, the state of its
// two analysis chains, its output path, debris and program variants after the last frame.
// FXBase names this class its friend; production code never includes this header.
#pragma once

#include <cstdint>

#include "fx/FXBase.h"

class FXBaseView {
public:
    explicit FXBaseView(const fx::FXBase& fx) : m_fx(fx) {}

    // Feature switches, set once by the effect's set-up.
    bool GenericInertia() const { return m_fx.m_genericInertia; }
    bool MotionReveal() const { return m_fx.m_motionReveal; }
    bool MotionFieldOn() const { return m_fx.m_motionField; }
    bool Make3D() const { return m_fx.m_make3D; }
    int DefaultMaterial() const { return m_fx.m_defaultMaterial; }

    // Clocks.
    float FrameStep() const { return m_fx.Clock().stepSeconds(); }
    float BarsElapsed() const { return m_fx.Clock().barsElapsed(); }

    // The two analysis chains.
    const fx::fields::InputChain& InputChain() const { return m_fx.m_inputChain; }
    const fx::fields::FieldChain& FieldChain() const { return m_fx.m_fieldChain; }
    int FieldHeight() const { return m_fx.m_fieldChain.fieldHeight(); }

    // Output path and debris after the last frame.
    fx::Size RenderScaleTargetSize() const { return m_fx.m_renderScaleSize; }
    const fx::debris::Debris& DebrisState() const { return m_fx.m_debris; }

    // The performance log's state (its window counts the frames it ended).
    const fx::diag::PerfLog& Perf() const { return m_fx.m_perf; }

    // The GL name of the main program the instance holds now (0 when none).
    std::uint32_t MainProgram() const { return m_fx.m_mainShader.program(); }

    // Program variants of the main pass: ready or being built; switched off for comparisons.
    const fx::MainVariants& Variants() const { return m_fx.m_variants; }
    static void EnableVariants(fx::FXBase& fx, bool on) { fx.m_variants.setEnabled(on); }
    // True when the last main pass drew with a variant, false with the main program.
    bool LastDrewVariant() const { return m_fx.m_lastDrewVariant; }
    const fx::VariantState& LastVariantState() const { return m_fx.m_lastState; }

private:
    const fx::FXBase& m_fx;
};
