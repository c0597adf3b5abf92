// One run of okrender from parsed options: list the parameters, render the output, render the
// contact sheet. Everything the user asked for is checked (plug-in, parameters, input, output
// name) before the first frame is drawn.
#pragma once

#include "tools/renderer/Options.h"

namespace okrender {

// Exit codes: 0 done, 1 failed (message printed), 3 no OpenGL context on this machine.
constexpr int kExitFailed = 1;
constexpr int kExitNoGl = 3;

int runJob(const Options& options);

// The plug-in built beside the running executable (../plugin/OstraKelvo.so from tools/), or
// empty when there is none.
std::string defaultPluginPath();

}  // namespace okrender
