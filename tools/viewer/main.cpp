// okview: tries an FFGL 2 effect plug-in live in a window, with controls made from its parameters.
#include <cstdio>
#include <exception>

#include "tools/common/ClockMode.h"
#include "tools/common/Image.h"
#include "tools/common/PluginPath.h"
#include "tools/viewer/Viewer.h"
#include "tools/viewer/ViewerOptions.h"

int main(int argc, char** argv) {
    const tools::viewer::ParseResult parsed = tools::viewer::parseOptions(argc, argv);
    if (!parsed.options) return parsed.exitCode;
    // Before any plug-in is loaded: the plug-in reads the clock mode once.
    tools::common::setClockMode(parsed.options->wallClock);
    try {
        if (parsed.options->version) {
            tools::common::printVersion("okview",
                                        tools::common::choosePluginPath(parsed.options->pluginPath));
            return 0;
        }
        return tools::viewer::runViewer(*parsed.options);
    } catch (const tools::common::UsageError& e) {
        std::fprintf(stderr, "okview: %s\n", e.what());
        return tools::viewer::kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "okview: error: %s\n", e.what());
        return tools::viewer::kExitFailed;
    }
}
