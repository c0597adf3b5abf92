#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "fx/diag/UserFolders.h"

namespace fx::diag {

namespace {

// The shell's folder lookup, taken from shell32.dll at run time so the plug-in does not link
// the shell (some hosts load plug-ins in stripped-down processes).
using GetFolderPathFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);
constexpr int kCsidlPersonal = 0x0005;   // the user's documents folder
constexpr DWORD kFolderTypeCurrent = 0;  // where it is now, not its default
constexpr int kShellPathChars = 260;

GetFolderPathFn shellFolderPath() {
    // Loaded once per process; a failure is not retried.
    static const GetFolderPathFn fn = []() -> GetFolderPathFn {
        HMODULE shell = LoadLibraryW(L"shell32.dll");
        if (!shell) return nullptr;
        FARPROC proc = GetProcAddress(shell, "SHGetFolderPathW");
        // Through the generic function type, which converts to any other without a warning.
        return proc ? reinterpret_cast<GetFolderPathFn>(reinterpret_cast<void (*)()>(proc)) : nullptr;
    }();
    return fn;
}

std::string utf8FromWide(const wchar_t* wide) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, &out[0], bytes, nullptr, nullptr) != bytes) return {};
    out.resize(static_cast<std::size_t>(bytes - 1));  // drop the terminator
    return out;
}

// Asked once per process: the documents folder does not move while a host runs.
const std::string& documentsFolder() {
    static const std::string folder = []() -> std::string {
        GetFolderPathFn fn = shellFolderPath();
        if (!fn) return {};
        wchar_t path[kShellPathChars] = {};
        if (FAILED(fn(nullptr, kCsidlPersonal, nullptr, kFolderTypeCurrent, path))) return {};
        path[kShellPathChars - 1] = L'\0';
        return utf8FromWide(path);
    }();
    return folder;
}

bool convertToWide(UINT codePage, DWORD flags, const std::string& text, std::wstring& out) {
    const int size = static_cast<int>(text.size());
    const int chars = MultiByteToWideChar(codePage, flags, text.data(), size, nullptr, 0);
    if (chars <= 0) return false;
    out.assign(static_cast<std::size_t>(chars), L'\0');
    return MultiByteToWideChar(codePage, flags, text.data(), size, &out[0], chars) == chars;
}

// UTF-8 first, strictly; bytes that are not valid UTF-8 came from the ANSI code page (the
// C runtime hands out environment values that way), so they are converted from there.
std::wstring widePath(const std::string& path) {
    std::wstring wide;
    if (path.empty()) return wide;
    if (convertToWide(CP_UTF8, MB_ERR_INVALID_CHARS, path, wide)) return wide;
    if (convertToWide(CP_ACP, 0, path, wide)) return wide;
    return std::wstring();
}

void addDocumentsUnder(std::vector<std::string>& folders, const char* variable) {
    const char* value = std::getenv(variable);
    if (value) folders.push_back(std::string(value) + "\\Documents\\OstraFX\\");
}

}  // namespace

char folderSeparator() { return '\\'; }

std::vector<std::string> candidatePerfFolders() {
    std::vector<std::string> folders;
    const std::string& documents = documentsFolder();
    if (!documents.empty()) folders.push_back(documents + "\\OstraFX\\");
    addDocumentsUnder(folders, "OneDrive");
    addDocumentsUnder(folders, "USERPROFILE");
    addDocumentsUnder(folders, "PUBLIC");
    return folders;
}

bool entryExists(const std::string& path) {
    const std::wstring wide = widePath(path);
    if (wide.empty()) return false;
    struct _stat64 st;
    return _wstat64(wide.c_str(), &st) == 0;
}

bool appendToFile(const std::string& path, const std::string& text) {
    const std::wstring wide = widePath(path);
    if (wide.empty()) return false;
    // Binary append: the line keeps its single line feed.
    return writeAndClose(_wfopen(wide.c_str(), L"ab"), text);
}

std::string localTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    return localTimeText(localtime_s(&local, &now) == 0 ? &local : nullptr);
}

}  // namespace fx::diag
#endif
