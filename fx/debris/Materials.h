// Debris materials: ten presets of how pieces move and look, chosen with the Material option.
#pragma once

#include <cstdint>
#include <optional>

namespace fx::debris {

// One preset. The fields reach the debris programs as the members of the same names in the
// material block (MaterialBlock.h; mCollide first scaled by the Collide parameter); mShape picks
// the shape and shading, and with flutter and glow the programs' kind (DebrisTexts.h).
struct Material {
    float mG;             // gravity; 0 <= mG < 0.5 means a light material with a small random gravity
    float mTau;           // air-drag time constant (s) at the middle piece size
    float mInherit;       // share of the body's velocity a piece takes along
    float mPop;           // outward kick along the outline normal, and the depth kick
    float mSpin;          // spin and tumble speed at birth
    float mFlutA;         // flutter amplitude
    float mFlutW;         // flutter angular frequency; 0 = no flutter
    float mStretch;       // stretch along the travel with speed
    float mExpand;        // growth over the life
    float mTwinkle;       // brightness twinkle
    float mAdditive;      // emissive share of the gas shape
    float mLife;          // life time (s) at life scale 1
    float mSizeMin;       // smallest typical radius (frame heights)
    float mSizeMax;       // largest typical radius
    float mSpawn;         // spawn rate multiplier
    float mDrip;          // > 0: drips from the underside of a slow body
    float mQuant;         // > 0.5: pieces snap to a grid of their own size
    float mTurb;          // random turbulence
    std::int32_t mShape;  // 0 torn fragment .. 8 pixel block
    float mSizeBy;        // a violent move makes bigger chunks (> 0) or smaller drops (< 0)
    float mRest;          // restitution of bounces
    float mFric;          // friction on body, floor and in tumbling
    float mCollide;       // collision strength before the Collide parameter
};

static_assert(sizeof(Material) == 23 * 4, "23 four-byte fields");

constexpr int kMaterialCount = 10;

// Rows in the order of the Material option list from index 2 on: Fragment, Solid, Leaf Paper,
// Water, Viscous, Gas Fire, Light, Sparks, Sand Dust, Digital.
extern const Material kMaterials[kMaterialCount];
// The option label of each row, in the same order.
extern const char* const kMaterialNames[kMaterialCount];

// Row for a Material option value: rounded half away from zero; 0 ("None") is no row; n >= 2
// is row n - 2; 1 ("Auto") and negatives take the effect's default row; clamped to 0..9.
std::optional<int> selectMaterial(float optionValue, int defaultRow);

}  // namespace fx::debris
