/*
 * Finds the user's documents folder from environment variables and the user-dirs.dirs file, and
 * wraps stat, fopen and localtime_r for the log; on Windows it compiles to nothing.
 * candidatePerfFolders tries the sources in turn, each only when the one before gave nothing. An
 * unset variable counts the same as an empty one.
 */
#if !defined(_WIN32)
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "fx/diag/UserFolders.h"

namespace fx::diag {

namespace {

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs: a quoted value that is either "$HOME/..." or an
// absolute path (the only two forms the file allows). Empty when absent or malformed.
std::string documentsFromUserDirs(const std::string& home) {
    std::string configHome = envValue("XDG_CONFIG_HOME");
    // A relative value is ignored like an unset one; without HOME there is then no file to look
    // for.
    if (configHome.empty() || configHome[0] != '/') {
        if (home.empty()) return {};
        configHome = home + "/.config";
    }
    std::ifstream in(configHome + "/user-dirs.dirs");
    std::string line, found;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() < 2 || value.front() != '"') continue;
        const auto close = value.find('"', 1);
        if (close == std::string::npos) continue;
        // With HOME=/home/u, "$HOME/Docs" becomes /home/u/Docs; "$HOMEX/Docs" fits neither branch
        // and leaves an earlier match in place.
        value = value.substr(1, close - 1);
        // The last assignment wins, as when the shell sources the file.
        if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
            if (home.empty()) continue;
            found = home + value.substr(5);
        } else if (!value.empty() && value[0] == '/') {
            found = value;
        }
    }
    return found;
}

// "/a//" becomes "/a", ready for an appended "/OstraFX/"; a lone "/" is kept.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

char folderSeparator() { return '/'; }

std::vector<std::string> candidatePerfFolders() {
    std::vector<std::string> folders;
    const std::string home = envValue("HOME");
    std::string documents = envValue("XDG_DOCUMENTS_DIR");
    if (documents.empty()) documents = documentsFromUserDirs(home);
    if (documents.empty() && !home.empty()) documents = home + "/Documents";
    if (!documents.empty()) folders.push_back(withoutTrailingSlashes(documents) + "/OstraFX/");
    // Matters when documents live elsewhere; if both entries name the same folder, the second only
    // repeats the lookup.
    if (!home.empty()) folders.push_back(withoutTrailingSlashes(home) + "/Documents/OstraFX/");
    return folders;
}

bool entryExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool appendToFile(const std::string& path, const std::string& text) {
    return writeAndClose(std::fopen(path.c_str(), "ab"), text);
}

std::string localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills this local struct instead of shared static storage; its null on failure
    // becomes the all-zero text.
    return localTimeText(localtime_r(&now, &local));
}

}  // namespace fx::diag
#endif
