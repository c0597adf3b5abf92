// Habits of real hosts that would crash a plug-in or corrupt its output, through the built
// plug-in's entry point: non-finite parameter values, a GL error left pending, programs the
// host deletes between frames, instances in two unrelated GL contexts, a texture name that is
// no texture.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/GlContext.h"
#include "host/GlObjectCount.h"
#include "host/GlResources.h"
#include "host/GlStateSnapshot.h"
#include "host/Plugin.h"
#include "tests/support/PluginTest.h"

using namespace okhost;

namespace {

// Wide: the analysis fields stay at 480 x 16 and frames are cheap on a software renderer.
constexpr int kW = 128, kH = 8;

struct HostSide {
    Framebuffer fbo;
    Texture input;

    void create() {
        fbo = createFramebuffer(kW, kH, PixelFormat::Rgba16F);
        std::vector<float> rgba(kW * kH * 4, 0.f);
        for (int i = 0; i < kW * kH; ++i) {
            const float a = (i % kW) > kW / 4 && (i % kW) < 3 * kW / 4 ? 1.f : 0.f;
            rgba[i * 4 + 0] = 0.8f * a;
            rgba[i * 4 + 1] = 0.5f * a;
            rgba[i * 4 + 2] = 0.1f * a;
            rgba[i * 4 + 3] = a;
        }
        input = uploadTexture(rgba.data(), kW, kH);
    }
    void release() {
        deleteTexture(input);
        deleteFramebuffer(fbo);
    }
    bool frame(Instance& inst) {
        bindFramebuffer(fbo);
        return inst.process({input.ffgl()}, fbo.fbo);
    }
    bool allFinite() {
        for (float v : readPixelsFloat(fbo))
            if (!std::isfinite(v)) return false;
        return true;
    }
};

class HostHabitsE2E : public oktest::PluginTest {
protected:
    void SetUp() override {
        oktest::PluginTest::SetUp();
        if (HasFatalFailure()) return;
        host.create();
    }
    void TearDown() override {
        host.release();
        if (plugin) plugin->deinitialise();
        oktest::PluginTest::TearDown();
    }

    HostSide host;
};

ffabi::FFResult sendFloat(const Plugin& plugin, void* instance, std::uint32_t index, float value) {
    ffabi::SetParameterStruct p{};
    p.ParameterNumber = index;
    p.NewParameterValue = mixedUInt(floatBits(value));
    return plugin.call(ffabi::FF_SET_PARAMETER, mixedPointer(&p), instance).UIntValue;
}

}  // namespace

TEST_F(HostHabitsE2E, NonFiniteParameterValuesAreRefusedAndThePreviousValueKept) {
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* param;
        float before;
    } params[] = {{"Amount", 0.3f}, {"Inertia", 1.5f}, {"Material", 4.f}, {"Render_Scale", 2.f}};
    for (const auto& p : params) {
        const std::uint32_t index = *plugin->parameterIndex(p.param);
        ASSERT_TRUE(inst->setParameter(index, p.before));
        for (float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf}) {
            SCOPED_TRACE(std::string(p.param) + " <- " + std::to_string(bad));
            EXPECT_EQ(sendFloat(*plugin, inst->handle(), index, bad), ffabi::FF_FAIL);
            EXPECT_FLOAT_EQ(inst->getParameter(index), p.before);
        }
    }
    // The same for an element value (the value that selects an option).
    ffabi::SetParameterElementValueStruct element{};
    element.ParameterNumber = *plugin->parameterIndex("Mode");
    element.ElementNumber = 1;
    element.NewParameterValue = mixedUInt(floatBits(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(plugin->call(ffabi::FF_SET_PARAMETER_ELEMENT_VALUE, mixedPointer(&element), inst->handle()).UIntValue,
              ffabi::FF_FAIL);
    EXPECT_FLOAT_EQ(plugin->parameter(element.ParameterNumber, inst->handle()).options[1].value, 1.f);
    EXPECT_TRUE(host.frame(*inst));
    EXPECT_TRUE(host.allFinite());
    EXPECT_TRUE(inst->deinstantiate());
}

TEST_F(HostHabitsE2E, AGlErrorPendingOnEntryIsNotTakenForThePluginsOwn) {
    // One real host leaves GL_INVALID_ENUM (a legacy enable in a core context) before every call.
    glEnable(GL_TEXTURE_2D);
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst) << "instantiation failed on the host's error";
    for (int f = 0; f < 3; ++f) {
        bindFramebuffer(host.fbo);
        glEnable(GL_TEXTURE_2D);
        EXPECT_TRUE(inst->process({host.input.ffgl()}, host.fbo.fbo)) << "frame " << f;
        EXPECT_EQ(oktest::pendingGlErrors(), "");
    }
    EXPECT_TRUE(inst->deinstantiate());
}

TEST_F(HostHabitsE2E, ProgramsDeletedByTheHostBetweenFramesAreRebuilt) {
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setParameter("Render_Scale", 3));  // the lazily built blit program too
    ASSERT_TRUE(host.frame(*inst));
    ASSERT_TRUE(host.frame(*inst));
    const std::vector<float> reference = readPixelsFloat(host.fbo);

    // A host that cleans up "its" programs, or a context reset, takes every program name.
    int deleted = 0;
    for (GLuint name = 1; name < 4096; ++name)
        if (glIsProgram(name)) {
            glDeleteProgram(name);
            ++deleted;
        }
    ASSERT_GT(deleted, 0);
    clearFramebuffer(host.fbo, 0.f, 0.f, 0.f, 0.f);
    EXPECT_TRUE(host.frame(*inst));
    EXPECT_EQ(oktest::pendingGlErrors(), "") << "a deleted program was used";
    EXPECT_GT(countGlObjects().programs, 0) << "programs were rebuilt";
    const std::vector<float> after = readPixelsFloat(host.fbo);
    double drawn = 0.0;
    for (std::size_t i = 3; i < after.size(); i += 4) drawn += after[i];
    EXPECT_GT(drawn, 0.0) << "the frame after the deletion drew nothing";
    EXPECT_TRUE(host.allFinite());
    // Rebuilt once: later frames use the new programs without building more.
    const int programs = countGlObjects().programs;
    EXPECT_TRUE(host.frame(*inst));
    EXPECT_TRUE(host.frame(*inst));
    EXPECT_EQ(countGlObjects().programs, programs);
    EXPECT_TRUE(inst->deinstantiate());
    EXPECT_EQ(countGlObjects().programs, 0) << "everything released once both are gone";
}

TEST_F(HostHabitsE2E, InstancesInTwoContextsNeverShareProgramsOrTargets) {
    std::string error;
    auto other = GlContext::create(error);
    ASSERT_TRUE(other) << error;
    const GlObjectCounts firstBaseline = countGlObjects();

    auto a = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->setParameter("Render_Scale", 3));  // a shared render-scale target
    ASSERT_TRUE(host.frame(*a));

    ASSERT_TRUE(other->makeCurrent());
    HostSide otherHost;
    otherHost.create();
    const GlObjectCounts otherBaseline = countGlObjects();
    auto b = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->setParameter("Render_Scale", 3));
    EXPECT_GT(countGlObjects().programs, otherBaseline.programs) << "the second context compiled its own";
    ASSERT_TRUE(otherHost.frame(*b));
    const GlObjectCounts otherWithB = countGlObjects();

    // Destroying the first context's instance leaves the second context's objects alone.
    ASSERT_TRUE(oktest::glContext().makeCurrent());
    EXPECT_TRUE(host.frame(*a));
    EXPECT_TRUE(a->deinstantiate());
    EXPECT_EQ(countGlObjects().describe(), firstBaseline.describe());
    EXPECT_EQ(oktest::pendingGlErrors(), "");

    ASSERT_TRUE(other->makeCurrent());
    EXPECT_EQ(countGlObjects().describe(), otherWithB.describe());
    EXPECT_TRUE(otherHost.frame(*b));
    EXPECT_TRUE(otherHost.allFinite());
    EXPECT_EQ(oktest::pendingGlErrors(), "");
    EXPECT_TRUE(b->deinstantiate());
    EXPECT_EQ(countGlObjects().describe(), otherBaseline.describe());
    otherHost.release();
    GlContext::releaseCurrent();
    ASSERT_TRUE(oktest::glContext().makeCurrent());
}

TEST_F(HostHabitsE2E, AnInputNameThatIsNoTextureFailsTheFrameWithoutAGlError) {
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    clearFramebuffer(host.fbo, 0.25f, 0.5f, 0.75f, 1.f);
    bindFramebuffer(host.fbo);
    ffabi::FFGLTextureStruct bogus = host.input.ffgl();
    for (unsigned name : {host.fbo.fbo + 4321u, host.fbo.colour.name + 999u}) {
        bogus.Handle = name;
        EXPECT_FALSE(inst->process({bogus}, host.fbo.fbo));
        EXPECT_EQ(oktest::pendingGlErrors(), "");
    }
    const std::vector<float> px = readPixelsFloat(host.fbo);
    for (std::size_t i = 0; i < px.size(); i += 4) ASSERT_FLOAT_EQ(px[i + 2], 0.75f) << "nothing was drawn";
    EXPECT_TRUE(host.frame(*inst));
    EXPECT_TRUE(inst->deinstantiate());
}
