/*
 * Turns the text of a --sweep argument into the list of settings to render, one per picture.
 * parseSweep reads the syntax alone and knows nothing of the plug-in; sweepSettings then joins the
 * result with the type, range or options the parameter reports. rangeGiven carries the difference
 * between a bare name and an explicit range from the first step to the second. Both raise
 * UsageError on input they refuse.
 */
#include "tools/renderer/Sweep.h"

#include <cmath>
#include <cstdlib>

#include "tools/common/Image.h"

namespace tools::renderer {

using common::formatNumber;
using common::optionSetting;
using common::parseNumber;
using common::UsageError;

SweepSpec parseSweep(const std::string& text) {
    SweepSpec spec;
    const auto eq = text.find('=');
    // Without a '=', eq is npos and substr takes the whole text, so a bare name needs no case of
    // its own.
    spec.name = text.substr(0, eq);
    if (spec.name.empty()) throw UsageError("--sweep \"" + text + "\" names no parameter (NAME[=FROM:TO:COUNT])");
    if (eq == std::string::npos) return spec;
    const std::string range = text.substr(eq + 1);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The piece after the last colon is added below the loop even when empty: "0:1:" gives "0",
    // "1" and "", and the empty COUNT is refused.
    for (std::size_t colon; (colon = range.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(range.substr(start, colon - start));
    parts.push_back(range.substr(start));
    const std::string usage =
        "--sweep \"" + text + "\" is not NAME=FROM:TO or NAME=FROM:TO:COUNT (for example Hue=0:1:5)";
    if (parts.size() < 2 || parts.size() > 3 || !parseNumber(parts[0], spec.from) ||
        !parseNumber(parts[1], spec.to))
        throw UsageError(usage);
    if (parts.size() == 3) {
        char* end = nullptr;
        // strtol saturates on overflow, so a huge count still fails the upper limit; the check
        // comes before the narrowing to int.
        const long count = std::strtol(parts[2].c_str(), &end, 10);
        if (parts[2].empty() || *end != '\0' || count < 1 || count > kMaxSweepCount)
            throw UsageError(usage + "; COUNT is 1 to " + std::to_string(kMaxSweepCount));
        spec.count = static_cast<int>(count);
    }
    spec.rangeGiven = true;
    return spec;
}

std::vector<ParamSetting> sweepSettings(const host::ParamInfo& param, const SweepSpec& spec) {
    std::vector<ParamSetting> out;
    if (param.isText())
        throw UsageError("--sweep needs a number or option parameter; " + param.name + " takes text");
    if (param.type == ffabi::FF_TYPE_OPTION) {
        if (spec.rangeGiven)
            throw UsageError(param.name + " is an option parameter: --sweep " + param.name +
                        " shows each of its options, without a range");
        if (param.options.empty()) throw UsageError(param.name + " reports no options to sweep");
        for (std::size_t i = 0; i < param.options.size(); ++i) out.push_back(optionSetting(param, i));
        return out;
    }
    ParamSetting base;
    base.index = param.index;
    base.name = param.name;
    if (param.type == ffabi::FF_TYPE_BOOLEAN && !spec.rangeGiven) {
        for (float v : {0.0f, 1.0f}) {
            base.value = v;
            base.shown = v != 0.0f ? "on" : "off";
            out.push_back(base);
        }
        return out;
    }
    const float from = spec.rangeGiven ? spec.from : param.min;
    const float to = spec.rangeGiven ? spec.to : param.max;
    for (int i = 0; i < spec.count; ++i) {
        // Five values from 0 to 1 use t = 0, 0.25, 0.5, 0.75 and 1. A count of 1 would divide by
        // zero, so it shows from alone.
        const double t = spec.count == 1 ? 0.0 : static_cast<double>(i) / (spec.count - 1);
        base.value = static_cast<float>(from + (static_cast<double>(to) - from) * t);
        if (i == spec.count - 1 && spec.count > 1)
            base.value = to;  // the end exactly, not a rounding short of it
        base.shown = formatNumber(base.value);
        out.push_back(base);
    }
    return out;
}

}  // namespace tools::renderer
