// The command line of okview, parsed with CLI11. Everything that can be set in the window can
// be given here too, so a look can be opened straight away and the window can be driven by
// tests and scripts (--frames, --screenshot).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tools::viewer {

struct ViewerOptions {
    std::string pluginPath;  // empty: the plug-in built beside the tool
    std::string input = "performer";
    int width = 0, height = 0;  // 0: the input's size, else 640x360
    double fps = 0;             // 0: the input's rate, else 30
    double startSeconds = 0;
    float bpm = 120.0f;
    int beatsPerBar = 4;
    bool noBeats = false;
    std::string background = "auto";  // checker, or source when a matte is given
    bool wallClock = false;
    bool passTimes = false;
    std::string ffmpeg = "ffmpeg";
    std::string matte;  // as okrender's --matte; empty: the input's own alpha
    std::vector<std::string> settingsFiles;
    std::vector<std::string> settings;  // NAME=VALUE
    // Scripted run: this many plug-in frames on a fixed step of 1/fps, then the window (controls
    // included) is written to screenshot and the program ends. 0: interactive (a run with
    // runSeconds writes the screenshot at its end, the measured frame rates in it).
    int frames = 0;
    std::string screenshot;
    std::string record;  // with frames: every frame of the run written here, as Record does
    // Interactive run that ends by itself after this many seconds (a measured report of the
    // window's and the plug-in's frame rates is printed at every end). 0: until closed.
    double runSeconds = 0;
    float zoom = 0;  // window pixels per picture pixel; 0 fits the picture to the window
    int windowWidth = 1280, windowHeight = 800;
    std::string saveSettings;  // written when the program ends
    bool version = false;
};

struct ParseResult {
    std::optional<ViewerOptions> options;
    int exitCode = 0;
};
ParseResult parseOptions(int argc, char** argv);

}  // namespace tools::viewer
