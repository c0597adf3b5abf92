/*
 * Turns the command line into one ViewerOptions, or into an exit code when the program should
 * stop. Each option is first bound to a field or to a local string, then a single parse fills them
 * all, and after that the texts that need more than CLI11's own conversion are checked one after
 * another. The first check that fails ends the run with code 2 and no options, so later mistakes
 * on the same command line are not looked at.
 */
#include "tools/viewer/ViewerOptions.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>

#include "tools/common/SharedOptions.h"

namespace tools::viewer {

ParseResult parseOptions(int argc, char** argv) {
    // CLI11 keeps references to these fields from the option calls below until the parse, so this
    // object has to stay in place; the returns copy it out afterwards.
    ViewerOptions o;
    CLI::App app{
        "okview: plays a clip through an FFGL 2 effect plug-in in a window, with controls made from\n"
        "the plug-in's own parameters. Parameters can be set as NAME=VALUE (Mode=Poly Render_Scale=50%).\n"
        "Examples:\n"
        "  okview                                   the built-in performer through Ostra Kelvo\n"
        "  okview -i clip.mov Mode=Fill             a video, looping\n"
        "  okview -i green.mp4 --matte chroma       a green-screen clip, keyed as okrender keys it\n"
        "  okview -i camera                         the first V4L2 camera (through ffmpeg)\n"
        "  okview -p other.so --settings look.txt   any FFGL 2 effect, a saved look\n"
        "  okview --frames 30 --screenshot win.png  30 frames, then the whole window to a PNG",
        "okview"};
    // Held as text because WIDTHxHEIGHT and the word fit are not plain numbers; they are converted
    // after the parse.
    std::string size, windowSize = "1280x800", zoom = "fit";
    tools::common::addInputOption(
        app, o.input,
        "performer (built-in dancer, transparent background), performer-black (on black, for the\n"
        "luma key), performer-green (before a green screen, for --matte chroma), a PNG, a PNG\n"
        "sequence (frame_%04d.png), any video ffmpeg reads (looped), - for a stream on standard\n"
        "input (read to its end first), a V4L2 device (/dev/video0) or camera (the first one)");
    tools::common::addPluginOption(app, o.pluginPath,
                                   "FFGL 2 plug-in file (default: the one built beside okview)");
    tools::common::addSizeOption(app, size,
                                 "render size WIDTHxHEIGHT (default: the input's size, else 640x360)");
    tools::common::addClockOptions(app, o);
    tools::common::addBackgroundOption(
        app, o.background,
        "what the output is shown over: checker, black, white, grey, #rrggbb, or source (the input\n"
        "frame as it came in, before any matte: the effect layer over its clip); auto = source with\n"
        "--matte, else checker");
    tools::common::addWallClockFlag(
        app, o.wallClock,
        "let the effect clock run on real time instead of following the host time (pause and\n"
        "speed then do not reach the effect's own animation)");
    app.add_flag("--pass-times", o.passTimes,
                 "ask the plug-in for its per-section GPU times (FX_PASS_TIMES) and plot them");
    tools::common::addFfmpegOption(app, o.ffmpeg, "ffmpeg program for video input and recording");
    tools::common::addMatteOption(app, o.matte);
    tools::common::addSettingsFileOption(app, o.settingsFiles,
                                         "a settings file to start from (as saved by okview)");
    // The range applies to a value that is given, not to the default, so 0 stays free to mean "no
    // scripted run" in the checks further down.
    app.add_option("-n,--frames", o.frames,
                   "run this many frames on a fixed 1/fps step, write --screenshot and quit")
        ->check(CLI::Range(1, 100000));
    app.add_option("--screenshot", o.screenshot,
                   "with --frames or --run-for: the whole window, controls included, at the end (PNG)");
    app.add_option("--record", o.record,
                   "with --frames: every frame of the run to a video or PNG sequence, as Record writes it");
    app.add_option("--run-for", o.runSeconds,
                   "run live (real time) for this many seconds, then quit; the window's and the plug-in's\n"
                   "frame rates are printed when okview ends")
        ->check(CLI::Range(0.1, 1e6));
    // capture_default_str() copies the variable's present value into the help text, so the default
    // must already be set at this point.
    app.add_option("--zoom", zoom, "the picture in the window: fit (keeping its aspect), 1, 2 or 0.5")
        ->capture_default_str();
    app.add_option("--window-size", windowSize, "the window WIDTHxHEIGHT, controls included")
        ->capture_default_str();
    app.add_option("--save-settings", o.saveSettings, "write the settings to this file when okview ends");
    app.add_flag("--version", o.version, "print the version of okview and of the plug-in, and stop");
    std::vector<std::string> positional;
    app.add_option("assignments", positional, "parameter settings NAME=VALUE");
    // A returned number means stop here with that exit code; without one the bound variables hold
    // their values and the checks can go on.
    if (const std::optional<int> stop =
            tools::common::parseWithSettingsFiles(app, argc, argv, o.settingsFiles, "okview"))
        return {std::nullopt, *stop};
    // Comes before the checks, so --version still works next to, say, a malformed --zoom.
    if (o.version) return {o, 0};
    if (!tools::common::checkSizeOption(size, o.width, o.height, "okview") ||
        !tools::common::checkBackgroundOption(o.background, "okview"))
        return {std::nullopt, 2};
    if (!tools::common::parseSize(windowSize, o.windowWidth, o.windowHeight)) {
        std::fprintf(stderr, "okview: --window-size \"%s\" is not WIDTHxHEIGHT, each 1 to %d\n",
                     windowSize.c_str(), tools::common::kMaxSide);
        return {std::nullopt, 2};
    }
    // With fit, o.zoom keeps its 0, the value that stands for fitting the picture.
    if (zoom != "fit") {
        char* end = nullptr;
        o.zoom = std::strtof(zoom.c_str(), &end);
        // Three ways to fail: nothing numeric at the start ("abc"), something left over ("2x"
        // stops at the x), or out of range ("20"). The range test is negated as a whole because
        // "nan" parses completely and every comparison with it is false.
        if (end == zoom.c_str() || *end != '\0' || !(o.zoom >= 0.125f && o.zoom <= 16.0f)) {
            std::fprintf(stderr, "okview: --zoom \"%s\" is not fit or a factor from 0.125 to 16\n", zoom.c_str());
            return {std::nullopt, 2};
        }
    }
    if (!tools::common::checkMatteOption(o.matte, "okview")) return {std::nullopt, 2};
    // --run-for does not help here: only a run with a frame count can be recorded.
    if (!o.record.empty() && o.frames == 0) {
        std::fprintf(stderr, "okview: --record needs --frames N (in the window, use Record)\n");
        return {std::nullopt, 2};
    }
    // Either kind of self-ending run will do, so --run-for 5 --screenshot a.png passes.
    if (!o.screenshot.empty() && o.frames == 0 && o.runSeconds <= 0) {
        std::fprintf(stderr,
                     "okview: --screenshot needs --frames N (the window is written after N frames) or "
                     "--run-for SECONDS (written at the end of the live run, frame rates as measured)\n");
        return {std::nullopt, 2};
    }
    // Still raw NAME=VALUE texts; nothing in this function splits them or checks the names.
    o.settings = positional;
    return {o, 0};
}

}  // namespace tools::viewer
