// Parameters given on the command line as NAME=VALUE, checked against what the plug-in
// reports before anything is rendered, and the --list-params table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/Plugin.h"

namespace tools::common {

// One parameter setting ready to send: a float (range, option, switch) or a text.
struct ParamSetting {
    std::uint32_t index = 0;
    std::string name;
    bool isText = false;
    float value = 0.0f;
    std::string text;
    std::string shown;  // how the value reads back to the user ("Poly", "0.25")
};

// The parameter called name: exact name first, then ignoring case, underscores and spaces so
// that "render scale" and the display name "Render Scale" both find Render_Scale. Throws Error
// UsageError listing every valid name when nothing matches.
const host::ParamInfo& findParameter(const std::vector<host::ParamInfo>& params, const std::string& name);

// "Name=Value". Option parameters take an element label (exact, then ignoring case) or an
// element's number; switches take on/off/true/false/1/0; text parameters take any text; the
// rest take a number within the range the plug-in reports. Surrounding quotes on the value are
// dropped. Throws UsageError naming the valid labels, the expected kind of value or the range.
ParamSetting resolveSetting(const std::vector<host::ParamInfo>& params, const std::string& assignment);

// A settings value for option element i of an option parameter.
ParamSetting optionSetting(const host::ParamInfo& param, std::size_t element);

// Sends the setting; false when the plug-in refused it.
bool applySetting(host::Instance& instance, const ParamSetting& setting);

// A finite number and nothing else ("0.25", "1e-3"); false for junk, "nan" or "inf".
bool parseNumber(const std::string& text, float& value);
// Six significant digits, no trailing zeros ("0.25", "2").
std::string formatNumber(float value);

// Human-readable table: index, name, type, range or options, default, display name.
std::string describeParameters(const std::vector<host::ParamInfo>& params);
std::string typeName(std::uint32_t type);

}  // namespace tools::common
