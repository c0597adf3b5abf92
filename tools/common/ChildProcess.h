// A helper program (ffmpeg, ffprobe) run as a child process with one pipe: either we write
// its standard input or we read its standard output. Its standard error goes to a private
// temporary file so that a failure can be reported with the helper's own words.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tools::common {

class ChildProcess {
public:
    enum class Pipe { ToChild, FromChild };

    // Starts argv[0] (looked up in PATH). Throws Error when it cannot be started, naming the
    // program ("ffmpeg was not found ..."). childStdout (ToChild only): the descriptor the child
    // writes its standard output to, instead of ours.
    ChildProcess(const std::vector<std::string>& argv, Pipe pipe, int childStdout = -1);
    // Stops a child still running (closes the pipe, then terminates it) and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes everything; false when the child has gone away (broken pipe).
    bool writeAll(const void* data, std::size_t size);
    // Reads exactly size bytes; false at end of stream before that (a short final read).
    bool readExactly(void* data, std::size_t size);
    // Closes our end of the pipe and waits; returns the exit code (128 + signal when killed).
    int finish();
    // The last lines the child wrote on its standard error.
    std::string errorTail(std::size_t maxLines = 6) const;
    const std::string& program() const { return m_program; }

private:
    void closePipe();

    std::string m_program;
    pid_t m_pid = -1;
    int m_fd = -1;
    int m_errFd = -1;
};

// Runs a program to completion and returns its standard output; throws Error with the
// program's error output when it fails.
std::string runAndCapture(const std::vector<std::string>& argv);

}  // namespace tools::common
