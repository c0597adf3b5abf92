/*
 * Drives a plug-in the way a host would and writes timings, GL synchronisation counts and memory
 * use to Records. Each public measure function makes its own GL context first, uploads the
 * performer frames, loads the plug-in and sends its frames through runFrame. The interposer holds
 * shared state, its counters, section clocks and memory ledger, which runFrame empties or switches
 * around each frame and which the record functions read afterwards. Memory must therefore be
 * recorded before unload, while what is left behind can be read only after it. Failures become
 * "error" records and a non-zero return code.
 */
#include "bench/Measure.h"

// Has to stand before the include: the header declares the gl functions called directly below only
// when this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "bench/FloorKernels.h"
#include "bench/GlInterposer.h"
#include "bench/GpuMemory.h"
#include "bench/Scenarios.h"
#include "host/GlContext.h"
#include "host/GlResources.h"
#include "host/Plugin.h"
#include "tools/common/Image.h"
#include "tools/common/Performer.h"
#include "tools/common/PngIo.h"

namespace bench {

static_assert(interposer::kSectionSlots == kSectionCount, "one slot per frame section");

namespace {

// The dancing part of the performer clip: limbs, body and outline all move, so the motion
// field, the inertia physics and debris spawning (which needs a moving outline) have work.
constexpr double kClipStartSeconds = 3.6;
// Turns a frame index into clip time: frame i is drawn and processed at 3.6 + i / 30 seconds, so
// frame 15 is at 4.1.
constexpr double kFrameRate = 30.0;

// Uses the steady clock, so a change of the system time during a run cannot distort a difference
// between two readings.
double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Declared first in each measure function, so it is destroyed last and the context outlives the
// plug-in objects declared after it.
struct Session {
    std::unique_ptr<host::GlContext> context;
};

bool makeContext(Session& s, Records& out) {
    std::string error;
    s.context = host::GlContext::create(error);
    if (!s.context || !s.context->makeCurrent()) {
        std::fprintf(stderr, "bench: no GL context: %s\n", error.c_str());
        out.add("error", "no GL context: " + error);
        return false;
    }
    out.add("renderer", s.context->description());
    return true;
}

void forwardPluginLog() {
    for (const std::string& line : host::takeLogMessages())
        std::fprintf(stderr, "plug-in: %s\n", line.c_str());
}

// The performer frames of the run, drawn and uploaded before anything is timed so that the
// CPU drawing never lands in a frame time. Premultiplied, bottom row first, as a host hands them.
std::vector<host::Texture> performerLoop(int w, int h, int frames) {
    std::vector<host::Texture> textures;
    for (int i = 0; i < frames; ++i) {
        // The time matches the one given to the plug-in for the same index, so picture and host
        // clock advance together over the first pass through the loop.
        tools::common::Image img = tools::common::flipRows(tools::common::renderPerformer(
            w, h, kClipStartSeconds + i / kFrameRate, tools::common::PerformerBackdrop::Transparent));
        tools::common::premultiply(img);
        textures.push_back(host::uploadTexture(img.rgba.data(), w, h));
    }
    return textures;
}

void deleteTextures(std::vector<host::Texture>& textures) {
    for (host::Texture& t : textures) host::deleteTexture(t);
    textures.clear();
}

// Applies the settings in order and stops at the first refusal, with the reason in error; those
// before it stay applied. A setting with an empty option is set by its number, any other by its
// option name.
bool applySettings(host::Instance& inst, const Case& c, std::string& error) {
    for (const Setting& s : c.settings) {
        const bool ok =
            s.option.empty() ? inst.setParameter(s.name, s.value) : inst.selectOption(s.name, s.option);
        if (!ok) {
            error = "the plug-in refused " + s.name + " " +
                    (s.option.empty() ? std::to_string(s.value) : s.option);
            return false;
        }
    }
    return true;
}

// The timings and counts are filled in even when process fails, so callers have to look at ok
// before they use them.
struct FrameResult {
    bool ok = false;
    double ms = 0.0;
    SyncCounts syncs{};
    std::vector<double> sectionsMs;        // drained wall time per section (the section clock)
    std::vector<double> sectionQueriesMs;  // what the plug-in's own time-elapsed queries read
};

// One host frame: clear the output, drain the GPU, then time setTime + process + a one-pixel
// read-back (which completes the frame).
FrameResult runFrame(host::Instance& inst, const host::Framebuffer& fbo, const host::Texture& input,
                     double seconds) {
    host::bindFramebuffer(fbo);
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Finishes the clear and any work still queued, such as texture uploads, so that none of it is
    // charged to the frame.
    glFinish();
    // The results are dropped on purpose: they belong to work done before this frame. The same
    // three calls after the frame then return this frame's figures alone.
    interposer::takeCounts();
    interposer::takeElapsedMs();
    interposer::takeSectionWallMs();
    FrameResult r;
    const double t0 = nowMs();
    inst.setTime(seconds);
    // Counting and tracking surround process alone. The benchmark's own read-back below therefore
    // does not appear among the plug-in's synchronising calls, though its time is part of the
    // frame.
    interposer::setCounting(true);
    interposer::setTracking(true);
    r.ok = inst.process({input.ffgl()}, fbo.fbo);
    interposer::setTracking(false);
    interposer::setCounting(false);
    std::uint8_t pixel[4];
    // Reading into client memory cannot return before the rendering it depends on is done, so the
    // clock stops after the GPU work and not merely after the commands were queued.
    glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    r.ms = nowMs() - t0;
    r.syncs = interposer::takeCounts();
    r.sectionQueriesMs = interposer::takeElapsedMs();
    r.sectionsMs = interposer::takeSectionWallMs();
    forwardPluginLog();
    return r;
}

// Undoes what performerLoop does to its images: rows back to top first and alpha divided out
// again. A picture that cannot be written is only reported on stderr and does not fail the run.
void savePicture(const host::Framebuffer& fbo, const std::string& path) {
    tools::common::Image img(fbo.width(), fbo.height());
    img.rgba = host::readPixelsRgba8(fbo);
    img = tools::common::flipRows(img);
    tools::common::unpremultiply(img);
    try {
        // The box is at most 960x540 and no larger than the picture itself: 1280x720 is fitted
        // into 960x540, while 480x270 gets a box of its own size.
        tools::common::writePng(
            path, tools::common::fitInto(img, std::min(960, img.width), std::min(540, img.height)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: picture not written: %s\n", e.what());
    }
}

// The instance is declared after the plug-in so that it is destroyed first, the same order unload
// uses.
struct Loaded {
    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Instance> instance;
};

// May return false with l partly filled, for example a plug-in without an instance; unload checks
// both pointers, so callers run it after a failure as well. On success the instance has been
// created but has drawn nothing and has no settings applied.
bool loadAndInstantiate(const std::string& path, const Case& c, const host::Framebuffer& fbo, Loaded& l,
                        std::string& error) {
    l.plugin = host::Plugin::load(path, error);
    if (!l.plugin || !l.plugin->initialise()) {
        // Keeps the loader's own message if there is one; this text covers an initialise that
        // failed without leaving any.
        if (error.empty()) error = "initialise failed: " + path;
        return false;
    }
    host::bindFramebuffer(fbo);
    // Tracking is on here so that objects allocated while instantiating reach the memory ledger,
    // not only those made during frames.
    interposer::setTracking(true);
    l.instance =
        l.plugin->instantiate({0, 0, static_cast<unsigned>(c.width), static_cast<unsigned>(c.height)});
    interposer::setTracking(false);
    forwardPluginLog();
    if (!l.instance) {
        error = "instantiate failed: " + path;
        return false;
    }
    return true;
}

void unload(Loaded& l) {
    // Deinstantiate is tracked so that the deletions it makes are taken off the ledger; without
    // that, freed objects would look like leftovers. The instance goes before the plug-in is
    // deinitialised and released.
    interposer::setTracking(true);
    if (l.instance) l.instance->deinstantiate();
    interposer::setTracking(false);
    l.instance.reset();
    if (l.plugin) l.plugin->deinitialise();
    l.plugin.reset();
}

// What the plug-in holds now, by section: "<prefix>.held" lines (formatHeld) and "<prefix>.total"
// in bytes.
void recordMemory(const std::string& prefix, Records& out) {
    const GpuMemoryLedger& ledger = interposer::memoryLedger();
    // Only sections that hold bytes are listed. A section "debris" with 3 objects of 4096 bytes in
    // all becomes the line "debris|4096|3".
    for (const auto& s : ledger.bySection())
        out.add(prefix + ".held", formatHeld({s.first, s.second.bytes, s.second.objects}));
    out.add(prefix + ".total", static_cast<double>(ledger.totalBytes()));
    // An unknown format adds 0 bytes to the totals, so it is recorded as an error rather than
    // leaving a total that is silently too small.
    for (unsigned f : ledger.unknownFormats()) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04X", f);
        out.add("error", std::string("GPU memory: internal format ") + hex + " has no size in the table");
    }
}

// Warm-up frames, then timed frames; frame i shows performer frame i.
bool runFrames(host::Instance& inst, const host::Framebuffer& fbo,
               const std::vector<host::Texture>& loop, int warmup, const std::string& prefix,
               Records& out) {
    // The loop's length sets the number of frames. With 15 textures and a warm-up of 5, frames 0
    // to 4 run unrecorded and 5 to 14 are recorded. A failure ends the run at once, in the warm-up
    // too.
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const FrameResult r =
            runFrame(inst, fbo, loop[i], kClipStartSeconds + static_cast<double>(i) / kFrameRate);
        if (!r.ok) {
            out.add("error", prefix + " frame " + std::to_string(i) + " failed");
            return false;
        }
        if (static_cast<int>(i) < warmup) continue;
        out.add(prefix + ".frame_ms", r.ms);
        for (std::size_t s = 0; s < r.sectionsMs.size() && s < kSectionCount; ++s)
            out.add(prefix + ".section." + kSectionNames[s], r.sectionsMs[s]);
        for (std::size_t s = 0; s < r.sectionQueriesMs.size() && s < kSectionCount; ++s)
            out.add(prefix + ".query." + kSectionNames[s], r.sectionQueriesMs[s]);
        // A negative value stands for a section without a reading and is left out of this count,
        // although it is still written to the section records above.
        out.add(prefix + ".sections_reported",
                static_cast<double>(std::count_if(r.sectionsMs.begin(), r.sectionsMs.end(),
                                                  [](double v) { return v >= 0; })));
        std::fprintf(stderr, "  %s frame %zu: %.1f ms\n", prefix.c_str(), i, r.ms);
    }
    return true;
}

// Times the debris composite's reads replayed on the plug-in's own textures (found by their
// labels), one warm-up draw and `runs` timed ones.
FloorTiming replayDebris(const Case& c, const CaseGeometry& g, int runs) {
    // The lookups need the exact label text used by the plug-in, so a label changed there has to
    // be changed here. A label that is not found gives texture name 0. The ledger must still hold
    // the objects, which means calling this before unload.
    const GpuMemoryLedger& held = interposer::memoryLedger();
    DebrisReplay r;
    r.effect = held.textureLabelled("debris composition (shared): target");
    r.atlas = held.textureLabelled("debris: atlas 0");
    r.table = held.textureLabelled("debris: piece table");
    r.bins = held.textureLabelled("debris: bins");
    r.width = g.hostW;
    r.height = g.hostH;
    r.reads = debrisReadsFor(c);
    return timeDebrisReplay(r, 1, runs);
}

}  // namespace

// Runs the plug-in, then the fixture, then the floor kernels, all on the same input textures.
// Returns 77 without a context, 1 if any part failed and 0 otherwise. A failed part does not stop
// the later ones, so the records may hold results beside errors; only a missing context or output
// framebuffer ends it early.
int measureCase(const MeasureOptions& o, const Case& c, Records& out) {
    Session session;
    if (!makeContext(session, out)) return 77;
    out.add("case", c.name);
    const int frames = o.warmupFrames + o.timedFrames;
    std::string error;
    host::Framebuffer fbo =
        host::createFramebuffer(c.width, c.height, host::PixelFormat::Rgba8, &error);
    if (fbo.fbo == 0) {
        out.add("error", "cannot make the output framebuffer: " + error);
        return 1;
    }
    const double t0 = nowMs();
    std::vector<host::Texture> loop = performerLoop(c.width, c.height, frames);
    std::fprintf(stderr, "  performer loop of %d frames drawn in %.0f ms\n", frames, nowMs() - t0);

    int code = 0;
    // Set before either module is loaded, so plug-in and fixture frames are timed under the same
    // conditions.
    interposer::setDrainSections(true);
    const CaseGeometry g = geometryFor(c);
    FloorTiming replay;
    {
        Loaded l;
        // The order matters: settings are applied only once loading has succeeded and there is an
        // instance to apply them to.
        if (!loadAndInstantiate(o.pluginPath, c, fbo, l, error) || !applySettings(*l.instance, c, error)) {
            out.add("error", error);
            code = 1;
        } else {
            if (!runFrames(*l.instance, fbo, loop, o.warmupFrames, "plugin", out)) code = 1;
            out.add("interposed", interposer::resolvedThroughUs() ? "yes" : "no");
            recordMemory("plugin.memory", out);
            // The composite's reads replayed on the plug-in's own textures of its last frame,
            // while the instance still holds them.
            if (g.debris) {
                replay = replayDebris(c, g, o.floorRuns);
                if (!replay.ok) {
                    out.add("error", "debris composite replay: " + replay.error);
                    code = 1;
                }
            }
            if (!o.pictureDir.empty()) {
                std::string file = c.name;
                // Case names may contain slashes, which would otherwise be taken as directories in
                // the picture's path.
                std::replace(file.begin(), file.end(), '/', '_');
                savePicture(fbo, o.pictureDir + "/" + file + ".png");
            }
        }
        unload(l);
    }
    {
        // The fixture runs without the case's settings and with a warm-up of at most two frames.
        // It still goes through the whole loop, so 5 warm-up and 10 timed frames give 10 plug-in
        // records but 13 fixture ones.
        Loaded l;
        if (!loadAndInstantiate(o.fixturePath, c, fbo, l, error)) {
            out.add("error", error);
            code = 1;
        } else if (!runFrames(*l.instance, fbo, loop, std::min(2, o.warmupFrames), "fixture", out)) {
            code = 1;
        }
        unload(l);
    }
    host::deleteFramebuffer(fbo);

    // Floors last, on a quiet context: only the benchmark's own kernels run now. Smear's floor
    // replays its look-back on the last frame's input.
    SmearReplay smear;
    // The last texture is the input of the last plug-in frame. It is used by name here, which is
    // why the loop is deleted only after the floors have been timed.
    smear.input = loop.back().name;
    float rate = 2.f;
    for (const Setting& s : c.settings) {
        if (s.name == "Amount") smear.amount = s.value;
        if (s.name == "Rate") rate = s.value;
    }
    // The whole number of ticks reached at the last frame. With 16 frames and the default rate of
    // 2, that frame is at 3.6 + 15 / 30 = 4.1 seconds, which gives 8.2 and so tick 8.
    smear.tick = static_cast<float>(
        std::floor((kClipStartSeconds + static_cast<double>(frames - 1) / kFrameRate) * rate));
    for (SectionFloor& f : floorsFor(g)) {
        double sum = 0.0, querySum = 0.0;
        for (FloorPass& p : f.passes) {
            // The debris pass was already timed on the plug-in's own textures, which are gone by
            // now. When that replay worked, its result replaces the synthetic pass, and the inputs
            // and derivation are rewritten to describe what was really read.
            const bool replayed = p.name == "debris composite" && replay.ok;
            if (replayed) {
                p.inputs = {FloorInput{"replayed reads", g.hostW, g.hostH, TexFormat::Rgba8, true, 1, false}};
                p.derivation = "the plug-in's own effect, atlas, piece table and bins of its last frame, read where "
                               "debris_render_fs reads them: 2 bin words; per listed piece one table row (and the "
                               "reach test); per piece that reaches the pixel " +
                               std::to_string(debrisReadsFor(c).rowsPerPiece) + " table rows" +
                               (debrisReadsFor(c).atlasPerPiece ? " and an atlas read" : "") +
                               ", and the 5 effect taps once";
            }
            const bool smearReplayed = p.name == "main" && g.mode == "Smear";
            if (smearReplayed)
                p.derivation += "; replayed: the look-back's reads on the last frame's input, the bands of the "
                                "host's time dragging (tick " + std::to_string(static_cast<int>(smear.tick)) +
                                ", Amount " + std::to_string(smear.amount).substr(0, 4) + ")";
            // Three sources for one figure: the stored debris replay, the smear look-back on the
            // real input, or the generic kernel for the pass.
            const FloorTiming t =
                replayed ? replay : timeFloorPass(p, 1, o.floorRuns, smearReplayed ? &smear : nullptr);
            if (!t.ok) {
                out.add("error", "floor " + p.name + ": " + t.error);
                code = 1;
                // A failed pass adds nothing to the sums, so the section's floor then covers only
                // the passes that worked, and the error record says which one is absent.
                continue;
            }
            sum += t.ms;
            querySum += t.queryMs;
            std::string reads;
            for (const FloorInput& in : p.inputs)
                reads += (reads.empty() ? "" : " + ") + std::to_string(in.reads) + " " + in.role + " (" +
                         std::to_string(in.width) + "x" + std::to_string(in.height) + " " +
                         formatName(in.format) + ")";
            char line[160];
            // The buffer limits only the short head of the record, name, time, size and format.
            // The reads and the derivation can be long and are appended as strings, so they are
            // not cut.
            std::snprintf(line, sizeof line, "%s|%.3f|%dx%d %s|", p.name.c_str(), t.ms, p.width, p.height,
                          formatName(p.format));
            out.add(std::string("floor_pass.") + kSectionNames[f.section],
                    std::string(line) + reads + "|" + p.derivation);
        }
        // A section without passes gets no floor record, so it cannot be mistaken for one measured
        // at zero.
        if (f.passes.empty()) continue;
        out.add(std::string("floor.") + kSectionNames[f.section], sum);
        out.add(std::string("floor_query.") + kSectionNames[f.section], querySum);
    }
    deleteTextures(loop);
    return code;
}

// Creates two instances of one loaded plug-in, the first staying alive while the second is made,
// so the second shows the cost once the plug-in and context are already in use. For both it
// records the creation time and the times of the first two frames.
int measureInstantiate(const MeasureOptions& o, Records& out) {
    Session session;
    if (!makeContext(session, out)) return 77;
    const Case c{"instantiate", 1280, 720, "default", {}};
    std::string error;
    host::Framebuffer fbo =
        host::createFramebuffer(c.width, c.height, host::PixelFormat::Rgba8, &error);
    std::vector<host::Texture> loop = performerLoop(c.width, c.height, 1);
    auto plugin = host::Plugin::load(o.pluginPath, error);
    if (!plugin || !plugin->initialise()) {
        out.add("error", "cannot load the plug-in: " + error);
        return 1;
    }
    std::unique_ptr<host::Instance> instances[2];
    for (int i = 0; i < 2; ++i) {
        host::bindFramebuffer(fbo);
        // Drains the queue before the clock starts; the matching call after instantiate brings the
        // GPU work it caused into the measured time.
        glFinish();
        const double t0 = nowMs();
        instances[i] =
            plugin->instantiate({0, 0, static_cast<unsigned>(c.width), static_cast<unsigned>(c.height)});
        glFinish();
        const double t1 = nowMs();
        forwardPluginLog();
        if (!instances[i]) {
            out.add("error", "instantiate failed");
            return 1;
        }
        // The first frame adds what is made on first use: the frame's targets, the programs
        // compiled lazily, the driver's code for each draw state.
        const FrameResult first = runFrame(*instances[i], fbo, loop[0], kClipStartSeconds);
        // Same picture as the first frame, one thirtieth of a second later, so the difference
        // between the two times is mostly first-use cost.
        const FrameResult second = runFrame(*instances[i], fbo, loop[0], kClipStartSeconds + 1 / kFrameRate);
        const std::string key = i == 0 ? "first" : "second";
        out.add("instantiate." + key + "_ms", t1 - t0);
        out.add("instantiate." + key + "_first_frame_ms", first.ms);
        out.add("instantiate." + key + "_next_frame_ms", second.ms);
    }
    for (auto& inst : instances) inst->deinstantiate();
    plugin->deinitialise();
    deleteTextures(loop);
    host::deleteFramebuffer(fbo);
    return 0;
}

int measureToggle(const MeasureOptions& o, Records& out) {
    Session session;
    if (!makeContext(session, out)) return 77;
    const Case c{"toggle", 1280, 720, "default", {}};
    constexpr int kFrames = 300, kEvery = 30;
    std::string error;
    host::Framebuffer fbo =
        host::createFramebuffer(c.width, c.height, host::PixelFormat::Rgba8, &error);
    std::vector<host::Texture> loop = performerLoop(c.width, c.height, 8);
    Loaded l;
    int code = 0;
    if (!loadAndInstantiate(o.pluginPath, c, fbo, l, error)) {
        out.add("error", "toggle: " + error);
        code = 1;
    } else {
        // The first frame after instantiate, then Studio 3D switched on and off every 30 frames.
        std::vector<double> ms;
        const FrameResult first = runFrame(*l.instance, fbo, loop[0], kClipStartSeconds);
        for (int i = 0; i < kFrames; ++i) {
            // Switches on at frames 0, 60, 120 and so on, and off at 30, 90, 150: ten changes in
            // 300 frames, the last one, at 270, to off.
            if (i % kEvery == 0) l.instance->setParameter("Studio_3D", (i / kEvery) % 2 == 0 ? 1.f : 0.f);
            // The eight pictures repeat while the time keeps rising. It starts one step in because
            // the separate first frame used the clip's start time.
            const FrameResult r = runFrame(*l.instance, fbo, loop[static_cast<std::size_t>(i) % loop.size()],
                                           kClipStartSeconds + (i + 1) / kFrameRate);
            ms.push_back(r.ms);
        }
        // Sorted in a copy, since the frames_ms line below needs the times in frame order to show
        // where the slow ones fall. The median is element 150 of 300, the upper of the two middle
        // values.
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        out.add("toggle.first_frame_ms", first.ms);
        out.add("toggle.slowest_ms", sorted.back());
        out.add("toggle.median_ms", sorted[sorted.size() / 2]);
        std::string all;
        // Rounds to the nearest millisecond: 16.7 is written as 17.
        for (double m : ms) all += (all.empty() ? "" : " ") + std::to_string(static_cast<int>(m + 0.5));
        out.add("toggle.frames_ms", all);
    }
    unload(l);
    deleteTextures(loop);
    host::deleteFramebuffer(fbo);
    return code;
}

int measureSyncs(const MeasureOptions& o, Records& out) {
    Session session;
    if (!makeContext(session, out)) return 77;
    int code = 0;
    std::vector<Case> cases;
    // Only the cases 480 wide are run, each with its own framebuffer, inputs and instance. A case
    // that cannot be set up is recorded and the next one still runs.
    for (const Case& c : benchmarkCases(true))
        if (c.width == 480) cases.push_back(c);
    for (const Case& c : cases) {
        std::string error;
        host::Framebuffer fbo =
            host::createFramebuffer(c.width, c.height, host::PixelFormat::Rgba8, &error);
        std::vector<host::Texture> loop = performerLoop(c.width, c.height, 3 + o.syncFrames);
        Loaded l;
        if (!loadAndInstantiate(o.pluginPath, c, fbo, l, error) || !applySettings(*l.instance, c, error)) {
            out.add("error", c.name + ": " + error);
            code = 1;
        } else {
            SyncCounts total{};
            int counted = 0;
            for (std::size_t i = 0; i < loop.size(); ++i) {
                const FrameResult r = runFrame(*l.instance, fbo, loop[i], kClipStartSeconds + i / kFrameRate);
                if (i < 3) continue;  // the first frames make targets and programs
                for (int k = 0; k < kSyncCallCount; ++k) total[k] += r.syncs[k];
                ++counted;
            }
            out.add("sync.case", c.name);
            // Writes the mean number of calls per counted frame, so 12 calls over 8 frames give
            // 1.5. With no frame counted it writes -1, which cannot be confused with a true zero.
            for (int k = 0; k < kSyncCallCount; ++k)
                out.add("sync." + c.name + "." + syncCallName(k),
                        counted ? double(total[k]) / counted : -1.0);
            out.add("interposed", interposer::resolvedThroughUs() ? "yes" : "no");
        }
        unload(l);
        deleteTextures(loop);
        host::deleteFramebuffer(fbo);
    }
    return code;
}

namespace {

// `frames` frames from frame `first` of the loop on; false at the first failed frame. Their
// times go into `ms` when given.
bool plainFrames(host::Instance& inst, const host::Framebuffer& fbo, const std::vector<host::Texture>& loop,
                 int first, int frames, std::vector<double>* ms) {
    // The index picks the picture modulo the loop's length but the time without it, so a caller
    // that continues with a higher first keeps the clock rising while the pictures repeat.
    for (int i = first; i < first + frames; ++i) {
        const FrameResult r = runFrame(inst, fbo, loop[static_cast<std::size_t>(i) % loop.size()],
                                       kClipStartSeconds + i / kFrameRate);
        if (!r.ok) return false;
        if (ms) ms->push_back(r.ms);
    }
    return true;
}

// One scenario at one size in a fresh instance: its steps a few frames each, then what the
// instance holds and, after deinstantiate, what it left behind.
bool memoryScenario(const MeasureOptions& o, const MemoryScenario& s, int w, int h, Records& out) {
    constexpr int kFramesPerStep = 3;  // every target a setting needs is made on its first frame
    const std::string prefix = "memory." + s.name + "." + std::to_string(w) + "x" + std::to_string(h);
    std::string error;
    host::Framebuffer fbo = host::createFramebuffer(w, h, host::PixelFormat::Rgba8, &error);
    std::vector<host::Texture> loop = performerLoop(w, h, kFramesPerStep);
    // Must come before the plug-in is loaded: the ledger then starts empty and holds what this
    // instance allocates, not what an earlier scenario left.
    interposer::resetMemoryLedger();
    Loaded l;
    bool ok = loadAndInstantiate(o.pluginPath, Case{prefix, w, h, s.name, {}}, fbo, l, error);
    // All steps run on the same instance, so settings add up from step to step and the memory
    // recorded after the last one includes whatever earlier steps still hold. Step 2 runs frames 6
    // to 8, continuing the clock.
    for (std::size_t step = 0; ok && step < s.steps.size(); ++step) {
        ok = applySettings(*l.instance, Case{prefix, w, h, s.name, s.steps[step]}, error) &&
             plainFrames(*l.instance, fbo, loop, static_cast<int>(step) * kFramesPerStep, kFramesPerStep,
                         nullptr);
        // applySettings leaves a reason when it fails but plainFrames does not, so the text is
        // supplied here.
        if (!ok && error.empty()) error = "a frame failed";
    }
    if (ok) recordMemory(prefix, out);
    unload(l);
    // Written after a failed scenario too. Zero means the ledger saw every counted store deleted
    // again.
    out.add(prefix + ".after_deinstantiate", static_cast<double>(interposer::memoryLedger().totalBytes()));
    deleteTextures(loop);
    host::deleteFramebuffer(fbo);
    if (!ok) out.add("error", prefix + ": " + error);
    return ok;
}

}  // namespace

// The scenarios share one context but each has its own instance and a ledger reset. A failing
// scenario sets the return code and the rest still run.
int measureMemory(const MeasureOptions& o, Records& out) {
    Session session;
    if (!makeContext(session, out)) return 77;
    int code = 0;
    for (const auto& size : memoryScenarioSizes(o.quick))
        for (const MemoryScenario& s : memoryScenarios()) {
            std::fprintf(stderr, "  memory: %s at %dx%d\n", s.name.c_str(), size.first, size.second);
            if (!memoryScenario(o, s, size.first, size.second, out)) code = 1;
        }
    out.add("interposed", interposer::resolvedThroughUs() ? "yes" : "no");
    return code;
}

int measureStartup(const MeasureOptions& o, const std::string& lookName, Records& out) {
    Session session;
    if (!makeContext(session, out)) return 77;
    const std::vector<StartupLook> looks = startupLooks(false);
    // The iterator points into looks, so that vector has to stay alive for as long as look is
    // used.
    const auto look =
        std::find_if(looks.begin(), looks.end(), [&](const StartupLook& l) { return l.name == lookName; });
    if (look == looks.end()) {
        out.add("error", "no startup look called " + lookName);
        return 2;
    }
    const int w = o.quick ? 480 : 1280, h = o.quick ? 270 : 720;
    const int after = o.quick ? 3 : 10;
    // Long enough for the defaults' own program variant to be built and drawn with before the
    // switch (it is built a stage per frame after the state has held for three).
    const int warmup = look->name == kInstantiateLook ? 0
                       : o.quick                      ? o.warmupFrames
                                                      : std::max(o.warmupFrames, 10);
    std::string error;
    host::Framebuffer fbo = host::createFramebuffer(w, h, host::PixelFormat::Rgba8, &error);
    std::vector<host::Texture> loop = performerLoop(w, h, 8);
    const Case c{"startup/" + look->name, w, h, look->name, look->settings};
    Loaded l;
    // This span covers loading and initialising the plug-in as well as creating the instance.
    const double t0 = nowMs();
    bool ok = loadAndInstantiate(o.pluginPath, c, fbo, l, error);
    out.add("startup.instantiate_ms", nowMs() - t0);
    std::vector<double> before, ms;
    // The look's settings are applied between the two runs, so ms starts with the first frame
    // after the switch. For kInstantiateLook the warm-up is 0 and the settings are in place before
    // the instance draws at all. Each step runs only if the previous one succeeded.
    ok = ok && plainFrames(*l.instance, fbo, loop, 0, warmup, &before) &&
         applySettings(*l.instance, c, error) && plainFrames(*l.instance, fbo, loop, warmup, after, &ms);
    unload(l);
    deleteTextures(loop);
    host::deleteFramebuffer(fbo);
    out.add("startup.size", std::to_string(w) + "x" + std::to_string(h));
    out.add("startup.warmup_frames", warmup);
    if (!ok || ms.empty()) {
        out.add("error", "startup " + look->name + ": " + (error.empty() ? "a frame failed" : error));
        return 1;
    }
    for (double m : ms) out.add("startup.frame_ms", m);
    const auto slowest = std::max_element(ms.begin(), ms.end());
    out.add("startup.slowest_ms", *slowest);
    // Counted from the switch, so 0 is the first frame drawn with the new settings; if several are
    // equally slow, the earliest is given.
    out.add("startup.slowest_index", static_cast<double>(slowest - ms.begin()));
    // The last warm-up frame serves as the reference from before the switch; without a warm-up
    // there is none and the record is left out.
    if (!before.empty()) out.add("startup.before_ms", before.back());
    return 0;
}

}  // namespace bench
