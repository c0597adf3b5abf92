// Frames whose resources fail: a field target that cannot be made, a history program that
// cannot be built, a program the host deleted that cannot be rebuilt. Each must answer failure
// and draw nothing, or fall back exactly as documented, never succeed with a hole in the frame.
// Failures are injected through the render-target and program-build seams, not a mock of GL.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GlslTexts.h"
#include "ffgl/Dispatcher.h"
#include "fx/fields/FieldTargets.h"
#include "gl/RenderTarget.h"
#include "gl/Shader.h"
#include "host/GlResources.h"
#include "plugin/Mirel_Kelvo.h"
#include "plugin/Registration.h"
#include "tests/support/FXBaseView.h"
#include "tests/support/GlTestEnvironment.h"
#include "tests/support/ImageCompare.h"

namespace {

constexpr int kW = 64, kH = 36;

// Two instances side by side: the one that meets the failure and an untroubled reference, both
// on the host's clock at the same time, so their pictures can be compared exactly.
class FrameFailureGLTest : public tests::support::GlTest {
protected:
    void SetUp() override {
        setenv("FX_DEMO_CLOCK", "1", 1);  // read once per process; every case runs alone
        GlTest::SetUp();
        m_host = host::createFramebuffer(kW, kH, host::PixelFormat::Rgba16F);
        ASSERT_NE(m_host.fbo, 0u);
        // A soft disc whose red runs across the picture: a body with edges and a red channel
        // that is nothing like a motion history.
        std::vector<float> px(static_cast<std::size_t>(kW) * kH * 4, 0.f);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const float dx = (x - kW * 0.5f) / (kH * 0.35f), dy = (y - kH * 0.5f) / (kH * 0.35f);
                const float a = std::max(0.f, std::min(1.f, 1.5f - (dx * dx + dy * dy)));
                float* p = &px[(static_cast<std::size_t>(y) * kW + x) * 4];
                p[0] = a * static_cast<float>(x) / kW;
                p[1] = a * 0.4f;
                p[2] = a * 0.7f;
                p[3] = a;
            }
        m_input = host::uploadTexture(px.data(), kW, kH);
        ASSERT_NE(m_input.name, 0u);
        const ffabi::FFGLViewportStruct vp{0, 0, kW, kH};
        for (auto* fx : {&m_subject, &m_reference}) {
            *fx = std::make_unique<plugin::Mirel_Kelvo>();
            ASSERT_EQ((*fx)->InitGL(&vp), ffabi::FF_SUCCESS);
            (*fx)->SetTime(2.0);
        }
    }
    void TearDown() override {
        gl::setCreateFaultForTesting(nullptr);
        gl::setBuildFaultForTesting(nullptr);
        for (auto* fx : {&m_subject, &m_reference})
            if (*fx) (*fx)->DeInitGL();
        host::deleteTexture(m_input);
        host::deleteFramebuffer(m_host);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GlTest::TearDown();
    }

    static void set(plugin::Mirel_Kelvo& fx, const char* name, float value) {
        ASSERT_TRUE(fx.GetParam(name)->SetValue(value)) << name;
    }

    // One frame into a host framebuffer cleared to a colour no frame of the effect draws.
    ffabi::FFResult frame(plugin::Mirel_Kelvo& fx) {
        host::clearFramebuffer(m_host, 0.25f, 0.5f, 0.75f, 0.5f);
        host::bindFramebuffer(m_host);
        ffabi::FFGLTextureStruct tex = m_input.ffgl();
        ffabi::FFGLTextureStruct* list[1] = {&tex};
        const ffabi::ProcessOpenGLStruct f{1, list, m_host.fbo};
        return fx.ProcessOpenGL(&f);
    }
    tests::support::Image picture() const { return tests::support::Image::fromFramebuffer(m_host); }

    host::Framebuffer m_host;
    host::Texture m_input;
    std::unique_ptr<plugin::Mirel_Kelvo> m_subject, m_reference;
};

const tests::support::Tolerance kSame{0.f, 0.f, "the same program on the same inputs"};

}  // namespace

TEST_F(FrameFailureGLTest, AFieldTargetThatFailsOnceIsRebuiltByTheNextFrame) {
    // The field set is made in one go; the n-th field-sized target fails in the first frame.
    // That frame fails and draws nothing; the next one makes the whole set again and draws
    // exactly what an instance that never failed draws (a missing physics target used to
    // displace the whole effect by 0.02 x Inertia of the picture, every frame).
    set(*m_reference, "Inertia", 2.f);
    ASSERT_EQ(frame(*m_reference), ffabi::FF_SUCCESS);
    const tests::support::Image expected = picture();
    const tests::support::Image untouched = [&] {
        host::clearFramebuffer(m_host, 0.25f, 0.5f, 0.75f, 0.5f);
        return picture();
    }();

    for (int failing : {0, 3, 6, 8, 9}) {
        SCOPED_TRACE("field target " + std::to_string(failing) + " fails");
        m_subject->DeInitGL();
        m_subject = std::make_unique<plugin::Mirel_Kelvo>();
        const ffabi::FFGLViewportStruct vp{0, 0, kW, kH};
        ASSERT_EQ(m_subject->InitGL(&vp), ffabi::FF_SUCCESS);
        m_subject->SetTime(2.0);
        set(*m_subject, "Inertia", 2.f);
        int made = 0;
        gl::setCreateFaultForTesting([&](int w, int, std::uint32_t format) {
            return w == fx::fields::kFieldWidth && format == GL_RGBA16F && made++ == failing;
        });
        EXPECT_EQ(frame(*m_subject), ffabi::FF_FAIL);
        EXPECT_TRUE(tests::support::imagesNear(picture(), untouched, {0.f, 0.f, "a failed frame draws nothing"}));
        gl::setCreateFaultForTesting(nullptr);
        ASSERT_EQ(frame(*m_subject), ffabi::FF_SUCCESS);
        EXPECT_TRUE(tests::support::imagesNear(picture(), expected, kSame));
    }
}

TEST_F(FrameFailureGLTest, AHistoryProgramThatCannotBeBuiltMeansNoMotionReveal) {
    // With the history program failing, motion reveal must be off: the picture equals the one
    // with Motion_Mode "No Motion". Revealing from an unbound sampler read the input's red.
    gl::setBuildFaultForTesting([](const std::string& fs) { return fs == fx::glsl::history_fs; });
    for (auto* fx : {m_subject.get(), m_reference.get()}) {
        set(*fx, "Mode", 1.f);  // Fill: a strong colour, far from the input
        set(*fx, "Scope", 1.f);
        set(*fx, "Edge_Smooth", 0.8f);  // the stabiliser runs in both
    }
    set(*m_subject, "Motion_Mode", 1.f);
    set(*m_subject, "Motion", 1.f);
    ASSERT_EQ(frame(*m_reference), ffabi::FF_SUCCESS);
    const tests::support::Image expected = picture();
    ASSERT_EQ(frame(*m_subject), ffabi::FF_SUCCESS);
    EXPECT_TRUE(tests::support::imagesNear(picture(), expected, kSame));
}

TEST_F(FrameFailureGLTest, ADeletedProgramThatCannotBeRebuiltFailsTheFrameAndDrawsNothing) {
    struct Case {
        const char* name;
        bool (*fails)(const std::string& fragmentText);
    };
    const Case cases[] = {
        {"the main program",
         [](const std::string& fs) { return fs.find("fxMainOstra") != std::string::npos; }},
        {"a field program", [](const std::string& fs) { return fs == fx::glsl::mask_fs; }},
    };
    ASSERT_EQ(frame(*m_subject), ffabi::FF_SUCCESS);
    const tests::support::Image untouched = [&] {
        host::clearFramebuffer(m_host, 0.25f, 0.5f, 0.75f, 0.5f);
        return picture();
    }();
    m_reference->DeInitGL();  // only the subject's programs are left to delete
    m_reference.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A host that cleans up "its" programs, or a context reset, takes every program name.
        for (GLuint name = 1; name < 4096; ++name)
            if (glIsProgram(name)) glDeleteProgram(name);
        gl::setBuildFaultForTesting(c.fails);
        EXPECT_EQ(frame(*m_subject), ffabi::FF_FAIL);
        EXPECT_TRUE(tests::support::imagesNear(picture(), untouched, {0.f, 0.f, "a failed frame draws nothing"}));
        EXPECT_EQ(tests::support::pendingGlErrors(), "");
        // Once the build works again, the next frame rebuilds and draws.
        gl::setBuildFaultForTesting(nullptr);
        EXPECT_EQ(frame(*m_subject), ffabi::FF_SUCCESS);
        EXPECT_FALSE(tests::support::imagesNear(picture(), untouched, {0.f, 0.f, ""}))
            << "nothing drawn after the rebuild";
    }
}

namespace {

// GL faults a driver may have, put in front of the real entry points: two draw buffers refused
// (as a driver that offers one refuses them: GL_INVALID_VALUE, raised by the real entry point),
// or a framebuffer with two colour attachments that it cannot complete.
PFNGLDRAWBUFFERSPROC g_realDrawBuffers = nullptr;
PFNGLCHECKFRAMEBUFFERSTATUSPROC g_realStatus = nullptr;
int g_refusedDrawBuffers = 0;

void GLAPIENTRY refuseTwoDrawBuffers(GLsizei n, const GLenum* buffers) {
    if (n < 2) {
        g_realDrawBuffers(n, buffers);
        return;
    }
    ++g_refusedDrawBuffers;
    GLint max = 1;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &max);
    std::vector<GLenum> tooMany(static_cast<std::size_t>(max) + 1, GL_NONE);
    g_realDrawBuffers(max + 1, tooMany.data());  // GL_INVALID_VALUE, the state left alone
}

GLenum GLAPIENTRY cannotCompleteTwoOutputs(GLenum target) {
    GLint type = GL_NONE;
    glGetFramebufferAttachmentParameteriv(target, GL_COLOR_ATTACHMENT1, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    return type != GL_NONE ? GL_FRAMEBUFFER_UNSUPPORTED : g_realStatus(target);
}

struct TwoOutputFault {
    bool refuseDrawBuffers = false;
    bool incomplete = false;
    TwoOutputFault(bool refuse, bool incompleteFramebuffer) : refuseDrawBuffers(refuse), incomplete(incompleteFramebuffer) {
        g_realDrawBuffers = glDrawBuffers;
        g_realStatus = glCheckFramebufferStatus;
        if (refuseDrawBuffers) glDrawBuffers = &refuseTwoDrawBuffers;
        if (incomplete) glCheckFramebufferStatus = &cannotCompleteTwoOutputs;
    }
    ~TwoOutputFault() {
        glDrawBuffers = g_realDrawBuffers;
        glCheckFramebufferStatus = g_realStatus;
    }
};

// The soft disc of the fixture moved `dx` texels to the right, uploaded over `texture`.
void uploadMovedDisc(const host::Texture& texture, float dx) {
    std::vector<float> px(static_cast<std::size_t>(kW) * kH * 4, 0.f);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float ex = (x - kW * 0.3f - dx) / (kH * 0.35f), ey = (y - kH * 0.5f) / (kH * 0.35f);
            const float a = std::max(0.f, std::min(1.f, 1.5f - (ex * ex + ey * ey)));
            float* p = &px[(static_cast<std::size_t>(y) * kW + x) * 4];
            p[0] = a * 0.8f;
            p[1] = a * 0.4f;
            p[2] = a * 0.7f;
            p[3] = a;
        }
    glBindTexture(GL_TEXTURE_2D, texture.name);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_FLOAT, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

TEST_F(FrameFailureGLTest, PhysicsWithoutTwoColourOutputsDrawsTheSameFramesInTwoDraws) {
    // A body that moves, with inertia: the physics field carries velocity and displacement, and
    // the picture shows them. Where the context cannot take both outputs in one framebuffer, the
    // same update in two draws must give the same frames; the physics must never be dropped
    // while the frame still answers success (inertia and the debris throw used to vanish).
    const struct {
        const char* name;
        bool refuseDrawBuffers, incomplete;
    } cases[] = {{"two draw buffers refused", true, false}, {"framebuffer incomplete", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_refusedDrawBuffers = 0;
        const ffabi::FFGLViewportStruct vp{0, 0, kW, kH};
        auto still = std::make_unique<plugin::Mirel_Kelvo>();  // the same without inertia: the teeth
        ASSERT_EQ(still->InitGL(&vp), ffabi::FF_SUCCESS);
        for (auto* fx : {&m_subject, &m_reference}) {
            (*fx)->DeInitGL();
            *fx = std::make_unique<plugin::Mirel_Kelvo>();
            ASSERT_EQ((*fx)->InitGL(&vp), ffabi::FF_SUCCESS);
            set(**fx, "Inertia", 2.f);
        }
        set(*still, "Inertia", 0.f);
        bool differsFromStill = false;
        for (int n = 0; n < 10; ++n) {
            uploadMovedDisc(m_input, 2.5f * static_cast<float>(n));
            for (plugin::Mirel_Kelvo* fx : {m_subject.get(), m_reference.get(), still.get()}) fx->SetTime(2.0 + n / 30.0);
            ASSERT_EQ(frame(*m_reference), ffabi::FF_SUCCESS);
            const tests::support::Image expected = picture();
            ASSERT_EQ(frame(*still), ffabi::FF_SUCCESS);
            differsFromStill = differsFromStill || !tests::support::imagesNear(picture(), expected, kSame);
            {
                TwoOutputFault fault(c.refuseDrawBuffers, c.incomplete);
                ASSERT_EQ(frame(*m_subject), ffabi::FF_SUCCESS);
            }
            EXPECT_TRUE(tests::support::imagesNear(picture(), expected, kSame)) << "frame " << n;
            EXPECT_EQ(tests::support::pendingGlErrors(), "");
        }
        EXPECT_TRUE(differsFromStill) << "inertia never showed: the case proves nothing";
        // A refusal is taken once: asking every frame left GL_INVALID_VALUE for the host each time.
        EXPECT_EQ(g_refusedDrawBuffers, c.refuseDrawBuffers ? 1 : 0);
        still->DeInitGL();
    }
}

TEST_F(FrameFailureGLTest, PhysicsThatCannotBeDrawnAtAllFailsTheFrameAndDrawsNothing) {
    // No two outputs, and the two-draw program cannot be built either: the frame fails before
    // anything reaches the host's framebuffer; once the GL works again, frames succeed. The
    // performance log (on) ends the failed frame it began, as every other.
    setenv("FX_PERF", "1", 1);
    gl::setBuildFaultForTesting(
        [](const std::string& fs) { return fs.find("#define FX_PHYSICS_TWO_DRAWS") != std::string::npos; });
    const tests::support::Image untouched = [&] {
        host::clearFramebuffer(m_host, 0.25f, 0.5f, 0.75f, 0.5f);
        return picture();
    }();
    {
        TwoOutputFault fault(true, false);
        EXPECT_EQ(frame(*m_subject), ffabi::FF_FAIL);
        EXPECT_TRUE(tests::support::imagesNear(picture(), untouched, {0.f, 0.f, "a failed frame draws nothing"}));
    }
    ASSERT_TRUE(FXBaseView(*m_subject).Perf().enabled());
    EXPECT_EQ(FXBaseView(*m_subject).Perf().window().frames, 1) << "the failed frame was begun, never ended";
    EXPECT_EQ(tests::support::pendingGlErrors(), "");
    gl::setBuildFaultForTesting(nullptr);
    EXPECT_EQ(frame(*m_subject), ffabi::FF_SUCCESS);
}

TEST_F(FrameFailureGLTest, AnInputTextureThatIsOneOfTheEffectsOwnIsRefused) {
    // A careless host (or a stale name it kept) hands the effect one of the effect's own
    // textures as the frame input, in a frame that makes that texture anew: the stabiliser's
    // members at another input size. Bound after its deletion, the name was a GL error left in
    // the host's context (where the driver does not hand the name straight out again); the
    // frame is refused instead, like any name that is not the host's texture.
    auto call = [](std::uint32_t code, void* in, void* instance) {
        ffabi::FFMixed m;
        m.PointerValue = in;
        return ffgl::dispatch(plugin::registration(), code, m, instance);
    };
    ffabi::FFGLViewportStruct vp{0, 0, kW, kH};
    void* instance = call(ffabi::FF_INSTANTIATE_GL, &vp, nullptr).PointerValue;
    ASSERT_NE(instance, nullptr);
    auto process = [&](std::uint32_t handle) {
        host::bindFramebuffer(m_host);
        ffabi::FFGLTextureStruct tex = m_input.ffgl();
        tex.Handle = handle;
        if (handle != m_input.name) tex.HardwareWidth = tex.Width = kW * 2;
        ffabi::FFGLTextureStruct* list[1] = {&tex};
        ffabi::ProcessOpenGLStruct f{1, list, m_host.fbo};
        return call(ffabi::FF_PROCESS_OPENGL, &f, instance).UIntValue;
    };
    ASSERT_EQ(process(m_input.name), ffabi::FF_SUCCESS);
    const auto* fx = static_cast<const plugin::Mirel_Kelvo*>(static_cast<ffgl::CFFGLPlugin*>(instance));
    const std::uint32_t own = FXBaseView(*fx).InputChain().lastFrameInput();
    ASSERT_NE(own, m_input.name) << "the stabiliser did not run: the case proves nothing";
    EXPECT_EQ(process(own), ffabi::FF_FAIL);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(process(m_input.name), ffabi::FF_SUCCESS) << "the next frame with the host's input";
    EXPECT_EQ(call(ffabi::FF_DEINSTANTIATE_GL, nullptr, instance).UIntValue, ffabi::FF_SUCCESS);
}
