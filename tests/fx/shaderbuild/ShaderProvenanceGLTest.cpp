// A compile error in an assembled main program is reported as the prefix followed by the
// driver's own log, unchanged, on standard output; the host's log function is never called.
// The assembler's piece starts take the driver's line numbers back to the piece and the line of
// its own file.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

#include "ffgl/Dispatcher.h"
#include "ffgl/QuickstartPlugin.h"
#include "fx/shaderbuild/ShaderAssembly.h"
#include "gl/Shader.h"
#include "tests/support/GlTestEnvironment.h"

namespace {

int g_hostLogCalls = 0;
void hostLog(const char*) { ++g_hostLogCalls; }

// The driver's log for a fragment text, compiled by hand.
std::string driverLog(const std::string& text) {
    const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    const char* src = text.c_str();
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    std::string log = gl::shaderInfoLog(shader);
    glDeleteShader(shader);
    return log;
}

class ShaderProvenanceGLTest : public tests::support::GlTest {
protected:
    void TearDown() override {
        ffgl::setLogCallback(nullptr);
        GlTest::TearDown();
    }
};

}  // namespace

TEST_F(ShaderProvenanceGLTest, TheReportIsThePrefixAndTheDriverLogAndPiecesCanBeFound) {
    const char* goodEffect = "\nvoid main()\n{\n    fragColor = vec4(fxUV, 0.0, 1.0);\n}\n";
    const char* goodCommon = "\nfloat fxProbeHalf(float x) { return x * 0.5; }\n";
    const char* wrapper = "\nvoid main()\n{\n    fxUV = i_uv;\n    fxUV0 = i_uv;\n    fxMainOstra();\n}\n";
    struct Case {
        const char* piece;
        const char* common;
        const char* effect;
        const char* where;  // the error is on line 4 of this piece's own text
    };
    const Case cases[] = {
        {"effect", goodCommon, "\nvoid main()\n{\n    fragColor = vec4(notDeclared);\n}\n", "effect"},
        {"common library", "\nfloat a;\nfloat b;\nfloat c = notDeclaredEither;\n", goodEffect, "common.glsl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        g_hostLogCalls = 0;
        ffgl::setLogCallback(&hostLog);
        const fx::shaderbuild::MainText main = fx::shaderbuild::assembleMainTextWithPieces(c.effect, {false, false, false}, c.common, wrapper);
        const std::string text = std::string(ffglqs::kFragmentHeader) + ffglqs::kEffectHeaderAddition + main.text;
        gl::Shader shader;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(shader.compile(ffglqs::kEffectVertexShader, text));
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string log = driverLog(text);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(out, "Fragment Shader error: " + log + "\n");
        EXPECT_EQ(g_hostLogCalls, 0) << "nothing goes to the host's log";
        const std::string named = fx::shaderbuild::pieceLocations(log, text, main);
        const std::string at4 = std::string(c.where) + ":4", at4paren = std::string(c.where) + "(4)";
        EXPECT_TRUE(named.find(at4) != std::string::npos || named.find(at4paren) != std::string::npos) << named;
        shader.release();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
