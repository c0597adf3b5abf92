// Whether a test that finds no OpenGL context may skip. On a developer's machine without GL it
// skips; in CI (CI set) or when a developer asks (OK_REQUIRE_GL set), it fails: a CI run whose
// GL tests all skipped would otherwise pass having tested nothing.
#pragma once

#include <cstdlib>

namespace tests::support {

inline bool glRequired() { return std::getenv("CI") != nullptr || std::getenv("OK_REQUIRE_GL") != nullptr; }

// The exit code of a test binary that cannot make a context: CTest's skip (77), or failure.
inline int noGlExitCode() { return glRequired() ? 1 : 77; }

}  // namespace tests::support

// In a GoogleTest case: skips it for want of an OpenGL context, or fails it where GL is required.
#define OK_NO_GL(message)                                   \
    do {                                                    \
        if (::tests::support::glRequired()) {               \
            FAIL() << message;                              \
        } else {                                            \
            GTEST_SKIP() << message;                        \
        }                                                   \
    } while (0)
