// Pieces of the renderer that need no GL: the built-in clip, the host clock, parameter
// settings as typed on the command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/common/HostSession.h"
#include "tools/common/Parameters.h"
#include "tools/common/Performer.h"
#include "tools/common/SettingsFile.h"
#include "tools/renderer/BoundedQueue.h"
#include "tools/renderer/ContactSheet.h"
#include "tools/renderer/Sweep.h"

using namespace tools::common;
using namespace tools::renderer;

namespace {

// Counts only pixels whose alpha byte is exactly 255. The index starts at 3 and steps by 4 to land
// on the alpha of each RGBA pixel. Half-covered edge pixels are left out, so callers count those
// separately.
int opaquePixels(const Image& image) {
    int n = 0;
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) n += image.rgba[i] == 255;
    return n;
}

// Mean x of the person's pixels, in pixels.
double centroidX(const Image& image) {
    // Weights each column by alpha, so soft edge pixels pull on the mean in proportion to their
    // coverage. For example, alpha 255 at x=10 and alpha 85 at x=14 give (2550 + 1190) / 340 = 11.
    double sum = 0, weight = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const double a = image.pixel(x, y)[3];
            sum += a * x;
            weight += a;
        }
    // A fully transparent image has no weight and would divide zero by zero; -1 cannot be a real
    // centroid, since x starts at 0.
    return weight > 0 ? sum / weight : -1;
}

}  // namespace

// Compares two independent renders byte for byte, then checks the shape only by coarse pixel
// counts, so small changes to the drawing do not break the test.
TEST(Performer, IsAPersonOnTransparentBlackAndDeterministic) {
    const Image a = renderPerformer(160, 90, 1.0, PerformerBackdrop::Transparent);
    const Image b = renderPerformer(160, 90, 1.0, PerformerBackdrop::Transparent);
    EXPECT_EQ(a.rgba, b.rgba) << "same time and size must give the same pixels";
    // Straight alpha: a visible body, transparent corners, soft (partial) edges.
    const int body = opaquePixels(a);
    // The frame has 14400 pixels, so the opaque body must cover more than 360 and fewer than 4800
    // of them: neither a speck nor a filled frame.
    EXPECT_GT(body, 160 * 90 / 40);
    EXPECT_LT(body, 160 * 90 / 3);
    EXPECT_EQ(a.pixel(0, 0)[3], 0);
    EXPECT_EQ(a.pixel(159, 0)[3], 0);
    int partial = 0;
    // Both ends are excluded: 0 is background and 255 is body, so only the blended edge pixels are
    // counted.
    for (std::size_t i = 3; i < a.rgba.size(); i += 4) partial += a.rgba[i] > 0 && a.rgba[i] < 255;
    EXPECT_GT(partial, 20) << "edges are anti-aliased";

    const Image black = renderPerformer(160, 90, 1.0, PerformerBackdrop::Black);
    // With the black backdrop the alpha no longer marks the figure: every pixel must be opaque,
    // including the corner that was transparent above.
    EXPECT_EQ(opaquePixels(black), 160 * 90);
    EXPECT_EQ(black.pixel(0, 0)[0], 0);
}

// Walking is checked by how far the centroid moves, and pose changes by comparing whole pixel
// buffers. The sample times are tied to the choreography of the loop, so retiming the performance
// means choosing new ones here.
TEST(Performer, WalksStopsStandsStillAndTurns) {
    auto at = [](double t) { return renderPerformer(192, 108, t, PerformerBackdrop::Transparent); };
    // Walks right at the start, walks back left later in the loop.
    EXPECT_GT(centroidX(at(2.5)) - centroidX(at(0.5)), 192 * 0.1);
    // Here the figure moves towards smaller x, so the difference is negative; it must travel more
    // than 19.2 pixels, a tenth of the width.
    EXPECT_LT(centroidX(at(16.0)) - centroidX(at(12.0)), -192 * 0.1);
    // Dancing changes the pose while standing in place; standing still changes nothing.
    EXPECT_NE(at(4.0).rgba, at(4.2).rgba);
    // Both times fall in the pause, where the buffers must match exactly; any idle motion added to
    // the pause would fail here.
    EXPECT_EQ(at(7.2).rgba, at(7.8).rgba);
    // Turning mirrors the body: the silhouette differs before and after the turn.
    EXPECT_NE(at(9.99).rgba, at(11.0).rgba);
    // The loop closes: the same frame one loop later.
    EXPECT_EQ(at(1.0).rgba, at(1.0 + kPerformerLoopSeconds).rgba);
}

// Checks time and bar phase against a table, then again with a start offset and another meter.
// Phase is the fraction of the current bar: frame 15 is at 0.5 s of a 2 s bar, hence 0.25, and
// frame 60 starts the next bar at 0.
TEST(HostClockTest, TimeAndBarPhaseFollowTheFrame) {
    HostClock clock;  // 30 fps, 120 bpm, 4 beats: a bar every 2 seconds
    const struct {
        long frame;
        double time;
        float phase;
    } rows[] = {{0, 0.0, 0.0f},  {15, 0.5, 0.25f}, {30, 1.0, 0.5f}, {59, 59 / 30.0, 59 / 60.0f},
                {60, 2.0, 0.0f}, {75, 2.5, 0.25f}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.frame);
        EXPECT_DOUBLE_EQ(clock.timeAt(r.frame), r.time);
        EXPECT_NEAR(clock.barPhaseAt(r.frame), r.phase, 1e-5);
    }
    // With this offset, frame 30 is at 3 + 1 = 4 s. A bar lasts 3 * 60 / 90 = 2 s, so two whole
    // bars have passed and the phase is 0. Counting only from the first frame would give 0.5, so
    // this also checks that the phase includes the offset.
    clock.startSeconds = 3.0;
    clock.bpm = 90.0f;
    clock.beatsPerBar = 3;  // a bar every 2 seconds again
    EXPECT_DOUBLE_EQ(clock.timeAt(30), 4.0);
    EXPECT_NEAR(clock.barPhaseAt(30), 0.0f, 1e-5);
}

// Supplies a small parameter list covering option, numeric and text kinds, shared by the tests on
// typed settings, settings files and sweeps. It is rebuilt before each test, so a test may change
// it freely.
class ParamSettings : public ::testing::Test {
protected:
    void SetUp() override {
        host::ParamInfo mode;
        mode.index = 0;
        mode.name = "Mode";
        mode.type = ffabi::FF_TYPE_OPTION;
        // Each label's value is the list size before it is added, so Smear is 0, Fill 1, Poly 2
        // and Pixel 3.
        for (const char* label : {"Smear", "Fill", "Poly", "Pixel"})
            mode.options.push_back({label, static_cast<float>(mode.options.size())});
        // Copying mode carries over the option type; the index, name and option list must then be
        // replaced, or this entry would still answer as Mode.
        host::ParamInfo scale = mode;
        scale.index = 1;
        scale.name = "Render_Scale";
        // The display name differs from the name only by a space instead of an underscore, so the
        // tests can type either form.
        scale.displayName = "Render Scale";
        scale.options = {{"Auto", 0}, {"Full", 1}, {"75%", 2}, {"50%", 3}};
        host::ParamInfo material = mode;
        material.index = 2;
        material.name = "Material";
        material.options = {{"None", 0}, {"Gas Fire", 1}};
        host::ParamInfo size;
        size.index = 3;
        size.name = "Size";
        size.type = ffabi::FF_TYPE_STANDARD;
        size.min = 0.01f;
        size.max = 0.2f;
        host::ParamInfo title;
        title.index = 4;
        title.name = "Title";
        title.type = ffabi::FF_TYPE_TEXT;
        // The order must match the index fields set above: tests pick entries by position, such as
        // params[3] for Size, and compare the resolved index with it.
        params = {mode, scale, material, size, title};
    }
    std::vector<host::ParamInfo> params;
};

// Each row gives the typed text, then the expected parameter index, numeric value and display
// text. Together they show that names and labels ignore case, that either name form works, that an
// option may be given by number (Mode=1 is Fill), and that quotes around a label are dropped.
TEST_F(ParamSettings, LabelsNumbersAndNamesResolve) {
    const struct {
        const char* typed;
        std::uint32_t index;
        float value;
        const char* shown;
    } rows[] = {
        {"Mode=Poly", 0, 2, "Poly"},
        {"Mode=pixel", 0, 3, "Pixel"},
        {"Mode=1", 0, 1, "Fill"},
        {"Render_Scale=50%", 1, 3, "50%"},
        {"render scale=75%", 1, 2, "75%"},
        {"Render Scale=Full", 1, 1, "Full"},
        {"Material=\"Gas Fire\"", 2, 1, "Gas Fire"},
        {"Material=Gas Fire", 2, 1, "Gas Fire"},
        {"Size=0.1", 3, 0.1f, "0.1"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        const ParamSetting s = resolveSetting(params, r.typed);
        EXPECT_EQ(s.index, r.index);
        EXPECT_FLOAT_EQ(s.value, r.value);
        EXPECT_EQ(s.shown, r.shown);
    }
    const ParamSetting text = resolveSetting(params, "Title=a=b");
    EXPECT_TRUE(text.isText);
    EXPECT_EQ(text.text, "a=b") << "only the first '=' separates name and value";
}

// Each message must help the user correct the input, so the rows look for the list of names, the
// options or the range, not just for an exception.
TEST_F(ParamSettings, MistakesAreRejectedWithTheValidChoices) {
    const struct {
        const char* typed;
        const char* mentions;
    } rows[] = {
        {"Bogus=1", "Mode, Render_Scale, Material, Size, Title"},
        {"Mode=Blur", "options: Smear, Fill, Poly, Pixel"},
        {"Mode=7", "options: Smear, Fill, Poly, Pixel"},
        {"Size=big", "from 0.01 to 0.2"},
        {"Size=0.5", "Size=0.5 is outside Size's range, 0.01 to 0.2"},
        {"Size=0.001", "outside Size's range, 0.01 to 0.2"},
        {"Mode", "NAME=VALUE"},
        {"=Poly", "NAME=VALUE"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.typed);
        try {
            resolveSetting(params, r.typed);
            // Reached only when the bad setting was accepted without a throw. An exception of a
            // type the handler does not match leaves the test body and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const tools::common::UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(r.mentions), std::string::npos) << e.what();
        }
    }
    // The ends of the range are in it.
    EXPECT_FLOAT_EQ(resolveSetting(params, "Size=0.2").value, 0.2f);
    EXPECT_FLOAT_EQ(resolveSetting(params, "Size=0.01").value, 0.01f);
}

// Writes text to a file in the system's temporary directory and returns its path; the caller
// removes it. The process id in the name keeps test processes running in parallel apart, but
// reusing a name within one process overwrites the file.
std::string writeTemp(const std::string& name, const std::string& text) {
    const std::string path =
        (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-" + name)).string();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed back for reading.
    std::ofstream(path) << text;
    return path;
}

TEST_F(ParamSettings, SettingsFilesRoundTripEveryKindOfValueExactly) {
    // Values a look really holds: labels with spaces and signs, floats that have no short
    // decimal form, text with quotes, '=' and surrounding spaces.
    std::vector<ParamSetting> values(5);
    // Pairs each value with the parameter at the same position, the pairing the comparisons after
    // reading back rely on.
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i].index = params[i].index;
        values[i].name = params[i].name;
    }
    values[0].value = 2;  // Poly
    values[1].value = 3;  // 50%
    values[2].value = 1;  // Gas Fire
    // Adding 1e-8 moves 0.1f to the next representable float. Written as just 0.1 it would read
    // back as 0.1f, so the file must carry enough digits to tell the two apart.
    values[3].value = 0.1f + 1e-8f;
    values[4].isText = true;
    values[4].text = " say \"hi\" = x ";
    const std::string text = formatSettings(params, values, {"a look"});
    EXPECT_NE(text.find("# a look\n"), std::string::npos);
    EXPECT_NE(text.find("Mode=Poly\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Render_Scale=50%\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Material=Gas Fire\n"), std::string::npos) << text;

    const std::string path = writeTemp("look.txt", text);
    const std::vector<ParamSetting> back = readSettingsFile(path, params);
    // Removed before the assertions, because a failing ASSERT returns from the test at once and
    // would leave the file behind.
    std::remove(path.c_str());
    ASSERT_EQ(back.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(params[i].name);
        EXPECT_EQ(back[i].index, values[i].index);
        // EXPECT_FLOAT_EQ would not do here: it accepts floats up to four steps apart, so it would
        // take plain 0.1f for the stored value.
        EXPECT_EQ(back[i].value, values[i].value) << "bit-exact, not nearly";
        EXPECT_EQ(back[i].text, values[i].text);
    }

    // Short values stay short for a person reading the file.
    values.resize(4);
    // 0.3f is not exactly 0.3, yet the short form reads back to the same float, so no extra digits
    // may be written.
    values[3].value = 0.3f;
    EXPECT_NE(formatSettings(params, values, {}).find("Size=0.3\n"), std::string::npos);
}

TEST_F(ParamSettings, SettingsFileMistakesNameTheFileAndLine) {
    const struct {
        const char* text;
        const char* mentions;
    } rows[] = {
        {"# look\nMode = Poly\nMode=Blur\n", ":3: \"Blur\" is not an option of Mode"},
        {"\n\nBogus=1\r\n", ":3: unknown parameter \"Bogus\""},
        {"Mode=Poly\nSize\n", ":2: parameter setting \"Size\" is not NAME=VALUE"},
        {"Mode=Poly\nSize = 0.5\n", ":2: Size=0.5 is outside Size's range, 0.01 to 0.2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        const std::string path = writeTemp("bad.txt", r.text);
        try {
            readSettingsFile(path, params);
            ADD_FAILURE() << "accepted";
        } catch (const tools::common::UsageError& e) {
            // The path and the line number must stand directly next to each other, as in path:3:,
            // so the search joins them into one string.
            EXPECT_NE(std::string(e.what()).find(path + r.mentions), std::string::npos) << e.what();
        }
        std::remove(path.c_str());
    }
    EXPECT_THROW(readSettingsFile("/nonexistent/look.txt", params), Error);
    // Spaces around '=' and Windows line ends are typing habits, not errors; the tool's own
    // option lines are not parameters.
    const std::string path = writeTemp("ok.txt", "Render Scale = 75%\r\n--matte=chroma\r\nSize = 0.15\r\n");
    const auto settings = readSettingsFile(path, params);
    std::remove(path.c_str());
    // Three lines yield two settings, because the --matte line is skipped; Size therefore sits at
    // position 1, not 2.
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].value, 2.0f);
    EXPECT_FLOAT_EQ(settings[1].value, 0.15f);
}

// A bare name sweeps the whole range or every option, while NAME=from:to:count picks the ends and
// the number of values.
TEST_F(ParamSettings, SweepsCoverTheRangeOrEveryOption) {
    const std::vector<ParamSetting> sizes = sweepSettings(params[3], parseSweep("Size"));
    ASSERT_EQ(sizes.size(), 5u);
    EXPECT_EQ(sizes.front().value, 0.01f);
    EXPECT_EQ(sizes.back().value, 0.2f) << "the maximum itself, not a rounding short of it";
    for (std::size_t i = 1; i < sizes.size(); ++i) EXPECT_GT(sizes[i].value, sizes[i - 1].value);

    // A sweep may run downwards: three values from 0.2 to 0.1 put 0.15 in the middle.
    const std::vector<ParamSetting> custom = sweepSettings(params[3], parseSweep("Size=0.2:0.1:3"));
    ASSERT_EQ(custom.size(), 3u);
    EXPECT_FLOAT_EQ(custom[1].value, 0.15f);
    EXPECT_EQ(custom[1].shown, "0.15");
    // Equal ends with a count of one are valid and give a single value; spacing by count - 1 would
    // divide by zero here.
    EXPECT_EQ(sweepSettings(params[3], parseSweep("Size=0.05:0.05:1")).size(), 1u);

    const std::vector<ParamSetting> scales = sweepSettings(params[1], parseSweep("Render_Scale"));
    ASSERT_EQ(scales.size(), 4u);
    EXPECT_EQ(scales[3].shown, "50%");
    EXPECT_EQ(scales[3].value, 3.0f);

    // These are refused from the text alone, before any parameter is known: a missing name, a
    // missing or incomplete range, a count of 0 or 65, a non-number and a surplus field.
    for (const char* bad :
         {"", "=0:1", "Size=", "Size=0", "Size=0:1:0", "Size=0:1:65", "Size=a:1", "Size=0:1:2:3"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseSweep(bad), Error);
    }
    // The sweep text is well formed, but parseSweep does not see the parameter, so the clash with
    // its type can only come to light in sweepSettings.
    EXPECT_THROW(sweepSettings(params[1], parseSweep("Render_Scale=0:3")), Error) << "options take no range";
    EXPECT_THROW(sweepSettings(params[4], parseSweep("Title")), Error) << "text cannot be swept";
}

TEST(ContactSheetLayout, GridAndSizeFollowTheTileCount) {
    const struct {
        int tiles, columns, rows;
    } rows[] = {{1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 2, 2}, {5, 3, 2}, {12, 4, 3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.tiles);
        const SheetGrid grid = sheetGrid(r.tiles);
        EXPECT_EQ(grid.columns, r.columns);
        EXPECT_EQ(grid.rows, r.rows);
        // Every tile is 30x20. Five tiles make a 3 by 2 grid, so the sheet is 90x40 with one cell
        // left over; the sheet size follows the grid, not the number of filled cells.
        const Image sheet = composeSheet(std::vector<Image>(r.tiles, Image(30, 20)),
                                         std::vector<std::string>(r.tiles, "Mode: Poly"));
        EXPECT_EQ(sheet.width, 30 * r.columns);
        EXPECT_EQ(sheet.height, 20 * r.rows);
    }
    // The label leaves ink on the tile.
    Image tile(120, 40);
    const std::vector<std::uint8_t> blank = tile.rgba;
    drawLabel(tile, 2, 2, "Fill", 1);
    EXPECT_NE(tile.rgba, blank);
}

TEST(BoundedQueueTest, KeepsOrderAndCapacityAndDrainsAfterClose) {
    BoundedQueue<int> queue(2);
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        // The counter rises only after push returns, so it shows how many items were accepted, not
        // how many were attempted.
        for (int i = 0; i < 5; ++i) {
            if (!queue.push(i)) return;
            ++pushed;
        }
        queue.close();
    });
    // Gives the producer time to fill both places and block on its third push; nothing is popped
    // until the count has been checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pushed.load(), 2) << "the producer waits while the queue is full";
    for (int i = 0; i < 5; ++i) {
        const std::optional<int> item = queue.pop();
        ASSERT_TRUE(item.has_value()) << i;
        EXPECT_EQ(*item, i);
    }
    // Once the thread has ended, close() has certainly run, so the last pop meets a closed, empty
    // queue.
    producer.join();
    EXPECT_FALSE(queue.pop().has_value()) << "closed and drained";
}

// One queue is full and the other empty, so push and pop each have to wait, and cancel must end
// both waits. If it did not, the joins would hang.
TEST(BoundedQueueTest, CancelReleasesAWaitingProducerAndConsumer) {
    BoundedQueue<int> full(1), empty(1);
    ASSERT_TRUE(full.push(1));
    std::atomic<int> refused{0}, ended{0};
    std::thread producer([&] { refused += full.push(2) ? 0 : 1; });
    std::thread consumer([&] { ended += empty.pop().has_value() ? 0 : 1; });
    // Makes it likely that both threads are already waiting. A thread that starts late still gets
    // the same answer, since a cancelled queue refuses pushes and yields nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    full.cancel();
    empty.cancel();
    producer.join();
    consumer.join();
    EXPECT_EQ(refused.load(), 1);
    EXPECT_EQ(ended.load(), 1);
    // This is where cancel differs from close: the 1 pushed at the start is still queued, and
    // close would have let it be popped.
    EXPECT_FALSE(full.pop().has_value()) << "what was queued is dropped";
    EXPECT_FALSE(full.push(3));
}

// Every (value, alpha) pair once per channel: the conversions must give, for each, the bytes of
// the plain per-pixel arithmetic written out here, which is what the renderer has always written.
TEST(ImageConversions, EveryValueAndAlphaMatchesThePerPixelArithmetic) {
    // Column is the value and row is the alpha, so 65536 pixels hold every pair. The inverted and
    // XORed channels are permutations of 0 to 255, so they cover every pair as well, in a
    // different order.
    Image all(256, 256);
    for (int a = 0; a < 256; ++a)
        for (int v = 0; v < 256; ++v) {
            std::uint8_t* p = all.pixel(v, a);
            p[0] = static_cast<std::uint8_t>(v);
            p[1] = static_cast<std::uint8_t>(255 - v);
            p[2] = static_cast<std::uint8_t>(v ^ 0x5a);
            p[3] = static_cast<std::uint8_t>(a);
        }
    auto toByte = [](float f) {
        // The clamp matters because the test image also holds values greater than their alpha: 255
        // with alpha 0 over a grey of 0.24 sums to 1.24, which must become 255 and not wrap.
        return static_cast<std::uint8_t>(std::clamp(std::lround(f * 255.0f), 0L, 255L));
    };
    Background checker = parseBackground("checker");
    checker.checkerSizePx = 3;  // both checker colours on every row
    const Background solid = parseBackground("#336699");
    // The conversions work in place, so each gets its own copy and the original stays available as
    // input for the expected values.
    Image pre = all, straight = all, overSolid = all, overChecker = all;
    premultiply(pre);
    unpremultiply(straight);
    composite(overSolid, solid);
    composite(overChecker, checker);
    // Mismatches are added up and checked once, so a broken conversion gives one failure instead
    // of many thousands.
    int wrong = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const std::uint8_t* p = all.pixel(x, y);
            const unsigned a = p[3];
            const float keep = 1.0f - p[3] / 255.0f;
            // Squares are 3 pixels wide, and the parity of column plus row picks the shade: x=0,
            // y=0 is 0.24 and x=3, y=0 is 0.16.
            const float grey = ((x / 3 + y / 3) % 2) ? 0.16f : 0.24f;
            const float solidUnder[3] = {solid.colour.r, solid.colour.g, solid.colour.b};
            for (int c = 0; c < 3; ++c) {
                const unsigned v = p[c];
                // Adding 127 before the integer division rounds to nearest: 200 at alpha 128 gives
                // 25727 / 255 = 100.
                wrong += pre.pixel(x, y)[c] != (v * a + 127) / 255;
                // Alpha 0 has no colour to recover and gives 0. Otherwise half the alpha is added
                // to round, so 100 at alpha 200 gives 25600 / 200 = 128, and a value above its
                // alpha is capped at 255.
                wrong += straight.pixel(x, y)[c] != (a == 0 ? 0u : std::min(255u, (v * 255u + a / 2) / a));
                wrong += overSolid.pixel(x, y)[c] != toByte(p[c] / 255.0f + solidUnder[c] * keep);
                // The foreground is not multiplied by alpha, since composite takes premultiplied
                // input. With value 100 and alpha 153, keep is 0.4, and over 0.24 the sum is 100 +
                // 24.48, giving 124.
                wrong += overChecker.pixel(x, y)[c] != toByte(p[c] / 255.0f + grey * keep);
            }
            wrong += pre.pixel(x, y)[3] != a || straight.pixel(x, y)[3] != a;
            wrong += overSolid.pixel(x, y)[3] != 255 || overChecker.pixel(x, y)[3] != 255;
        }
    EXPECT_EQ(wrong, 0);
}

// The output over its own source: an effect that leaves a pixel transparent shows the source
// there (its own transparency over black), an opaque one hides it, and a half-covered one is
// the premultiplied "over" of the two. A missing or mis-sized source is refused, not guessed.
TEST(ImageConversions, OverTheSourceKeepsTheSourceWhereTheEffectLeavesIt) {
    // Each row is one case: the effect's alpha is 0 in row 0, 255 in row 1 and 100 in row 2.
    Image source(256, 3), effect(256, 3);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 3; ++y) {
            std::uint8_t* s = source.pixel(x, y);
            s[0] = static_cast<std::uint8_t>(x), s[1] = static_cast<std::uint8_t>(255 - x), s[2] = 90;
            s[3] = y == 2 ? 128 : 255;  // the last row: a source with its own transparency
            std::uint8_t* e = effect.pixel(x, y);
            const std::uint8_t a = y == 0 ? 0 : y == 1 ? 255 : 100;
            e[3] = a;
            // The effect is stored premultiplied, so row 0 becomes all zero and adds nothing. In
            // row 2, a colour of 120 becomes (12000 + 127) / 255 = 47.
            for (int c = 0; c < 3; ++c) e[c] = static_cast<std::uint8_t>((((x * 7 + c * 50) % 256) * a + 127) / 255);
        }
    Image over = effect;
    composite(over, parseBackground("source"), &source);
    for (int x = 0; x < 256; ++x) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(over.pixel(x, 0)[c], source.pixel(x, 0)[c]) << x;
            EXPECT_EQ(over.pixel(x, 1)[c], effect.pixel(x, 1)[c]) << x;
            // The source has straight alpha, so it is scaled by its own 128/255 and then by the
            // 155/255 the effect leaves uncovered. At x=10, channel 2, that is 67 + 90 * 0.305,
            // about 94.5; the tolerance of 1 allows for rounding.
            const double expected = effect.pixel(x, 2)[c] + source.pixel(x, 2)[c] * (128 / 255.0) * (155 / 255.0);
            EXPECT_NEAR(over.pixel(x, 2)[c], expected, 1.0) << x;
        }
        for (int y = 0; y < 3; ++y) EXPECT_EQ(over.pixel(x, y)[3], 255);
    }
    Image unchanged = effect;
    EXPECT_THROW(composite(unchanged, parseBackground("source"), nullptr), tools::common::Error);
    // One column too few is enough to be refused.
    EXPECT_THROW(compositeOverSource(unchanged, Image(255, 3)), tools::common::Error);
    // The keyword must match in full; a longer word that merely starts with it is an error.
    EXPECT_THROW(parseBackground("sources"), tools::common::Error);
}

