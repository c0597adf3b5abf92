// The debris atlas and composite programs: snapshots of newborn pieces, the effect unchanged
// without living pieces, pieces in front of and behind the performer, and valid premultiplied
// output for every material.
#include <cmath>
#include <random>
#include <vector>

#include "fx/debris/Debris.h"
#include "gl/GlScopes.h"
#include "tests/fx/debris/DebrisGLTestKit.h"

using namespace fieldtest;
using debristest::isValidPremultiplied;
using debristest::PieceState;
using fx::debris::kPieceCount;

namespace {

// At 64 by 36 the proportion is 16/9 and texels are square in height units: 1/64 of the width
// times 16/9 equals 1/36 of the height. The tests below rely on this when they measure distances
// from a piece.
constexpr int kW = 64, kH = 36;
constexpr float kAspect = static_cast<float>(kW) / kH;

// Runs the table and composite passes over an effect and a hand-set piece state and reads the
// picture back, so a test only has to choose state, material, atlas and clock.
class DebrisRenderGLTest : public debristest::DebrisPassTest {
protected:
    Image composite(const Image& effect, const PieceState& st, const fx::debris::Material& m,
                    const Image* atlas = nullptr, float pieceClock = 1.25f) {
        fx::debris::CompositeInputs in;
        in.composition = targetWith(effect).texture();
        // Without an atlas every tile is one flat premultiplied yellow: straight colour 0.9, 0.8,
        // 0.1 times alpha 0.9 gives 0.81, 0.72, 0.09.
        in.atlas = atlas ? targetWith(*atlas, GL_RGBA8).texture()
                         : targetWith(Image::filled(fx::debris::kAtlasWidth, fx::debris::kAtlasHeight, 0.81f,
                                                    0.72f, 0.09f, 0.9f),
                                      GL_RGBA8)
                               .texture();
        std::uint32_t state[fx::debris::kStateTextures];
        for (int s = 0; s < 4; ++s) state[s] = targetWith(st.s[s]).texture();
        in.material = materialBlock(m);
        in.noBins = noBins();
        fx::debris::TableUniforms tu;
        tu.aspect = kAspect;
        // The clock enters through the table uniforms only; the composite sees its effect in the
        // table's texels.
        tu.pieceClock = pieceClock;
        // Must follow the atlas and state uploads, since the table pass reads both, and precede
        // the composite, which takes the finished table as input.
        in.table = pieceTable(m, state, in.atlas, tu);
        fx::debris::CompositeUniforms u;
        u.aspect = kAspect;
        // Same size as the effect, so output texel centres fall on effect texel centres and an
        // uncovered texel can be compared almost exactly.
        gl::RenderTarget& out = target(effect.width, effect.height);
        {
            gl::ScopedFramebuffer bind(out.framebuffer());
            gl::ScopedViewport keep;
            glViewport(0, 0, out.width(), out.height());
            fx::debris::compositePass(compositeProgram(m), m_quad, in, u);
        }
        return read(out);
    }
};

// An effect with colour and alpha varying over the picture, premultiplied.
Image gradientEffect() {
    // Each colour is a fraction of at most 0.8 times alpha, so the picture is valid premultiplied
    // before any piece is drawn. Alpha stays at 0.25 or more.
    return referenceImage(kW, kH, [](int x, int y) {
        const float a = 0.25f + 0.75f * centre(x, kW);
        return V4{0.8f * centre(x, kW) * a, 0.6f * a, 0.3f * centre(y, kH) * a, a};
    });
}

}  // namespace

TEST_F(DebrisRenderGLTest, AtlasSnapshotsNewbornPiecesAndKeepsTheOtherTiles) {
    // The effect encodes its own position, so each snapshot texel tells where it was taken.
    const Image effect = referenceImage(kW, kH, [](int x, int y) {
        return V4{centre(x, kW), centre(y, kH), 0.5f, 1.f};
    });
    const V4 old{0.25f, 0.5f, 0.75f, 1.f};
    const Image prev =
        Image::filled(fx::debris::kAtlasWidth, fx::debris::kAtlasHeight, old.r, old.g, old.b, old.a);
    PieceState st;
    const float size = 0.1f;
    // The atlas pass below receives only the first and third state textures, so the life value in
    // the second cannot mark a birth. Apart from position, the two pieces differ there only in the
    // third component of the third texel: 1 for the newborn, 0 for the older one, whose tile must
    // stay as it was.
    st.set(13, {0.4f, 0.6f, 0.f, 0.f}, {1.f, 0.f, 0.f, 0.f}, {size, 0.f, 1.f, 1.f}, {});   // born now
    st.set(50, {0.3f, 0.3f, 0.f, 0.f}, {0.5f, 0.f, 0.f, 0.f}, {size, 0.f, 0.f, 1.f}, {});  // older

    gl::RenderTarget& out = target(fx::debris::kAtlasWidth, fx::debris::kAtlasHeight, GL_RGBA8);
    fx::debris::atlasPass(program(fx::glsl::debris_atlas_fs), m_quad, out, targetWith(effect).texture(),
                        targetWith(prev, GL_RGBA8).texture(), targetWith(st.s[0]).texture(),
                        targetWith(st.s[2]).texture(), kAspect);
    const Image atlas = read(out);
    // One and a half 8-bit steps, about 0.0059, to absorb rounding when values are stored.
    const float q = 1.5f / 255.f;  // 8-bit atlas
    for (int y = 0; y < fx::debris::kAtlasHeight; ++y)
        for (int x = 0; x < fx::debris::kAtlasWidth; ++x) {
            // Tiles are 32 texels square, twelve to a row, numbered by piece index. Tile 13 is
            // column 1 of row 1, so it covers x and y from 32 to 63.
            const int tile = (y / 32) * 12 + x / 32;
            const V4 got = texelAt(atlas, x, y);
            if (tile != 13) {
                ASSERT_NEAR(got.r, old.r, q) << x << "," << y;
                ASSERT_NEAR(got.b, old.b, q) << x << "," << y;
                continue;
            }
            // Tile corners at +-size around the birth point, x in picture proportions.
            const float lx = centre(x % 32, 32) * 2.f - 1.f, ly = centre(y % 32, 32) * 2.f - 1.f;
            // Dividing by the aspect keeps the snapshot square on screen: it spans 0.4 +- 0.05625
            // across and 0.6 +- 0.1 upwards.
            const V4 want = bilinear(effect, 0.4f + lx * size / kAspect, 0.6f + ly * size);
            // The extra 2e-3 leaves room for filtering precision. The total, about 0.008, is still
            // below the 1/64 by which red changes per effect texel, so a snapshot shifted by a
            // whole texel fails.
            ASSERT_NEAR(got.r, want.r, q + 2e-3f) << x << "," << y;
            ASSERT_NEAR(got.g, want.g, q + 2e-3f) << x << "," << y;
            ASSERT_NEAR(got.a, 1.f, q);
        }
}

TEST_F(DebrisRenderGLTest, WithoutLivingPiecesTheOutputIsTheEffect) {
    // Dead pieces everywhere, some near the floor where a living one would cast a shadow.
    PieceState st;
    // A zero in the first component of the second texel makes a piece dead; the other values stay
    // plausible, with every third piece in front and the rest behind, so only that zero can keep
    // them out of the picture.
    for (int i = 0; i < kPieceCount; ++i)
        st.set(i, {centre(i, kPieceCount), 0.02f + 0.01f * (i % 5), 0.3f, -0.2f}, {0.f, 3.f, 0.5f, 1.f},
               {0.03f, static_cast<float>(i), 0.f, 1.f}, {i % 3 == 0 ? -0.5f : 0.2f, 0.f, 0.3f, 0.f});
    const Image effect = gradientEffect();
    for (int row = 0; row < fx::debris::kMaterialCount; ++row)
        EXPECT_TRUE(tests::support::imagesNear(composite(effect, st, fx::debris::kMaterials[row]), effect,
                                       {1e-6f, 0.f, "the effect passes through at texel centres"}))
            << "material row " << row;
}

TEST_F(DebrisRenderGLTest, PiecesInFrontCoverTheEffectAndPiecesBehindShowWhereItIsTransparent) {
    // Opaque blue performer on the left half, nothing on the right; a yellow piece straddles both.
    const Image effect = referenceImage(kW, kH, [](int x, int) {
        return x < kW / 2 ? V4{0.f, 0.f, 1.f, 1.f} : V4{0.f, 0.f, 0.f, 0.f};
    });
    const float size = 0.12f;
    // The first component of the fourth texel is the depth: -0.5 puts the piece in front of the
    // effect, and 0 already counts as behind.
    auto pieceAt = [&](float z) {
        PieceState st;
        st.set(7, {0.5f, 0.5f, 0.f, 0.f}, {0.9f, 3.f, 0.f, 0.f}, {size, 10.f, 0.f, 1.f}, {z, 0.f, 0.f, 0.f});
        return st;
    };
    const fx::debris::Material& fragment = fx::debris::kMaterials[0];
    const Image front = composite(effect, pieceAt(-0.5f), fragment);
    const Image behind = composite(effect, pieceAt(0.f), fragment);
    int coveredLeft = 0, shownRight = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Offsets are in picture heights, 1/36 per texel. The core radius 0.036 is about 1.3
            // texels, and the piece centre lies on a corner between texels, so just the four
            // nearest, 0.71 texels away, are core: two on each side.
            const float dx = (centre(x, kW) - 0.5f) * kAspect, dy = centre(y, kH) - 0.5f;
            const bool core = std::hypot(dx, dy) < 0.3f * size;  // well inside the piece
            const bool far = std::hypot(dx, dy) > 3.f * size;
            const V4 f = texelAt(effect, x, y), fr = texelAt(front, x, y), be = texelAt(behind, x, y);
            if (x < kW / 2) {
                // Behind the opaque performer the piece never shows.
                ASSERT_NEAR(be.r, f.r, 1e-6f) << x << "," << y;
                ASSERT_NEAR(be.b, f.b, 1e-6f) << x << "," << y;
                if (core) {
                    coveredLeft++;
                    // The effect here has red 0 and blue 1, so high red with low blue can only
                    // come from the yellow piece.
                    EXPECT_GT(fr.r, 0.3f) << "the piece lies over the effect at " << x << "," << y;
                    EXPECT_LT(fr.b, 0.5f);
                }
            } else if (core) {
                shownRight++;
                // Nothing lies over the piece here, so its alpha should stay near the atlas value
                // of 0.9.
                EXPECT_GT(be.a, 0.8f) << "behind, the piece shows where the effect is transparent";
                EXPECT_GT(be.r, 0.3f);
            }
            if (far) {
                ASSERT_NEAR(fr.a, f.a, 1e-6f) << x << "," << y;
                ASSERT_NEAR(be.a, f.a, 1e-6f) << x << "," << y;
            }
        }
    // The core checks run only where a core texel is found; these counts stop the test from
    // passing with none examined.
    EXPECT_GT(coveredLeft, 0);
    EXPECT_GT(shownRight, 0);
}

TEST_F(DebrisRenderGLTest, OutputIsValidPremultipliedForEveryMaterial) {
    // Pieces of every age, size, speed, depth and tilt around the picture, some on the floor.
    std::mt19937 rng(7);
    // The checks ask for validity rather than exact colours, so they need no particular draw; the
    // fixed seed just keeps runs repeatable.
    std::uniform_real_distribution<float> u01(0.f, 1.f);
    PieceState st;
    // Every ninth piece is dead and every sixth sits at height 0.04. Depth runs from -1.1 to 3, so
    // pieces fall on both sides of the effect.
    for (int i = 0; i < kPieceCount; ++i)
        st.set(i,
               {0.1f + 0.8f * u01(rng), i % 6 == 0 ? 0.04f : u01(rng), (u01(rng) - 0.5f) * 4.f,
                (u01(rng) - 0.5f) * 4.f},
               {i % 9 == 0 ? 0.f : u01(rng), 3.f, u01(rng) * 6.28f, u01(rng)},
               {0.01f + 0.06f * u01(rng), u01(rng) * 97.f, static_cast<float>(i % 2), 0.6f + 0.8f * u01(rng)},
               {-1.1f + 4.1f * u01(rng), 0.f, (u01(rng) - 0.5f) * 7.f, 0.f});
    // An atlas of strongly coloured, partly transparent premultiplied tiles.
    const Image atlas = referenceImage(fx::debris::kAtlasWidth, fx::debris::kAtlasHeight, [](int x, int y) {
        // Alpha steps through 0.3, 0.53, 0.77 and 1 in small blocks; at x 7, y 5 the sum is 2,
        // giving 0.3 + 0.7 * 2 / 3. Red equals alpha, the very limit of a valid premultiplied
        // colour, so shading that lifts red without alpha shows up.
        const float a = 0.3f + 0.7f * static_cast<float>((x / 7 + y / 5) % 4) / 3.f;
        return V4{a, 0.9f * a * static_cast<float>(x % 3) / 2.f, 0.2f * a, a};
    });
    const Image effect = gradientEffect();
    for (int row = 0; row < fx::debris::kMaterialCount; ++row) {
        for (float clock : {0.3f, 2.71f}) {
            const Image out = composite(effect, st, fx::debris::kMaterials[row], &atlas, clock);
            int changed = 0;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const V4 p = texelAt(out, x, y);
                    ASSERT_TRUE(isValidPremultiplied(p)) << "row " << row << " at " << x << "," << y << ": "
                                                         << p.r << " " << p.g << " " << p.b << " " << p.a;
                    const V4 f = texelAt(effect, x, y);
                    // Adds one for each texel whose red and alpha together moved by more than
                    // 0.01.
                    changed += std::fabs(p.r - f.r) + std::fabs(p.a - f.a) > 0.01f;
                }
            // The effect alone would pass the validity check, so this makes sure pieces really
            // altered the picture.
            EXPECT_GT(changed, 20) << "row " << row << ": the pieces are drawn";
        }
    }
}
