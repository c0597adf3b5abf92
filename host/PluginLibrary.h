// A plug-in module on disk, loaded the way a host loads it: only its exported entry points
// are reached, nothing of its code is linked in.
#pragma once

#include <string>

#include "ffabi/FFGLAbi.h"

namespace host {

class PluginLibrary {
public:
    PluginLibrary() = default;
    ~PluginLibrary();
    PluginLibrary(PluginLibrary&& other) noexcept;
    PluginLibrary& operator=(PluginLibrary&& other) noexcept;
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads the module and resolves plugMain (required) and SetLogCallback (optional). On
    // failure nothing stays loaded, false is returned and error() names the file and the cause.
    bool load(const std::string& path);
    // Unloads the module; entry points obtained before are dangling afterwards.
    void unload();

    bool isLoaded() const { return m_handle != nullptr; }
    const std::string& path() const { return m_path; }
    const std::string& error() const { return m_error; }
    ffabi::PlugMainFn plugMain() const { return m_plugMain; }
    // nullptr when the module does not export it (plug-ins built with older SDKs).
    ffabi::SetLogCallbackFn setLogCallback() const { return m_setLogCallback; }

private:
    void* m_handle = nullptr;
    std::string m_path;
    std::string m_error;
    ffabi::PlugMainFn m_plugMain = nullptr;
    ffabi::SetLogCallbackFn m_setLogCallback = nullptr;
};

}  // namespace host
