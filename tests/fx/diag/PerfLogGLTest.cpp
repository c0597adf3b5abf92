// The performance log on a real GL context: timestamp pairs around real GPU work, collected a few
// frames late, never read before the GL reports them available; a line every 5 s of fake time.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fx/diag/PerfLog.h"
#include "gl/RenderTarget.h"
#include "tests/support/GlTestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// The real GL calls, watched: every result read must follow an "available" answer for that
// query since it was last written. `lagFrames` makes the GPU look that many frames behind on
// top of what GL reports, as a busy GPU would be.
struct Watch {
    std::set<std::uint32_t> names;
    std::map<std::uint32_t, int> writtenAtFrame;
    std::map<std::uint32_t, bool> seenAvailable;
    int frame = 0;
    int lagFrames = 0;
    int generated = 0, reads = 0, earlyReads = 0;
};
Watch g_watch;

const fx::diag::PerfQueryApi kWatchedGl{
    [](int n, std::uint32_t* out) {
        fx::diag::glPerfQueries().generate(n, out);
        g_watch.names.insert(out, out + n);
        g_watch.generated += n;
    },
    [](int n, const std::uint32_t* names) { fx::diag::glPerfQueries().remove(n, names); },
    [](std::uint32_t name) {
        fx::diag::glPerfQueries().writeTimestamp(name);
        g_watch.writtenAtFrame[name] = g_watch.frame;
        g_watch.seenAvailable[name] = false;
    },
    [](std::uint32_t name) {
        if (g_watch.frame - g_watch.writtenAtFrame[name] < g_watch.lagFrames) return false;
        const bool ready = fx::diag::glPerfQueries().resultAvailable(name);
        if (ready) g_watch.seenAvailable[name] = true;
        return ready;
    },
    [](std::uint32_t name) {
        ++g_watch.reads;
        if (!g_watch.seenAvailable[name]) ++g_watch.earlyReads;
        return fx::diag::glPerfQueries().result(name);
    },
};

class PerfLogGLTest : public tests::support::GlTest {
protected:
    void SetUp() override {
        tests::support::GlTest::SetUp();
        g_watch = Watch{};
        fx::diag::processPerfSwitch() = fx::diag::PerfSwitch{};
        fx::diag::setPerfPluginName("Ostra Kelvo");
        char pattern[] = "/tmp/perflog-gl-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        folder = root / "docs" / "OstraFX";
        fs::create_directories(folder);
        setenv("XDG_DOCUMENTS_DIR", (root / "docs").c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
        setenv("FX_PERF", "", 1);
        ASSERT_TRUE(work.create(256, 256, GL_RGBA16F));
    }
    void TearDown() override {
        work.release();
        std::error_code ec;
        fs::remove_all(root, ec);
        tests::support::GlTest::TearDown();
    }

    // One frame at 60 fps of fake time with some GPU work between perf begin and perf end.
    void frame(fx::diag::PerfLog& log) {
        ++g_watch.frame;
        log.begin();
        GLint previous = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
        for (int i = 0; i < 4; ++i) work.clear();
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previous));
        now += 0.004;
        log.end(1280, 720, 0.75f);
        glFlush();  // the host presenting its frame: submits the work, waits for nothing
        now += 1.0 / 60.0 - 0.004;
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(folder / "perf.log");
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    fx::diag::PerfLog makeLog() {
        return fx::diag::PerfLog([this] { return now; }, &kWatchedGl);
    }

    fs::path root, folder;
    gl::RenderTarget work;
    double now = 100.0;
};

}  // namespace

TEST_F(PerfLogGLTest, LineEveryFiveSecondsWithGpuSamplesCollectedLate) {
    g_watch.lagFrames = 3;
    fx::diag::PerfLog log = makeLog();
    int writes = 0, maxPending = 0;
    double lastWrite = now;  // switched on at the first frame
    while (now < 116.0) {
        const fx::diag::PerfWindow before = log.window();
        frame(log);
        maxPending = std::max(maxPending, log.pendingSlots());
        if (log.window().frames == 0) {  // this frame wrote a line and restarted the window
            ++writes;
            EXPECT_NEAR(now - lastWrite, 5.0, 0.05);
            lastWrite = now;
            EXPECT_GT(before.gpuSamples, 0);
            // The first window's samples trail its frames by at least the GPU's lag.
            if (writes == 1) {
                EXPECT_LE(before.gpuSamples, before.frames - g_watch.lagFrames);
            }
        }
    }
    EXPECT_EQ(writes, 3);
    EXPECT_LE(maxPending, fx::diag::PerfLog::kSlots);
    EXPECT_EQ(g_watch.earlyReads, 0) << "a result was read before GL had it";
    EXPECT_GT(g_watch.reads, 0);

    const auto written = lines();
    ASSERT_EQ(written.size(), 3u);
    for (const auto& line : written) {
        SCOPED_TRACE(line);
        EXPECT_NE(line.find("  Ostra Kelvo" + std::string(8, ' ') + "1280x720   scale  75%   "),
                  std::string::npos);
        float fps = 0, gpu = 0, gpuMax = 0, cpu = 0, cpuMax = 0;
        const auto at = line.find("scale  75%");
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(std::sscanf(line.c_str() + at, "scale  75%% %f fps gpu %f ms (max %f) cpu %f ms (max %f)",
                              &fps, &gpu, &gpuMax, &cpu, &cpuMax),
                  5);
        EXPECT_NEAR(fps, 60.0, 0.5);
        EXPECT_GE(gpu, 0.f) << "the window has GPU samples (-1 without)";
        EXPECT_GE(gpuMax, gpu);
        EXPECT_NEAR(cpu, 4.0, 0.01);
        EXPECT_NEAR(cpuMax, 4.0, 0.01);
    }
}

TEST_F(PerfLogGLTest, ReadsOnlyAvailableResultsAndReleaseDeletesTheQueries) {
    fx::diag::PerfLog log = makeLog();
    for (int i = 0; i < 120 && log.window().gpuSamples < 8; ++i) frame(log);
    EXPECT_GE(log.window().gpuSamples, 8);
    EXPECT_EQ(g_watch.earlyReads, 0);
    ASSERT_EQ(g_watch.names.size(), 8u);
    for (std::uint32_t name : g_watch.names) EXPECT_TRUE(glIsQuery(name));

    log.release();
    for (std::uint32_t name : g_watch.names) EXPECT_FALSE(glIsQuery(name)) << name;
    EXPECT_EQ(log.pendingSlots(), 0);
    log.release();  // safe twice

    // After a new initialisation the next frame makes a fresh set.
    frame(log);
    EXPECT_TRUE(log.queriesCreated());
    EXPECT_EQ(g_watch.generated, 16);
    log.release();
}
