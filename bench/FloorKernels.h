// The cost floor of a section, measured: for every pass of the section a tiny kernel that does
// the same texture reads per texel (same formats, sizes and target) with trivial arithmetic,
// timed like the plug-in's sections: drained before and after, wall clock between. Needs a current GL
// context.
#pragma once

#include <string>
#include <vector>

#include "bench/Cases.h"

namespace bench {

// Smear's look-back replayed in the main pass's floor: the same bands drag (hash of the band and
// the tick of Rate at the host's time), and a pixel of a dragged band outside the person reads
// the input's coverage every fifteenth of the drag back until the first person pixel, on the
// plug-in's own input of the frame, as segment.glsl does.
struct SmearReplay {
    unsigned input = 0;  // the frame's input texture (premultiplied, the render's size)
    float amount = 0.6f;
    float tick = 0.f;  // floor(time * Rate)
};
// The text the look-back adds to the main floor (reads its first input, t0, as the pass reads
// inputTexture); public so it can be checked.
std::string smearReplayText();

// The kernel's fragment shader for one pass (public so its text can be checked and shown);
// `extra` is GLSL run before the output is written (it may read the inputs and add to acc).
std::string floorShaderText(const FloorPass& pass, const std::string& extra = "");

struct FloorTiming {
    double ms = 0.0;       // median drained wall time over the timed runs
    double queryMs = 0.0;  // median GL_TIME_ELAPSED reading of the same runs
    bool ok = false;
    std::string error;
};

// Compiles, draws `warmup` times untimed, then `runs` times timed; median GPU time. With a Smear
// replay the pass's first input is the plug-in's own input and the look-back is added.
FloorTiming timeFloorPass(const FloorPass& pass, int warmup, int runs, const SmearReplay* smear = nullptr);

// The debris composite's floor with its data-dependent reads replayed: the plug-in's own
// textures of its last frame (the effect it composited over, an atlas, the piece table and the
// bins), read at the addresses the composite reads them: the two bin words of the pixel's tile,
// one table row for every piece the tile lists (the shadow row in the floor band, the reach row
// and the reach test for the others), the five effect taps where a piece reaches the pixel and,
// for each such piece, its table rows and an atlas read. What the composite does beyond that is
// its arithmetic.
struct DebrisReplay {
    unsigned effect = 0, atlas = 0, table = 0, bins = 0;  // texture names (bins: RGBA32UI)
    int width = 0, height = 0;  // the composite's viewport (the host's)
    DebrisReads reads;
};
// The replay kernel's fragment shader (public so its text can be checked).
std::string debrisReplayShaderText(const DebrisReads& reads);
FloorTiming timeDebrisReplay(const DebrisReplay& replay, int warmup, int runs);

}  // namespace bench
