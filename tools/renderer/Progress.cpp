/*
 * Measures a render's speed and reports it on standard error. Progress derives rate and time left
 * from the running count and the time since its construction, then hands them to barLine or
 * plainLine, which only build text. m_lastDraw limits how often either is printed, and m_drawn
 * records whether a bar is on screen to be erased. FrameTimes is separate: it collects durations
 * and sums them up on request.
 */
#include "tools/renderer/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tools::renderer {

// An unset TERM still counts as a terminal.
bool stderrIsTerminal() {
    const char* term = std::getenv("TERM");
    return ::isatty(2) && !(term && std::strcmp(term, "dumb") == 0);
}

Progress::Progress(std::string label, int total, bool enabled, bool terminal)
    : m_label(std::move(label)),
      m_total(total),
      m_enabled(enabled),
      m_terminal(terminal),
      m_start(std::chrono::steady_clock::now()),
      m_lastDraw(m_start) {}

Progress::~Progress() { clear(); }

std::string Progress::barLine(const std::string& label, int done, int total, double fps, double secondsLeft,
                              int width) {
    char tail[96];
    if (total > 0) {
        // The temporary string behind c_str() lives until the end of this full statement, so
        // snprintf can read it.
        std::snprintf(tail, sizeof tail, " %d/%d  %.1f fps  %s", done, total, fps,
                      secondsLeft >= 0
                          ? (std::to_string(static_cast<int>(std::ceil(secondsLeft))) + "s left").c_str()
                          : "");
    } else {
        std::snprintf(tail, sizeof tail, " %d frames  %.1f fps", done, fps);
    }
    std::string line = label + " [";
    if (total > 0) {
        // With width 30, 45 of 90 gives 15 marks. Capping done at total keeps width - filled from
        // going negative, which std::string would take as a huge length.
        const int filled = static_cast<int>(static_cast<long>(width) * std::min(done, total) / total);
        line += std::string(filled, '#') + std::string(width - filled, '-');
    } else {
        line += std::string(width, '?');
    }
    return line + "]" + tail;
}

std::string Progress::plainLine(const std::string& label, int done, int total, double fps,
                                double secondsLeft) {
    char text[160];
    const std::string count =
        total > 0 ? std::to_string(done) + "/" + std::to_string(total) : std::to_string(done);
    std::string name = label;
    while (!name.empty() && name.back() == ' ') name.pop_back();  // bar labels are padded
    std::snprintf(text, sizeof text, "okrender: %s %s frames, %.1f fps", name.c_str(), count.c_str(), fps);
    std::string line = text;
    if (secondsLeft >= 0)
        line += ", " + std::to_string(static_cast<long>(std::ceil(secondsLeft))) + " s left";
    return line;
}

// done is the running count, not an increment: 30 of 90 after 1.5 s gives 20 fps and 60 / 20 = 3 s
// left.
void Progress::frameDone(int done) {
    if (!m_enabled) return;
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    const double fps = elapsed > 0 ? done / elapsed : 0.0;
    // -1 tells the line builders that there is no estimate.
    const double left = (m_total > 0 && fps > 0) ? (m_total - done) / fps : -1.0;
    if (!m_terminal) {
        // One line a second: a log stays readable and still shows that the render moves.
        if (now - m_lastDraw < std::chrono::seconds(1)) return;
        m_lastDraw = now;
        std::fprintf(stderr, "%s\n", plainLine(m_label, done, m_total, fps, left).c_str());
        return;
    }
    // The first bar and the final count are drawn regardless of the interval, so the bar can end
    // full.
    if (m_drawn && now - m_lastDraw < std::chrono::milliseconds(100) && done != m_total) return;
    m_lastDraw = now;
    std::fprintf(stderr, "\r%s\033[K", barLine(m_label, done, m_total, fps, left, 30).c_str());
    std::fflush(stderr);
    m_drawn = true;
}

void Progress::clear() {
    if (!m_drawn) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    m_drawn = false;
}

// Sorts a copy, so m_ms keeps its render order. An even count averages the middle two: 10, 12, 20,
// 40 gives 16.
double FrameTimes::median() const {
    if (m_ms.empty()) return 0;
    std::vector<double> sorted = m_ms;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
}

double FrameTimes::worst() const { return m_ms.empty() ? 0 : *std::max_element(m_ms.begin(), m_ms.end()); }

std::string FrameTimes::summary() const {
    char text[160];
    const double med = median();
    std::snprintf(text, sizeof text,
                  "%zu frames, median %.1f ms, worst %.1f ms per frame (%.1f fps at the median)", m_ms.size(),
                  med, worst(), med > 0 ? 1000.0 / med : 0.0);
    return text;
}

}  // namespace tools::renderer
