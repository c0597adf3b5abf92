// One run of okrender from parsed options: list the parameters, render the output, render the
// contact sheet. Everything the user asked for is checked (plug-in, parameters, input, output
// name) before the first frame is drawn.
#pragma once

#include "tools/renderer/Image.h"
#include "tools/renderer/Options.h"

namespace tools::renderer {

// Raised when the user stops the render (Ctrl+C, SIGTERM): exit code kExitInterrupted.
class InterruptedError : public Error {
public:
    using Error::Error;
};

// Returns the exit code (Options.h); throws Error on a failure.
int runJob(const Options& options);

// "TOOL VERSION" and, when a plug-in is named, one line on it (its name, id, version, FFGL
// version and file) on standard output.
void printVersion(const std::string& tool, const std::string& pluginPath);

// The plug-in built beside the running executable (../plugin/OstraKelvo.so from tools/), or
// empty when there is none.
std::string defaultPluginPath();

}  // namespace tools::renderer
