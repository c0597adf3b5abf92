#include "plugin/Mirel_Kelvo.h"

#include "GlslTexts.h"

using ffglqs::ParamOption;
using ffglqs::ParamRange;

namespace {
// Debris material used when Material is "Auto": the Digital preset.
constexpr int kDefaultMaterial = 9;
// Scope defaults to Person, Mask_Source to the input's alpha.
constexpr int kMaskDefaultSelector = 0;
}  // namespace

Mirel_Kelvo::Mirel_Kelvo() {
    AddParam(ParamOption::Create("Mode", {"Smear", "Fill", "Poly", "Pixel"}, 0));
    AddParam(ParamRange::Create("Amount", 0.6f, 0.f, 1.f));
    AddParam(ParamRange::Create("Hue", 0.92f, 0.f, 1.f));
    AddParam(ParamRange::Create("Size", 0.04f, 0.01f, 0.2f));
    AddParam(ParamRange::Create("Rate", 2.f, 0.f, 10.f));
    AddParam(ParamRange::Create("Outline", 0.5f, 0.f, 1.f));
    AddParam(ParamRange::Create("Volume_3D", 0.f, 0.f, 1.f));
    AddParam(ParamRange::Create("Mix", 1.f, 0.f, 1.f));
    SetupFX(fxglsl::segment, 1, kDefaultMaterial, kMaskDefaultSelector);
}

Mirel_Kelvo::~Mirel_Kelvo() = default;
