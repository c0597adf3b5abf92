// Settings files: the parameter values of a look, kept as a small text file that okview saves
// and loads and okrender reads with --settings. One NAME=VALUE per line in exactly the syntax of
// the command line (option labels, on/off, numbers, quoted text); blank lines and lines starting
// with '#' are ignored.
#pragma once

#include <string>
#include <vector>

#include "host/Plugin.h"
#include "tools/renderer/Parameters.h"

namespace tools::renderer {

// Reads and checks every line against the plug-in's parameters. Throws Error naming the file
// and line ("look.txt:3: unknown parameter ...") on the first bad line, or when the file cannot
// be read. Out-of-range values are warnings, as on the command line.
std::vector<ParamSetting> readSettingsFile(const std::string& path,
                                           const std::vector<host::ParamInfo>& params,
                                           std::vector<std::string>& warnings);

// One line per value, in the order given: options by label, switches as on/off, numbers with
// enough digits to read back the same float, text in double quotes (a line break in a text
// value becomes a space: the format has one value per line). header lines become comments.
std::string formatSettings(const std::vector<host::ParamInfo>& params,
                           const std::vector<ParamSetting>& values, const std::vector<std::string>& header);

// Writes the text under a temporary name and renames it into place. Throws Error on failure.
void writeSettingsFile(const std::string& path, const std::string& text);

}  // namespace tools::renderer
