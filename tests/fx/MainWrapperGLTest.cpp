// The main wrapper around an effect: the generic inertia stage (limit, fade, nine-tap disc and
// the precomputed field of large outputs), Studio 3D at its threshold, the motion-reveal mix and
// the final guard, each against a CPU reference. A probe effect writes either its coordinate
// shift or a colour given by uniform, so the wrapper's own work is all that is measured. The
// per-frame uniforms are read back once from a real frame.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "ffgl/QuickstartPlugin.h"
#include "fx/fields/FieldTargets.h"
#include "fx/fields/InertiaField.h"
#include "gl/Pass.h"
#include "fx/shaderbuild/ShaderAssembly.h"
#include "host/GlResources.h"
#include "plugin/Mirel_Kelvo.h"
#include "tests/support/FieldGLTestKit.h"

using namespace fieldtest;

namespace {

// After assembly `i_uv` here reads `fxUV`, so the first output is the shift the wrapper applied.
constexpr const char* kProbeEffect = R"(
uniform vec4 probeColour;
uniform float probeShowsShift;
void main()
{
    if (probeShowsShift > 0.5) fragColor = vec4(fxUV0 - i_uv, 0.0, 1.0);
    else fragColor = probeColour;
}
)";

struct Stages {
    float inertia = 0.f, pre = 0.f, studio3D = 0.f, motionMode = 0.f, motion = 0.f;
    float resolutionX = 1920.f, resolutionY = 1080.f;
    float maxU = 1.f, maxV = 1.f;
    bool showShift = false;
    V4 colour{};
};

struct Bindings {
    GLuint physField = 0, inertiaField = 0, revealField = 0, input = 0, maskField = 0;
};

class MainWrapperGLTest : public FieldPassTest {
protected:
    void SetUp() override {
        FieldPassTest::SetUp();
        std::string text = ffglqs::kFragmentHeader;
        text += ffglqs::kEffectHeaderAddition;
        for (const char* p :
             {"Scope", "Mask_Source", "Luma_Key", "Inertia", "Studio_3D", "Motion_Mode", "Motion"})
            text += std::string("uniform float ") + p + ";\n";
        text += fx::shaderbuild::assembleMainText(kProbeEffect, fx::shaderbuild::MainTextSwitches{true, true, true});
        m_programs.emplace_back();
        ASSERT_TRUE(m_programs.back().compile(ffglqs::kEffectVertexShader, text));
        m_main = &m_programs.back();
    }

    Image draw(int width, int height, const Stages& s, const Bindings& b) {
        gl::RenderTarget& out = target(width, height);
        // A sampler a case leaves out still names a complete texture: any of the case's own.
        GLuint any = 0;
        for (GLuint t : {b.physField, b.inertiaField, b.revealField, b.input, b.maskField})
            if (!any) any = t;
        auto or_ = [any](GLuint t) { return t ? t : any; };
        gl::drawPass("main (test)", out, *m_main, m_quad,
                       {{"physField", or_(b.physField)},
                        {"inertiaField", or_(b.inertiaField)},
                        {"revealField", or_(b.revealField)},
                        {"inputTexture", or_(b.input)},
                        {"maskField", or_(b.maskField)}},
                       [&](gl::Shader& sh) {
                           sh.setFloat("Inertia", s.inertia);
                           sh.setFloat("fxInertiaPre", s.pre);
                           sh.setFloat("Studio_3D", s.studio3D);
                           sh.setFloat("Motion_Mode", s.motionMode);
                           sh.setFloat("Motion", s.motion);
                           sh.setVec2("resolution", s.resolutionX, s.resolutionY);
                           sh.setVec2("maxUV", s.maxU, s.maxV);
                           sh.setVec2("fieldTexel", 1.f / 480.f, 1.f / 270.f);
                           sh.setFloat("probeShowsShift", s.showShift ? 1.f : 0.f);
                           const int loc = sh.uniformLocation("probeColour");
                           glUniform4f(loc, s.colour.r, s.colour.g, s.colour.b, s.colour.a);
                       });
        return read(out);
    }

    // A field of displacements (ba; rg are velocities the wrapper ignores).
    gl::RenderTarget& displacementField(int width, int height, float (*dx)(float, float),
                                          float (*dy)(float, float)) {
        return targetWith(referenceImage(width, height, [&](int x, int y) {
            const float u = centre(x, width), v = centre(y, height);
            return V4{0.3f, -0.2f, dx(u, v), dy(u, v)};
        }));
    }

    gl::Shader* m_main = nullptr;
};

// The stage on the CPU: limit to 0.02, fade below 0.005, scale by Inertia and maxUV.
void referenceShift(float dmx, float dmy, const Stages& s, float& outX, float& outY) {
    const float dl = std::hypot(dmx, dmy);
    if (dl > 0.02f) {
        dmx *= 0.02f / dl;
        dmy *= 0.02f / dl;
    }
    const float fade = smoothstep(0.0015f, 0.005f, dl);
    outX = dmx * fade * s.inertia * s.maxU;
    outY = dmy * fade * s.inertia * s.maxV;
}

// The nine-tap golden-angle disc of the per-pixel path, sampled like GL.
void nineTaps(const Image& phys, float u, float v, float aspYX, float& dmx, float& dmy) {
    double sx = 0, sy = 0, ws = 0;
    for (int k = 0; k < 9; ++k) {
        const double ang = 2.39996 * k, rad = k == 0 ? 0.0 : 0.04 * std::sqrt(k / 8.0);
        const float ox = static_cast<float>(std::cos(ang) * rad * aspYX),
                    oy = static_cast<float>(std::sin(ang) * rad);
        const V4 t = bilinear(phys, std::clamp(u + ox, 0.f, 1.f), std::clamp(v + oy, 0.f, 1.f));
        const double w = k == 0 ? 2.0 : 1.0;
        sx += t.b * w;
        sy += t.a * w;
        ws += w;
    }
    dmx = static_cast<float>(sx / ws);
    dmy = static_cast<float>(sy / ws);
}

float smoothField(float u, float v) { return 0.009f + 0.006f * std::sin(6.f * u + 2.f * v); }
float smoothFieldY(float u, float v) { return -0.004f + 0.005f * std::cos(5.f * v - 3.f * u); }

}  // namespace

TEST_F(MainWrapperGLTest, InertiaLimitsFadesAndScalesAConstantDisplacement) {
    struct Case {
        const char* name;
        float dx, dy, inertia, pre;
    };
    const Case cases[] = {
        {"moderate, below the limit", 0.008f, -0.006f, 1.f, 0.f},
        {"beyond the limit: 0.02, then doubled by Inertia", 0.03f, 0.04f, 2.f, 0.f},
        {"inside the fade", 0.003f, 0.f, 1.f, 0.f},
        {"below the fade: a body at rest does not jitter", 0.001f, 0.0005f, 1.5f, 0.f},
        {"Inertia 0: undisplaced", 0.01f, 0.01f, 0.f, 0.f},
        {"precomputed field, beyond the limit", -0.05f, 0.01f, 1.f, 1.f},
        {"precomputed field, inside the fade", 0.f, -0.004f, 2.f, 1.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image constant = Image::filled(8, 8, 0.f, 0.f, c.dx, c.dy);
        const Image constantRG = Image::filled(8, 8, c.dx, c.dy, 0.f, 1.f);
        Bindings b;
        // The other path's texture holds nonsense: the switch must pick the right one.
        b.physField =
            targetWith(c.pre > 0.5f ? Image::filled(8, 8, 0.f, 0.f, 0.5f, 0.5f) : constant).texture();
        b.inertiaField =
            targetWith(c.pre > 0.5f ? constantRG : Image::filled(8, 8, 0.5f, 0.5f, 0.f, 1.f)).texture();
        Stages s;
        s.inertia = c.inertia;
        s.pre = c.pre;
        s.maxU = 0.5f;
        s.maxV = 0.75f;
        s.showShift = true;
        float ex = 0.f, ey = 0.f;
        referenceShift(c.dx, c.dy, s, ex, ey);
        const Image got = draw(16, 9, s, b);
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x) {
                ASSERT_NEAR(got.at(x, y, 0), ex, 1e-6f + 1e-4f * std::fabs(ex)) << x << "," << y;
                ASSERT_NEAR(got.at(x, y, 1), ey, 1e-6f + 1e-4f * std::fabs(ey)) << x << "," << y;
            }
    }
}

TEST_F(MainWrapperGLTest, NineTapDiscWeighsTheCentreTwiceAndStaysCircularOnScreen) {
    const gl::RenderTarget& phys = displacementField(24, 14, smoothField, smoothFieldY);
    const Image physImage = read(phys);
    Bindings b;
    b.physField = phys.texture();
    Stages s;
    s.inertia = 1.f;
    s.showShift = true;
    const Image got = draw(32, 18, s, b);
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            float dmx = 0.f, dmy = 0.f, ex = 0.f, ey = 0.f;
            nineTaps(physImage, centre(x, got.width), centre(y, got.height), 1080.f / 1920.f, dmx, dmy);
            referenceShift(dmx, dmy, s, ex, ey);
            // GL's bilinear weights carry 8 fractional bits: a few 1e-6 on these gradients.
            ASSERT_NEAR(got.at(x, y, 0), ex, 2e-5f) << x << "," << y;
            ASSERT_NEAR(got.at(x, y, 1), ey, 2e-5f) << x << "," << y;
        }
}

TEST_F(MainWrapperGLTest, PrecomputedFieldAt2560x1600MatchesPerPixelTapsAt1920x1080) {
    // Above 4,000,000 pixels the disc is filtered once at field resolution; the picture must
    // be the one the per-pixel taps give, up to sampling differences.
    const int fieldHeight = fx::fields::fieldHeightFor(2560, 1600);
    const gl::RenderTarget& phys =
        displacementField(fx::fields::kFieldWidth, fieldHeight, smoothField, smoothFieldY);
    gl::RenderTarget& lowPass = target(fx::fields::kFieldWidth, fieldHeight, GL_RGBA16F);
    fx::fields::inertiaLowPass(program(fx::fields::kInertiaFS), m_quad, lowPass, phys.texture(),
                             1600.f / 2560.f);

    Bindings perPixel;
    perPixel.physField = phys.texture();
    Stages s;
    s.inertia = 2.f;
    s.showShift = true;
    const Image expected = draw(64, 36, s, perPixel);

    Bindings pre = perPixel;
    pre.inertiaField = lowPass.texture();
    s.pre = 1.f;
    s.resolutionX = 2560.f;
    s.resolutionY = 1600.f;
    const Image got = draw(64, 36, s, pre);
    // The disc's x radius differs with the aspect (0.625 against 0.5625) and the field is
    // sampled once more, in half floats: well under a thousandth of the picture on a field this
    // smooth, against shifts of up to 0.04.
    EXPECT_TRUE(
        tests::support::imagesNear(got, expected, {2e-4f, 0.f, "aspect of the disc, one more sampling, RGBA16F"}));
}

TEST_F(MainWrapperGLTest, ColourStagesStudio3DThresholdRevealMixAndFinalGuard) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const V4 source{0.1f, 0.2f, 0.3f, 0.6f};  // the untouched input, premultiplied
    const float history = 0.2f;               // the motion history everywhere
    const float mv = smoothstep(0.02f, 0.5f, history);
    struct Case {
        const char* name;
        V4 effect;
        float studio3D, motionMode, motion;
        V4 expected;
    };
    auto mixed = [&](const V4& e, float f) {
        return V4{mixf(source.r, e.r, f), mixf(source.g, e.g, f), mixf(source.b, e.b, f),
                  mixf(source.a, e.a, f)};
    };
    const V4 e{0.4f, 0.1f, 0.2f, 0.5f};
    const Case cases[] = {
        {"Studio 3D 0: unchanged", e, 0.f, 0.f, 0.f, e},
        {"Studio 3D at 0.001: unchanged", e, 0.001f, 0.f, 0.f, e},
        {"Studio 3D below 0.001: unchanged", e, 0.0004f, 0.f, 0.f, e},
        // Added light on the surroundings: rgb above alpha reaches the host as it is.
        {"rgb above alpha is not clamped", V4{0.8f, 0.6f, 0.4f, 0.25f}, 0.f, 0.f, 0.f,
         V4{0.8f, 0.6f, 0.4f, 0.25f}},
        {"NaN becomes transparent black", V4{nan, 0.2f, 0.2f, 0.5f}, 0.f, 0.f, 0.f, V4{}},
        {"infinity becomes transparent black", V4{0.2f, 0.2f, 0.2f, inf}, 0.f, 0.f, 0.f, V4{}},
        {"reveal, Motion 1", e, 0.f, 1.f, 1.f, mixed(e, mv)},
        {"reveal, Motion 0.5", e, 0.f, 1.f, 0.5f, mixed(e, mixf(1.f, mv, 0.5f))},
        {"reveal, Motion at 0.001: off", e, 0.f, 1.f, 0.001f, e},
        {"No Motion: off", e, 0.f, 0.f, 1.f, e},
    };
    Bindings b;
    b.input = targetWith(Image::filled(8, 8, source.r, source.g, source.b, source.a)).texture();
    b.revealField = targetWith(Image::filled(8, 8, history, 0.f, 0.f, 1.f)).texture();
    b.physField = targetWith(Image::filled(8, 8, 0.f, 0.f, 0.f, 0.f)).texture();
    b.maskField = targetWith(Image::filled(8, 8, 0.f, 0.f, 0.f, 0.f)).texture();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stages s;
        s.colour = c.effect;
        s.studio3D = c.studio3D;
        s.motionMode = c.motionMode;
        s.motion = c.motion;
        const Image got = draw(4, 4, s, b);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(got.at(1, 1, k), c.expected[k], 1e-6f) << "channel " << k;
    }
    // Above the threshold the look does act (the cases above are not vacuous).
    Stages s;
    s.colour = e;
    s.studio3D = 0.5f;
    const Image lit = draw(4, 4, s, b);
    EXPECT_GT(std::fabs(lit.at(1, 1, 0) - e.r) + std::fabs(lit.at(1, 1, 3) - e.a), 1e-3f);
}

namespace {

// An effect on the framework that reads every per-frame uniform (the segment effect leaves
// deltaTime and frame unused, so a compiler drops them), with its main program in reach.
class UniformProbeEffect : public fx::FXBase {
public:
    UniformProbeEffect() {
        AddParam(ffglqs::ParamRange::Create("Amount", 0.6f, 0.f, 1.f));
        SetupFX(R"(
void main()
{
    fragColor = clamp(vec4(time, deltaTime, float(frame), Amount) + resolution.xyxy, 0.0, 1.0);
}
)",
                1, 9, 0);
    }
    GLuint mainProgram() const { return m_mainShader.program(); }
};

class MainWrapperFrameGLTest : public tests::support::GlTest {};

}  // namespace

TEST_F(MainWrapperFrameGLTest, PerFrameUniformsReachTheMainProgram) {
    setenv("FX_DEMO_CLOCK", "1", 1);  // read once per process; every case runs alone
    host::Framebuffer host = host::createFramebuffer(64, 36, host::PixelFormat::Rgba8);
    std::vector<float> px(64 * 36 * 4, 0.5f);
    host::Texture input = host::uploadTexture(px.data(), 64, 36);
    UniformProbeEffect fx;
    const ffabi::FFGLViewportStruct vp{0, 0, 64, 36};
    ASSERT_EQ(fx.InitGL(&vp), ffabi::FF_SUCCESS);
    ASSERT_TRUE(fx.GetParam("Render_Scale")->SetValue(3.f));  // 50%
    ASSERT_TRUE(fx.GetParam("Amount")->SetValue(1.5f));       // beyond its range: not clamped
    ffabi::FFGLTextureStruct tex = input.ffgl();
    ffabi::FFGLTextureStruct* list[1] = {&tex};
    const ffabi::ProcessOpenGLStruct f{1, list, host.fbo};
    for (double t : {2.5, 2.6}) {
        fx.SetTime(t);
        host::bindFramebuffer(host);
        ASSERT_EQ(fx.ProcessOpenGL(&f), ffabi::FF_SUCCESS);
    }
    const GLuint program = fx.mainProgram();
    ASSERT_NE(program, 0u);
    auto uniform = [&](const char* name, int count) {
        std::vector<float> v(static_cast<std::size_t>(count), -1.f);
        glGetUniformfv(program, glGetUniformLocation(program, name), v.data());
        return v;
    };
    GLint frame = -1;
    glGetUniformiv(program, glGetUniformLocation(program, "frame"), &frame);
    EXPECT_EQ(uniform("resolution", 2), (std::vector<float>{32.f, 18.f})) << "the render size at 50%";
    EXPECT_FLOAT_EQ(uniform("time", 1)[0], 2.6f);
    EXPECT_NEAR(uniform("deltaTime", 1)[0], 0.1f, 1e-5f);
    EXPECT_EQ(frame, 2);
    EXPECT_FLOAT_EQ(uniform("Amount", 1)[0], 1.5f);
    fx.DeInitGL();
    host::deleteTexture(input);
    host::deleteFramebuffer(host);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
