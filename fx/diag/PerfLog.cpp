#include "fx/diag/PerfLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "fx/diag/UserFolders.h"

namespace fx::diag {

namespace {

constexpr std::size_t kNameChars = 16;
// A process-wide look at most every 3 seconds; a next check further ahead than this means the
// clock went back (or another clock set it), so look now rather than wait for it.
constexpr double kGlobalCheckHorizon = 10.0;

std::string& pluginName() {
    static std::string name;
    return name;
}

}  // namespace

double steadySeconds() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return static_cast<double>(ns) / 1e9;
}

void setPerfPluginName(const std::string& name) { pluginName() = name; }
const std::string& perfPluginName() { return pluginName(); }

std::string formatPerfLine(const std::string& timestamp, const std::string& name, int width, int height,
                           float renderScale, double framesPerSecond, double gpuAverageMs, double gpuMaxMs,
                           double cpuAverageMs, double cpuMaxMs) {
    static const char* const kFormat =
        "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n";
    const std::string shortName = name.substr(0, kNameChars);
    // The percentage is the single-precision product, as the host's scale value is a float.
    const float percent = renderScale * 100.0f;
    const int length = std::snprintf(nullptr, 0, kFormat, timestamp.c_str(), shortName.c_str(), width, height,
                                     static_cast<double>(percent), framesPerSecond, gpuAverageMs, gpuMaxMs,
                                     cpuAverageMs, cpuMaxMs);
    if (length <= 0) return {};
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&line[0], line.size(), kFormat, timestamp.c_str(), shortName.c_str(), width, height,
                  static_cast<double>(percent), framesPerSecond, gpuAverageMs, gpuMaxMs, cpuAverageMs,
                  cpuMaxMs);
    line.resize(static_cast<std::size_t>(length));
    return line;
}

void PerfSwitch::refresh(double now) {
    if (now < nextCheck && nextCheck <= now + kGlobalCheckHorizon) return;
    nextCheck = now + PerfLog::kCheckSeconds;
    folder.clear();
    on = std::getenv("FX_PERF") != nullptr;
    // Until some folder is known, look again each time: the environment may still change.
    if (candidates.empty()) candidates = candidatePerfFolders();
    for (const std::string& candidate : candidates) {
        if (entryExists(candidate + "perf_on")) {
            on = true;
            folder = candidate;
            break;
        }
    }
    if (on && folder.empty() && !candidates.empty()) folder = candidates.front();
}

PerfSwitch& processPerfSwitch() {
    static PerfSwitch s;
    return s;
}

PerfLog::PerfLog(PerfClock clock, const PerfQueryApi* queries)
    : m_clock(clock ? std::move(clock) : PerfClock(steadySeconds)), m_queries(queries) {}

int PerfLog::pendingSlots() const {
    return static_cast<int>(std::count(m_pending, m_pending + kSlots, true));
}

void PerfLog::resetWindow(double now) {
    m_window = PerfWindow{};
    m_window.start = now;
    m_window.nextWrite = now + kLineSeconds;
}

void PerfLog::begin() {
    const double now = m_clock();
    if (now >= m_nextCheck) {
        m_nextCheck = now + kCheckSeconds;
        PerfSwitch& global = processPerfSwitch();
        global.refresh(now);
        m_folder = global.folder;
        if (!global.on) {
            m_enabled = false;
            return;
        }
        if (!m_enabled) resetWindow(now);
        m_enabled = true;
    } else if (!m_enabled) {
        return;
    }
    m_frameStart = now;

    const PerfQueryApi& q = m_queries ? *m_queries : glPerfQueries();
    if (!m_queriesCreated) {
        std::uint32_t names[2 * kSlots] = {};
        q.generate(2 * kSlots, names);
        for (int i = 0; i < kSlots; ++i) {
            m_start[i] = names[2 * i];
            m_end[i] = names[2 * i + 1];
            m_pending[i] = false;
        }
        m_queriesCreated = true;
        m_slot = 0;
    }
    collectGpuResults();
    if (!m_pending[m_slot]) q.writeTimestamp(m_start[m_slot]);
}

void PerfLog::collectGpuResults() {
    const PerfQueryApi& q = m_queries ? *m_queries : glPerfQueries();
    for (int i = 0; i < kSlots; ++i) {
        if (!m_pending[i]) continue;
        // The end is written after the start, so it is the one to wait for; the start is asked
        // too so that no result is ever read before the GPU has it.
        if (!q.resultAvailable(m_end[i]) || !q.resultAvailable(m_start[i])) continue;
        const std::uint64_t startNs = q.result(m_start[i]);
        const std::uint64_t endNs = q.result(m_end[i]);
        m_pending[i] = false;
        if (startNs >= endNs) continue;  // a pair that does not move forward is no measurement
        const double ms = static_cast<double>(endNs - startNs) / 1e6;
        m_window.gpuSumMs += ms;
        m_window.gpuMaxMs = std::max(m_window.gpuMaxMs, ms);
        ++m_window.gpuSamples;
    }
}

void PerfLog::end(int viewportWidth, int viewportHeight, float renderScale) {
    if (!m_enabled) return;
    const double now = m_clock();
    if (m_queriesCreated && !m_pending[m_slot]) {
        const PerfQueryApi& q = m_queries ? *m_queries : glPerfQueries();
        q.writeTimestamp(m_end[m_slot]);
        m_pending[m_slot] = true;
        m_slot = (m_slot + 1) % kSlots;
    }
    const double cpuMs = (now - m_frameStart) * 1000.0;
    m_window.cpuSumMs += cpuMs;
    m_window.cpuMaxMs = std::max(m_window.cpuMaxMs, cpuMs);
    ++m_window.frames;
    if (m_window.nextWrite > now) return;
    writeLine(now, viewportWidth, viewportHeight, renderScale);
    // Also after a failed open: the next line covers the next 5 seconds, not a backlog.
    resetWindow(now);
}

void PerfLog::writeLine(double now, int width, int height, float renderScale) {
    const PerfWindow& w = m_window;
    const double fps = w.frames / std::max(now - w.start, 0.001);
    const double gpuAverage = w.gpuSamples > 0 ? w.gpuSumMs / w.gpuSamples : -1.0;
    const double cpuAverage = w.cpuSumMs / std::max(w.frames, 1);
    const std::string line = formatPerfLine(localTimeText(), perfPluginName(), width, height, renderScale,
                                            fps, gpuAverage, w.gpuMaxMs, cpuAverage, w.cpuMaxMs);
    appendToFile(m_folder + "perf.log", line);  // a lost line is not worth a report
}

void PerfLog::release() {
    if (m_queriesCreated) {
        const PerfQueryApi& q = m_queries ? *m_queries : glPerfQueries();
        q.remove(kSlots, m_start);
        q.remove(kSlots, m_end);
    }
    m_queriesCreated = false;
    std::fill(m_pending, m_pending + kSlots, false);
}

}  // namespace fx::diag
