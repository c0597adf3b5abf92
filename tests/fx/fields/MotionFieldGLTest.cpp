// Motion field and motion history passes against plain C++ references.
#include "fx/fields/FieldRules.h"
#include "fx/fields/MotionField.h"
#include "tests/support/FieldGLTestKit.h"

using namespace fieldtest;

namespace {

class MotionFieldGLTest : public FieldPassTest {};

// The tight bound holds because a 4x4 field over an 8x8 input puts each quarter-texel tap on an
// input texel centre: field centre 0.125 minus and plus 0.0625 gives 0.0625 and 0.1875. Other size
// ratios would bring in the GPU's filter precision and need a wider tolerance.
const tests::support::Tolerance kExact{1e-5f, 1e-5f, "float arithmetic on float targets, taps on texel centres"};

// Computes one field texel: r is the trail, g this frame's raw motion, b the luma that the next
// frame compares against. The previous field must have the output's size, as it is read texel by
// texel while the input is sampled by coordinate.
V4 motionReference(const Image& in, const Image& prev, int x, int y, const fx::fields::MotionUniforms& u) {
    const int w = prev.width, h = prev.height;
    const float uu = centre(x, w), vv = centre(y, h);
    const float ox = u.fieldTexel.x * 0.25f, oy = u.fieldTexel.y * 0.25f;
    const float offs[4][2] = {{-ox, -oy}, {ox, -oy}, {-ox, oy}, {ox, oy}};
    float lc = 0.f;
    for (auto& o : offs) {
        // Clamping comes before the maxUV scale, so border taps stay within the used part of the
        // input.
        const V4 c = bilinear(in, std::clamp(uu + o[0], 0.f, 1.f) * u.maxUV.x,
                              std::clamp(vv + o[1], 0.f, 1.f) * u.maxUV.y);
        // Luma is taken from the premultiplied colour without dividing by alpha, so a change in
        // coverage alone also counts as motion.
        lc += luma(c.r, c.g, c.b);
    }
    lc *= 0.25f;
    const V4 p = texelAt(prev, x, y);
    const float thr = mixf(0.14f, 0.012f, u.sens);
    // Higher sensitivity lowers the ramp: sens 1 gives 0.012 to 0.05, sens 0 gives 0.14 to 0.37. A
    // warm of 0 forces raw to 0 but leaves lc untouched, so the reference is still stored.
    const float raw = smoothstep(thr, thr * 2.5f + 0.02f, std::fabs(lc - p.b)) * u.warm;
    // Border texels ask for indices -1 and w or h here, so texelAt has to treat them as the
    // texture's edge mode does.
    const float nb = 0.25f * (texelAt(prev, x + 1, y).r + texelAt(prev, x - 1, y).r +
                              texelAt(prev, x, y + 1).r + texelAt(prev, x, y - 1).r);
    // New motion replaces a weaker trail at once, otherwise the trail spreads and fades. A lone
    // trail of 1 with still neighbours and decay 0.92 becomes 0.5 * 0.92 = 0.46.
    return {std::max(raw, mixf(p.r, nb, 0.5f) * u.decay), raw, lc, 1.f};
}

}  // namespace

TEST_F(MotionFieldGLTest, MotionFieldThresholdAndTrail) {
    // Input of 8x8 texels for a 4x4 field; each field texel's previous luma reference is set so
    // that the luma change spans below, on and above the threshold ramp (0.063 .. 0.178 at the
    // default sensitivity), and the previous trail varies so the diffusion shows.
    Image in = Image::filled(8, 8, 0.f, 0.f, 0.f, 0.f);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const float a = (x + y) % 3 == 0 ? 0.5f : 1.f;
            const float v = 0.1f + 0.05f * static_cast<float>((x / 2 + y / 2) % 4);
            setTexel(in, x, y, {v * a, v * a * 0.8f, v * a * 1.2f, a});
        }
    Image prev = Image::filled(4, 4, 0.f, 0.f, 0.f, 1.f);
    const float changes[4] = {0.02f, 0.08f, 0.12f, 0.3f};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const float trail = static_cast<float>((x * 5 + y * 3) % 7) / 6.f;
            // The sign alternates by column so that both brightening and darkening are tested.
            // Some references go negative (0.2 - 0.3 = -0.1), which needs a float target.
            setTexel(prev, x, y, {trail, 0.f, 0.2f + changes[(x + y) % 4] * ((x % 2) ? 1.f : -1.f), 1.f});
        }
    gl::RenderTarget& inT = targetWith(in);
    gl::RenderTarget& prevT = targetWith(prev);
    gl::RenderTarget& out = target(4, 4);
    gl::Shader& motion = program(fx::glsl::motion_fs);

    struct Case {
        const char* name;
        float sens, decay, warm;
    };
    const Case cases[] = {{"default sensitivity", 0.6f, 0.92f, 1.f},
                          {"most sensitive, short trail", 1.f, 0.5f, 1.f},
                          {"least sensitive", 0.f, 0.92f, 1.f},
                          {"warm-up stores only the reference", 0.6f, 0.92f, 0.f}};
    // The real change depends on the filtered input luma as well as on the table of changes, so
    // these flags prove that the ramp is covered. They add up over the warm cases; no single case
    // has to show all three.
    bool sawPartial = false, sawFull = false, sawNone = false;
    for (const Case& c : cases) {
        fx::fields::MotionUniforms u;
        u.fieldTexel = {0.25f, 0.25f};
        u.sens = c.sens;
        u.decay = c.decay;
        u.warm = c.warm;
        fx::fields::motionFieldPass(motion, m_quad, out, inT.texture(), prevT.texture(), u);
        const Image expected =
            referenceImage(4, 4, [&](int x, int y) { return motionReference(in, prev, x, y, u); });
        EXPECT_TRUE(tests::support::imagesNear(read(out), expected, kExact)) << c.name;
        for (int i = 0; i < 16; ++i) {
            const float raw = expected.rgba[i * 4 + 1];
            if (c.warm > 0.5f) {
                sawNone |= raw == 0.f;
                sawFull |= raw == 1.f;
                sawPartial |= raw > 0.f && raw < 1.f;
            } else {
                EXPECT_EQ(raw, 0.f);
            }
        }
    }
    EXPECT_TRUE(sawNone && sawFull && sawPartial) << "the fixture covers below, on and above the ramp";
}

TEST_F(MotionFieldGLTest, StaticInputDecaysTrailByDecayFactor) {
    // A still frame whose luma equals the reference: raw 0; a flat trail of 1 keeps decay per frame.
    Image in = Image::filled(8, 8, 0.3f, 0.3f, 0.3f, 1.f);
    Image prev = Image::filled(4, 4, 1.f, 0.f, 0.3f, 1.f);
    gl::RenderTarget& inT = targetWith(in);
    gl::RenderTarget& prevT = targetWith(prev);
    gl::RenderTarget& out = target(4, 4);
    fx::fields::MotionUniforms u;
    u.fieldTexel = {0.25f, 0.25f};
    u.decay = fx::fields::motionDecayFactor(0.92f, 1.f / 30.f);
    u.warm = 1.f;
    EXPECT_NEAR(u.decay, 0.92f * 0.92f, 1e-6f) << "30 fps keeps 84.6 % per frame";
    EXPECT_EQ(fx::fields::motionDecayFactor(-0.5f, 1.f / 60.f), 0.f) << "a negative setting gives 0";
    fx::fields::motionFieldPass(program(fx::glsl::motion_fs), m_quad, out, inT.texture(), prevT.texture(), u);
    const Image got = read(out);
    // Border texels are checked too, so the neighbour taps must repeat the edge: with zeros
    // outside, a corner would keep only 0.75 of the decay factor.
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(got.rgba[i * 4 + 0], u.decay, 1e-5f);
        EXPECT_EQ(got.rgba[i * 4 + 1], 0.f);
    }
}

namespace {

// Votes over the 3x3 neighbourhood instead of measuring the size of the change, so one strongly
// changed pixel cannot start a trail.
V4 historyReference(const Image& cur, const Image& prev, const Image& hist, int x, int y,
                    const fx::fields::HistoryUniforms& u) {
    float n = 0.f;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            const V4 c = texelAt(cur, x + i, y + j), d = texelAt(prev, x + i, y + j);
            const float change =
                std::max(std::fabs(luma(c.r, c.g, c.b) - luma(d.r, d.g, d.b)), std::fabs(c.a - d.a) * 0.8f);
            n += change >= u.threshold ? 1.f : 0.f;
        }
    // Up to two votes give 0, three about 0.10, four about 0.65, and five or more give 1.
    const float raw = smoothstep(2.5f, 5.f, n) * u.warm;
    // The weights sum to 1 (0.5 + 4 * 0.125), so a flat history loses strength only through decay.
    // The taps lie two texels away.
    const float hb =
        0.5f * texelAt(hist, x, y).r + 0.125f * (texelAt(hist, x + 2, y).r + texelAt(hist, x - 2, y).r +
                                                 texelAt(hist, x, y + 2).r + texelAt(hist, x, y - 2).r);
    return {std::max(raw, hb * u.decay), raw, 0.f, 1.f};
}

}  // namespace

TEST_F(MotionFieldGLTest, HistoryVoteIgnoresSinglePixelsAndCountsFive) {
    const int w = 15, h = 9;
    Image prev = Image::filled(w, h, 0.2f, 0.2f, 0.2f, 1.f);
    Image cur = prev;
    // A single changed pixel on the left; a plus of five on the right; a dark body entering over
    // transparent ground in the middle changes only alpha (seen through the 0.8 alpha term).
    setTexel(cur, 2, 4, {0.9f, 0.9f, 0.9f, 1.f});
    for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}})
        setTexel(cur, 11 + dx, 4 + dy, {0.9f, 0.9f, 0.9f, 1.f});
    for (int y = 3; y <= 5; ++y)
        for (int x = 6; x <= 8; ++x) {
            setTexel(prev, x, y, {0.f, 0.f, 0.f, 0.f});
            setTexel(cur, x, y, {0.f, 0.f, 0.f, 1.f});
        }
    Image hist = Image::filled(w, h, 0.f, 0.f, 0.f, 1.f);
    // The ramp on row 1 makes the diffusion visible in both directions, and its upward tap at y =
    // -1 also exercises the edge handling.
    for (int x = 0; x < w; ++x) hist.at(x, 1, 0) = static_cast<float>(x) / (w - 1);

    gl::RenderTarget& curT = targetWith(cur);
    gl::RenderTarget& prevT = targetWith(prev);
    gl::RenderTarget& histT = targetWith(hist);
    gl::RenderTarget& out = target(w, h);
    gl::Shader& history = program(fx::glsl::history_fs);

    fx::fields::HistoryUniforms u;
    u.texel = {1.f / w, 1.f / h};
    u.threshold = fx::fields::historyThreshold(0.6f);
    EXPECT_NEAR(u.threshold, 0.074f, 1e-6f);
    EXPECT_NEAR(fx::fields::historyThreshold(1.f), 0.03f, 1e-6f);
    u.decay = 0.9f;
    // Both rounds read the same history texture and the output is not fed back, so they are
    // independent.
    for (float warm : {0.f, 1.f}) {
        u.warm = warm;
        fx::fields::historyPass(history, m_quad, out, curT.texture(), prevT.texture(), histT.texture(), u);
        const Image got = read(out);
        EXPECT_TRUE(tests::support::imagesNear(
            got,
            referenceImage(w, h, [&](int x, int y) { return historyReference(cur, prev, hist, x, y, u); }),
            kExact))
            << "warm " << warm;
        if (warm > 0.5f) {
            // Every 3x3 window in this range holds at most the one changed pixel; x = 4 reaches
            // only to column 5, just short of the dark body at column 6.
            for (int y = 2; y <= 6; ++y)
                for (int x = 0; x <= 4; ++x)
                    EXPECT_EQ(got.at(x, y, 1), 0.f) << "single pixel ignored at " << x << "," << y;
            EXPECT_EQ(got.at(11, 4, 1), 1.f) << "five changed pixels count fully";
            // All nine texels around (7, 4) go from alpha 0 to 1 with black colour, so each scores
            // 0.8 against the 0.074 threshold.
            EXPECT_EQ(got.at(7, 4, 1), 1.f) << "an alpha-only change counts";
        }
    }
}
