// Settings files: the parameter values of a look, kept as a small text file that okview saves
// and loads and okrender reads with --settings. One NAME=VALUE per line in exactly the syntax of
// the command line (option labels, on/off, numbers, quoted text); blank lines and lines starting
// with '#' are ignored.
#pragma once

#include <string>
#include <vector>

#include "host/Plugin.h"
#include "tools/common/Parameters.h"

namespace tools::common {

// Reads and checks every parameter line against the plug-in's parameters (the tool's own
// option lines, "--name=value", are readToolOptions's). Throws UsageError naming the file and
// line ("look.txt:3: unknown parameter ...") on the first bad line, as the command line would,
// or Error when the file cannot be read.
std::vector<ParamSetting> readSettingsFile(const std::string& path,
                                           const std::vector<host::ParamInfo>& params);

// One line per value, in the order given: options by label, switches as on/off, numbers with
// enough digits to read back the same float, text in double quotes (a line break in a text
// value becomes a space: the format has one value per line). header lines become comments.
std::string formatSettings(const std::vector<host::ParamInfo>& params,
                           const std::vector<ParamSetting>& values, const std::vector<std::string>& header);

// The tool options a settings file may hold besides parameters, as "--name=value" (or "--flag")
// lines: the ones that change the picture, so that a look saved by okview renders the same
// frames in okrender. Options given on the command line win over the file's.
extern const std::vector<std::string> kSettingsFileOptions;

// The option lines of a settings file, in order, as command-line arguments ("--matte=chroma").
// Throws UsageError naming the file and line for an option a settings file cannot hold, or
// Error when the file cannot be read.
std::vector<std::string> readToolOptions(const std::string& path);

// Writes the text under a temporary name and renames it into place. Throws Error on failure.
void writeSettingsFile(const std::string& path, const std::string& text);

}  // namespace tools::common
