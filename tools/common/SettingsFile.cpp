/*
 * Reads one text file in two independent passes and writes it back from parameter values. Lines
 * starting with "--" go to readToolOptions and the remaining assignments to readSettingsFile, each
 * pass skipping what belongs to the other, so both are needed to take in a whole file. Both count
 * every line, skipped ones included, so the numbers in their messages match an editor's. Saving is
 * split as well: formatSettings builds the text in memory and writeSettingsFile puts it on disk.
 */
#include "tools/common/SettingsFile.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/common/Image.h"
#include "tools/common/PendingFile.h"

namespace tools::common {

namespace {

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The shortest text that reads back as the same float ("0.3", not "0.300000012"); nine
// significant digits always do.
std::string exactNumber(float value) {
    char buffer[32];
    // 0.3f stops at six digits with "0.3"; 16777216 fails at six and seven digits (16777200,
    // 16777220) and stops at eight. A NaN equals nothing, so it runs through to nine.
    for (int digits = 6; digits <= 9; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(buffer, nullptr) == value) break;
    }
    return buffer;
}

std::string formatValue(const host::ParamInfo& param, const ParamSetting& value) {
    if (param.isText()) {
        std::string text = value.text;
        for (char& ch : text)
            if (ch == '\n' || ch == '\r') ch = ' ';
        return "\"" + text + "\"";
    }
    if (param.type == ffabi::FF_TYPE_OPTION) {
        // The first option whose value is exactly equal gives the label; a value between options
        // falls through to its number, so it is not lost.
        for (const auto& element : param.options)
            if (element.value == value.value) return element.name;
        return exactNumber(value.value);
    }
    if (param.type == ffabi::FF_TYPE_BOOLEAN || param.type == ffabi::FF_TYPE_EVENT)
        return value.value != 0.0f ? "on" : "off";
    return exactNumber(value.value);
}

}  // namespace

// The extern declaration in the header gives this const vector external linkage; without it the
// name would be local to this file. Entries are compared whole, dashes included, so a shortened
// name is refused.
const std::vector<std::string> kSettingsFileOptions = {"--input", "--size",          "--fps",
                                                       "--start", "--bpm",           "--beats-per-bar",
                                                       "--no-beats", "--matte",     "--background"};

std::vector<std::string> readToolOptions(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw Error("cannot read settings file \"" + path + "\"");
    std::vector<std::string> options;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = trim(line);
        if (text.rfind("--", 0) != 0) continue;
        const auto eq = text.find('=');
        // With no '=' eq is npos and substr takes the whole line, which is how a bare flag such as
        // "--no-beats" gets its name.
        const std::string name = trim(text.substr(0, eq));
        bool known = false;
        for (const std::string& option : kSettingsFileOptions) known |= option == name;
        if (!known) {
            std::string names;
            for (const std::string& option : kSettingsFileOptions) names += (names.empty() ? "" : ", ") + option;
            throw UsageError(path + ":" + std::to_string(number) + ": " + name +
                             " cannot be set in a settings file (it can hold " + names + ")");
        }
        // Only the first '=' splits, and the spaces around it go: "--size = 640x360" becomes
        // "--size=640x360", a single argument for the command-line parser.
        options.push_back(eq == std::string::npos ? name : name + "=" + trim(text.substr(eq + 1)));
    }
    // getline ends the loop alike at the end of the file and on a read error; bad() tells them
    // apart, so a partly read file is not taken as complete.
    if (in.bad()) throw Error("cannot read settings file \"" + path + "\"");
    return options;
}

std::vector<ParamSetting> readSettingsFile(const std::string& path,
                                           const std::vector<host::ParamInfo>& params) {
    std::ifstream in(path);
    if (!in) throw Error("cannot read settings file \"" + path + "\"");
    std::vector<ParamSetting> settings;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string text = trim(line);
        if (text.empty() || text.front() == '#' || text.rfind("--", 0) == 0) continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        const auto eq = text.find('=');
        // Spaces around the '=' are a typing habit, not part of the name or the value.
        const std::string assignment =
            eq == std::string::npos ? text : trim(text.substr(0, eq)) + "=" + trim(text.substr(eq + 1));
        // resolveSetting knows nothing of files, so its UsageError is thrown again with the file
        // and line in front; other exceptions pass unchanged.
        try {
            settings.push_back(resolveSetting(params, assignment));
        } catch (const UsageError& e) {
            throw UsageError(where + e.what());
        }
    }
    if (in.bad()) throw Error("cannot read settings file \"" + path + "\"");
    return settings;
}

std::string formatSettings(const std::vector<host::ParamInfo>& params,
                           const std::vector<ParamSetting>& values, const std::vector<std::string>& header) {
    std::ostringstream out;
    for (const std::string& h : header) out << "# " << h << "\n";
    // Values are matched to parameters by index, not by position, so `values` may be a subset in
    // an order of its own; one whose index is not in `params` writes no line.
    for (const ParamSetting& value : values)
        for (const auto& param : params)
            if (param.index == value.index) {
                out << param.name << "=" << formatValue(param, value) << "\n";
                break;
            }
    return out.str();
}

void writeSettingsFile(const std::string& path, const std::string& text) {
    PendingFile file(path);
    {
        // The inner block closes the stream before commit, and the flush brings buffered write
        // errors out in time for the check. A throw here skips commit.
        std::ofstream out(file.tempPath(), std::ios::binary);
        out << text;
        out.flush();
        if (!out) throw Error("cannot write settings file \"" + path + "\"");
    }
    file.commit();
}

}  // namespace tools::common
