/*
 * Holds the current setting of each plug-in parameter and works out which ones still have to be
 * sent to the instance. The parameter list, the values and the changed flags run in parallel, so
 * one position addresses the same parameter in all three. Edits from controls, files and resets
 * end up in setValue() or setText(), which raise the flag only on a real difference, and
 * takeChanges() collects the flagged settings and clears them.
 */
#include "tools/viewer/ParameterState.h"

#include <algorithm>
#include <cmath>

#include "tools/common/SettingsFile.h"

namespace tools::viewer {

ParameterState::ParameterState(std::vector<host::ParamInfo> params) : m_params(std::move(params)) {
    for (std::size_t i = 0; i < m_params.size(); ++i) m_values.push_back(defaultValue(i));
    m_changed.assign(m_params.size(), false);
}

ParamSetting ParameterState::defaultValue(std::size_t i) const {
    const host::ParamInfo& p = m_params.at(i);
    ParamSetting s;
    s.index = p.index;
    s.name = p.name;
    s.isText = p.isText();
    s.text = p.defaultText;
    s.value = std::isfinite(p.defaultValue) ? p.defaultValue : p.min;
    return s;
}

bool ParameterState::isDefault(std::size_t i) const {
    const ParamSetting d = defaultValue(i);
    return d.isText ? m_values.at(i).text == d.text : m_values.at(i).value == d.value;
}

void ParameterState::markChanged(std::size_t i) { m_changed.at(i) = true; }

void ParameterState::setValue(std::size_t i, float value) {
    // NaN or infinity is dropped here, so a finite value stays in place whatever a file or control
    // delivers.
    if (!std::isfinite(value) || m_values.at(i).value == value) return;
    m_values[i].value = value;
    markChanged(i);
}

void ParameterState::setText(std::size_t i, const std::string& text) {
    if (m_values.at(i).text == text) return;
    m_values[i].text = text;
    markChanged(i);
}

// The setting's index is the plug-in's own number, not a position in the vectors, hence the
// search. An index that no parameter has changes nothing.
void ParameterState::apply(const ParamSetting& setting) {
    for (std::size_t i = 0; i < m_params.size(); ++i)
        if (m_params[i].index == setting.index) {
            if (setting.isText)
                setText(i, setting.text);
            else
                setValue(i, setting.value);
        }
}

void ParameterState::reset(std::size_t i) {
    const ParamSetting d = defaultValue(i);
    if (d.isText)
        setText(i, d.text);
    else
        setValue(i, d.value);
}

void ParameterState::resetAll() {
    for (std::size_t i = 0; i < m_params.size(); ++i) reset(i);
}

std::vector<ParamSetting> ParameterState::takeChanges() {
    std::vector<ParamSetting> out;
    std::vector<std::size_t> releases;
    for (std::size_t i = 0; i < m_params.size(); ++i) {
        if (!m_changed[i]) continue;
        m_changed[i] = false;
        out.push_back(m_values[i]);
        if (m_params[i].type == ffabi::FF_TYPE_EVENT && m_values[i].value != 0.0f) releases.push_back(i);
    }
    // Done after the loop so the release stays flagged for the next call. An event set to 1 comes
    // out as 1 in this call, as 0 in the next, and then not again until pressed.
    for (std::size_t i : releases) setValue(i, 0.0f);
    return out;
}

bool ParameterState::hasChanges() const {
    return std::find(m_changed.begin(), m_changed.end(), true) != m_changed.end();
}

std::string ParameterState::settingsText(const std::string& pluginName) const {
    return tools::common::formatSettings(m_params, m_values,
                                         {"settings of " + pluginName + ", saved by okview",
                                          "okview --settings FILE or okrender --settings FILE"});
}

}  // namespace tools::viewer
