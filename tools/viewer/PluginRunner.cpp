/*
 * Runs the plug-in, its source, the matte and the recording on one thread by posting closures to
 * the FrameRunner. A frame request goes through render(), which applies changed settings, fetches
 * and keys the source frame, lets the plug-in draw it and passes the result to a running recorder.
 * start() has to come first because it sets up GL and the size, but it makes no instance;
 * rebuild(), resize() or open() does that. Failures in queued work become notices, while start()
 * blocks and throws to its caller. The window reads state back through copies taken under m_mutex.
 */
#include "tools/viewer/PluginRunner.h"

#include <chrono>
#include <cstdio>
#include <future>

#include "tools/common/SettingsFile.h"

namespace tools::viewer {

using tools::common::Error;

// m_sink has to stay declared ahead of m_background, because members are initialised in
// declaration order and the background depends on what the opened sink can store.
Recorder::Recorder(const std::string& path, int width, int height, double fps, const std::string& ffmpeg,
                   const tools::common::Background& background)
    : m_sink(tools::common::openSink(path, width, height, fps, ffmpeg)),
      m_background(m_sink->needsOpaque() ? background : tools::common::Background{}) {}

void Recorder::write(const tools::common::Image& premultiplied, const tools::common::Image& source) {
    m_sink->write(tools::common::forOutput(premultiplied, m_background, &source));
    // Counted only once the sink has taken the frame, so a write that throws is not included in
    // the total.
    ++m_frames;
}

std::string Recorder::finish() {
    m_sink->finish();
    return "wrote " + m_sink->describe() + " (" + std::to_string(m_frames) + " frames)";
}

// The keyer's choice is read before the keyer is moved from, which works because m_matte is
// declared before m_keyer. m_frames comes last so that the members render() uses exist before the
// runner does.
PluginRunner::PluginRunner(tools::common::HostSession& session, std::unique_ptr<SourcePlayer> player,
                           std::unique_ptr<MatteKeyer> keyer, std::string input, std::string ffmpeg,
                           double startSeconds)
    : m_session(session),
      m_ffmpeg(std::move(ffmpeg)),
      m_startSeconds(startSeconds),
      m_player(std::move(player)),
      m_matte(keyer ? keyer->choice() : MatteChoice{}),
      m_keyer(std::move(keyer)),
      m_input(std::move(input)),
      m_frames(std::make_unique<FrameRunner>([this](const FrameRequest& r) { return render(r); })) {
    m_facts.matte = matteName(m_matte);
}

PluginRunner::~PluginRunner() {
    // The teardown is posted because the context is current only on the runner's thread, and the
    // instance needs that context to deinstantiate.
    m_frames->post([this] {
        finishRecording();
        if (m_instance) {
            // Caught here so that a failing deinstantiate still lets the instance be dropped, the
            // plug-in's log forwarded and the context released.
            try {
                m_session.makeCurrent();
                m_instance->deinstantiate();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "okview: %s\n", e.what());
            }
            m_instance.reset();
        }
        tools::common::forwardPluginLog();
        host::GlContext::releaseCurrent();
    });
    m_frames.reset();  // runs the task above, then stops the thread
}

std::vector<host::ParamInfo> PluginRunner::start(int width, int height) {
    std::promise<std::vector<host::ParamInfo>> done;
    // Capturing locals by reference works only because start() waits on the future below before
    // returning. An exception travels through the promise and is rethrown to the caller by get().
    m_frames->post([&] {
        try {
            m_session.startGl(width, height, false);
            m_width = width;
            m_height = height;
            updateFacts();
            done.set_value(m_session.parametersWithDisplayNames(width, height));
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    return done.get_future().get();
}

void PluginRunner::notice(std::string text, bool error) {
    if (error) std::fprintf(stderr, "okview: %s\n", text.c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.push_back({std::move(text), error});
}

std::vector<RunnerNotice> PluginRunner::takeNotices() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RunnerNotice> notices;
    notices.swap(m_notices);
    return notices;
}

RunnerFacts PluginRunner::facts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_facts;
}

// Copies runner-thread state into the facts the window may read. Call it after changing the size,
// input, matte or recorder, or the window keeps showing the old values.
void PluginRunner::updateFacts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_facts.width = m_width;
    m_facts.height = m_height;
    m_facts.input = m_input;
    m_facts.matte = matteName(m_matte);
    m_facts.recording = m_recorder != nullptr;
    m_facts.recordedFrames = m_recorder ? m_recorder->frames() : 0;
}

// The old instance goes before the new one is made. If making it throws, m_instance stays null and
// render() answers requests with an error until a later rebuild, resize or open succeeds.
void PluginRunner::newInstance(const std::vector<tools::common::ParamSetting>& values) {
    m_session.makeCurrent();
    if (m_instance) m_instance->deinstantiate();
    m_instance.reset();
    m_instance = m_session.newInstance(values);  // history starts again too
}

void PluginRunner::rekey() {
    m_keyer.reset();
    if (m_matte.spec.kind != tools::common::MatteSpec::Kind::None) {
        try {
            m_keyer = std::make_unique<MatteKeyer>(m_matte, *m_player);
        } catch (const std::exception& e) {
            notice(std::string(e.what()) + " (no matte)", true);
            // Clearing the choice as well keeps the next resize or new input from trying the same
            // failing matte again.
            m_matte = {};
        }
    }
    updateFacts();
}

void PluginRunner::setMatte(MatteChoice choice) {
    m_frames->post([this, choice = std::move(choice)] {
        // Compared before m_matte is overwritten. Adjusting a matte of the same kind stays quiet,
        // and a failed switch leaves no keyer, so only the error from rekey() is shown.
        const bool sameKind = choice.spec.kind == m_matte.spec.kind;
        m_matte = choice;
        rekey();
        if (!sameKind && m_keyer) notice("matte " + matteName(m_matte), false);
    });
}

// The source frame as the plug-in gets it: keyed by the matte, or with its own alpha (then
// an opaque input is said once, as okrender says it).
const tools::common::Image& PluginRunner::keyedFrame(long index) {
    const tools::common::Image& frame = m_player->frameAt(index);
    if (m_keyer) {
        const tools::common::Image& keyed = m_keyer->key(frame, index, *m_player);
        for (const std::string& warning : m_keyer->takeWarnings()) {
            std::fprintf(stderr, "okview: warning: %s\n", warning.c_str());
            notice("warning: " + warning, false);
        }
        return keyed;
    }
    if (!m_opaqueChecked) {
        // Set before the test so the check runs once per opened input. With a keyer in use it
        // waits until the first unkeyed frame; a resize does not repeat it.
        m_opaqueChecked = true;
        if (tools::common::needsOpaqueNote(m_player->info(), frame)) {
            std::fprintf(stderr, "okview: note: %s\n", tools::common::kOpaqueInputNote);
            notice(std::string("note: ") + tools::common::kOpaqueInputNote, false);
        }
    }
    return frame;
}

void PluginRunner::rebuild(std::vector<tools::common::ParamSetting> values) {
    m_frames->post([this, values = std::move(values)] {
        try {
            newInstance(values);
        } catch (const std::exception& e) {
            notice(e.what(), true);
        }
    });
}

void PluginRunner::resize(int width, int height, double fps,
                          std::vector<tools::common::ParamSetting> values) {
    m_frames->post([this, width, height, fps, values = std::move(values)] {
        try {
            // Both checks come before anything is torn down, so a size such as 0x1080 or an
            // unchanged one leaves the instance and a running recording as they were.
            if (width < 1 || height < 1 || width > 16384 || height > 16384)
                throw Error("render size must be 1 to 16384 pixels each way");
            if (width == m_width && height == m_height) return;
            finishRecording();  // a video keeps one size
            m_session.makeCurrent();
            if (m_instance) m_instance->deinstantiate();
            m_instance.reset();
            m_session.resizeTarget(width, height);
            // The new player is built from the old one's info before the assignment destroys the
            // old one, so the input need not be probed again.
            m_player = std::make_unique<SourcePlayer>(m_player->info(), width, height, fps, m_startSeconds,
                                                      m_ffmpeg);
            m_width = width;
            m_height = height;
            // Has to follow the player swap, since the keyer is built from the current player.
            rekey();
            newInstance(values);
            notice("render size " + std::to_string(width) + "x" + std::to_string(height), false);
        } catch (const std::exception& e) {
            notice(e.what(), true);
        }
    });
}

void PluginRunner::open(std::string input, int width, int height, double fps,
                        std::vector<tools::common::ParamSetting> values) {
    m_frames->post([this, input = std::move(input), width, height, fps, values = std::move(values)] {
        try {
            finishRecording();
            // Probing can throw, and at this point the old player and instance are still in place,
            // so a bad path leaves the previous input playing. The recording has already been
            // finished by then.
            const tools::common::InputInfo info = tools::common::probeInput(resolveCamera(input), m_ffmpeg);
            m_player = std::make_unique<SourcePlayer>(info, width, height, fps, m_startSeconds, m_ffmpeg);
            // Keeps the input as it was given, so "camera" is shown as camera and not as the
            // device it resolved to.
            m_input = input;
            m_opaqueChecked = false;
            rekey();
            newInstance(values);
            notice("playing " + input, false);
        } catch (const std::exception& e) {
            notice(e.what(), true);
        }
    });
}

void PluginRunner::startRecording(std::string path, double fps, tools::common::Background background) {
    m_frames->post([this, path = std::move(path), fps, background] {
        try {
            // The previous output is completed before a new one opens, which matters when both use
            // the same path.
            finishRecording();
            m_recorder = std::make_unique<Recorder>(path, m_width, m_height, fps, m_ffmpeg, background);
            updateFacts();
            notice("recording " + m_recorder->sink().describe() + " (every frame, real time off)", false);
        } catch (const std::exception& e) {
            notice(e.what(), true);
        }
    });
}

void PluginRunner::stopRecording() {
    m_frames->post([this] { finishRecording(); });
}

void PluginRunner::discardRecording() {
    m_frames->post([this] {
        m_recorder.reset();  // a sink destroyed unfinished removes its files
        updateFacts();
    });
}

// Does nothing without a recorder and turns a failed finish into a notice, so resize(), open() and
// the destructor can call it and carry on. The recorder is dropped either way. Runner thread only.
void PluginRunner::finishRecording() {
    if (!m_recorder) return;
    try {
        notice(m_recorder->finish(), false);
    } catch (const std::exception& e) {
        notice(e.what(), true);
    }
    m_recorder.reset();
    updateFacts();
}

FrameResult PluginRunner::render(const FrameRequest& request) {
    FrameResult result;
    result.sourceIndex = request.sourceIndex;
    result.hostSeconds = request.hostSeconds;
    const std::string name = "frame " + std::to_string(request.sourceIndex);
    try {
        m_session.makeCurrent();
        if (!m_instance) throw Error("no instance of the plug-in (" + name + ")");
        const auto& params = m_session.parameters();
        // A refused setting is reported but does not stop the frame; the remaining changes are
        // still applied.
        for (const auto& change : request.changes)
            if (!tools::common::applySetting(*m_instance, change)) {
                std::string line = tools::common::formatSettings(params, {change}, {});
                while (!line.empty() && line.back() == '\n') line.pop_back();
                notice("the plug-in refused " + line, true);
            }
        // The frame as it came in, for a picture shown over its own source (taken before the
        // keyer, which may reuse the player's frame).
        result.source = m_player->frameAt(request.sourceIndex);
        // This asks the player for the same index a second time. The player returns the frame it
        // already holds, so a live camera does not move on between the two calls.
        const tools::common::Image& input = keyedFrame(request.sourceIndex);
        tools::common::HostTime time;
        time.seconds = request.hostSeconds;
        time.sendBeats = request.sendBeats;
        time.bpm = request.bpm;
        time.barPhase = request.barPhase;
        // Times the plug-in's render call alone, leaving out decoding, keying and reading the
        // displays.
        const auto t0 = std::chrono::steady_clock::now();
        result.output = m_session.renderFrameAt(*m_instance, input, time, name);
        result.milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        result.displays.reserve(params.size());
        // One text per parameter in the session's order, so position i here belongs to parameter
        // i.
        for (const auto& p : params) result.displays.push_back(m_instance->getParameterDisplay(p.index));
    } catch (const std::exception& e) {
        // A failed frame returns before the recorder is reached, so it is not written and the
        // recording goes on: 100 requests with one failure give 99 recorded frames.
        result.output = {};
        result.error = e.what();
        return result;
    }
    if (m_recorder) {
        try {
            m_recorder->write(result.output, result.source);
        } catch (const std::exception& e) {
            notice(std::string(e.what()) + " (recording abandoned)", true);
            m_recorder.reset();  // removes what it wrote
        }
        // Publishes the new frame count, or the end of the recording if the write above failed.
        // The rendered frame is returned in both cases.
        updateFacts();
    }
    return result;
}
}  // namespace tools::viewer
