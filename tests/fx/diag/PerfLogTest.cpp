// The performance log without GL: the line format, the on/off switch through FX_PERF and the
// markers, the window accounting and the query ring, driven by a fake clock and a fake GPU.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fx/diag/PerfLog.h"
#include "fx/diag/UserFolders.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// The line format, checked against lines worked out by hand from the field widths.

TEST(PerfLogLine, MatchesHandComputedLines) {
    const struct {
        const char* name;
        int w, h;
        float scale;
        double fps, gpuAvg, gpuMax, cpuAvg, cpuMax;
        const char* line;
    } cases[] = {
        // Short name padded to 16; no GPU sample in the window.
        {"Ostra Kelvo", 1920, 1080, 1.0f, 59.94, -1.0, 0.0, 1.234, 3.5,
         "2024-05-01 12:00:00  Ostra Kelvo        1920x1080  scale 100%   59.9 fps  gpu  -1.00 ms (max   "
         "0.00)"
         "  cpu  1.23 ms (max  3.50)\n"},
        // Long name cut to 16; the height is left-aligned in its five columns.
        {"AVeryLongEffectNameHere", 640, 360, 0.75f, 30.0, 2.5, 4.25, 10.5, 12.75,
         "2024-05-01 12:00:00  AVeryLongEffectN    640x360   scale  75%   30.0 fps  gpu   2.50 ms (max   "
         "4.25)"
         "  cpu 10.50 ms (max 12.75)\n"},
        // Exactly 16 characters; the scale percentage has no decimals.
        {"SixteenCharName!", 7680, 4320, 0.667f, 0.2, 16.126, 33.0, 0.0, 0.0,
         "2024-05-01 12:00:00  SixteenCharName!   7680x4320  scale  67%    0.2 fps  gpu  16.13 ms (max  "
         "33.00)"
         "  cpu  0.00 ms (max  0.00)\n"},
        // Empty name: sixteen spaces.
        {"", 16, 16, 0.5f, 120.0, 0.25, 0.5, 99.99, 100.0,
         "2024-05-01 12:00:00                       16x16    scale  50%  120.0 fps  gpu   0.25 ms (max   "
         "0.50)"
         "  cpu 99.99 ms (max 100.00)\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fx::diag::formatPerfLine("2024-05-01 12:00:00", c.name, c.w, c.h, c.scale, c.fps, c.gpuAvg,
                                         c.gpuMax, c.cpuAvg, c.cpuMax),
                  c.line)
            << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// A fake GPU: results become available once `lagFrames` further frames have begun; each
// timestamp write advances its clock by kGpuStepNs, so a start/end pair measures 1.5 ms.

constexpr std::uint64_t kGpuStepNs = 1500000;

struct FakeGpu {
    std::uint32_t nextName = 1;
    std::map<std::uint32_t, std::uint64_t> value;
    std::map<std::uint32_t, int> writtenAtFrame;
    std::map<std::uint32_t, bool> seenAvailable;
    std::uint64_t clockNs = 1000000000;
    int frame = 0;
    int lagFrames = 0;  // < 0: results never arrive
    int generated = 0, removed = 0, writes = 0, reads = 0, earlyReads = 0;
};
FakeGpu g_gpu;

const fx::diag::PerfQueryApi kFakeQueries{
    [](int n, std::uint32_t* names) {
        for (int i = 0; i < n; ++i) names[i] = g_gpu.nextName++;
        g_gpu.generated += n;
    },
    [](int n, const std::uint32_t*) { g_gpu.removed += n; },
    [](std::uint32_t name) {
        g_gpu.clockNs += kGpuStepNs;
        g_gpu.value[name] = g_gpu.clockNs;
        g_gpu.writtenAtFrame[name] = g_gpu.frame;
        g_gpu.seenAvailable[name] = false;
        ++g_gpu.writes;
    },
    [](std::uint32_t name) {
        const bool ready =
            g_gpu.lagFrames >= 0 && g_gpu.frame - g_gpu.writtenAtFrame[name] >= g_gpu.lagFrames;
        if (ready) g_gpu.seenAvailable[name] = true;
        return ready;
    },
    [](std::uint32_t name) -> std::uint64_t {
        ++g_gpu.reads;
        if (!g_gpu.seenAvailable[name]) ++g_gpu.earlyReads;
        return g_gpu.value[name];
    },
};

std::vector<std::string> readLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Everything after the local timestamp ("YYYY-MM-DD hh:mm:ss" is 19 characters).
std::string withoutTimestamp(const std::string& line) { return line.size() > 19 ? line.substr(19) : line; }

// Each case gets a fresh temp tree, its own environment and a fresh process-wide switch, so the
// cases also hold when the binary runs them all in one process.
class PerfLogSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        oldCwd = fs::current_path();
        enter();
    }
    void TearDown() override {
        leave();
        fs::current_path(oldCwd);
    }
    // A fresh temp tree as current directory, a clean environment and a fresh switch.
    void enter() {
        g_gpu = FakeGpu{};
        fx::diag::processPerfSwitch() = fx::diag::PerfSwitch{};
        fx::diag::setPerfPluginName("Ostra Kelvo");
        char pattern[] = "/tmp/perflog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fs::current_path(root);
        unsetenv("FX_PERF");
        unsetenv("XDG_CONFIG_HOME");
        setenv("XDG_DOCUMENTS_DIR", (root / "docs").c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
        first = root / "docs" / "OstraFX";
        second = root / "home" / "Documents" / "OstraFX";
        now = 100.0;
    }
    void leave() {
        fs::current_path(oldCwd);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    fx::diag::PerfLog makeLog() {
        return fx::diag::PerfLog([this] { return now; }, &kFakeQueries);
    }

    // One complete frame at the current time taking cpuSeconds between begin and end.
    void frame(fx::diag::PerfLog& log, double cpuSeconds = 0.002) {
        ++g_gpu.frame;
        log.begin();
        now += cpuSeconds;
        log.end(1280, 720, 1.0f);
        now -= cpuSeconds;
    }
    // Frames every `step` seconds from now until `until` (exclusive).
    void run(fx::diag::PerfLog& log, double until, double step = 1.0 / 60.0) {
        for (; now < until; now += step) frame(log);
    }
    static void touch(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p).put('\n');
    }

    fs::path root, oldCwd, first, second;
    double now = 100.0;
};

TEST_F(PerfLogSwitch, OffWithoutEnvironmentOrMarker) {
    fs::create_directories(first);
    fx::diag::PerfLog log = makeLog();
    run(log, 120.0);
    EXPECT_FALSE(log.enabled());
    EXPECT_FALSE(log.queriesCreated()) << "no GL object while the log is off";
    EXPECT_EQ(g_gpu.generated, 0);
    EXPECT_FALSE(fs::exists(first / "perf.log"));
}

TEST_F(PerfLogSwitch, EnvironmentWithoutCandidateWritesInCurrentDirectory) {
    unsetenv("HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
    setenv("FX_PERF", "0", 1);  // any value switches it on
    fx::diag::PerfLog log = makeLog();
    run(log, 111.0);
    EXPECT_TRUE(log.enabled());
    EXPECT_EQ(log.folder(), "");
    EXPECT_EQ(readLines(root / "perf.log").size(), 2u);
}

TEST_F(PerfLogSwitch, ChoosesTheFolderByMarkerThenFirstCandidate) {
    const struct {
        const char* what;
        bool env, firstExists, markerInSecond;
        int linesFirst, linesSecond;
    } cases[] = {
        {"marker in the second wins over an existing first", false, true, true, 0, 3},
        {"also with FX_PERF set", true, true, true, 0, 3},
        {"FX_PERF alone writes into the first candidate", true, true, false, 3, 0},
        {"FX_PERF alone with a missing first folder writes nowhere", true, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        leave();
        enter();
        if (c.env) setenv("FX_PERF", "", 1);
        if (c.firstExists) fs::create_directories(first);
        if (c.markerInSecond)
            touch(second / "perf_on");
        else
            fs::create_directories(second);
        fx::diag::PerfLog log = makeLog();
        run(log, 116.0);
        EXPECT_TRUE(log.enabled());
        EXPECT_EQ(readLines(first / "perf.log").size(), static_cast<size_t>(c.linesFirst));
        EXPECT_EQ(readLines(second / "perf.log").size(), static_cast<size_t>(c.linesSecond));
        EXPECT_FALSE(fs::exists(root / "perf.log"));
    }
}

TEST_F(PerfLogSwitch, MarkerTurnsTwoInstancesOnAndOffWithinSixSeconds) {
    fs::create_directories(first);
    fx::diag::PerfLog a = makeLog(), b = makeLog();
    // Staggered instances: b first looks 1.5 s after a, so it can copy a process-wide result
    // that is almost 3 s old. Each renders every 0.5 s, b a quarter second after a.
    auto tick = [&] {
        frame(a);
        now += 0.25;
        frame(b);
        now += 0.25;
    };
    frame(a);
    now = 101.5;
    frame(b);
    while (now < 104.0) tick();
    EXPECT_FALSE(a.enabled());
    EXPECT_FALSE(b.enabled());

    // Worst case: a process-wide look just missed the change, and an instance copied the old
    // result just before the next one: 3 + 3 seconds, plus the frame spacing.
    constexpr double kWithin = 6.0 + 0.5;
    const double markerMade = now;
    touch(first / "perf_on");
    double onA = 0, onB = 0;
    while (now < markerMade + 10.0) {
        tick();
        if (!onA && a.enabled()) onA = now;
        if (!onB && b.enabled()) onB = now;
    }
    ASSERT_GT(onA, 0);
    ASSERT_GT(onB, 0);
    EXPECT_LE(onA - markerMade, kWithin);
    EXPECT_LE(onB - markerMade, kWithin);
    EXPECT_EQ(a.folder(), first.string() + "/");

    while (now < markerMade + 22.0) tick();
    const size_t linesWhileOn = readLines(first / "perf.log").size();
    EXPECT_GE(linesWhileOn, 4u) << "about one line per instance every 5 s";

    const double markerGone = now;
    fs::remove(first / "perf_on");
    double offA = 0, offB = 0;
    while (now < markerGone + 10.0) {
        tick();
        if (!offA && !a.enabled()) offA = now;
        if (!offB && !b.enabled()) offB = now;
    }
    ASSERT_GT(offA, 0);
    ASSERT_GT(offB, 0);
    EXPECT_LE(offA - markerGone, kWithin);
    EXPECT_LE(offB - markerGone, kWithin);
    EXPECT_EQ(a.folder(), "");
    const size_t linesAtOff = readLines(first / "perf.log").size();
    while (now < markerGone + 30.0) tick();
    EXPECT_EQ(readLines(first / "perf.log").size(), linesAtOff) << "no line after switching off";
}

TEST_F(PerfLogSwitch, WindowCountsOnlyFramesThatReachTheEnd) {
    setenv("FX_PERF", "", 1);
    fs::create_directories(first);
    fx::diag::PerfLog log = makeLog();
    // A complete frame every 0.1 s taking 2 ms, and between them a frame abandoned after begin.
    for (int k = 0; k <= 50; ++k) {
        now = 100.0 + 0.1 * k;
        frame(log, 0.002);
        now += 0.05;
        ++g_gpu.frame;
        log.begin();
    }
    const auto lines = readLines(first / "perf.log");
    ASSERT_EQ(lines.size(), 1u);
    // Switched on at 100.0; the 51st complete frame ends at 105.002 and writes: 51 / 5.002 s.
    // Every pair measured 1.5 ms; 50 pairs were collected (the last one is still in flight).
    EXPECT_EQ(
        withoutTimestamp(lines[0]),
        "  Ostra Kelvo        1280x720   scale 100%   10.2 fps  gpu   1.50 ms (max   1.50)  cpu  2.00 ms"
        " (max  2.00)");
    // The window restarted at the write.
    EXPECT_EQ(log.window().frames, 0);
    EXPECT_DOUBLE_EQ(log.window().start, 105.002);
    EXPECT_DOUBLE_EQ(log.window().nextWrite, 110.002);
    EXPECT_EQ(g_gpu.earlyReads, 0);
}

TEST_F(PerfLogSwitch, LinesEveryFiveSecondsAndMinusOneWithoutGpuResults) {
    setenv("FX_PERF", "", 1);
    fs::create_directories(first);
    g_gpu.lagFrames = -1;  // the GPU never answers
    fx::diag::PerfLog log = makeLog();
    // Frames every 0.25 s taking no time, so every instant is exact in binary.
    for (; now < 116.0; now += 0.25) frame(log, 0.0);
    const auto lines = readLines(first / "perf.log");
    ASSERT_EQ(lines.size(), 3u) << "at 105, 110 and 115";
    // The first window holds the frames from switching on (100.0) to 105.0 inclusive: 21 in
    // 5 s; the next ones 20 each.
    const char* fps[] = {"  4.2 fps", "  4.0 fps", "  4.0 fps"};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(std::string(fps[i]) + "  gpu  -1.00 ms (max   0.00)"), std::string::npos)
            << lines[i];
    }
    // Four pairs are outstanding and later frames issue nothing rather than reuse them.
    EXPECT_EQ(log.pendingSlots(), fx::diag::PerfLog::kSlots);
    EXPECT_EQ(g_gpu.writes, 2 * fx::diag::PerfLog::kSlots);
    EXPECT_EQ(g_gpu.reads, 0);
}

TEST_F(PerfLogSwitch, LateResultsAreCollectedWithoutEverReadingEarly) {
    setenv("FX_PERF", "", 1);
    fs::create_directories(first);
    g_gpu.lagFrames = 3;  // a GPU three frames behind
    fx::diag::PerfLog log = makeLog();
    run(log, 104.9);
    const int frames = log.window().frames;
    // A pair issued in frame f is readable in frame f + 3: all but the last three are in.
    EXPECT_EQ(log.window().gpuSamples, frames - 3);
    EXPECT_DOUBLE_EQ(log.window().gpuSumMs, 1.5 * (frames - 3));
    EXPECT_EQ(log.pendingSlots(), 3);
    EXPECT_EQ(g_gpu.earlyReads, 0);
    EXPECT_GT(g_gpu.reads, 0);
}

TEST_F(PerfLogSwitch, ReleaseDeletesQueriesAndTheNextFrameMakesThemAgain) {
    setenv("FX_PERF", "", 1);
    g_gpu.lagFrames = -1;
    fx::diag::PerfLog log = makeLog();
    run(log, 101.0);
    EXPECT_EQ(g_gpu.generated, 8);
    EXPECT_GT(log.pendingSlots(), 0);
    log.release();
    log.release();  // safe twice
    EXPECT_EQ(g_gpu.removed, 8);
    EXPECT_FALSE(log.queriesCreated());
    EXPECT_EQ(log.pendingSlots(), 0);
    EXPECT_TRUE(log.enabled()) << "the switch survives a GL re-initialisation";
    run(log, 102.0);
    EXPECT_EQ(g_gpu.generated, 16);
    EXPECT_TRUE(log.queriesCreated());
}

// ---------------------------------------------------------------------------------------------
// Where the candidate folders come from on POSIX systems.

class PosixFolders : public PerfLogSwitch {};

TEST_F(PosixFolders, DocumentsFromEnvironmentUserDirsOrHome) {
    const std::string r = root.string();
    const std::string home = r + "/home";
    const struct {
        const char* what;
        const char* xdgDocuments;  // null: unset
        const char* userDirs;      // contents of ~/.config/user-dirs.dirs, null: no file
        bool homeSet;
        std::vector<std::string> folders;
    } cases[] = {
        {"environment", "/data/docs/", nullptr, true, {"/data/docs/OstraFX/", home + "/Documents/OstraFX/"}},
        {"user-dirs relative to HOME",
         nullptr,
         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         true,
         {home + "/Dokumente/OstraFX/", home + "/Documents/OstraFX/"}},
        {"user-dirs absolute",
         nullptr,
         "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n",
         true,
         {"/srv/papers/OstraFX/", home + "/Documents/OstraFX/"}},
        {"user-dirs without the entry",
         nullptr,
         "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
         true,
         {home + "/Documents/OstraFX/", home + "/Documents/OstraFX/"}},
        {"nothing known", nullptr, nullptr, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "home");
        if (c.xdgDocuments)
            setenv("XDG_DOCUMENTS_DIR", c.xdgDocuments, 1);
        else
            unsetenv("XDG_DOCUMENTS_DIR");
        if (c.homeSet)
            setenv("HOME", home.c_str(), 1);
        else
            unsetenv("HOME");
        if (c.userDirs) {
            fs::create_directories(root / "home" / ".config");
            std::ofstream(root / "home" / ".config" / "user-dirs.dirs") << c.userDirs;
        }
        EXPECT_EQ(fx::diag::candidatePerfFolders(), c.folders);
    }
}

TEST_F(PosixFolders, FilesAndMarkers) {
    const std::string log = (root / "a.log").string();
    EXPECT_FALSE(fx::diag::entryExists(log));
    EXPECT_TRUE(fx::diag::appendToFile(log, "one\n"));
    EXPECT_TRUE(fx::diag::appendToFile(log, "two\n"));
    EXPECT_EQ(readLines(log), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(fx::diag::entryExists(log));
    EXPECT_TRUE(fx::diag::entryExists(root.string())) << "a folder counts as a marker too";
    EXPECT_FALSE(fx::diag::appendToFile((root / "missing" / "x.log").string(), "x\n"));
    const std::string t = fx::diag::localTimeText();
    ASSERT_EQ(t.size(), 19u) << t;
    EXPECT_EQ(t[4], '-');
    EXPECT_EQ(t[10], ' ');
    EXPECT_EQ(t[13], ':');
}

}  // namespace
