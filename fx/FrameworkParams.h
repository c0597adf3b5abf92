// The framework's parameter catalogue: one row per parameter FXBase adds to every effect, in
// registration order. Registration, the host's metadata answers and the typed reads of a frame
// (`param(FxParam::EdgeSmooth)`) all come from it, so a misspelt parameter fails to compile.
#pragma once

#include <vector>

#include "ffgl/Params.h"

namespace fx {

enum class FxParam {
    MotionMode,
    Motion,
    MotionSens,
    MotionDecay,
    Studio3D,
    Debris,
    Collide,
    Ground,
    Material,
    EdgeSmooth,
    Inertia,
    Scope,
    MaskSource,
    LumaKey,
    RenderScale,
    Count
};

constexpr int kFxParamCount = static_cast<int>(FxParam::Count);

// The motion group (Motion_Mode .. Motion_Decay) is left out by an effect that registers its own
// Motion_Sens; Studio_3D only exists when the effect asks for the 3D look.
bool isMotionGroup(FxParam id);

// Every row, with the selectors of the effect's mask defaults resolved: Scope is "Person" unless
// maskDefault is 2 (full frame), Mask_Source is "Luma Key" when maskDefault is 1.
struct FxParamRow {
    FxParam id;
    ffglqs::ParamSpec spec;
};
std::vector<FxParamRow> frameworkParams(int maskDefault);

}  // namespace fx
