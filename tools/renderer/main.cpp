// okrender: plays clips through an FFGL 2 effect plug-in and writes the result.
#include <cstdio>
#include <exception>

#include "tools/renderer/HostSession.h"
#include "tools/renderer/Options.h"
#include "tools/renderer/RenderJob.h"

int main(int argc, char** argv) {
    const okrender::ParseResult parsed = okrender::parseOptions(argc, argv);
    if (!parsed.options) return parsed.exitCode;
    try {
        return okrender::runJob(*parsed.options);
    } catch (const okrender::NoGlContextError& e) {
        std::fprintf(stderr, "okrender: %s\n", e.what());
        return okrender::kExitNoGl;
    } catch (const okrender::InterruptedError& e) {
        std::fprintf(stderr, "okrender: %s\n", e.what());
        return okrender::kExitInterrupted;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "okrender: error: %s\n", e.what());
        return okrender::kExitFailed;
    }
}
