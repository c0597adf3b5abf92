// A real host sends beat info from its audio thread while the GL thread runs frames, and reads
// display strings from its UI thread. Every call goes through plugMain, as the host makes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/GlResources.h"
#include "host/GlStateSnapshot.h"
#include "host/Plugin.h"
#include "tests/support/PluginTest.h"

using namespace host;

namespace {

// A very wide viewport keeps the analysis fields at their smallest (480 x 16): frames are cheap
// on a software renderer, and the point here is the interleaving, not the picture.
constexpr int kW = 96, kH = 8;

class ThreadedHostTest : public tests::support::PluginTest {
protected:
    void SetUp() override {
        tests::support::PluginTest::SetUp();
        if (HasFatalFailure()) return;
        fbo = createFramebuffer(kW, kH, PixelFormat::Rgba16F);
        std::vector<float> rgba(kW * kH * 4, 0.f);
        for (int i = 0; i < kW * kH; ++i) {
            const float a = (i % kW) > kW / 3 && (i % kW) < 2 * kW / 3 ? 1.f : 0.f;
            rgba[i * 4 + 0] = 0.6f * a;
            rgba[i * 4 + 1] = 0.3f * a;
            rgba[i * 4 + 2] = 0.2f * a;
            rgba[i * 4 + 3] = a;
        }
        input = uploadTexture(rgba.data(), kW, kH);
    }
    void TearDown() override {
        deleteTexture(input);
        deleteFramebuffer(fbo);
        if (plugin) plugin->deinitialise();
        tests::support::PluginTest::TearDown();
    }

    Framebuffer fbo;
    Texture input;
};

}  // namespace

TEST_F(ThreadedHostTest, BeatInfoAndDisplayReadsFromOtherThreadsWhileFramesRun) {
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setParameter("Material", 11));  // debris on: every pass of the frame runs
    ASSERT_TRUE(inst->setParameter("Motion_Mode", 1));
    void* handle = inst->handle();
    const Plugin& host = *plugin;

    std::atomic<bool> running{true};
    std::atomic<int> beatCalls{0}, displayCalls{0};
    // The audio thread: bpm starts as infinity, later arrives as seconds per beat.
    std::thread audio([&] {
        int i = 0;
        while (running.load()) {
            const float bpm = i == 0 ? std::numeric_limits<float>::infinity() : 0.5f + 0.001f * static_cast<float>(i % 7);
            ffabi::SetBeatinfoStruct beat{bpm, static_cast<float>(i % 97) / 97.f};
            host.call(ffabi::FF_SET_BEATINFO, mixedPointer(&beat), handle);
            ++i;
            beatCalls.fetch_add(1);
            std::this_thread::yield();
        }
    });
    // The UI thread: reads a display string and a value, copies them at once.
    std::thread ui([&] {
        while (running.load()) {
            const void* text = host.callPointer(ffabi::FF_GET_PARAMETER_DISPLAY, mixedUInt(1), handle);
            if (text) {
                const std::string copy(static_cast<const char*>(text));
                EXPECT_FALSE(copy.empty());
            }
            host.callUInt(ffabi::FF_GET_PARAMETER, 1, handle);
            displayCalls.fetch_add(1);
            std::this_thread::yield();
        }
    });

    int failed = 0;
    for (int frame = 0; frame < 24; ++frame) {
        bindFramebuffer(fbo);
        if (!inst->setTime(frame / 60.0)) ++failed;
        if (!inst->process({input.ffgl()}, fbo.fbo)) ++failed;
    }
    running.store(false);
    audio.join();
    ui.join();

    EXPECT_EQ(failed, 0);
    EXPECT_GT(beatCalls.load(), 0);
    EXPECT_GT(displayCalls.load(), 0);
    EXPECT_EQ(tests::support::pendingGlErrors(), "");
    for (float v : readPixelsFloat(fbo)) ASSERT_TRUE(std::isfinite(v));
    EXPECT_TRUE(inst->deinstantiate());
}

TEST_F(ThreadedHostTest, BeatInfoRacingDestructionNeverReachesAFreedInstance) {
    // The audio thread keeps sending to a handle the GL thread destroys: once it is gone every
    // call answers FF_FAIL instead of touching freed memory.
    for (int round = 0; round < 3; ++round) {
        auto inst = plugin->instantiate({0, 0, kW, kH});
        ASSERT_TRUE(inst);
        void* handle = inst->handle();
        const Plugin& host = *plugin;
        std::atomic<bool> destroyed{false};
        std::atomic<bool> failedAfterDestruction{true};
        std::thread audio([&] {
            for (int i = 0; i < 4000; ++i) {
                const bool goneBefore = destroyed.load();
                ffabi::SetBeatinfoStruct beat{120.f, 0.25f};
                const auto answer = host.call(ffabi::FF_SET_BEATINFO, mixedPointer(&beat), handle).UIntValue;
                if (goneBefore && answer != ffabi::FF_FAIL) failedAfterDestruction.store(false);
            }
        });
        bindFramebuffer(fbo);
        EXPECT_TRUE(inst->process({input.ffgl()}, fbo.fbo));
        EXPECT_TRUE(inst->deinstantiate());
        destroyed.store(true);
        audio.join();
        EXPECT_TRUE(failedAfterDestruction.load());
    }
}

TEST_F(ThreadedHostTest, BeatInfoDuringALongFrameDoesNotWaitForIt) {
    // The first frame with debris on compiles the debris programs: a long frame on any renderer.
    // Beat info sent meanwhile from the audio thread must return at once, not when it ends.
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->setParameter("Material", 2));
    ASSERT_TRUE(inst->setParameter("Debris", 1));
    void* handle = inst->handle();
    const Plugin& host = *plugin;
    using Clock = std::chrono::steady_clock;

    std::atomic<bool> frameRunning{false}, done{false};
    std::atomic<long long> slowestCallNs{0};
    std::atomic<int> callsDuringFrame{0};
    std::thread audio([&] {
        while (!done.load()) {
            if (!frameRunning.load()) {
                std::this_thread::yield();
                continue;
            }
            ffabi::SetBeatinfoStruct beat{120.f, 0.5f};
            const auto start = Clock::now();
            const auto answer = host.call(ffabi::FF_SET_BEATINFO, mixedPointer(&beat), handle).UIntValue;
            const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            EXPECT_EQ(answer, ffabi::FF_SUCCESS);
            if (ns > slowestCallNs.load()) slowestCallNs.store(ns);
            callsDuringFrame.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    bindFramebuffer(fbo);
    const auto frameStart = Clock::now();
    frameRunning.store(true);
    const bool ok = inst->process({input.ffgl()}, fbo.fbo);
    frameRunning.store(false);
    const long long frameNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - frameStart).count();
    done.store(true);
    audio.join();

    EXPECT_TRUE(ok);
    ASSERT_GT(callsDuringFrame.load(), 0);
    // A call that waited for the frame takes nearly all of it; one that did not, a tiny part
    // (the margin leaves room for a loaded machine preempting the audio thread).
    EXPECT_LT(static_cast<double>(slowestCallNs.load()), 0.25 * static_cast<double>(frameNs))
        << "slowest beat call " << slowestCallNs.load() / 1e6 << " ms during a frame of " << frameNs / 1e6 << " ms";
    EXPECT_TRUE(inst->deinstantiate());
}
