// The host GL state scope on its own: inside it every stage that would change a pass's output
// is off and the bindings a pass relies on are clean; after it, whatever the passes did, the
// host's own values are back, a host program deleted while current excepted.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "gl/HostGlState.h"
#include "host/BusyHostState.h"
#include "host/GlStateSnapshot.h"
#include "tests/support/GlTestEnvironment.h"

namespace {

class HostGlStateGLTest : public tests::support::GlTest {
protected:
    void SetUp() override {
        tests::support::GlTest::SetUp();
        ASSERT_TRUE(host.create());
        glGenFramebuffers(1, &hostFbo);
        glGenTextures(1, &ownTexture);
        glGenVertexArrays(1, &ownVertexArray);
    }
    void TearDown() override {
        host::applyDefaultGlState();
        glDeleteVertexArrays(1, &ownVertexArray);
        glDeleteTextures(1, &ownTexture);
        glDeleteFramebuffers(1, &hostFbo);
        host.release();
        tests::support::GlTest::TearDown();
    }
    // What a frame's passes do to the context between entry and exit.
    void changeLikeThePasses(GLuint program) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, 3, 3);
        glUseProgram(program);
        for (int unit = 0; unit < gl::HostGlState::kUnits; ++unit) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, unit % 2 ? ownTexture : 0);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindVertexArray(ownVertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    host::BusyHostState host;
    GLuint hostFbo = 0, ownTexture = 0, ownVertexArray = 0;
};

}  // namespace

TEST_F(HostGlStateGLTest, InsideEveryStageIsOffAndAfterwardsTheHostsStateIsBack) {
    glBindFramebuffer(GL_FRAMEBUFFER, hostFbo);
    glViewport(2, 3, 40, 50);
    host.applyEverything();
    const host::GlStateSnapshot before = host::GlStateSnapshot::capture();
    {
        gl::HostGlState scope;
        for (GLenum capability :
             {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_STENCIL_TEST, GL_CULL_FACE, GL_FRAMEBUFFER_SRGB,
              GL_DITHER, GL_COLOR_LOGIC_OP, GL_RASTERIZER_DISCARD, GL_SAMPLE_ALPHA_TO_COVERAGE})
            EXPECT_FALSE(glIsEnabled(capability)) << "capability 0x" << std::hex << capability;
        GLboolean mask[4] = {};
        glGetBooleanv(GL_COLOR_WRITEMASK, mask);
        for (GLboolean m : mask) EXPECT_TRUE(m);
        GLint polygonMode[2] = {};
        glGetIntegerv(GL_POLYGON_MODE, polygonMode);
        EXPECT_EQ(polygonMode[0], GL_FILL);
        GLint value = -1;
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &value);
        EXPECT_EQ(value, 0) << "a new texture's null data would be an offset into the host's buffer";
        glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
        EXPECT_EQ(value, GL_TEXTURE0);
        for (int unit = 0; unit < gl::HostGlState::kUnits; ++unit) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glGetIntegerv(GL_SAMPLER_BINDING, &value);
            EXPECT_EQ(value, 0) << "the host's sampler would filter our targets, unit " << unit;
        }
        // The host's framebuffer and viewport stay: the last pass draws into them.
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
        EXPECT_EQ(static_cast<GLuint>(value), hostFbo);
        changeLikeThePasses(host.program());
    }
    EXPECT_EQ(before.diff(host::GlStateSnapshot::capture()), "");

    // A host with default state gets default state back.
    host::applyDefaultGlState();
    const host::GlStateSnapshot defaults = host::GlStateSnapshot::capture();
    {
        gl::HostGlState scope;
        changeLikeThePasses(host.program());
    }
    EXPECT_EQ(defaults.diff(host::GlStateSnapshot::capture()), "");
}

TEST_F(HostGlStateGLTest, AProgramTheHostDeletedWhileCurrentIsNotMadeCurrentAgain) {
    host::BusyHostState doomed;
    ASSERT_TRUE(doomed.create());
    const GLuint program = doomed.program();
    glUseProgram(program);
    glDeleteProgram(program);  // lives on while current
    {
        gl::HostGlState scope;
        changeLikeThePasses(host.program());  // another program current: the host's is gone
    }
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(tests::support::pendingGlErrors(), "");
    doomed.release();
    EXPECT_EQ(tests::support::pendingGlErrors(), "") << "(releasing the rest)";
}
