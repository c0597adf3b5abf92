// The few operating-system services the performance log needs: where the user keeps documents,
// whether a marker exists, appending one line to a file, and the local time. One source file per
// platform implements them; paths are UTF-8 bytes everywhere in the plug-in.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace fx::diag {

// Folder separator of this platform ('\\' on Windows, '/' elsewhere).
char folderSeparator();

// The folders where a "perf_on" marker switches the log on, in order of preference, each ending
// in the separator. Read from the shell and the environment on every call (the caller keeps the
// list); never creates a folder. May be empty.
std::vector<std::string> candidatePerfFolders();

// True when a file or folder exists at this path.
bool entryExists(const std::string& path);

// Opens the file for appending (no newline translation), writes the text in one write and closes
// it. False when the file cannot be opened or the write is short.
bool appendToFile(const std::string& path, const std::string& text);

// Local calendar time now as "YYYY-MM-DD hh:mm:ss".
std::string localTimeText();

// Shared by the platform files. Writes the text in one write and closes the file (null: false);
// false when the write is short or the close fails.
bool writeAndClose(std::FILE* file, const std::string& text);
// A broken-down local time as "YYYY-MM-DD hh:mm:ss"; zeros for null or a failed format.
std::string localTimeText(const std::tm* local);

}  // namespace fx::diag
