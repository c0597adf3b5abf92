// Pieces of okview that need no window: the parameter values behind the controls, the timing
// lines read from standard error, frames of a source by number, the matte on each frame, the
// hand-off to the plug-in's thread, and the description table that groups and explains the
// controls.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <numeric>
#include <set>
#include <thread>

#include "tools/common/HostSession.h"
#include "tools/common/Matte.h"
#include "tools/common/Performer.h"
#include "tools/common/PngIo.h"
#include "tools/common/SettingsFile.h"
#include "tools/viewer/FrameRunner.h"
#include "tools/viewer/MatteKeyer.h"
#include "tools/viewer/ParameterGuide.h"
#include "tools/viewer/ParameterState.h"
#include "tools/viewer/PluginRunner.h"
#include "tools/viewer/SourcePlayer.h"
#include "tools/viewer/StderrTap.h"
#include "tools/viewer/ViewerClock.h"

namespace fs = std::filesystem;
using namespace tools::viewer;

namespace {

// Parameters as a plug-in other than ours may report them: option values that are not the
// indices, a switch, an event, text, a range not 0..1 and a default query it refused (NaN).
std::vector<host::ParamInfo> foreignParameters() {
    host::ParamInfo source;
    source.index = 0;
    source.name = "Source";
    source.type = ffabi::FF_TYPE_OPTION;
    source.options = {{"Input", 0.0f}, {"Solid", 3.0f}};
    source.defaultValue = 3.0f;
    host::ParamInfo invert;
    invert.index = 1;
    invert.name = "Invert";
    invert.type = ffabi::FF_TYPE_BOOLEAN;
    host::ParamInfo flash = invert;
    flash.index = 2;
    flash.name = "Flash";
    flash.type = ffabi::FF_TYPE_EVENT;
    host::ParamInfo caption;
    caption.index = 3;
    caption.name = "Caption";
    caption.type = ffabi::FF_TYPE_TEXT;
    caption.defaultText = "hello";
    host::ParamInfo gain;
    gain.index = 4;
    gain.name = "Gain";
    gain.type = ffabi::FF_TYPE_STANDARD;
    gain.min = -2.0f;
    gain.max = 4.0f;
    gain.defaultValue = std::numeric_limits<float>::quiet_NaN();
    return {source, invert, flash, caption, gain};
}

}  // namespace

TEST(ParameterStateTest, StartsAtTheDefaultsAndSendsOnlyWhatChanged) {
    ParameterState state(foreignParameters());
    ASSERT_EQ(state.size(), 5u);
    EXPECT_EQ(state.values()[0].value, 3.0f) << "the option's default is its element value, not an index";
    EXPECT_EQ(state.values()[3].text, "hello");
    EXPECT_EQ(state.values()[4].value, -2.0f) << "a refused default starts at the range's minimum, never NaN";
    for (std::size_t i = 0; i < state.size(); ++i) EXPECT_TRUE(state.isDefault(i)) << i;
    EXPECT_FALSE(state.hasChanges());

    state.setValue(4, 1.5f);
    state.setValue(4, 1.5f);  // the same value twice is one change
    state.setText(3, "bye");
    state.setValue(0, std::numeric_limits<float>::infinity());  // never sent to a plug-in
    EXPECT_TRUE(state.hasChanges());
    auto changes = state.takeChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].index, 3u);
    EXPECT_EQ(changes[0].text, "bye");
    EXPECT_EQ(changes[1].value, 1.5f);
    EXPECT_TRUE(state.takeChanges().empty());
    EXPECT_EQ(state.values()[0].value, 3.0f);

    // An event is pressed for one frame: on, then off by itself.
    state.setValue(2, 1.0f);
    changes = state.takeChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].value, 1.0f);
    changes = state.takeChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].value, 0.0f);

    state.resetAll();
    changes = state.takeChanges();
    EXPECT_EQ(changes.size(), 2u) << "Caption and Gain go back";
    for (std::size_t i = 0; i < state.size(); ++i) EXPECT_TRUE(state.isDefault(i)) << i;
}

TEST(ParameterStateTest, SavedSettingsLoadBackToTheSameValues) {
    ParameterState state(foreignParameters());
    state.setValue(0, 0.0f);
    state.setValue(1, 1.0f);
    state.setText(3, "a \"quoted\" caption");
    state.setValue(4, 3.25f);
    const std::string path =
        (fs::temp_directory_path() / ("okview-parts-" + std::to_string(::getpid()))).string();
    tools::common::writeSettingsFile(path, state.settingsText("Foreign"));
    const auto settings = tools::common::readSettingsFile(path, state.params());
    fs::remove(path);

    ParameterState loaded(foreignParameters());
    for (const auto& s : settings) loaded.apply(s);
    for (std::size_t i = 0; i < state.size(); ++i) {
        SCOPED_TRACE(state.params()[i].name);
        EXPECT_EQ(loaded.values()[i].value, state.values()[i].value);
        EXPECT_EQ(loaded.values()[i].text, state.values()[i].text);
    }
}

TEST(PassTimesTest, TimingLinesAreReadAndOtherLinesLeftAlone) {
    SectionTimes times;
    ASSERT_TRUE(parsePassTimes("passes ms: stab 0.412 fields 2.5 debris 0.000", times));
    ASSERT_EQ(times.size(), 3u);
    EXPECT_EQ(times[0].first, "stab");
    EXPECT_DOUBLE_EQ(times[1].second, 2.5);
    EXPECT_EQ(times[2].first, "debris");
    ASSERT_TRUE(parsePassTimes("plug-in: passes ms: main 1", times)) << "after a log prefix";
    EXPECT_EQ(times.size(), 1u);
    for (const char* line :
         {"passes ms:", "passes ms: stab", "passes ms: stab fast", "compiling shaders", "passes: stab 1"}) {
        SCOPED_TRACE(line);
        SectionTimes untouched = {{"kept", 1.0}};
        EXPECT_FALSE(parsePassTimes(line, untouched));
        EXPECT_EQ(untouched.size(), 1u);
    }
}

TEST(SourcePlayerTest, FramesByNumberMatchTheClipForwardBackwardAndAcrossJumps) {
    tools::common::InputInfo info;  // the performer
    const double fps = 30, start = 2.0;
    SourcePlayer player(info, 48, 27, fps, start, "ffmpeg");
    for (long index : {0L, 1L, 5L, 40L, 3L, 3L, 200L}) {
        SCOPED_TRACE(index);
        const tools::common::Image expected =
            tools::common::renderPerformer(48, 27, start + index / fps, tools::common::PerformerBackdrop::Transparent);
        EXPECT_EQ(player.frameAt(index).rgba, expected.rgba);
    }
}

TEST(SourcePlayerTest, AFiniteSequenceLoops) {
    const fs::path dir = fs::temp_directory_path() / ("okview-seq-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Three frames told apart by their red value.
    for (int i = 0; i < 3; ++i) {
        tools::common::Image frame(4, 4);
        for (std::size_t p = 0; p < frame.rgba.size(); p += 4) {
            frame.rgba[p] = static_cast<std::uint8_t>(50 * (i + 1));
            frame.rgba[p + 3] = 255;
        }
        tools::common::writePng((dir / ("f_" + std::to_string(i) + ".png")).string(), frame);
    }
    const auto info = tools::common::probeInput((dir / "f_%d.png").string(), "ffmpeg");
    SourcePlayer player(info, 4, 4, 30, 0, "ffmpeg");
    for (long index : {0L, 2L, 3L, 7L, 1L, 9L}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(player.frameAt(index).rgba[0], 50 * (index % 3 + 1));
    }
    EXPECT_EQ(player.loopFrames(), 3);
    fs::remove_all(dir);
}

// A matte clip is frame-locked to the input as the input loops; one that ends before the input
// is an error, not a matte that slips out of step.
TEST(MatteKeyerTest, AMatteClipFollowsTheInputsLoopAndAShortOneIsAnError) {
    const fs::path dir = fs::temp_directory_path() / ("okview-matte-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto write = [&](const std::string& name, int value) {
        tools::common::Image frame(4, 4);
        for (std::size_t p = 0; p < frame.rgba.size(); p += 4) {
            frame.rgba[p] = frame.rgba[p + 1] = frame.rgba[p + 2] = static_cast<std::uint8_t>(value);
            frame.rgba[p + 3] = 255;
        }
        tools::common::writePng((dir / name).string(), frame);
    };
    // An opaque white input of 4 frames, a longer matte whose frames are told apart by their
    // grey (white = performer): the input's loop restarts the matte too.
    for (int i = 0; i < 4; ++i) write("in_" + std::to_string(i) + ".png", 255);
    for (int i = 0; i < 6; ++i) write("m_" + std::to_string(i) + ".png", 40 * (i + 1));
    for (int i = 0; i < 2; ++i) write("short_" + std::to_string(i) + ".png", 200);
    const auto input = tools::common::probeInput((dir / "in_%d.png").string(), "ffmpeg");
    SourcePlayer player(input, 4, 4, 30, 0, "ffmpeg");

    MatteKeyer keyer(chooseMatte("file:" + (dir / "m_%d.png").string(), "ffmpeg"), player);
    for (long index : {0L, 3L, 5L, 2L, 9L, 4L}) {
        SCOPED_TRACE(index);
        const tools::common::Image& keyed = keyer.key(player.frameAt(index), index, player);
        EXPECT_EQ(keyed.rgba[3], 40 * (index % 4 + 1)) << "the matte's frame for the same moment of the loop";
    }

    MatteKeyer shortMatte(chooseMatte("file:" + (dir / "short_%d.png").string(), "ffmpeg"), player);
    EXPECT_EQ(shortMatte.key(player.frameAt(1), 1, player).rgba[3], 200);
    try {
        shortMatte.key(player.frameAt(2), 2, player);
        ADD_FAILURE() << "a matte clip shorter than the input was accepted";
    } catch (const tools::common::Error& e) {
        EXPECT_NE(std::string(e.what()).find("ended after 2 frames"), std::string::npos) << e.what();
    }
    fs::remove_all(dir);
}

// The panel's matte reaches the plug-in through the runner's queue: each frame is the source
// keyed by the matte in force when it was rendered. The fixture plug-in hands its input back
// unchanged (premultiplied), so what it returns is exactly what the plug-in was given.
TEST(PluginRunnerTest, AMatteChosenBetweenFramesKeysTheNextFrame) {
    constexpr int kW = 48, kH = 27;
    tools::common::HostSession session(OK_FIXTURE_PATH);
    const auto info = tools::common::probeInput("performer-green", "ffmpeg");
    PluginRunner runner(session, std::make_unique<SourcePlayer>(info, kW, kH, 30, 0, "ffmpeg"), nullptr,
                        "performer-green", "ffmpeg", 0);
    std::vector<host::ParamInfo> params;
    try {
        params = runner.start(kW, kH);
    } catch (const tools::common::NoGlContextError& e) {
        GTEST_SKIP() << e.what();
    }
    runner.rebuild(ParameterState(params).values());  // Source=Input, Gain=1: the input back
    SourcePlayer reference(info, kW, kH, 30, 0, "ffmpeg");

    const struct {
        const char* matte;  // "": none
        long frame;
    } rows[] = {{"", 0}, {"chroma", 1}, {"chroma:#00b140:0.3:0.1", 2}, {"luma:0.3", 3}, {"", 4}, {"chroma", 5}};
    std::set<std::vector<std::uint8_t>> alphas;
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.matte) + " on frame " + std::to_string(row.frame));
        const MatteChoice choice = chooseMatte(row.matte, "ffmpeg");
        runner.setMatte(choice);
        FrameRequest request;
        request.sourceIndex = row.frame;
        request.hostSeconds = row.frame / 30.0;
        ASSERT_TRUE(runner.frames().request(request, false));
        runner.frames().waitIdle();
        const auto result = runner.frames().takeNewest();
        ASSERT_TRUE(result.has_value());
        ASSERT_EQ(result->error, "");
        tools::common::Image expected = reference.frameAt(row.frame);
        tools::common::applyMatte(expected, choice.spec, nullptr, nullptr);
        tools::common::premultiply(expected);
        EXPECT_EQ(result->output.rgba, expected.rgba);
        EXPECT_EQ(runner.facts().matte, matteName(choice));
        std::vector<std::uint8_t> alpha;
        for (std::size_t i = 3; i < expected.rgba.size(); i += 4) alpha.push_back(expected.rgba[i]);
        alphas.insert(alpha);
        if (*row.matte == '\0') {
            EXPECT_TRUE(tools::common::isOpaque(result->output)) << "the green screen as it is";
        }
    }
    EXPECT_GE(alphas.size(), 4u) << "every matte keys differently: the rows test something";
}

// The hand-off between the window and the plug-in's thread, with a render function that takes
// an uneven time per frame and a window that looks at irregular moments.
TEST(FrameRunnerTest, EveryFrameIsRenderedOnceInOrderWhileTheWindowSeesOnlyNewerOnes) {
    std::vector<long> rendered;  // what a recording on the worker sees
    FrameRunner runner([&](const FrameRequest& request) {
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (request.sourceIndex % 4)));
        rendered.push_back(request.sourceIndex);
        FrameResult result;
        result.sourceIndex = request.sourceIndex;
        result.output = tools::common::Image(1, 1);
        result.output.rgba[0] = static_cast<std::uint8_t>(request.sourceIndex);
        return result;
    });
    constexpr long kFrames = 60;
    long asked = 0, lastSeen = -1, seen = 0;
    while (asked < kFrames || runner.framesDone() < kFrames) {
        if (asked < kFrames) {
            FrameRequest request;
            request.sourceIndex = asked;
            // One step at a time: a request is refused while another waits, never lost.
            if (runner.request(request, false)) ++asked;
        }
        if (auto newest = runner.takeNewest()) {
            EXPECT_GT(newest->sourceIndex, lastSeen) << "the window never goes back to an older frame";
            EXPECT_EQ(newest->sequence, newest->sourceIndex) << "numbered in the order taken";
            EXPECT_EQ(newest->output.rgba[0], newest->sourceIndex);
            lastSeen = newest->sourceIndex;
            ++seen;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(150 * (asked % 3)));
    }
    runner.waitIdle();
    std::vector<long> expected(kFrames);
    std::iota(expected.begin(), expected.end(), 0L);
    EXPECT_EQ(rendered, expected);
    if (auto newest = runner.takeNewest()) lastSeen = newest->sourceIndex;
    EXPECT_EQ(lastSeen, kFrames - 1) << "the last frame reaches the window";
    EXPECT_GT(seen, 0);
}

TEST(FrameRunnerTest, AReplacedRequestKeepsItsChangesAndTasksRunInOrderBetweenFrames) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::string> log;  // worker only until waitIdle()
    FrameRunner runner([&](const FrameRequest& request) {
        if (request.sourceIndex == 0) released.wait();  // the worker is busy with frame 0
        std::string line = "frame " + std::to_string(request.sourceIndex) + ":";
        for (const auto& change : request.changes) line += " " + change.name;
        log.push_back(line);
        return FrameResult{};
    });
    const auto requestWith = [&](long index, std::vector<std::string> names, bool replace) {
        FrameRequest request;
        request.sourceIndex = index;
        for (auto& name : names) {
            tools::common::ParamSetting change;
            change.name = std::move(name);
            request.changes.push_back(change);
        }
        return runner.request(request, replace);
    };
    ASSERT_TRUE(requestWith(0, {"a"}, false));
    while (runner.requestWaiting()) std::this_thread::yield();  // frame 0 taken, worker held
    ASSERT_TRUE(requestWith(1, {"b"}, false));
    EXPECT_FALSE(requestWith(2, {"lost"}, false)) << "a step waits its turn";
    ASSERT_TRUE(requestWith(3, {"c", "d"}, true)) << "real time: the newest time replaces it";
    runner.post([&] { log.push_back("task 1"); });
    runner.post([&] { log.push_back("task 2"); });
    release.set_value();
    runner.waitIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"frame 0: a", "task 1", "task 2", "frame 3: b c d"}));
}

TEST(ParameterGuideTest, ReadsGroupsAndNamesEveryMistakeWithItsLine) {
    const ParameterGuide guide = ParameterGuide::parse(
        "# comment\n\n[The look]\nMode = Which look\n  Amount=How much = and more  \n[Render]\nScale = Size\n",
        "t.txt");
    ASSERT_EQ(guide.groups().size(), 2u);
    EXPECT_EQ(guide.groups()[0].title, "The look");
    ASSERT_EQ(guide.groups()[0].entries.size(), 2u);
    EXPECT_EQ(guide.groups()[0].entries[1].meaning, "How much = and more");
    EXPECT_EQ(guide.meaning("Scale").value_or(""), "Size");
    EXPECT_FALSE(guide.meaning("Hue"));

    const struct {
        const char* text;
        const char* message;
    } rows[] = {
        {"Mode = x\n", "t.txt:1: Mode comes before any [Group] heading"},
        {"[A]\nMode\n", "t.txt:2: expected [Group] or Name = meaning"},
        {"[A]\nMode =\n", "t.txt:2: no meaning given for Mode"},
        {"[A]\nTwo words = x\n", "t.txt:2: a parameter name is one word"},
        {"[A]\nMode = x\n[B]\nMode = y\n", "t.txt:4: Mode is described twice"},
        {"[A\n", "t.txt:1: a group heading ends with ']'"},
        {"[ ]\n", "t.txt:1: a group heading needs a title"},
        {"[A]\nGain = g {when Source}\n", "t.txt:2: a condition is NAME = LABELS"},
        {"[A]\nGain = g {when Source = }\n", "t.txt:2: an incomplete condition"},
        {"[A]\nGain = g {when Source > much}\n", "t.txt:2: \"much\" is not a number"},
        {"[A]\nGain = g {when Source = Solid} and more\n", "t.txt:2: {when ...} ends the line"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        try {
            ParameterGuide::parse(r.text, "t.txt");
            ADD_FAILURE() << "accepted";
        } catch (const tools::common::Error& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

// A control that does nothing with the other values says why; conditions on parameters the
// plug-in lacks are no reason to dim anything.
TEST(ParameterGuideTest, SaysWhyAControlDoesNothingWithTheOtherValues) {
    const auto params = foreignParameters();  // Source (Input 0, Solid 3), Invert, Flash, Caption, Gain
    const ParameterGuide guide = ParameterGuide::parse(
        "[A]\nGain = how much {when Source = Solid; Invert > 0}\nInvert = flip {when Source != Input}\n"
        "Flash = f {when Missing = On}\nCaption = c\n",
        "t");
    EXPECT_EQ(guide.meaning("Gain").value_or(""), "how much") << "the conditions are not part of the meaning";
    const auto with = [&](float source, float invert) {
        std::vector<tools::common::ParamSetting> values(params.size());
        values[0].value = source;
        values[1].value = invert;
        return values;
    };
    const struct {
        const char* name;
        float source, invert;
        const char* reason;  // "" while it acts
    } rows[] = {
        {"Gain", 3, 1, ""},
        {"Gain", 0, 1, "no effect while Source is Input: acts when Source is Solid"},
        {"Gain", 3, 0, "no effect while Invert is 0: acts when Invert is above 0"},
        {"Invert", 0, 0, "no effect while Source is Input"},
        {"Invert", 3, 0, ""},
        {"Flash", 0, 0, ""},
        {"Caption", 0, 0, ""},
        {"Unknown", 0, 0, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.source) + " " + std::to_string(r.invert));
        EXPECT_EQ(guide.idleReason(r.name, params, with(r.source, r.invert)), r.reason);
    }
}

TEST(ParameterGuideTest, ArrangesByTheTableAndHidesNothingWithoutOne) {
    const auto params = foreignParameters();  // Source, Invert, Flash, Caption, Gain
    const ParameterGuide guide =
        ParameterGuide::parse("[Out]\nGain = g\nMissing = m\n[In]\nSource = s\nInvert = i\n", "t");
    const auto arranged = guide.arrange(params);
    ASSERT_EQ(arranged.size(), 3u);
    EXPECT_EQ(arranged[0].title, "Out");
    EXPECT_EQ(arranged[0].params, (std::vector<std::size_t>{4})) << "a name the plug-in lacks is left out";
    EXPECT_EQ(arranged[1].params, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(arranged[2].title, "Other");
    EXPECT_EQ(arranged[2].params, (std::vector<std::size_t>{2, 3})) << "what the table misses stays in view";

    // No table: the plug-in's own order, grouped where the plug-in groups.
    auto grouped = params;
    grouped[1].group = grouped[2].group = "Switches";
    const auto plain = ParameterGuide().arrange(grouped);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0].title, "");
    EXPECT_EQ(plain[1].title, "Switches");
    EXPECT_EQ(plain[1].params, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(plain[2].params, (std::vector<std::size_t>{3, 4}));
    EXPECT_TRUE(ParameterGuide::besidePlugin("/nonexistent/Other.so").empty()) << "no table: the plain list";
}

// The table shipped beside the plug-in and the parameters the plug-in reports agree: every
// parameter described exactly once, nothing described that the plug-in lacks.
TEST(ParameterGuideTest, TheShippedTableDescribesExactlyThePluginsParameters) {
    ASSERT_EQ(ParameterGuide::pathFor(OK_PLUGIN_PATH),
              (fs::path(OK_PLUGIN_PATH).parent_path() / "OstraKelvo.params.txt").string());
    const ParameterGuide guide = ParameterGuide::besidePlugin(OK_PLUGIN_PATH);
    ASSERT_FALSE(guide.empty()) << "no description table beside " << OK_PLUGIN_PATH;
    tools::common::HostSession session(OK_PLUGIN_PATH);
    std::multiset<std::string> reported, described;
    for (const auto& p : session.parameters()) reported.insert(p.name);
    for (const auto& group : guide.groups())
        for (const auto& entry : group.entries) described.insert(entry.name);
    EXPECT_EQ(described, reported);
    for (const ControlGroup& group : guide.arrange(session.parameters()))
        EXPECT_NE(group.title, "Other") << "a parameter outside the table's groups";
    // Every condition names a parameter the plug-in reports, and an option condition its labels.
    int conditions = 0;
    for (const auto& group : guide.groups())
        for (const auto& entry : group.entries)
            for (const GuideCondition& c : entry.when) {
                SCOPED_TRACE(entry.name + " when " + c.name);
                ++conditions;
                const auto& params = session.parameters();
                const auto p = std::find_if(params.begin(), params.end(), [&](const auto& q) { return q.name == c.name; });
                ASSERT_NE(p, params.end()) << "no such parameter";
                for (const std::string& label : c.labels)
                    EXPECT_TRUE(std::any_of(p->options.begin(), p->options.end(),
                                            [&](const auto& o) { return o.name == label; }))
                        << label << " is not an option of " << c.name;
            }
    EXPECT_GT(conditions, 0) << "the looks' own parameters say where they act";
    // With the defaults (Smear), Fill's hue does nothing and says so; Smear's amount acts.
    std::vector<tools::common::ParamSetting> defaults;
    for (const auto& p : session.parameters()) defaults.push_back({p.index, p.name, false, p.defaultValue, "", ""});
    EXPECT_EQ(guide.idleReason("Hue", session.parameters(), defaults),
              "no effect while Mode is Smear: acts when Mode is Fill");
    EXPECT_EQ(guide.idleReason("Amount", session.parameters(), defaults), "");
}

// The host clock behind the requests: stepping is one step of `speed` frames per request (what a
// recording relies on), a step while paused is exactly the next frame, real time follows the
// wall clock but never jumps more than half a second.
TEST(ViewerClockTest, StepsRealTimeAndRestart) {
    ViewerClock clock(30, 2.0);
    clock.realTime = false;
    std::vector<long> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(clock.nextFrame().sourceIndex);
    EXPECT_EQ(frames, (std::vector<long>{0, 1, 2})) << "the first request is frame 0, then one step each";
    clock.speed = 2;
    EXPECT_EQ(clock.nextFrame().sourceIndex, 4);
    clock.step();
    EXPECT_FALSE(clock.playing);
    EXPECT_EQ(clock.nextFrame().sourceIndex, 5) << "a step is the next whole frame";
    EXPECT_EQ(clock.nextFrame().sourceIndex, 5) << "paused: the same frame again";
    clock.restart();
    const FrameRequest first = clock.nextFrame();
    EXPECT_EQ(first.sourceIndex, 0);
    EXPECT_DOUBLE_EQ(first.hostSeconds, 2.0);

    ViewerClock live(30, 0.0);
    live.tick(10.0);
    live.tick(10.1);  // 0.1 s: 3 frames
    EXPECT_EQ(live.nextFrame().sourceIndex, 3);
    live.tick(20.0);  // a stall of 9.9 s moves on by half a second only
    EXPECT_EQ(live.nextFrame().sourceIndex, 18);
    live.playing = false;
    live.tick(20.5);
    EXPECT_EQ(live.nextFrame().sourceIndex, 18);

    live.tap(1.0);
    live.tap(1.5);
    live.tap(2.0);
    EXPECT_FLOAT_EQ(live.bpm, 120.0f);
    live.tap(10.0);  // a pause starts a new count
    live.tap(11.0);
    EXPECT_FLOAT_EQ(live.bpm, 60.0f);
}
