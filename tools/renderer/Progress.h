// Progress while rendering (a bar with frames per second and time left on a terminal, else a
// plain line once a second, for logs and scripts) and the timing summary printed at the end.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tools::renderer {

bool stderrIsTerminal();

class Progress {
public:
    // total <= 0: unknown length (a video read to its end); the bar then shows a count only.
    Progress(std::string label, int total, bool enabled, bool terminal = stderrIsTerminal());
    ~Progress();
    // Called after each frame; redraws the bar at most ten times a second, or prints a plain
    // line when a second has passed since the last one.
    void frameDone(int done);
    // Clears the bar line so later messages start on a clean line.
    void clear();

    // The line the bar shows, without the carriage return (kept apart for tests).
    static std::string barLine(const std::string& label, int done, int total, double fps, double secondsLeft,
                               int width);
    // "okrender: render 30/90 frames, 29.8 fps, 3 s left" (no terminal needed).
    static std::string plainLine(const std::string& label, int done, int total, double fps,
                                 double secondsLeft);

private:
    std::string m_label;
    int m_total;
    bool m_enabled;
    bool m_terminal;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start, m_lastDraw;
};

// True when standard error is a terminal (and TERM is not "dumb").

// Wall time of every frame of a render (what one more frame costs, every stage included).
class FrameTimes {
public:
    void add(double milliseconds) { m_ms.push_back(milliseconds); }
    bool empty() const { return m_ms.empty(); }
    double median() const;
    double worst() const;
    // "90 frames, median 12.3 ms, worst 40.1 ms per frame (81.3 fps at the median)"
    std::string summary() const;

private:
    std::vector<double> m_ms;
};

}  // namespace tools::renderer
