/*
 * Finds the plug-in relative to the running executable when none is named, and opens it to report
 * on it. An empty path stands for "none found" and is passed along as an ordinary value until
 * requirePluginPath turns it into an Error, so that check belongs before a load that cannot do
 * without a plug-in.
 */
#include "tools/common/PluginPath.h"

#include <cstdio>
#include <filesystem>

#include "tools/common/HostSession.h"
#include "tools/common/Image.h"

namespace tools::common {

namespace fs = std::filesystem;

std::string defaultPluginPath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // The ../plugin candidate wins when both exist. Without symlinks on the way, /x/tools/okview
    // gives /x/plugin/OstraKelvo.so, the ".." resolved by weakly_canonical.
    for (const fs::path& candidate :
         {exe.parent_path() / ".." / "plugin" / "OstraKelvo.so", exe.parent_path() / "OstraKelvo.so"})
        if (fs::exists(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
    return {};
}

std::string choosePluginPath(const std::string& given) { return given.empty() ? defaultPluginPath() : given; }

void requirePluginPath(const std::string& path, const std::string& tool) {
    if (path.empty())
        throw Error("no plug-in found beside " + tool +
                    " (looked for ../plugin/OstraKelvo.so); name one with --plugin");
}

void printVersion(const std::string& tool, const std::string& pluginPath) {
    std::printf("%s %s\n", tool.c_str(), OK_VERSION);
    if (pluginPath.empty()) return;
    HostSession session(pluginPath);
    const auto& p = session.info();
    const auto extended = session.extendedInfo();
    std::printf("plug-in: %s (%s)", p.name.c_str(), p.uniqueId.c_str());
    if (extended) std::printf(" version %u.%u", extended->versionMajor, extended->versionMinor);
    std::printf(", FFGL %u.%u, %s\n", p.apiMajor, p.apiMinor, pluginPath.c_str());
}

}  // namespace tools::common
