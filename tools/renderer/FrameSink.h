// Where rendered frames go: one PNG (the last frame), a numbered PNG sequence, or a video
// encoded by an ffmpeg child process fed raw RGBA over a pipe. Nothing appears under a final
// name until finish() succeeds; a sink destroyed without finish() removes what it wrote.
#pragma once

#include <memory>
#include <string>

#include "tools/renderer/Image.h"

namespace tools::renderer {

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
};

// Chooses by the name: a %d-like field -> PNG sequence; .png -> one PNG; .mp4 / .m4v / .mkv
// (H.264), .mov (ProRes 4444 with alpha), .webm (VP9 with alpha) -> ffmpeg. Throws Error for
// anything else, listing what is supported. The output's location is tested by creating its
// temporary file at once: an unwritable place is reported before any frame is rendered.
std::unique_ptr<FrameSink> openSink(const std::string& path, int width, int height, double fps,
                                    const std::string& ffmpeg);

}  // namespace tools::renderer
