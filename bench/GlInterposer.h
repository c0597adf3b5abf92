// Watches the GL calls a loaded plug-in makes, from inside the benchmark executable.
//
// A plug-in built with GLEW gets every entry point above OpenGL 1.1 from the loader's
// get-proc-address (Debian's libGLEW asks glXGetProcAddressARB; an EGL build would ask
// eglGetProcAddress) and imports the 1.1 ones (glFinish, glFlush, glReadPixels, glGetTexImage)
// from libOpenGL directly. The executable exports its own definitions of those symbols
// (interposer.map), and an executable's symbols come first in the process's global scope, so a
// plug-in dlopen'ed later binds to them: the get-proc-address answers wrappers for the entry
// points we watch and the real address for everything else. Every wrapper forwards to the
// real function.
//
// Counting happens only inside a window opened by the caller around its plug-in calls, so the
// benchmark's own GL work is never counted.
//
// GPU memory: the same wrappers see every texture and buffer store the plug-in allocates and
// frees (glTexImage2D and glDeleteTextures, imported; glTexStorage2D, glBufferData,
// glDeleteBuffers and glObjectLabel, looked up) inside a tracking window, and keep a ledger of
// what it holds by the section its labels name.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/GpuMemory.h"

namespace bench {

// The calls that make the CPU wait for the GPU (or may), in report order.
enum SyncCall {
    kFinish = 0,
    kFlush,
    kReadPixels,
    kGetTexImage,
    kClientWaitSync,
    kMapBuffer,           // glMapBuffer and glMapBufferRange
    kQueryResultUnready,  // glGetQueryObject*(GL_QUERY_RESULT) of a query whose result was not available yet
    kSyncCallCount
};
const char* syncCallName(int call);

using SyncCounts = std::array<std::uint64_t, kSyncCallCount>;

namespace interposer {

// The plug-in's pass timing makes its section queries in one glGenQueries call, one name per
// section in section order; a section it skips in a frame is reported as -1.
constexpr int kSectionSlots = 8;

// True once a plug-in has resolved at least one entry point through our get-proc-address, i.e.
// the interposition really took effect.
bool resolvedThroughUs();
// Opens / closes the counting window (calls outside it are forwarded but not counted).
void setCounting(bool on);
// Counts since the last take, then zero.
SyncCounts takeCounts();
// GL_TIME_ELAPSED results the plug-in read back since the last take, by section slot, in
// milliseconds; -1 for a section not begun or not read.
std::vector<double> takeElapsedMs();
// Section clock for a software renderer: when on, every GL_TIME_ELAPSED begin and end the
// plug-in issues inside the window is preceded by a full drain (glFinish, not counted), and
// the wall time between them is kept. On Mesa's llvmpipe a time-elapsed query does not cover
// its whole draw (tiles are timed one by one and the last one wins), while the CPU time of a
// drained section is exactly the GPU work of that section.
void setDrainSections(bool on);
// The drained wall times since the last take, by section slot, in milliseconds (-1: not timed).
std::vector<double> takeSectionWallMs();

// Opens / closes the memory tracking window: allocations, labels and deletions inside it go into
// the ledger (open it around every plug-in call, deinstantiate included).
void setTracking(bool on);
const GpuMemoryLedger& memoryLedger();
void resetMemoryLedger();

}  // namespace interposer
}  // namespace bench
