#include "tools/viewer/SourcePlayer.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace tools::viewer {

namespace fs = std::filesystem;

namespace {

// Reading ahead is cheaper than reopening a video (a new ffmpeg seeking from a key frame) for
// a few seconds of frames; every other input opens at any time for nothing.
constexpr double kVideoReadAheadSeconds = 3.0;

std::vector<std::string> videoDevices() {
    std::vector<std::string> devices;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) == 0) devices.push_back(entry.path().string());
    }
    std::sort(devices.begin(), devices.end());
    return devices;
}

}  // namespace

std::string resolveCamera(const std::string& input) {
    if (input != "camera") return input;
    const auto devices = videoDevices();
    if (devices.empty())
        throw tools::common::Error("no camera: there is no /dev/video* device on this machine");
    return devices.front();
}

bool cameraPresent() { return !videoDevices().empty(); }

SourcePlayer::SourcePlayer(InputInfo info, int width, int height, double fps, double startSeconds,
                           std::string ffmpeg)
    : m_info(std::move(info)),
      m_width(width),
      m_height(height),
      m_fps(fps),
      m_startSeconds(startSeconds),
      m_ffmpeg(std::move(ffmpeg)) {
    if (m_info.kind == InputInfo::Kind::PngSequence && m_info.frameCount > 0) {
        const long skipped = static_cast<long>(m_startSeconds * m_fps + 0.5);
        m_loopFrames = std::max(1L, static_cast<long>(m_info.frameCount) - skipped);
    }
}

bool SourcePlayer::live() const { return m_info.path.rfind("/dev/", 0) == 0; }

void SourcePlayer::reopen(long index) {
    m_source.reset();  // a video's ffmpeg ends before the next one starts
    m_source = tools::common::openSource(m_info, m_width, m_height, m_fps,
                                         m_startSeconds + static_cast<double>(index) / m_fps, m_ffmpeg);
    m_next = index;
}

const Image& SourcePlayer::frameAt(long index) {
    index = std::max(0L, index);
    if (live()) {
        // A camera cannot seek: every new frame number takes the next frame it delivers.
        if (!m_source) reopen(0);
        if (m_currentIndex < 0 || index != m_lastAsked) {
            auto frame = m_source->next();
            if (!frame)
                throw tools::common::Error("the camera " + m_info.path + " stopped delivering frames");
            m_current = std::move(*frame);
            m_currentIndex = index;
        }
        m_lastAsked = index;
        return m_current;
    }
    // A still is the same picture at every time.
    if (m_info.kind == InputInfo::Kind::Png && m_currentIndex >= 0) return m_current;

    long want = m_loopFrames > 0 ? index % m_loopFrames : index;
    if (want == m_currentIndex) return m_current;
    const bool video = m_info.kind == InputInfo::Kind::Video;
    const long readAhead = video ? static_cast<long>(kVideoReadAheadSeconds * m_fps) : 1;
    if (!m_source || want < m_next || want - m_next > readAhead) reopen(want);
    bool reopenedAtStart = false;
    while (m_next <= want) {
        auto frame = m_source->next();
        if (!frame) {
            if (m_next == 0 || reopenedAtStart)
                throw tools::common::Error("the input \"" + m_info.path + "\" has no frames");
            // The end: now the loop's length is known.
            m_loopFrames = m_next;
            want %= m_loopFrames;
            reopen(want);
            reopenedAtStart = want == 0;
            continue;
        }
        m_current = std::move(*frame);
        m_currentIndex = m_next++;
    }
    return m_current;
}

}  // namespace tools::viewer
