// Frames of any renderer input by clip frame number, for a clock that can pause, step, run at
// another speed or skip frames in real time: the renderer's sources are read in order, so a
// jump forward is read through (or reopened at the new time when that is cheaper), a jump back
// reopens, and a finite input loops. A live camera gives its newest frame for each new number.
#pragma once

#include <memory>
#include <string>

#include "tools/common/FrameSource.h"

namespace tools::viewer {

using tools::common::Image;
using tools::common::InputInfo;

class SourcePlayer {
public:
    // Opens nothing yet; the first frameAt() does. startSeconds is clip time of frame 0.
    SourcePlayer(InputInfo info, int width, int height, double fps, double startSeconds, std::string ffmpeg);

    // Straight-alpha frame for clip frame `index` (>= 0) at the player's size. Throws
    // tools::common::Error when the input cannot be read or has no frames at all.
    const Image& frameAt(long index);

    const InputInfo& info() const { return m_info; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    double fps() const { return m_fps; }
    double startSeconds() const { return m_startSeconds; }
    const std::string& ffmpeg() const { return m_ffmpeg; }
    // Frames in one loop, once the end has been seen (or known from the input); -1 before.
    long loopFrames() const { return m_loopFrames; }
    bool live() const;

private:
    void reopen(long index);

    InputInfo m_info;
    int m_width, m_height;
    double m_fps, m_startSeconds;
    std::string m_ffmpeg;
    std::unique_ptr<tools::common::FrameSource> m_source;
    long m_next = 0;  // number of the frame next() returns
    long m_currentIndex = -1;
    long m_lastAsked = -1;
    long m_loopFrames = -1;
    Image m_current;
};

// "camera" -> the first /dev/video* device; anything else unchanged. Throws tools::common::Error
// when "camera" is asked for and there is none.
std::string resolveCamera(const std::string& input);
// True when a V4L2 device is present.
bool cameraPresent();

}  // namespace tools::viewer
