/*
 * Gives the default answers to an instance's parameter calls and keeps the events a host polls
 * for. Display, set and get look the parameter up first, so an unknown index yields an empty
 * string, FF_FAIL or 0. Raised flags gather in one slot per parameter until TakeParamEvents clears
 * them.
 */
#include "ffgl/CFFGLPlugin.h"

namespace ffgl {

std::string CFFGLPlugin::GetParameterDisplay(std::uint32_t index) {
    const ffglqs::Param* p = GetParamInfo(index);
    return p ? p->GetDisplayText() : std::string();
}

ffabi::FFResult CFFGLPlugin::SetFloatParameter(std::uint32_t index, float value) {
    ffglqs::Param* p = GetParamInfo(index);
    if (!p) return ffabi::FF_FAIL;
    return p->SetValue(value) ? ffabi::FF_SUCCESS : ffabi::FF_FAIL;
}

ffabi::FFResult CFFGLPlugin::SetTextParameter(std::uint32_t /*index*/, const char* /*text*/) {
    // No text or file parameters exist in this layer's users.
    return ffabi::FF_FAIL;
}

float CFFGLPlugin::GetFloatParameter(std::uint32_t index) {
    const ffglqs::Param* p = GetParamInfo(index);
    return p ? p->GetValue() : 0.f;
}

const char* CFFGLPlugin::GetTextParameter(std::uint32_t /*index*/) { return nullptr; }

void CFFGLPlugin::RaiseParamEvent(std::uint32_t index, std::uint64_t flags) {
    if (index >= GetNumParams()) return;
    // Grows on the first raise, when the parameters exist. Flags raised twice for one index merge:
    // 0x02 then 0x04 make one event with 0x06.
    if (m_pendingEvents.size() < GetNumParams()) m_pendingEvents.resize(GetNumParams(), 0);
    m_pendingEvents[index] |= flags;
}

std::uint32_t CFFGLPlugin::PendingParamEventCount() const {
    std::uint32_t n = 0;
    for (std::uint64_t f : m_pendingEvents) n += f != 0;
    return n;
}

std::vector<ffabi::ParamEventStruct> CFFGLPlugin::TakeParamEvents(std::uint32_t max) {
    std::vector<ffabi::ParamEventStruct> out;
    // Goes in index order; slots not reached once max is met keep their flags for the next call.
    for (std::size_t i = 0; i < m_pendingEvents.size() && out.size() < max; ++i) {
        if (!m_pendingEvents[i]) continue;
        ffabi::ParamEventStruct e{};
        e.ParameterNumber = static_cast<std::uint32_t>(i);
        e.eventFlags = m_pendingEvents[i];
        out.push_back(e);
        m_pendingEvents[i] = 0;
    }
    return out;
}

}  // namespace ffgl
