// The ten debris presets against the published table, written here field by field (one line per
// field, one column per material) so a transposed or shifted value in the preset rows shows up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>

#include "fx/debris/Materials.h"

using fx::debris::kMaterials;
using fx::debris::Material;
using fx::debris::selectMaterial;

namespace {

struct FieldRow {
    const char* name;
    float values[10];  // Fragment, Solid, Leaf Paper, Water, Viscous, Gas Fire, Light, Sparks, Sand Dust,
                       // Digital
};

// clang-format off
const FieldRow kTable[] = {
    {"mG",        {0.03f, 4.9f, 4.9f, 4.9f, 4.9f, -0.9f, 0.f, 2.2f, 4.9f, 3.f}},
    {"mTau",      {0.3f, 2.5f, 0.09f, 1.5f, 0.9f, 0.45f, 0.35f, 0.7f, 0.22f, 0.6f}},
    {"mInherit",  {2.f, 1.2f, 1.4f, 1.3f, 0.9f, 0.8f, 0.7f, 1.6f, 1.1f, 1.f}},
    {"mPop",      {0.13f, 0.35f, 0.2f, 0.45f, 0.15f, 0.1f, 0.08f, 0.3f, 0.15f, 0.12f}},
    {"mSpin",     {3.5f, 6.f, 1.5f, 0.f, 0.f, 0.8f, 0.f, 0.f, 0.f, 0.f}},
    {"mFlutA",    {0.f, 0.f, 0.28f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f}},
    {"mFlutW",    {0.f, 0.f, 5.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f}},
    {"mStretch",  {0.f, 0.f, 0.f, 0.12f, 0.25f, 0.f, 0.f, 0.35f, 0.05f, 0.f}},
    {"mExpand",   {0.f, 0.f, 0.f, 0.f, 0.f, 2.2f, 0.f, 0.f, 0.f, 0.f}},
    {"mTwinkle",  {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.3f, 0.f, 0.f}},
    {"mAdditive", {0.f, 0.f, 0.f, 0.f, 0.f, 0.5f, 1.f, 1.f, 0.f, 0.f}},
    {"mLife",     {1.8f, 2.2f, 3.f, 1.4f, 1.6f, 2.f, 1.f, 0.9f, 1.6f, 1.2f}},
    {"mSizeMin",  {0.012f, 0.012f, 0.016f, 0.004f, 0.008f, 0.02f, 0.006f, 0.004f, 0.003f, 0.008f}},
    {"mSizeMax",  {0.034f, 0.03f, 0.032f, 0.012f, 0.022f, 0.045f, 0.016f, 0.01f, 0.007f, 0.02f}},
    {"mSpawn",    {1.f, 1.f, 1.f, 2.2f, 1.f, 1.2f, 1.6f, 2.f, 3.f, 1.2f}},
    {"mDrip",     {0.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 0.f, 0.f, 0.f}},
    {"mQuant",    {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f}},
    {"mTurb",     {0.f, 0.f, 0.f, 0.f, 0.f, 0.25f, 0.05f, 0.f, 0.02f, 0.f}},
    {"mShape",    {0, 1, 2, 3, 3, 4, 5, 6, 7, 8}},
    {"mSizeBy",   {0.3f, 1.f, 0.5f, -1.f, -0.5f, 1.f, 0.f, -0.3f, 0.f, 0.5f}},
    {"mRest",     {0.25f, 0.45f, 0.1f, 0.05f, 0.f, 0.f, 0.f, 0.5f, 0.2f, 0.3f}},
    {"mFric",     {0.4f, 0.3f, 0.6f, 0.25f, 0.9f, 0.05f, 0.f, 0.2f, 0.5f, 0.3f}},
    {"mCollide",  {1.f, 1.f, 1.f, 1.f, 1.f, 1.f, 0.f, 1.f, 1.f, 1.f}},
};
// clang-format on

float field(const Material& m, int f) {
    const float v[] = {m.mG,
                       m.mTau,
                       m.mInherit,
                       m.mPop,
                       m.mSpin,
                       m.mFlutA,
                       m.mFlutW,
                       m.mStretch,
                       m.mExpand,
                       m.mTwinkle,
                       m.mAdditive,
                       m.mLife,
                       m.mSizeMin,
                       m.mSizeMax,
                       m.mSpawn,
                       m.mDrip,
                       m.mQuant,
                       m.mTurb,
                       static_cast<float>(m.mShape),
                       m.mSizeBy,
                       m.mRest,
                       m.mFric,
                       m.mCollide};
    return v[f];
}

}  // namespace

TEST(MaterialsTest, PresetsMatchTheTableFieldByField) {
    static_assert(sizeof(kTable) / sizeof(kTable[0]) == 23, "every field of the record");
    for (int f = 0; f < 23; ++f)
        for (int row = 0; row < fx::debris::kMaterialCount; ++row)
            EXPECT_EQ(field(kMaterials[row], f), kTable[f].values[row])
                << kTable[f].name << " of row " << row;
}

TEST(MaterialsTest, RecordIsTwentyTwoFloatsAndOneIntegerInTableOrder) {
    // The shape sits between mTurb and mSizeBy as a 32-bit integer.
    EXPECT_EQ(offsetof(Material, mShape), 18 * 4u);
    EXPECT_EQ(offsetof(Material, mCollide), 22 * 4u);
    static_assert(std::is_same<decltype(Material::mShape), std::int32_t>::value, "integer shape");
}

TEST(MaterialsTest, SelectMaterialRoundsMapsAndClamps) {
    struct Case {
        float value;
        int defaultRow;
        std::optional<int> row;
    };
    const Case cases[] = {
        {0.f, 9, std::nullopt},   // None
        {0.4f, 9, std::nullopt},  // rounds to None
        {-0.4f, 9, std::nullopt},
        {1.f, 9, 9},  // Auto: the effect's default
        {1.f, 3, 3},
        {0.5f, 4, 4},  // half rounds away from zero: Auto
        {1.5f, 4, 0},  // ... and to Fragment
        {2.f, 9, 0},
        {3.f, 9, 1},
        {4.f, 9, 2},
        {5.f, 9, 3},
        {6.f, 9, 4},
        {7.f, 9, 5},
        {8.f, 9, 6},
        {9.f, 9, 7},
        {10.f, 9, 8},
        {11.f, 9, 9},
        {10.6f, 0, 9},  // rounds to 11
        {12.f, 9, 9},   // beyond the list
        {250.f, 2, 9},
        {1e30f, 2, 9},
        {-1.f, 5, 5},  // negatives take the default
        {-0.6f, 5, 5},
        {-7.f, 2, 2},
        {1.f, 12, 9},  // a default outside the table is clamped
        {1.f, -3, 0},
        {std::numeric_limits<float>::quiet_NaN(), 9, 9},  // nonsense from a host: Auto
    };
    for (const Case& c : cases)
        EXPECT_EQ(selectMaterial(c.value, c.defaultRow), c.row) << "value " << c.value;
}
