// The soak: one instance (and now and then a second) driven for thousands of frames the way a
// careless host drives it: random parameter values in range, out of range, negative, huge, NaN
// and infinite; random option indices; host resizes; input sizes from 1 x 1 up with hardware
// sizes larger than the content; host time jumping backwards and forwards; bar phase anywhere;
// the host's input left on unit 0 and a GL error left pending. Output goes into an RGBA16F
// framebuffer, where NaN and infinity survive to be seen.
// After every call: the host's GL state exactly as it left it and no GL error. After every
// frame: no NaN or infinite pixel. At the end: GL object counts and resident memory where they
// were after warm-up.
//   OK_SOAK_FRAMES  frame count (default 1500, what CI runs)
//   OK_SOAK_SEED    random seed (default 20240611)
//   OK_BUSY_HOST    every call made inside the host library's busy state and checked against
//                   it (CTest runs the soak a second time that way, label soak-busy)
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/GlObjectCount.h"
#include "host/GlResources.h"
#include "host/GlStateSnapshot.h"
#include "host/Plugin.h"
#include "tests/support/PluginTest.h"

using namespace host;

namespace {

constexpr int kFboW = 256, kFboH = 16;
// Resident memory may move by allocator noise and driver caches; a leak of one small texture
// per frame over the CI run would already exceed this.
constexpr long kRssToleranceKiB = 24 * 1024;

long envLong(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

long residentKiB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct InputSize {
    int width, height, hardwareWidth, hardwareHeight;
};

// From 1 x 1 up; most allocations larger than their content.
const InputSize kInputSizes[] = {{1, 1, 1, 1},    {1, 1, 8, 4},      {3, 2, 4, 4},      {17, 5, 32, 8},
                                 {64, 16, 64, 16}, {100, 20, 128, 32}, {250, 14, 256, 16}, {31, 7, 64, 64}};

struct HostViewport {
    unsigned width, height;  // the instance's viewport (instantiate / resize)
};

// Wide viewports keep the analysis fields near their smallest; a square one now and then.
const HostViewport kViewports[] = {{256, 8}, {256, 16}, {200, 10}, {128, 4}, {240, 12}, {64, 16}};

class Soak : public tests::support::GlTest {
protected:
    void SetUp() override {
        tests::support::GlTest::SetUp();
        std::string error;
        plugin = Plugin::load(OK_PLUGIN_PATH, error);
        ASSERT_TRUE(plugin) << error;
        ASSERT_TRUE(plugin->initialise());
        if (BusyHostMode::requestedByEnvironment()) ASSERT_TRUE(plugin->enableBusyHost());
        params = plugin->parameters();
        fbo = createFramebuffer(kFboW, kFboH, PixelFormat::Rgba16F, &error);
        ASSERT_NE(fbo.fbo, 0u) << error;
        std::mt19937 fill(7);
        for (const InputSize& s : kInputSizes) {
            std::vector<float> rgba(static_cast<std::size_t>(s.width * s.height * 4));
            for (int i = 0; i < s.width * s.height; ++i) {
                const float a = (fill() % 3) ? 1.f : 0.f;
                for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = a * static_cast<float>(fill() % 256) / 255.f;
                rgba[i * 4 + 3] = a;
            }
            inputs.push_back(uploadTexture(rgba.data(), s.width, s.height, s.hardwareWidth, s.hardwareHeight,
                                           (fill() % 2) ? PixelFormat::Rgba16F : PixelFormat::Rgba32F));
        }
    }
    void TearDown() override {
        for (Texture& t : inputs) deleteTexture(t);
        deleteFramebuffer(fbo);
        if (plugin) plugin->deinitialise();
        if (plugin) tests::support::expectNoBusyHostBreach(*plugin);
        tests::support::GlTest::TearDown();
    }

    // The host's state before a call: defaults, its framebuffer and viewport, and sometimes its
    // own input still on unit 0.
    void presentHostState(bool inputOnUnit0) {
        applyDefaultGlState();
        bindFramebuffer(fbo);
        glViewport(0, 0, static_cast<GLsizei>(hostViewport.width), static_cast<GLsizei>(hostViewport.height));
        if (inputOnUnit0) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, inputs[4].name);
        }
    }

    // Runs one host call and checks what it left behind.
    template <class Call>
    auto checked(const char* what, bool inputOnUnit0, Call&& call) {
        presentHostState(inputOnUnit0);
        const GlStateSnapshot before = GlStateSnapshot::capture();
        auto result = call();
        const std::string errors = tests::support::pendingGlErrors();
        const std::string breach = before.diff(GlStateSnapshot::capture());
        if (!errors.empty() || !breach.empty()) {
            ADD_FAILURE() << what << " at frame " << frame << ": errors [" << errors << "] state [" << breach << "]";
            ++breaches;
        }
        return result;
    }

    float hostileValue(const ParamInfo& p) {
        const float span = p.max - p.min;
        switch (rng() % 8) {
            case 0: return p.min - span * uniform(rng) * 10.f - 1.f;  // below range
            case 1: return p.max + span * uniform(rng) * 10.f + 1.f;  // above range
            case 2: return -1e30f;
            case 3: return 3.0e38f;
            case 4: return std::numeric_limits<float>::quiet_NaN();
            case 5: return (rng() % 2) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
            default: return p.min + span * uniform(rng);  // in range
        }
    }

    void setRandomParameter(Instance& inst) {
        const ParamInfo& p = params[rng() % params.size()];
        float value;
        if (!p.options.empty())
            value = (rng() % 4) ? static_cast<float>(rng() % (p.options.size() + 3)) - 1.f : hostileValue(p);
        else
            value = hostileValue(p);
        const std::uint32_t previous = inst.getParameterBits(p.index);
        const bool accepted = checked("set parameter", false, [&] { return inst.setParameter(p.index, value); });
        if (!std::isfinite(value)) {
            // Refused, and the previous value kept.
            EXPECT_FALSE(accepted) << p.name << " took " << value;
            EXPECT_EQ(inst.getParameterBits(p.index), previous) << p.name;
        }
    }

    double nextHostTime(double t) {
        switch (rng() % 20) {
            case 0: return t - 5.0 * uniform(rng);   // backwards
            case 1: return t + 100.0 * uniform(rng);  // far forwards
            case 2: return 4095.9 + uniform(rng) * 0.2;  // across the clock's wrap
            case 3: return 1e12 * uniform(rng);  // a host that counts in microseconds
            default: return t + 1.0 / 60.0;
        }
    }

    std::unique_ptr<Plugin> plugin;
    std::vector<ParamInfo> params;
    Framebuffer fbo;
    std::vector<Texture> inputs;
    HostViewport hostViewport{256, 8};
    std::mt19937 rng{static_cast<std::mt19937::result_type>(envLong("OK_SOAK_SEED", 20240611))};
    std::uniform_real_distribution<float> uniform{0.f, 1.f};
    long frame = 0;
    int breaches = 0;
};

}  // namespace

TEST_F(Soak, HostileHostForThousandsOfFrames) {
    const long frames = envLong("OK_SOAK_FRAMES", 1500);
    ASSERT_GE(frames, 300) << "the warm-up alone takes 200 frames";
    // Warm-up: every feature and every size met once, so everything made lazily exists before
    // the counts are taken. That includes the main pass's program variants: the tour holds more
    // distinct states (look, Studio 3D, motion reveal) than an instance keeps variants, each
    // long enough to be built, so later frames only replace a variant one for one.
    const long warmUp = 200;

    auto inst = checked("instantiate", false, [&] { return plugin->instantiate({0, 0, hostViewport.width, hostViewport.height}); });
    ASSERT_TRUE(inst);
    std::size_t inputIndex = 4;
    double hostTime = 0.0;
    int processed = 0, refusedTimes = 0;
    GlObjectCounts countsAfterWarmUp;
    long rssAfterWarmUp = 0;

    for (frame = 0; frame < frames; ++frame) {
        if (frame < warmUp) {
            // Deterministic tour: debris on and off, motion, render scales, every size.
            inst->setParameter("Material", static_cast<float>(frame % 12));
            inst->setParameter("Motion_Mode", static_cast<float>((frame / 12) % 2));
            inst->setParameter("Render_Scale", static_cast<float>((frame / 24) % 4));
            inst->setParameter("Scope", static_cast<float>((frame / 3) % 2));
            inst->setParameter("Mode", static_cast<float>((frame / 8) % 4));
            inst->setParameter("Studio_3D", static_cast<float>((frame / 32) % 2));
            inputIndex = static_cast<std::size_t>(frame) % std::size(kInputSizes);
            if (frame % 17 == 0) {
                hostViewport = kViewports[(frame / 17) % std::size(kViewports)];
                ASSERT_TRUE(checked("resize", false, [&] { return inst->resize({0, 0, hostViewport.width, hostViewport.height}); }));
            }
        } else {
            const int changes = static_cast<int>(rng() % 4);
            for (int i = 0; i < changes; ++i) setRandomParameter(*inst);
            if (rng() % 40 == 0) inputIndex = rng() % std::size(kInputSizes);
            if (rng() % 60 == 0) {
                hostViewport = kViewports[rng() % std::size(kViewports)];
                ASSERT_TRUE(checked("resize", false, [&] { return inst->resize({0, 0, hostViewport.width, hostViewport.height}); }));
            }
        }

        // Host time: refused when not finite, otherwise taken whatever its jump.
        const double t = (rng() % 50 == 0) ? std::numeric_limits<double>::quiet_NaN() : nextHostTime(hostTime);
        const bool timeTaken = checked("set time", false, [&] { return inst->setTime(t); });
        if (std::isfinite(t)) {
            EXPECT_TRUE(timeTaken) << t;
            hostTime = t;
        } else {
            EXPECT_FALSE(timeTaken);
            ++refusedTimes;
        }
        // Bar phase anywhere; bpm infinite at first, as a real host sends it.
        const float bpm = frame == 0 ? std::numeric_limits<float>::infinity() : 60.f + 120.f * uniform(rng);
        const float phase = (rng() % 5 == 0) ? (uniform(rng) - 0.5f) * 1e6f : uniform(rng);
        checked("beat info", false, [&] { return inst->setBeatInfo(bpm, phase); });

        // The frame, with a GL error left pending by the host now and then.
        const bool pendingError = rng() % 8 == 0;
        const bool ok = checked("process", rng() % 3 == 0, [&] {
            if (pendingError) glEnable(GL_TEXTURE_2D);  // GL_INVALID_ENUM in a core context
            return inst->process({inputs[inputIndex].ffgl()}, fbo.fbo);
        });
        EXPECT_TRUE(ok) << "frame " << frame;
        processed += ok ? 1 : 0;
        const std::vector<float> px = readPixelsFloat(fbo);
        for (std::size_t i = 0; i < px.size(); ++i)
            if (!std::isfinite(px[i])) {
                FAIL() << "non-finite pixel " << i / 4 << " channel " << i % 4 << " at frame " << frame;
            }

        // Now and then a second instance comes and goes beside the first.
        if (frame >= warmUp && frame % 250 == 125) {
            auto second = checked("instantiate second", false, [&] { return plugin->instantiate({0, 0, 128, 4}); });
            ASSERT_TRUE(second);
            EXPECT_TRUE(checked("process second", false, [&] { return second->process({inputs[5].ffgl()}, fbo.fbo); }));
            EXPECT_TRUE(checked("deinstantiate second", false, [&] { return second->deinstantiate(); }));
        }
        if (breaches > 20) FAIL() << "stopping after 20 breaches";

        if (frame == warmUp - 1) {
            countsAfterWarmUp = countGlObjects();
            rssAfterWarmUp = residentKiB();
        }
    }

    const GlObjectCounts countsAtEnd = countGlObjects();
    const long rssAtEnd = residentKiB();
    std::printf("soak: %ld frames, %d processed, %d non-finite times refused; resident %ld KiB after warm-up, "
                "%ld KiB at the end; GL objects after warm-up: %s; at the end: %s\n",
                frames, processed, refusedTimes, rssAfterWarmUp, rssAtEnd, countsAfterWarmUp.describe().c_str(),
                countsAtEnd.describe().c_str());
    EXPECT_EQ(processed, frames);
    EXPECT_EQ(breaches, 0);
    // Everything made lazily exists after the warm-up tour; later frames only re-create at the
    // same count (a resize replaces targets one for one).
    EXPECT_LE(countsAtEnd.total(), countsAfterWarmUp.total()) << countsAtEnd.describe() << " vs "
                                                              << countsAfterWarmUp.describe();
    EXPECT_EQ(countsAtEnd.programs, countsAfterWarmUp.programs);
    EXPECT_LT(rssAtEnd - rssAfterWarmUp, kRssToleranceKiB);

    ASSERT_TRUE(checked("deinstantiate", false, [&] { return inst->deinstantiate(); }));
}
