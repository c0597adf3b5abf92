// okview: tries an FFGL 2 effect plug-in live in a window, with controls made from its parameters.
#include <cstdio>
#include <exception>

#include "tools/renderer/Image.h"
#include "tools/renderer/RenderJob.h"
#include "tools/viewer/Viewer.h"
#include "tools/viewer/ViewerOptions.h"

int main(int argc, char** argv) {
    const tools::viewer::ParseResult parsed = tools::viewer::parseOptions(argc, argv);
    if (!parsed.options) return parsed.exitCode;
    try {
        if (parsed.options->version) {
            const std::string plugin = parsed.options->pluginPath.empty() ? tools::renderer::defaultPluginPath()
                                                                          : parsed.options->pluginPath;
            tools::renderer::printVersion("okview", plugin);
            return 0;
        }
        return tools::viewer::runViewer(*parsed.options);
    } catch (const tools::renderer::UsageError& e) {
        std::fprintf(stderr, "okview: %s\n", e.what());
        return tools::viewer::kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "okview: error: %s\n", e.what());
        return tools::viewer::kExitFailed;
    }
}
