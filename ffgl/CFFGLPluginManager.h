// Parameter bookkeeping and plug-in-level answers shared by the prototype and every instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/Params.h"

namespace ffgl {

// A parameter's position in m_params is its number in host calls. The prototype answers most
// metadata while instances take the values, so both must hold the same parameters in the same
// order.
class CFFGLPluginManager {
public:
    CFFGLPluginManager() = default;
    // A copy would share its Param objects through the shared pointers, and a value set on one
    // would show in the other.
    CFFGLPluginManager(const CFFGLPluginManager&) = delete;
    CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;
    virtual ~CFFGLPluginManager() = default;

    std::uint32_t GetNumParams() const { return static_cast<std::uint32_t>(m_params.size()); }
    // Null for an index out of range.
    ffglqs::Param* GetParamInfo(std::uint32_t index) const {
        return index < m_params.size() ? m_params[index].get() : nullptr;
    }
    const std::vector<std::shared_ptr<ffglqs::Param>>& GetParams() const { return m_params; }

    std::uint32_t GetMinInputs() const { return m_minInputs; }
    std::uint32_t GetMaxInputs() const { return m_maxInputs; }

protected:
    void SetMinInputs(std::uint32_t n) { m_minInputs = n; }
    void SetMaxInputs(std::uint32_t n) { m_maxInputs = n; }
    std::vector<std::shared_ptr<ffglqs::Param>> m_params;

private:
    std::uint32_t m_minInputs = 0;
    // Left at 0, GetInputStatus fails for every channel.
    std::uint32_t m_maxInputs = 0;
};

}  // namespace ffgl
