/*
 * Parses a tool's command line, then parses it again with the options found in its settings files
 * put in front. Both passes go through parseOnce, where an empty result means carry on and a
 * number is the exit code to return.
 */
#include "tools/common/SharedOptions.h"

#include <cstdio>

#include "tools/common/ExitCodes.h"
#include "tools/common/Image.h"
#include "tools/common/SettingsFile.h"

namespace tools::common {

namespace {

std::optional<int> parseOnce(CLI::App& app, const std::vector<std::string>& args, const std::string& where,
                             const char* tool) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    // The help exceptions derive from ParseError, so they must be caught first; otherwise asking
    // for help would be reported as bad usage.
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Every other parse error is bad usage, said in the tool's own voice.
        std::fprintf(stderr, "%s: %s%s (--help lists the options)\n", tool, where.c_str(), e.what());
        return kExitUsage;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> parseWithSettingsFiles(CLI::App& app, int argc, char** argv,
                                          const std::vector<std::string>& files, const char* tool) {
    const std::vector<std::string> typed(argv, argv + argc);
    // This pass must come before the loop: `files` is a reference, so it may be a vector that the
    // parse itself fills.
    if (const std::optional<int> stop = parseOnce(app, typed, "", tool)) return stop;
    std::vector<std::string> fromFiles;
    std::string names;
    try {
        for (const std::string& file : files) {
            const std::vector<std::string> options = readToolOptions(file);
            fromFiles.insert(fromFiles.end(), options.begin(), options.end());
            // Only files that gave options are named, as a mistake in the second pass cannot come
            // from the others.
            if (!options.empty()) names += (names.empty() ? "\"" : ", \"") + file + "\"";
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "%s: %s\n", tool, e.what());
        return kExitUsage;
    } catch (const Error& e) {
        std::fprintf(stderr, "%s: error: %s\n", tool, e.what());
        return kExitFailed;
    }
    if (fromFiles.empty()) return std::nullopt;
    // The command line alone was fine, so a mistake now is in a file's options.
    std::vector<std::string> all = {typed.front()};
    // File options go between the program name and the typed arguments: "--fps=25" in a file and
    // "--fps=50" typed are parsed in that order, so an option that keeps its last value ends at
    // 50.
    all.insert(all.end(), fromFiles.begin(), fromFiles.end());
    all.insert(all.end(), typed.begin() + 1, typed.end());
    return parseOnce(app, all, "in settings file " + names + ": ", tool);
}

}  // namespace tools::common
