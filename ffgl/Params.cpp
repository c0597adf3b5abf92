#include "ffgl/Params.h"

#include <cmath>
#include <cstdio>

namespace ffglqs {

std::string Param::GetDisplayText() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(GetValue()));
    return buf;
}

bool Param::SetElementValue(std::uint32_t index, float value) {
    if (index >= m_elements.size()) return false;
    m_elements[index].value = value;
    return true;
}

ParamRange::ParamRange(std::string name, float defaultValue, float min, float max)
    : Param(std::move(name), ffabi::FF_TYPE_STANDARD),
      m_default(defaultValue),
      m_min(min),
      m_max(max),
      m_value(defaultValue) {}

bool ParamRange::SetValue(float value) {
    // Stored in its own units without clamping; a NaN or infinity from a host would poison
    // every frame that reads it, so it is refused and the previous value kept.
    if (!std::isfinite(value)) return false;
    m_value = value;
    return true;
}

ParamOption::ParamOption(std::string name, const std::vector<std::string>& options, std::uint32_t defaultIndex)
    : Param(std::move(name), ffabi::FF_TYPE_OPTION), m_default(defaultIndex), m_selected(defaultIndex) {
    for (std::size_t i = 0; i < options.size(); ++i) m_elements.push_back({options[i], static_cast<float>(i)});
}

bool ParamOption::SetValue(float value) {
    // The value is an element index; one not below the element count selects element 0, and so
    // does a value that is no index at all (negative, NaN).
    if (!(value >= 0.f) || value >= static_cast<float>(m_elements.size())) {
        m_selected = 0;
        return true;
    }
    m_selected = static_cast<std::uint32_t>(value);
    return true;
}

float ParamOption::GetMax() const {
    return m_elements.empty() ? 0.f : static_cast<float>(m_elements.size() - 1);
}

std::string ParamOption::GetDisplayText() const {
    return m_selected < m_elements.size() ? m_elements[m_selected].name : std::string();
}

std::shared_ptr<Param> makeParam(const ParamSpec& spec) {
    std::shared_ptr<Param> p;
    if (spec.kind == ParamSpec::Kind::Option)
        p = ParamOption::Create(spec.name, spec.options, static_cast<std::uint32_t>(spec.defaultValue));
    else
        p = ParamRange::Create(spec.name, spec.defaultValue, spec.min, spec.max);
    p->SetDisplayName(spec.displayName);
    return p;
}

}  // namespace ffglqs
