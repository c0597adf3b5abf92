// The measuring halves of the benchmark. Each runs in its own child process (the plug-in reads
// FX_PASS_TIMES and FX_PERF when it is loaded, so every diagnostic setting needs a fresh
// process) and hands its figures back as Records.
#pragma once

#include <string>

#include "bench/Cases.h"
#include "bench/Records.h"

namespace bench {

struct MeasureOptions {
    std::string pluginPath;
    std::string fixturePath;
    int warmupFrames = 6;
    int timedFrames = 5;
    int floorRuns = 3;
    int syncFrames = 4;
    std::string pictureDir;  // the last output frame of each case, reduced, for a visual check
    bool quick = false;      // smaller sizes and fewer frames for the memory and startup children
};

// One case: the plug-in (with FX_PASS_TIMES set by the caller), the pass-through fixture on the
// same frames, and the floor of every section. Returns the process exit code.
int measureCase(const MeasureOptions& o, const Case& c, Records& out);
// First instance in a fresh context, then a second one in the same context.
int measureInstantiate(const MeasureOptions& o, Records& out);
// Studio 3D switched on and off every 30 frames for 300 frames at 1280x720: the first frame
// after instantiate, the slowest and the median frame of the sequence (ok_bench --child toggle
// --result FILE [--plugin PATH]).
int measureToggle(const MeasureOptions& o, Records& out);
// GL synchronisation calls per frame for a few small cases, with whatever diagnostics the
// environment switches on.
int measureSyncs(const MeasureOptions& o, Records& out);
// GPU memory one instance holds after each memory scenario (bench/Scenarios.h) at each size, by
// section, and what is left after deinstantiate.
int measureMemory(const MeasureOptions& o, Records& out);
// The first frames after instantiate, or after switching a look on live after warm-up: every
// frame's time, the slowest and its index. The caller chooses the driver's shader cache.
int measureStartup(const MeasureOptions& o, const std::string& look, Records& out);

}  // namespace bench
