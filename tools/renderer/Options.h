// The command line of okrender, parsed with CLI11.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tools::renderer {

struct Options {
    std::string pluginPath;  // empty: the plug-in built beside the tool
    std::string input = "performer";
    std::string output;
    std::string contactSheet;
    std::string sheetParam = "Mode";
    int width = 0, height = 0;   // 0: the input's size
    int frames = 0;              // 0: automatic
    double durationSeconds = 0;  // 0: automatic; else frames = duration x fps
    double fps = 0;              // 0: the input's rate, else 30
    double startSeconds = 0;
    float bpm = 120.0f;
    int beatsPerBar = 4;
    bool noBeats = false;
    std::string background = "auto";
    bool powerOfTwoTextures = false;
    bool wallClock = false;
    bool serial = false;  // one frame at a time on one thread, no stage overlapped
    std::string ffmpeg = "ffmpeg";
    bool listParams = false;
    bool quiet = false;
    bool overwrite = false;  // -y: an existing output may be replaced
    bool version = false;
    bool noAudio = false;  // leave a video input's sound out of a video output
    std::string matte;                       // empty: the input's own alpha
    std::vector<std::string> settingsFiles;  // --settings FILE, applied before settings
    std::vector<std::string> settings;       // NAME=VALUE
    std::string sweep;                       // NAME[=FROM:TO:COUNT]; the strip goes to output
};

// Exit codes of okrender: 0 done, 1 the render failed, 2 bad usage (any parse error),
// 3 no OpenGL context on this machine, 130 interrupted.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoGl = 3;
constexpr int kExitInterrupted = 130;

// Largest render size, and what the renderer's own frame buffers may take at most (the
// frames queued between its stages, the pixel buffers and the host's textures).
constexpr int kMaxSide = 16384;
constexpr double kFrameBufferBudgetBytes = 4.0 * 1024 * 1024 * 1024;
constexpr int kFrameCopiesHeld = 12;

// Parses argv. Returns the options, or an exit code when the program should stop now
// (--help: 0; a malformed command line: 2, with the message already printed).
struct ParseResult {
    std::optional<Options> options;
    int exitCode = 0;
};
ParseResult parseOptions(int argc, char** argv);

// "640x360" -> 640, 360. False for anything else (zero, negative, huge, junk).
bool parseSize(const std::string& text, int& width, int& height);
// What is wrong with a --size text, the limits named; empty when parseSize accepts it.
std::string sizeProblem(const std::string& text);
// The refusal of a size whose frame buffers would exceed the budget, with the figure; empty
// when it fits.
std::string memoryProblem(int width, int height);

}  // namespace tools::renderer
