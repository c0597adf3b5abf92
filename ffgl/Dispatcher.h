// The host-facing entry point's logic: answers every host code from the registration record,
// the prototype instance or a live instance. Exceptions never leave it; unknown instance
// handles and implausible pointers are answered with FF_FAIL and never dereferenced.
#pragma once

#include <cstdint>

#include "ffgl/CFFGLPlugin.h"
#include "ffabi/FFGLAbi.h"

namespace ffgl {

struct PluginRegistration {
    char uniqueId[4];
    const char* name;  // at most 16 characters are registered
    std::uint32_t apiMajor;
    std::uint32_t apiMinor;
    std::uint32_t pluginMajor;
    std::uint32_t pluginMinor;
    std::uint32_t type;
    const char* description;
    const char* about;
    // Creates one instance; null on failure. Must not touch GL.
    CFFGLPlugin* (*factory)();
};

ffabi::FFMixed dispatch(const PluginRegistration& reg, std::uint32_t code, ffabi::FFMixed input,
                        ffabi::FFInstanceID instance) noexcept;

// Stores the host's log function (SetLogCallback); it is never called.
void setLogCallback(ffabi::FFLogCallback callback) noexcept;
ffabi::FFLogCallback storedLogCallback() noexcept;

// Number of live instances created through dispatch (tests, diagnostics).
std::size_t liveInstanceCount() noexcept;

}  // namespace ffgl
