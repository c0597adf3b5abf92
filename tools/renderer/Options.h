// The command line of okrender, parsed with CLI11.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/common/CommonOptions.h"
#include "tools/common/ExitCodes.h"

namespace tools::renderer {

// The options shared with okview (input, plug-in, size, clock, background, matte, settings,
// version) are CommonOptions'.
struct Options : common::CommonOptions {
    std::string output;
    std::string contactSheet;
    std::string sheetParam = "Mode";
    int frames = 0;              // 0: automatic
    double durationSeconds = 0;  // 0: automatic; else frames = duration x fps
    bool powerOfTwoTextures = false;
    bool serial = false;  // one frame at a time on one thread, no stage overlapped
    bool listParams = false;
    bool quiet = false;
    bool overwrite = false;  // -y: an existing output may be replaced
    bool noAudio = false;    // leave a video input's sound out of a video output
    std::string sweep;       // NAME[=FROM:TO:COUNT]; the strip goes to output
};

// Exit codes of okrender: 0 done, 1 the render failed, 2 bad usage (any parse error),
// 3 no OpenGL context on this machine, 130 interrupted.
using common::kExitFailed;
using common::kExitInterrupted;
using common::kExitUsage;
constexpr int kExitNoGl = 3;

// What the renderer's own frame buffers may take at most (the frames queued between its
// stages, the pixel buffers and the host's textures).
constexpr double kFrameBufferBudgetBytes = 4.0 * 1024 * 1024 * 1024;
constexpr int kFrameCopiesHeld = 12;

// Parses argv. Returns the options, or an exit code when the program should stop now
// (--help: 0; a malformed command line: 2, with the message already printed).
struct ParseResult {
    std::optional<Options> options;
    int exitCode = 0;
};
ParseResult parseOptions(int argc, char** argv);

// The refusal of a size whose frame buffers would exceed the budget, with the figure; empty
// when it fits.
std::string memoryProblem(int width, int height);

}  // namespace tools::renderer
