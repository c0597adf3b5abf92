// Base fixture for cases that drive the built plug-in through its exported entry point: the
// shared context is current and the plug-in is loaded and initialised, as a host does before
// any instance. Binaries that include it define OK_PLUGIN_PATH (OK_PLUGIN_FILE overrides it).
//
// With OK_BUSY_HOST set (CTest runs the end-to-end suite a second time that way) every call
// runs inside the host library's busy state (host::BusyHostMode), and a case fails when any
// call left a value of that state changed.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "host/Plugin.h"
#include "tests/support/GlTestEnvironment.h"

namespace tests::support {

inline void expectNoBusyHostBreach(host::Plugin& plugin) {
    for (const std::string& breach : plugin.takeBusyHostBreaches())
        ADD_FAILURE() << "a call changed the busy host's state, " << breach;
}

// The plug-in under test: OK_PLUGIN_FILE when set (the release script runs the suite against the
// file it unpacked from the archive), else the one this binary was built with.
inline const char* pluginPath() {
    const char* file = std::getenv("OK_PLUGIN_FILE");
    return file && *file ? file : OK_PLUGIN_PATH;
}

class PluginTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        std::string error;
        plugin = host::Plugin::load(pluginPath(), error);
        ASSERT_TRUE(plugin) << error;
        ASSERT_TRUE(plugin->initialise());
        if (host::BusyHostMode::requestedByEnvironment()) {
            ASSERT_TRUE(plugin->enableBusyHost());
        }
    }
    void TearDown() override {
        if (plugin) expectNoBusyHostBreach(*plugin);
        GlTest::TearDown();
    }

    std::unique_ptr<host::Plugin> plugin;
};

}  // namespace tests::support
