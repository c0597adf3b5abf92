// The value of every parameter of the loaded plug-in as the window shows it: started from the
// defaults the plug-in reports, changed by the controls, a settings file or the command line,
// and sent to the instance only when changed. Works for any FFGL 2 effect: nothing here knows
// our own parameters.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/Plugin.h"
#include "tools/common/Parameters.h"

namespace tools::viewer {

using tools::common::ParamSetting;

class ParameterState {
public:
    explicit ParameterState(std::vector<host::ParamInfo> params);

    const std::vector<host::ParamInfo>& params() const { return m_params; }
    // One value per parameter, in the plug-in's order.
    const std::vector<ParamSetting>& values() const { return m_values; }
    std::size_t size() const { return m_params.size(); }

    // The default the plug-in reports (a refused default query reads as the range's minimum).
    ParamSetting defaultValue(std::size_t i) const;
    bool isDefault(std::size_t i) const;
    void setValue(std::size_t i, float value);
    void setText(std::size_t i, const std::string& text);
    // A setting from a file or the command line (matched by index).
    void apply(const ParamSetting& setting);
    void reset(std::size_t i);
    void resetAll();

    // Settings changed since the last call, to send before the next frame. An event parameter
    // pressed once is sent on, then off again on the following frame.
    std::vector<ParamSetting> takeChanges();
    bool hasChanges() const;

    // The settings file text for the current values.
    std::string settingsText(const std::string& pluginName) const;

private:
    void markChanged(std::size_t i);

    std::vector<host::ParamInfo> m_params;
    std::vector<ParamSetting> m_values;
    std::vector<bool> m_changed;
};

}  // namespace tools::viewer
