/*
 * Builds the framework's parameter rows from one number, the effect's mask default, and tells
 * which ids form the motion group. A row pairs its typed id with the spec a host sees, so callers
 * can filter rows by id before they use the specs.
 */
#include "fx/FrameworkParams.h"

#include "fx/debris/Materials.h"

namespace fx {

using Kind = ffglqs::ParamSpec::Kind;

bool isMotionGroup(FxParam id) {
    return id == FxParam::MotionMode || id == FxParam::Motion || id == FxParam::MotionSens ||
           id == FxParam::MotionDecay;
}

// The three numbers of a spec are default, minimum and maximum; for an option the default is an
// index into its list. A maskDefault of 1 gives Scope 1 (Person) and Mask_Source 1 (Luma Key),
// while 2 gives Scope 0 (Full Frame) and Mask_Source 0 (Alpha).
std::vector<FxParamRow> frameworkParams(int maskDefault) {
    // "None" and "Auto", then one option per row of the material table, in its order.
    std::vector<std::string> materials{"None", "Auto"};
    // Row i of the material table becomes option i + 2, so a name inserted in the middle shifts
    // the index of those after it.
    for (const char* name : fx::debris::kMaterialNames) materials.emplace_back(name);
    return {
        {FxParam::MotionMode,
         {"Motion_Mode", "Motion Mode", Kind::Option, 0.f, 0.f, 0.f, {"No Motion", "Motion"}}},
        {FxParam::Motion, {"Motion", "Motion", Kind::Range, 1.f, 0.f, 1.f, {}}},
        {FxParam::MotionSens, {"Motion_Sens", "Motion Sens", Kind::Range, 0.6f, 0.f, 1.f, {}}},
        {FxParam::MotionDecay, {"Motion_Decay", "Motion Decay", Kind::Range, 0.92f, 0.f, 0.99f, {}}},
        {FxParam::Studio3D, {"Studio_3D", "Studio 3D", Kind::Range, 0.f, 0.f, 1.f, {}}},
        {FxParam::Debris, {"Debris", "Debris", Kind::Range, 0.35f, 0.f, 1.f, {}}},
        {FxParam::Collide, {"Collide", "Collide", Kind::Range, 1.f, 0.f, 1.f, {}}},
        {FxParam::Ground, {"Ground", "Ground", Kind::Range, 1.f, 0.f, 1.f, {}}},
        {FxParam::Material, {"Material", "Material", Kind::Option, 0.f, 0.f, 0.f, materials}},
        {FxParam::EdgeSmooth, {"Edge_Smooth", "Edge Smooth", Kind::Range, 0.8f, 0.f, 1.f, {}}},
        {FxParam::Inertia, {"Inertia", "Inertia", Kind::Range, 1.f, 0.f, 2.f, {}}},
        {FxParam::Scope,
         {"Scope", "Scope", Kind::Option, maskDefault == 2 ? 0.f : 1.f, 0.f, 0.f, {"Full Frame", "Person"}}},
        {FxParam::MaskSource,
         {"Mask_Source",
          "Mask Source",
          Kind::Option,
          maskDefault == 1 ? 1.f : 0.f,
          0.f,
          0.f,
          {"Alpha (OstraAlpha)", "Luma Key"}}},
        {FxParam::LumaKey, {"Luma_Key", "Luma Key", Kind::Range, 0.12f, 0.f, 1.f, {}}},
        {FxParam::RenderScale,
         {"Render_Scale", "Render Scale", Kind::Option, 0.f, 0.f, 0.f, {"Auto", "Full", "75%", "50%"}}},
    };
}

}  // namespace fx
