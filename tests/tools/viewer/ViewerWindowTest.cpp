// okview in a real window (under a virtual X server): what the window shows is what okrender
// writes for the same input, frames and settings; the controls are drawn; settings saved by the
// window are read back by okrender and by the window; any FFGL 2 effect gets its own controls.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/ToolRun.h"
#include "tools/common/PngIo.h"

using tools::common::Image;
using tests::support::ToolRun;

namespace {

constexpr int kW = 160, kH = 90;  // small: every frame runs on the software renderer

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The rest of the first line of `output` that starts with `start` ("" when none does).
std::string lineAfter(const std::string& output, const std::string& start) {
    const std::size_t at = output.find(start);
    if (at == std::string::npos) return "";
    const std::size_t from = at + start.size();
    return output.substr(from, output.find('\n', from) - from);
}

// Largest channel difference between the window's top-left corner and the reference.
int maxDifference(const Image& window, const Image& reference) {
    int worst = 0;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(window.pixel(x, y)[c]) - int(reference.pixel(x, y)[c])));
    return worst;
}

class ViewerWindow : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(temp.path().empty()) << "no temporary folder"; }
    std::string at(const std::string& name) const { return temp.at(name); }

    static ToolRun view(const std::string& plugin, std::vector<std::string> args) {
        args.insert(args.begin(), {"--plugin", plugin});
        return tests::support::runTool(OK_VIEW_PATH, args);
    }
    static ToolRun render(const std::string& plugin, std::vector<std::string> args) {
        args.insert(args.begin(), {"--plugin", plugin});
        return tests::support::runTool(OK_RENDER_PATH, args);
    }

    tests::support::TempDir temp{"okview-test"};
};

TEST_F(ViewerWindow, ShowsWhatOkrenderWritesBesideItsControls) {
    { std::ofstream(at("look.txt")) << "# a look\nMode = Poly\nAmount=0.3\nRender_Scale=50%\n"; }
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const ToolRun window =
        view(OK_PLUGIN_PATH, {"--size", size, "--zoom", "1", "--frames", "3", "--screenshot", at("window.png"), "--settings",
                              at("look.txt"), "--save-settings", at("saved.txt")});
    ASSERT_EQ(window.exitCode, 0) << window.output;
    const ToolRun reference =
        render(OK_PLUGIN_PATH, {"-q", "--size", size, "-n", "3", "--settings", at("look.txt"), "--background",
                                "checker", "-o", at("reference.png")});
    ASSERT_EQ(reference.exitCode, 0) << reference.output;

    const Image shot = tools::common::readPng(at("window.png"));
    const Image ref = tools::common::readPng(at("reference.png"));
    ASSERT_GE(shot.width, kW + 300) << "the effect and the control panel beside it";
    ASSERT_GE(shot.height, kH);
    // Same frames, same settings, same host calls: the window's effect region is okrender's
    // output over the same checkerboard (1/255 allows a rounding step in the window's drawing).
    EXPECT_LE(maxDifference(shot, ref), 1);
    std::set<std::uint32_t> effectColours;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::uint8_t* p = ref.pixel(x, y);
            effectColours.insert(p[0] << 16 | p[1] << 8 | p[2]);
        }
    EXPECT_GT(effectColours.size(), 20u) << "the performer is in the picture, not an empty frame";

    // The controls: the panel right of the effect holds ImGui's widgets, light text and the
    // blue frames of sliders and combos, not the window's plain clear colour.
    int text = 0, frames = 0, plain = 0, panel = 0;
    for (int y = 0; y < shot.height; ++y)
        for (int x = shot.width - 380; x < shot.width; ++x) {
            const std::uint8_t* p = shot.pixel(x, y);
            ++panel;
            text += p[0] > 200 && p[1] > 200 && p[2] > 200;
            frames += p[2] > p[0] + 40;
            plain += p[0] == 18 && p[1] == 20 && p[2] == 23;  // the clear colour (0.07, 0.08, 0.09)
        }
    EXPECT_GT(text, panel / 200) << "labels and values are drawn";
    EXPECT_GT(frames, panel / 20) << "sliders and combos are drawn";
    EXPECT_LT(plain, panel / 10) << "the panel covers the window's side";

    // Settings round trip: what the window saved, okrender renders to the same pixels.
    const std::string saved = readText(at("saved.txt"));
    for (const char* line : {"\nMode=Poly\n", "\nAmount=0.3\n", "\nRender_Scale=50%\n", "\nHue=0.92\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in:\n" << saved;
    const ToolRun again =
        render(OK_PLUGIN_PATH, {"-q", "--size", size, "-n", "3", "--settings", at("saved.txt"),
                                "--background", "checker", "-o", at("again.png")});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(tools::common::readPng(at("again.png")).rgba, ref.rgba);
}

TEST_F(ViewerWindow, AnyEffectGetsControlsFromItsOwnParameters) {
    // The fixture has other names, an option whose values are not its indices, and a group.
    const ToolRun window =
        view(OK_FIXTURE_PATH, {"--size", "64x36", "--zoom", "1", "--frames", "2", "--screenshot", at("fixture.png"),
                               "--save-settings", at("fixture.txt"), "Source=Solid", "Solid_Green=0.25"});
    ASSERT_EQ(window.exitCode, 0) << window.output;
    const Image shot = tools::common::readPng(at("fixture.png"));
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 64; ++x) {
            const std::uint8_t* p = shot.pixel(x, y);
            ASSERT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{51, 64, 153}))
                << "the solid colour (0.2, 0.25, 0.6) at " << x << "," << y;
        }
    const std::string saved = readText(at("fixture.txt"));
    EXPECT_NE(saved.find("\nGain=1\nSource=Solid\nSolid_Green=0.25\n"), std::string::npos) << saved;

    // The saved file opens the same look in the window again and in okrender.
    const ToolRun reopened =
        view(OK_FIXTURE_PATH, {"--size", "64x36", "--frames", "1", "--settings", at("fixture.txt"),
                               "--save-settings", at("fixture2.txt")});
    ASSERT_EQ(reopened.exitCode, 0) << reopened.output;
    EXPECT_EQ(readText(at("fixture2.txt")), saved);
    const ToolRun rendered = render(
        OK_FIXTURE_PATH, {"-q", "-s", "8x8", "-n", "1", "--settings", at("fixture.txt"), "-o", at("f.png")});
    ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
    const Image frame = tools::common::readPng(at("f.png"));
    EXPECT_EQ((std::vector<int>{frame.rgba[0], frame.rgba[1], frame.rgba[2]}),
              (std::vector<int>{51, 64, 153}));
}

TEST_F(ViewerWindow, RecordingKeepsEveryFrameInOrder) {
    // The plug-in runs on its own thread and the window shows only its newest frame; the
    // recording must still get every frame, once, in order: okrender's frames, byte for byte.
    constexpr int kFrames = 6;
    const ToolRun window = view(OK_PLUGIN_PATH, {"--size", "96x54", "--frames", std::to_string(kFrames),
                                                 "--record", at("rec_%02d.png"), "Mode=Fill", "Inertia=2"});
    ASSERT_EQ(window.exitCode, 0) << window.output;
    const ToolRun reference = render(OK_PLUGIN_PATH, {"-q", "--size", "96x54", "-n", std::to_string(kFrames),
                                                      "-o", at("ref_%02d.png"), "Mode=Fill", "Inertia=2"});
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ref_", 0) != 0) continue;
        SCOPED_TRACE(name);
        const std::string recorded = at("rec_" + name.substr(4));
        ASSERT_TRUE(std::filesystem::exists(recorded)) << "a frame missing from the recording";
        const Image ref = tools::common::readPng(entry.path().string());
        EXPECT_EQ(tools::common::readPng(recorded).rgba, ref.rgba);
        frames.push_back(ref.rgba);
    }
    ASSERT_EQ(frames.size(), std::size_t{kFrames});
    // The walking performer changes every frame, so a swapped or repeated frame would show.
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(std::unique(frames.begin(), frames.end()), frames.end());
    int recorded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        recorded += entry.path().filename().string().rfind("rec_", 0) == 0;
    EXPECT_EQ(recorded, kFrames) << "no frame twice, none extra";
}

TEST_F(ViewerWindow, AMatteKeysEachFrameAsOkrenderDoes) {
    // A clip without alpha, keyed on the plug-in's thread: the recording is okrender's output
    // with the same --matte, byte for byte. Without a matte both tools say once that the whole
    // frame counts as the performer, in the same words.
    const struct {
        const char* input;
        const char* matte;  // "": none
    } rows[] = {
        {"performer-green", "chroma"},
        {"performer-green", "chroma:#00b140:0.4:0.15"},
        {"performer-black", "luma:0.1"},
        {"performer-green", ""},
    };
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.input) + " --matte " + r.matte);
        const std::string recName = "rec" + std::to_string(row), refName = "ref" + std::to_string(row++);
        std::vector<std::string> common = {"-i", r.input, "--size", "96x54", "Mode=Fill"};
        if (*r.matte) common.insert(common.end(), {"--matte", r.matte});
        std::vector<std::string> viewArgs = common, renderArgs = common;
        viewArgs.insert(viewArgs.end(), {"--frames", "3", "--record", at(recName + "_%02d.png")});
        renderArgs.insert(renderArgs.end(), {"-n", "3", "-o", at(refName + "_%02d.png")});
        const ToolRun window = view(OK_PLUGIN_PATH, viewArgs);
        ASSERT_EQ(window.exitCode, 0) << window.output;
        const ToolRun reference = render(OK_PLUGIN_PATH, renderArgs);
        ASSERT_EQ(reference.exitCode, 0) << reference.output;
        for (int frame = 0; frame < 3; ++frame) {
            const std::string n = "_0" + std::to_string(frame) + ".png";
            const Image ref = tools::common::readPng(at(refName + n));
            EXPECT_EQ(tools::common::readPng(at(recName + n)).rgba, ref.rgba) << "frame " << frame;
            // Keyed, the effect leaves the screen around the performer transparent; unkeyed,
            // Fill covers the whole opaque frame.
            EXPECT_EQ(ref.pixel(0, 0)[3] == 0, *r.matte != '\0') << "corner alpha " << int(ref.pixel(0, 0)[3]);
        }
        const std::string note = "note: the input has no transparency";
        const std::size_t said = window.output.find("okview: " + note);
        if (!*r.matte) {
            const std::string words = lineAfter(reference.output, "okrender: " + note);
            ASSERT_NE(words, "") << reference.output;
            EXPECT_NE(window.output.find("okview: " + note + words + "\n"), std::string::npos) << window.output;
            EXPECT_EQ(window.output.find(note, said + note.size()), std::string::npos) << "said once";
        } else {
            EXPECT_EQ(said, std::string::npos) << window.output;
        }
    }
}

TEST_F(ViewerWindow, WithAMatteTheWindowShowsTheEffectOverItsSource) {
    // Keyed, the window starts on the source background: the window's picture is okrender's
    // effect over the clip as it came in, and not the effect over the checkerboard.
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const std::vector<std::string> common = {"-i", "performer-green", "--matte", "chroma", "--size", size,
                                             "Mode=Fill"};
    std::vector<std::string> viewArgs = common, sourceArgs = common, checkerArgs = common;
    viewArgs.insert(viewArgs.end(), {"--zoom", "1", "--frames", "2", "--screenshot", at("window.png")});
    sourceArgs.insert(sourceArgs.end(), {"-q", "-n", "2", "--background", "source", "-o", at("source.png")});
    checkerArgs.insert(checkerArgs.end(), {"-q", "-n", "2", "--background", "checker", "-o", at("checker.png")});
    const ToolRun window = view(OK_PLUGIN_PATH, viewArgs);
    ASSERT_EQ(window.exitCode, 0) << window.output;
    ASSERT_EQ(render(OK_PLUGIN_PATH, sourceArgs).exitCode, 0);
    ASSERT_EQ(render(OK_PLUGIN_PATH, checkerArgs).exitCode, 0);
    const Image shot = tools::common::readPng(at("window.png"));
    EXPECT_LE(maxDifference(shot, tools::common::readPng(at("source.png"))), 1);
    EXPECT_GT(maxDifference(shot, tools::common::readPng(at("checker.png"))), 50);
}

TEST_F(ViewerWindow, ABadMatteIsRefusedInOkrendersWords) {
    const std::string missing = at("no-plate.png");
    for (const std::string& matte : {std::string("green"), std::string("chroma:pink"), std::string("chroma:green:2"),
                                     std::string("chroma::0.5:0"), std::string("plate:"), std::string("luma:dark"),
                                     std::string("auto:3"), "plate:" + missing, "file:" + missing}) {
        SCOPED_TRACE(matte);
        const ToolRun reference = render(OK_PLUGIN_PATH, {"--matte", matte, "-n", "1", "-o", at("x.png")});
        const ToolRun window = view(OK_PLUGIN_PATH, {"--matte", matte, "--frames", "1"});
        EXPECT_NE(window.exitCode, 0);
        EXPECT_EQ(window.exitCode, reference.exitCode) << "a usage mistake (2) or a missing file (1) alike";
        const std::string words = lineAfter(reference.output, "okrender: ");
        ASSERT_NE(words, "") << reference.output;
        EXPECT_NE(window.output.find("okview: " + words), std::string::npos)
            << "okrender: " << words << "\nokview: " << window.output;
        EXPECT_EQ(window.output.find("through"), std::string::npos) << "refused before the plug-in ran";
    }
}

TEST_F(ViewerWindow, MistakesAreNamedBeforeAWindowOpens) {
    { std::ofstream(at("bad.txt")) << "Mode=Poly\nMode=Blur\n"; }
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } rows[] = {
        // --frames: were a mistake missed, the window would close by itself.
        {{"--frames", "1", "--settings", at("bad.txt")}, "bad.txt:2: \"Blur\" is not an option of Mode"},
        {{"--frames", "1", "Colour=red"}, "unknown parameter \"Colour\""},
        {{"--frames", "1", "-i", at("missing.png")}, "missing.png"},
        {{"--frames", "1", "--size", "12"}, "WIDTHxHEIGHT"},
        {{"--screenshot", at("x.png")}, "--frames"},
        {{"--record", at("x.mp4")}, "--frames"},
        {{"--frames", "1", "--zoom", "big"}, "--zoom"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mentions);
        const ToolRun run = view(OK_PLUGIN_PATH, r.args);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.output.find(r.mentions), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("okview: wrote"), std::string::npos) << run.output;
    }
}

// One contract for both tools: 0 done, 1 failed, 2 bad usage (named, with the range or the
// choices), 130 interrupted. okrender writes a PNG, okview runs one scripted frame.
TEST_F(ViewerWindow, BothToolsKeepOneCommandLineContract) {
    { std::ofstream(at("look-with-output.txt")) << "Mode=Poly\n--output=x.png\n"; }
    { std::ofstream(at("look-bad-fps.txt")) << "--fps=0\n"; }
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string mentions;
    } rows[] = {
        {{"--bogus"}, 2, "The following argument was not expected: --bogus"},
        {{"Bogus=1"}, 2, "unknown parameter \"Bogus\"; this plug-in has: Mode, "},
        {{"Mode=Blur"}, 2, "\"Blur\" is not an option of Mode; options: Smear, Fill, Poly, Pixel"},
        {{"Amount=5"}, 2, "Amount=5 is outside Amount's range, 0 to 1"},
        {{"Amount=much"}, 2, "Amount takes a number from 0 to 1"},
        {{"--bpm", "0"}, 2, "--bpm: Value 0 not in range 1"},
        {{"--background", "pink"}, 2, "unknown background \"pink\""},
        {{"--matte", "chroma:pink"}, 2, "unknown screen colour \"pink\""},
        {{"--size", "0x0"}, 2, "must each be 1 to 16384"},
        {{"--settings", at("look-with-output.txt")}, 2, "look-with-output.txt:2: --output cannot be set in a settings file"},
        {{"--settings", at("look-bad-fps.txt")}, 2, "in settings file \"" + at("look-bad-fps.txt") + "\": --fps"},
        {{"--settings", at("no-such-look.txt")}, 2, "no-such-look.txt"},
        {{"-i", at("missing.mp4")}, 1, "input \"" + at("missing.mp4") + "\" does not exist"},
        {{"--help"}, 0, "--matte"},
        {{"--version"}, 0, "plug-in: Ostra Kelvo ("},
        {{"--size", "32x18", "Mode=Fill", "Amount=1"}, 0, ""},
    };
    for (const char* tool : {"okrender", "okview"}) {
        const bool render = std::string(tool) == "okrender";
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(tool) + " " + row.args.front() + " -> " + std::to_string(row.exitCode));
            std::vector<std::string> args = row.args;
            if (render)
                args.insert(args.end(), {"-q", "-n", "1", "-o", at("out.png"), "-y"});
            else
                args.insert(args.end(), {"--frames", "1"});
            const ToolRun r = render ? this->render(OK_PLUGIN_PATH, args) : view(OK_PLUGIN_PATH, args);
            EXPECT_EQ(r.exitCode, row.exitCode) << r.output;
            EXPECT_NE(r.output.find(row.mentions), std::string::npos) << r.output;
            if (row.exitCode == 2) {
                EXPECT_EQ(r.output.rfind(std::string(tool) + ": ", 0), 0u) << r.output;
            }
            if (row.args.front() == "--version") {
                EXPECT_EQ(r.output.rfind(std::string(tool) + " ", 0), 0u);
            }
        }
    }
    // Interrupted: Ctrl+C two seconds into a run far longer than that.
    const std::vector<std::pair<std::string, std::string>> longRuns = {
        {OK_RENDER_PATH, "-q -s 32x18 -n 1000000 -o " + tests::support::shellQuote(at("long.mp4"))},
        {OK_VIEW_PATH, "--size 32x18 --run-for 600"},
    };
    for (const auto& [program, args] : longRuns) {
        SCOPED_TRACE(program);
        const std::string command = "timeout --preserve-status -s INT 2 " + tests::support::shellQuote(program) + " --plugin " +
                                    tests::support::shellQuote(OK_PLUGIN_PATH) + " " + args + " > " +
                                    tests::support::shellQuote(at("err.txt")) + " 2>&1";
        const int status = std::system(command.c_str());
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 130) << readText(at("err.txt"));
        EXPECT_NE(readText(at("err.txt")).find("interrupted"), std::string::npos) << readText(at("err.txt"));
    }
    EXPECT_FALSE(std::filesystem::exists(at("long.mp4")));
}

TEST_F(ViewerWindow, SavedSettingsRenderTheWindowsFrameInOkrender) {
    // A keyed clip over a colour, with a look: the file the window saves carries the input, the
    // size, the clock, the matte and the background, so okrender given only that file renders
    // the picture the window showed.
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const ToolRun window =
        view(OK_PLUGIN_PATH, {"-i", "performer-green", "--matte", "chroma:#00b140:0.4:0.15", "--background", "#203040",
                              "--size", size, "--bpm", "96", "--start", "1.5", "Mode=Fill", "Hue=0.3", "--zoom", "1",
                              "--frames", "3", "--screenshot", at("window.png"), "--save-settings", at("saved.txt")});
    ASSERT_EQ(window.exitCode, 0) << window.output;
    const std::string saved = readText(at("saved.txt"));
    for (const char* line : {"\n--input=performer-green\n", "\n--size=160x90\n", "\n--matte=chroma:#00b140:0.4",
                             "\n--background=#203040\n", "\n--bpm=96\n", "\n--start=1.5\n", "\nMode=Fill\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << " in:\n" << saved;
    const ToolRun again = render(OK_PLUGIN_PATH, {"-q", "-n", "3", "--settings", at("saved.txt"), "-o", at("again.png")});
    ASSERT_EQ(again.exitCode, 0) << again.output;
    const Image shot = tools::common::readPng(at("window.png"));
    const Image rendered = tools::common::readPng(at("again.png"));
    ASSERT_EQ(rendered.width, kW);
    EXPECT_LE(maxDifference(shot, rendered), 1);
    // And the file read back by the window shows the same.
    const ToolRun reopened = view(OK_PLUGIN_PATH, {"--settings", at("saved.txt"), "--zoom", "1", "--frames", "3",
                                                   "--screenshot", at("reopened.png")});
    ASSERT_EQ(reopened.exitCode, 0) << reopened.output;
    EXPECT_LE(maxDifference(tools::common::readPng(at("reopened.png")), rendered), 1);
}

// A live run can end with a screenshot too: the window as it was, its measured frame rates in it.
TEST_F(ViewerWindow, ALiveRunEndsWithAScreenshotOfTheWindow) {
    const ToolRun live = view(OK_PLUGIN_PATH, {"--size", "64x36", "--run-for", "2", "--screenshot", at("live.png")});
    ASSERT_EQ(live.exitCode, 0) << live.output;
    EXPECT_NE(live.output.find(" s live: window "), std::string::npos) << live.output;
    const Image shot = tools::common::readPng(at("live.png"));
    EXPECT_EQ(shot.width, 1280);
    EXPECT_EQ(shot.height, 800);
}

}  // namespace
