#include "plugin/Mirel_Kelvo.h"

#include "GlslTexts.h"

using Kind = ffglqs::ParamSpec::Kind;

namespace plugin {

namespace {
// Debris material used when Material is "Auto": the Digital preset.
constexpr int kDefaultMaterial = 9;
// Scope defaults to Person, Mask_Source to the input's alpha.
constexpr int kMaskDefaultSelector = 0;

// The effect's own parameters, registered before the framework's.
const ffglqs::ParamSpec kEffectParams[] = {
    {"Mode", "Mode", Kind::Option, 0.f, 0.f, 0.f, {"Smear", "Fill", "Poly", "Pixel"}},
    {"Amount", "Amount", Kind::Range, 0.6f, 0.f, 1.f, {}},
    {"Hue", "Hue", Kind::Range, 0.92f, 0.f, 1.f, {}},
    {"Size", "Size", Kind::Range, 0.04f, 0.01f, 0.2f, {}},
    {"Rate", "Rate", Kind::Range, 2.f, 0.f, 10.f, {}},
    {"Outline", "Outline", Kind::Range, 0.5f, 0.f, 1.f, {}},
    {"Volume_3D", "Volume 3D", Kind::Range, 0.f, 0.f, 1.f, {}},
    {"Mix", "Mix", Kind::Range, 1.f, 0.f, 1.f, {}},
};
}  // namespace

Mirel_Kelvo::Mirel_Kelvo() {
    for (const ffglqs::ParamSpec& spec : kEffectParams) AddParam(ffglqs::makeParam(spec));
    SetupFX(fx::glsl::segment, 1, kDefaultMaterial, kMaskDefaultSelector);
}

Mirel_Kelvo::~Mirel_Kelvo() = default;

}  // namespace plugin
