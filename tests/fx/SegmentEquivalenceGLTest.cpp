// The effect's main program as shipped against the same program built from the frozen text it
// replaced (tests/fx/reference/segment_reference.glsl): both are assembled exactly as the plug-in
// assembles them (every wrapper stage compiled in) and drawn on the same performer-like input
// with alpha, the same fields and the same uniforms. The rewrite only drops reads and loop steps
// whose result was already known, so every float of the output must be the same bits.
// The same matrix runs every program variant the plug-in would pick for a case against the full
// program: the variant fixes the case's state as constants and must draw the same bits.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "ReferenceGlsl.h"
#include "ffgl/QuickstartPlugin.h"
#include "fx/MainVariants.h"
#include "fx/shaderbuild/ShaderAssembly.h"
#include "gl/Pass.h"
#include "tests/support/FieldGLTestKit.h"

using namespace fieldtest;

namespace {

constexpr int kWidth = 160, kHeight = 90;
// The host's texture is larger than the picture: the effect reads it through maxUV.
constexpr int kInputWidth = 168, kInputHeight = 96;
constexpr float kMaxU = 160.f / 168.f, kMaxV = 90.f / 96.f;
constexpr int kFieldWidth = 80, kFieldHeight = 45;
constexpr float kMotion = 0.7f;

struct Look {
    const char* name;
    float amount, rate, size, inertia, inertiaPre, studio3D, motionMode, volume3D, scope, maskSource, time;
};

// Default look, extremes of Amount/Rate/Size, inertia off and on both paths, Studio 3D and the
// motion reveal on, the whole frame and the luma key as the mask.
const Look kLooks[] = {
    {"default", 0.6f, 2.f, 0.04f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 1.37f},
    {"full amount, fast, small cells, no inertia", 1.f, 7.f, 0.01f, 0.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 4.91f},
    {"low amount, frozen, large cells, studio 3D, reveal", 0.25f, 0.f, 0.2f, 2.f, 0.f, 1.f, 1.f, 0.8f, 1.f,
     0.f, 0.5f},
    {"precomputed inertia, volume", 0.8f, 3.f, 0.07f, 1.5f, 1.f, 0.4f, 0.f, 0.5f, 1.f, 0.f, 2.2f},
    {"whole frame", 0.9f, 5.f, 0.03f, 1.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 3.3f},
    {"luma key", 0.7f, 1.f, 0.05f, 0.f, 0.f, 0.7f, 0.f, 0.3f, 1.f, 1.f, 6.05f},
    {"no amount", 0.f, 2.f, 0.04f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 1.f},
};

// A dancer-like figure: body and head with soft edges (alpha through 0.5 at the outline,
// exactly 0 around it), a textured premultiplied colour and a little beyond the picture.
Image performer() {
    return referenceImage(kInputWidth, kInputHeight, [](int x, int y) {
        const float u = centre(x, kInputWidth) / kMaxU, v = centre(y, kInputHeight) / kMaxV;
        const float body = std::hypot((u - 0.5f) / 0.13f, (v - 0.4f) / 0.33f);
        const float head = std::hypot((u - 0.53f) / 0.07f, (v - 0.8f) / 0.12f);
        const float arm = std::hypot((u - 0.33f) / 0.2f, (v - 0.55f) / 0.04f);
        const float d = std::min({body, head, arm});
        const float a = std::clamp((1.15f - d) / 0.3f, 0.f, 1.f);
        const float r = 0.5f + 0.45f * std::sin(31.f * u + 7.f * v);
        const float g = 0.4f + 0.35f * std::cos(23.f * v - 5.f * u);
        const float b = 0.2f + 0.7f * u * v;
        return V4{r * a, g * a, b * a, a};
    });
}

// The analysis fields the main pass reads, smooth and distinct per channel.
Image maskField() {
    return referenceImage(kFieldWidth, kFieldHeight, [](int x, int y) {
        const float u = centre(x, kFieldWidth), v = centre(y, kFieldHeight);
        const float d = std::hypot((u - 0.5f) / 0.15f, (v - 0.45f) / 0.35f);
        return V4{std::clamp(1.2f - d, 0.f, 1.f), std::clamp(1.4f - 0.8f * d, 0.f, 1.f),
                  std::clamp(1.6f - 0.6f * d, 0.f, 1.f), 0.3f + 0.2f * std::sin(9.f * u + 4.f * v)};
    });
}
Image physicsField() {
    return referenceImage(kFieldWidth, kFieldHeight, [](int x, int y) {
        const float u = centre(x, kFieldWidth), v = centre(y, kFieldHeight);
        return V4{0.1f, -0.2f, 0.012f * std::sin(5.f * u + 2.f * v), -0.009f * std::cos(4.f * v - 3.f * u)};
    });
}
Image revealField() {
    return referenceImage(kFieldWidth, kFieldHeight, [](int x, int y) {
        const float u = centre(x, kFieldWidth), v = centre(y, kFieldHeight);
        return V4{0.5f + 0.5f * std::sin(11.f * u - 6.f * v), 0.f, 0.f, 1.f};
    });
}

class SegmentEquivalenceGLTest : public FieldPassTest {
protected:
    static std::string mainProgramText(const char* effectText) {
        std::string text = ffglqs::kFragmentHeader;
        text += ffglqs::kEffectHeaderAddition;
        for (const char* p : {"Mode", "Amount", "Hue", "Size", "Rate", "Outline", "Volume_3D", "Mix", "Scope",
                              "Mask_Source", "Luma_Key", "Inertia", "Studio_3D", "Motion_Mode", "Motion"})
            text += std::string("uniform float ") + p + ";\n";
        text += fx::shaderbuild::assembleMainText(effectText, fx::shaderbuild::MainTextSwitches{true, true, true});
        return text;
    }
    gl::Shader& compiled(const std::string& text) {
        m_programs.emplace_back();
        EXPECT_TRUE(m_programs.back().compile(ffglqs::kEffectVertexShader, text));
        return m_programs.back();
    }
    gl::Shader& mainProgram(const char* effectText) { return compiled(mainProgramText(effectText)); }

    Image draw(gl::Shader& program, int mode, const Look& look) {
        gl::RenderTarget& out = target(kWidth, kHeight);
        gl::drawPass("segment (test)", out, program, m_quad,
                       {{"inputTexture", m_input->texture()},
                        {"maskField", m_mask->texture()},
                        {"physField", m_phys->texture()},
                        {"inertiaField", m_phys->texture()},
                        {"revealField", m_reveal->texture()},
                        {"motionField", m_reveal->texture()}},
                       [&](gl::Shader& sh) {
                           sh.setFloat("Mode", static_cast<float>(mode));
                           sh.setFloat("Amount", look.amount);
                           sh.setFloat("Hue", 0.92f);
                           sh.setFloat("Size", look.size);
                           sh.setFloat("Rate", look.rate);
                           sh.setFloat("Outline", 0.5f);
                           sh.setFloat("Volume_3D", look.volume3D);
                           sh.setFloat("Mix", 1.f);
                           sh.setFloat("Scope", look.scope);
                           sh.setFloat("Mask_Source", look.maskSource);
                           sh.setFloat("Luma_Key", 0.35f);
                           sh.setFloat("Inertia", look.inertia);
                           sh.setFloat("fxInertiaPre", look.inertiaPre);
                           sh.setFloat("Studio_3D", look.studio3D);
                           sh.setFloat("Motion_Mode", look.motionMode);
                           sh.setFloat("Motion", kMotion);
                           sh.setFloat("time", look.time);
                           sh.setVec2("resolution", static_cast<float>(kWidth), static_cast<float>(kHeight));
                           sh.setVec2("maxUV", kMaxU, kMaxV);
                           sh.setVec2("fieldTexel", 1.f / kFieldWidth, 1.f / kFieldHeight);
                       });
        return read(out);
    }

    gl::RenderTarget* m_input = nullptr;
    gl::RenderTarget* m_mask = nullptr;
    gl::RenderTarget* m_phys = nullptr;
    gl::RenderTarget* m_reveal = nullptr;
};

// Bit for bit, and the case draws a figure, not an empty frame, so the comparison means
// something.
void expectSameBitsOfAFigure(const Image& got, const Image& want) {
    ASSERT_EQ(got.rgba.size(), want.rgba.size());
    int differing = 0, covered = 0;
    for (std::size_t i = 0; i < got.rgba.size(); ++i) {
        if (std::memcmp(&got.rgba[i], &want.rgba[i], sizeof(float)) != 0) ++differing;
        if (i % 4 == 3 && want.rgba[i] > 0.5f) ++covered;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(covered, kWidth * kHeight / 20);
}

TEST_F(SegmentEquivalenceGLTest, EveryModeDrawsTheSameBitsAsTheReferenceText) {
    m_input = &targetWith(performer());
    m_mask = &targetWith(maskField());
    m_phys = &targetWith(physicsField());
    m_reveal = &targetWith(revealField());
    gl::Shader& shipped = mainProgram(fx::glsl::segment);
    gl::Shader& reference = mainProgram(fx::glsl::segment_reference);
    ASSERT_FALSE(HasFailure());

    const char* modes[] = {"Smear", "Fill", "Poly", "Pixel"};
    for (int mode = 0; mode < 4; ++mode) {
        for (const Look& look : kLooks) {
            SCOPED_TRACE(std::string(modes[mode]) + ", " + look.name);
            const Image got = draw(shipped, mode, look);
            const Image want = draw(reference, mode, look);
            expectSameBitsOfAFigure(got, want);
        }
    }
}

// The state the plug-in keys a case's variant on, by the tests the full program makes.
fx::VariantState stateOf(int mode, const Look& look) {
    fx::VariantState state;
    state.mode = mode;
    state.studio3D = look.studio3D > 0.001f;
    state.inertia = !(look.inertia > 0.f)    ? fx::InertiaPath::Off
                    : look.inertiaPre > 0.5f ? fx::InertiaPath::Precomputed
                                             : fx::InertiaPath::PerPixel;
    state.reveal = look.motionMode > 0.5f && kMotion > 0.001f;
    state.volume3D = look.volume3D > 0.001f;
    return state;
}

TEST_F(SegmentEquivalenceGLTest, EveryVariantDrawsTheSameBitsAsTheFullProgram) {
    m_input = &targetWith(performer());
    m_mask = &targetWith(maskField());
    m_phys = &targetWith(physicsField());
    m_reveal = &targetWith(revealField());
    const std::string fullText = mainProgramText(fx::glsl::segment);
    gl::Shader& full = compiled(fullText);
    ASSERT_FALSE(HasFailure());

    // Looks at the edge of each threshold, where a variant's state must still match.
    std::vector<Look> looks(std::begin(kLooks), std::end(kLooks));
    looks.push_back({"thresholds: Studio 3D and Volume 3D at 0.001, inertia at 0", 0.6f, 2.f, 0.04f, 0.f, 1.f,
                     0.001f, 0.f, 0.001f, 1.f, 0.f, 2.9f});
    looks.push_back(
        {"just above the thresholds", 0.6f, 2.f, 0.04f, 1e-6f, 0.f, 0.0011f, 1.f, 0.0011f, 1.f, 0.f, 2.9f});

    const char* modes[] = {"Smear", "Fill", "Poly", "Pixel"};
    for (int mode = 0; mode < 4; ++mode) {
        for (const Look& look : looks) {
            SCOPED_TRACE(std::string(modes[mode]) + ", " + look.name);
            const std::string text = fx::variantProgramText(fullText, stateOf(mode, look));
            ASSERT_FALSE(text.empty());
            gl::Shader& variant = compiled(text);
            ASSERT_TRUE(variant.isReady());
            const Image got = draw(variant, mode, look);
            const Image want = draw(full, mode, look);
            expectSameBitsOfAFigure(got, want);
            // One program at a time: the variants are large.
            variant.release();
            m_programs.pop_back();
        }
    }
}

}  // namespace
