// Windows: LoadLibraryW on the UTF-8 path converted to UTF-16, so a plug-in in a folder whose
// name is outside the ANSI code page (a user's documents folder often is) still loads.
#ifndef NOMINMAX
#define NOMINMAX 1
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN 1
#endif
#include <windows.h>

#include <string>

#include "host/DynamicLibrary.h"

namespace host::platform {

namespace {

// Strict: bytes that are not UTF-8 are an error, never guessed at.
bool wideFromUtf8(const std::string& text, std::wstring& out) {
    out.clear();
    if (text.empty()) return true;
    const int size = static_cast<int>(text.size());
    const int chars = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (chars <= 0) return false;
    out.assign(static_cast<std::size_t>(chars), L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, &out[0], chars) == chars;
}

std::string utf8FromWide(const wchar_t* wide, int chars) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, chars, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, chars, &out[0], bytes, nullptr, nullptr);
    return out;
}

// "error 126: The specified module could not be found."
std::string systemErrorText(DWORD code) {
    std::string text = "error " + std::to_string(code);
    wchar_t* message = nullptr;
    const DWORD chars = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (message) {
        std::string described = utf8FromWide(message, static_cast<int>(chars));
        LocalFree(message);
        while (!described.empty() && (described.back() == '\n' || described.back() == '\r' ||
                                      described.back() == ' ' || described.back() == '.'))
            described.pop_back();
        if (!described.empty()) text += ": " + described;
    }
    return text;
}

}  // namespace

void* openLibrary(const std::string& path, std::string& error) {
    std::wstring wide;
    if (!wideFromUtf8(path, wide)) {
        error = "the path is not valid UTF-8";
        return nullptr;
    }
    // The loader documents backslashes; paths built on other platforms' habits use slashes.
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    // A missing dependency must come back as an error here, not as a message box that stops
    // a headless host.
    DWORD previousMode = 0;
    const bool modeSet =
        SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != 0;
    HMODULE module = LoadLibraryW(wide.c_str());
    const DWORD code = GetLastError();
    if (modeSet) SetThreadErrorMode(previousMode, nullptr);
    if (!module) {
        error = "LoadLibraryW failed (" + systemErrorText(code) + ")";
        return nullptr;
    }
    return reinterpret_cast<void*>(module);
}

void* findSymbol(void* library, const char* name) {
    if (!library) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace host::platform
