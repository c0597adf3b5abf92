// The guarded math overloads on the GPU, compared case by case with a C++ model of the rule
// each one promises (floor bases and logarithms at 1e-30, zero-length vectors and equal
// smoothstep edges handled) and with the values those rules give at the edges.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "GlslTexts.h"
#include "fx/shaderbuild/ShaderAssembly.h"
#include "tests/support/GlslProbe.h"
#include "tests/support/GlTestEnvironment.h"

namespace {

using tests::support::Vec4;

// ---------------------------------------------------------------- C++ model of the guards

float refPow(float x, float y) { return std::pow(std::max(x, 1e-30f), y); }
float refSqrt(float x) { return std::sqrt(std::max(x, 0.0f)); }
float refLog(float x) { return std::log(std::max(x, 1e-30f)); }
float refLog2(float x) { return std::log2(std::max(x, 1e-30f)); }
float refAtan2(float y, float x) {
    return (std::fabs(x) < 1e-20f && std::fabs(y) < 1e-20f) ? 0.0f : std::atan2(y, x);
}
float refSmooth(float a, float b, float x) {
    const float d = b - a;
    const float t = std::fabs(d) < 1e-20f ? (x < a ? 0.0f : 1.0f) : std::clamp((x - a) / d, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
// First n components of v normalised; `fallback` when the length is not above 1e-20.
Vec4 refNormalize(const Vec4& v, int n, const Vec4& fallback) {
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += static_cast<double>(v[k]) * v[k];
    const double len = std::sqrt(sum);
    if (!(len > 1e-20)) return fallback;
    Vec4 r{};
    for (int k = 0; k < n; ++k) r[k] = static_cast<float>(v[k] / len);
    return r;
}
template <typename F>
Vec4 perComponent(int n, F f) {
    Vec4 r{};
    for (int k = 0; k < n; ++k) r[k] = f(k);
    return r;
}

// ---------------------------------------------------------------- operations under test

// Each operation: the GLSL expression (a, b, c are this case's argument rows, the result is
// padded to a vec4 with zeros) and the model it must match.
struct Op {
    const char* name;
    const char* glsl;
    Vec4 (*ref)(const Vec4& a, const Vec4& b, const Vec4& c);
};

enum OpId {
    PowF,
    Pow2,
    Pow3,
    Pow4,
    SqrtF,
    Sqrt2,
    Sqrt3,
    Sqrt4,
    LogF,
    Log3,
    Log2F,
    Log2V3,
    Atan2,
    Atan1,
    Norm2,
    Norm3,
    Norm4,
    SmoothF,
    SmoothF2,
    SmoothF3,
    SmoothF4,
    SmoothV2,
    SmoothV3,
    SmoothV4,
};

const Op kOps[] = {
    {"fxPow(float)", "vec4(fxPow(a.x, b.x), 0.0, 0.0, 0.0)",
     [](const Vec4& a, const Vec4& b, const Vec4&) {
         return perComponent(1, [&](int k) { return refPow(a[k], b[k]); });
     }},
    {"fxPow(vec2)", "vec4(fxPow(a.xy, b.xy), 0.0, 0.0)",
     [](const Vec4& a, const Vec4& b, const Vec4&) {
         return perComponent(2, [&](int k) { return refPow(a[k], b[k]); });
     }},
    {"fxPow(vec3)", "vec4(fxPow(a.xyz, b.xyz), 0.0)",
     [](const Vec4& a, const Vec4& b, const Vec4&) {
         return perComponent(3, [&](int k) { return refPow(a[k], b[k]); });
     }},
    {"fxPow(vec4)", "fxPow(a, b)",
     [](const Vec4& a, const Vec4& b, const Vec4&) {
         return perComponent(4, [&](int k) { return refPow(a[k], b[k]); });
     }},
    {"fxSqrt(float)", "vec4(fxSqrt(a.x), 0.0, 0.0, 0.0)",
     [](const Vec4& a, const Vec4&, const Vec4&) {
         return perComponent(1, [&](int k) { return refSqrt(a[k]); });
     }},
    {"fxSqrt(vec2)", "vec4(fxSqrt(a.xy), 0.0, 0.0)",
     [](const Vec4& a, const Vec4&, const Vec4&) {
         return perComponent(2, [&](int k) { return refSqrt(a[k]); });
     }},
    {"fxSqrt(vec3)", "vec4(fxSqrt(a.xyz), 0.0)",
     [](const Vec4& a, const Vec4&, const Vec4&) {
         return perComponent(3, [&](int k) { return refSqrt(a[k]); });
     }},
    {"fxSqrt(vec4)", "fxSqrt(a)",
     [](const Vec4& a, const Vec4&, const Vec4&) {
         return perComponent(4, [&](int k) { return refSqrt(a[k]); });
     }},
    {"fxLog(float)", "vec4(fxLog(a.x), 0.0, 0.0, 0.0)",
     [](const Vec4& a, const Vec4&, const Vec4&) {
         return perComponent(1, [&](int k) { return refLog(a[k]); });
     }},
    {"fxLog(vec3)", "vec4(fxLog(a.xyz), 0.0)",
     [](const Vec4& a, const Vec4&, const Vec4&) {
         return perComponent(3, [&](int k) { return refLog(a[k]); });
     }},
    {"fxLog2(float)", "vec4(fxLog2(a.x), 0.0, 0.0, 0.0)",
     [](const Vec4& a, const Vec4&, const Vec4&) {
         return perComponent(1, [&](int k) { return refLog2(a[k]); });
     }},
    {"fxLog2(vec3)", "vec4(fxLog2(a.xyz), 0.0)",
     [](const Vec4& a, const Vec4&, const Vec4&) {
         return perComponent(3, [&](int k) { return refLog2(a[k]); });
     }},
    {"fxAtan(y, x)", "vec4(fxAtan(a.x, b.x), 0.0, 0.0, 0.0)",
     [](const Vec4& a, const Vec4& b, const Vec4&) {
         return Vec4{refAtan2(a[0], b[0]), 0, 0, 0};
     }},
    {"fxAtan(yx)", "vec4(fxAtan(a.x), 0.0, 0.0, 0.0)",
     [](const Vec4& a, const Vec4&, const Vec4&) {
         return Vec4{std::atan(a[0]), 0, 0, 0};
     }},
    {"fxNormalize(vec2)", "vec4(fxNormalize(a.xy), 0.0, 0.0)",
     [](const Vec4& a, const Vec4&, const Vec4&) {
         return refNormalize(a, 2, {0, 0, 0, 0});
     }},
    {"fxNormalize(vec3)", "vec4(fxNormalize(a.xyz), 0.0)",
     [](const Vec4& a, const Vec4&, const Vec4&) {
         return refNormalize(a, 3, {0, 0, 1, 0});
     }},
    {"fxNormalize(vec4)", "fxNormalize(a)",
     [](const Vec4& a, const Vec4&, const Vec4&) {
         return refNormalize(a, 4, {0, 0, 0, 0});
     }},
    {"fxSmoothstep(float, float, float)", "vec4(fxSmoothstep(a.x, b.x, c.x), 0.0, 0.0, 0.0)",
     [](const Vec4& a, const Vec4& b, const Vec4& c) {
         return Vec4{refSmooth(a[0], b[0], c[0]), 0, 0, 0};
     }},
    {"fxSmoothstep(float, float, vec2)", "vec4(fxSmoothstep(a.x, b.x, c.xy), 0.0, 0.0)",
     [](const Vec4& a, const Vec4& b, const Vec4& c) {
         return perComponent(2, [&](int k) { return refSmooth(a[0], b[0], c[k]); });
     }},
    {"fxSmoothstep(float, float, vec3)", "vec4(fxSmoothstep(a.x, b.x, c.xyz), 0.0)",
     [](const Vec4& a, const Vec4& b, const Vec4& c) {
         return perComponent(3, [&](int k) { return refSmooth(a[0], b[0], c[k]); });
     }},
    {"fxSmoothstep(float, float, vec4)", "fxSmoothstep(a.x, b.x, c)",
     [](const Vec4& a, const Vec4& b, const Vec4& c) {
         return perComponent(4, [&](int k) { return refSmooth(a[0], b[0], c[k]); });
     }},
    {"fxSmoothstep(vec2, vec2, vec2)", "vec4(fxSmoothstep(a.xy, b.xy, c.xy), 0.0, 0.0)",
     [](const Vec4& a, const Vec4& b, const Vec4& c) {
         return perComponent(2, [&](int k) { return refSmooth(a[k], b[k], c[k]); });
     }},
    {"fxSmoothstep(vec3, vec3, vec3)", "vec4(fxSmoothstep(a.xyz, b.xyz, c.xyz), 0.0)",
     [](const Vec4& a, const Vec4& b, const Vec4& c) {
         return perComponent(3, [&](int k) { return refSmooth(a[k], b[k], c[k]); });
     }},
    {"fxSmoothstep(vec4, vec4, vec4)", "fxSmoothstep(a, b, c)",
     [](const Vec4& a, const Vec4& b, const Vec4& c) {
         return perComponent(4, [&](int k) { return refSmooth(a[k], b[k], c[k]); });
     }},
};

// The probe program: the guarded library as every assembled program has it, then a main that
// dispatches on the case's operation code.
std::string probeFragment() {
    std::string text = "#version 410 core\n";
    text += fx::shaderbuild::safeMathLibrary();
    text += tests::support::probeArgAccess();
    text +=
        "out vec4 fragColor;\nvoid main()\n{\n    int op = int(arg(0).x + 0.5);\n"
        "    vec4 a = arg(1), b = arg(2), c = arg(3);\n    vec4 r = vec4(-12345.0);\n";
    for (std::size_t i = 0; i < std::size(kOps); ++i)
        text += "    if (op == " + std::to_string(i) + ") r = " + kOps[i].glsl + ";\n";
    text += "    fragColor = r;\n}\n";
    return text;
}

// ---------------------------------------------------------------- cases

struct Case {
    OpId op;
    Vec4 a, b, c;
    // The value the guard's rule gives at an edge, stated independently of the model.
    std::optional<Vec4> documented;
};

const Case kCases[] = {
    // pow: a zero or negative base counts as 1e-30.
    {PowF, {2, 0, 0, 0}, {3, 0, 0, 0}, {}, Vec4{8, 0, 0, 0}},
    {PowF, {0.25f, 0, 0, 0}, {0.5f, 0, 0, 0}, {}, Vec4{0.5f, 0, 0, 0}},
    {PowF, {0, 0, 0, 0}, {2, 0, 0, 0}, {}, Vec4{0, 0, 0, 0}},
    {PowF, {-3, 0, 0, 0}, {2, 0, 0, 0}, {}, Vec4{0, 0, 0, 0}},  // not 9: the sign is not kept
    {PowF, {0, 0, 0, 0}, {0, 0, 0, 0}, {}, Vec4{1, 0, 0, 0}},
    {PowF, {-3, 0, 0, 0}, {0, 0, 0, 0}, {}, Vec4{1, 0, 0, 0}},
    {PowF, {0, 0, 0, 0}, {0.5f, 0, 0, 0}, {}, Vec4{1e-15f, 0, 0, 0}},
    {PowF, {-1, 0, 0, 0}, {-0.5f, 0, 0, 0}, {}, Vec4{1e15f, 0, 0, 0}},  // finite, not NaN
    {Pow2, {-2, 9, 0, 0}, {2, 0.5f, 0, 0}, {}, {}},
    {Pow3, {-2, 0, 4, 0}, {2, 0, 0.5f, 0}, {}, Vec4{0, 1, 2, 0}},
    {Pow4, {1.5f, 0, -7, 10}, {2, 3, 0, -1}, {}, {}},
    // sqrt of max(x, 0).
    {SqrtF, {-4, 0, 0, 0}, {}, {}, Vec4{0, 0, 0, 0}},
    {SqrtF, {2, 0, 0, 0}, {}, {}, {}},
    {Sqrt2, {-1, 16, 0, 0}, {}, {}, Vec4{0, 4, 0, 0}},
    {Sqrt3, {0.25f, -0.25f, 0, 0}, {}, {}, {}},
    {Sqrt4, {-4, 0, 9, 2}, {}, {}, {}},
    // log and log2 of max(x, 1e-30): large negative and finite instead of minus infinity.
    {LogF, {0, 0, 0, 0}, {}, {}, Vec4{-69.0775528f, 0, 0, 0}},
    {LogF, {-5, 0, 0, 0}, {}, {}, Vec4{-69.0775528f, 0, 0, 0}},
    {LogF, {2.718281828f, 0, 0, 0}, {}, {}, Vec4{1, 0, 0, 0}},
    {Log3, {0, 10, -1, 0}, {}, {}, {}},
    {Log2F, {0, 0, 0, 0}, {}, {}, Vec4{-99.6578428f, 0, 0, 0}},
    {Log2F, {8, 0, 0, 0}, {}, {}, Vec4{3, 0, 0, 0}},
    {Log2V3, {0.5f, 0, 1024, 0}, {}, {}, Vec4{-1, -99.6578428f, 10, 0}},
    // atan(y, x): 0 at the origin, the two-argument arc tangent in every quadrant otherwise.
    {Atan2, {0, 0, 0, 0}, {0, 0, 0, 0}, {}, Vec4{0, 0, 0, 0}},
    {Atan2, {1e-25f, 0, 0, 0}, {-1e-25f, 0, 0, 0}, {}, Vec4{0, 0, 0, 0}},
    {Atan2, {1, 0, 0, 0}, {1, 0, 0, 0}, {}, {}},
    {Atan2, {1, 0, 0, 0}, {-1, 0, 0, 0}, {}, {}},
    {Atan2, {-1, 0, 0, 0}, {-1, 0, 0, 0}, {}, {}},
    {Atan2, {-2, 0, 0, 0}, {0.5f, 0, 0, 0}, {}, {}},
    {Atan2, {1, 0, 0, 0}, {0, 0, 0, 0}, {}, {}},
    {Atan2, {0, 0, 0, 0}, {-1, 0, 0, 0}, {}, {}},
    {Atan2, {1e-25f, 0, 0, 0}, {-1, 0, 0, 0}, {}, {}},  // one tiny component is not the origin
    {Atan1, {0.5f, 0, 0, 0}, {}, {}, {}},
    {Atan1, {-40, 0, 0, 0}, {}, {}, {}},
    // normalize: zero vec3 faces the viewer, zero vec2 and vec4 stay zero.
    {Norm2, {0, 0, 0, 0}, {}, {}, Vec4{0, 0, 0, 0}},
    {Norm2, {3, -4, 0, 0}, {}, {}, Vec4{0.6f, -0.8f, 0, 0}},
    {Norm3, {0, 0, 0, 0}, {}, {}, Vec4{0, 0, 1, 0}},
    {Norm3, {0, 0, -2, 0}, {}, {}, Vec4{0, 0, -1, 0}},
    {Norm3, {1e-10f, 0, 0, 0}, {}, {}, Vec4{1, 0, 0, 0}},  // tiny but far above 1e-20
    {Norm3, {1, 2, 2, 0}, {}, {}, {}},
    {Norm4, {0, 0, 0, 0}, {}, {}, Vec4{0, 0, 0, 0}},
    {Norm4, {1, -1, 1, -1}, {}, {}, Vec4{0.5f, -0.5f, 0.5f, -0.5f}},
    // smoothstep: equal edges act as a step at a, reversed edges fall.
    {SmoothF, {0.5f, 0, 0, 0}, {0.5f, 0, 0, 0}, {0.4f, 0, 0, 0}, Vec4{0, 0, 0, 0}},
    {SmoothF, {0.5f, 0, 0, 0}, {0.5f, 0, 0, 0}, {0.5f, 0, 0, 0}, Vec4{1, 0, 0, 0}},
    {SmoothF, {0.5f, 0, 0, 0}, {0.5f, 0, 0, 0}, {0.6f, 0, 0, 0}, Vec4{1, 0, 0, 0}},
    {SmoothF, {0, 0, 0, 0}, {1, 0, 0, 0}, {0.25f, 0, 0, 0}, Vec4{0.15625f, 0, 0, 0}},
    {SmoothF, {1, 0, 0, 0}, {0, 0, 0, 0}, {0.25f, 0, 0, 0}, Vec4{0.84375f, 0, 0, 0}},
    {SmoothF, {1, 0, 0, 0}, {0, 0, 0, 0}, {-3, 0, 0, 0}, Vec4{1, 0, 0, 0}},
    {SmoothF, {1, 0, 0, 0}, {0, 0, 0, 0}, {3, 0, 0, 0}, Vec4{0, 0, 0, 0}},
    {SmoothF, {-2, 0, 0, 0}, {6, 0, 0, 0}, {1, 0, 0, 0}, {}},
    {SmoothF2, {0, 0, 0, 0}, {2, 0, 0, 0}, {-1, 0.5f, 0, 0}, {}},
    {SmoothF3, {0.3f, 0, 0, 0}, {0.3f, 0, 0, 0}, {0.2f, 0.3f, 0.4f, 0}, Vec4{0, 1, 1, 0}},
    {SmoothF4, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0.25f, 0.75f, 1}, Vec4{1, 0.84375f, 0.15625f, 0}},
    {SmoothV2, {0, 1, 0, 0}, {1, 0, 0, 0}, {0.25f, 0.25f, 0, 0}, Vec4{0.15625f, 0.84375f, 0, 0}},
    {SmoothV3, {0, 0.5f, 1, 0}, {1, 0.5f, 0, 0}, {0.25f, 0.5f, 0.25f, 0}, Vec4{0.15625f, 1, 0.84375f, 0}},
    {SmoothV4, {0, 0.5f, 1, -1}, {1, 0.5f, 0, 1}, {0.5f, 0.49f, 0.75f, 0}, Vec4{0.5f, 0, 0.15625f, 0.5f}},
};

// llvmpipe's pow and log stay within 1e-6 relative of the C library's, its atan within about
// 5e-6; 2e-5 relative with a 2e-6 floor allows for that and still tells pow(1e-30, 0.5) = 1e-15 from 0, and
// every wrong guard (a kept sign, a different floor, a wrong quadrant) misses by far more.
bool near(float actual, float expected) {
    if (std::isnan(actual) || std::isnan(expected)) return false;
    if (std::isinf(expected)) return actual == expected;
    return std::fabs(actual - expected) <= 2e-6f + 2e-5f * std::fabs(expected);
}

std::string show(const Vec4& v) {
    return "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
           std::to_string(v[3]) + ")";
}
std::string show(const Case& c) {
    return std::string(kOps[c.op].name) + " a=" + show(c.a) + " b=" + show(c.b) + " c=" + show(c.c);
}

class SafeMathGLTest : public tests::support::GlTest {};

}  // namespace

TEST_F(SafeMathGLTest, EveryOverloadFollowsItsGuardedRule) {
    tests::support::GlslProbe probe;
    ASSERT_TRUE(probe.compile(fx::glsl::framework_vs, probeFragment()));
    std::vector<tests::support::ProbeInput> inputs;
    for (const Case& c : kCases) inputs.push_back({c.op, {c.a, c.b, c.c, Vec4{}, Vec4{}}});
    const std::vector<Vec4> got = probe.run(inputs);
    ASSERT_EQ(got.size(), std::size(kCases));

    for (std::size_t i = 0; i < got.size(); ++i) {
        const Case& c = kCases[i];
        const Vec4 model = kOps[c.op].ref(c.a, c.b, c.c);
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(near(got[i][k], model[k]))
                << show(c) << " component " << k << ": got " << got[i][k] << ", expected " << model[k];
            EXPECT_TRUE(std::isfinite(got[i][k])) << show(c) << " component " << k;
            if (c.documented) {
                EXPECT_TRUE(near(got[i][k], (*c.documented)[k]))
                    << show(c) << " component " << k << ": got " << got[i][k] << ", documented "
                    << (*c.documented)[k];
            }
        }
    }
    probe.release();
}

// Effect code calls the raw built-ins; after the rewrite those calls land on the guards, so
// out-of-domain arguments give the guarded values instead of NaN or infinity.
TEST_F(SafeMathGLTest, RewrittenEffectCodeGetsGuardedValues) {
    const std::string effectMain = R"(
out vec4 fragColor;
void main()
{
    int i = int(gl_FragCoord.x);
    vec4 a = arg(1);
    vec4 b = arg(2);
    vec4 r = vec4(0.0);
    if (i == 0) r = vec4(sqrt(a.x), pow(a.x, 2.0), log(a.y), log2(a.y));
    if (i == 1) r = vec4(normalize(a.yzw), atan(a.y, a.w));
    if (i == 2) r = vec4(smoothstep(0.5, 0.5, a.y), smoothstep(0.5, 0.5, b.x), normalize(a.zw));
    if (i == 3) r = vec4(inversesqrt(4.0), pow  (a.z, 0.0), 0.0, 0.0);
    fragColor = r;
}
)";
    const std::string fragment = "#version 410 core\n" + std::string(fx::shaderbuild::safeMathLibrary()) +
                                 tests::support::probeArgAccess() + fx::shaderbuild::safeMathRewrite(effectMain);
    tests::support::GlslProbe probe;
    ASSERT_TRUE(probe.compile(fx::glsl::framework_vs, fragment));
    const Vec4 a{-4.0f, 0.0f, 0.0f, 0.0f};
    const Vec4 b{0.5f, 0.0f, 0.0f, 0.0f};
    std::vector<tests::support::ProbeInput> inputs(4, tests::support::ProbeInput{0, {a, b, Vec4{}, Vec4{}, Vec4{}}});
    const std::vector<Vec4> got = probe.run(inputs);

    const Vec4 expected[] = {
        {0.0f, 0.0f, -69.0775528f, -99.6578428f},  // sqrt(-4), pow(-4, 2) as 1e-30 squared, log(0), log2(0)
        {0.0f, 0.0f, 1.0f, 0.0f},                  // normalize(zero vec3) faces the viewer, atan(0, 0)
        {0.0f, 1.0f, 0.0f, 0.0f},                  // step at equal edges, normalize(zero vec2)
        {0.5f, 1.0f, 0.0f, 0.0f},                  // inversesqrt untouched; pow with blanks before '('
    };
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_TRUE(near(got[i][k], expected[i][k])) << "texel " << i << " component " << k << ": got "
                                                         << got[i][k] << ", expected " << expected[i][k];
    probe.release();
}
