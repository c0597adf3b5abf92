// One headless GL context shared by every case of a GL test binary, made current before the
// first case runs. A binary that cannot get a context exits 77, which CTest reports as skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/GlContext.h"

namespace tests::support {

// The binary's shared context (current on the main thread while the tests run).
host::GlContext& glContext();

// Runs once the shared context is current, before any case (e.g. a GL loader's set-up).
// Returns false and sets error when the binary cannot run.
using ContextReadyHook = bool (*)(std::string& error);

// The body of main() for GL test binaries. Listing tests needs no context.
int runGlTestMain(int argc, char** argv, ContextReadyHook hook);

// Base fixture for cases that use GL: makes the shared context current, drops errors left
// by earlier code, presents the default GL state (host::applyDefaultGlState), and fails the
// case if it leaves a GL error behind.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// Every pending GL error by name ("GL_INVALID_ENUM, ..."), empty when there is none.
std::string pendingGlErrors();

}  // namespace tests::support
