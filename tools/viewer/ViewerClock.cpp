/*
 * Keeps one fractional frame position, from which the source frame, host time and bar phase of a
 * request are all derived. In real time tick() moves it; when stepping, nextFrame() does.
 */
#include "tools/viewer/ViewerClock.h"

#include <algorithm>
#include <cmath>

#include "tools/common/HostSession.h"

namespace tools::viewer {

namespace {
constexpr double kMaxRealTimeStepSeconds = 0.5;
}

void ViewerClock::tick(double nowSeconds) {
    // The first call only sets the start. At 30 fps and speed 1, a 2 s stall adds 15 frames, not
    // 60.
    const double dt = m_lastTick < 0 ? 0.0 : std::min(nowSeconds - m_lastTick, kMaxRealTimeStepSeconds);
    m_lastTick = nowSeconds;
    if (playing && realTime) m_framePos += dt * m_fps * speed;
}

FrameRequest ViewerClock::nextFrame() {
    if (m_stepRequested) {
        m_framePos = std::floor(m_framePos + 1e-9) + 1;
        // Without a request sent since restart() or setFrame(), the position stays, so that frame
        // itself is shown first.
        m_stepRequested = false;
    } else if (playing && !realTime && m_sent) {
        m_framePos += speed;
    }
    m_sent = true;
    FrameRequest request;
    request.sourceIndex = sourceIndex();
    request.hostSeconds = hostSeconds();
    request.sendBeats = sendBeats;
    request.bpm = bpm;
    request.barPhase = barPhase();
    return request;
}

long ViewerClock::sourceIndex() const { return static_cast<long>(std::floor(m_framePos + 1e-9)); }

float ViewerClock::barPhase() const {
    tools::common::HostClock clock;
    clock.bpm = bpm;
    clock.beatsPerBar = beatsPerBar;
    return clock.barPhaseAtTime(hostSeconds());
}

void ViewerClock::tap(double nowSeconds) {
    if (!m_taps.empty() && nowSeconds - m_taps.back() > 2.0) m_taps.clear();  // a pause starts a new count
    m_taps.push_back(nowSeconds);
    if (m_taps.size() > 5) m_taps.erase(m_taps.begin());
    if (m_taps.size() >= 2) {
        // Averages over the kept taps: 0, 0.5 and 1.0 s give 0.5 s, so 120 bpm.
        const double interval = (m_taps.back() - m_taps.front()) / static_cast<double>(m_taps.size() - 1);
        if (interval > 0) bpm = static_cast<float>(std::clamp(60.0 / interval, 20.0, 300.0));
    }
}

}  // namespace tools::viewer
