// okview: an FFGL 2 effect loaded through the renderer's host session (its own headless context,
// the same calls and order as okrender), a source played into it every frame, the result shown
// over a background beside controls made from the plug-in's own parameters (Dear ImGui in a
// GLFW window with an OpenGL 4.1 core context).
//
// The parts: ViewerWindow (the window and its context), PluginRunner on FrameRunner (the
// plug-in, its source and the recording on a thread of their own), ControlPanel (the controls,
// grouped and explained by the plug-in's ParameterGuide when it ships one), ViewerClock (host
// time and tempo), ParameterState (the values, saved and loaded as settings files), and the
// coordinator in Viewer.cpp. The window never waits for the plug-in: it draws at the display's
// rate and shows the newest finished frame, read back from the plug-in's context, so it is
// pixel for pixel what okrender writes for the same frame and settings.
#pragma once

#include "tools/common/ExitCodes.h"
#include "tools/viewer/ViewerOptions.h"

namespace tools::viewer {

// Exit codes, as okrender's: 0 done, 1 failed (message printed), 2 bad usage (an option, a
// parameter or a value the tool cannot take), 3 no window or no OpenGL on this machine,
// 130 interrupted (Ctrl+C, SIGTERM).
using common::kExitFailed;
using common::kExitInterrupted;
using common::kExitUsage;
constexpr int kExitNoDisplay = 3;

int runViewer(const ViewerOptions& options);

}  // namespace tools::viewer
