// Low-resolution analysis targets (480 wide, height from the host aspect), their ping-pong
// pairs and warm-up counters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gl/RenderTarget.h"

namespace fx::fields {

constexpr int kFieldWidth = 480;

// Two targets and the index of the newest; a pass reads newest() and writes into back(), then
// flips. The index survives re-creation of the targets.
struct PingPong {
    gl::RenderTarget member[2];
    int index = 0;

    const gl::RenderTarget& newest() const { return member[index]; }
    gl::RenderTarget& back() { return member[index ^ 1]; }
    void flip() { index ^= 1; }
    bool valid() const { return member[0].valid() && member[1].valid(); }
    // Both members made anew at this size and cleared (a new texture may hold anything); false,
    // with neither kept, when one cannot be made. The members are labelled `label` 0 and 1.
    bool make(int width, int height, std::uint32_t internalFormat, std::string_view label = {});
    void release() {
        member[0].release();
        member[1].release();
    }
};

// Frames a chain runs after a (re)start before it reads its own history.
constexpr int kWarmUpFrames = 2;

// Warm-up: `warm` is 1 only once the counter has run down, so the first two frames after a
// (re)start never read stale or cleared history.
struct WarmUp {
    int counter = kWarmUpFrames;
    float warm() const { return counter <= 0 ? 1.f : 0.f; }
    void restart() { counter = kWarmUpFrames; }
    void afterDraw() {
        if (counter > 0) --counter;
    }
};

// max(16, nearest(480 * max(1,h) / max(1,w))), halves away from zero, in double precision.
int fieldHeightFor(unsigned viewportWidth, unsigned viewportHeight);


}  // namespace fx::fields
