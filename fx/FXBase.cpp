#include "fx/FXBase.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "GlslTexts.h"
#include "fx/diag/PassTiming.h"
#include "fx/fields/FieldRules.h"
#include "fx/shaderbuild/ProgramVariant.h"
#include "fx/shaderbuild/ShaderAssembly.h"
#include "gl/GlScopes.h"
#include "gl/Pass.h"

using ffabi::FF_FAIL;
using ffabi::FF_SUCCESS;

namespace fx {

FXBase::FXBase() : ffglqs::Effect(false) { m_paramIndex.fill(-1); }

void FXBase::SetupFX(const char* effectSource, int make3D, int defaultMaterial, int maskDefault) {
    const std::string source = effectSource ? effectSource : "";
    m_defaultMaterial = std::clamp(defaultMaterial, 0, 9);
    m_make3D = make3D != 0;
    // An effect that registers its own Motion_Sens handles motion itself.
    m_motionReveal = !GetParam("Motion_Sens");
    m_motionField = m_motionReveal;
    m_genericInertia = !fx::shaderbuild::effectHandlesInertia(source);
    m_fieldChain.configure({m_motionField, m_genericInertia});

    const std::vector<fx::FxParamRow> rows = fx::frameworkParams(maskDefault);
    for (const fx::FxParamRow& row : rows) {
        if (fx::isMotionGroup(row.id) && !m_motionReveal) continue;
        if (row.id == fx::FxParam::Studio3D && !m_make3D) continue;
        AddParam(ffglqs::makeParam(row.spec));
    }
    // Parameters of the effect's own registration without a display name show their name with
    // spaces for underscores.
    for (std::uint32_t i = 0; i < GetNumParams(); ++i) {
        if (!GetParamInfo(i)->GetDisplayName().empty()) continue;
        std::string shown = GetParamInfo(i)->GetName();
        std::replace(shown.begin(), shown.end(), '_', ' ');
        SetParamDisplayName(i, shown, false);
    }
    // Typed reads: each framework parameter by its index, whoever registered it (an effect's
    // own Motion_Sens is read where the framework's would be).
    for (const fx::FxParamRow& row : rows) {
        for (std::uint32_t i = 0; i < GetNumParams(); ++i)
            if (GetParamInfo(i)->GetName() == row.spec.name)
                m_paramIndex[static_cast<int>(row.id)] = static_cast<int>(i);
    }

    // Program variants fix a value only where it cannot change what the effect's own text sees.
    // The look list is fixed to its exact index (an option's value is always a whole index),
    // whoever reads it. The others are fixed to 0 when off, which only the framework's texts may
    // take for the real value: they test it against its threshold, or pass it to vol3D, which
    // does nothing at 0.001 or below. An effect whose text reads one itself keeps it a uniform.
    using fx::shaderbuild::IdentifierUse;
    using fx::shaderbuild::identifierUse;
    const auto untouched = [&](const char* name, const char* asArgumentOf) {
        return identifierUse(source, name, asArgumentOf) != IdentifierUse::Other;
    };
    m_variantFixesStudio3D = untouched("Studio_3D", "");
    m_variantFixesInertiaOff = untouched("Inertia", "");
    m_variantFixesReveal = untouched("Motion_Mode", "");
    for (std::uint32_t i = 0; i < GetNumParams(); ++i) {
        const ffglqs::Param* p = GetParamInfo(i);
        if (p->GetName() == "Mode" && p->GetType() == ffabi::FF_TYPE_OPTION)
            m_modeParam = static_cast<int>(i);
        if (p->GetName() == "Volume_3D" && p->GetType() == ffabi::FF_TYPE_STANDARD && untouched("Volume_3D", "vol3D"))
            m_volumeParam = static_cast<int>(i);
    }

    fx::shaderbuild::MainTextSwitches switches;
    switches.genericInertia = m_genericInertia;
    switches.make3D = m_make3D;
    switches.motionReveal = m_motionReveal;
    SetFragmentShader(fx::shaderbuild::assembleMainText(source, switches));
}

float FXBase::param(fx::FxParam id) const {
    const int index = m_paramIndex[static_cast<int>(id)];
    const ffglqs::Param* p = index >= 0 ? GetParamInfo(static_cast<std::uint32_t>(index)) : nullptr;
    return p ? p->GetValue() : 0.f;
}

ffabi::FFResult FXBase::Init() {
    // The analysis programs every frame needs; lazily compiled ones (history, blit, debris)
    // wait for the first frame that needs them. The first failure fails the instance.
    return m_fieldChain.compileAnalysisPrograms() && m_inputChain.compilePrograms() &&
                   m_fieldChain.compileSmoothingPrograms()
               ? FF_SUCCESS
               : FF_FAIL;
}

bool FXBase::frameProgramsLive() {
    return m_mainShader.ensureLive() && m_fieldChain.programsLive() && m_inputChain.programsLive();
}

void FXBase::Clean() {
    m_variants.release();
    m_inputChain.release();
    m_fieldChain.release();
    m_blitShader.release();
    gl::releaseShared(m_renderScaleSlot);
    fx::debris::releaseDebris(m_debris);
    m_perf.release();
    m_renderScaleSize = fx::Size{};
    m_blitFailed = false;
}

ffabi::FFResult FXBase::Render(const ffabi::ProcessOpenGLStruct* frame) {
    const std::optional<Frame> f = beginFrame(frame);
    if (!f) return FF_FAIL;  // nothing drawn

    fx::diag::beginSection(fx::diag::kStab);
    const std::uint32_t frameInput = stabiliserPasses(*f);  // replaces the host input from here on
    fx::diag::beginSection(fx::diag::kFields);
    if (!fieldPasses(*f, frameInput)) {
        // Nothing drawn into the host's framebuffer yet; the analysis ran, so the frame's timing
        // and its performance-log entry are closed like any other frame's.
        fx::diag::reportPassTimes();  // ends the running section
        m_perf.end(f->host.width, f->host.height, f->renderScale);
        return FF_FAIL;
    }
    // Nothing runs in these three; begun all the same so the timing line keeps its columns.
    fx::diag::beginSection(fx::diag::kHist);
    fx::diag::beginSection(fx::diag::kPre);
    fx::diag::beginSection(fx::diag::kState);

    fx::diag::beginSection(fx::diag::kMain);
    std::optional<int> materialRow;
    const Destination destination = chooseDestination(*f, materialRow);
    mainPass(*f, frameInput, destination);
    fx::diag::beginSection(fx::diag::kBlit);
    if (destination == Destination::Scaled) blitPass(*f);
    gl::setViewport(f->host);
    fx::diag::beginSection(fx::diag::kDebris);
    if (destination == Destination::Debris) debrisPasses(*f, *materialRow);

    fx::diag::reportPassTimes();
    m_perf.end(f->host.width, f->host.height, f->renderScale);
    return FF_SUCCESS;
}

std::optional<FXBase::Frame> FXBase::beginFrame(const ffabi::ProcessOpenGLStruct* frame) {
    if (!frame || frame->numInputTextures < 1 || !ffabi::isPlausiblePointer(frame->inputTextures))
        return std::nullopt;
    const ffabi::FFGLTextureStruct* inputPtr = frame->inputTextures[0];
    if (!ffabi::isPlausiblePointer(inputPtr) || inputPtr->Handle == 0) return std::nullopt;
    // Every program the frame draws with must exist: one the host deleted that cannot be
    // rebuilt fails the frame before anything is drawn (lazily built features latch off on
    // their own).
    if (!frameProgramsLive()) return std::nullopt;
    bool restarted = false;
    if (!m_fieldChain.ensureTargets(fx::fields::fieldHeightFor(GetViewport().width, GetViewport().height), restarted))
        return std::nullopt;
    if (restarted) m_clock.restartFrameStep();  // new fields: the frame step starts over

    Frame f;
    f.input = *inputPtr;
    f.host = gl::currentViewport();
    f.maxUV = {static_cast<float>(f.input.Width) / static_cast<float>(std::max(1u, f.input.HardwareWidth)),
               static_cast<float>(f.input.Height) / static_cast<float>(std::max(1u, f.input.HardwareHeight))};
    m_perf.begin();  // the frame's accounting starts before the render scale is chosen
    f.renderScale = fx::chooseRenderScale(param(fx::FxParam::RenderScale), f.host.width, f.host.height);
    f.renderSize = fx::renderResolution(f.host.width, f.host.height, f.renderScale);
    f.largeRender = fx::fields::largeRender(m_genericInertia, f.renderSize);

    // Clocks. The stabiliser, mask smoothing and motion run on last frame's step, the physics
    // and the debris on this one.
    m_clock.advanceFrame(GetHostTime(), GetBarPhase());
    f.previousStepSeconds = m_clock.previousStepSeconds();
    f.stepSeconds = m_clock.stepSeconds();
    f.beatClock = m_clock.beatClock();
    return f;
}

std::uint32_t FXBase::stabiliserPasses(const Frame& f) {
    fx::fields::StabiliseFrame s;
    s.inputTexture = f.input.Handle;
    s.inputHardwareWidth = f.input.HardwareWidth;
    s.inputHardwareHeight = f.input.HardwareHeight;
    s.renderScale = f.renderScale;
    s.renderSize = f.renderSize;
    s.edgeSmooth = param(fx::FxParam::EdgeSmooth);
    s.personScope = fx::fields::personScope(param(fx::FxParam::Scope));
    s.motion = fx::fields::motionOn(m_motionReveal, param(fx::FxParam::MotionMode), param(fx::FxParam::Motion));
    s.motionSens = param(fx::FxParam::MotionSens);
    s.motionDecay = param(fx::FxParam::MotionDecay);
    s.previousStepSeconds = f.previousStepSeconds;
    return m_inputChain.stabilise(s, m_quad);
}

bool FXBase::fieldPasses(const Frame& f, std::uint32_t frameInput) {
    fx::fields::AnalyseFrame a;
    a.frameInput = frameInput;
    a.maxUV = f.maxUV;
    a.maskMode = fx::fields::maskModeFor(param(fx::FxParam::MaskSource), param(fx::FxParam::Scope));
    a.lumaKey = param(fx::FxParam::LumaKey);
    a.edgeSmooth = param(fx::FxParam::EdgeSmooth);
    a.motionSens = param(fx::FxParam::MotionSens);
    a.motionDecay = param(fx::FxParam::MotionDecay);
    a.inertia = param(fx::FxParam::Inertia);
    a.previousStepSeconds = f.previousStepSeconds;
    a.stepSeconds = f.stepSeconds;
    a.largeRender = f.largeRender;
    a.hostAspectYX = static_cast<float>(f.host.height) / static_cast<float>(std::max(1, f.host.width));
    const bool analysed = m_fieldChain.analyse(a, m_quad);
    gl::setViewport(f.host);
    return analysed;
}

FXBase::Destination FXBase::chooseDestination(const Frame& f, std::optional<int>& materialRow) {
    // Debris first: the main pass then draws into the composition target and no blit follows.
    materialRow = fx::debris::selectMaterial(param(fx::FxParam::Material), m_defaultMaterial);
    if (materialRow && param(fx::FxParam::Debris) > fx::fields::kDebrisOnAbove &&
        fx::debris::ensureDebris(m_debris, f.renderSize.width, f.renderSize.height,
                              fx::debris::kMaterials[*materialRow]))
        return Destination::Debris;
    fx::debris::releaseIdleDebris(m_debris);
    if (f.renderScale >= 0.999f) return Destination::Host;
    // The render-scale target, with its blit program (latched off when it cannot be built: the
    // frame is then drawn at full size).
    if (!m_blitShader.ensureLive() && !m_blitFailed) {
        if (!m_blitShader.compile(fx::glsl::framework_vs, fx::glsl::blit_fs)) m_blitFailed = true;
    }
    if (!m_blitShader.isReady() || !gl::acquireShared(m_renderScaleSlot, f.renderSize.width,
                                                      f.renderSize.height, "render scale (shared): target")) {
        m_renderScaleSize = fx::Size{};
        return Destination::Host;
    }
    m_renderScaleSize = f.renderSize;
    return Destination::Scaled;
}

fx::VariantState FXBase::variantState(const Frame& f, bool revealAvailable) const {
    fx::VariantState state;
    if (m_modeParam >= 0)
        state.mode = static_cast<int>(GetParamInfo(static_cast<std::uint32_t>(m_modeParam))->GetValue());
    if (m_volumeParam >= 0)
        state.volume3D = GetParamInfo(static_cast<std::uint32_t>(m_volumeParam))->GetValue() > fx::fields::kVolume3DOnAbove;
    if (m_make3D && m_variantFixesStudio3D) state.studio3D = param(fx::FxParam::Studio3D) > fx::fields::kStudio3DOnAbove;
    // Off fixes Inertia itself; an effect that reads it gets the path its fxInertiaPre names.
    if (m_genericInertia)
        state.inertia = !(param(fx::FxParam::Inertia) > fx::fields::kInertiaOnAbove) && m_variantFixesInertiaOff ? fx::InertiaPath::Off
                        : f.largeRender ? fx::InertiaPath::Precomputed
                                        : fx::InertiaPath::PerPixel;
    if (m_motionReveal && m_variantFixesReveal)
        state.reveal = revealAvailable &&
                       fx::fields::motionOn(true, param(fx::FxParam::MotionMode), param(fx::FxParam::Motion));
    return state;
}

void FXBase::mainPass(const Frame& f, std::uint32_t frameInput, Destination destination) {
    gl::ScopedFramebuffer keepFramebuffers;  // the host's framebuffers come back afterwards
    if (destination == Destination::Debris) {
        fx::debris::bindCompositionTarget(m_debris);
    } else if (destination == Destination::Scaled) {
        const gl::RenderTarget& t = m_renderScaleSlot->target;
        gl::bindAndClearTarget(t.framebuffer(), t.width(), t.height());
    }
    const std::uint32_t reveal = m_motionReveal ? m_inputChain.revealField() : 0;

    fx::MainValues v;
    v.effectTime = EffectTime();
    v.deltaTime = DeltaTime();
    v.frame = FrameCount();
    // The destination's size: the host viewport, or the render size on an own target.
    const bool ownTarget = destination != Destination::Host;
    v.resolution[0] = static_cast<float>(ownTarget ? f.renderSize.width : GetViewport().width);
    v.resolution[1] = static_cast<float>(ownTarget ? f.renderSize.height : GetViewport().height);
    v.bpm = GetBpm();
    v.barPhase = GetBarPhase();
    v.inputTexture = frameInput;
    v.maskField = m_fieldChain.maskField();
    v.physField = m_fieldChain.physField();
    if (m_motionField) v.motionField = m_fieldChain.motionField();
    const bool preInertia = m_genericInertia && f.largeRender;
    if (preInertia) v.inertiaField = m_fieldChain.inertiaField();
    v.revealField = reveal;
    v.maxUV[0] = f.maxUV.x;
    v.maxUV[1] = f.maxUV.y;
    const fx::fields::Vec2 texel = m_fieldChain.fieldTexel();
    v.fieldTexel[0] = texel.x;
    v.fieldTexel[1] = texel.y;
    v.beatClock = f.beatClock;
    v.inertiaPreOn = m_genericInertia;
    v.inertiaPre = preInertia ? 1.f : 0.f;
    v.params.reserve(GetNumParams());
    for (const auto& p : GetParams()) v.params.push_back(p->GetValue());
    // No history to reveal from (its program or targets could not be made): no motion reveal
    // this frame. The sampler would otherwise read whatever its unit holds (the input, or
    // nothing in a program shared with another instance).
    const int motionIndex = m_paramIndex[static_cast<int>(fx::FxParam::Motion)];
    if (m_motionReveal && !reveal && motionIndex >= 0) v.params[static_cast<std::size_t>(motionIndex)] = 0.f;

    m_lastState = variantState(f, reveal != 0);
    gl::Shader& program =
        m_variants.select(m_lastState, m_mainShader, VertexShaderText(), MainProgramText());
    m_lastDrewVariant = &program != &m_mainShader;
    if (!program.use()) return;
    m_mainUniforms.upload(program, GetParams(), v);
    m_quad.draw("main");
    m_mainUniforms.unbind();
    glUseProgram(0);
}

void FXBase::blitPass(const Frame& f) {
    gl::setViewport(f.host);
    gl::drawInPlace("blit", m_blitShader, m_quad, fx::blitInputs(), fx::BlitValues{m_renderScaleSlot->target.texture()});
}

void FXBase::debrisPasses(const Frame& f, int materialRow) {
    fx::debris::FrameFields fields;
    fields.physics = m_fieldChain.physField();
    fields.maskField = m_fieldChain.maskField();
    fields.motion = m_fieldChain.motionField();
    fields.motionSwitch = m_motionField;
    fx::debris::FrameParams params;
    params.amount = param(fx::FxParam::Debris);
    params.collide = param(fx::FxParam::Collide);
    params.ground = param(fx::FxParam::Ground);
    params.inertia = param(fx::FxParam::Inertia);
    params.stepSeconds = f.stepSeconds;
    params.pieceClock = m_clock.advancePieces();
    fx::debris::runDebrisFrame(m_debris, m_quad, fx::debris::kMaterials[materialRow], fields, params, f.host);
}

}  // namespace fx
