#include "tests/support/GlTestEnvironment.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/GlResources.h"
#include "host/GlStateSnapshot.h"
#include "tests/support/RequireGl.h"

namespace tests::support {

namespace {

std::unique_ptr<host::GlContext>& sharedContext() {
    static std::unique_ptr<host::GlContext> context;
    return context;
}

bool onlyListsTests(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}

// A machine without any GL is a skip (CTest's SKIP_RETURN_CODE 77), never a silent pass; in CI
// it is a failure.
int noContext(const std::string& why) {
    const int code = noGlExitCode();
    std::fprintf(stderr, "%s: %s\n", code == 77 ? "skipped" : "failed, no GL context (CI or OK_REQUIRE_GL is set)",
                 why.c_str());
    return code;
}

}  // namespace

host::GlContext& glContext() { return *sharedContext(); }

int runGlTestMain(int argc, char** argv, ContextReadyHook hook) {
    const bool listOnly = onlyListsTests(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (listOnly) return RUN_ALL_TESTS();

    // Mesa reuses freed object names only when asked; most GPU drivers always hand out the lowest
    // free name. The tests run as those drivers do (set before any context exists; drivers
    // other than Mesa ignore it).
#ifndef _WIN32
    setenv("force_gl_names_reuse", "true", 0);
    // A plug-in loaded by this binary checks every pass draw as a strict driver would and stops
    // with the pass's name at the first fault (gl/DrawCheck.h).
    setenv("OK_STRICT_GL", "1", 0);
#endif
    std::string error;
    sharedContext() = host::GlContext::create(error);
    if (!sharedContext()) return noContext(error);
    if (!sharedContext()->makeCurrent()) return noContext(sharedContext()->lastError());
    if (hook && !hook(error)) {
        std::fprintf(stderr, "cannot run the GL tests: %s\n", error.c_str());
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    sharedContext().reset();
    return result;
}

std::string pendingGlErrors() {
    std::string text;
    for (unsigned code : host::takeGlErrors())
        text += (text.empty() ? "" : ", ") + host::glErrorName(code);
    return text;
}

void GlTest::SetUp() {
    ASSERT_TRUE(glContext().makeCurrent()) << glContext().lastError();
    host::takeGlErrors();
    // Cases share one context: each starts from the state a host presents, whatever the
    // previous case left bound.
    host::applyDefaultGlState();
}

void GlTest::TearDown() { EXPECT_EQ(pendingGlErrors(), "") << "the case left GL errors behind"; }

}  // namespace tests::support
