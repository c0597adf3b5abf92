/*
 * Turns argv into one Options value, or into an exit code when the program should stop. Options
 * are declared with the variable they fill, so the parse writes straight into that object; the
 * size text and the bare settings go through locals and are merged afterwards. Rules that span
 * several options come last, since they need the parsed values in place. Parameter names and sweep
 * ranges are checked later, in runJob, against the loaded plug-in.
 */
#include "tools/renderer/Options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>

#include "tools/common/SharedOptions.h"

namespace tools::renderer {

// Counts 4 bytes per pixel for kFrameCopiesHeld frames. At 3840x2160 a frame is 33,177,600 bytes
// and twelve take about 0.37 GiB, which fits; at 16384x16384 a frame is 1 GiB, so 12 GiB are
// needed and the size is refused. A need equal to the budget still fits.
std::string memoryProblem(int width, int height) {
    // Starting with 4.0 makes the whole product a double; width * height in int could overflow for
    // the very sizes this must refuse.
    const double frameBytes = 4.0 * width * height;
    const double needed = frameBytes * kFrameCopiesHeld;
    if (needed <= kFrameBufferBudgetBytes) return {};
    char text[320];
    const double gib = 1024.0 * 1024.0 * 1024.0;
    // The text starts with the size so that callers can put their own subject first: "--size "
    // below, "the input's size " in makePlan.
    std::snprintf(text, sizeof text,
                  "%dx%d needs about %.1f GiB for the renderer's frame buffers (%d frames of "
                  "%.0f MiB), more than its budget of %.0f GiB; choose a smaller size",
                  width, height, needed / gib, kFrameCopiesHeld, frameBytes / (1024.0 * 1024.0),
                  kFrameBufferBudgetBytes / gib);
    return text;
}

ParseResult parseOptions(int argc, char** argv) {
    Options o;
    CLI::App app{
        "okrender: plays a clip through an FFGL 2 effect plug-in, frame by frame as a host does, and writes\n"
        "the result. Parameters are set as NAME=VALUE (option labels allowed: Mode=Poly Render_Scale=50%).\n"
        "Examples:\n"
        "  okrender -o out/demo.mp4 --frames 300 Mode=Poly\n"
        "  okrender -i clip.mov -o out/fx.mov Material=\"Gas Fire\"\n"
        "  okrender --contact-sheet out/modes.png\n"
        "  okrender --sweep Hue -o out/hue.png\n"
        "  okrender --settings look.txt -o out/look.mp4\n"
        "  okrender --list-params",
        "okrender"};
    std::string size;
    common::addInputOption(
        app, o.input,
        "performer (built-in dancer, transparent background), performer-black (on black, for\n"
        "the luma key), performer-green (before a green screen, for --matte chroma), a PNG, a\n"
        "PNG sequence (frame_%04d.png), any video ffmpeg reads, or - for a stream on standard\n"
        "input (read to its end first)");
    app.add_option("-o,--output", o.output,
                   "a PNG (the last frame), a PNG sequence (frame_%04d.png, numbered from 0), .mp4/.mkv\n"
                   "(H.264), .mov (ProRes 4444, keeps alpha) or .webm (VP9, keeps alpha); - writes a stream\n"
                   "to standard output that ffmpeg reads with -i - (NUT, raw RGBA with alpha, PCM sound)");
    app.add_option("--contact-sheet", o.contactSheet,
                   "also write a PNG with one labelled frame per value of --sheet-param");
    app.add_option("--sheet-param", o.sheetParam, "option parameter the contact sheet runs through")
        ->capture_default_str();
    app.add_option("--sweep", o.sweep,
                   "NAME[=FROM:TO:COUNT]: -o names a PNG strip of labelled frames, one per option of an\n"
                   "option parameter, or COUNT values (default 5) from FROM to TO (default: the whole\n"
                   "range) of a range parameter; every other parameter stays as set; more than six\n"
                   "tiles wrap into rows of six");
    // checkRequest puts the settings from these files ahead of o.settings; the override promised
    // in the help text rests on that order.
    common::addSettingsFileOption(
        app, o.settingsFiles,
        "a settings file (NAME=VALUE lines, as okview saves them); NAME=VALUE arguments\n"
        "given too override it (repeatable)");
    common::addPluginOption(app, o.pluginPath, "FFGL 2 plug-in file (default: the one built beside okrender)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    common::addSizeOption(app, size,
                          "render size WIDTHxHEIGHT (default: the input's size; 640x360 for the performer)");
    // The pointer is kept for excludes() below. The range starts at 1, so 0 in o.frames can only
    // mean that no count was given.
    auto* frames =
        app.add_option("-n,--frames", o.frames,
                       "frames to render (default: the whole input; 90 for endless inputs, 30 for\n"
                       "one PNG and for each contact-sheet tile); fewer delivered is an error")
            ->check(CLI::Range(1, 1000000));
    // Giving this together with --frames is a parse error. The lower bound keeps 0 free for "not
    // given", and makePlan rounds up, so even 0.001 s at 30 fps (0.03 frames) asks for one frame.
    app.add_option("-t,--duration", o.durationSeconds,
                   "seconds to render, instead of --frames (frames = SECONDS x frame rate, rounded up)")
        ->check(CLI::Range(0.001, 1e6))
        ->excludes(frames);
    common::addMatteOption(app, o.matte);
    app.add_flag("-y,--overwrite", o.overwrite, "replace outputs that already exist");
    app.add_flag("--no-audio", o.noAudio,
                 "leave out the input's sound (by default a video input's sound goes into a video output,\n"
                 "cut to the rendered span, re-encoded only where the container needs it)");
    app.add_flag("--version", o.version, "print the version of okrender and of the plug-in, and stop");
    common::addClockOptions(app, o);
    common::addBackgroundOption(
        app, o.background,
        "what the premultiplied output is shown over: none, checker, black, white, grey,\n"
        "#rrggbb, or source: the input frame as it came in, before any matte (the effect layer over\n"
        "its clip); auto = none for formats with alpha, black for the others, dark for the sheet,\n"
        "and source with --matte for the formats without alpha, the sheet and the sweep");
    app.add_flag("--pot-textures", o.powerOfTwoTextures,
                 "hand the input in a power-of-two texture, as some hosts do (content in the lower-left)");
    common::addWallClockFlag(
        app, o.wallClock,
        "let the effect clock run on real time instead of following the host time (by default\n"
        "okrender sets FX_DEMO_CLOCK so an offline render plays at the clip's speed)");
    app.add_flag("--serial", o.serial,
                 "render one frame at a time on one thread: read the input, run the plug-in, read back\n"
                 "and write, each in turn (same output, slower; by default these overlap on three threads)");
    common::addFfmpegOption(app, o.ffmpeg, "ffmpeg program for video input and output");
    app.add_flag("--list-params", o.listParams, "print every parameter of the plug-in and stop");
    app.add_flag("-q,--quiet", o.quiet, "no progress bar and no timing summary");
    app.add_option("--set", o.settings,
                   "a parameter setting NAME=VALUE (repeatable; same as a bare NAME=VALUE)");
    std::vector<std::string> positional;
    app.add_option("settings", positional, "parameter settings NAME=VALUE");

    // CLI11 holds references to o, size and positional, so all three must live until this call
    // returns. A value here means the run ends now, with that exit code and no options.
    if (const std::optional<int> stop =
            common::parseWithSettingsFiles(app, argc, argv, o.settingsFiles, "okrender"))
        return {std::nullopt, *stop};
    // Returns ahead of the checks below, so --version works alone, without tripping the "nothing
    // to do" refusal.
    if (o.version) return {o, 0};
    if (!common::checkBackgroundOption(o.background, "okrender") ||
        !common::checkMatteOption(o.matte, "okrender") ||
        !common::checkSizeOption(size, o.width, o.height, "okrender"))
        return {std::nullopt, kExitUsage};
    // Only a size typed by the user can be judged here; one taken from the input is known once
    // makePlan has run, which repeats the test.
    if (!size.empty()) {
        const std::string memory = memoryProblem(o.width, o.height);
        if (!memory.empty()) {
            std::fprintf(stderr, "okrender: --size %s\n", memory.c_str());
            return {std::nullopt, kExitUsage};
        }
    }
    // Bare settings follow all --set ones, whatever their order on the command line: "Hue=0.2
    // --set Hue=0.7" is stored as Hue=0.7, then Hue=0.2.
    o.settings.insert(o.settings.end(), positional.begin(), positional.end());
    if (o.contactSheet == "-") {
        std::fprintf(stderr, "okrender: --contact-sheet writes a PNG file; \"-\" (standard output) is for -o\n");
        return {std::nullopt, kExitUsage};
    }
    // Needed besides the next check, which a --contact-sheet or --list-params would satisfy
    // although the strip still had no file to go to. It also comes first to give the more specific
    // message.
    if (!o.sweep.empty() && o.output.empty()) {
        std::fprintf(stderr, "okrender: --sweep writes its strip to -o FILE.png; give one\n");
        return {std::nullopt, kExitUsage};
    }
    if (o.output.empty() && o.contactSheet.empty() && !o.listParams) {
        std::fprintf(stderr,
                     "okrender: nothing to do: give -o OUTPUT, --contact-sheet PNG or --list-params "
                     "(--help for more)\n");
        return {std::nullopt, kExitUsage};
    }
    return {o, 0};
}

}  // namespace tools::renderer
