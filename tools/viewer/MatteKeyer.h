// The matte okview puts on each source frame before the plug-in sees it: okrender's keyers,
// one frame at a time by clip frame number, so a played, paused or stepped frame is keyed
// exactly as okrender keys it. The runner's thread owns the keyer; a new choice, input or size
// makes a new one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/common/Matte.h"
#ifdef OK_PERSON_MATTE
#include "tools/common/PersonMatte.h"
#endif
#include "tools/viewer/SourcePlayer.h"

namespace tools::viewer {

// A matte as chosen on the command line or in the panel: the keyer, and for plate and file
// the file it reads, already probed.
struct MatteChoice {
    tools::common::MatteSpec spec;
    InputInfo clip;
};

// Parses as okrender's --matte does and probes the file of plate and file; throws
// tools::common::Error with okrender's words. Empty text: no matte.
MatteChoice chooseMatte(const std::string& text, const std::string& ffmpeg);

// Short name for the panel and the status line ("chroma", "plate empty.png").
std::string matteName(const MatteChoice& choice);

class MatteKeyer {
public:
    // For frames of `input` as its player gives them (size, rate, start). Throws tools::common::Error
    // for a choice that cannot follow this input (auto on a live camera).
    MatteKeyer(MatteChoice choice, const SourcePlayer& input);

    // The input's frame `index` (as the player returned it) with the matte's alpha; a matte
    // clip gives its frame for the same moment of the input's loop. Throws tools::common::Error
    // when the matte cannot be made (a matte clip shorter than the input, an unreadable plate).
    const Image& key(const Image& frame, long index, const SourcePlayer& input);

    const MatteChoice& choice() const { return m_choice; }
    // What the matte found wrong with itself since the last call (coverage, scene estimate).
    std::vector<std::string> takeWarnings() const { return m_maker->takeWarnings(); }

private:
    MatteChoice m_choice;
    std::unique_ptr<tools::common::MatteMaker> m_maker;
    std::unique_ptr<SourcePlayer> m_clip;  // file: the matte clip, seeking and looping with the input
#ifdef OK_PERSON_MATTE
    std::unique_ptr<tools::common::PersonKeyer> m_person;  // person: the model and its smoothing
    long m_lastIndex = -1;
#endif
    Image m_keyed;
};

}  // namespace tools::viewer
