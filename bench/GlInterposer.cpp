/*
 * Stands between a plug-in and the GL driver: wrappers forward calls to the real library and, on
 * the way, count the waits, time the sections and keep a ledger of texture and buffer memory. A
 * plug-in reaches them through the exported GL symbols or through the get-proc-address functions,
 * which hand out a wrapper for a watched name and the driver's address for the rest. All of them
 * write into one process-wide state, gated by separate switches for counting, draining and
 * tracking. The caller opens a window, runs the plug-in, then takes the results, and each take
 * clears what it returns.
 */
#include "bench/GlInterposer.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace bench {

namespace {

// GL types and enums spelled out: this file must not include a GL header, whose prototypes
// would clash with the exported definitions below.
using GLenum = unsigned int;
using GLuint = unsigned int;
using GLint = int;
using GLsizei = int;
using GLbitfield = unsigned int;
using GLint64 = long long;
using GLuint64 = unsigned long long;
using GLsizeiptr = long;
using GLintptr = long;
using GLsync = struct __GLsync*;
// No GL header checks these values here; a wrong one would compile and simply never match the
// plug-in's argument.
constexpr GLenum kTimeElapsed = 0x88BF;
constexpr GLenum kQueryResult = 0x8866;
constexpr GLenum kQueryResultAvailable = 0x8867;
constexpr GLenum kTexture2D = 0x0DE1;
constexpr GLenum kTextureBinding2D = 0x8069;
constexpr GLenum kTextureLabel = 0x1702;  // GL_TEXTURE as an object-label identifier
constexpr GLenum kBufferLabel = 0x82E0;   // GL_BUFFER
using GLchar = char;

// One instance serves the whole process and has no lock, so the GL calls and the take functions
// must not run at the same time on different threads.
struct State {
    bool counting = false;
    bool resolved = false;
    SyncCounts counts{};
    std::vector<std::vector<GLuint>> batches;          // every glGenQueries answer the plug-in got
    std::vector<std::pair<GLuint, int>> begunElapsed;  // this window's GL_TIME_ELAPSED queries and their slot
    std::unordered_map<GLuint, double> elapsedResults;  // id -> ms read by the plug-in
    bool drainSections = false;
    std::vector<std::pair<int, double>> sectionWallMs;  // slot, drained wall time of each timed section
    // Slot, start and open flag describe the one section in flight. A single set is enough because
    // GL allows only one active query per target.
    int sectionSlot = -1;
    double sectionStart = 0.0;
    bool sectionOpen = false;
    bool tracking = false;
    GpuMemoryLedger ledger;
};

// Aborts instead of returning null, so callers use the handle unchecked. RTLD_LOCAL keeps the
// library's symbols out of the global scope, where the plug-in has to find the executable's
// definitions first.
void* library(const char* name) {
    void* handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "bench: cannot open %s: %s\n", name, dlerror());
        std::abort();
    }
    return handle;
}

// The real entry point, from the vendor-neutral GL library that every core function lives in.
void* realGl(const char* name) {
    // Opened once and never closed, so the function pointers that the wrappers cache stay valid.
    // Looking up through this handle finds the library's own symbol; a global lookup could return
    // the export below and make a wrapper call itself.
    static void* gl = library("libOpenGL.so.0");
    void* fn = dlsym(gl, name);
    if (!fn) {
        std::fprintf(stderr, "bench: libOpenGL has no %s\n", name);
        std::abort();
    }
    return fn;
}

// The cast is unchecked: Fn has to match the GL function's exact signature. Each caller keeps the
// result in a static local, so the lookup happens once per wrapper.
template <typename Fn>
Fn real(const char* name) {
    return reinterpret_cast<Fn>(realGl(name));
}

// The steady clock cannot be set back or forward while a section runs, so differences between two
// readings are true durations.
double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Waits for everything issued so far, without counting it as the plug-in's.
void drain() {
    static auto fn = reinterpret_cast<void (*)()>(realGl("glFinish"));
    fn();
}

// A function-local static is built on first use, so a GL call made during static initialisation
// still finds a constructed state.
State& state() {
    static State s;
    return s;
}

// Outside the counting window this does nothing, which is why wrappers can call it
// unconditionally.
void count(SyncCall call) {
    if (state().counting) ++state().counts[call];
}

// Asks the driver through the real pointer, so this probe is neither counted nor recorded as a
// read by the plug-in. The availability query itself does not wait for the result.
bool resultReady(GLuint id) {
    static auto getuiv = real<void (*)(GLuint, GLenum, GLuint*)>("glGetQueryObjectuiv");
    GLuint available = 0;
    getuiv(id, kQueryResultAvailable, &available);
    return available != 0;
}

// A GL_QUERY_RESULT read waits for the GPU unless the result is already there.
void beforeResultRead(GLuint id, GLenum pname) {
    // Testing the window first spares the driver an extra query when nothing is being counted.
    if (state().counting && pname == kQueryResult && !resultReady(id)) count(kQueryResultUnready);
}

// Keeps a result only if its query was begun as a time-elapsed query since the last take; other
// query kinds and availability reads are dropped. The driver reports nanoseconds, so 2500000 is
// stored as 2.5 ms. Reading the same query again overwrites the value.
void recordElapsed(GLuint id, GLenum pname, double ns) {
    State& s = state();
    if (!s.counting || pname != kQueryResult) return;
    for (const auto& begun : s.begunElapsed)
        if (begun.first == id) {
            s.elapsedResults[id] = ns / 1e6;
            return;
        }
}

// The name bound to a binding point now (the real query, never counted).
GLuint boundName(GLenum bindingQuery) {
    static auto fn = real<void (*)(GLenum, GLint*)>("glGetIntegerv");
    GLint name = 0;
    // A binding query of 0 skips the driver call and yields name 0.
    if (bindingQuery) fn(bindingQuery, &name);
    return static_cast<GLuint>(name);
}

// ---- wrappers handed out by the get-proc-address functions

void texStorage2D(GLenum target, GLsizei levels, GLenum internalFormat, GLsizei width, GLsizei height) {
    static auto fn = real<void (*)(GLenum, GLsizei, GLenum, GLsizei, GLsizei)>("glTexStorage2D");
    // The storage call leaves the binding alone, so the name read afterwards is the texture that
    // was just allocated.
    fn(target, levels, internalFormat, width, height);
    if (state().tracking && target == kTexture2D)
        state().ledger.texStorage(boundName(kTextureBinding2D), levels, internalFormat, width, height);
}
void bufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    static auto fn = real<void (*)(GLenum, GLsizeiptr, const void*, GLenum)>("glBufferData");
    fn(target, size, data, usage);
    if (state().tracking) state().ledger.bufferData(boundName(bufferBindingQuery(target)), size);
}
void deleteBuffers(GLsizei n, const GLuint* names) {
    static auto fn = real<void (*)(GLsizei, const GLuint*)>("glDeleteBuffers");
    if (state().tracking && names)
        for (GLsizei i = 0; i < n; ++i) state().ledger.deleteBuffer(names[i]);
    fn(n, names);
}
void objectLabel(GLenum identifier, GLuint name, GLsizei length, const GLchar* label) {
    static auto fn = real<void (*)(GLenum, GLuint, GLsizei, const GLchar*)>("glObjectLabel");
    fn(identifier, name, length, label);
    if (!state().tracking) return;
    // GL's length rule: a negative length means the label ends at its null character, otherwise
    // exactly that many characters count. With length 4, "blurpass" becomes "blur". A null label
    // becomes an empty string.
    const std::string text = !label       ? std::string()
                             : length < 0 ? std::string(label)
                                          : std::string(label, length);
    // Labels on other kinds of object, such as programs, are forwarded but leave no trace in the
    // ledger.
    if (identifier == kTextureLabel) state().ledger.labelTexture(name, text);
    if (identifier == kBufferLabel) state().ledger.labelBuffer(name, text);
}

GLenum clientWaitSync(GLsync sync, GLbitfield flags, GLuint64 timeout) {
    static auto fn = real<GLenum (*)(GLsync, GLbitfield, GLuint64)>("glClientWaitSync");
    // Counted whatever the timeout, so a poll with timeout 0 counts as much as a real wait.
    count(kClientWaitSync);
    return fn(sync, flags, timeout);
}
void* mapBuffer(GLenum target, GLenum access) {
    static auto fn = real<void* (*)(GLenum, GLenum)>("glMapBuffer");
    count(kMapBuffer);
    return fn(target, access);
}
void* mapBufferRange(GLenum target, GLintptr offset, GLsizeiptr length, GLbitfield access) {
    static auto fn = real<void* (*)(GLenum, GLintptr, GLsizeiptr, GLbitfield)>("glMapBufferRange");
    count(kMapBuffer);
    return fn(target, offset, length, access);
}
// The section slot of a time-elapsed query: its place in the batch of kSectionSlots names the
// pass timing makes in one call (one query per section, in section order); without such a batch,
// the order in which the window began them.
int slotOf(GLuint id) {
    // If a batch of eight holds names 11 to 18, query 13 gets slot 2, even when earlier sections
    // were skipped this frame. Batches of another size are passed over; with no match, the first
    // query begun gets slot 0, the next slot 1.
    State& s = state();
    for (const auto& batch : s.batches)
        if (batch.size() == static_cast<std::size_t>(interposer::kSectionSlots))
            for (std::size_t i = 0; i < batch.size(); ++i)
                if (batch[i] == id) return static_cast<int>(i);
    return static_cast<int>(s.begunElapsed.size());
}
void genQueries(GLsizei n, GLuint* ids) {
    static auto fn = real<void (*)(GLsizei, GLuint*)>("glGenQueries");
    fn(n, ids);
    // Recorded even outside the counting window, because the plug-in may create its queries long
    // before the first counted frame. The names are only known after the real call has filled the
    // array.
    if (n > 0 && ids) state().batches.emplace_back(ids, ids + n);
}
void beginQuery(GLenum target, GLuint id) {
    static auto fn = real<void (*)(GLenum, GLuint)>("glBeginQuery");
    State& s = state();
    if (s.counting && target == kTimeElapsed) {
        // The slot is worked out before the query is added, since the fallback uses the current
        // list size as the slot.
        const int slot = slotOf(id);
        s.begunElapsed.emplace_back(id, slot);
        if (s.drainSections) {
            // The drain comes before the clock starts, so work left over from earlier passes is
            // not charged to this section.
            drain();
            s.sectionStart = nowMs();
            s.sectionOpen = true;
            s.sectionSlot = slot;
        }
    }
    fn(target, id);
}
void endQuery(GLenum target) {
    static auto fn = real<void (*)(GLenum)>("glEndQuery");
    State& s = state();
    if (s.counting && target == kTimeElapsed && s.drainSections && s.sectionOpen) {
        // The drain comes before the clock is read, so the time includes the GPU finishing this
        // section's draws. It also falls inside the query, which ends only at the forwarded call
        // below.
        drain();
        s.sectionWallMs.emplace_back(s.sectionSlot, nowMs() - s.sectionStart);
        s.sectionOpen = false;
    }
    fn(target);
}
void getQueryObjectiv(GLuint id, GLenum pname, GLint* params) {
    static auto fn = real<void (*)(GLuint, GLenum, GLint*)>("glGetQueryObjectiv");
    // Has to come before the real read: that read waits for the result, after which every query
    // would look ready.
    beforeResultRead(id, pname);
    fn(id, pname, params);
    if (params) recordElapsed(id, pname, static_cast<double>(*params));
}
void getQueryObjectuiv(GLuint id, GLenum pname, GLuint* params) {
    static auto fn = real<void (*)(GLuint, GLenum, GLuint*)>("glGetQueryObjectuiv");
    beforeResultRead(id, pname);
    fn(id, pname, params);
    if (params) recordElapsed(id, pname, static_cast<double>(*params));
}
void getQueryObjecti64v(GLuint id, GLenum pname, GLint64* params) {
    static auto fn = real<void (*)(GLuint, GLenum, GLint64*)>("glGetQueryObjecti64v");
    beforeResultRead(id, pname);
    fn(id, pname, params);
    if (params) recordElapsed(id, pname, static_cast<double>(*params));
}
void getQueryObjectui64v(GLuint id, GLenum pname, GLuint64* params) {
    static auto fn = real<void (*)(GLuint, GLenum, GLuint64*)>("glGetQueryObjectui64v");
    beforeResultRead(id, pname);
    fn(id, pname, params);
    if (params) recordElapsed(id, pname, static_cast<double>(*params));
}

}  // namespace

// ---- exported: the OpenGL 1.1 entry points a plug-in imports directly

extern "C" {

// Default visibility and C linkage keep the symbol exported under its plain GL name, which the
// plug-in's import binds to.
__attribute__((visibility("default"))) void glFinish() {
    static auto fn = real<void (*)()>("glFinish");
    count(kFinish);
    fn();
}
__attribute__((visibility("default"))) void glFlush() {
    static auto fn = real<void (*)()>("glFlush");
    count(kFlush);
    fn();
}
__attribute__((visibility("default"))) void glReadPixels(GLint x, GLint y, GLsizei width, GLsizei height,
                                                         GLenum format, GLenum type, void* pixels) {
    static auto fn = real<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>("glReadPixels");
    // Counted even when a pixel pack buffer is bound and the read may return without waiting.
    count(kReadPixels);
    fn(x, y, width, height, format, type, pixels);
}
__attribute__((visibility("default"))) void glTexImage2D(GLenum target, GLint level, GLint internalFormat,
                                                         GLsizei width, GLsizei height, GLint border,
                                                         GLenum format, GLenum type, const void* pixels) {
    static auto fn =
        real<void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*)>(
            "glTexImage2D");
    fn(target, level, internalFormat, width, height, border, format, type, pixels);
    // Only the plain 2D target is tracked; cube map faces and proxy targets are forwarded without
    // an entry.
    if (state().tracking && target == kTexture2D)
        state().ledger.texImage(boundName(kTextureBinding2D), level, static_cast<GLenum>(internalFormat),
                                width, height);
}
__attribute__((visibility("default"))) void glDeleteTextures(GLsizei n, const GLuint* names) {
    static auto fn = real<void (*)(GLsizei, const GLuint*)>("glDeleteTextures");
    if (state().tracking && names)
        for (GLsizei i = 0; i < n; ++i) state().ledger.deleteTexture(names[i]);
    fn(n, names);
}
__attribute__((visibility("default"))) void glGetTexImage(GLenum target, GLint level, GLenum format,
                                                          GLenum type, void* pixels) {
    static auto fn = real<void (*)(GLenum, GLint, GLenum, GLenum, void*)>("glGetTexImage");
    count(kGetTexImage);
    fn(target, level, format, type, pixels);
}

}  // extern "C"

namespace {

using ProcAddress = void (*)();

// The wrapper for a watched name, nullptr for every other name.
ProcAddress wrapperFor(const char* name) {
    struct Entry {
        const char* name;
        ProcAddress wrapper;
    };
    // The ARB names share the wrapper of the core name, which forwards to the core function. The
    // scan over this table runs per lookup, not per GL call.
    static const Entry kEntries[] = {
        {"glClientWaitSync", reinterpret_cast<ProcAddress>(&clientWaitSync)},
        {"glMapBuffer", reinterpret_cast<ProcAddress>(&mapBuffer)},
        {"glMapBufferARB", reinterpret_cast<ProcAddress>(&mapBuffer)},
        {"glMapBufferRange", reinterpret_cast<ProcAddress>(&mapBufferRange)},
        {"glGenQueries", reinterpret_cast<ProcAddress>(&genQueries)},
        {"glBeginQuery", reinterpret_cast<ProcAddress>(&beginQuery)},
        {"glEndQuery", reinterpret_cast<ProcAddress>(&endQuery)},
        {"glGetQueryObjectiv", reinterpret_cast<ProcAddress>(&getQueryObjectiv)},
        {"glGetQueryObjectuiv", reinterpret_cast<ProcAddress>(&getQueryObjectuiv)},
        {"glGetQueryObjecti64v", reinterpret_cast<ProcAddress>(&getQueryObjecti64v)},
        {"glGetQueryObjectui64v", reinterpret_cast<ProcAddress>(&getQueryObjectui64v)},
        {"glTexStorage2D", reinterpret_cast<ProcAddress>(&texStorage2D)},
        {"glBufferData", reinterpret_cast<ProcAddress>(&bufferData)},
        {"glBufferDataARB", reinterpret_cast<ProcAddress>(&bufferData)},
        {"glDeleteBuffers", reinterpret_cast<ProcAddress>(&deleteBuffers)},
        {"glDeleteBuffersARB", reinterpret_cast<ProcAddress>(&deleteBuffers)},
        {"glObjectLabel", reinterpret_cast<ProcAddress>(&objectLabel)},
        // Core names a loader may also look up rather than import.
        {"glFinish", reinterpret_cast<ProcAddress>(&glFinish)},
        {"glFlush", reinterpret_cast<ProcAddress>(&glFlush)},
        {"glReadPixels", reinterpret_cast<ProcAddress>(&glReadPixels)},
        {"glGetTexImage", reinterpret_cast<ProcAddress>(&glGetTexImage)},
        {"glTexImage2D", reinterpret_cast<ProcAddress>(&glTexImage2D)},
        {"glDeleteTextures", reinterpret_cast<ProcAddress>(&glDeleteTextures)},
    };
    if (!name) return nullptr;
    for (const Entry& e : kEntries)
        if (std::strcmp(e.name, name) == 0) return e.wrapper;
    return nullptr;
}

ProcAddress answer(const char* name, ProcAddress realAddress) {
    // Set for every lookup, found or not: it shows that the request came through these functions.
    state().resolved = true;
    if (!realAddress) return nullptr;  // not offered by the driver: never pretend it is
    ProcAddress w = wrapperFor(name);
    return w ? w : realAddress;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ProcAddress glXGetProcAddressARB(const unsigned char* name) {
    // The library is opened on the first lookup, so a process that never asks GLX does not need
    // it. Searching its handle skips the export of the same name here, which would otherwise
    // recurse. If the symbol is missing, lookups answer null.
    static auto fn = reinterpret_cast<ProcAddress (*)(const unsigned char*)>(
        dlsym(library("libGLX.so.0"), "glXGetProcAddressARB"));
    return answer(reinterpret_cast<const char*>(name), fn ? fn(name) : nullptr);
}
__attribute__((visibility("default"))) ProcAddress glXGetProcAddress(const unsigned char* name) {
    return glXGetProcAddressARB(name);
}
__attribute__((visibility("default"))) ProcAddress eglGetProcAddress(const char* name) {
    static auto fn =
        reinterpret_cast<ProcAddress (*)(const char*)>(dlsym(library("libEGL.so.1"), "eglGetProcAddress"));
    return answer(name, fn ? fn(name) : nullptr);
}

}  // extern "C"

const char* syncCallName(int call) {
    // The order must follow SyncCall, since the enum value is the index. The array size is fixed
    // by kSyncCallCount, so a new enum value without a name here would leave a null pointer.
    static const char* const kNames[kSyncCallCount] = {"glFinish",
                                                       "glFlush",
                                                       "glReadPixels",
                                                       "glGetTexImage",
                                                       "glClientWaitSync",
                                                       "glMapBuffer*",
                                                       "glGetQueryObject* before available"};
    return call >= 0 && call < kSyncCallCount ? kNames[call] : "?";
}

namespace interposer {

bool resolvedThroughUs() { return state().resolved; }

// Opening a window does not zero anything: counts add up over several windows until they are
// taken.
void setCounting(bool on) { state().counting = on; }

SyncCounts takeCounts() {
    SyncCounts c = state().counts;
    state().counts = SyncCounts{};
    return c;
}

// Call it after the plug-in has read its queries: clearing the begun list means a later read of
// them is no longer recorded. If two queries share a slot, the one begun last wins.
std::vector<double> takeElapsedMs() {
    State& s = state();
    std::vector<double> out(kSectionSlots, -1.0);
    for (const auto& begun : s.begunElapsed) {
        auto it = s.elapsedResults.find(begun.first);
        // The fallback slot can run past the end: a ninth query gets slot 8 and is left out.
        if (begun.second >= 0 && begun.second < kSectionSlots && it != s.elapsedResults.end())
            out[begun.second] = it->second;
    }
    s.begunElapsed.clear();
    s.elapsedResults.clear();
    return out;
}

// Has an effect only while counting is on as well, since the query wrappers test both.
void setDrainSections(bool on) { state().drainSections = on; }

std::vector<double> takeSectionWallMs() {
    State& s = state();
    std::vector<double> out(kSectionSlots, -1.0);
    for (const auto& section : s.sectionWallMs)
        if (section.first >= 0 && section.first < kSectionSlots) out[section.first] = section.second;
    s.sectionWallMs.clear();
    // A section begun but not yet ended is dropped, so its end cannot add a time to the next take.
    s.sectionOpen = false;
    return out;
}

void setTracking(bool on) { state().tracking = on; }

// Refers to the live ledger, not a snapshot: later tracked calls and a reset show through a
// reference the caller kept.
const GpuMemoryLedger& memoryLedger() { return state().ledger; }

// Empties the ledger but leaves the tracking switch as it is.
void resetMemoryLedger() { state().ledger = GpuMemoryLedger{}; }

}  // namespace interposer
}  // namespace bench
