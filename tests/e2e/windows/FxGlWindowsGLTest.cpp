// The plug-in's own GL layer on Windows, in process: programs are cached per WGL context
// (wglGetCurrentContext), and shader errors reach the debugger output. A debugger sees that
// output as a DBG_PRINTEXCEPTION_C exception; a vectored handler sees it the same way.
#ifndef NOMINMAX
#define NOMINMAX 1
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN 1
#endif
// clang-format off
#include <windows.h>
#include <GL/glew.h>
// clang-format on
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gl/ContextId.h"
#include "gl/Shader.h"
#include "host/GlContext.h"
#include "tests/support/GlTestEnvironment.h"

namespace {

// Both texts compile and link together, so a test can reuse them unchanged to hit the program
// cache, or swap out one of them to break a single stage.
const char* const kVs =
    "#version 410 core\nlayout(location = 0) in vec2 p;\nvoid main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
const char* const kFs = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(0.25, 0.5, 0.75, 1.0); }\n";

using FxGlWindowsGLTest = tests::support::GlTest;

// Collects every debugger-output string raised while it lives.
class DebuggerOutput {
public:
    DebuggerOutput() {
        // The handler is a plain function without an object, so it finds its vector through this
        // static pointer. Only one collector may live at a time: a second would redirect the
        // lines, and its destructor would clear the pointer for both.
        s_lines = &m_lines;
        // A non-zero first argument puts the handler at the front of the vectored list, ahead of
        // those already registered.
        m_handler = AddVectoredExceptionHandler(1, &DebuggerOutput::collect);
    }
    ~DebuggerOutput() {
        // The handler goes first, so that it is no longer registered when the pointer is cleared
        // and the vector destroyed.
        RemoveVectoredExceptionHandler(m_handler);
        s_lines = nullptr;
    }
    const std::vector<std::string>& lines() const { return m_lines; }

private:
    static LONG CALLBACK collect(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* record = info->ExceptionRecord;
        if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2 && s_lines) {
            // Length with the terminator, then the text.
            const auto length = static_cast<std::size_t>(record->ExceptionInformation[0]);
            const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
            // The count includes the terminator: a lone line feed arrives with length 2 and is
            // stored as one character. A length of 0 is skipped, as subtracting 1 would wrap
            // around.
            if (text && length > 0) s_lines->emplace_back(text, length - 1);
        }
        // The handler only listens. Passing the exception on leaves it to the handlers that would
        // have received it anyway.
        return EXCEPTION_CONTINUE_SEARCH;
    }

    static std::vector<std::string>* s_lines;
    std::vector<std::string> m_lines;
    void* m_handler = nullptr;
};
std::vector<std::string>* DebuggerOutput::s_lines = nullptr;

}  // namespace

TEST_F(FxGlWindowsGLTest, ProgramCacheKeepsOneEntryPerContext) {
    const HGLRC first = wglGetCurrentContext();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(gl::currentContext(), static_cast<gl::ContextHandle>(first));
    // Counts below are relative to this, so entries already in the cache do not matter.
    const std::size_t before = gl::programCacheSize();
    gl::Shader inFirst, sharedInFirst;
    ASSERT_TRUE(inFirst.compile(kVs, kFs));
    ASSERT_TRUE(sharedInFirst.compile(kVs, kFs));
    EXPECT_EQ(sharedInFirst.program(), inFirst.program()) << "one program per text within a context";
    EXPECT_EQ(gl::programCacheSize(), before + 1);

    std::string error;
    auto second = host::GlContext::create(error);
    ASSERT_TRUE(second) << error;
    ASSERT_TRUE(second->makeCurrent()) << second->lastError();
    EXPECT_EQ(gl::currentContext(), static_cast<gl::ContextHandle>(wglGetCurrentContext()));
    EXPECT_NE(gl::currentContext(), static_cast<gl::ContextHandle>(first));
    gl::Shader inSecond;
    ASSERT_TRUE(inSecond.compile(kVs, kFs));
    EXPECT_EQ(gl::programCacheSize(), before + 2) << "the same texts in another context are another entry";
    EXPECT_TRUE(glIsProgram(inSecond.program()));
    // Released while its own context is still current, because a program name means something only
    // there.
    inSecond.release();
    EXPECT_EQ(gl::programCacheSize(), before + 1);
    EXPECT_EQ(tests::support::pendingGlErrors(), "");

    ASSERT_TRUE(tests::support::glContext().makeCurrent());
    second.reset();
    EXPECT_TRUE(glIsProgram(inFirst.program())) << "the first context's program outlived the second context";
    // The two shaders of the first context each hold a use; the one compiled in the second context
    // adds none.
    EXPECT_EQ(gl::programCacheUseCount(inFirst.program()), 2);
    sharedInFirst.release();
    inFirst.release();
    EXPECT_EQ(gl::programCacheSize(), before);
}

TEST_F(FxGlWindowsGLTest, ShaderErrorsReachTheDebuggerOutput) {
    const struct {
        std::string vs, fs;
        const char* prefix;
    } cases[] = {
        {"#version 410 core\nvoid main() { gl_Position = nope; }\n", kFs, "Vertex Shader error: "},
        {kVs, "#version 410 core\nout vec4 c;\nvoid main() { c = undefinedThing; }\n",
         "Fragment Shader error: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        // A new collector for each case starts empty, so the count of two lines below covers this
        // compile alone.
        DebuggerOutput debugger;
        gl::Shader shader;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(shader.compile(c.vs, c.fs));
        // Capture ends before the first assertion that can leave the test, so standard output is
        // restored even when that one fails.
        const std::string out = testing::internal::GetCapturedStdout();
        // The line, then its line end as a separate string.
        ASSERT_EQ(debugger.lines().size(), 2u);
        // Searching backwards from position 0 can match only at the very start of the line.
        EXPECT_EQ(debugger.lines()[0].rfind(c.prefix, 0), 0u) << debugger.lines()[0];
        EXPECT_GT(debugger.lines()[0].size(), std::string(c.prefix).size())
            << "the driver's log follows the prefix";
        EXPECT_EQ(debugger.lines()[1], "\n");
        EXPECT_EQ(out, debugger.lines()[0] + "\n") << "standard output gets the same line";
    }
}
