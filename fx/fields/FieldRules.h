// Per-frame values the analysis passes derive from parameters and the frame step. Plain
// arithmetic, no GL, so the rules can be checked on their own.
#pragma once

#include "gl/Size.h"

namespace fx::fields {

// Switch thresholds of the framework, written here once: a value is on above its threshold (the
// person scope from it). The framework's GLSL spells the same numbers where it tests the same
// uniforms, and a test reads them back out of the texts.
constexpr float kStudio3DOnAbove = 0.001f;    // Studio_3D
constexpr float kVolume3DOnAbove = 0.001f;    // Volume_3D (vol3D does nothing at or below it)
constexpr float kMotionOnAbove = 0.001f;      // Motion
constexpr float kMotionModeOnAbove = 0.5f;    // Motion_Mode
constexpr float kInertiaOnAbove = 0.f;        // Inertia
constexpr float kInertiaPreOnAbove = 0.5f;    // fxInertiaPre: the low-pass is bound
constexpr float kEdgeSmoothOnAbove = 0.001f;  // Edge_Smooth
constexpr float kDebrisOnAbove = 0.001f;      // Debris
constexpr float kPersonScopeFrom = 0.5f;      // Scope

struct Vec2 {
    float x = 0.f;
    float y = 0.f;
};

// Mask_Source index, or 2 (whole frame) when Scope is "Full Frame".
float maskModeFor(float maskSource, float scope);

// Person scope is Scope >= 0.5.
bool personScope(float scope);

// Motion on: the reveal switch is on, Motion_Mode is "Motion" and Motion is above 0.001.
bool motionOn(bool motionRevealSwitch, float motionMode, float motion);

// The stabiliser runs when a person is being smoothed or motion needs a calm input.
bool stabiliserWanted(bool personScope, float edgeSmooth, bool motionOn);

// Share of a small change that survives one frame: (0.9 * Edge_Smooth)^(60 * step), so the share
// surviving one second is the same at any frame rate. Edge_Smooth is held to its 0..1 range.
float smoothingRetention(float edgeSmooth, float frameStepSeconds);
// The least share of any change that passes in one frame: 1 - retention.
float smoothingFloor(float edgeSmooth, float frameStepSeconds);
// Mask smoothing follows the input exactly when Edge_Smooth is (nearly) off.
float maskSmoothingFloor(float edgeSmooth, float frameStepSeconds);

// Trail retention per frame: clamp(Motion_Decay, 0, 0.999)^(60 * step).
float motionDecayFactor(float motionDecay, float frameStepSeconds);

// Motion_Sens held to its 0..1 range: beyond it the threshold ramp of the motion field would run
// backwards.
float motionSensitivity(float motionSens);
// Luma or weighted alpha change from which the history counts a pixel as changed.
float historyThreshold(float motionSens);

// The stabiliser and history run at the input's allocation size, lowered to the render
// resolution per axis when the render is scaled down.
gl::Size stabiliserSize(unsigned hardwareWidth, unsigned hardwareHeight, float renderScale,
                        const gl::Size& renderResolution);

// Large outputs low-pass the displacement once at field resolution (more than 4,000,000 pixels).
bool largeRender(bool genericInertiaSwitch, const gl::Size& renderResolution);

}  // namespace fx::fields
