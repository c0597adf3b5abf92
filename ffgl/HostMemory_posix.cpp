// Linux: process_vm_readv / process_vm_writev on the own process. The kernel copies through
// the page tables and answers EFAULT for an unmapped or protected page, so no signal is
// raised. Where a sandbox forbids those calls, a write() of the bytes into a pipe answers
// EFAULT just as well (reading only).
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "ffabi/FFGLAbi.h"
#include "ffgl/HostMemory.h"

namespace ffgl {

namespace {

constexpr std::size_t kPage = 4096;  // the smallest page any supported system uses
// One byte per page is enough to find an unmapped or protected page; a block of more pages
// than this takes more than one call.
constexpr std::size_t kPagesPerCall = 512;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// The remote pieces: one byte in every page the block touches, last byte included.
std::size_t probePieces(const void* start, std::size_t size, std::size_t firstPage, iovec* pieces,
                        std::size_t capacity) {
    const std::uintptr_t begin = address(start);
    const std::uintptr_t end = begin + size;  // one past
    std::size_t count = 0;
    std::uintptr_t at = (begin & ~(kPage - 1)) + firstPage * kPage;
    for (; at < end && count < capacity; at += kPage) {
        pieces[count].iov_base = reinterpret_cast<void*>(std::max(at, begin));
        pieces[count].iov_len = 1;
        ++count;
    }
    return count;
}

bool rangeValid(const void* p, std::size_t size) {
    if (!ffabi::isPlausiblePointer(p)) return false;
    return address(p) + size >= address(p);  // no wrap past the top of the address space
}

// Fallback where the process_vm calls are refused: write() of the bytes into a pipe answers
// EFAULT for an unreadable byte, and read() of them back for an unwritable one.
bool probeThroughPipe(void* p, std::size_t size, bool writeBack) {
    static std::mutex mutex;
    static int ends[2] = {-1, -1};
    std::lock_guard<std::mutex> lock(mutex);
    if (ends[0] < 0 && pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    char* bytes = static_cast<char*>(p);
    std::array<char, 256> drain{};
    bool ok = true;
    for (std::size_t done = 0; ok && done < size;) {
        const std::size_t n = std::min<std::size_t>(4096, size - done);
        const ssize_t written = write(ends[1], bytes + done, n);
        ok = written > 0;
        if (ok && writeBack) ok = read(ends[0], bytes + done, static_cast<std::size_t>(written)) == written;
        if (ok) done += static_cast<std::size_t>(written);
        while (read(ends[0], drain.data(), drain.size()) > 0) {
        }
    }
    return ok;
}

// Reads one byte of every page of the block into `copy`; false at the first fault.
bool probe(const void* p, std::size_t size, std::vector<char>* copy, bool& unsupported) {
    unsupported = false;
    std::array<iovec, kPagesPerCall> pieces{};
    std::array<char, kPagesPerCall> local{};
    for (std::size_t page = 0;; page += kPagesPerCall) {
        const std::size_t n = probePieces(p, size, page, pieces.data(), pieces.size());
        if (n == 0) return true;
        iovec into{local.data(), n};
        const ssize_t got = process_vm_readv(getpid(), &into, 1, pieces.data(), n, 0);
        if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
            unsupported = true;
            return false;
        }
        if (got != static_cast<ssize_t>(n)) return false;
        if (copy) copy->insert(copy->end(), local.begin(), local.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < kPagesPerCall) return true;
    }
}

}  // namespace

bool hostReadable(const void* p, std::size_t size) {
    size = std::max<std::size_t>(size, 1);
    if (!rangeValid(p, size)) return false;
    bool unsupported = false;
    if (probe(p, size, nullptr, unsupported)) return true;
    return unsupported && probeThroughPipe(const_cast<void*>(p), size, false);
}

bool hostWritable(void* p, std::size_t size) {
    size = std::max<std::size_t>(size, 1);
    if (!rangeValid(p, size)) return false;
    // Read one byte of every page, then write the same bytes back: a page that takes them is
    // writable, and its contents are what they were.
    std::vector<char> bytes;
    bool unsupported = false;
    if (!probe(p, size, &bytes, unsupported)) return unsupported && probeThroughPipe(p, size, true);
    std::array<iovec, kPagesPerCall> pieces{};
    std::size_t offset = 0;
    for (std::size_t page = 0;; page += kPagesPerCall) {
        const std::size_t n = probePieces(p, size, page, pieces.data(), pieces.size());
        if (n == 0) return true;
        iovec from{bytes.data() + offset, n};
        if (process_vm_writev(getpid(), &from, 1, pieces.data(), n, 0) != static_cast<ssize_t>(n))
            return false;
        offset += n;
        if (n < kPagesPerCall) return true;
    }
}

bool readHostString(const char* p, std::size_t maxLength, std::string& text) {
    text.clear();
    if (!rangeValid(p, 1)) return false;
    // Page by page: a page is either readable as a whole or not at all.
    for (std::uintptr_t at = address(p);;) {
        const std::size_t n = kPage - (at & (kPage - 1));
        const char* from = reinterpret_cast<const char*>(at);
        if (!hostReadable(from, 1)) return false;
        const std::size_t length = strnlen(from, n);
        text.append(from, length);
        if (text.size() > maxLength) return false;
        if (length < n) return true;
        at += n;
    }
}

}  // namespace ffgl
#endif
