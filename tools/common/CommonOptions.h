// The option fields okrender and okview share, declared once, and the checks of their text:
// each tool's options extend these, so a shared option reads, defaults and fails the same way
// in both programs. The CLI11 side (names, shown defaults, help) is SharedOptions.h.
#pragma once

#include <string>
#include <vector>

namespace tools::common {

struct CommonOptions {
    std::string pluginPath;  // empty: the plug-in built beside the tool
    std::string input = "performer";
    int width = 0, height = 0;  // 0: the input's size (else each tool's default)
    double fps = 0;             // 0: the input's rate, else 30
    double startSeconds = 0;
    float bpm = 120.0f;
    int beatsPerBar = 4;
    bool noBeats = false;
    std::string background = "auto";  // each tool picks for auto
    bool wallClock = false;
    std::string ffmpeg = "ffmpeg";
    std::string matte;                       // empty: the input's own alpha
    std::vector<std::string> settingsFiles;  // --settings FILE, applied before settings
    std::vector<std::string> settings;       // NAME=VALUE
    bool version = false;
};

// Largest side of a render (and of okview's window).
constexpr int kMaxSide = 16384;

// "640x360" -> 640, 360. False for anything else (zero, negative, huge, junk).
bool parseSize(const std::string& text, int& width, int& height);
// What is wrong with a --size text, the limits named; empty when parseSize accepts it.
std::string sizeProblem(const std::string& text);

// The checks of a parsed command line: true when the text is good (an empty --size leaves
// width and height alone; background "auto" and an empty matte are always good), else the
// problem is printed as "TOOL: ..." and the tool stops with kExitUsage.
bool checkSizeOption(const std::string& size, int& width, int& height, const char* tool);
bool checkBackgroundOption(const std::string& background, const char* tool);
bool checkMatteOption(const std::string& matte, const char* tool);

}  // namespace tools::common
