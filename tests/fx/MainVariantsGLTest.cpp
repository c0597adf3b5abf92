// The plug-in's frames drawn with program variants against the same frames drawn with the main
// program: instances that differ only in whether they may use variants see the same input, host
// times and parameters and must put out the same bits, through a live Studio 3D toggle and with
// two instances sharing one variant at different parameter values (the upload of one must never
// leave its values to the other). A variant another instance made is taken without compiling;
// a variant that cannot be built leaves the main program drawing.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "gl/Shader.h"
#include "host/GlResources.h"
#include "plugin/Mirel_Kelvo.h"
#include "tests/support/GlTestEnvironment.h"
#include "tests/support/FXBaseView.h"

namespace {

constexpr int kW = 96, kH = 54;

// A figure with soft edges on a transparent ground, premultiplied.
std::vector<float> performer() {
    std::vector<float> px(kW * kH * 4);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
            const float d = std::hypot((u - 0.5f) / 0.15f, (v - 0.45f) / 0.35f);
            const float a = std::fmin(std::fmax((1.1f - d) / 0.25f, 0.f), 1.f);
            float* p = &px[(y * kW + x) * 4];
            p[0] = (0.5f + 0.4f * std::sin(20.f * u)) * a;
            p[1] = (0.4f + 0.3f * std::cos(14.f * v)) * a;
            p[2] = 0.3f * a;
            p[3] = a;
        }
    return px;
}

struct Instance {
    std::unique_ptr<plugin::Mirel_Kelvo> fx;
    host::Framebuffer out;
};

class MainVariantsGLTest : public tests::support::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        setenv("FX_DEMO_CLOCK", "1", 1);  // read once per process; every case runs alone
        const std::vector<float> px = performer();
        m_input = host::uploadTexture(px.data(), kW, kH);
    }
    void TearDown() override {
        gl::setBuildFaultForTesting(nullptr);
        for (Instance& r : m_runs) {
            r.fx->DeInitGL();
            host::deleteFramebuffer(r.out);
        }
        m_runs.clear();
        host::deleteTexture(m_input);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GlTest::TearDown();
    }

    Instance& instance(bool variants, float amount) {
        Instance r;
        r.fx = std::make_unique<plugin::Mirel_Kelvo>();
        for (std::uint32_t i = 0; i < r.fx->GetNumParams(); ++i) {
            const ffglqs::Param* p = r.fx->GetParamInfo(i);
            r.fx->SetFloatParameter(i, p->GetDefault());
        }
        r.fx->GetParam("Amount")->SetValue(amount);
        FXBaseView::EnableVariants(*r.fx, variants);
        r.out = host::createFramebuffer(kW, kH, host::PixelFormat::Rgba8);
        host::bindFramebuffer(r.out);
        const ffabi::FFGLViewportStruct vp{0, 0, kW, kH};
        EXPECT_EQ(r.fx->InitGL(&vp), ffabi::FF_SUCCESS);
        m_runs.push_back(std::move(r));
        return m_runs.back();
    }

    std::vector<float> frame(Instance& r, double seconds) {
        r.fx->SetTime(seconds);
        ffabi::FFGLTextureStruct tex = m_input.ffgl();
        ffabi::FFGLTextureStruct* list[1] = {&tex};
        const ffabi::ProcessOpenGLStruct f{1, list, r.out.fbo};
        host::bindFramebuffer(r.out);
        EXPECT_EQ(r.fx->ProcessOpenGL(&f), ffabi::FF_SUCCESS);
        return host::readPixelsFloat(r.out);
    }

    host::Texture m_input;
    std::deque<Instance> m_runs;
};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST_F(MainVariantsGLTest, VariantFramesMatchTheMainProgramThroughAToggleAndASharedProgram) {
    // Two parameter sets, each drawn by the main program and by variants; the two variant
    // instances share their programs through the cache.
    Instance* full[2] = {&instance(false, 0.9f), &instance(false, 0.3f)};
    Instance* variant[2] = {&instance(true, 0.9f), &instance(true, 0.3f)};
    int drewVariant = 0;
    for (int i = 0; i < 24; ++i) {
        // Studio 3D on from frame 8, off again from frame 16; Mode Poly from frame 12.
        for (Instance* r : {full[0], full[1], variant[0], variant[1]}) {
            r->fx->GetParam("Studio_3D")->SetValue(i >= 8 && i < 16 ? 1.f : 0.f);
            r->fx->GetParam("Mode")->SetValue(i >= 12 ? 2.f : 0.f);
        }
        const double t = 1.0 + i / 30.0;
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(testing::Message() << "frame " << i << ", parameter set " << k);
            const std::vector<float> want = frame(*full[k], t);
            const std::vector<float> got = frame(*variant[k], t);
            EXPECT_TRUE(sameBits(got, want));
            EXPECT_FALSE(FXBaseView(*full[k]->fx).LastDrewVariant());
            if (FXBaseView(*variant[k]->fx).LastDrewVariant()) ++drewVariant;
        }
    }
    // Each state that held long enough ran on a variant (three held frames, then its build).
    EXPECT_GE(drewVariant, 8);
    EXPECT_TRUE(FXBaseView(*variant[0]->fx).LastDrewVariant());
    EXPECT_TRUE(FXBaseView(*variant[1]->fx).LastDrewVariant());
    // The two parameter sets really draw differently.
    EXPECT_FALSE(sameBits(frame(*full[0], 2.0), frame(*full[1], 2.0)));
}

TEST_F(MainVariantsGLTest, ASecondInstanceTakesTheVariantWithoutCompiling) {
    Instance& first = instance(true, 0.6f);
    for (int i = 0; i < 8; ++i) frame(first, 1.0 + i / 30.0);
    ASSERT_TRUE(FXBaseView(*first.fx).LastDrewVariant());
    const std::size_t programs = gl::programCacheSize();
    Instance& second = instance(true, 0.6f);
    frame(second, 1.0);
    EXPECT_TRUE(FXBaseView(*second.fx).LastDrewVariant()) << "the variant is taken on the first frame";
    EXPECT_EQ(gl::programCacheSize(), programs) << "nothing compiled";
}

TEST_F(MainVariantsGLTest, AVariantThatCannotBeBuiltLeavesTheMainProgramDrawing) {
    gl::setBuildFaultForTesting(
        [](const std::string& text) { return text.find("const float Mode") != std::string::npos; });
    Instance& full = instance(false, 0.6f);
    Instance& variant = instance(true, 0.6f);
    for (int i = 0; i < 10; ++i) {
        const double t = 1.0 + i / 30.0;
        EXPECT_TRUE(sameBits(frame(variant, t), frame(full, t))) << "frame " << i;
        EXPECT_FALSE(FXBaseView(*variant.fx).LastDrewVariant());
    }
    EXPECT_EQ(FXBaseView(*variant.fx).Variants().readyCount(), 0u);
    EXPECT_FALSE(FXBaseView(*variant.fx).Variants().building());
}

}  // namespace
