// Base fixture for cases that drive the built plug-in through its exported entry point: the
// shared context is current and the plug-in is loaded and initialised, as a host does before
// any instance. Binaries that include it define OK_PLUGIN_PATH.
#pragma once

#include <memory>
#include <string>

#include "host/Plugin.h"
#include "tests/support/GlTestEnvironment.h"

namespace oktest {

class PluginTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        std::string error;
        plugin = okhost::Plugin::load(OK_PLUGIN_PATH, error);
        ASSERT_TRUE(plugin) << error;
        ASSERT_TRUE(plugin->initialise());
    }

    std::unique_ptr<okhost::Plugin> plugin;
};

}  // namespace oktest
