// okrender: plays clips through an FFGL 2 effect plug-in and writes the result.
#include <cstdio>
#include <exception>

#include "tools/common/ClockMode.h"
#include "tools/common/HostSession.h"
#include "tools/renderer/Options.h"
#include "tools/renderer/RenderJob.h"

int main(int argc, char** argv) {
    const tools::renderer::ParseResult parsed = tools::renderer::parseOptions(argc, argv);
    if (!parsed.options) return parsed.exitCode;
    // Before any plug-in is loaded: the plug-in reads the clock mode once.
    tools::common::setClockMode(parsed.options->wallClock);
    try {
        return tools::renderer::runJob(*parsed.options);
    } catch (const tools::common::NoGlContextError& e) {
        std::fprintf(stderr, "okrender: %s\n", e.what());
        return tools::renderer::kExitNoGl;
    } catch (const tools::common::UsageError& e) {
        std::fprintf(stderr, "okrender: %s\n", e.what());
        return tools::renderer::kExitUsage;
    } catch (const tools::renderer::InterruptedError& e) {
        std::fprintf(stderr, "okrender: %s\n", e.what());
        return tools::renderer::kExitInterrupted;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "okrender: error: %s\n", e.what());
        return tools::renderer::kExitFailed;
    }
}
