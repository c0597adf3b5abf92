// Which plug-in a tool loads when none is named, and the --version lines both tools print.
#pragma once

#include <string>

namespace tools::common {

// The plug-in built beside the running executable (../plugin/OstraKelvo.so from tools/), or
// empty when there is none.
std::string defaultPluginPath();

// The plug-in named with --plugin, else the default one (empty when there is none).
std::string choosePluginPath(const std::string& given);

// Throws Error, in the words of `tool`, when no plug-in was named and none was found.
void requirePluginPath(const std::string& path, const std::string& tool);

// "TOOL VERSION" and, when a plug-in is named, one line on it (its name, id, version, FFGL
// version and file) on standard output.
void printVersion(const std::string& tool, const std::string& pluginPath);

}  // namespace tools::common
