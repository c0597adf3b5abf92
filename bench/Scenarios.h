// The benchmark's sequences beside the timed cases: what one instance holds on the GPU after a
// sequence of settings (memory scenarios), and the first frames after instantiate and after a
// live look change (startup looks). Names are stable so runs can be compared.
#pragma once

#include <string>
#include <vector>

#include "bench/Cases.h"

namespace bench {

// Settings applied in turn, a few frames each; the memory is read after the last step.
struct MemoryScenario {
    std::string name;
    std::string description;
    std::vector<std::vector<Setting>> steps;
};
const std::vector<MemoryScenario>& memoryScenarios();
// Output sizes the scenarios run at: 1920x1080 and 3840x2160; 480x270 in quick mode.
std::vector<std::pair<int, int>> memoryScenarioSizes(bool quick);

// A look switched on live after warm-up ("instantiate": no switch, the frames right after
// instantiate).
struct StartupLook {
    std::string name;
    std::string description;
    std::vector<Setting> settings;
};
// Instantiate and every live look change; quick mode: instantiate and Fill only.
std::vector<StartupLook> startupLooks(bool quick);
constexpr const char* kInstantiateLook = "instantiate";

}  // namespace bench
