// The plug-in writes its per-section timing ("passes ms: stab 0.4 fields 2.1 ...") on standard
// error, where a host cannot otherwise see it. The tap puts a pipe in front of standard error:
// every line still reaches the terminal, and timing lines are kept for the live plot.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tools::viewer {

// One timing report: section names and milliseconds, in the order printed.
using SectionTimes = std::vector<std::pair<std::string, double>>;

// "passes ms: stab 0.4 fields 2.1" -> {{"stab", 0.4}, {"fields", 2.1}}; false for any other
// line (the prefix may follow other text, such as a log prefix).
bool parsePassTimes(const std::string& line, SectionTimes& out);

class StderrTap {
public:
    // Redirects standard error through the tap; does nothing when that fails.
    StderrTap();
    // Puts standard error back and drains what is left.
    ~StderrTap();
    StderrTap(const StderrTap&) = delete;
    StderrTap& operator=(const StderrTap&) = delete;

    // Timing reports since the last call, oldest first.
    std::vector<SectionTimes> takeReports();

private:
    void readLoop();

    int m_savedStderr = -1;
    int m_readFd = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<SectionTimes> m_reports;
};

}  // namespace tools::viewer
