// The exit codes okrender and okview share: 0 done, 1 failed (message printed), 2 bad usage (an
// option, a parameter or a value the tool cannot take), 130 interrupted (Ctrl+C, SIGTERM). Each
// tool names its own code 3 (no OpenGL context, no window).
#pragma once

namespace tools::common {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

}  // namespace tools::common
