// Where rendered frames go: one PNG (the last frame), a numbered PNG sequence, or a video
// encoded by an ffmpeg child process fed raw RGBA over a pipe. Nothing appears under a final
// name until finish() succeeds; a sink destroyed without finish() removes what it wrote.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/common/Image.h"

namespace tools::common {

// The sound that goes with a render: a stretch of a file's first sound stream.
struct SoundSpan {
    std::string path;   // the file the sound is read from
    std::string codec;  // its codec as ffmpeg names it: kept as it is where the container takes it
    double startSeconds = 0;
    double seconds = 0;  // the rendered span: frames / fps
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void write(const Image& frame) = 0;
    // Completes the output and moves it under its final name(s).
    virtual void finish() = 0;
    // Whether frames must arrive opaque (composited): formats without an alpha channel.
    virtual bool needsOpaque() const = 0;
    virtual std::string describe() const = 0;
    // What the output changes about the frames (an odd size padded for H.264), or empty.
    virtual std::string note() const { return {}; }
    // Whether the format carries sound (the video containers), and what became of the sound it
    // was given ("aac, copied"; "pcm_s16le, re-encoded as aac"), empty when it was given none.
    virtual bool takesSound() const { return false; }
    virtual std::string sound() const { return {}; }
};

// Chooses by the name: a %d-like field -> PNG sequence; .png -> one PNG; .mp4 / .m4v / .mkv
// (H.264), .mov (ProRes 4444 with alpha), .webm (VP9 with alpha) -> ffmpeg. Throws Error for
// anything else, listing what is supported. The output's location is tested by creating its
// temporary file at once: an unwritable place is reported before any frame is rendered.
// sound, when given, goes into a video container beside the frames (a PNG takes none).
// "-": a stream on standard output that ffmpeg reads from its standard input (NUT with raw
// RGBA frames, straight alpha, and 16-bit PCM sound).
std::unique_ptr<FrameSink> openSink(const std::string& path, int width, int height, double fps,
                                    const std::string& ffmpeg, const SoundSpan* sound = nullptr);

// Keeps standard output for the stream of "-o -": from the first call on, whatever else the
// process prints there (a plug-in's own messages) goes to standard error instead. Returns the
// descriptor the stream goes to.
int reserveStandardOutput();

// How ffmpeg writes a sound of `codec` into the container of `extension` (".mp4", ".mkv", ".mov",
// ".webm"): {"-c:a", "copy"} where the container takes the codec as it is, else the arguments
// of the container's usual codec. Empty for an extension that carries no sound.
std::vector<std::string> soundCodecArguments(const std::string& extension, const std::string& codec);

}  // namespace tools::common
