/*
 * Turns a matte choice into keyed source frames. chooseMatte() parses the text and probes the file
 * it names. The constructor then builds the maker and, for a matte file, a second player with the
 * input's size, rate and start. After that key() copies each frame, applies the matte to the copy
 * and shows both to the maker, which also supplies the empty scene for plate and auto.
 */
#include "tools/viewer/MatteKeyer.h"

#include <climits>
#include <filesystem>

namespace tools::viewer {

using tools::common::Error;
using tools::common::MatteSpec;

namespace {

// auto on an endless input (the built-in performer): the empty scene from this much of it.
constexpr double kEndlessSceneSeconds = 10.0;

bool readsScene(const MatteSpec& spec) {
    return spec.kind == MatteSpec::Kind::Plate || spec.kind == MatteSpec::Kind::Auto;
}

}  // namespace

MatteChoice chooseMatte(const std::string& text, const std::string& ffmpeg) {
    MatteChoice choice;
    if (text.empty()) return choice;
    choice.spec = tools::common::parseMatte(text);
    if (!choice.spec.path.empty()) choice.clip = tools::common::probeInput(choice.spec.path, ffmpeg);
    return choice;
}

std::string matteName(const MatteChoice& choice) {
    const std::string file = std::filesystem::path(choice.spec.path).filename().string();
    switch (choice.spec.kind) {
        case MatteSpec::Kind::None: return "none";
        case MatteSpec::Kind::Chroma: return "chroma";
        case MatteSpec::Kind::Plate: return "plate " + file;
        case MatteSpec::Kind::Auto: return "auto";
        case MatteSpec::Kind::File: return "file " + file;
        case MatteSpec::Kind::Luma: return "luma";
        case MatteSpec::Kind::Person: return "person";
    }
    return "none";
}

MatteKeyer::MatteKeyer(MatteChoice choice, const SourcePlayer& input) : m_choice(std::move(choice)) {
    const MatteSpec& spec = m_choice.spec;
    if (spec.kind == MatteSpec::Kind::Auto && input.live())
        throw Error("--matte auto needs a clip to estimate the empty scene from; a live camera cannot be read "
                    "twice (use plate:FILE with a still of the empty scene)");
    // The returned function holds copies of the size, rate, start and ffmpeg path, so it does not
    // depend on the player afterwards. Building it opens nothing; each call opens the source anew.
    const auto openAt = [&input](const InputInfo& info) {
        return
            [info, w = input.width(), h = input.height(), fps = input.fps(), start = input.startSeconds(),
             ffmpeg = input.ffmpeg()] { return tools::common::openSource(info, w, h, fps, start, ffmpeg); };
    };
    // auto: one whole loop of a clip (the maker stops at its end), a stretch of an endless one.
    const bool endless = input.info().kind == InputInfo::Kind::Performer ||
                         input.info().kind == InputInfo::Kind::PerformerOnBlack ||
                         input.info().kind == InputInfo::Kind::PerformerOnGreen;
    // At 30 frames a second the endless limit is 10 * 30 = 300 frames; for a clip INT_MAX leaves
    // the clip's own end to decide.
    const int frames = endless ? static_cast<int>(kEndlessSceneSeconds * input.fps()) : INT_MAX;
    m_maker = std::make_unique<tools::common::MatteMaker>(spec, openAt(input.info()), frames,
                                                          openAt(m_choice.clip));
    if (spec.kind == MatteSpec::Kind::File)
        m_clip = std::make_unique<SourcePlayer>(m_choice.clip, input.width(), input.height(), input.fps(),
                                                input.startSeconds(), input.ffmpeg());
#ifdef OK_PERSON_MATTE
    if (spec.kind == MatteSpec::Kind::Person)
        m_person = std::make_unique<tools::common::PersonKeyer>(spec.personThreshold);
#endif
}

const Image& MatteKeyer::key(const Image& frame, long index, const SourcePlayer& input) {
    const MatteSpec& spec = m_choice.spec;
    const Image* matte = nullptr;
    if (m_clip) {
        const long loop = input.loopFrames();
        // Wraps the index so the matte restarts with the input: in a loop of 100, frame 250 takes
        // matte frame 50. A loop length of 0 or less leaves the index as it is.
        const long at = loop > 0 ? index % loop : index;
        matte = &m_clip->frameAt(at);
        // With an input loop of 100 and a matte of 80 frames, position 79 still passes and 80
        // throws.
        if (m_clip->loopFrames() > 0 && at >= m_clip->loopFrames())
            throw Error("the matte \"" + spec.path + "\" ended after " + std::to_string(m_clip->loopFrames()) +
                        " frames, before the input; a matte clip needs a frame for every input frame");
    }
    // Keying changes this copy, so the caller's frame stays as it came. The returned reference
    // points to the member, and the next call overwrites it.
    m_keyed = frame;
#ifdef OK_PERSON_MATTE
    if (m_person) {
        // A jump (a seek, the loop's restart) is a cut: the score starts again from that frame.
        if (index != m_lastIndex + 1) m_person->reset();
        // The last index starts at -1, so frame 0 follows on without a reset. Keying the same
        // index twice is not consecutive and does reset.
        m_lastIndex = index;
        m_person->key(m_keyed);
        m_maker->noteKeyed(frame, m_keyed);
        return m_keyed;
    }
#endif
    tools::common::applyMatte(m_keyed, spec, readsScene(spec) ? &m_maker->emptyScene() : nullptr, matte);
    m_maker->noteKeyed(frame, m_keyed);  // the first frames only: the coverage check
    return m_keyed;
}

}  // namespace tools::viewer
