#include "tools/renderer/RenderJob.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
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

// What the user asked of the plug-in, checked against its parameters before any frame is drawn.
struct Request {
    std::vector<ParamSetting> settings;
    const host::ParamInfo* sheetParam = nullptr;  // with --contact-sheet
    const host::ParamInfo* sweepParam = nullptr;  // with --sweep
    std::vector<ParamSetting> sweep;              // one setting per tile of the sweep
};

// What the input gives and how much of it the job renders.
struct JobInput {
    InputInfo input;
    Plan plan;
    MatteSpec matteSpec;
    InputInfo matteInput;  // the matte's own file (file, plate), probed
};

// Every output's place, tested (its temporary file made) before the first frame.
struct JobOutputs {
    std::unique_ptr<PendingFile> sheetFile, sweepFile;
    std::unique_ptr<FrameSink> sink;
    SoundPlan sound;
};

// What every run of the job shares.
struct JobContext {
    HostSession& session;
    const Options& o;
    const JobInput& job;
    const MatteMaker& matte;
};

void prepareProcess(const Options& o) {
    ::signal(SIGPIPE, SIG_IGN);  // a dead ffmpeg shows up as a failed write, reported with its message
    ::signal(SIGINT, onInterrupt);
    ::signal(SIGTERM, onInterrupt);
    // The stream owns standard output before the plug-in is loaded and could print there.
    if (o.output == "-") reserveStandardOutput();
}

int listParameters(HostSession& session) {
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

const host::ParamInfo* findSheetParam(HostSession& session, const Options& o) {
    if (o.contactSheet.empty()) return nullptr;
    const host::ParamInfo* sheetParam = &findParameter(session.parameters(), o.sheetParam);
    if (sheetParam->type != ffabi::FF_TYPE_OPTION || sheetParam->options.empty()) {
        std::string options;
        for (const auto& p : session.parameters())
            if (p.type == ffabi::FF_TYPE_OPTION) options += (options.empty() ? "" : ", ") + p.name;
        throw UsageError("the contact sheet needs an option parameter; " + sheetParam->name +
                         " is not one (options: " + (options.empty() ? "none" : options) + ")");
    }
    return sheetParam;
}

// Everything the user typed is checked before any frame is drawn.
Request checkRequest(HostSession& session, const Options& o) {
    Request request;
    for (const std::string& file : o.settingsFiles) {
        const auto fromFile = readSettingsFile(file, session.parameters());
        request.settings.insert(request.settings.end(), fromFile.begin(), fromFile.end());
    }
    for (const std::string& text : o.settings)
        request.settings.push_back(resolveSetting(session.parameters(), text));
    request.sheetParam = findSheetParam(session, o);
    if (!o.sweep.empty()) {
        const SweepSpec spec = parseSweep(o.sweep);
        request.sweepParam = &findParameter(session.parameters(), spec.name);
        request.sweep = sweepSettings(*request.sweepParam, spec);
        if (fs::path(o.output).extension() != ".png")
            throw UsageError("--sweep writes a PNG strip; -o \"" + o.output + "\" does not end in .png");
    }
    return request;
}

// Opens the source: the input probed, the render planned on it, the matte's file probed.
JobInput openInput(const Options& o) {
    JobInput job;
    job.input = probeInput(o.input, o.ffmpeg);
    const bool stillOutput =
        !o.output.empty() && !isSequencePattern(o.output) && fs::path(o.output).extension() == ".png";
    job.plan = makePlan(o, job.input, o.output.empty() || stillOutput);
    job.matteSpec = o.matte.empty() ? MatteSpec{} : parseMatte(o.matte);
    if (!job.matteSpec.path.empty()) job.matteInput = probeInput(job.matteSpec.path, o.ffmpeg);
    return job;
}

// The matte of every run; it opens the input and its own file at the render's size and rate.
MatteMaker makeMatte(const Options& o, const JobInput& job) {
    // The openers outlive this call: they hold the job's own options and plan, not these names.
    const auto openAt = [&](const InputInfo& info) {
        return [&options = o, &plan = job.plan, info] {
            return openSource(info, plan.width, plan.height, plan.fps, options.startSeconds, options.ffmpeg);
        };
    };
    return MatteMaker(job.matteSpec, openAt(job.input), job.plan.frames, openAt(job.matteInput));
}

// No output may replace a file the job reads, nor an existing file without -y.
void checkFiles(const Options& o, const JobInput& job, const std::string& pluginPath) {
    std::vector<std::string> reads = inputFiles(o, job.input, pluginPath);
    if (!job.matteSpec.path.empty()) {
        const auto matteFiles = inputFiles({}, job.matteInput, {});
        reads.insert(reads.end(), matteFiles.begin(), matteFiles.end());
    }
    checkOutputs(outputFiles(o, job.plan), reads, o.overwrite);
    if (job.matteSpec.kind == MatteSpec::Kind::None) warnIfOpaque(o, job.input, job.plan);
}

// Prepares the sink (or the sweep's strip) and the sheet, with the input's sound planned.
JobOutputs prepareOutputs(const Options& o, const JobInput& job, const Request& request) {
    const Plan& plan = job.plan;
    JobOutputs out;
    out.sound = planSound(o, job.input, plan);
    if (request.sweepParam)
        out.sweepFile = std::make_unique<PendingFile>(o.output);
    else if (!o.output.empty())
        out.sink = openSink(o.output, plan.width, plan.height, plan.fps, o.ffmpeg,
                            out.sound.span ? &*out.sound.span : nullptr);
    if (request.sheetParam) out.sheetFile = std::make_unique<PendingFile>(o.contactSheet);
    if (out.sink && !out.sink->note().empty())
        std::fprintf(stderr, "okrender: note: %s\n", out.sink->note().c_str());
    return out;
}

void startSession(HostSession& session, const Options& o, const Plan& plan) {
    session.startGl(plan.width, plan.height, o.powerOfTwoTextures);
    if (!o.quiet)
        std::fprintf(stderr, "okrender: %s through %s at %dx%d, %.3g fps (%s)\n", o.input.c_str(),
                     session.info().name.c_str(), plan.width, plan.height, plan.fps,
                     session.glDescription().c_str());
}

void renderSweep(const JobContext& c, const Request& request, PendingFile& file) {
    const Plan& plan = c.job.plan;
    // Labels show the display name, which only a live instance answers.
    const auto named = c.session.parametersWithDisplayNames(plan.width, plan.height);
    const host::ParamInfo& shown = named.size() == c.session.parameters().size()
                                       ? named[request.sweepParam->index]
                                       : *request.sweepParam;
    writeTiles(c.session, c.o, c.job.input, c.matte, plan, request.settings, request.sweep, shown, file,
               sweepGrid(static_cast<int>(request.sweep.size())), "sweep ");
}

void renderSheet(const JobContext& c, const Request& request, PendingFile& file) {
    const host::ParamInfo& param = *request.sheetParam;
    std::vector<ParamSetting> options;
    for (std::size_t i = 0; i < param.options.size(); ++i) options.push_back(optionSetting(param, i));
    writeTiles(c.session, c.o, c.job.input, c.matte, c.job.plan, request.settings, options, param, file,
               sheetGrid(static_cast<int>(options.size())), "sheet ");
}

// The render loop of the main output: every frame through the plug-in into the sink. Returns
// the frames done; inputReport gets why the input ended early, if it did.
int renderFramesToSink(const JobContext& c, const Request& request, FrameSink& sink, FrameTimes& times,
                       std::string& inputReport) {
    const Options& o = c.o;
    const Plan& plan = c.job.plan;
    const Background bg = chooseBackground(o.background, sink.needsOpaque(), "none", !o.matte.empty());
    Progress progress("render", plan.frames, !o.quiet);
    return renderRun(
        c.session, o, c.job.input, c.matte, plan, plan.frames, request.settings, bg, &progress, &times,
        [&](Image& frame, int) { sink.write(frame); }, &inputReport);
}

// Fewer frames than asked for is a failure (nothing is written); a clip that ends early on its
// own is said, with the decoder's words. Otherwise the output is finished (renamed into place).
void finishOutput(const JobContext& c, JobOutputs& out, int done, const std::string& inputReport,
                  const FrameTimes& times) {
    const Options& o = c.o;
    const Plan& plan = c.job.plan;
    if ((o.frames || o.durationSeconds > 0) && done < plan.frames)
        throw Error("asked for " + std::to_string(plan.frames) + " frames, the input gave " +
                    std::to_string(done) + (inputReport.empty() ? "" : ": " + inputReport));
    if (!inputReport.empty()) std::fprintf(stderr, "okrender: warning: %s\n", inputReport.c_str());
    out.sink->finish();
    if (!o.quiet)
        std::fprintf(stderr, "okrender: wrote %s (%d frames, %s)\n", out.sink->describe().c_str(), done,
                     soundSummary(out.sound, *out.sink).c_str());
    printSummary(o, "timing", times);
}

void renderOutput(const JobContext& c, const Request& request, JobOutputs& out) {
    FrameTimes times;
    std::string inputReport;
    const int done = renderFramesToSink(c, request, *out.sink, times, inputReport);
    finishOutput(c, out, done, inputReport, times);
}

}  // namespace

int runJob(const Options& o) {
    prepareProcess(o);
    const std::string pluginPath = choosePluginPath(o.pluginPath);
    if (o.version) {
        printVersion("okrender", pluginPath);
        return 0;
    }
    requirePluginPath(pluginPath, "okrender");
    HostSession session(pluginPath);
    if (o.listParams) return listParameters(session);

    const Request request = checkRequest(session, o);
    const JobInput job = openInput(o);
    const MatteMaker matte = makeMatte(o, job);
    checkFiles(o, job, pluginPath);
    JobOutputs out = prepareOutputs(o, job, request);

    startSession(session, o, job.plan);
    const JobContext context{session, o, job, matte};
    if (request.sweepParam)
        renderSweep(context, request, *out.sweepFile);
    else if (out.sink)
        renderOutput(context, request, out);
    if (request.sheetParam) renderSheet(context, request, *out.sheetFile);
    return 0;
}

}  // namespace tools::renderer
