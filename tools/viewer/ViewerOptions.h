// The command line of okview, parsed with CLI11. Everything that can be set in the window can
// be given here too, so a look can be opened straight away and the window can be driven by
// tests and scripts (--frames, --screenshot).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/common/CommonOptions.h"

namespace tools::viewer {

// The options shared with okrender (input, plug-in, size, clock, background, matte, settings,
// version) are CommonOptions'; width and height 0: the input's size, else 640x360; background
// auto: checker, or source when a matte is given.
struct ViewerOptions : common::CommonOptions {
    bool passTimes = false;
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
};

struct ParseResult {
    std::optional<ViewerOptions> options;
    int exitCode = 0;
};
ParseResult parseOptions(int argc, char** argv);

}  // namespace tools::viewer
