// The cost floor of a section, measured: for every pass of the section a tiny kernel that does
// the same texture reads per texel (same formats, sizes and target) with trivial arithmetic,
// timed like the plug-in's sections: drained before and after, wall clock between. Needs a current GL
// context.
#pragma once

#include <string>
#include <vector>

#include "bench/Cases.h"

namespace bench {

// The kernel's fragment shader for one pass (public so its text can be checked and shown).
std::string floorShaderText(const FloorPass& pass);

struct FloorTiming {
    double ms = 0.0;       // median drained wall time over the timed runs
    double queryMs = 0.0;  // median GL_TIME_ELAPSED reading of the same runs
    bool ok = false;
    std::string error;
};

// Compiles, draws `warmup` times untimed, then `runs` times timed; median GPU time.
FloorTiming timeFloorPass(const FloorPass& pass, int warmup, int runs);

}  // namespace bench
