// A program name handed out again after its program was deleted, as GPU drivers do (Mesa with
// force_gl_names_reuse here): the new program must get its own uniform locations and a full
// upload, and a holder of the deleted program must neither draw with the new one's state nor
// delete it. Each case checks first that the name really came back, or it proves nothing.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ffgl/Params.h"
#include "fx/MainInterface.h"
#include "gl/Shader.h"
#include "host/GlResources.h"
#include "plugin/Mirel_Kelvo.h"
#include "tests/fx/NameReuse.h"
#include "tests/support/FXBaseView.h"
#include "tests/support/GlTestEnvironment.h"

namespace {

const std::string kVs = "#version 410 core\nlayout(location=0) in vec4 p;\nvoid main(){ gl_Position = p; }\n";

float uniformValue(GLuint program, const char* name) {
    float v = -1.f;
    glGetUniformfv(program, glGetUniformLocation(program, name), &v);
    return v;
}

class ProgramNameReuseGLTest : public tests::support::GlTest {
protected:
    void TearDown() override {
        tests::gl_support::releasePlaceholders(m_placeholders);
        GlTest::TearDown();
    }
    std::vector<GLuint> m_placeholders;
};

}  // namespace

TEST_F(ProgramNameReuseGLTest, ARecycledNameGetsItsOwnLocationsAndAFullUpload) {
    // Two programs of the main pass's interface with the parameters declared in different
    // orders, so that the same name sits at different locations. The second is built under the
    // first one's freed name, as a new variant replaces an evicted one.
    const std::string first =
        "#version 410 core\nuniform float Amount;\nuniform float Hue;\nuniform float time;\nout vec4 c;\n"
        "void main(){ c = vec4(Amount, Hue, time, 1.0); }\n";
    const std::string second =
        "#version 410 core\nuniform float time;\nuniform float Hue;\nuniform float Amount;\nout vec4 c;\n"
        "void main(){ c = vec4(Hue, time, Amount, 1.0); }\n";
    const std::vector<std::shared_ptr<ffglqs::Param>> params{ffglqs::ParamRange::Create("Amount", 0.f, 0.f, 1.f),
                                                             ffglqs::ParamRange::Create("Hue", 0.f, 0.f, 1.f)};
    fx::MainUniforms uniforms;
    fx::MainValues values;
    values.effectTime = 3.f;
    values.params = {0.25f, 0.75f};

    gl::Shader a;
    ASSERT_TRUE(a.compile(kVs, first));
    const GLuint name = a.program();
    ASSERT_TRUE(a.use());
    uniforms.upload(a, params, values);
    uniforms.unbind();
    glUseProgram(0);
    const GLint amountInFirst = glGetUniformLocation(name, "Amount");
    a.release();
    ASSERT_FALSE(glIsProgram(name));

    m_placeholders = tests::gl_support::nextProgramGets(name);
    gl::Shader b;
    ASSERT_TRUE(b.compile(kVs, second));
    ASSERT_EQ(b.program(), name) << "the driver did not hand the name out again: the case proves nothing";
    ASSERT_NE(glGetUniformLocation(name, "Amount"), amountInFirst) << "same layout: the case proves nothing";
    // The same values as the first program holds: a memo taken from it would skip them all.
    ASSERT_TRUE(b.use());
    uniforms.upload(b, params, values);
    uniforms.unbind();
    glUseProgram(0);
    EXPECT_EQ(uniformValue(name, "Amount"), 0.25f);
    EXPECT_EQ(uniformValue(name, "Hue"), 0.75f);
    EXPECT_EQ(uniformValue(name, "time"), 3.f);
    b.release();
}

TEST_F(ProgramNameReuseGLTest, AHostDeletedProgramRebuiltUnderItsOldNameServesEveryHolderRightly) {
    // Two instances share the main program. The host deletes it; the first instance's next frame
    // rebuilds it and the driver gives the rebuilt program the old name. The second instance
    // must upload its own values into it (a memo kept from the deleted program would say they
    // are there already), and letting go of the deleted program must not delete the new one.
    setenv("FX_DEMO_CLOCK", "1", 1);
    constexpr int kW = 48, kH = 27;
    std::vector<float> px(static_cast<std::size_t>(kW) * kH * 4, 0.f);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 3] = 1.f;
    host::Texture input = host::uploadTexture(px.data(), kW, kH);
    host::Framebuffer out = host::createFramebuffer(kW, kH, host::PixelFormat::Rgba8);
    const ffabi::FFGLViewportStruct vp{0, 0, kW, kH};
    std::unique_ptr<plugin::Mirel_Kelvo> fx[2];
    const float amount[2] = {0.2f, 0.9f};
    for (int i = 0; i < 2; ++i) {
        fx[i] = std::make_unique<plugin::Mirel_Kelvo>();
        FXBaseView::EnableVariants(*fx[i], false);  // every frame draws with the main program
        ASSERT_EQ(fx[i]->InitGL(&vp), ffabi::FF_SUCCESS);
        fx[i]->GetParam("Amount")->SetValue(amount[i]);
    }
    auto frame = [&](plugin::Mirel_Kelvo& e) {
        host::bindFramebuffer(out);
        ffabi::FFGLTextureStruct tex = input.ffgl();
        ffabi::FFGLTextureStruct* list[1] = {&tex};
        const ffabi::ProcessOpenGLStruct f{1, list, out.fbo};
        return e.ProcessOpenGL(&f);
    };
    for (auto& e : fx) ASSERT_EQ(frame(*e), ffabi::FF_SUCCESS);
    const GLuint name = FXBaseView(*fx[0]).MainProgram();
    ASSERT_EQ(FXBaseView(*fx[1]).MainProgram(), name);
    EXPECT_EQ(uniformValue(name, "Amount"), amount[1]);

    glDeleteProgram(name);  // the host cleans up "its" program
    m_placeholders = tests::gl_support::nextProgramGets(name);
    ASSERT_EQ(frame(*fx[0]), ffabi::FF_SUCCESS);
    tests::gl_support::releasePlaceholders(m_placeholders);
    ASSERT_EQ(FXBaseView(*fx[0]).MainProgram(), name) << "the name did not come back: the case proves nothing";
    EXPECT_EQ(uniformValue(name, "Amount"), amount[0]);

    ASSERT_EQ(frame(*fx[1]), ffabi::FF_SUCCESS);
    EXPECT_EQ(FXBaseView(*fx[1]).MainProgram(), name) << "the second instance takes the rebuilt program";
    EXPECT_EQ(uniformValue(name, "Amount"), amount[1]) << "the second instance's values were never uploaded";
    EXPECT_EQ(gl::programCacheUseCount(name), 2);

    fx[1]->DeInitGL();
    fx[1].reset();
    EXPECT_TRUE(glIsProgram(name)) << "letting go of the deleted program deleted the rebuilt one";
    ASSERT_EQ(frame(*fx[0]), ffabi::FF_SUCCESS);
    EXPECT_EQ(FXBaseView(*fx[0]).MainProgram(), name);
    fx[0]->DeInitGL();
    host::deleteFramebuffer(out);
    host::deleteTexture(input);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
