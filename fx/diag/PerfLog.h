// The performance log: switched on by FX_PERF or a "perf_on" marker in one of the user's
// folders (looked at again every 3 seconds, so a running host can turn it on and off), every
// instance appends one line every 5 seconds to "perf.log" with the output size, the render scale,
// the frame rate and the GPU and CPU time per frame. GPU time comes from a ring of four timestamp
// pairs that are read only once the GPU has them, so measuring never stalls the pipeline.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fx::diag {

// Monotonic seconds. Injectable so tests can drive time without sleeping.
using PerfClock = std::function<double()>;
double steadySeconds();

// The GL query calls the log makes, behind a table so tests can watch how results are read.
struct PerfQueryApi {
    void (*generate)(int count, std::uint32_t* names);
    void (*remove)(int count, const std::uint32_t* names);
    void (*writeTimestamp)(std::uint32_t name);   // GL_TIMESTAMP into the query, not waiting
    bool (*resultAvailable)(std::uint32_t name);  // GL_QUERY_RESULT_AVAILABLE, never waits
    std::uint64_t (*result)(std::uint32_t name);  // GL_QUERY_RESULT: only once available
};
// The real calls; needs the GL entry points loaded.
const PerfQueryApi& glPerfQueries();

// The plug-in's display name as registered with the host; printed in every line.
void setPerfPluginName(const std::string& name);
const std::string& perfPluginName();

// One line of the log, "\n" included. The name is cut to 16 characters; a negative GPU average
// means "no sample in this window".
std::string formatPerfLine(const std::string& timestamp, const std::string& name, int width, int height,
                           float renderScale, double framesPerSecond, double gpuAverageMs, double gpuMaxMs,
                           double cpuAverageMs, double cpuMaxMs);

// What the last process-wide look at the environment and the markers found. Shared by every
// instance in the process and unlocked: hosts render all instances on one thread.
struct PerfSwitch {
    double nextCheck = 0.0;
    bool on = false;
    std::string folder;
    std::vector<std::string> candidates;  // built on first use, kept while not empty

    // Re-reads FX_PERF and the markers when due (every 3 seconds, or when the clock went back).
    void refresh(double now);
};
PerfSwitch& processPerfSwitch();

// The statistics of the lines being accumulated.
struct PerfWindow {
    double start = 0.0;
    double nextWrite = 0.0;
    double cpuSumMs = 0.0;
    double cpuMaxMs = 0.0;
    double gpuSumMs = 0.0;
    double gpuMaxMs = 0.0;
    int frames = 0;
    int gpuSamples = 0;
};

// Per-instance state. Creates GL objects only in begin() and deletes them only in release().
class PerfLog {
public:
    static constexpr int kSlots = 4;
    static constexpr double kCheckSeconds = 3.0;
    static constexpr double kLineSeconds = 5.0;

    explicit PerfLog(PerfClock clock = steadySeconds, const PerfQueryApi* queries = nullptr);

    // Near the start of a frame, after the host viewport is known.
    void begin();
    // The last step of a frame that reached the end of the pipeline.
    void end(int viewportWidth, int viewportHeight, float renderScale);
    // GL de-initialisation: deletes the query objects. The switch and the window stay.
    void release();

    bool enabled() const { return m_enabled; }
    bool queriesCreated() const { return m_queriesCreated; }
    const std::string& folder() const { return m_folder; }
    const PerfWindow& window() const { return m_window; }
    int pendingSlots() const;

private:
    void resetWindow(double now);
    void collectGpuResults();
    void writeLine(double now, int width, int height, float renderScale);

    PerfClock m_clock;
    const PerfQueryApi* m_queries;

    bool m_enabled = false;
    bool m_queriesCreated = false;
    std::uint32_t m_start[kSlots] = {};
    std::uint32_t m_end[kSlots] = {};
    bool m_pending[kSlots] = {};
    int m_slot = 0;
    double m_nextCheck = 0.0;
    double m_frameStart = 0.0;
    PerfWindow m_window;
    std::string m_folder;
};

}  // namespace fx::diag
