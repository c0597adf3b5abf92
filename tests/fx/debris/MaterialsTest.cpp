// The ten debris presets: every value inside what the simulation and composite programs take,
// each row's shape, flutter and glow as its composite program is chosen, the names as the
// Material option offers them, and the option value to row mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include "fx/FrameworkParams.h"
#include "fx/debris/DebrisTexts.h"
#include "fx/debris/Materials.h"

using fx::debris::kMaterialCount;
using fx::debris::kMaterialNames;
using fx::debris::kMaterials;
using fx::debris::Material;
using fx::debris::selectMaterial;

namespace {

// What the debris programs take of each field (debris_sim_fs, debris_piece, debris_table_fs,
// debris_render_fs): a drag time constant, life or spawn rate of 0 divides by zero or never
// spawns; a restitution, friction or collision share above 1 gains energy or overshoots; a
// negative stretch, growth or flutter amplitude makes the reach the bins and the composite share
// smaller than the piece; a twinkle or emissive share outside 0..1 leaves the mix it weights; a
// size push beyond +-1 takes sizes past the ends of the size range. Kicks, spin and turbulence
// are drawn symmetric around 0 and take any finite value.
struct FieldRange {
    const char* name;
    float Material::*field;
    float lo, hi;
    bool openLo;  // lo itself is outside
};

constexpr float kInf = std::numeric_limits<float>::infinity();

const FieldRange kRanges[] = {
    {"mG", &Material::mG, -kInf, kInf, false},
    {"mTau", &Material::mTau, 0.f, kInf, true},
    {"mInherit", &Material::mInherit, -kInf, kInf, false},
    {"mPop", &Material::mPop, -kInf, kInf, false},
    {"mSpin", &Material::mSpin, -kInf, kInf, false},
    {"mFlutA", &Material::mFlutA, 0.f, kInf, false},
    {"mFlutW", &Material::mFlutW, 0.f, kInf, false},
    {"mStretch", &Material::mStretch, 0.f, kInf, false},
    {"mExpand", &Material::mExpand, 0.f, kInf, false},
    {"mTwinkle", &Material::mTwinkle, 0.f, 1.f, false},
    {"mAdditive", &Material::mAdditive, 0.f, 1.f, false},
    {"mLife", &Material::mLife, 0.f, kInf, true},
    {"mSizeMin", &Material::mSizeMin, 0.f, kInf, true},
    {"mSizeMax", &Material::mSizeMax, 0.f, kInf, true},
    {"mSpawn", &Material::mSpawn, 0.f, kInf, true},
    {"mDrip", &Material::mDrip, 0.f, 1.f, false},
    {"mQuant", &Material::mQuant, 0.f, 1.f, false},
    {"mTurb", &Material::mTurb, -kInf, kInf, false},
    {"mSizeBy", &Material::mSizeBy, -1.f, 1.f, false},
    {"mRest", &Material::mRest, 0.f, 1.f, false},
    {"mFric", &Material::mFric, 0.f, 1.f, false},
    {"mCollide", &Material::mCollide, 0.f, 1.f, false},
};

}  // namespace

TEST(MaterialsTest, EveryValueIsInsideWhatTheDebrisProgramsTake) {
    static_assert(sizeof(kRanges) / sizeof(kRanges[0]) == 22, "every float field of the record");
    for (int row = 0; row < kMaterialCount; ++row) {
        const Material& m = kMaterials[row];
        SCOPED_TRACE(kMaterialNames[row]);
        for (const FieldRange& r : kRanges) {
            const float v = m.*r.field;
            EXPECT_TRUE(std::isfinite(v)) << r.name;
            EXPECT_TRUE(r.openLo ? v > r.lo : v >= r.lo) << r.name << " = " << v;
            EXPECT_LE(v, r.hi) << r.name;
        }
        EXPECT_LT(m.mSizeMin, m.mSizeMax) << "the size range";
        // Switches the programs read as > 0 (drip) and > 0.5 (grid snap): on or off, nothing between.
        EXPECT_TRUE(m.mDrip == 0.f || m.mDrip == 1.f) << m.mDrip;
        EXPECT_TRUE(m.mQuant == 0.f || m.mQuant == 1.f) << m.mQuant;
        // The flutter offset is mFlutA / max(mFlutW, 1e-3): an amplitude without a frequency would
        // throw the piece a thousand amplitudes aside.
        if (m.mFlutA > 0.f) EXPECT_GT(m.mFlutW, 0.f) << "flutter amplitude without a frequency";
    }
}

TEST(MaterialsTest, EachRowsCompositeProgramHasItsShapeFlutterAndGlow) {
    for (int row = 0; row < kMaterialCount; ++row) {
        const Material& m = kMaterials[row];
        SCOPED_TRACE(kMaterialNames[row]);
        // A shape outside 0..8 would silently draw the pixel block.
        EXPECT_GE(m.mShape, 0);
        EXPECT_LT(m.mShape, fx::debris::kShapeCount);
        const int variant = fx::debris::compositeVariantOf(m);
        EXPECT_EQ(variant / 4, m.mShape);
        EXPECT_EQ((variant & 2) != 0, m.mFlutA != 0.f || m.mFlutW != 0.f) << "flutter computed when it moves";
        // Glint and spark always light themselves, gas when its emissive share is at least half,
        // every other shape is lit: the row's emissive share says the same as its program.
        const bool glows = (variant & 1) != 0;
        EXPECT_EQ(glows, m.mAdditive >= 0.5f) << "emissive share " << m.mAdditive;
        if (m.mShape != 4) EXPECT_TRUE(m.mAdditive == 0.f || m.mAdditive == 1.f) << "only gas mixes";
    }
}

TEST(MaterialsTest, NamesAreUniqueAndTheMaterialOptionSelectsTheNamedRow) {
    std::set<std::string> seen;
    for (const char* name : kMaterialNames) {
        ASSERT_NE(name, nullptr);
        EXPECT_FALSE(std::string(name).empty());
        EXPECT_TRUE(seen.insert(name).second) << name << " twice";
    }
    const auto rows = fx::frameworkParams(0);
    const auto material = std::find_if(rows.begin(), rows.end(),
                                       [](const fx::FxParamRow& r) { return r.id == fx::FxParam::Material; });
    ASSERT_NE(material, rows.end());
    const std::vector<std::string>& options = material->spec.options;
    ASSERT_EQ(options.size(), static_cast<std::size_t>(kMaterialCount) + 2);
    EXPECT_EQ(options[0], "None");
    EXPECT_EQ(selectMaterial(0.f, 3), std::nullopt);
    EXPECT_EQ(options[1], "Auto");
    for (std::size_t i = 2; i < options.size(); ++i) {
        const std::optional<int> row = selectMaterial(static_cast<float>(i), 0);
        ASSERT_TRUE(row.has_value()) << options[i];
        EXPECT_EQ(options[i], kMaterialNames[*row]) << "option " << i;
    }
}

TEST(MaterialsTest, EveryOptionValueButNoneGivesAnExistingRow) {
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), kInf, -kInf, 1e30f, -1e30f};
    for (int defaultRow = -3; defaultRow <= kMaterialCount + 2; ++defaultRow) {
        for (float v = -4.f; v <= 16.f; v += 0.25f) {
            const std::optional<int> row = selectMaterial(v, defaultRow);
            if (std::round(v) == 0.f) {
                EXPECT_EQ(row, std::nullopt) << v;
                continue;
            }
            ASSERT_TRUE(row.has_value()) << v;
            EXPECT_GE(*row, 0) << v << " default " << defaultRow;
            EXPECT_LT(*row, kMaterialCount) << v << " default " << defaultRow;
        }
        for (float v : specials) {
            const std::optional<int> row = selectMaterial(v, defaultRow);
            ASSERT_TRUE(row.has_value()) << v;
            EXPECT_GE(*row, 0);
            EXPECT_LT(*row, kMaterialCount);
        }
    }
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
