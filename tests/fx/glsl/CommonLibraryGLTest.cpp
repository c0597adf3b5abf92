// The common shader library on the GPU, compiled as the main program gets it (quickstart
// header, parameter uniforms, define block, guarded math, the rewritten library) and compared
// with C++ models of its formulas: the output guard, the person mask in its three modes, the
// hashes and noise, and the colour and geometry helpers.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "GlslTexts.h"
#include "ffgl/QuickstartPlugin.h"
#include "fx/shaderbuild/ShaderAssembly.h"
#include "host/GlResources.h"
#include "tests/support/GlslProbe.h"
#include "tests/support/GlTestEnvironment.h"

namespace {

using tests::support::Vec4;

enum OpId { SafePM, MaskAt, Hash21, VNoise, Fbm2, Rot2, Grad4, Hex, Over };

// a .. e are arg(1) .. arg(5) of the case; fragColor comes from the quickstart header.
const char kProbeMain[] = R"(
void main()
{
    int op = int(arg(0).x + 0.5);
    vec4 a = arg(1), b = arg(2), c = arg(3), d = arg(4), e = arg(5);
    vec4 r = vec4(-12345.0);
    if (op == 0) r = safePM(a);
    if (op == 1) r = vec4(maskAt(a.xy), 0.0, 0.0, 0.0);
    if (op == 2) r = vec4(hash21(a.xy), 0.0, 0.0, 0.0);
    if (op == 3) r = vec4(vnoise(a.xy), 0.0, 0.0, 0.0);
    if (op == 4) r = vec4(fbm2(a.xy), 0.0, 0.0, 0.0);
    if (op == 5) r = vec4(rot2(a.x) * b.xy, rot2(a.x)[1]);
    if (op == 6) r = vec4(grad4(a.x, b.rgb, c.rgb, d.rgb, e.rgb), 0.0);
    if (op == 7) r = vec4(hex(int(a.x)), 0.0);
    if (op == 8) r = over(a, b);
    fragColor = r;
}
)";

// The main program's own pieces around a probe main: the quickstart header and input, the
// parameter uniforms the library reads, the define block, the guarded math and the library
// after the same rewrite the assembly applies.
std::string probeFragment() {
    std::string text = ffglqs::kFragmentHeader;
    text += ffglqs::kEffectHeaderAddition;
    text +=
        "\nuniform float Scope;\nuniform float Mask_Source;\nuniform float Luma_Key;\nuniform float "
        "Inertia;\n";
    text += fx::shaderbuild::defineBlock(fx::shaderbuild::MainTextSwitches{true, true, true});
    text += fx::shaderbuild::safeMathLibrary();
    text += fx::shaderbuild::safeMathRewrite(std::string(fx::shaderbuild::commonLibrary()));
    text += tests::support::probeArgAccess();
    text += kProbeMain;
    return text;
}

tests::support::ProbeInput input(OpId op, const Vec4& a, const Vec4& b = {}, const Vec4& c = {}, const Vec4& d = {},
                         const Vec4& e = {}) {
    return {op, {a, b, c, d, e}};
}

std::string show(const Vec4& v) {
    return "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
           std::to_string(v[3]) + ")";
}

::testing::AssertionResult near(const Vec4& actual, const Vec4& expected, float tolerance) {
    for (int k = 0; k < 4; ++k)
        if (!(std::fabs(actual[k] - expected[k]) <= tolerance))
            return ::testing::AssertionFailure() << "got " << show(actual) << ", expected " << show(expected)
                                                 << " (component " << k << ", tolerance " << tolerance << ")";
    return ::testing::AssertionSuccess();
}

class CommonLibraryGLTest : public tests::support::GlTest {
protected:
    void SetUp() override {
        tests::support::GlTest::SetUp();
        ASSERT_TRUE(m_probe.compile(ffglqs::kEffectVertexShader, probeFragment()));
    }
    void TearDown() override {
        m_probe.release();
        tests::support::GlTest::TearDown();
    }
    tests::support::GlslProbe m_probe;
};

// ---------------------------------------------------------------- safePM

Vec4 refSafePM(Vec4 c) {
    for (float v : c)
        if (!std::isfinite(v)) return {0, 0, 0, 0};
    for (float& v : c) v = std::clamp(v, 0.0f, 1.0f);
    for (int k = 0; k < 3; ++k) c[k] = std::min(c[k], c[3]);
    return c;
}

TEST_F(CommonLibraryGLTest, SafePMGivesValidPremultipliedColour) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Vec4 cases[] = {
        {1.0f, 0.5f, 0.2f, 0.4f},  // rgb limited to alpha per channel
        {0.1f, 0.2f, 0.3f, 0.8f},  // valid colour passes unchanged
        {nan, 0.5f, 0.5f, 1.0f},
        {0.5f, 0.5f, 0.5f, nan},
        {0.5f, inf, 0.5f, 1.0f},
        {0.5f, 0.5f, -inf, 1.0f},
        {0.5f, 0.5f, 0.5f, inf},
        {-0.5f, 2.0f, 0.5f, 1.5f},  // clamped first, then limited by the clamped alpha
        {0.3f, 0.3f, 0.3f, -1.0f},  // negative alpha: fully transparent black
        {3e38f, 0.0f, 0.0f, 1.0f},  // huge but finite: clamped, not zeroed
    };
    std::vector<tests::support::ProbeInput> inputs;
    for (const Vec4& c : cases) inputs.push_back(input(SafePM, c));
    const std::vector<Vec4> got = m_probe.run(inputs);
    ASSERT_EQ(got.size(), std::size(cases));
    // Clamp and min are exact in float.
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(near(got[i], refSafePM(cases[i]), 0.0f)) << "safePM" << show(cases[i]);
    EXPECT_TRUE(near(got[0], {0.4f, 0.4f, 0.2f, 0.4f}, 0.0f));
    for (int i = 2; i <= 6; ++i) EXPECT_TRUE(near(got[i], {0, 0, 0, 0}, 0.0f)) << "case " << i;
}

// ---------------------------------------------------------------- maskAt

// The input picture: 4 x 2 premultiplied texels in the lower-left corner of an 8 x 4 texture,
// so maxUV is (0.5, 0.5) and a read that ignored it would land in the transparent padding.
constexpr int kInW = 4, kInH = 2;
const Vec4 kInput[kInH][kInW] = {
    {
        {0.0f, 0.0f, 0.0f, 0.0f},     // fully transparent
        {0.25f, 0.25f, 0.25f, 0.5f},  // straight grey 0.5: luma exactly 0.5
        {0.9f, 0.9f, 0.9f, 0.9f},     // straight white
        {0.02f, 0.01f, 0.0f, 0.1f},   // dark, half-way up the ramp of a 0.12 key
    },
    {
        {0.3f, 0.2f, 0.1f, 1.0f},          // opaque, luma 0.2185
        {0.5f, 0.4f, 0.1f, 0.6f},          // straight (0.83, 0.67, 0.17)
        {0.00005f, 0.0f, 0.0f, 0.00005f},  // alpha below 1e-4: never passes the key
        {0.8f, 0.1f, 0.1f, 1.0f},
    },
};

float luma(float r, float g, float b) { return r * 0.299f + g * 0.587f + b * 0.114f; }
float smooth(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

struct MaskConfig {
    const char* name;
    float scope, maskSource, lumaKey;
};

float refMaskAt(const MaskConfig& m, float px, float py) {
    // Nearest texel of the point clamped to the picture.
    const int x = std::min(static_cast<int>(std::clamp(px, 0.0f, 1.0f) * kInW), kInW - 1);
    const int y = std::min(static_cast<int>(std::clamp(py, 0.0f, 1.0f) * kInH), kInH - 1);
    const Vec4& c = kInput[y][x];
    if (m.scope < 0.5f) return 1.0f;
    if (static_cast<int>(m.maskSource + 0.5f) == 1) {
        const bool visible = c[3] > 1e-4f;
        const float l = visible ? luma(c[0] / c[3], c[1] / c[3], c[2] / c[3]) : 0.0f;
        return smooth(m.lumaKey - 0.04f, m.lumaKey + 0.04f, l) * (c[3] < 1e-4f ? 0.0f : 1.0f);
    }
    return c[3];
}

TEST_F(CommonLibraryGLTest, MaskAtFollowsScopeSourceAndKey) {
    std::vector<float> pixels(8 * 4 * 4, 0.0f);
    for (int y = 0; y < kInH; ++y)
        for (int x = 0; x < kInW; ++x)
            for (int k = 0; k < 4; ++k)
                pixels[(static_cast<std::size_t>(y) * kInW + x) * 4 + k] = kInput[y][x][k];
    host::Texture in = host::uploadTexture(pixels.data(), kInW, kInH, 8, 4);
    // The mask field holds values no mode may return: maskAt reads the input, not the field.
    const std::vector<float> fieldPixels(2 * 2 * 4, 0.77f);
    host::Texture field = host::uploadTexture(fieldPixels.data(), 2, 2);
    ASSERT_NE(in.name, 0u);
    ASSERT_NE(field.name, 0u);

    // Every texel centre, plus points left of and below the picture (they read its border).
    std::vector<std::array<float, 2>> points;
    for (int y = 0; y < kInH; ++y)
        for (int x = 0; x < kInW; ++x) points.push_back({(x + 0.5f) / kInW, (y + 0.5f) / kInH});
    points.push_back({-0.5f, -0.5f});
    points.push_back({-1.0f, 0.75f});
    points.push_back({0.6f, -3.0f});
    std::vector<tests::support::ProbeInput> inputs;
    for (const auto& p : points) inputs.push_back(input(MaskAt, {p[0], p[1], 0, 0}));

    const MaskConfig configs[] = {
        {"full frame", 0.0f, 0.0f, 0.12f},
        {"full frame overrides the luma key", 0.4f, 1.0f, 0.5f},
        {"alpha", 1.0f, 0.0f, 0.12f},
        {"alpha (0.4 rounds to 0)", 1.0f, 0.4f, 0.5f},
        {"source 2 falls back to alpha", 1.0f, 2.0f, 0.5f},
        {"luma key 0.5", 1.0f, 1.0f, 0.5f},
        {"luma key 0.12 (0.6 rounds to 1)", 1.0f, 0.6f, 0.12f},
        {"luma key 0.2", 1.0f, 1.0f, 0.2f},
        {"luma key 0", 1.0f, 1.0f, 0.0f},
    };
    for (const MaskConfig& m : configs) {
        const std::vector<Vec4> got = m_probe.run(
            inputs,
            [&](gl::Shader& s) {
                s.setFloat("Scope", m.scope);
                s.setFloat("Mask_Source", m.maskSource);
                s.setFloat("Luma_Key", m.lumaKey);
                s.setVec2("maxUV", 0.5f, 0.5f);
            },
            in.name, field.name);
        ASSERT_EQ(got.size(), points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            // luma and the key ramp (slope 18.75) in float: a few 1e-6 at most.
            EXPECT_NEAR(got[i][0], refMaskAt(m, points[i][0], points[i][1]), 1e-5f)
                << m.name << " at (" << points[i][0] << ", " << points[i][1] << ")";
        }
        // The documented values behind the model.
        if (m.scope < 0.5f) {
            EXPECT_EQ(got[0][0], 1.0f) << m.name << ": a transparent pixel still counts in full frame";
        } else if (static_cast<int>(m.maskSource + 0.5f) == 1) {
            EXPECT_EQ(got[0][0], 0.0f) << m.name << ": a transparent pixel never passes the key";
            EXPECT_EQ(got[6][0], 0.0f) << m.name << ": alpha below 1e-4 never passes the key";
            if (m.lumaKey == 0.5f) {
                EXPECT_NEAR(got[1][0], 0.5f, 1e-5f) << "luma exactly on the key";
            }
            if (m.lumaKey == 0.12f) {
                EXPECT_GT(got[2][0], 0.999f) << "white is well above the key";
            }
        } else {
            EXPECT_FLOAT_EQ(got[5][0], 0.6f) << m.name << ": the input's own alpha";
        }
    }
    host::deleteTexture(in);
    host::deleteTexture(field);
}

// ---------------------------------------------------------------- hashes and noise

float fractf(float x) { return x - std::floor(x); }

float refHash21(float px, float py) {
    float q[3] = {fractf(px * 0.1031f), fractf(py * 0.1031f), fractf(px * 0.1031f)};
    const float d = q[0] * (q[1] + 33.33f) + q[1] * (q[2] + 33.33f) + q[2] * (q[0] + 33.33f);
    for (float& v : q) v += d;
    return fractf((q[0] + q[1]) * q[2]);
}

float refVnoise(float px, float py) {
    const float ix = std::floor(px), iy = std::floor(py);
    const float fx = fractf(px), fy = fractf(py);
    const float ux = fx * fx * (3.0f - 2.0f * fx), uy = fy * fy * (3.0f - 2.0f * fy);
    const float a = refHash21(ix, iy), b = refHash21(ix + 1.0f, iy);
    const float c = refHash21(ix, iy + 1.0f), d = refHash21(ix + 1.0f, iy + 1.0f);
    const float bottom = a + (b - a) * ux, top = c + (d - c) * ux;
    return bottom + (top - bottom) * uy;
}

float refFbm2(float px, float py) {
    float s = 0.0f, a = 0.5f;
    const float c = std::cos(0.5f), sn = std::sin(0.5f);
    for (int i = 0; i < 5; ++i) {
        s += a * refVnoise(px, py);
        const float rx = c * px - sn * py, ry = sn * px + c * py;
        px = rx * 2.03f + 11.7f;
        py = ry * 2.03f + 11.7f;
        a *= 0.5f;
    }
    return s / 0.96875f;
}

TEST_F(CommonLibraryGLTest, HashesAndNoiseMatchTheFloatFormula) {
    // Small arguments keep the hash's intermediate values small. Even so its last product
    // reaches about 2e4, where one float ulp is 2^-9 (0.002): a single rounding difference
    // (a fused multiply-add on the GPU, another summation order inside dot) shifts the fraction
    // by an ulp or two, and noise and fbm inherit that. The hash is sine-free, so nothing worse
    // than rounding separates GPU float from the C++ float model.
    const std::array<float, 2> points[] = {{0.0f, 0.0f},   {1.0f, 0.0f},    {0.0f, 1.0f},    {3.0f, 7.0f},
                                           {-2.0f, 5.0f},  {12.5f, -4.25f}, {0.1f, 0.9f},    {37.0f, -11.0f},
                                           {0.37f, 2.61f}, {-5.5f, -0.75f}, {8.125f, 3.875f}};
    std::vector<tests::support::ProbeInput> inputs;
    for (OpId op : {Hash21, VNoise, Fbm2})
        for (const auto& p : points) inputs.push_back(input(op, {p[0], p[1], 0, 0}));
    const std::vector<Vec4> got = m_probe.run(inputs);
    ASSERT_EQ(got.size(), inputs.size());

    // 0.01 is five ulps of the hash's last product. A wrong formula (swizzle, constant, missing
    // fract) gives values spread over 0..1 and misses by far more at most of these points.
    constexpr float kTolerance = 1e-2f;
    std::size_t i = 0;
    for (OpId op : {Hash21, VNoise, Fbm2}) {
        for (const auto& p : points) {
            const float expected = op == Hash21   ? refHash21(p[0], p[1])
                                   : op == VNoise ? refVnoise(p[0], p[1])
                                                  : refFbm2(p[0], p[1]);
            const char* name = op == Hash21 ? "hash21" : op == VNoise ? "vnoise" : "fbm2";
            EXPECT_NEAR(got[i][0], expected, kTolerance) << name << "(" << p[0] << ", " << p[1] << ")";
            EXPECT_GE(got[i][0], 0.0f) << name;
            EXPECT_LE(got[i][0], 1.0f) << name;
            ++i;
        }
    }
    // Value noise passes through the lattice hashes at integer points.
    EXPECT_NEAR(got[std::size(points) + 3][0], got[3][0], kTolerance) << "vnoise(3, 7) = hash21(3, 7)";
}

// ---------------------------------------------------------------- colour and geometry helpers

TEST_F(CommonLibraryGLTest, RotationRampHexAndOver) {
    const float pi = 3.14159265f;
    const Vec4 ca{1, 0, 0, 0}, cb{0, 1, 0, 0}, cc{0, 0, 1, 0}, cd{1, 1, 1, 0};
    struct Row {
        tests::support::ProbeInput in;
        Vec4 expected;
        float tolerance;  // why: see each group
        const char* what;
    };
    auto rot = [](float a, float x, float y) {
        return Vec4{std::cos(a) * x - std::sin(a) * y, std::sin(a) * x + std::cos(a) * y, -std::sin(a),
                    std::cos(a)};
    };
    auto ramp = [&](float t) {
        t = std::clamp(t, 0.0f, 1.0f) * 3.0f;
        const Vec4 &from = t < 1.0f ? ca : t < 2.0f ? cb : cc, &to = t < 1.0f ? cb : t < 2.0f ? cc : cd;
        const float f = t < 1.0f ? t : t < 2.0f ? t - 1.0f : t - 2.0f;
        return Vec4{from[0] + (to[0] - from[0]) * f, from[1] + (to[1] - from[1]) * f,
                    from[2] + (to[2] - from[2]) * f, 0};
    };
    auto hexRef = [](int h) {
        return Vec4{((h >> 16) & 255) / 255.0f, ((h >> 8) & 255) / 255.0f, (h & 255) / 255.0f, 0};
    };
    auto overRef = [](const Vec4& t, const Vec4& u) {
        Vec4 r{};
        for (int k = 0; k < 4; ++k) r[k] = t[k] + u[k] * (1.0f - t[3]);
        return r;
    };
    // Rotation: GPU sine and cosine agree with the C library to about 1e-6 for small angles.
    // Ramp, hex, over: a few float roundings.
    const Row rows[] = {
        {input(Rot2, {pi / 2, 0, 0, 0}, {1, 0, 0, 0}),
         {0, 1, -1, 0},
         1e-5f,
         "quarter turn is counter-clockwise"},
        {input(Rot2, {0.5f, 0, 0, 0}, {2, -1, 0, 0}), rot(0.5f, 2, -1), 1e-5f, "rot2(0.5)"},
        {input(Rot2, {-2.0f, 0, 0, 0}, {0.3f, 0.7f, 0, 0}), rot(-2.0f, 0.3f, 0.7f), 1e-5f, "rot2(-2)"},
        {input(Grad4, {-0.5f, 0, 0, 0}, ca, cb, cc, cd), ramp(-0.5f), 1e-6f,
         "grad4 below 0 is the first stop"},
        {input(Grad4, {0.2f, 0, 0, 0}, ca, cb, cc, cd), ramp(0.2f), 1e-6f, "grad4 first segment"},
        {input(Grad4, {0.5f, 0, 0, 0}, ca, cb, cc, cd), ramp(0.5f), 1e-6f, "grad4 middle segment"},
        {input(Grad4, {0.9f, 0, 0, 0}, ca, cb, cc, cd), ramp(0.9f), 1e-6f, "grad4 last segment"},
        {input(Grad4, {1.5f, 0, 0, 0}, ca, cb, cc, cd), cd, 1e-6f, "grad4 above 1 is the last stop"},
        {input(Hex, {static_cast<float>(0xFF8000), 0, 0, 0}), hexRef(0xFF8000), 1e-6f, "hex 0xFF8000"},
        {input(Hex, {static_cast<float>(0x123456), 0, 0, 0}), hexRef(0x123456), 1e-6f, "hex 0x123456"},
        {input(Hex, {static_cast<float>(0x00FF01), 0, 0, 0}), hexRef(0x00FF01), 1e-6f, "hex 0x00FF01"},
        {input(Over, {0.2f, 0.1f, 0.0f, 0.4f}, {0.5f, 0.5f, 0.5f, 1.0f}),
         overRef({0.2f, 0.1f, 0.0f, 0.4f}, {0.5f, 0.5f, 0.5f, 1.0f}), 1e-6f, "over"},
        {input(Over, {0.0f, 0.0f, 0.0f, 0.0f}, {0.3f, 0.2f, 0.1f, 0.5f}),
         {0.3f, 0.2f, 0.1f, 0.5f},
         1e-6f,
         "over a transparent top is the under colour"},
        {input(Over, {0.6f, 0.3f, 0.1f, 1.0f}, {0.3f, 0.9f, 0.1f, 1.0f}),
         {0.6f, 0.3f, 0.1f, 1.0f},
         1e-6f,
         "over an opaque top hides the under colour"},
    };
    std::vector<tests::support::ProbeInput> inputs;
    for (const Row& r : rows) inputs.push_back(r.in);
    const std::vector<Vec4> got = m_probe.run(inputs);
    ASSERT_EQ(got.size(), std::size(rows));
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(near(got[i], rows[i].expected, rows[i].tolerance)) << rows[i].what;
}

}  // namespace
