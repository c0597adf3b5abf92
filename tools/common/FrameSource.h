// Where the frames handed to the plug-in come from: the built-in performer, a PNG still, a
// numbered PNG sequence, or any video ffmpeg can decode. Every source yields straight-alpha
// frames at the render size, top row first.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/Image.h"

namespace tools::common {

struct InputInfo {
    enum class Kind {
        Performer,
        PerformerOnBlack,
        PerformerOnGreen,
        Png,
        PngSequence,
        Video
    } kind = Kind::Performer;
    std::string path;  // file, or printf-style pattern for a sequence
    int width = 0;     // the input's own size (0 for the performer: any size)
    int height = 0;
    double fps = 0;              // the input's own frame rate when it has one
    int frameCount = -1;         // frames available, -1 when unknown or endless
    double durationSeconds = 0;  // a video's length when its container states one
    int firstNumber = 0;         // first number of a sequence
    std::string audioCodec;      // a video's first sound stream (ffmpeg's codec name); empty: none
    double audioSeconds = 0;     // its length when the container states one
};

// "performer" (the default), "performer-black", "performer-green", a .png file, a pattern with %d / %04d
// (a numbered PNG sequence), "-" (a stream on standard input, read to its end into a temporary
// file first), or any other file (decoded by ffmpeg). Checks that the input exists and reads its
// size; throws Error with a clear message otherwise.
InputInfo probeInput(const std::string& source, const std::string& ffmpeg);

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame, or nothing at the end of a finite input. Throws Error on a read failure.
    virtual std::optional<Image> next() = 0;
    // After the end: why the input ended before its stated length (the decoder's own words and
    // the frames read), or empty when it ended cleanly.
    virtual std::string endReport() const { return {}; }
};

// A source for the probed input at the render size and rate, starting startSeconds into the
// clip (stills repeat for ever).
std::unique_ptr<FrameSource> openSource(const InputInfo& info, int width, int height, double fps,
                                        double startSeconds, const std::string& ffmpeg);

// "a_%04d.png" with number 7 -> "a_0007.png". A single %d-like field is expected.
std::string formatSequenceName(const std::string& pattern, int number);
bool isSequencePattern(const std::string& path);
// The files of a sequence numbered first .. first + count - 1 that exist, found with one look
// at the folder (a long sequence is not tested name by name).
std::vector<std::string> existingSequenceFiles(const std::string& pattern, int first, int count);

}  // namespace tools::common
