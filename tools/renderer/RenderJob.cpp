#include "tools/renderer/RenderJob.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "tools/common/FrameSink.h"
#include "tools/common/FrameSource.h"
#include "tools/common/HostSession.h"
#include "tools/common/Matte.h"
#include "tools/common/Parameters.h"
#include "tools/common/PendingFile.h"
#include "tools/common/PluginPath.h"
#include "tools/common/PngIo.h"
#include "tools/common/SettingsFile.h"
#include "tools/renderer/ContactSheet.h"
#include "tools/renderer/FramePipeline.h"
#include "tools/renderer/Progress.h"
#include "tools/renderer/Sweep.h"

namespace tools::renderer {

using namespace common;
namespace fs = std::filesystem;

namespace {

constexpr int kDefaultWidth = 640, kDefaultHeight = 360;
constexpr int kEndlessFrames = 90;  // an endless input rendered to a video or sequence
constexpr int kStillFrames = 30;    // one PNG or one sheet tile: a second of history first
const char* const kSheetBackground = "#141418";
constexpr int kSweepColumns = 6;  // a long option list wraps, so every tile stays readable

// One row; more than kSweepColumns tiles wrap into rows of that many.
SheetGrid sweepGrid(int tiles) {
    const int columns = std::min(std::max(tiles, 1), kSweepColumns);
    return {columns, (std::max(tiles, 1) + columns - 1) / columns};
}

std::atomic<bool> g_interrupted{false};

void onInterrupt(int) { g_interrupted = true; }

void checkInterrupted() {
    // Leaving through an exception lets every pending output remove its temporary file.
    if (g_interrupted) throw InterruptedError("interrupted; nothing was written");
}

struct Plan {
    int width = 0, height = 0;
    double fps = 30;
    int frames = 0;       // main output
    int sheetFrames = 0;  // each contact-sheet tile
};

Plan makePlan(const Options& o, const InputInfo& input, bool stillOutput) {
    Plan plan;
    plan.width = o.width ? o.width : (input.width ? input.width : kDefaultWidth);
    plan.height = o.height ? o.height : (input.height ? input.height : kDefaultHeight);
    plan.fps = o.fps > 0 ? o.fps : (input.fps > 0 ? input.fps : 30.0);
    int available = input.frameCount;
    if (available > 0 && input.kind == InputInfo::Kind::PngSequence)
        available -= static_cast<int>(std::lround(o.startSeconds * plan.fps));
    const auto seconds = [](double value) {
        std::ostringstream text;
        text << std::fixed << std::setprecision(2) << value;
        return text.str();
    };
    std::ostringstream start, rate;
    start << "--start " << o.startSeconds << " is past the end of \"" << input.path << "\"";
    rate << plan.fps;
    if (input.kind == InputInfo::Kind::PngSequence && available <= 0)
        throw Error(start.str() + ": " + std::to_string(input.frameCount) + " frames, " +
                    seconds(input.frameCount / plan.fps) + " s at " + rate.str() + " fps");
    if (input.kind == InputInfo::Kind::Video && input.durationSeconds > 0 &&
        o.startSeconds >= input.durationSeconds)
        throw Error(start.str() + ", which is " + seconds(input.durationSeconds) + " s long" +
                    (input.frameCount > 0 ? " (" + std::to_string(input.frameCount) + " frames)" : ""));
    const int automatic = available > 0 ? available : (stillOutput ? kStillFrames : kEndlessFrames);
    const int asked =
        o.frames
            ? o.frames
            : (o.durationSeconds > 0 ? static_cast<int>(std::ceil(o.durationSeconds * plan.fps - 1e-9)) : 0);
    plan.frames = asked ? asked : automatic;
    plan.sheetFrames = asked ? asked : (available > 0 ? std::min(available, kStillFrames) : kStillFrames);
    const std::string memory = memoryProblem(plan.width, plan.height);
    if (!memory.empty()) throw Error("the input's size " + memory);
    return plan;
}

HostClock makeClock(const Options& o, const Plan& plan) {
    HostClock clock;
    clock.fps = plan.fps;
    clock.startSeconds = o.startSeconds;
    clock.bpm = o.bpm;
    clock.beatsPerBar = o.beatsPerBar;
    clock.sendBeats = !o.noBeats;
    return clock;
}

// auto: a keyed clip has a scene of its own, so an output without alpha shows the effect over
// it, as a host shows an effect layer over its clip; otherwise the format decides.
Background chooseBackground(const std::string& text, bool opaqueNeeded, const char* automatic, bool matted) {
    const bool sourceBehind = text == "auto" && matted && opaqueNeeded;
    Background bg = parseBackground(sourceBehind ? "source" : text == "auto" ? automatic : text);
    if (opaqueNeeded && bg.kind == Background::Kind::None) bg = parseBackground("black");
    return bg;
}

// The input's frames as they were read, before the matte, kept until the plug-in's output for
// the same frame is composited over them. Frames leave in the order they came: the render
// consumes its outputs in input order, so the front is always the output's own frame. The
// reader runs at most a few frames ahead (the pipeline's queues), which bounds what waits here.
class SourceFrames {
public:
    void push(const Image& frame) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(frame);
    }
    Image pop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_frames.empty()) throw Error("internal: an output frame without its input frame");
        Image frame = std::move(m_frames.front());
        m_frames.pop_front();
        return frame;
    }

private:
    std::mutex m_mutex;
    std::deque<Image> m_frames;
};

// Hands every frame on unchanged and keeps a copy in `kept`.
class KeepingSource : public FrameSource {
public:
    KeepingSource(std::unique_ptr<FrameSource> input, SourceFrames& kept)
        : m_input(std::move(input)), m_kept(kept) {}
    std::optional<Image> next() override {
        std::optional<Image> frame = m_input->next();
        if (frame) m_kept.push(*frame);
        return frame;
    }
    std::string endReport() const override { return m_input->endReport(); }

private:
    std::unique_ptr<FrameSource> m_input;
    SourceFrames& m_kept;
};

// Called with each finished frame, as the file stores it (forOutput), and its number.
using OutputConsumer = std::function<void(Image& frame, int number)>;

// Renders up to `frames` frames through a fresh instance; calls onFrame with each result over
// the background, in order (on the writer thread when the stages overlap).
int renderRun(HostSession& session, const Options& o, const InputInfo& input, const MatteMaker& matte,
              const Plan& plan, int frames, const std::vector<ParamSetting>& settings, const Background& bg,
              Progress* progress, FrameTimes* times, const OutputConsumer& onFrame,
              std::string* inputReport = nullptr) {
    auto instance = session.newInstance(settings);
    std::unique_ptr<FrameSource> read = openSource(input, plan.width, plan.height, plan.fps, o.startSeconds, o.ffmpeg);
    SourceFrames kept;
    const bool keep = bg.kind == Background::Kind::Source;
    if (keep) read = std::make_unique<KeepingSource>(std::move(read), kept);
    // The matte is made as each frame is read: on the reader thread when the stages overlap.
    auto source = matte.wrap(std::move(read));
    const FrameRun run{session, *instance,
                       *source, makeClock(o, plan),
                       frames,  o.serial ? FrameOverlap::Serial : FrameOverlap::Overlapped};
    // A matte that keys next to nothing or next to everything is said as soon as it is seen.
    const auto sayWarnings = [&](bool runEnded) {
        for (const std::string& w : matte.takeWarnings(runEnded)) {
            if (progress) progress->clear();
            std::fprintf(stderr, "okrender: warning: %s\n", w.c_str());
        }
    };
    const int done = renderFrames(run, times, checkInterrupted, [&](Image& frame, int n) {
        Image under;
        if (keep) under = kept.pop();
        Image out = forOutput(std::move(frame), bg, keep ? &under : nullptr);
        onFrame(out, n);
        sayWarnings(false);
        if (progress) progress->frameDone(n + 1);
    });
    sayWarnings(true);
    instance->deinstantiate();
    forwardPluginLog();
    if (inputReport) *inputReport = source->endReport();
    return done;
}

void printSummary(const Options& o, const char* what, const FrameTimes& times) {
    if (!o.quiet && !times.empty()) std::fprintf(stderr, "okrender: %s: %s\n", what, times.summary().c_str());
}

// One labelled tile per variant (the shared settings plus that variant's setting), each the
// last frame of its own run, written as one PNG.
void writeTiles(HostSession& session, const Options& o, const InputInfo& input, const MatteMaker& matte,
                const Plan& plan, const std::vector<ParamSetting>& settings,
                const std::vector<ParamSetting>& variants, const host::ParamInfo& param, PendingFile& file,
                SheetGrid grid, const char* what) {
    const Background bg = chooseBackground(o.background, true, kSheetBackground, !o.matte.empty());
    std::vector<Image> tiles;
    std::vector<std::string> labels;
    FrameTimes times;
    const int count = static_cast<int>(variants.size());
    Progress progress(what, count * plan.sheetFrames, !o.quiet);
    for (int i = 0; i < count; ++i) {
        std::vector<ParamSetting> tileSettings = settings;
        tileSettings.push_back(variants[static_cast<std::size_t>(i)]);
        Image last;
        const int offset = i * plan.sheetFrames;
        renderRun(session, o, input, matte, plan, plan.sheetFrames, tileSettings, bg, nullptr, &times,
                  [&](Image& frame, int n) {
                      last = std::move(frame);
                      progress.frameDone(offset + n + 1);
                  });
        if (last.empty()) throw Error("the input has no frames for the tiles");
        tiles.push_back(std::move(last));
        labels.push_back(param.label() + ": " + variants[static_cast<std::size_t>(i)].shown);
    }
    progress.clear();
    const Image sheet = composeSheet(tiles, labels, grid);
    file.writePng(sheet);
    file.commit();
    if (!o.quiet)
        std::fprintf(stderr, "okrender: wrote %s (%dx%d, %d tiles of %s)\n", file.finalPath().c_str(),
                     sheet.width, sheet.height, count, param.name.c_str());
    printSummary(o, "tile timing", times);
}

// Every file the job reads: the input (each file of a sequence), settings files, the plug-in.
std::vector<std::string> inputFiles(const Options& o, const InputInfo& input, const std::string& pluginPath) {
    std::vector<std::string> files = o.settingsFiles;
    files.push_back(pluginPath);
    if (input.kind == InputInfo::Kind::PngSequence) {
        const auto frames = existingSequenceFiles(input.path, input.firstNumber, input.frameCount);
        files.insert(files.end(), frames.begin(), frames.end());
    } else if (input.kind == InputInfo::Kind::Png || input.kind == InputInfo::Kind::Video) {
        files.push_back(input.path);
    }
    return files;
}

// The files the job would write that exist already: the output (a sequence's files for the
// frames planned) and the sheet.
std::vector<std::string> outputFiles(const Options& o, const Plan& plan) {
    std::vector<std::string> files;
    if (!o.output.empty() && isSequencePattern(o.output) && o.sweep.empty()) {
        files = existingSequenceFiles(o.output, 0, plan.frames);
    } else if (!o.output.empty() && o.output != "-") {
        files.push_back(o.output);
    }
    if (!o.contactSheet.empty()) files.push_back(o.contactSheet);
    return files;
}

// An effect that finds the performer by alpha sees the whole of an opaque frame as the
// performer: said once, with the way out.
void warnIfOpaque(const Options& o, const InputInfo& input, const Plan& plan) {
    if (input.kind == InputInfo::Kind::Performer) return;  // its own alpha: nothing to read
    const std::optional<Image> first =
        openSource(input, plan.width, plan.height, plan.fps, o.startSeconds, o.ffmpeg)->next();
    if (first && needsOpaqueNote(input, *first)) std::fprintf(stderr, "okrender: note: %s\n", kOpaqueInputNote);
}

// The input's sound for the main output: the span rendered, or why there is none.
struct SoundPlan {
    std::optional<SoundSpan> span;
    std::string without;  // why not, when span is empty
};

SoundPlan planSound(const Options& o, const InputInfo& input, const Plan& plan) {
    SoundPlan sound;
    if (input.kind != InputInfo::Kind::Video || input.audioCodec.empty()) {
        sound.without = "no sound: the input has none";
    } else if (o.noAudio) {
        sound.without = "sound left out (--no-audio)";
    } else if (input.audioSeconds > 0 && o.startSeconds >= input.audioSeconds) {
        std::ostringstream text;
        text << "no sound: the input's sound ends at " << std::fixed << std::setprecision(2) << input.audioSeconds
             << " s, before --start";
        sound.without = text.str();
    } else {
        sound.span = SoundSpan{input.path, input.audioCodec, o.startSeconds, plan.frames / plan.fps};
    }
    return sound;
}

// What the summary says of the sound: kept (and how), left out and why, or not carried by the
// format at all.
std::string soundSummary(const SoundPlan& sound, const FrameSink& sink) {
    if (!sink.takesSound())
        return sound.span ? "the input's sound is not kept: the format carries none" : "no sound";
    return sound.span ? "sound: " + sink.sound() : sound.without;
}

}  // namespace

int runJob(const Options& o) {
    ::signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg shows up as a failed write, reported with its message
    ::signal(SIGINT, onInterrupt);
    ::signal(SIGTERM, onInterrupt);
    // The stream owns standard output before the plug-in is loaded and could print there.
    if (o.output == "-") reserveStandardOutput();

    const std::string pluginPath = choosePluginPath(o.pluginPath);
    if (o.version) {
        printVersion("okrender", pluginPath);
        return 0;
    }
    requirePluginPath(pluginPath, "okrender");
    HostSession session(pluginPath);

    if (o.listParams) {
        const auto& p = session.info();
        std::printf("%s (%s), FFGL %u.%u, %u parameters\n", p.name.c_str(), p.uniqueId.c_str(), p.apiMajor,
                    p.apiMinor, static_cast<unsigned>(session.parameters().size()));
        std::vector<host::ParamInfo> params = session.parameters();
        try {
            // Display names are only answered by a live instance.
            session.startGl(64, 64, false);
            params = session.parametersWithDisplayNames(64, 64);
        } catch (const NoGlContextError& e) {
            std::fprintf(stderr, "okrender: %s; display names are not shown\n", e.what());
        }
        std::fputs(describeParameters(params).c_str(), stdout);
        return 0;
    }

    // Everything the user typed is checked before any frame is drawn.
    std::vector<ParamSetting> settings;
    for (const std::string& file : o.settingsFiles) {
        const auto fromFile = readSettingsFile(file, session.parameters());
        settings.insert(settings.end(), fromFile.begin(), fromFile.end());
    }
    for (const std::string& text : o.settings) settings.push_back(resolveSetting(session.parameters(), text));
    const host::ParamInfo* sheetParam = nullptr;
    if (!o.contactSheet.empty()) {
        sheetParam = &findParameter(session.parameters(), o.sheetParam);
        if (sheetParam->type != ffabi::FF_TYPE_OPTION || sheetParam->options.empty()) {
            std::string options;
            for (const auto& p : session.parameters())
                if (p.type == ffabi::FF_TYPE_OPTION) options += (options.empty() ? "" : ", ") + p.name;
            throw UsageError("the contact sheet needs an option parameter; " + sheetParam->name +
                        " is not one (options: " + (options.empty() ? "none" : options) + ")");
        }
    }
    std::vector<ParamSetting> sweep;
    const host::ParamInfo* sweepParam = nullptr;
    if (!o.sweep.empty()) {
        const SweepSpec spec = parseSweep(o.sweep);
        sweepParam = &findParameter(session.parameters(), spec.name);
        sweep = sweepSettings(*sweepParam, spec);
        if (fs::path(o.output).extension() != ".png")
            throw UsageError("--sweep writes a PNG strip; -o \"" + o.output + "\" does not end in .png");
    }
    const InputInfo input = probeInput(o.input, o.ffmpeg);
    const bool stillOutput =
        !o.output.empty() && !isSequencePattern(o.output) && fs::path(o.output).extension() == ".png";
    const Plan plan = makePlan(o, input, o.output.empty() || stillOutput);
    const MatteSpec matteSpec = o.matte.empty() ? MatteSpec{} : parseMatte(o.matte);
    InputInfo matteInput;
    if (!matteSpec.path.empty()) matteInput = probeInput(matteSpec.path, o.ffmpeg);
    const auto openAt = [&](const InputInfo& info) {
        return [&o, &plan, info] {
            return openSource(info, plan.width, plan.height, plan.fps, o.startSeconds, o.ffmpeg);
        };
    };
    const MatteMaker matte(matteSpec, openAt(input), plan.frames, openAt(matteInput));
    std::vector<std::string> reads = inputFiles(o, input, pluginPath);
    if (!matteSpec.path.empty()) {
        const auto matteFiles = inputFiles({}, matteInput, {});
        reads.insert(reads.end(), matteFiles.begin(), matteFiles.end());
    }
    checkOutputs(outputFiles(o, plan), reads, o.overwrite);
    if (matteSpec.kind == MatteSpec::Kind::None) warnIfOpaque(o, input, plan);

    // Every output's place is tested (its temporary file made) before the first frame.
    std::unique_ptr<PendingFile> sheetFile, sweepFile;
    std::unique_ptr<FrameSink> sink;
    const SoundPlan sound = planSound(o, input, plan);
    if (sweepParam)
        sweepFile = std::make_unique<PendingFile>(o.output);
    else if (!o.output.empty())
        sink = openSink(o.output, plan.width, plan.height, plan.fps, o.ffmpeg, sound.span ? &*sound.span : nullptr);
    if (sheetParam) sheetFile = std::make_unique<PendingFile>(o.contactSheet);
    if (sink && !sink->note().empty()) std::fprintf(stderr, "okrender: note: %s\n", sink->note().c_str());

    session.startGl(plan.width, plan.height, o.powerOfTwoTextures);
    const bool progressShown = !o.quiet;
    if (!o.quiet)
        std::fprintf(stderr, "okrender: %s through %s at %dx%d, %.3g fps (%s)\n", o.input.c_str(),
                     session.info().name.c_str(), plan.width, plan.height, plan.fps,
                     session.glDescription().c_str());

    if (sweepParam) {
        // Labels show the display name, which only a live instance answers.
        const auto named = session.parametersWithDisplayNames(plan.width, plan.height);
        const host::ParamInfo& shown =
            named.size() == session.parameters().size() ? named[sweepParam->index] : *sweepParam;
        writeTiles(session, o, input, matte, plan, settings, sweep, shown, *sweepFile,
                   sweepGrid(static_cast<int>(sweep.size())), "sweep ");
    } else if (sink) {
        const Background bg = chooseBackground(o.background, sink->needsOpaque(), "none", !o.matte.empty());
        FrameTimes times;
        int done = 0;
        std::string inputReport;
        {
            Progress progress("render", plan.frames, progressShown);
            done = renderRun(
                session, o, input, matte, plan, plan.frames, settings, bg, &progress, &times,
                [&](Image& frame, int) { sink->write(frame); }, &inputReport);
        }
        // Fewer frames than asked for is a failure (nothing is written); a clip that ends early
        // on its own is said, with the decoder's words.
        if ((o.frames || o.durationSeconds > 0) && done < plan.frames)
            throw Error("asked for " + std::to_string(plan.frames) + " frames, the input gave " +
                        std::to_string(done) + (inputReport.empty() ? "" : ": " + inputReport));
        if (!inputReport.empty()) std::fprintf(stderr, "okrender: warning: %s\n", inputReport.c_str());
        sink->finish();
        if (!o.quiet)
            std::fprintf(stderr, "okrender: wrote %s (%d frames, %s)\n", sink->describe().c_str(), done,
                         soundSummary(sound, *sink).c_str());
        printSummary(o, "timing", times);
    }

    if (sheetParam) {
        std::vector<ParamSetting> options;
        for (std::size_t i = 0; i < sheetParam->options.size(); ++i)
            options.push_back(optionSetting(*sheetParam, i));
        writeTiles(session, o, input, matte, plan, settings, options, *sheetParam, *sheetFile,
                   sheetGrid(static_cast<int>(options.size())), "sheet ");
    }
    return 0;
}

}  // namespace tools::renderer
