// Loading a module and finding its exports: the only thing about plug-in loading that differs
// between platforms (dlopen on Linux and macOS, LoadLibraryW on Windows).
#pragma once

#include <string>

namespace host::platform {

// Opens the module at path (UTF-8). Returns nullptr and sets error when it cannot be loaded.
void* openLibrary(const std::string& path, std::string& error);

// The address of an exported C symbol, or nullptr.
void* findSymbol(void* library, const char* name);

void closeLibrary(void* library);

}  // namespace host::platform
