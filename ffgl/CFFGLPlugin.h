// The host-facing operations of one instance, in the order of its virtual slots.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ffgl/CFFGLPluginManager.h"
#include "ffabi/FFGLAbi.h"

namespace ffgl {

class CFFGLPlugin : public CFFGLPluginManager {
public:
    CFFGLPlugin() = default;
    ~CFFGLPlugin() override = default;

    virtual ffabi::FFResult InitGL(const ffabi::FFGLViewportStruct* viewport) = 0;
    virtual ffabi::FFResult DeInitGL() = 0;
    virtual std::string GetParameterDisplay(std::uint32_t index);
    virtual ffabi::FFResult SetFloatParameter(std::uint32_t index, float value);
    virtual ffabi::FFResult SetTextParameter(std::uint32_t index, const char* text);
    virtual float GetFloatParameter(std::uint32_t index);
    virtual const char* GetTextParameter(std::uint32_t index);
    virtual ffabi::FFResult ProcessOpenGL(const ffabi::ProcessOpenGLStruct* frame) = 0;
    virtual ffabi::FFResult SetTime(double seconds) {
        m_hostTime = seconds;
        return ffabi::FF_SUCCESS;
    }
    virtual ffabi::FFResult SetBeatInfo(float bpm, float barPhase) {
        m_bpm.store(bpm, std::memory_order_relaxed);
        m_barPhase.store(barPhase, std::memory_order_relaxed);
        return ffabi::FF_SUCCESS;
    }
    virtual ffabi::FFResult SetHostInfo(const char* /*name*/, const char* /*version*/) { return ffabi::FF_SUCCESS; }
    virtual ffabi::FFResult SetSampleRate(std::uint32_t /*rate*/) { return ffabi::FF_SUCCESS; }
    virtual void OnParamEventsQuery() {}
    virtual std::uint32_t GetInputStatus(std::uint32_t channel) {
        return channel < GetMaxInputs() ? ffabi::FF_INPUT_INUSE : ffabi::FF_FAIL;
    }
    virtual std::uint32_t PluginLevelQuery() { return 0; }
    virtual void Connect() {}
    virtual void Disconnect() {}
    virtual ffabi::FFResult Resize(const ffabi::FFGLViewportStruct& viewport) {
        m_viewport = viewport;
        return ffabi::FF_SUCCESS;
    }

    // Host-side state kept for the effect.
    const ffabi::FFGLViewportStruct& GetViewport() const { return m_viewport; }
    double GetHostTime() const { return m_hostTime; }
    // Beat info may arrive from a host's audio thread while frames run on the GL thread.
    float GetBpm() const { return m_bpm.load(std::memory_order_relaxed); }
    float GetBarPhase() const { return m_barPhase.load(std::memory_order_relaxed); }
    bool IsConnected() const { return m_connected; }
    void SetConnected(bool c) { m_connected = c; }

    // Pending parameter events (flags per parameter index), drained by the host's poll.
    void RaiseParamEvent(std::uint32_t index, std::uint64_t flags);
    std::vector<ffabi::ParamEventStruct> TakeParamEvents(std::uint32_t max);
    std::uint32_t PendingParamEventCount() const;

protected:
    ffabi::FFGLViewportStruct m_viewport{0, 0, 0, 0};
    double m_hostTime = 0.0;
    std::atomic<float> m_bpm{120.f};
    std::atomic<float> m_barPhase{0.f};
    bool m_connected = false;
    std::string m_displayBuffer;  // per instance, so instances never overwrite each other's text
    std::vector<std::uint64_t> m_pendingEvents;
};

}  // namespace ffgl
