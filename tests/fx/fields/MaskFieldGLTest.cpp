// Input stabiliser and mask field passes against plain C++ references on small fields.
#include "fx/fields/FieldRules.h"
#include "fx/fields/MaskField.h"
#include "tests/support/FieldGLTestKit.h"

using namespace fieldtest;

namespace {

class MaskFieldGLTest : public FieldPassTest {};

// Float targets in and out, every tap on texel centres or exact midpoints: only float rounding
// of the arithmetic separates GPU and CPU.
const tests::support::Tolerance kExact{1e-5f, 1e-5f, "float arithmetic on a float target, taps on texel centres"};

// Premultiplied input of 8x8 texels covering the cases of the mask: opaque, partly covered,
// dark, bright, fully transparent with a bright colour left in it.
Image maskInput() {
    Image im = Image::filled(8, 8, 0.f, 0.f, 0.f, 0.f);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const float a = static_cast<float>((x * 3 + y * 5) % 6) / 5.f;  // 0, 0.2 .. 1
            const float grey = static_cast<float>((x + 2 * y) % 9) / 40.f;  // straight luma 0 .. 0.2
            setTexel(im, x, y, {grey * a, grey * a, grey * a, a});
        }
    }
    // A transparent texel that still carries colour: never part of the key.
    setTexel(im, 5, 6, {0.9f, 0.9f, 0.9f, 0.f});
    return im;
}

V4 maskReference(const Image& in, int fx, int fy, int fw, int fh, float mode, float lumaKey) {
    const float u = centre(fx, fw), v = centre(fy, fh);
    const float ox = 0.25f / fw, oy = 0.25f / fh;
    const float offs[4][2] = {{-ox, -oy}, {ox, -oy}, {-ox, oy}, {ox, oy}};
    float m = 0.f, bright = 0.f;
    for (auto& o : offs) {
        const V4 c = bilinear(in, std::clamp(u + o[0], 0.f, 1.f), std::clamp(v + o[1], 0.f, 1.f));
        const float y = c.a > 1e-4f ? luma(c.r / c.a, c.g / c.a, c.b / c.a) : 0.f;
        const int imode = static_cast<int>(mode + 0.5f);
        float mm = 1.f;
        if (imode == 0) mm = c.a;
        if (imode == 1) mm = smoothstep(lumaKey - 0.04f, lumaKey + 0.04f, y) * (c.a < 1e-4f ? 0.f : 1.f);
        m += mm;
        bright += y * c.a;
    }
    return {m / 4.f, 0.f, 0.f, bright / 4.f};
}

}  // namespace

TEST_F(MaskFieldGLTest, MaskMatchesReferenceInEveryMode) {
    const Image in = maskInput();
    gl::RenderTarget& input = targetWith(in);
    gl::RenderTarget& out = target(4, 4);
    gl::Shader& mask = program(fx::glsl::mask_fs);

    struct Case {
        const char* name;
        float mode;
        float lumaKey;
    };
    // Key 0.02 lies below the 0.04 ramp half-width: only the transparency rule keeps a
    // transparent texel (luma 0) out of the key there.
    const Case cases[] = {{"alpha", 0.f, 0.12f},
                          {"luma key 0.12", 1.f, 0.12f},
                          {"luma key 0.02", 1.f, 0.02f},
                          {"whole frame", 2.f, 0.12f}};
    for (const Case& c : cases) {
        fx::fields::MaskUniforms u;
        u.fieldTexel = {0.25f, 0.25f};
        u.maskMode = c.mode;
        u.lumaKey = c.lumaKey;
        fx::fields::maskPass(mask, m_quad, out, input.texture(), u);
        const Image expected = referenceImage(
            4, 4, [&](int x, int y) { return maskReference(in, x, y, 4, 4, c.mode, c.lumaKey); });
        EXPECT_TRUE(tests::support::imagesNear(read(out), expected, kExact)) << c.name;
    }

    // The transparency rule on its own: a field texel whose four samples are all transparent
    // scores 0 under a key of 0 even though smoothstep(-0.04, 0.04, 0) is one half.
    Image clear = Image::filled(8, 8, 0.8f, 0.8f, 0.8f, 0.f);
    write(input, clear);
    fx::fields::MaskUniforms u;
    u.fieldTexel = {0.25f, 0.25f};
    u.maskMode = 1.f;
    u.lumaKey = 0.f;
    fx::fields::maskPass(mask, m_quad, out, input.texture(), u);
    const Image got = read(out);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(got.rgba[i * 4], 0.f) << "texel " << i;
}

TEST_F(MaskFieldGLTest, MaskHonoursMaxUVAndKeyRamp) {
    // Content in the lower-left quarter of a larger allocation; beyond it, opaque white that the
    // mask must never see.
    Image in = Image::filled(16, 16, 1.f, 1.f, 1.f, 1.f);
    // Straight luma per 2x2 block: 0.08 (off), 0.12 (half), 0.16 (on), 0.10 (ramp).
    const float lumas[4] = {0.08f, 0.12f, 0.16f, 0.10f};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const float l = lumas[(x / 2) + 2 * (y / 2)];
            setTexel(in, x, y, {l, l, l, 1.f});
        }
    gl::RenderTarget& input = targetWith(in);
    gl::RenderTarget& out = target(2, 2);
    fx::fields::MaskUniforms u;
    u.maxUV = {0.25f, 0.25f};
    u.fieldTexel = {0.5f, 0.5f};
    u.maskMode = 1.f;
    u.lumaKey = 0.12f;
    fx::fields::maskPass(program(fx::glsl::mask_fs), m_quad, out, input.texture(), u);
    const Image got = read(out);
    const float expected[4] = {0.f, 0.5f, 1.f, smoothstep(0.08f, 0.16f, 0.10f)};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(got.at(i % 2, i / 2, 0), expected[i], 1e-5f) << "block " << i;
        EXPECT_NEAR(got.at(i % 2, i / 2, 3), lumas[i], 1e-5f) << "block " << i;
    }
}

TEST_F(MaskFieldGLTest, BlurIsSeparableGaussianWithEdgeRepeat) {
    // Wide enough that the 15-tap kernel (+-21 texels) runs off both sides, tall enough for the
    // 9-tap one to clamp vertically. A hot column at the left edge shows the edge repeat.
    const int w = 30, h = 7;
    Image raw = Image::filled(w, h, 0.f, 0.f, 0.f, 0.f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float r =
                x == 0 ? 1.f : static_cast<float>((x * 7 + y * 3) % 11) / 10.f * (x > 20 ? 0.f : 1.f);
            setTexel(raw, x, y, {r, 0.5f, 0.25f, 0.1f * static_cast<float>(y)});
        }
    gl::RenderTarget& a = targetWith(raw);
    gl::RenderTarget& b = target(w, h);
    fx::fields::blurMask(program(fx::glsl::blur_fs), m_quad, a, b);

    auto blur1d = [](auto&& tap, int centreIndex, int n, int radius, int stride, float twoSigma2) {
        double sum = 0, wsum = 0;
        for (int i = -radius; i <= radius; ++i) {
            const double wt = std::exp(-static_cast<double>(i * i) / twoSigma2);
            sum += wt * tap(std::clamp(centreIndex + stride * i, 0, n - 1));
            wsum += wt;
        }
        return static_cast<float>(sum / wsum);
    };
    const Image horizontal = referenceImage(w, h, [&](int x, int y) {
        auto r = [&](int xi) { return texelAt(raw, xi, y).r; };
        return V4{texelAt(raw, x, y).r, blur1d(r, x, w, 4, 1, 8.f), blur1d(r, x, w, 7, 3, 32.f),
                  texelAt(raw, x, y).a};
    });
    const Image both = referenceImage(w, h, [&](int x, int y) {
        auto g = [&](int yi) { return texelAt(horizontal, x, yi).g; };
        auto bl = [&](int yi) { return texelAt(horizontal, x, yi).b; };
        const V4 c = texelAt(horizontal, x, y);
        return V4{c.r, blur1d(g, y, h, 4, 1, 8.f), blur1d(bl, y, h, 7, 3, 32.f), c.a};
    });
    EXPECT_TRUE(tests::support::imagesNear(read(b), horizontal, kExact)) << "horizontal pass";
    EXPECT_TRUE(tests::support::imagesNear(read(a), both, kExact)) << "vertical pass";

    // Weights: a single lit texel in an empty row gives exp(-i^2/8) / sum at distance i.
    Image delta = Image::filled(w, 1, 0.f, 0.f, 0.f, 0.f);
    delta.at(15, 0, 0) = 1.f;
    gl::RenderTarget& d = targetWith(delta);
    gl::RenderTarget& dOut = target(w, 1);
    fx::fields::blurPass(m_programs.back(), m_quad, dOut, d.texture(), {1.f / w, 0.f}, 0);
    double norm = 0;
    for (int i = -4; i <= 4; ++i) norm += std::exp(-i * i / 8.0);
    const Image got = read(dOut);
    for (int i = 0; i <= 4; ++i)
        EXPECT_NEAR(got.at(15 + i, 0, 1), std::exp(-i * i / 8.0) / norm, 1e-6) << "distance " << i;
    EXPECT_NEAR(got.at(20, 0, 1), 0.f, 1e-6f) << "the small kernel ends at 4 texels";
}

TEST_F(MaskFieldGLTest, SmoothingFollowsDuringWarmUpThenLowPassesSmallChanges) {
    // 3 texels: a change of 0.05 (below the 0.06 knee), 0.2 (on the ramp), 0.5 (passes at once),
    // one per channel arrangement so every channel is checked.
    Image prev = Image::filled(3, 1, 0.2f, 0.4f, 0.6f, 0.3f);
    Image cur = prev;
    const float deltas[3] = {0.05f, 0.2f, 0.5f};
    for (int x = 0; x < 3; ++x)
        for (int c = 0; c < 4; ++c) cur.at(x, 0, c) += (c % 2 ? -1.f : 1.f) * deltas[(x + c) % 3] * 0.8f;
    gl::RenderTarget& prevT = targetWith(prev);
    gl::RenderTarget& curT = targetWith(cur);
    gl::RenderTarget& out = target(3, 1);
    gl::Shader& smooth = program(fx::fields::maskSmoothText());

    const float floor = fx::fields::maskSmoothingFloor(0.8f, 1.f / 60.f);
    EXPECT_NEAR(floor, 0.28f, 1e-6f) << "0.9 * 0.8 retained per frame at 60 fps";
    EXPECT_EQ(fx::fields::maskSmoothingFloor(0.0005f, 1.f / 60.f), 1.f) << "smoothing off follows the input";
    EXPECT_NEAR(fx::fields::smoothingRetention(0.8f, 1.f / 30.f), 0.72f * 0.72f, 1e-6f)
        << "same share per second";

    for (float warm : {0.f, 1.f}) {
        fx::fields::maskSmoothPass(smooth, m_quad, out, curT.texture(), prevT.texture(), floor, warm);
        const Image expected = referenceImage(3, 1, [&](int x, int) {
            const V4 c = texelAt(cur, x, 0), p = texelAt(prev, x, 0);
            float o[4];
            for (int ch = 0; ch < 4; ++ch) {
                const float k =
                    std::clamp(floor + smoothstep(0.06f, 0.35f, std::fabs(c[ch] - p[ch])), 0.f, 1.f);
                o[ch] = warm > 0.5f ? mixf(p[ch], c[ch], k) : c[ch];
            }
            return V4{o[0], o[1], o[2], o[3]};
        });
        EXPECT_TRUE(tests::support::imagesNear(read(out), expected, kExact)) << "warm " << warm;
    }
}

TEST_F(MaskFieldGLTest, StabiliserDampsFlickerPassesJumpsAndFillsFadedColour) {
    struct Case {
        const char* name;
        V4 current, previous;
    };
    const Case cases[] = {
        {"flicker of 0.05 is damped", {0.45f, 0.3f, 0.15f, 0.75f}, {0.4f, 0.2f, 0.2f, 0.8f}},
        {"jump above 0.45 passes", {0.9f, 0.5f, 0.1f, 0.9f}, {0.1f, 0.1f, 0.1f, 0.2f}},
        {"ramp between 0.1 and 0.45", {0.3f, 0.3f, 0.3f, 0.6f}, {0.3f, 0.3f, 0.3f, 0.3f}},
        {"faded texel takes previous colour", {0.01f, 0.f, 0.f, 0.015f}, {0.5f, 0.25f, 0.f, 0.5f}},
        {"both transparent stays black", {0.f, 0.f, 0.f, 0.f}, {0.f, 0.f, 0.f, 0.0005f}},
    };
    const int n = static_cast<int>(std::size(cases));
    Image cur = Image::filled(n, 1, 0.f, 0.f, 0.f, 0.f), prev = cur;
    for (int i = 0; i < n; ++i) {
        setTexel(cur, i, 0, cases[i].current);
        setTexel(prev, i, 0, cases[i].previous);
    }
    gl::RenderTarget& curT = targetWith(cur);
    gl::RenderTarget& prevT = targetWith(prev);
    gl::RenderTarget& out = target(n, 1);
    gl::Shader& stab = program(fx::fields::stabiliserText());
    const float floor = fx::fields::smoothingFloor(0.8f, 1.f / 60.f);

    for (float warm : {0.f, 1.f}) {
        fx::fields::stabiliserPass(stab, m_quad, out, curT.texture(), prevT.texture(), floor, warm);
        const Image got = read(out);
        for (int i = 0; i < n; ++i) {
            const V4 c = cases[i].current, p = cases[i].previous;
            const float k = std::clamp(floor + smoothstep(0.1f, 0.45f, std::fabs(c.a - p.a)), 0.f, 1.f);
            const float a = warm > 0.5f ? mixf(p.a, c.a, k) : c.a;
            V4 col{};
            if (c.a > 0.02f)
                col = {c.r / c.a, c.g / c.a, c.b / c.a, 0.f};
            else if (p.a > 0.001f)
                col = {p.r / p.a, p.g / p.a, p.b / p.a, 0.f};
            const float expected[4] = {col.r * a, col.g * a, col.b * a, a};
            for (int ch = 0; ch < 4; ++ch)
                EXPECT_NEAR(got.at(i, 0, ch), expected[ch], 1e-5f)
                    << cases[i].name << " warm " << warm << " ch " << ch;
        }
        if (warm > 0.5f) {
            EXPECT_NEAR(got.at(0, 0, 3), 0.8f + 0.28f * (0.75f - 0.8f), 1e-5f)
                << "28 % of a small change passes";
            EXPECT_NEAR(got.at(1, 0, 3), 0.9f, 1e-6f) << "a large change shows at once";
        } else {
            EXPECT_NEAR(got.at(0, 0, 3), 0.75f, 1e-6f) << "warm-up ignores the previous frame's alpha";
        }
    }
}
