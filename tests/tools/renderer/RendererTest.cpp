// okrender run as a user runs it: a child process on tiny sizes, its files read back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RequireGl.h"
#include "tests/tools/ToolRun.h"
#include "tools/common/Performer.h"
#include "tools/common/PngIo.h"

namespace fs = std::filesystem;
using tools::common::Image;

namespace {

using tests::support::shellQuote;
using tests::support::ToolRun;

// The configured plug-in goes in front of the case's own arguments, so a case can still name
// another one after it, as the row with a text file for a plug-in does. Without OK_PLUGIN_PATH the
// arguments reach okrender just as given.
ToolRun run(const std::vector<std::string>& args) {
    std::vector<std::string> all;
#ifdef OK_PLUGIN_PATH
    all = {"--plugin", OK_PLUGIN_PATH};
#endif
    all.insert(all.end(), args.begin(), args.end());
    return tests::support::runTool(OK_RENDER_PATH, all);
}

// The shell's own lookup answers: "command -v" exits with 0 when it finds the program, and
// std::system hands that status back. The name is pasted in unquoted, so pass a plain literal such
// as "ffmpeg".
bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The exit code these tests read as "no OpenGL context". It has to stay apart from 1, which they
// expect of a render that fails, and 2, which they expect of bad usage, or a skipped machine would
// look like a failed one.
constexpr int kNoGl = 3;

// GoogleTest builds a new fixture object for each test, so each one starts with its own folder and
// a cleared skip flag. Tests build their paths with at(), so that filesInDir() can show what a run
// left behind.
class Renderer : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no case goes on to write
        // its files under an empty path.
        ASSERT_FALSE(temp.path().empty()) << "no temporary folder";
        dir = temp.path();
    }
    std::string at(const std::string& name) const { return temp.at(name); }
    // Runs okrender and expects success; a machine without OpenGL skips the case.
    ToolRun render(const std::vector<std::string>& args) {
        ToolRun r = run(args);
        // A helper cannot leave the test body for its caller, so a missing context is only noted
        // here. Tests that render inside a lambda, where the result stays local, read the flag;
        // the others hand the result to SKIP_WITHOUT_GL. Any other exit code goes back unchecked,
        // so the caller has to compare it.
        if (r.exitCode == kNoGl) skipped = true;
        return r;
    }
    // Lists one level of the folder by bare name, hidden files and subfolders included, so a
    // temporary file left under a dotted name shows up too. Directory order is unspecified;
    // sorting is what lets callers compare with a literal list.
    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    tests::support::TempDir temp{"okrender-test"};
    // The same folder as temp.path(), kept as a path for the tests that join or iterate with
    // std::filesystem. It is empty until SetUp has run.
    fs::path dir;
    // Set by render() and not cleared again within a test: once one run had no context, the flag
    // stays up.
    bool skipped = false;
};

// A macro, so that OK_NO_GL expands in the test body itself. It uses its argument twice, so give
// it a variable and not a call, and it ends in a bare "if", so an "else" written after it would
// attach to that.
#define SKIP_WITHOUT_GL(r) \
    if ((r).exitCode == kNoGl) OK_NO_GL("no OpenGL context: " << (r).output)

// Asks ffprobe about the first video stream and returns the values as one comma-separated line,
// with trailing commas and newlines cut off. The values come in ffprobe's own order, not the order
// asked for: "codec_name,pix_fmt,width,height" gives "rawvideo,64,36,rgba". The option
// -count_frames makes it decode the stream, which nb_read_frames needs. Error text is merged in,
// so a failed probe shows its reason in the comparison.
std::string probe(const std::string& file, const std::string& entries) {
    ToolRun r;
    FILE* pipe =
        ::popen(("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=" + entries +
                 " -of csv=p=0 " + shellQuote(file) + " 2>&1")
                    .c_str(),
                "r");
    // Output is appended by the length read, so an answer longer than the buffer is gathered whole
    // over several turns.
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    ::pclose(pipe);
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == ',')) r.output.pop_back();
    return r.output;
}

}  // namespace

TEST_F(Renderer, ListsEveryParameterWithTypesOptionsAndDisplayNames) {
    // Uses run(), not render(): listing parameters has to work on a machine without OpenGL, and
    // exit code 3 counts as a failure here.
    const ToolRun r = run({"--list-params"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("23 parameters"), std::string::npos) << r.output;
    // Counts the lines that begin with a digit, one per parameter, as a check on the total
    // okrender prints. The line with that total must not itself begin with a digit, or the count
    // would be one too high. A parameter added to the plug-in changes both numbers. The cast is
    // needed because isdigit is undefined for a negative char.
    int rows = 0;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) ++rows;
    EXPECT_EQ(rows, 23);
    // One sample of each kind of thing the table has to show: a parameter name, a full option
    // list, a single option with a space in it, a number range and labels.
    for (const char* expected :
         {"Render_Scale", "Auto, Full, 75%, 50%", "Gas Fire", "0.01 to 0.2", "Person", "Alpha (OstraAlpha)"})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected;
    // The display name is checked only when the output does not say that such names are not shown,
    // so the test passes with either form of the listing.
    if (r.output.find("display names are not shown") == std::string::npos) {
        EXPECT_NE(r.output.find("shown as Motion Mode"), std::string::npos);
    }
}

TEST_F(Renderer, PngSequenceHasEveryFrameAtTheRenderSize) {
    const ToolRun r = render({"-q", "-s", "48x32", "-n", "3", "-o", at("f_%03d.png")});
    SKIP_WITHOUT_GL(r);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Numbering starts at 0, so three frames end at f_002. Comparing the whole list catches a
    // missing frame and a surplus one alike.
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"f_000.png", "f_001.png", "f_002.png"}))
        << "exactly the frames asked for, no temporary files left";
    // The first and the last frame stand for the sequence; the size is read back from the PNG
    // itself and not from what okrender prints.
    for (const char* name : {"f_000.png", "f_002.png"}) {
        const Image frame = tools::common::readPng(at(name));
        EXPECT_EQ(frame.width, 48);
        EXPECT_EQ(frame.height, 32);
    }
}

TEST_F(Renderer, OptionLabelsSelectTheSameValueAsTheirNumber) {
    // The effect output depends on Mode: a label must send the element's value.
    const std::vector<std::string> common = {"-q", "-s", "64x36", "-n", "2", "--start", "4", "Debris=0"};
    // Renders one setting and reads the picture back. It returns an empty image when there is no
    // context or no file, so nothing tries to decode a missing PNG. The checks inside are EXPECT
    // because an ASSERT cannot be used in a function that returns a value; the caller asserts that
    // no image is empty.
    auto frame = [&](const std::string& setting, const std::string& name) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {setting, "-o", at(name)});
        const ToolRun r = render(args);
        // Tested before the exit code, so that a machine without OpenGL records no failure on its
        // way to the skip.
        if (r.exitCode == kNoGl) return Image();
        EXPECT_EQ(r.exitCode, 0) << setting << ": " << r.output;
        return fs::exists(at(name)) ? tools::common::readPng(at(name)) : Image();
    };
    const Image byLabel = frame("Mode=Poly", "label.png");
    // Checked after the first render, so a machine without OpenGL pays for one run and not for
    // three.
    if (skipped) OK_NO_GL("no OpenGL context");
    const Image byNumber = frame("Mode=2", "number.png");
    const Image smear = frame("Mode=Smear", "smear.png");
    ASSERT_FALSE(byLabel.empty() || byNumber.empty() || smear.empty());
    EXPECT_EQ(byLabel.rgba, byNumber.rgba);
    // Equality alone would also hold if Mode were ignored altogether; a different mode giving a
    // different picture rules that out.
    EXPECT_NE(byLabel.rgba, smear.rgba);

    // Labels with spaces and symbols, as typed in a shell.
    const ToolRun r = render({"-q", "-s", "32x18", "-n", "1", "-o", at("labels.png"), "Render_Scale=50%",
                              "Material=Gas Fire", "--set", "Scope=Full Frame"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::exists(at("labels.png")));
}

TEST_F(Renderer, BadRequestsFailClearlyAndWriteNothing) {
    const std::string notPlugin = at("not-a-plugin.so");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before okrender is started on it.
    std::ofstream(notPlugin) << "just text";
    // Each row adds arguments to an otherwise valid request and names a piece of the message that
    // must come back. For a wrong name or option that piece includes the valid choices, so
    // renaming a parameter or an option in the plug-in means changing it here.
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
        // The fixed part asks for a real output, out.mp4, so a request that is not refused would
        // leave a file for the folder check to find.
        std::vector<std::string> args = {"-s", "32x18", "-n", "1", "-o", at("out.mp4")};
        args.insert(args.end(), row.args.begin(), row.args.end());
        SCOPED_TRACE(row.mentions);
        // No skip for a missing context: exit code 3 would pass the non-zero check, but the
        // message must still be the one of the row, so these requests have to be refused for their
        // own reason on a machine without OpenGL as well.
        const ToolRun r = run(args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.output.find(row.mentions), std::string::npos) << r.output;
        EXPECT_EQ(filesInDir(), std::vector<std::string>{"not-a-plugin.so"})
            << "no output, no temporary file";
    }
}

TEST_F(Renderer, InputThatBreaksMidwayLeavesNoOutput) {
    // Two good frames, then a damaged one: the failure comes after frames were written (by the
    // writer thread while the reader meets the damage, or in turn with --serial).
    for (int i = 0; i < 2; ++i)
        tools::common::writePng(
            at("in_" + std::to_string(i) + ".png"),
            tools::common::renderPerformer(32, 18, i / 30.0, tools::common::PerformerBackdrop::Transparent));
    // The name fits the in_%d.png pattern, so the file is taken up as the third frame of the
    // sequence and only fails when it is decoded.
    std::ofstream(at("in_2.png")) << "not a png";
    // Four combinations: a numbered sequence and a single file, each overlapped and serial. They
    // can share one folder because each run must leave it just as it found it.
    for (const bool serial : {false, true})
        for (const char* output : {"out_%02d.png", "out.png"}) {
            SCOPED_TRACE(std::string(output) + (serial ? " serial" : " overlapped"));
            std::vector<std::string> args = {"-q", "-i", at("in_%d.png"), "-o", at(output)};
            if (serial) args.push_back("--serial");
            const ToolRun r = render(args);
            SKIP_WITHOUT_GL(r);
            EXPECT_NE(r.exitCode, 0);
            // The message has to name the damaged file, not just the pattern that was typed.
            EXPECT_NE(r.output.find("in_2.png"), std::string::npos) << r.output;
            // Only the three inputs remain. For the sequence this means that frames already
            // finished, such as out_00.png, are taken away again after the failure.
            EXPECT_EQ(filesInDir(), (std::vector<std::string>{"in_0.png", "in_1.png", "in_2.png"}));
        }
}

TEST_F(Renderer, EncoderThatFailsMidwayLeavesNoOutput) {
    // A stand-in ffmpeg that takes a frame and a half, then fails as on a full disk. Frames are
    // larger than a pipe holds, so the failure reaches the writer while the plug-in is still
    // rendering later frames; it must stop the render with the encoder's own words.
    const std::string encoder = at("full-disk-ffmpeg");
    {
        std::ofstream script(encoder);
        // At four bytes per pixel a 192x108 frame is 82944 bytes, so 120000 bytes are about one
        // and a half frames out of the six asked for. The script then prints its message and exits
        // with 1, which closes the reading end of the pipe while frames are still to come.
        script << "#!/bin/sh\nhead -c 120000 >/dev/null\necho 'No space left on device' >&2\nexit 1\n";
    }
    // A file made by ofstream has no execute permission, so okrender could not start the script
    // without this.
    fs::permissions(encoder, fs::perms::owner_all);
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "serial" : "overlapped");
        std::vector<std::string> args = {"-q",       "-s",    "192x108", "-n",         "6",
                                         "--ffmpeg", encoder, "-o",      at("out.mp4")};
        if (serial) args.push_back("--serial");
        const ToolRun r = render(args);
        SKIP_WITHOUT_GL(r);
        // Exit code 1, not 2: the command line is fine and the work itself failed. The "(exit 1)"
        // in the message below is a different number, the script's own status.
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.output.find("ffmpeg failed to encode \"" + at("out.mp4") + "\" (exit 1)"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("No space left on device"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("partial"), std::string::npos) << "the user's name, not the temporary one";
        // The script is the test's own file, so it is the one name that may remain.
        EXPECT_EQ(filesInDir(), std::vector<std::string>{"full-disk-ffmpeg"})
            << "no output, no temporary file";
    }
}

// Reads a whole file unchanged, in binary mode. A file that cannot be opened gives an empty string
// and no error, so a test that compares two files should know that one of them exists.
std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

TEST_F(Renderer, OverlappedStagesWriteTheSameBytesAsSerial) {
    // By default reading, the plug-in, the read-back (collected one frame late) and writing
    // overlap; --serial does each in turn for every frame. The files must be the same byte for
    // byte, every frame present: the last ones, still in flight when the input ends, included.
    for (int i = 0; i < 3; ++i)
        tools::common::writePng(
            at("in_" + std::to_string(i) + ".png"),
            tools::common::renderPerformer(40, 24, 1 + i / 30.0, tools::common::PerformerBackdrop::Transparent));
    // Only the video rows need these programs; the PNG rows run without them.
    const bool ffmpeg = onPath("ffmpeg") && onPath("ffprobe");
    // The rows vary what could upset the order of frames: a single frame, a generated scene, an
    // input that ends by itself, several mattes and two video formats. A plain "last.png" asks for
    // four frames but leaves one file, hence the count of 1.
    const struct {
        std::vector<std::string> args;
        std::string output;
        int frames;  // files of a sequence, frames of a video
    } rows[] = {
        {{"-n", "5"}, "seq_%02d.png", 5},
        {{"-n", "1"}, "one_%02d.png", 1},
        {{"-n", "2", "--pot-textures", "Mode=Poly"}, "pot_%02d.png", 2},
        {{"-n", "4", "--background", "checker"}, "last.png", 1},
        // The whole input: every input frame, nothing more.
        {{"-i", at("in_%d.png"), "Mode=Fill"}, "from_seq_%02d.png", 3},
        // The matte is made on the reader thread: the same bytes, the empty scene included.
        {{"-i", "performer-green", "--matte", "chroma", "-n", "3", "Mode=Fill"}, "keyed_%02d.png", 3},
        {{"-i", at("in_%d.png"), "--matte", "auto", "Mode=Fill"}, "auto_%02d.png", 3},
        {{"-i", "performer-green", "--matte", "person", "-n", "3", "Mode=Fill"}, "person_%02d.png", 3},
        {{"-n", "4"}, "clip.mov", 4},
        {{"-n", "3"}, "clip.mp4", 3},
    };
    // Both ways write the same file name into folders of their own, so the names can be compared
    // as well as the contents.
    fs::create_directories(dir / "serial");
    fs::create_directories(dir / "overlapped");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        // Decided by the name alone: an output without ".png" in it counts as a video, so a row
        // for another still format would need a change here.
        const bool video = row.output.find(".png") == std::string::npos;
        if (video && !ffmpeg) continue;
        // Index 0 holds the overlapped files and index 1 the serial ones, matching the loop
        // variable below.
        std::vector<fs::path> written[2];
        for (int serial = 0; serial < 2; ++serial) {
            const fs::path folder = dir / (serial ? "serial" : "overlapped");
            std::vector<std::string> args = {"-q", "-s", "40x24", "-o", (folder / row.output).string()};
            if (serial) args.push_back("--serial");
            args.insert(args.end(), row.args.begin(), row.args.end());
            const ToolRun r = render(args);
            SKIP_WITHOUT_GL(r);
            ASSERT_EQ(r.exitCode, 0) << r.output;
            for (const auto& entry : fs::directory_iterator(folder)) written[serial].push_back(entry.path());
            // The two lists are paired by index later on, which only works when both are in the
            // same order.
            std::sort(written[serial].begin(), written[serial].end());
        }
        // Fatal on purpose: the loop below indexes both lists by the length of the first.
        ASSERT_EQ(written[0].size(), written[1].size());
        // Only the overlapped video is probed. The byte comparison that follows carries its frame
        // count over to the serial one.
        if (video)
            EXPECT_EQ(probe(written[0].front().string(), "nb_read_frames"), std::to_string(row.frames));
        else
            EXPECT_EQ(static_cast<int>(written[0].size()), row.frames);
        for (std::size_t i = 0; i < written[0].size(); ++i) {
            EXPECT_EQ(written[0][i].filename(), written[1][i].filename());
            // A plain EXPECT_TRUE on the comparison keeps a failure from printing two whole binary
            // files; the path alone is shown.
            EXPECT_TRUE(fileBytes(written[0][i]) == fileBytes(written[1][i])) << written[0][i];
        }
        // The next row takes whatever lies in the folders as its result, so they have to be
        // emptied first. A video row skipped for want of ffmpeg has written nothing and can leave
        // them alone.
        for (const char* folder : {"serial", "overlapped"})
            for (const auto& entry : fs::directory_iterator(dir / folder)) fs::remove(entry.path());
    }
}

TEST_F(Renderer, ContactSheetHasOneLabelledTilePerOption) {
    const ToolRun r = render({"-q", "-s", "40x24", "-n", "2", "--contact-sheet", at("modes.png")});
    SKIP_WITHOUT_GL(r);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Image sheet = tools::common::readPng(at("modes.png"));
    EXPECT_EQ(sheet.width, 2 * 40);  // four modes in a 2x2 grid
    EXPECT_EQ(sheet.height, 2 * 24);

    // Render_Scale also has four options (Auto, Full, 75%, 50%), so its sheet is again two tiles
    // wide, 80 pixels.
    const ToolRun scales = render({"-q", "-s", "40x24", "-n", "1", "--contact-sheet", at("scales.png"),
                                   "--sheet-param", "Render_Scale"});
    ASSERT_EQ(scales.exitCode, 0) << scales.output;
    EXPECT_EQ(tools::common::readPng(at("scales.png")).width, 2 * 40);
}

// Largest difference of any channel between a tile of a (from column ax) and b, over the rows
// from y0 down and the columns from 1 (column 0 carries the hairline between tiles).
int maxDifferenceBelow(const Image& a, int ax, const Image& b, int width, int y0) {
    // The column offset applies to the first image only: with ax at 96, column 5 of b is compared
    // with column 101 of a. The first image must reach at least to ax + width and be as tall as b.
    // When y0 is at or past the height of b, nothing is compared and the result is 0, so keep some
    // rows below the label.
    int worst = 0;
    for (int y = y0; y < b.height; ++y)
        for (int x = 1; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(int(a.pixel(ax + x, y)[c]) - int(b.pixel(x, y)[c])));
    return worst;
}

TEST_F(Renderer, SweepTilesAreTheSameFramesRenderedOneByOne) {
    const ToolRun r =
        render({"-q", "-s", "48x32", "-n", "2", "--sweep", "Mode", "-o", at("modes.png"), "Amount=0.9"});
    SKIP_WITHOUT_GL(r);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Four tiles of 48 pixels in one row make a strip of 192x32. The sizes are asserted first
    // because the pixel comparison below reads at fixed offsets in it.
    const Image strip = tools::common::readPng(at("modes.png"));
    ASSERT_EQ(strip.width, 4 * 48) << "one row, one tile per option";
    ASSERT_EQ(strip.height, 32);
    // Each tile, below its label, is the frame rendered alone with that option, on the same
    // background: the sweep really sets each value, in order, with the other settings kept.
    const char* modes[] = {"Smear", "Fill", "Poly", "Pixel"};
    std::vector<Image> singles;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(modes[i]);
        const std::string name = at(std::string(modes[i]) + ".png");
        // The background colour has to equal the one the sweep puts behind its tiles; otherwise
        // the uncovered pixels would differ even though the effect is the same.
        const ToolRun one = render({"-q", "-s", "48x32", "-n", "2", "--background", "#141418", "-o", name,
                                    std::string("Mode=") + modes[i], "Amount=0.9"});
        ASSERT_EQ(one.exitCode, 0) << one.output;
        singles.push_back(tools::common::readPng(name));
        // The label covers the top rows.
        EXPECT_EQ(maxDifferenceBelow(strip, i * 48, singles.back(), 48, 18), 0);
    }
    EXPECT_NE(singles[0].rgba, singles[1].rgba) << "the modes must differ for this test to mean anything";

    // More than six tiles wrap into rows of six.
    const ToolRun range =
        render({"-q", "-s", "32x18", "-n", "1", "--sweep", "Hue=0:1:8", "-o", at("hue.png")});
    ASSERT_EQ(range.exitCode, 0) << range.output;
    const Image hues = tools::common::readPng(at("hue.png"));
    // Eight steps from 0 to 1 fill one row of six and a second row of two, which gives 192x36
    // pixels.
    EXPECT_EQ(hues.width, 6 * 32);
    EXPECT_EQ(hues.height, 2 * 18);

    // Through run(), because a usage error has to be reported as exit code 2 with or without
    // OpenGL. The message has to say that a sweep is written as PNG.
    const ToolRun video = run({"-q", "--sweep", "Hue", "-o", at("hue.mp4")});
    EXPECT_EQ(video.exitCode, 2) << "bad usage";
    EXPECT_NE(video.output.find("PNG"), std::string::npos) << video.output;
    // A number range makes no sense for a parameter chosen from a list, so it is refused even
    // though the options also have numbers.
    const ToolRun text = run({"-q", "--sweep", "Mode=0:3", "-o", at("m.png")});
    EXPECT_EQ(text.exitCode, 2) << "bad usage";
    EXPECT_NE(text.output.find("option parameter"), std::string::npos) << text.output;
}

TEST_F(Renderer, SettingsFileGivesTheSameFrameAsTheCommandLineAndCanBeOverridden) {
    { std::ofstream(at("look.txt")) << "# a look\nMode = Fill\nHue=0.3\n\nRender_Scale=50%\n"; }
    // The same three values as in look.txt, typed by hand. The file also holds a comment, an empty
    // line and spaces around one "=", and none of them may change the picture.
    const ToolRun typed = render(
        {"-q", "-s", "40x24", "-n", "1", "-o", at("typed.png"), "Mode=Fill", "Hue=0.3", "Render_Scale=50%"});
    SKIP_WITHOUT_GL(typed);
    ASSERT_EQ(typed.exitCode, 0) << typed.output;
    const ToolRun file =
        render({"-q", "-s", "40x24", "-n", "1", "-o", at("file.png"), "--settings", at("look.txt")});
    ASSERT_EQ(file.exitCode, 0) << file.output;
    EXPECT_EQ(tools::common::readPng(at("file.png")).rgba, tools::common::readPng(at("typed.png")).rgba);

    // A value typed after the file wins.
    const ToolRun over = render(
        {"-q", "-s", "40x24", "-n", "1", "-o", at("over.png"), "--settings", at("look.txt"), "Hue=0.7"});
    // The values the overridden run should end up with: Mode and Render_Scale from the file, Hue
    // from the command line.
    const ToolRun direct = render(
        {"-q", "-s", "40x24", "-n", "1", "-o", at("direct.png"), "Mode=Fill", "Hue=0.7", "Render_Scale=50%"});
    ASSERT_EQ(over.exitCode, 0) << over.output;
    ASSERT_EQ(direct.exitCode, 0) << direct.output;
    EXPECT_EQ(tools::common::readPng(at("over.png")).rgba, tools::common::readPng(at("direct.png")).rgba);
    // Shows that Hue changes the picture at all, without which the comparison above would also
    // pass if the override were ignored.
    EXPECT_NE(tools::common::readPng(at("over.png")).rgba, tools::common::readPng(at("file.png")).rgba);

    { std::ofstream(at("bad.txt")) << "Mode=Fill\nHue=warm\n"; }
    const ToolRun bad = run({"-q", "-o", at("bad.png"), "--settings", at("bad.txt")});
    EXPECT_EQ(bad.exitCode, 2) << "bad usage, as on the command line";
    // The message points to the file and its line: "warm" stands on the second line of bad.txt.
    EXPECT_NE(bad.output.find("bad.txt:2: \"warm\" is not a number"), std::string::npos) << bad.output;
    EXPECT_FALSE(fs::exists(at("bad.png")));

    // The tool's own options in a file (as okview saves them) apply; the command line wins.
    { std::ofstream(at("sized.txt")) << "--size=20x12\n--background=#102030\nMode=Fill\n"; }
    const ToolRun sized = render({"-q", "-n", "1", "-o", at("sized.png"), "--settings", at("sized.txt")});
    ASSERT_EQ(sized.exitCode, 0) << sized.output;
    const Image small = tools::common::readPng(at("sized.png"));
    EXPECT_EQ(small.width, 20);
    // The corner pixel lies clear of the figure, so its alpha tells whether a background was laid
    // under the frame: 255 with one, 0 without.
    EXPECT_EQ(small.pixel(0, 0)[3], 255) << "over the file's background";
    // Here --settings comes after the typed size and background, and those still win. Precedence
    // goes by where a value comes from, not by its place among the arguments.
    const ToolRun typedSize =
        render({"-q", "-n", "1", "-s", "40x24", "--background", "none", "-o", at("typed-size.png"), "--settings",
                at("sized.txt")});
    ASSERT_EQ(typedSize.exitCode, 0) << typedSize.output;
    const Image large = tools::common::readPng(at("typed-size.png"));
    EXPECT_EQ(large.width, 40);
    EXPECT_EQ(large.pixel(0, 0)[3], 0) << "the typed background wins";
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
    // The "a" in yuva444p12le is the alpha plane; a change to a format without it would lose
    // transparency, and this check would catch it.
    EXPECT_EQ(probe(at("clip.mov"), "codec_name,pix_fmt,nb_read_frames"), "prores,yuva444p12le,3");
    // Neither size nor frame count is given, so both must come from the clip: four files, back_0
    // to back_3, each expected at the clip's width of 64.
    const ToolRun back = render({"-q", "-i", at("clip.mp4"), "-o", at("back_%d.png")});
    ASSERT_EQ(back.exitCode, 0) << back.output;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(fs::exists(at("back_" + std::to_string(i) + ".png"))) << i;
    EXPECT_FALSE(fs::exists(at("back_4.png")));
    EXPECT_EQ(tools::common::readPng(at("back_0.png")).width, 64);

    // H.264 takes even sizes only: an odd one is padded, and said so even when quiet.
    const ToolRun odd = render({"-q", "-s", "65x37", "-n", "1", "-o", at("odd.mp4")});
    ASSERT_EQ(odd.exitCode, 0) << odd.output;
    // Each odd side goes up by one, from 65x37 to 66x38, and the probe below confirms that the
    // file really has that size.
    EXPECT_NE(odd.output.find("okrender: note: H.264 needs even sizes: 65x37 is padded to 66x38"),
              std::string::npos)
        << odd.output;
    EXPECT_EQ(probe(at("odd.mp4"), "width,height"), "66,38");
}

TEST_F(Renderer, MissingFfmpegIsNamedAndNothingIsWritten) {
    const ToolRun r =
        render({"-s", "32x18", "-n", "1", "--ffmpeg", at("no-such-ffmpeg"), "-o", at("out.mp4")});
    SKIP_WITHOUT_GL(r);
    // Exit code 1, not 2: the command line is well formed, and it is the program it names that
    // cannot be found.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("no-such-ffmpeg was not found"), std::string::npos) << r.output;
    EXPECT_TRUE(filesInDir().empty());
}

// Every line okrender prints on its own behalf starts with its name.
bool everyLinePrefixed(const std::string& output) {
    // An rfind that may only match at position 0 is a "starts with" test. Empty lines pass, and so
    // do lines indented by two spaces, which continue the message above them.
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.rfind("okrender: ", 0) != 0 && line.rfind("  ", 0) != 0) return false;
    return true;
}

TEST_F(Renderer, UsageErrorsExitTwoWithTheLimitsNamed) {
    // The rows cover three kinds of mistake: options the parser does not know or cannot read,
    // values outside their limits, and a valid command line that asks for no output. The
    // 16384x16384 row passes the limit on each side but not the one on memory: 268435456 pixels at
    // 48 bytes each are 12 GiB.
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } rows[] = {
        {{"--bogus", "-o", "x.png"}, "okrender: The following argument was not expected: --bogus"},
        {{"-n", "many", "-o", "x.png"}, "okrender: --frames"},
        {{"-n", "0", "-o", "x.png"}, "okrender: --frames"},
        {{"-n", "3", "-t", "1", "-o", "x.png"}, "excludes"},
        {{"-t", "-1", "-o", "x.png"}, "okrender: --duration"},
        {{"--matte"}, "okrender: --matte"},
        {{"-s", "12x", "-o", "x.png"}, "--size \"12x\" is not WIDTHxHEIGHT"},
        {{"-s", "0x0", "-o", "x.png"}, "--size \"0x0\": width and height must each be 1 to 16384"},
        {{"-s", "99999x99999", "-o", "x.png"}, "must each be 1 to 16384"},
        {{"-s", "16384x16384", "-o", "x.png"}, "needs about 12.0 GiB for the renderer's frame buffers"},
        {{"-s", "64x36"}, "nothing to do"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mentions);
        // Through run(): a usage error has to come out as 2 on a machine without OpenGL too.
        const ToolRun r = run(row.args);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find(row.mentions), std::string::npos) << r.output;
        EXPECT_TRUE(everyLinePrefixed(r.output)) << r.output;
        EXPECT_TRUE(filesInDir().empty());
    }
    const ToolRun help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("--overwrite"), std::string::npos);
    const ToolRun version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.output;
    // The version text starts with the name and a space, not the "okrender: " of messages, so
    // everyLinePrefixed is not applied to it.
    EXPECT_EQ(version.output.rfind("okrender ", 0), 0u) << version.output;
    EXPECT_NE(version.output.find("plug-in: Ostra Kelvo"), std::string::npos) << version.output;
    EXPECT_NE(version.output.find(" version "), std::string::npos) << version.output;
}

TEST_F(Renderer, OutputsNeverReplaceAnInputAndReplaceAFileOnlyWithOverwrite) {
    const Image still = tools::common::renderPerformer(32, 18, 2.0, tools::common::PerformerBackdrop::Transparent);
    for (int i = 0; i < 2; ++i) tools::common::writePng(at("in_" + std::to_string(i) + ".png"), still);
    tools::common::writePng(at("in.png"), still);
    // A second name for the same file. Comparing the paths as text would miss it, so the rows with
    // link.png need a comparison of the files themselves.
    fs::create_symlink(at("in.png"), at("link.png"));
    tools::common::writePng(at("old.png"), Image(32, 18));
    // Only the second name of the sequence old_%d.png is taken. A check of the first name alone
    // would let the render start and write old_0.png.
    tools::common::writePng(at("old_1.png"), Image(32, 18));
    // Contents are taken before the refused runs so that an output rewritten with other bytes is
    // noticed, not just a missing one.
    const std::string before = fileBytes(at("in.png"));
    const std::string old = fileBytes(at("old.png"));
    // The rows that name an input as the output also pass -y: permission to overwrite must not
    // extend to the file being read. The patterns in_%d.png and in_%01d.png are spelled
    // differently but expand to the same names.
    const struct {
        std::vector<std::string> args;
        std::string mentions;
    } rows[] = {
        {{"-i", at("in.png"), "-o", at("in.png"), "-y"}, "is an input"},
        {{"-i", at("link.png"), "-o", at("in.png"), "-y"}, "is an input (the same file as"},
        {{"-i", (dir / "." / "in.png").string(), "-o", at("link.png"), "-y"}, "is an input"},
        {{"-i", at("in_%d.png"), "-o", at("in_%d.png"), "-y"}, "is an input"},
        {{"-i", at("in_%d.png"), "-o", at("in_%01d.png"), "-y"}, "is an input"},
        {{"-o", at("old.png")}, "already exists; give -y (--overwrite)"},
        {{"-o", at("old_%d.png")}, "\"" + at("old_1.png") + "\" already exists"},
        {{"--contact-sheet", at("old.png")}, "already exists"},
        {{"--sweep", "Mode", "-o", at("old.png")}, "already exists"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mentions);
        // Two frames are asked for, so that the sequence row reaches old_1.png, the name that is
        // already taken.
        std::vector<std::string> args = {"-q", "-s", "32x18", "-n", "2"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const ToolRun r = run(args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(row.mentions), std::string::npos) << r.output;
        EXPECT_EQ(fileBytes(at("in.png")), before);
        EXPECT_EQ(fileBytes(at("old.png")), old);
        // The refusal has to come before the first frame is written, so the free name must still
        // be free.
        EXPECT_FALSE(fs::exists(at("old_0.png")));
    }
    const ToolRun replaced = render({"-q", "-s", "32x18", "-n", "2", "-o", at("old.png"), "-y"});
    SKIP_WITHOUT_GL(replaced);
    EXPECT_EQ(replaced.exitCode, 0) << replaced.output;
    // The old picture was blank, so different bytes show that -y really replaced it.
    EXPECT_NE(fileBytes(at("old.png")), old);
}

TEST_F(Renderer, AnUnwritableOutputIsFoundBeforeTheFirstFrameAndNamedAsTyped) {
    // A folder that is a file cannot be written to, even by root. The frame count is far more
    // than this test could wait for: the refusal must come before rendering starts.
    std::ofstream(at("file")) << "x";
    for (const char* output : {"file/out.mp4", "file/out.png", "file/f_%03d.png"}) {
        SCOPED_TRACE(output);
        // An output path that runs through a regular file fails for each of the three forms:
        // video, single picture and sequence.
        const ToolRun r = render({"-q", "-s", "16x16", "-n", "1000000", "-o", at(output)});
        SKIP_WITHOUT_GL(r);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(at("file")), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("partial"), std::string::npos) << r.output;
        // Only the plain file made above is left, in each of the three cases.
        EXPECT_EQ(filesInDir(), std::vector<std::string>{"file"});
    }
}

TEST_F(Renderer, AnInterruptedRenderExits130AndLeavesNothing) {
    // The output's temporary file appears once the render is under way; then Ctrl+C.
    const std::string command =
        shellQuote(OK_RENDER_PATH) +
#ifdef OK_PLUGIN_PATH
        " --plugin " + shellQuote(OK_PLUGIN_PATH) +
#endif
        " -q -s 32x18 -n 1000000 -o " + shellQuote(at("out.mp4")) + " 2>" + shellQuote(at("err.txt")) +
        " & pid=$!; " + "for i in $(seq 600); do ls -a " + shellQuote(dir.string()) +
        " | grep -q partial && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done; " +
        "kill -INT $pid; wait $pid; echo $? > " + shellQuote(at("rc.txt"));
    // The shell starts okrender in the background and looks for a name with "partial" in the
    // folder, up to 600 times at 0.1 s, about a minute, giving up early if the process has ended.
    // It then sends SIGINT and stores the status from wait. The last command is an echo, so this
    // checks only that the script ran; okrender's own status is in rc.txt.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string err = fileBytes(at("err.txt"));
    // okrender was started by the shell, so there is no ToolRun to test for exit code 3; its error
    // text has to tell that the context is missing.
    if (err.find("no OpenGL") != std::string::npos) OK_NO_GL(err);
    // 130 is 128 plus 2, the number of SIGINT, the usual shell status for a program ended by
    // Ctrl+C. A shell reports the same for a process the signal simply killed, so the message
    // checked next shows that okrender handled it.
    EXPECT_EQ(fileBytes(at("rc.txt")), "130\n") << err;
    EXPECT_NE(err.find("okrender: interrupted"), std::string::npos) << err;
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"err.txt", "rc.txt"}));
}

// Mean difference per channel of two straight-alpha frames compared premultiplied (what the
// effect's output means), in levels.
double meanPremultipliedDifference(const Image& a, const Image& b) {
    // Colour is weighted by alpha before it is compared, so the colour of a fully transparent
    // pixel does not count. For example, 200 at alpha 128 against 100 at alpha 255 differs by only
    // 0.4 in colour, but by 127 in alpha. The mean runs over all four channels. Both images need
    // the same size and at least one pixel.
    double sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            sum += std::abs(a.rgba[i + c] * a.rgba[i + 3] - b.rgba[i + c] * b.rgba[i + 3]) / 255.0;
        sum += std::abs(a.rgba[i + 3] - b.rgba[i + 3]);
    }
    return sum / static_cast<double>(a.rgba.size());
}

// An opaque, busy scene without alpha (a tiled wall with gradients), moved `shift` pixels.
Image busyRoom(int w, int h, int shift = 0) {
    Image room(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = room.pixel(x, y);
            const int sx = x + shift;
            // Integer arithmetic gives three levels, 40, 115 and 190, in squares of ten pixels
            // that step along both axes. The shift must not be negative, or the remainder could be
            // negative too.
            p[0] = static_cast<std::uint8_t>(40 + 150 * ((sx / 10 + y / 10) % 3) / 2);
            // The value fits a byte up to row 195; the tallest room drawn here has 90 rows.
            p[1] = static_cast<std::uint8_t>(60 + y);
            p[2] = static_cast<std::uint8_t>(std::clamp(200 - sx, 0, 255));
            p[3] = 255;
        }
    return room;
}

TEST_F(Renderer, AMatteGivesTheEffectThePerformerOfAClipWithoutAlpha) {
    // The same dancer with true alpha, before a green screen, and over a busy room whose
    // empty plate is at hand: keyed, each renders close to the true-alpha render; unkeyed,
    // the whole frame is the performer and the render is far off.
    const int w = 160, h = 90;
    const Image room = busyRoom(w, h);
    tools::common::writePng(at("plate.png"), room);
    for (int i = 0; i < 3; ++i) {
        const Image figure =
            tools::common::renderPerformer(w, h, 4 + i / 30.0, tools::common::PerformerBackdrop::Transparent);
        // Starts as the opaque room, and only the three colour channels are blended, so alpha
        // stays 255 and the clip carries no hint of the figure. With alpha 128, a figure value of
        // 200 over a room value of 100 gives 150.
        Image frame = room;
        for (std::size_t k = 0; k < frame.rgba.size(); k += 4)
            for (int c = 0; c < 3; ++c)
                frame.rgba[k + c] =
                    static_cast<std::uint8_t>(std::lround((figure.rgba[k + c] * figure.rgba[k + 3] +
                                                           room.rgba[k + c] * (255 - figure.rgba[k + 3])) /
                                                          255.0));
        tools::common::writePng(at("room_" + std::to_string(i) + ".png"), frame);
    }
    const std::vector<std::string> common = {"-q", "-s", "160x90", "-n", "3", "Mode=Fill", "Debris=0"};
    // Returns the picture together with what okrender printed, since the notes about mattes are
    // checked as well. The shared options follow the row's own and -o comes last. As in the option
    // test, a missing file gives an empty image, not a failed read.
    auto frame = [&](std::vector<std::string> args, const std::string& name) {
        args.insert(args.end(), common.begin(), common.end());
        args.insert(args.end(), {"-o", at(name)});
        const ToolRun r = render(args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return std::make_pair(fs::exists(at(name)) ? tools::common::readPng(at(name)) : Image(), r.output);
    };
    // Starts at 4 s because the figures pasted into the room were drawn at 4 + i/30 s. The room
    // sequence therefore needs no --start to show the same poses.
    const auto truth = frame({"--start", "4"}, "truth.png");
    if (skipped) OK_NO_GL("no OpenGL context");
    EXPECT_EQ(truth.second.find("--matte"), std::string::npos) << "the performer has alpha: no note";
    // Each row renders one input twice, with and without its matte, so the only difference between
    // the two commands is the --matte option.
    const struct {
        std::vector<std::string> keyed;
        std::vector<std::string> unkeyed;
        const char* name;
    } rows[] = {
        {{"-i", "performer-green", "--start", "4", "--matte", "chroma"},
         {"-i", "performer-green", "--start", "4"},
         "chroma"},
        {{"-i", at("room_%d.png"), "--matte", "plate:" + at("plate.png")},
         {"-i", at("room_%d.png")},
         "plate"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto keyed = frame(row.keyed, std::string(row.name) + "_keyed.png");
        const auto unkeyed = frame(row.unkeyed, std::string(row.name) + "_unkeyed.png");
        ASSERT_FALSE(keyed.first.empty() || unkeyed.first.empty());
        const double near = meanPremultipliedDifference(keyed.first, truth.first);
        const double far = meanPremultipliedDifference(unkeyed.first, truth.first);
        std::printf("%s: mean difference to the true-alpha render %.2f levels keyed, %.2f unkeyed\n",
                    row.name, near, far);
        // Two limits work together: the keyed render must be close in absolute terms, and the
        // unkeyed one at least ten times as far off. With 0.5 levels keyed, the unkeyed render has
        // to exceed 5.
        EXPECT_LT(near, 3.0);
        EXPECT_GT(far, 10 * near);
        // Said once, when the input is opaque and nothing makes a matte.
        EXPECT_EQ(keyed.second.find("--matte"), std::string::npos) << keyed.second;
        const auto note = unkeyed.second.find("the whole frame counts as the performer");
        EXPECT_NE(note, std::string::npos) << unkeyed.second;
        // Searching again from just past the first hit shows that the note is not repeated for
        // later frames.
        EXPECT_EQ(unkeyed.second.find("the whole frame counts", note + 1), std::string::npos);
    }

    // A matte clip is frame-locked: one that ends before the input is an error, nothing written.
    tools::common::writePng(at("matte_0.png"),
                       tools::common::renderPerformer(w, h, 4, tools::common::PerformerBackdrop::Black));
    // The matte pattern finds a single file while the room has three frames, so the matte runs out
    // after the first.
    const ToolRun shortMatte = render({"-q", "-s", "160x90", "-i", at("room_%d.png"), "--matte",
                                       "file:" + at("matte_%d.png"), "-o", at("short.png")});
    EXPECT_EQ(shortMatte.exitCode, 1) << shortMatte.output;
    EXPECT_NE(shortMatte.output.find("ended after 1 frames"), std::string::npos) << shortMatte.output;
    EXPECT_FALSE(fs::exists(at("short.png")));
    const ToolRun missing =
        run({"-q", "-i", at("room_%d.png"), "--matte", "plate:" + at("none.png"), "-o", at("none_out.png")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find("none.png\" does not exist"), std::string::npos) << missing.output;
}

TEST_F(Renderer, SourceBackgroundShowsTheEffectOverTheClipAsItCameIn) {
    // A moving clip without alpha and a matte that is exactly 0 or 1 (a block in the middle):
    // over the source, the picture is the input's own pixels where the effect left nothing,
    // the effect's where it covers, and the premultiplied "over" of the two in between.
    const int w = 96, h = 54, frames = 3;
    Image matte(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The block covers columns 30 to 65 and rows 12 to 41, that is 36 by 30 pixels, the
            // same figures the totals further down use.
            const bool inside = x >= 30 && x < 66 && y >= 12 && y < 42;
            std::fill_n(matte.pixel(x, y), 3, static_cast<std::uint8_t>(inside ? 255 : 0));
            matte.pixel(x, y)[3] = 255;
        }
    tools::common::writePng(at("matte.png"), matte);
    std::vector<Image> inputs;
    for (int i = 0; i < frames; ++i) {
        // The scene moves by 7 pixels per frame, so a render that laid the effect over the wrong
        // input frame would not match the pixels kept here.
        inputs.push_back(busyRoom(w, h, 7 * i));
        tools::common::writePng(at("in_" + std::to_string(i) + ".png"), inputs.back());
    }
    const std::vector<std::string> common = {"-q",      "-s",        "96x54",    "-i",
                                             at("in_%d.png"), "--matte", "file:" + at("matte.png"),
                                             "Mode=Fill", "Debris=0"};
    auto renderTo = [&](const std::string& pattern, std::vector<std::string> extra) {
        extra.insert(extra.begin(), common.begin(), common.end());
        extra.insert(extra.end(), {"-o", at(pattern)});
        const ToolRun r = render(extra);
        EXPECT_EQ(r.exitCode, 0) << r.output;
    };
    // The effect alone, with its alpha, is the reference from which the expected picture over the
    // source is worked out.
    renderTo("fx_%d.png", {"--background", "none"});
    if (skipped) OK_NO_GL("no OpenGL context");
    renderTo("over_%d.png", {"--background", "source"});
    long untouched = 0, covered = 0, changedInside = 0;
    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Image fx = tools::common::readPng(at("fx_" + std::to_string(i) + ".png"));
        const Image over = tools::common::readPng(at("over_" + std::to_string(i) + ".png"));
        const Image& in = inputs[static_cast<std::size_t>(i)];
        ASSERT_EQ(over.rgba.size(), in.rgba.size());
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The same pixel from the effect alone (e), the picture over the source (o) and
                // the input (s).
                const std::uint8_t *e = fx.pixel(x, y), *o = over.pixel(x, y), *s = in.pixel(x, y);
                ASSERT_EQ(o[3], 255) << "the picture over its source is opaque";
                const bool inside = matte.pixel(x, y)[0] == 255;
                for (int c = 0; c < 3; ++c) {
                    if (e[3] == 0) {
                        ASSERT_EQ(o[c], s[c]) << "input kept at " << x << "," << y;
                    }
                    if (e[3] == 255) {
                        ASSERT_EQ(o[c], e[c]) << "effect kept at " << x << "," << y;
                    }
                    // In between, the effect (stored straight in the PNG) over the input.
                    const double expected = e[c] * e[3] / 255.0 + s[c] * (1 - e[3] / 255.0);
                    // An effect value of 200 at alpha 128 over an input of 100 should give about
                    // 150. Two levels of slack are allowed, since the effect and the result are
                    // each read back from whole 8-bit values.
                    worst = std::max(worst, static_cast<int>(std::lround(std::abs(o[c] - expected))));
                }
                untouched += !inside && e[3] == 0;
                covered += inside && e[3] == 255;
                // The three channel differences are added up and must exceed 24, so small rounding
                // does not count as a visible change.
                changedInside += inside && std::abs(o[0] - s[0]) + std::abs(o[1] - s[1]) + std::abs(o[2] - s[2]) > 24;
            }
        EXPECT_LE(worst, 2) << "levels off the premultiplied over";
    }
    // Each frame has 5184 pixels, 1080 of them inside the block, so over three frames there are
    // 12312 outside and 3240 inside. More than half of each is required, because the effect may
    // spill over the edge or leave gaps.
    const long outsidePixels = (w * h - 36 * 30) * frames, insidePixels = 36 * 30 * frames;
    EXPECT_GT(untouched, outsidePixels / 2) << "the scene where the matte is 0 shows through";
    EXPECT_GT(covered, insidePixels / 2) << "the effect covers where the matte is 1";
    EXPECT_GT(changedInside, insidePixels / 2) << "the effect is visible over the scene";

    // With a matte and a format without alpha, auto is the source: the same video as asked
    // for by name, and not the black one.
    if (!onPath("ffmpeg")) return;
    renderTo("auto.mkv", {});
    renderTo("source.mkv", {"--background", "source"});
    renderTo("black.mkv", {"--background", "black"});
    // Decodes a video to bare RGB bytes, so that the pictures are compared and not the container
    // around them.
    const auto decoded = [&](const std::string& name) {
        const std::string raw = at(name + ".rgb");
        const std::string command = "ffmpeg -v error -i " + shellQuote(at(name)) +
                                    " -f rawvideo -pix_fmt rgb24 " + shellQuote(raw);
        EXPECT_EQ(std::system(command.c_str()), 0) << name;
        return fileBytes(raw);
    };
    const std::string automatic = decoded("auto.mkv");
    // 96 x 54 pixels at 3 bytes for 3 frames is 46656 bytes. An empty or short decode fails here,
    // before it could pass as equal to another.
    EXPECT_EQ(automatic.size(), static_cast<std::size_t>(w * h * 3 * frames));
    EXPECT_TRUE(automatic == decoded("source.mkv"));
    EXPECT_FALSE(automatic == decoded("black.mkv"));
}

TEST_F(Renderer, AMatteThatKeysNothingSaysSoAndWhatToTry) {
    // A room with no screen in it, keyed as a green screen: the whole frame stays the
    // performer, which is said once, after the first frames, with the room's own border colour.
    for (int i = 0; i < 10; ++i) tools::common::writePng(at("room_" + std::to_string(i) + ".png"), busyRoom(64, 36, i));
    // Without -q and without a frame count, so all ten frames are read.
    const ToolRun r = render({"-s", "64x36", "-i", at("room_%d.png"), "--matte", "chroma", "-o", at("out.png")});
    SKIP_WITHOUT_GL(r);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string said = "okrender: warning: --matte chroma keeps 100.0% of the frame as the performer: the "
                             "screen colour is not in the clip";
    // This local hides the fixture's at() for the rest of the test, which is why the last render
    // has to write this->at.
    const auto at = r.output.find(said);
    EXPECT_NE(at, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(said, at + 1), std::string::npos) << "said once";
    EXPECT_NE(r.output.find("--matte chroma:#"), std::string::npos) << r.output;
    // The opposite case, over the same ten frames: a clip that does have a green screen must not
    // bring up the warning.
    const ToolRun keyed = render({"-q", "-s", "64x36", "-i", "performer-green", "-n", "10", "--matte", "chroma", "-o",
                                  this->at("green.png")});
    EXPECT_EQ(keyed.output.find("warning"), std::string::npos) << keyed.output;
}

// The first sound stream of a file decoded to mono 48 kHz samples (none when it has no sound).
std::vector<std::int16_t> decodedSound(const std::string& file) {
    // Stays empty when ffmpeg cannot be started or finds no sound, since its error text is
    // dropped. The bytes go straight into 16-bit integers, which suits a little-endian machine.
    std::vector<std::int16_t> samples;
    FILE* pipe = ::popen(("ffmpeg -v error -i " + shellQuote(file) + " -map 0:a:0 -f s16le -ac 1 -ar 48000 - 2>/dev/null")
                             .c_str(),
                         "r");
    if (!pipe) return samples;
    // Read in elements and not bytes, so the count returned is a number of samples and can be used
    // directly as the end of the range.
    std::int16_t buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, sizeof buffer[0], 4096, pipe)) > 0) samples.insert(samples.end(), buffer, buffer + n);
    ::pclose(pipe);
    return samples;
}

// Root mean square of the samples from `from` to `to` seconds, as a share of full scale.
double loudness(const std::vector<std::int16_t>& samples, double from, double to) {
    // A sine of amplitude 0.5 comes out at about 0.35 and silence at 0. The span is cut at the end
    // of the samples, and an empty span gives 0. The start must not be negative.
    double sum = 0;
    long count = 0;
    for (long i = std::lround(from * 48000); i < std::lround(to * 48000) && i < static_cast<long>(samples.size()); ++i) {
        sum += double(samples[static_cast<std::size_t>(i)]) * samples[static_cast<std::size_t>(i)];
        ++count;
    }
    return count ? std::sqrt(sum / count) / 32768.0 : 0;
}

TEST_F(Renderer, AVideoInputsSoundGoesIntoTheOutputCutToTheRenderedSpan) {
    if (!onPath("ffmpeg") || !onPath("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    // Three seconds at 25 fps, silent for the first second, then a tone: where the sound of a
    // render from --start begins can be heard. The same in Matroska with PCM sound.
    const std::string make =
        "ffmpeg -v error -f lavfi -i testsrc2=size=64x36:rate=25:duration=3 -f lavfi -i "
        "'aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=48000:d=3' -c:v libx264 -pix_fmt yuv420p "
        "-c:a aac " + shellQuote(at("clip.mp4")) + " && ffmpeg -v error -i " + shellQuote(at("clip.mp4")) +
        " -c:v copy -c:a pcm_s16le " + shellQuote(at("pcm.mkv"));
    ASSERT_EQ(std::system(make.c_str()), 0);
    // The clip runs at 25 frames per second, so 30 frames are 1.2 s, 20 are 0.8 s and 10 are 0.4
    // s. A span of 0 marks the still picture, where only the message is checked.
    const struct {
        std::string input, output;
        std::vector<std::string> args;
        double seconds;     // the rendered span
        const char* codec;  // of the output's sound; "" for none
        const char* said;
    } rows[] = {
        {"clip.mp4", "a.mp4", {"-n", "30"}, 1.2, "aac", "(30 frames, sound: aac, copied)"},
        {"clip.mp4", "b.webm", {"-n", "30"}, 1.2, "opus", "sound: aac, re-encoded as opus"},
        {"pcm.mkv", "c.mkv", {"-n", "30"}, 1.2, "pcm_s16le", "sound: pcm_s16le, copied"},
        {"pcm.mkv", "d.mp4", {"-n", "30"}, 1.2, "aac", "sound: pcm_s16le, re-encoded as aac"},
        {"clip.mp4", "e.mov", {"--start", "0.6", "-t", "1"}, 1.0, "pcm_s16le",
         "sound: aac, re-encoded as pcm_s16le to cut it at --start"},
        {"pcm.mkv", "f.mkv", {"--start", "0.6", "-n", "20"}, 0.8, "aac", "re-encoded as aac to cut it at --start"},
        {"clip.mp4", "g.mkv", {"-n", "10", "--no-audio"}, 0.4, "", "(10 frames, sound left out (--no-audio))"},
        {"clip.mp4", "h.png", {"-n", "2"}, 0, "", "the input's sound is not kept: the format carries none"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        std::vector<std::string> args = {"-i", at(row.input), "-o", at(row.output), "Debris=0"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const ToolRun r = render(args);
        SKIP_WITHOUT_GL(r);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(row.said), std::string::npos) << r.output;
        if (row.seconds == 0) continue;
        FILE* pipe = ::popen(("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " +
                              shellQuote(at(row.output)))
                                 .c_str(),
                             "r");
        char codec[64] = {};
        if (!std::fgets(codec, sizeof codec, pipe)) codec[0] = '\0';
        ::pclose(pipe);
        // fgets keeps the newline, so it is part of the expected text. With no sound stream there
        // is no line at all and both sides are empty.
        EXPECT_EQ(std::string(codec), *row.codec ? std::string(row.codec) + "\n" : "") << "one sound stream";
        if (!*row.codec) continue;
        const std::vector<std::int16_t> sound = decodedSound(at(row.output));
        // AAC adds up to two packets of priming and padding (21 ms each at 48 kHz).
        EXPECT_NEAR(sound.size() / 48000.0, row.seconds, 0.05);
        const auto start = std::find(row.args.begin(), row.args.end(), "--start");
        // Takes the number that follows --start in the row's own arguments, or 0 when the row has
        // none.
        const double from = start == row.args.end() ? 0 : std::stod(*(start + 1));
        // The tone starts one second into the clip, so (1 - from) seconds into the output.
        EXPECT_LT(loudness(sound, 0.05, 1 - from - 0.1), 0.01) << "silent before the tone";
        // With --start 0.6 the tone begins 0.4 s into the output, so silence is measured from 0.05
        // to 0.3 s and the tone from 0.5 s on. The tenth of a second on either side keeps the
        // shift from encoder padding out of both measurements.
        EXPECT_GT(loudness(sound, 1 - from + 0.1, row.seconds - 0.05), 0.2) << "the tone where it was";
    }
}

TEST_F(Renderer, PipesCarryAStreamInAndOut) {
    if (!onPath("ffmpeg") || !onPath("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    const std::string make = "ffmpeg -v error -f lavfi -i testsrc2=size=64x36:rate=25:duration=1 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000:duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac " +
                             shellQuote(at("clip.mp4"));
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string okrender = shellQuote(OK_RENDER_PATH)
#ifdef OK_PLUGIN_PATH
                                 + " --plugin " + shellQuote(OK_PLUGIN_PATH)
#endif
        ;
    // In a pipeline: the clip as NUT on standard input, the render as NUT on standard output,
    // read by ffprobe and ffmpeg; the frames are the ones a render of the same file gives.
    ASSERT_EQ(std::system(("ffmpeg -v error -i " + shellQuote(at("clip.mp4")) + " -c copy -f nut " +
                           shellQuote(at("clip.nut"))).c_str()),
              0);
    // Messages and video go to separate files: standard output carries the NUT stream, so anything
    // else printed there would damage it.
    const std::string pipeline = "cat " + shellQuote(at("clip.nut")) + " | " + okrender +
                                 " -q -i - -n 10 -o - Debris=0 2> " + shellQuote(at("err.txt")) + " > " +
                                 shellQuote(at("stream.nut"));
    ASSERT_EQ(std::system(pipeline.c_str()), 0) << fileBytes(at("err.txt"));
    if (fileBytes(at("err.txt")).find("no OpenGL") != std::string::npos) OK_NO_GL(fileBytes(at("err.txt")));
    EXPECT_EQ(probe(at("stream.nut"), "codec_name,pix_fmt,width,height,nb_read_frames"), "rawvideo,64,36,rgba,10");
    FILE* pipe = ::popen(("ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 " +
                          shellQuote(at("stream.nut")))
                             .c_str(),
                         "r");
    char codec[32] = {};
    if (!std::fgets(codec, sizeof codec, pipe)) codec[0] = '\0';
    ::pclose(pipe);
    EXPECT_EQ(std::string(codec), "pcm_s16le\n") << "the clip's sound goes along";
    // The same ten frames from the file itself, written to one plain name, which keeps the last of
    // them for the comparison below.
    const ToolRun direct = render({"-q", "-i", at("clip.nut"), "-n", "10", "-o", at("last.png"), "Debris=0"});
    ASSERT_EQ(direct.exitCode, 0) << direct.output;
    const std::string raw = at("frames.rgba");
    ASSERT_EQ(std::system(("ffmpeg -v error -i " + shellQuote(at("stream.nut")) + " -f rawvideo -pix_fmt rgba " +
                           shellQuote(raw)).c_str()),
              0);
    const std::string frames = fileBytes(raw);
    const Image last = tools::common::readPng(at("last.png"));
    // Ten frames of 64 x 36 pixels at 4 bytes, 92160 bytes in all. The exact size also makes it
    // sound to step back one frame from the end.
    ASSERT_EQ(frames.size(), last.rgba.size() * 10);
    EXPECT_TRUE(std::equal(last.rgba.begin(), last.rgba.end(), frames.end() - static_cast<long>(last.rgba.size()),
                           [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }))
        << "the stream's last frame is the PNG's";

    // A reader that stops early ends the render with an error, never a hang; an empty
    // standard input is said.
    const std::string early = "timeout 120 " + okrender + " -q -s 64x36 -n 1000000 -o - 2> " +
                              shellQuote(at("early.txt")) + " | head -c 100000 > /dev/null; echo ${PIPESTATUS[0]} > " +
                              shellQuote(at("early.rc"));
    // PIPESTATUS exists in bash and not in a plain sh, hence the explicit bash. head takes 100000
    // bytes, not quite eleven frames of 9216, and closes the pipe. If okrender hung, timeout would
    // end it and report 124, so the 1 expected below means that it stopped by itself.
    ASSERT_EQ(std::system(("bash -c " + shellQuote(early)).c_str()), 0);
    EXPECT_EQ(fileBytes(at("early.rc")), "1\n") << fileBytes(at("early.txt"));
    EXPECT_NE(fileBytes(at("early.txt")).find("ffmpeg failed to encode standard output"), std::string::npos)
        << fileBytes(at("early.txt"));
    // std::system returns a packed wait status, from which WEXITSTATUS takes the exit code.
    const int emptyStatus = std::system((okrender + " -q -i - -o " + shellQuote(at("x.png")) + " < /dev/null 2> " +
                                         shellQuote(at("empty.txt")))
                                            .c_str());
    EXPECT_EQ(WEXITSTATUS(emptyStatus), 1) << fileBytes(at("empty.txt"));
    EXPECT_NE(fileBytes(at("empty.txt")).find("standard input (-i -) was empty"), std::string::npos)
        << fileBytes(at("empty.txt"));
}

TEST_F(Renderer, DamagedAndShortInputsAreReportedWithTheDecodersWords) {
    if (!onPath("ffmpeg") || !onPath("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    // Two-second clips (the MP4's index at the front, as okrender writes it), then each cut in
    // half as an interrupted copy leaves it.
    for (const std::string ext : {"mp4", "mkv"}) {
        const std::string clip = at("clip." + ext);
        const std::string make =
            "ffmpeg -v error -f lavfi -i testsrc=size=64x36:rate=30:duration=2 -c:v libx264 "
            "-pix_fmt yuv420p " +
            std::string(ext == "mp4" ? "-movflags +faststart " : "") + shellQuote(clip);
        ASSERT_EQ(std::system(make.c_str()), 0);
        const std::string whole = fileBytes(clip);
        // With its index at the front, half an MP4 can still be opened and decoded up to the cut.
        // With the index at the end, the cut would have removed it and nothing could be read.
        std::ofstream(at("cut." + ext), std::ios::binary) << whole.substr(0, whole.size() / 2);
    }
    for (int i = 0; i < 3; ++i) tools::common::writePng(at("seq_" + std::to_string(i) + ".png"), Image(8, 8));
    // Without a length, a damaged input still gives a file and a note; once -n or -t asks for a
    // length, falling short is a failure. At 30 frames per second -t 2 means 60 frames, so both
    // cut MKV rows expect the same count. The three stills last 0.10 s, so --start 1 lies past
    // their end.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> mentions;
        bool written;
    } rows[] = {
        // A cut MP4 without --frames: rendered up to the damage, and said.
        {{"-i", at("cut.mp4")}, 0, {"\"" + at("cut.mp4") + "\" ended early, after ", "partial file"}, true},
        // Asked for the whole length of a cut MKV: fewer frames is a failure, nothing written.
        {{"-i", at("cut.mkv"), "-n", "60"},
         1,
         {"asked for 60 frames, the input gave ", "File ended prematurely"},
         false},
        {{"-i", at("cut.mkv"), "-t", "2"}, 1, {"asked for 60 frames, the input gave "}, false},
        {{"-i", at("clip.mp4"), "--start", "10"},
         1,
         {"--start 10 is past the end of", "2.00 s long (60 frames)"},
         false},
        {{"-i", at("clip.mkv"), "--start", "10"}, 1, {"--start 10 is past the end of", "2.00 s long"}, false},
        {{"-i", at("seq_%d.png"), "-n", "5"}, 1, {"asked for 5 frames, the input gave 3"}, false},
        {{"-i", at("seq_%d.png"), "--start", "1"},
         1,
         {"is past the end of", "3 frames, 0.10 s at 30 fps"},
         false},
    };
    for (const auto& row : rows) {
        // The input file and, where there is one, the next option label the row, so each row needs
        // at least two arguments.
        SCOPED_TRACE(row.args[1] + " " + (row.args.size() > 2 ? row.args[2] : ""));
        std::vector<std::string> args = {"-q", "-o", at("out.mp4"), "Debris=0"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const ToolRun r = render(args);
        SKIP_WITHOUT_GL(r);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.output;
        for (const std::string& m : row.mentions)
            EXPECT_NE(r.output.find(m), std::string::npos) << m << "\n" << r.output;
        // Checked in both directions: the one row that succeeds must leave its file, and the
        // others must leave none, not even a partly written one under the final name.
        EXPECT_EQ(fs::exists(at("out.mp4")), row.written);
        // All rows share this name, so a file left from one row would make the next look as if it
        // had written something. Removing a file that is not there is no error.
        fs::remove(at("out.mp4"));
    }
}
