// The options okrender and okview share, on a CLI11 command line: the same names, checks and
// shown defaults in both programs, each with the program's own help text where the two differ.
// Their fields and the checks made after parsing are CommonOptions.h.
// One call per option (the clock and tempo options go together), so each program keeps its own
// order in --help.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/CommonOptions.h"
#include "tools/common/Matte.h"

namespace tools::common {

// The options a settings file may also set (SettingsFile.h) take the last value given: the
// file's come first, so the command line wins.
constexpr CLI::MultiOptionPolicy kLastWins = CLI::MultiOptionPolicy::TakeLast;

inline void addClockOptions(CLI::App& app, CommonOptions& o) {
    app.add_option("--fps", o.fps, "frame rate of the host clock (default: the input's, else 30)")
        ->check(CLI::Range(0.1, 1000.0))
        ->multi_option_policy(kLastWins);
    app.add_option("--start", o.startSeconds, "host time and clip time of the first frame, in seconds")
        ->check(CLI::Range(0.0, 1e6))
        ->multi_option_policy(kLastWins);
    app.add_option("--bpm", o.bpm, "tempo sent with the beat information")
        ->check(CLI::Range(1.0, 1000.0))
        ->capture_default_str()
        ->multi_option_policy(kLastWins);
    app.add_option("--beats-per-bar", o.beatsPerBar,
                   "beats in one bar (the bar phase runs 0..1 once per bar)")
        ->check(CLI::Range(1, 64))
        ->capture_default_str()
        ->multi_option_policy(kLastWins);
    app.add_flag("--no-beats", o.noBeats, "send no beat information, as a host without a tempo does")
        ->multi_option_policy(kLastWins);
}

// Where the frames come from; the default input is shown.
inline CLI::Option* addInputOption(CLI::App& app, std::string& input, const std::string& help) {
    return app.add_option("-i,--input", input, help)->capture_default_str()->multi_option_policy(kLastWins);
}

inline CLI::Option* addPluginOption(CLI::App& app, std::string& pluginPath, const std::string& help) {
    return app.add_option("-p,--plugin", pluginPath, help);
}

// WIDTHxHEIGHT, checked after parsing (checkSizeOption).
inline CLI::Option* addSizeOption(CLI::App& app, std::string& size, const std::string& help) {
    return app.add_option("-s,--size", size, help)->multi_option_policy(kLastWins);
}

inline CLI::Option* addBackgroundOption(CLI::App& app, std::string& background, const std::string& help) {
    return app.add_option("--background", background, help)->capture_default_str()->multi_option_policy(kLastWins);
}

inline CLI::Option* addWallClockFlag(CLI::App& app, bool& wallClock, const std::string& help) {
    return app.add_flag("--wall-clock", wallClock, help);
}

inline CLI::Option* addFfmpegOption(CLI::App& app, std::string& ffmpeg, const std::string& help) {
    return app.add_option("--ffmpeg", ffmpeg, help)->capture_default_str();
}

// The same matte forms in both programs, checked after parsing (checkMatteOption).
inline CLI::Option* addMatteOption(CLI::App& app, std::string& matte) {
    return app.add_option("--matte", matte, kMatteHelp)->multi_option_policy(kLastWins);
}

// Repeatable, one existing file per --settings: NAME=VALUE after it stays a setting.
inline CLI::Option* addSettingsFileOption(CLI::App& app, std::vector<std::string>& files,
                                          const std::string& help) {
    return app.add_option("--settings", files, help)->check(CLI::ExistingFile)->allow_extra_args(false);
}

// Parses the command line, then again with the tool options of its settings files in front,
// so that a saved look carries its matte, size, background and clock and the command line
// still overrides each. `files` is bound to the --settings option (filled by the first parse).
// Returns the exit code to stop with (--help: 0; bad usage: 2, printed as "TOOL: ...", naming
// the settings file when the mistake is in one), or nothing to go on.
std::optional<int> parseWithSettingsFiles(CLI::App& app, int argc, char** argv,
                                          const std::vector<std::string>& files, const char* tool);

}  // namespace tools::common
