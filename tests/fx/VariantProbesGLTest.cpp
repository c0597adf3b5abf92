// Program variants of effects whose own text reads a value a variant could fix: each probe
// effect writes that value into its picture, so a variant that fixed it (0 where the main
// program sees 0.5) would draw something else. Every probe is drawn with variants allowed and
// with the main program only, and the two must match bit for bit, with a variant really drawing.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fx/FXBase.h"
#include "host/GlResources.h"
#include "tests/support/FXBaseView.h"
#include "tests/support/GlTestEnvironment.h"

namespace {

constexpr int kW = 32, kH = 18;

using Kind = ffglqs::ParamSpec::Kind;

// An effect on the framework whose text is `source`, with one parameter of its own when `own`
// has a name.
class ProbeEffect : public fx::FXBase {
public:
    ProbeEffect(const char* source, const ffglqs::ParamSpec* own) {
        if (own) AddParam(ffglqs::makeParam(*own));
        SetupFX(source, 1, 9, 2);  // Studio 3D built in; Scope "Full Frame"
    }
};

struct Probe {
    const char* name;
    const char* source;
    const ffglqs::ParamSpec* own;
    const char* param;  // set to `value` before every frame
    float value;
    const char* otherParam = nullptr;  // and this one to `otherValue`
    float otherValue = 0.f;
};

const ffglqs::ParamSpec kVolume{"Volume_3D", "Volume 3D", Kind::Range, 0.f, 0.f, 1.f, {}};
const ffglqs::ParamSpec kMode{"Mode", "Mode", Kind::Option, 0.f, 0.f, 0.f, {"A", "B", "C", "D"}};

const Probe kProbes[] = {
    // Below Studio 3D's threshold: the look is off, yet the effect sees 0.0005.
    {"Studio_3D read by the effect", "void main() { fragColor = vec4(vec3(Studio_3D * 1000.0), 1.0); }\n", nullptr,
     "Studio_3D", 0.0005f},
    // Motion 0: no reveal, yet the effect sees Motion_Mode 1.
    {"Motion_Mode read by the effect", "void main() { fragColor = vec4(vec3(Motion_Mode * 0.5), 1.0); }\n", nullptr,
     "Motion_Mode", 1.f, "Motion", 0.f},
    // A host may store an out-of-range value: no inertia, yet the effect sees -0.5.
    {"Inertia read by the effect", "void main() { fragColor = vec4(vec3(-Inertia), 1.0); }\n", nullptr, "Inertia",
     -0.5f},
    // Its own Volume_3D, read as a value and not only as vol3D's amount.
    {"Volume_3D read by the effect", "void main() { fragColor = vec4(vec3(Volume_3D * 1000.0), 1.0); }\n", &kVolume,
     "Volume_3D", 0.0005f},
    // The look list is fixed to its exact index: the same picture whoever reads it.
    {"Mode read by the effect", "void main() { fragColor = vec4(vec3(Mode / 3.0), 1.0); }\n", &kMode, "Mode", 2.f},
};

class VariantProbesGLTest : public tests::support::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        setenv("FX_DEMO_CLOCK", "1", 1);  // read once per process; every case runs alone
        std::vector<float> px(static_cast<std::size_t>(kW) * kH * 4, 1.f);
        m_input = host::uploadTexture(px.data(), kW, kH);
        m_out = host::createFramebuffer(kW, kH, host::PixelFormat::Rgba32F);
    }
    void TearDown() override {
        host::deleteFramebuffer(m_out);
        host::deleteTexture(m_input);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GlTest::TearDown();
    }
    std::vector<float> frame(fx::FXBase& e, const Probe& p, double seconds) {
        EXPECT_TRUE(e.GetParam(p.param)->SetValue(p.value));
        if (p.otherParam) EXPECT_TRUE(e.GetParam(p.otherParam)->SetValue(p.otherValue));
        e.SetTime(seconds);
        ffabi::FFGLTextureStruct tex = m_input.ffgl();
        ffabi::FFGLTextureStruct* list[1] = {&tex};
        const ffabi::ProcessOpenGLStruct f{1, list, m_out.fbo};
        host::bindFramebuffer(m_out);
        EXPECT_EQ(e.ProcessOpenGL(&f), ffabi::FF_SUCCESS);
        return host::readPixelsFloat(m_out);
    }
    host::Texture m_input;
    host::Framebuffer m_out;
};

}  // namespace

TEST_F(VariantProbesGLTest, AVariantNeverChangesWhatAnEffectsOwnTextReads) {
    const ffabi::FFGLViewportStruct vp{0, 0, kW, kH};
    for (const Probe& p : kProbes) {
        SCOPED_TRACE(p.name);
        ProbeEffect full(p.source, p.own), variant(p.source, p.own);
        FXBaseView::EnableVariants(full, false);
        ASSERT_EQ(full.InitGL(&vp), ffabi::FF_SUCCESS);
        ASSERT_EQ(variant.InitGL(&vp), ffabi::FF_SUCCESS);
        bool drewVariant = false;
        std::vector<float> want;
        for (int i = 0; i < 10; ++i) {
            const double t = 1.0 + i / 30.0;
            want = frame(full, p, t);
            const std::vector<float> got = frame(variant, p, t);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
                << "frame " << i << ": " << got[0] << " against " << want[0];
            drewVariant = drewVariant || FXBaseView(variant).LastDrewVariant();
        }
        EXPECT_TRUE(drewVariant) << "no variant was drawn: the case proves nothing";
        EXPECT_GT(want[0], 0.1f) << "the probe's value does not show: the case proves nothing";
        full.DeInitGL();
        variant.DeInitGL();
    }
}
