/*
 * Owns at most one loaded plug-in module together with the entry points found in it. load drops
 * the previous module, opens the new one and stores its handle only once plugMain has been found;
 * unload and the destructor close it. Moving transfers the handle and nulls it in the source, so a
 * module is not closed twice.
 */
#include "host/PluginLibrary.h"

#include <utility>

#include "host/DynamicLibrary.h"

namespace host {

PluginLibrary::~PluginLibrary() { unload(); }

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_path(std::move(other.m_path)),
      m_error(std::move(other.m_error)),
      m_plugMain(std::exchange(other.m_plugMain, nullptr)),
      m_setLogCallback(std::exchange(other.m_setLogCallback, nullptr)) {}

PluginLibrary& PluginLibrary::operator=(PluginLibrary&& other) noexcept {
    if (this != &other) {
        // Our own module is closed before the other's handle is taken over, as the assignment
        // overwrites the only record of it.
        unload();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
        m_plugMain = std::exchange(other.m_plugMain, nullptr);
        m_setLogCallback = std::exchange(other.m_setLogCallback, nullptr);
    }
    return *this;
}

bool PluginLibrary::load(const std::string& path) {
    unload();
    m_path = path;
    m_error.clear();
    if (path.empty()) {
        m_error = "cannot load plug-in: empty path";
        return false;
    }
    std::string why;
    void* handle = platform::openLibrary(path, why);
    if (!handle) {
        m_error = "cannot load plug-in '" + path + "': " + why;
        return false;
    }
    // Function pointers from a data pointer: the platform loaders hand exports out as void*.
    auto plugMain = reinterpret_cast<ffabi::PlugMainFn>(platform::findSymbol(handle, "plugMain"));
    if (!plugMain) {
        // The handle is still only a local here, so unload would not see it and it has to be
        // closed by hand.
        platform::closeLibrary(handle);
        m_error = "'" + path + "' is not an FFGL plug-in: it does not export plugMain";
        return false;
    }
    m_handle = handle;
    m_plugMain = plugMain;
    m_setLogCallback =
        reinterpret_cast<ffabi::SetLogCallbackFn>(platform::findSymbol(handle, "SetLogCallback"));
    return true;
}

void PluginLibrary::unload() {
    if (m_handle) platform::closeLibrary(m_handle);
    m_handle = nullptr;
    m_plugMain = nullptr;
    m_setLogCallback = nullptr;
}

}  // namespace host
