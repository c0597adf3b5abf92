// One run of okrender from parsed options: list the parameters, render the output, render the
// contact sheet. Everything the user asked for is checked (plug-in, parameters, input, output
// name) before the first frame is drawn.
#pragma once

#include "tools/common/Image.h"
#include "tools/renderer/Options.h"

namespace tools::renderer {

// Raised when the user stops the render (Ctrl+C, SIGTERM): exit code kExitInterrupted.
class InterruptedError : public common::Error {
public:
    using Error::Error;
};

// Returns the exit code (Options.h); throws Error on a failure.
int runJob(const Options& options);

}  // namespace tools::renderer
