// okrender run as a user runs it: a child process on tiny sizes, its files read back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/renderer/Performer.h"
#include "tools/renderer/PngIo.h"

namespace fs = std::filesystem;
using okrender::Image;

namespace {

// An exitCode of -1 means the shell could not be started or the process ended without an exit code
// of its own. It also counts as nonzero, so a case that expects a refusal must check the output
// too.
struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Inside single quotes the shell interprets nothing, so spaces, % and # reach the tool unchanged.
// A quote in the text closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string quote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The built plug-in is named before the case's own arguments, so a case can still pass another
// --plugin after it.
ToolRun run(const std::vector<std::string>& args) {
    std::string command = quote(OK_RENDER_PATH);
#ifdef OK_PLUGIN_PATH
    command += " --plugin " + quote(OK_PLUGIN_PATH);
#endif
    for (const std::string& a : args) command += " " + quote(a);
    // popen reads only standard output; without this redirection the error messages that the cases
    // search for would be missing.
    command += " 2>&1";
    ToolRun result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    // pclose gives a wait status, not an exit code, so it has to be unpacked before it can be
    // compared with 0, 1 or kNoGl.
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// command -v looks the program up without running it. The name goes to the shell unquoted, so pass
// a plain program name.
bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

constexpr int kNoGl = 3;

// Each case gets a new, empty folder, which is what lets the cases compare filesInDir() with an
// exact list and so catch leftover files.
class Renderer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "okrender-test-XXXXXX").string();
        // mkdtemp replaces the X's inside pattern itself, so the string holds the folder's real
        // name only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw on a file system error, so a failed removal does
        // not fail the case.
        fs::remove_all(dir, ec);
    }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    // Runs okrender and expects success; a machine without OpenGL skips the case.
    ToolRun render(const std::vector<std::string>& args) {
        ToolRun r = run(args);
        // Only noted here: GTEST_SKIP returns from the function it stands in, so the test body has
        // to do the skipping. The exit code is also left for the caller to check.
        if (r.exitCode == kNoGl) skipped = true;
        return r;
    }
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no set order; sorting makes the comparison with a literal list
        // dependable.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    // For callers that no longer hold the ToolRun, such as the frame lambda below, which returns
    // just an image.
    bool skipped = false;
};

// Use it directly in a test body and before checking the exit code, or a missing context is
// reported as a failure.
#define SKIP_WITHOUT_GL(r) \
    if ((r).exitCode == kNoGl) GTEST_SKIP() << "no OpenGL context: " << (r).output

// Returns the first video stream's values as bare comma-separated text, such as 64,48,4.
// -count_frames decodes the stream to count its frames, and errors land in the same text, so a
// failed probe shows up in the comparison.
std::string probe(const std::string& file, const std::string& entries) {
    ToolRun r;
    FILE* pipe =
        ::popen(("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=" + entries +
                 " -of csv=p=0 " + quote(file) + " 2>&1")
                    .c_str(),
                "r");
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    ::pclose(pipe);
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ',')) r.output.pop_back();
    return r.output;
}

}  // namespace

TEST_F(Renderer, ListsEveryParameterWithTypesOptionsAndDisplayNames) {
    // Uses run and has no skip: listing must succeed without an OpenGL context too.
    const ToolRun r = run({"--list-params"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("23 parameters"), std::string::npos) << r.output;
    // Counts the lines that start with a digit, one per parameter, to hold the table against the
    // total printed in its heading. A new parameter changes both numbers.
    int rows = 0;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) ++rows;
    EXPECT_EQ(rows, 23);
    for (const char* expected :
         {"Render_Scale", "Auto, Full, 75%, 50%", "Gas Fire", "0.01 to 0.2", "Person", "Alpha (OstraAlpha)"})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected;
    if (r.output.find("display names are not shown") == std::string::npos) {
        EXPECT_NE(r.output.find("shown as Motion Mode"), std::string::npos);
    }
}

TEST_F(Renderer, PngSequenceHasEveryFrameAtTheRenderSize) {
    const ToolRun r = render({"-q", "-s", "48x32", "-n", "3", "-o", at("f_%03d.png")});
    SKIP_WITHOUT_GL(r);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"f_000.png", "f_001.png", "f_002.png"}))
        << "exactly the frames asked for, no temporary files left";
    for (const char* name : {"f_000.png", "f_002.png"}) {
        const Image frame = okrender::readPng(at(name));
        EXPECT_EQ(frame.width, 48);
        EXPECT_EQ(frame.height, 32);
    }
}

TEST_F(Renderer, OptionLabelsSelectTheSameValueAsTheirNumber) {
    // The effect output depends on Mode: a label must send the element's value.
    const std::vector<std::string> common = {"-q", "-s", "64x36", "-n", "2", "--start", "4", "Debris=0"};
    // An empty image means no context, a failed run or no file; skipped tells the first from the
    // others.
    auto frame = [&](const std::string& setting, const std::string& name) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {setting, "-o", at(name)});
        const ToolRun r = render(args);
        if (r.exitCode == kNoGl) return Image();
        EXPECT_EQ(r.exitCode, 0) << setting << ": " << r.output;
        return fs::exists(at(name)) ? okrender::readPng(at(name)) : Image();
    };
    const Image byLabel = frame("Mode=Poly", "label.png");
    if (skipped) GTEST_SKIP() << "no OpenGL context";
    const Image byNumber = frame("Mode=2", "number.png");
    const Image smear = frame("Mode=Smear", "smear.png");
    // Two empty images would compare equal, so the check below would pass with nothing rendered.
    ASSERT_FALSE(byLabel.empty() || byNumber.empty() || smear.empty());
    EXPECT_EQ(byLabel.rgba, byNumber.rgba);
    // Shows that Mode changes the picture at all; if it were ignored, the equality above would
    // hold for any label.
    EXPECT_NE(byLabel.rgba, smear.rgba);

    // Labels with spaces and symbols, as typed in a shell.
    const ToolRun r = render({"-q", "-s", "32x18", "-n", "1", "-o", at("labels.png"), "Render_Scale=50%",
                              "Material=Gas Fire", "--set", "Scope=Full Frame"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(at("labels.png")));
}

TEST_F(Renderer, BadRequestsFailClearlyAndWriteNothing) {
    const std::string notPlugin = at("not-a-plugin.so");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // okrender starts.
    std::ofstream(notPlugin) << "just text";
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } rows[] = {
        {{"Bogus=1"}, "unknown parameter \"Bogus\"; this plug-in has: Mode, Amount, Hue"},
        {{"Mode=Blur"}, "options: Smear, Fill, Poly, Pixel"},
        {{"Render_Scale=33%"}, "options: Auto, Full, 75%, 50%"},
        {{"-i", at("missing.mov")}, "missing.mov\" does not exist"},
        {{"-i", at("missing_%04d.png")}, "no file matches"},
        {{"-i", notPlugin}, "not a video ffmpeg can read"},
        {{"--plugin", notPlugin}, "not-a-plugin.so"},
        {{"--contact-sheet", at("sheet.png"), "--sheet-param", "Amount"}, "needs an option parameter"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"-s", "32x18", "-n", "1", "-o", at("out.mp4")};
        args.insert(args.end(), row.args.begin(), row.args.end());
        SCOPED_TRACE(row.mentions);
        // No skip here: each message must appear even without OpenGL, so a run that stops with
        // kNoGl fails the search below.
        const ToolRun r = run(args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.output.find(row.mentions), std::string::npos) << r.output;
        EXPECT_EQ(filesInDir(), std::vector<std::string>{"not-a-plugin.so"})
            << "no output, no temporary file";
    }
}

TEST_F(Renderer, InputThatBreaksMidwayLeavesNoOutput) {
    // Two good frames, then a damaged one: the failure comes after frames were written.
    for (int i = 0; i < 2; ++i)
        okrender::writePng(
            at("in_" + std::to_string(i) + ".png"),
            okrender::renderPerformer(32, 18, i / 30.0, okrender::PerformerBackdrop::Transparent));
    std::ofstream(at("in_2.png")) << "not a png";
    // Both output forms are tried, a numbered sequence and a single file name.
    for (const char* output : {"out_%02d.png", "out.png"}) {
        SCOPED_TRACE(output);
        const ToolRun r = render({"-q", "-i", at("in_%d.png"), "-o", at(output)});
        SKIP_WITHOUT_GL(r);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.output.find("in_2.png"), std::string::npos) << r.output;
        // The frames made from the two good inputs must be gone as well, not just the one that
        // failed.
        EXPECT_EQ(filesInDir(), (std::vector<std::string>{"in_0.png", "in_1.png", "in_2.png"}));
    }
}

TEST_F(Renderer, ContactSheetHasOneLabelledTilePerOption) {
    const ToolRun r = render({"-q", "-s", "40x24", "-n", "2", "--contact-sheet", at("modes.png")});
    SKIP_WITHOUT_GL(r);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Image sheet = okrender::readPng(at("modes.png"));
    EXPECT_EQ(sheet.width, 2 * 40);  // four modes in a 2x2 grid
    EXPECT_EQ(sheet.height, 2 * 24);

    // Render_Scale also has four options, so the sheet is again two tiles wide, 80 pixels, and a
    // tile keeps its 40 whatever scale it shows.
    const ToolRun scales = render({"-q", "-s", "40x24", "-n", "1", "--contact-sheet", at("scales.png"),
                                   "--sheet-param", "Render_Scale"});
    ASSERT_EQ(scales.exitCode, 0) << scales.output;
    EXPECT_EQ(okrender::readPng(at("scales.png")).width, 2 * 40);
}

TEST_F(Renderer, VideoRoundTripThroughFfmpeg) {
    if (!onPath("ffmpeg") || !onPath("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    const ToolRun r = render({"-q", "-s", "64x48", "-n", "4", "-o", at("clip.mp4")});
    SKIP_WITHOUT_GL(r);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(probe(at("clip.mp4"), "width,height,nb_read_frames"), "64,48,4");

    // Alpha-keeping output, then the video back in as input.
    const ToolRun mov = render({"-q", "-s", "64x48", "-n", "3", "-o", at("clip.mov")});
    ASSERT_EQ(mov.exitCode, 0) << mov.output;
    // The a in yuva444p12le is the alpha plane, the proof that transparency was kept.
    EXPECT_EQ(probe(at("clip.mov"), "codec_name,pix_fmt,nb_read_frames"), "prores,yuva444p12le,3");
    // Neither size nor frame count is given, so both must come from the clip: four frames, back_0
    // to back_3, each 64 wide.
    const ToolRun back = render({"-q", "-i", at("clip.mp4"), "-o", at("back_%d.png")});
    ASSERT_EQ(back.exitCode, 0) << back.output;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(fs::exists(at("back_" + std::to_string(i) + ".png"))) << i;
    EXPECT_FALSE(fs::exists(at("back_4.png")));
    EXPECT_EQ(okrender::readPng(at("back_0.png")).width, 64);
}

TEST_F(Renderer, MissingFfmpegIsNamedAndNothingIsWritten) {
    // The folder is new and empty, so this path cannot exist, even where ffmpeg is installed.
    const ToolRun r =
        render({"-s", "32x18", "-n", "1", "--ffmpeg", at("no-such-ffmpeg"), "-o", at("out.mp4")});
    SKIP_WITHOUT_GL(r);
    // Exactly 1, an ordinary failure, as opposed to kNoGl or the -1 of a process that did not exit
    // normally.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("no-such-ffmpeg was not found"), std::string::npos) << r.output;
    EXPECT_TRUE(filesInDir().empty());
}
