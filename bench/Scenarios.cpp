/*
 * Builds the fixed setting sequences the benchmark runs. The memory scenarios sit in one static
 * list handed out by reference, while the sizes and startup looks are built anew on each call.
 * Quick mode shortens the sizes and the looks but leaves the memory scenarios as they are.
 */
#include "bench/Scenarios.h"

namespace bench {

const std::vector<MemoryScenario>& memoryScenarios() {
    // The first entry holds one step with no settings, not an empty list of steps.
    static const std::vector<MemoryScenario> kScenarios = {
        {"defaults", "defaults", {{}}},
        {"motion", "Motion_Mode Motion (motion reveal)", {{{"Motion_Mode", "Motion", 0.f}}}},
        {"debris-then-off",
         "Material Fragment with Debris 1, then Material None",
         {{{"Material", "Fragment", 0.f}, {"Debris", "", 1.f}}, {{"Material", "None", 0.f}}}},
        {"scale50-then-auto",
         "Render_Scale 50%, then Auto",
         {{{"Render_Scale", "50%", 0.f}}, {{"Render_Scale", "Auto", 0.f}}}},
    };
    return kScenarios;
}

std::vector<std::pair<int, int>> memoryScenarioSizes(bool quick) {
    if (quick) return {{480, 270}};
    return {{1920, 1080}, {3840, 2160}};
}

std::vector<StartupLook> startupLooks(bool quick) {
    std::vector<StartupLook> looks = {
        {kInstantiateLook, "the first frames after instantiate", {}},
        {"mode-Fill", "Mode Fill", {{"Mode", "Fill", 0.f}}},
    };
    // Quick mode stops here, so a look added to the list above runs in quick mode too.
    if (quick) return looks;
    looks.push_back({"mode-Poly", "Mode Poly", {{"Mode", "Poly", 0.f}}});
    looks.push_back({"mode-Pixel", "Mode Pixel", {{"Mode", "Pixel", 0.f}}});
    looks.push_back({"studio3d", "Studio_3D 1", {{"Studio_3D", "", 1.f}}});
    looks.push_back(
        {"gasfire", "Material Gas Fire with Debris 1", {{"Material", "Gas Fire", 0.f}, {"Debris", "", 1.f}}});
    return looks;
}

}  // namespace bench
