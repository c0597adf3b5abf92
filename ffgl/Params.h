// Parameter objects of the quickstart layer: a range (float in its own units, stored without
// clamping) and an option (named elements, value = selected index).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffabi/FFGLAbi.h"

namespace ffglqs {

class Param {
public:
    Param(std::string name, std::uint32_t type) : m_name(std::move(name)), m_type(type) {}
    virtual ~Param() = default;

    const std::string& GetName() const { return m_name; }
    std::uint32_t GetType() const { return m_type; }
    const std::string& GetDisplayName() const { return m_displayName; }
    void SetDisplayName(std::string name) { m_displayName = std::move(name); }

    virtual float GetDefault() const = 0;
    virtual float GetValue() const = 0;
    // False when the value cannot be taken.
    virtual bool SetValue(float value) = 0;
    virtual float GetMin() const { return 0.f; }
    virtual float GetMax() const { return 1.f; }
    // Text shown by the host for the current value.
    virtual std::string GetDisplayText() const;

    // Elements (options); empty for ranges.
    struct Element {
        std::string name;
        float value;
    };
    const std::vector<Element>& GetElements() const { return m_elements; }
    bool SetElementValue(std::uint32_t index, float value);

protected:
    std::vector<Element> m_elements;

private:
    std::string m_name;
    std::uint32_t m_type;
    std::string m_displayName;
};

class ParamRange : public Param {
public:
    ParamRange(std::string name, float defaultValue, float min, float max);
    static std::shared_ptr<ParamRange> Create(std::string name, float defaultValue, float min, float max) {
        return std::make_shared<ParamRange>(std::move(name), defaultValue, min, max);
    }
    float GetDefault() const override { return m_default; }
    float GetValue() const override { return m_value; }
    bool SetValue(float value) override;
    float GetMin() const override { return m_min; }
    float GetMax() const override { return m_max; }

private:
    float m_default, m_min, m_max, m_value;
};

class ParamOption : public Param {
public:
    ParamOption(std::string name, const std::vector<std::string>& options, std::uint32_t defaultIndex);
    static std::shared_ptr<ParamOption> Create(std::string name, const std::vector<std::string>& options,
                                               std::uint32_t defaultIndex = 0) {
        return std::make_shared<ParamOption>(std::move(name), options, defaultIndex);
    }
    float GetDefault() const override { return static_cast<float>(m_default); }
    float GetValue() const override { return static_cast<float>(m_selected); }
    bool SetValue(float value) override;
    float GetMax() const override;
    std::string GetDisplayText() const override;
    std::uint32_t GetSelected() const { return m_selected; }

private:
    std::uint32_t m_default;
    std::uint32_t m_selected = 0;
};

// One row of a parameter catalogue: everything registration and the host's metadata answers
// need. A range has min..max and no options; an option has its labels and min = max = 0, and its
// default is the index of the default label.
struct ParamSpec {
    enum class Kind { Range, Option };
    const char* name;          // exact; also the GLSL uniform name
    const char* displayName;   // what the host shows
    Kind kind;
    float defaultValue;
    float min = 0.f;
    float max = 0.f;
    std::vector<std::string> options;
};

// The parameter object a catalogue row describes, with its display name set.
std::shared_ptr<Param> makeParam(const ParamSpec& spec);

}  // namespace ffglqs
