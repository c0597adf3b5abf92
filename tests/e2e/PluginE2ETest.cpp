// The built plug-in, loaded through its exported entry point exactly as a host loads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/BusyHostState.h"
#include "host/GlObjectCount.h"
#include "host/GlResources.h"
#include "host/GlStateSnapshot.h"
#include "host/Plugin.h"
#include "tests/support/PluginTest.h"

using namespace host;

namespace {

constexpr int kW = 64, kH = 36;

class PluginE2E : public tests::support::PluginTest {
protected:
    void SetUp() override {
        tests::support::PluginTest::SetUp();
        if (HasFatalFailure()) return;
        // Frames are drawn into the host's framebuffer object, bound before every call.
        ASSERT_TRUE(host.create());
        fbo = createFramebuffer(kW, kH, PixelFormat::Rgba32F);
        std::vector<float> rgba(kW * kH * 4);
        for (int i = 0; i < kW * kH; ++i) {
            const bool person = (i % kW) > kW / 4 && (i % kW) < 3 * kW / 4;
            const float a = person ? 1.f : 0.f;
            rgba[i * 4 + 0] = 0.5f * a;
            rgba[i * 4 + 1] = 0.4f * a;
            rgba[i * 4 + 2] = 0.3f * a;
            rgba[i * 4 + 3] = a;
        }
        input = uploadTexture(rgba.data(), kW, kH, 128, 64);
        bindFramebuffer(fbo);
    }
    void TearDown() override {
        deleteTexture(input);
        deleteFramebuffer(fbo);
        host.release();
        if (plugin) plugin->deinitialise();
        tests::support::PluginTest::TearDown();
    }
    // The state a host sets before calling the plug-in: its own program, vertex array, buffers,
    // textures on units 0 and 3, a non-zero active unit, a viewport with an offset.
    void applyHostState() {
        bindFramebuffer(fbo);
        host.apply(0, 0, kW, kH);
    }
    // After a call, the host's state must be exactly as it left it: its program, its active
    // unit, its textures on every unit.
    void expectHostStateKept(const GlStateSnapshot& before, const char* what) {
        EXPECT_EQ(before.diff(GlStateSnapshot::capture()), "") << what;
        EXPECT_EQ(tests::support::pendingGlErrors(), "") << what;
    }

    BusyHostState host;
    Framebuffer fbo;
    Texture input;
};

}  // namespace

TEST_F(PluginE2E, RegistersAsOstraKelvoWithTwentyThreeParameters) {
    const auto info = plugin->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->uniqueId, "Q7K2");
    EXPECT_EQ(info->name, "Ostra Kelvo");
    EXPECT_EQ(info->apiMajor, 2u);
    EXPECT_EQ(info->apiMinor, 1u);
    EXPECT_EQ(info->type, ffabi::FF_EFFECT);
    EXPECT_EQ(plugin->capability(ffabi::FF_CAP_SET_TIME), 1u);
    EXPECT_EQ(plugin->capability(ffabi::FF_CAP_MINIMUM_INPUT_FRAMES), 1u);
    EXPECT_EQ(plugin->capability(ffabi::FF_CAP_MAXIMUM_INPUT_FRAMES), 1u);
    EXPECT_EQ(plugin->capability(ffabi::FF_CAP_TOP_LEFT_TEXTURE_ORIENTATION), 0u);

    // The exact catalogue is checked in process (tests/plugin/DispatcherTest.cpp); here, what a
    // host relies on from the built library: 23 parameters, unique names a host can key on,
    // display names that are the names with spaces, options numbered 0..n-1 and spanned by the
    // range, defaults inside the range, and a new instance holding every default.
    ASSERT_EQ(plugin->parameterCount(), 23u);
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    const auto params = plugin->parameters(inst->handle());
    ASSERT_EQ(params.size(), 23u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(names.insert(p.name).second) << "name given twice";
        EXPECT_LT(p.name.size(), 17u) << "names must stay unique within 16 characters";
        std::string shown = p.name;
        std::replace(shown.begin(), shown.end(), '_', ' ');
        EXPECT_EQ(p.displayName, shown);
        if (p.type == ffabi::FF_TYPE_OPTION) {
            ASSERT_GE(p.options.size(), 2u);
            EXPECT_FLOAT_EQ(p.min, 0.f);
            EXPECT_FLOAT_EQ(p.max, static_cast<float>(p.options.size() - 1));
            EXPECT_EQ(p.defaultValue, std::round(p.defaultValue)) << "an option's default is an index";
        } else {
            EXPECT_EQ(p.type, ffabi::FF_TYPE_STANDARD);
            EXPECT_TRUE(p.options.empty());
            EXPECT_LT(p.min, p.max);
        }
        for (std::size_t e = 0; e < p.options.size(); ++e)
            EXPECT_FLOAT_EQ(p.options[e].value, static_cast<float>(e));
        EXPECT_GE(p.defaultValue, p.min);
        EXPECT_LE(p.defaultValue, p.max);
        // The new instance holds every default.
        EXPECT_FLOAT_EQ(inst->getParameter(static_cast<std::uint32_t>(i)), p.defaultValue);
    }
    EXPECT_EQ(params[16].options[11].name, "Digital");
    EXPECT_EQ(params[20].options[0].name, "Alpha (OstraAlpha)");
    EXPECT_TRUE(inst->deinstantiate());
}

TEST_F(PluginE2E, HostStateSurvivesEveryCall) {
    applyHostState();
    GlStateSnapshot before = GlStateSnapshot::capture();
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    expectHostStateKept(before, "instantiate");

    const struct {
        const char* param;
        float value;
    } settings[] = {{"Render_Scale", 0}, {"Render_Scale", 3}, {"Mode", 2}, {"Scope", 0}, {"Material", 2}};
    for (const auto& s : settings) {
        ASSERT_TRUE(inst->setParameter(s.param, s.value));
        for (int frame = 0; frame < 3; ++frame) {
            applyHostState();
            before = GlStateSnapshot::capture();
            ASSERT_TRUE(inst->setTime(frame / 30.0));
            ASSERT_TRUE(inst->setBeatInfo(120.f, frame * 0.3f));
            ASSERT_TRUE(inst->process({input.ffgl()}, fbo.fbo));
            expectHostStateKept(before, s.param);
        }
    }
    applyHostState();
    before = GlStateSnapshot::capture();
    ASSERT_TRUE(inst->resize({0, 0, kW / 2, kH / 2}));
    expectHostStateKept(before, "resize");
    before = GlStateSnapshot::capture();
    ASSERT_TRUE(inst->deinstantiate());
    expectHostStateKept(before, "deinstantiate");
}

TEST_F(PluginE2E, InstancesComeAndGoWithoutLeakingGlObjects) {
    auto cycle = [&] {
        auto inst = plugin->instantiate({0, 0, kW, kH});
        ASSERT_TRUE(inst);
        ASSERT_TRUE(inst->setParameter("Render_Scale", 3));
        for (int f = 0; f < 3; ++f) ASSERT_TRUE(inst->process({input.ffgl()}, fbo.fbo));
        ASSERT_TRUE(inst->deinstantiate());
    };
    const GlObjectCounts baseline = countGlObjects();
    for (int i = 0; i < 4; ++i) cycle();
    const GlObjectCounts after = countGlObjects();
    EXPECT_EQ(after.describe(), baseline.describe());

    // Two live instances share programs; destroying the first leaves the second working.
    auto a = plugin->instantiate({0, 0, kW, kH});
    auto b = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(a && b);
    const int programsWithTwo = countGlObjects().programs;
    ASSERT_TRUE(a->deinstantiate());
    EXPECT_EQ(countGlObjects().programs, programsWithTwo) << "programs are shared, not per instance";
    EXPECT_TRUE(b->process({input.ffgl()}, fbo.fbo));
    ASSERT_TRUE(b->deinstantiate());
    EXPECT_EQ(countGlObjects().describe(), baseline.describe());
}

TEST_F(PluginE2E, FrameWithoutInputFailsAndDrawsNothing) {
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    clearFramebuffer(fbo, 0.25f, 0.5f, 0.75f, 1.f);
    applyHostState();
    const GlStateSnapshot before = GlStateSnapshot::capture();
    EXPECT_FALSE(inst->process({}, fbo.fbo));
    ffabi::FFGLTextureStruct* nullEntry = nullptr;
    ffabi::ProcessOpenGLStruct frame{1, &nullEntry, fbo.fbo};
    EXPECT_EQ(plugin->call(ffabi::FF_PROCESS_OPENGL, mixedPointer(&frame), inst->handle()).UIntValue, ffabi::FF_FAIL);
    expectHostStateKept(before, "failed frame");
    const std::vector<float> px = readPixelsFloat(fbo);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        ASSERT_FLOAT_EQ(px[i], 0.25f);
        ASSERT_FLOAT_EQ(px[i + 2], 0.75f);
    }
    EXPECT_TRUE(inst->deinstantiate());
}

TEST_F(PluginE2E, OutOfOrderHostCallsAreSurvived) {
    // Deinitialise while an instance lives, initialise again, instantiate before initialise.
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    EXPECT_TRUE(plugin->deinitialise());
    EXPECT_TRUE(inst->process({input.ffgl()}, fbo.fbo));
    EXPECT_EQ(plugin->parameterCount(), 23u);
    EXPECT_TRUE(plugin->initialise());
    EXPECT_TRUE(plugin->initialise());
    // Codes 39/40 without an instance, 50/51 with a bare index, a stale handle after destruction.
    EXPECT_EQ(plugin->call(ffabi::FF_GET_PARAM_DISPLAY_NAME, mixedUInt(3), inst->handle()).UIntValue, ffabi::FF_FAIL);
    EXPECT_EQ(plugin->call(ffabi::FF_GET_PARAM_GROUP, mixedUInt(3)).UIntValue, ffabi::FF_FAIL);
    void* stale = inst->handle();
    ASSERT_TRUE(inst->deinstantiate());
    EXPECT_EQ(plugin->call(ffabi::FF_PROCESS_OPENGL, mixedUInt(0), stale).UIntValue, ffabi::FF_FAIL);
    EXPECT_EQ(plugin->call(ffabi::FF_DEINSTANTIATE_GL, mixedUInt(0), stale).UIntValue, ffabi::FF_FAIL);
}

namespace {
// The switch is read when the library loads; every case runs in its own process, so setting it
// before the fixture loads the plug-in is enough. Any value, even 0, turns it on.
class PassTimesE2E : public PluginE2E {
protected:
    void SetUp() override {
        setenv("FX_PASS_TIMES", "0", 1);
        PluginE2E::SetUp();
    }
};
}  // namespace

TEST_F(PassTimesE2E, PrintEveryThirtyFrames) {
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    auto linesAfter = [&](int frames) {
        testing::internal::CaptureStderr();
        for (int f = 0; f < frames; ++f) EXPECT_TRUE(inst->process({input.ffgl()}, fbo.fbo));
        const std::string err = testing::internal::GetCapturedStderr();
        std::vector<std::string> lines;
        std::size_t at = 0;
        while ((at = err.find("passes ms: ", at)) != std::string::npos) {
            lines.push_back(err.substr(at, err.find('\n', at) - at));
            ++at;
        }
        return lines;
    };
    EXPECT_TRUE(linesAfter(29).empty());
    const auto one = linesAfter(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].rfind("passes ms: stab ", 0), 0u);
    for (const char* section : {" fields ", " hist ", " pre ", " state ", " main ", " blit ", " debris "})
        EXPECT_NE(one[0].find(section), std::string::npos) << section;
    // Nothing runs in hist, pre and state, but each is begun: an empty query still measures the
    // time between its begin and its end, never exactly nothing.
    for (const char* empty : {" hist ", " pre ", " state "}) {
        const std::size_t at = one[0].find(empty);
        ASSERT_NE(at, std::string::npos);
        EXPECT_GT(std::stod(one[0].substr(at + std::strlen(empty))), 0.0) << empty << " was never begun: " << one[0];
    }
    EXPECT_EQ(linesAfter(30).size(), 1u);
    ASSERT_TRUE(inst->deinstantiate());
}

TEST_F(PluginE2E, NoPassTimesWithoutTheSwitch) {
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    testing::internal::CaptureStderr();
    for (int f = 0; f < 31; ++f) EXPECT_TRUE(inst->process({input.ffgl()}, fbo.fbo));
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("passes ms: "), std::string::npos);
    ASSERT_TRUE(inst->deinstantiate());
}
