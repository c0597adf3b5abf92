// Windows: VirtualQuery describes the region around an address (committed or not, and its page
// protection) without touching it; a block is usable when every region it spans is committed
// with a readable (or writable) protection and no guard page.
#if defined(_WIN32)
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "ffabi/FFGLAbi.h"
#include "ffgl/HostMemory.h"

namespace ffgl {

namespace {

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Bytes usable from p to the end of its region with the wanted protection; 0 when none.
std::size_t usableFrom(const void* p, DWORD wanted) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(p, &info, sizeof info) != sizeof info) return 0;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return 0;
    if ((info.Protect & wanted) == 0) return 0;
    return address(info.BaseAddress) + info.RegionSize - address(p);
}

bool usable(const void* p, std::size_t size, DWORD wanted) {
    size = size ? size : 1;
    if (!ffabi::isPlausiblePointer(p) || address(p) + size < address(p)) return false;
    for (std::uintptr_t at = address(p), end = address(p) + size; at < end;) {
        const std::size_t n = usableFrom(reinterpret_cast<const void*>(at), wanted);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

}  // namespace

bool hostReadable(const void* p, std::size_t size) { return usable(p, size, kReadable); }

bool hostWritable(void* p, std::size_t size) { return usable(p, size, kWritable); }

bool readHostString(const char* p, std::size_t maxLength, std::string& text) {
    text.clear();
    for (std::uintptr_t at = address(p);;) {
        const char* from = reinterpret_cast<const char*>(at);
        const std::size_t n = ffabi::isPlausiblePointer(from) ? usableFrom(from, kReadable) : 0;
        if (n == 0) return false;
        // Never scans further than one character past the longest accepted string.
        const std::size_t limit = std::min(n, maxLength + 1 - text.size());
        const std::size_t length = strnlen(from, limit);
        text.append(from, length);
        if (length < limit) return true;
        if (text.size() > maxLength) return false;
        at += n;
    }
}

}  // namespace ffgl
#endif
