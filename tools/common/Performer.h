// The built-in clip: a procedurally drawn dancer who walks in, dances, stands still, walks on,
// turns and walks back, on an 18-second loop. Made of shaded capsules with clothing colours
// and cloth texture so that every mode of an effect has edges, gradients and detail to work
// on, and a body that moves, stops and turns for the motion and inertia passes.
// Deterministic: the same frame time and size always give the same pixels.
#pragma once

#include "tools/common/Image.h"

namespace tools::common {

enum class PerformerBackdrop {
    Transparent,  // straight alpha = the person
    Black,        // opaque, the person on black (for luma keying)
    GreenScreen,  // opaque, the person before an unevenly lit green screen with camera noise
};

constexpr double kPerformerLoopSeconds = 18.0;

// The frame at clip time `seconds` (frame index / frame rate), straight alpha.
Image renderPerformer(int width, int height, double seconds, PerformerBackdrop backdrop);

}  // namespace tools::common
