/*
 * Puts a pipe in place of the process's standard error and reads it on a thread of its own. That
 * thread passes each chunk on to the saved descriptor, then cuts the text into lines and keeps
 * those that parse as timing reports. The mutex guards the report list, which the thread fills and
 * takeReports() empties.
 */
#include "tools/viewer/StderrTap.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace tools::viewer {

bool parsePassTimes(const std::string& line, SectionTimes& out) {
    static const std::string kPrefix = "passes ms:";
    const auto at = line.find(kPrefix);
    if (at == std::string::npos) return false;
    std::istringstream in(line.substr(at + kPrefix.size()));
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    // Words must pair up as name and number: "stab 0.4 fields" has three, so the line is refused.
    if (words.empty() || words.size() % 2 != 0) return false;
    SectionTimes times;
    for (std::size_t i = 0; i < words.size(); i += 2) {
        char* end = nullptr;
        const double ms = std::strtod(words[i + 1].c_str(), &end);
        // The whole word must be a number, so "2.1ms" refuses the line; out stays untouched until
        // every pair has parsed.
        if (end == words[i + 1].c_str() || *end != '\0') return false;
        times.emplace_back(words[i], ms);
    }
    out = std::move(times);
    return true;
}

StderrTap::StderrTap() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::fflush(stderr);
    m_savedStderr = ::dup(STDERR_FILENO);
    if (m_savedStderr < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (m_savedStderr >= 0) ::close(m_savedStderr);
        m_savedStderr = -1;
        return;
    }
    ::close(fds[1]);
    m_readFd = fds[0];
    m_thread = std::thread([this] { readLoop(); });
}

StderrTap::~StderrTap() {
    // Still -1 when the constructor gave up, so there is no thread to join and nothing to restore.
    if (m_savedStderr < 0) return;
    std::fflush(stderr);
    // Pointing standard error back closes the pipe's last write end: the reader sees the end.
    ::dup2(m_savedStderr, STDERR_FILENO);
    if (m_thread.joinable()) m_thread.join();
    ::close(m_readFd);
    ::close(m_savedStderr);
}

void StderrTap::readLoop() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_readFd, buffer, sizeof buffer);
        if (n <= 0) break;
        // Everything goes on to the real standard error unchanged.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(m_savedStderr, buffer + done, static_cast<std::size_t>(n - done));
            if (w <= 0) break;
            done += w;
        }
        // A read can end in mid-line: the rest waits here until a later chunk brings its newline.
        pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            SectionTimes times;
            if (parsePassTimes(pending.substr(0, eol), times)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_reports.push_back(std::move(times));
            }
            pending.erase(0, eol + 1);
        }
    }
}

std::vector<SectionTimes> StderrTap::takeReports() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SectionTimes> out;
    out.swap(m_reports);
    return out;
}

}  // namespace tools::viewer
