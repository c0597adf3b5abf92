// A parameter sweep: the same clip rendered once per value of one parameter, the frames laid
// side by side in a labelled strip (the parameter gallery is made of these).
#pragma once

#include <string>
#include <vector>

#include "host/Plugin.h"
#include "tools/common/Parameters.h"

namespace tools::renderer {

using common::ParamSetting;

struct SweepSpec {
    std::string name;
    bool rangeGiven = false;
    float from = 0.0f, to = 0.0f;
    int count = 5;
};

constexpr int kMaxSweepCount = 64;

// "Hue", "Hue=0:1", "Hue=0.2:0.8:7". Throws Error for anything else.
SweepSpec parseSweep(const std::string& text);

// The settings of each picture: every option of an option parameter (in element order), every
// value of a switch (off, on), or count values evenly from..to (both ends included; the
// reported range when none is given) of any other float parameter. Throws Error for text
// parameters and for a range given to an option parameter.
std::vector<ParamSetting> sweepSettings(const host::ParamInfo& param, const SweepSpec& spec);

}  // namespace tools::renderer
