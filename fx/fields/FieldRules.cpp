/*
 * Turns the effect's controls and the frame step into pass switches, blend factors and sizes.
 * Nothing is kept between calls. Smoothing and decay strengths apply per 1/60 s and are raised to
 * 60 times the step, so the fade over a second does not depend on frame rate.
 */
#include "fx/fields/FieldRules.h"

#include <algorithm>
#include <cmath>

namespace fx::fields {

float maskModeFor(float maskSource, float scope) { return scope < kPersonScopeFrom ? 2.f : maskSource; }

bool personScope(float scope) { return scope >= kPersonScopeFrom; }

bool motionOn(bool motionRevealSwitch, float motionMode, float motion) {
    return motionRevealSwitch && motionMode > kMotionModeOnAbove && motion > kMotionOnAbove;
}

bool stabiliserWanted(bool person, float edgeSmooth, bool motion) {
    return (person && edgeSmooth > kEdgeSmoothOnAbove) || motion;
}

// With edgeSmooth 1, a 1/60 s step retains 0.9 and a 1/30 s step 0.81.
float smoothingRetention(float edgeSmooth, float frameStepSeconds) {
    const double base = 0.9 * std::clamp(static_cast<double>(edgeSmooth), 0.0, 1.0);
    return static_cast<float>(std::pow(base, 60.0 * static_cast<double>(frameStepSeconds)));
}

float smoothingFloor(float edgeSmooth, float frameStepSeconds) {
    return 1.f - smoothingRetention(edgeSmooth, frameStepSeconds);
}

// With smoothing off the floor is exactly 1, even on a zero step, where the power would give 0.
float maskSmoothingFloor(float edgeSmooth, float frameStepSeconds) {
    return edgeSmooth > kEdgeSmoothOnAbove ? smoothingFloor(edgeSmooth, frameStepSeconds) : 1.f;
}

float motionDecayFactor(float motionDecay, float frameStepSeconds) {
    // The cap below 1 makes even a full decay setting fade.
    const double base = std::clamp(static_cast<double>(motionDecay), 0.0, 0.999);
    return static_cast<float>(std::pow(base, 60.0 * static_cast<double>(frameStepSeconds)));
}

float motionSensitivity(float motionSens) { return std::clamp(motionSens, 0.f, 1.f); }

// Falls from 0.14 at sensitivity 0 to 0.03 at 1.
float historyThreshold(float motionSens) { return 0.14f - 0.11f * motionSensitivity(motionSens); }

gl::Size stabiliserSize(unsigned hardwareWidth, unsigned hardwareHeight, float renderScale,
                        const gl::Size& renderResolution) {
    // A nonsense allocation size from the host must not wrap to a negative int; GL refuses
    // anything this large anyway and the stabiliser is then skipped.
    constexpr unsigned kMaxSide = 1u << 16;
    gl::Size s{static_cast<int>(std::clamp(hardwareWidth, 1u, kMaxSide)),
               static_cast<int>(std::clamp(hardwareHeight, 1u, kMaxSide))};
    if (renderScale < 0.999f) {
        s.width = std::min(s.width, renderResolution.width);
        s.height = std::min(s.height, renderResolution.height);
    }
    return s;
}

// 2560 x 1440 (3,686,400 pixels) is not large, 3840 x 2160 is; doubles keep the product from
// overflowing int.
bool largeRender(bool genericInertiaSwitch, const gl::Size& renderResolution) {
    return genericInertiaSwitch &&
           static_cast<double>(renderResolution.width) * static_cast<double>(renderResolution.height) >
               4000000.0;
}

}  // namespace fx::fields
