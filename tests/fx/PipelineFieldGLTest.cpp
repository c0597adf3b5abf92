// The analysis sections of the frame pipeline on a real instance: when the stabiliser runs and
// replaces the input, its size, the warm-up restarts and the frame step.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "fx/fields/FieldRules.h"
#include "fx/fields/FieldTargets.h"
#include "host/GlResources.h"
#include "plugin/Mirel_Kelvo.h"
#include "tests/support/FXBaseView.h"
#include "tests/support/GlTestEnvironment.h"

namespace {

// Draws one effect instance into a 64 x 36 host framebuffer and reads the state of its analysis
// chains after a frame. A test sets parameters, output size or host time, calls frame(), then
// looks at the chains through FXBaseView. The instance lives for the whole test, so warm-up
// counts, histories and the frame step depend on the frames drawn before.
class PipelineFieldGLTest : public tests::support::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        m_host = host::createFramebuffer(64, 36, host::PixelFormat::Rgba8);
        ASSERT_NE(m_host.fbo, 0u);
        setInput(64, 36, 64, 36);
        m_fx = std::make_unique<plugin::Mirel_Kelvo>();
        const ffabi::FFGLViewportStruct vp{0, 0, 64, 36};
        ASSERT_EQ(m_fx->InitGL(&vp), ffabi::FF_SUCCESS);
    }
    void TearDown() override {
        // googletest calls TearDown even when a fatal failure cut SetUp short, so the effect may
        // not exist yet. Its GL objects go before the base class's teardown.
        if (m_fx) m_fx->DeInitGL();
        m_fx.reset();
        host::deleteTexture(m_input);
        host::deleteFramebuffer(m_host);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        GlTest::TearDown();
    }

    // A grey performer with a soft alpha, content in the lower-left of the allocation.
    void setInput(int width, int height, int hardwareWidth, int hardwareHeight) {
        // Replaces the texture of an earlier call, so a test can change the input between frames
        // while the effect keeps its state.
        host::deleteTexture(m_input);
        std::vector<float> px(static_cast<std::size_t>(width) * height * 4);
        for (int i = 0; i < width * height; ++i) {
            // Alpha cycles through seven steps from 0 to 1 and the colour is premultiplied by it:
            // pixel 3 gets alpha 0.5 and grey 0.25.
            const float a = static_cast<float>(i % 7) / 6.f;
            px[i * 4 + 0] = px[i * 4 + 1] = px[i * 4 + 2] = 0.5f * a;
            px[i * 4 + 3] = a;
        }
        m_input = host::uploadTexture(px.data(), width, height, hardwareWidth, hardwareHeight);
        ASSERT_NE(m_input.name, 0u);
    }

    // The view is a temporary made on each call; input() and fields() hand out references that
    // must therefore outlive it.
    FXBaseView view() { return FXBaseView(*m_fx); }
    const fx::fields::InputChain& input() { return view().InputChain(); }
    const fx::fields::FieldChain& fields() { return view().FieldChain(); }

    // A failed assertion here returns from this helper only; the test is marked failed but goes on
    // to its next line.
    void set(const char* name, float value) { ASSERT_TRUE(m_fx->GetParam(name)->SetValue(value)) << name; }

    // Leaves host time alone, so a test that checks the frame step calls SetTime first. The result
    // is returned for the caller to assert on.
    ffabi::FFResult frame() {
        host::bindFramebuffer(m_host);
        ffabi::FFGLTextureStruct tex = m_input.ffgl();
        ffabi::FFGLTextureStruct* list[1] = {&tex};
        const ffabi::ProcessOpenGLStruct f{1, list, m_host.fbo};
        return m_fx->ProcessOpenGL(&f);
    }

    host::Framebuffer m_host;
    host::Texture m_input;
    std::unique_ptr<plugin::Mirel_Kelvo> m_fx;
};

}  // namespace

TEST_F(PipelineFieldGLTest, StabiliserRunsForSmoothedPersonOrMotionAndReplacesTheInput) {
    ASSERT_TRUE(view().MotionReveal());
    struct Case {
        const char* name;
        float scope, edgeSmooth, motionMode, motion;
        bool runs, history;
    };
    // The stabiliser is expected for either of two reasons: Scope 1 with Edge_Smooth above 0.001,
    // or Motion_Mode 1 with Motion above 0. The history needs the second one, which also holds at
    // Scope 0.
    const Case cases[] = {
        {"person, smoothing", 1.f, 0.8f, 0.f, 1.f, true, false},
        {"person, no smoothing", 1.f, 0.f, 0.f, 1.f, false, false},
        {"person, smoothing at the 0.001 floor", 1.f, 0.001f, 0.f, 1.f, false, false},
        {"full frame, smoothing", 0.f, 0.8f, 0.f, 1.f, false, false},
        {"full frame, motion", 0.f, 0.f, 1.f, 1.f, true, true},
        {"motion mode with Motion 0", 1.f, 0.f, 1.f, 0.f, false, false},
        {"person, smoothing and motion", 1.f, 0.5f, 1.f, 0.5f, true, true},
    };
    // The cases share one instance, so every case sets all four parameters and nothing carries
    // over from the one before.
    for (const Case& c : cases) {
        set("Scope", c.scope);
        set("Edge_Smooth", c.edgeSmooth);
        set("Motion_Mode", c.motionMode);
        set("Motion", c.motion);
        ASSERT_EQ(frame(), ffabi::FF_SUCCESS) << c.name;
        EXPECT_EQ(input().stabiliserRan(), c.runs) << c.name;
        EXPECT_EQ(input().historyRan(), c.history) << c.name;
        if (c.runs)
            EXPECT_NE(input().lastFrameInput(), m_input.name)
                << c.name << ": later passes read the stabilised input";
        else
            EXPECT_EQ(input().lastFrameInput(), m_input.name) << c.name << ": later passes read the host input";
    }
}

TEST_F(PipelineFieldGLTest, StabiliserWarmsUpOnEveryRestartAndFollowsRenderScale) {
    set("Scope", 1.f);
    set("Edge_Smooth", 0.8f);
    set("Render_Scale", 1.f);  // Full
    ASSERT_EQ(frame(), ffabi::FF_SUCCESS);
    // The count is read after the frame: 1 after the first frame, 0 after the second.
    EXPECT_EQ(input().stabiliserWarmUp(), 1);
    ASSERT_EQ(frame(), ffabi::FF_SUCCESS);
    EXPECT_EQ(input().stabiliserWarmUp(), 0);
    EXPECT_EQ(input().stabiliserSize().width, 64);

    // Off for a frame, then on again: its history is old, so it warms up again.
    set("Edge_Smooth", 0.f);
    // The off state has to be drawn: without this frame the stabiliser would see no gap, and the
    // warm-up below would have no cause.
    ASSERT_EQ(frame(), ffabi::FF_SUCCESS);
    set("Edge_Smooth", 0.8f);
    ASSERT_EQ(frame(), ffabi::FF_SUCCESS);
    EXPECT_EQ(input().stabiliserWarmUp(), 1);

    // Half render scale lowers the stabiliser to the render resolution (32 x 18 of 64 x 36).
    ASSERT_EQ(frame(), ffabi::FF_SUCCESS);
    set("Render_Scale", 3.f);  // 50%
    // The frame drawn before the scale change let the warm-up run out, so the 1 expected below
    // comes from the new size and not from the earlier restart.
    ASSERT_EQ(frame(), ffabi::FF_SUCCESS);
    EXPECT_EQ(input().stabiliserSize().width, 32);
    EXPECT_EQ(input().stabiliserSize().height, 18);
    EXPECT_EQ(input().stabiliserWarmUp(), 1) << "a new size restarts the warm-up";

    // At full scale the stabiliser covers the whole allocation, not only the content.
    set("Render_Scale", 1.f);
    setInput(40, 30, 128, 64);
    ASSERT_EQ(frame(), ffabi::FF_SUCCESS);
    EXPECT_EQ(input().stabiliserSize().width, 128);
    EXPECT_EQ(input().stabiliserSize().height, 64);

    // Width goes from 128 down to the limit of 32, while height stays at 64 because its limit of
    // 100 is higher.
    const fx::Size scaled = fx::fields::stabiliserSize(128, 64, 0.5f, {32, 100});
    EXPECT_EQ(scaled.width, 32);
    EXPECT_EQ(scaled.height, 64) << "each axis is only lowered, never raised";
    // An empty allocation still gives a width of 1, so a target size never reaches zero here.
    EXPECT_EQ(fx::fields::stabiliserSize(0, 0, 1.f, {16, 16}).width, 1);
}

TEST_F(PipelineFieldGLTest, MotionHistoryWarmsUpAfterTheStabiliserAndLeavesHostState) {
    set("Scope", 0.f);
    set("Motion_Mode", 1.f);
    set("Motion", 1.f);
    // Differs from the full 64 x 36 rectangle in each value, so a viewport left behind by a pass
    // would show.
    GLint hostViewport[4] = {3, 4, 50, 20};
    for (int i = 0; i < 3; ++i) {
        host::bindFramebuffer(m_host);
        // Set after the bind and directly before the effect draws, which is why this test does not
        // use frame().
        glViewport(hostViewport[0], hostViewport[1], hostViewport[2], hostViewport[3]);
        ffabi::FFGLTextureStruct tex = m_input.ffgl();
        ffabi::FFGLTextureStruct* list[1] = {&tex};
        const ffabi::ProcessOpenGLStruct f{1, list, m_host.fbo};
        ASSERT_EQ(m_fx->ProcessOpenGL(&f), ffabi::FF_SUCCESS);
        // Gives 1, 0, 0 over the three frames.
        EXPECT_EQ(input().historyWarmUp(), std::max(0, 1 - i)) << "frame " << i;
        // The -1 starting values match none of the expected ones, so a query that wrote nothing
        // would fail.
        GLint viewport[4], program = -1, unit = -1, draw = -1, read = -1;
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(viewport[k], hostViewport[k]);
        EXPECT_EQ(program, 0);
        EXPECT_EQ(unit, GL_TEXTURE0);
        EXPECT_EQ(static_cast<unsigned>(draw), m_host.fbo);
        EXPECT_EQ(static_cast<unsigned>(read), m_host.fbo);
    }
    EXPECT_TRUE(input().historyRan());
}

TEST_F(PipelineFieldGLTest, FieldHeightChangeRestartsWarmUpAndFrameStep) {
    // Three frames 0.02 s apart let the warm-ups run out and give a step that differs from the
    // restart value of 1/60.
    for (double t : {1.0, 1.02, 1.04}) {
        m_fx->SetTime(t);
        ASSERT_EQ(frame(), ffabi::FF_SUCCESS);
    }
    EXPECT_EQ(fields().maskWarmUp(), 0);
    EXPECT_EQ(fields().motionWarmUp(), 0);
    EXPECT_EQ(fields().physicsWarmUp(), 0);
    EXPECT_NEAR(view().FrameStep(), 0.02f, 1e-6f);

    // Twice the size, same aspect: the field height stays 270 and every chain keeps its history.
    m_fx->Resize({0, 0, 128, 72});
    m_fx->SetTime(1.06);
    ASSERT_EQ(frame(), ffabi::FF_SUCCESS);
    // The height follows the aspect at a field width of 480: 480 * 72 / 128 = 270, as for 64 x 36.
    EXPECT_EQ(view().FieldHeight(), 270);
    EXPECT_EQ(fields().maskWarmUp(), 0);
    EXPECT_NEAR(view().FrameStep(), 0.02f, 1e-6f);

    // A square output: 480 rows, all three chains warm up again and the step restarts at 1/60.
    m_fx->Resize({0, 0, 64, 64});
    // Host time moves on by 0.03 s, within the bounds, so a step of 1/60 below can only come from
    // the restart.
    m_fx->SetTime(1.09);
    ASSERT_EQ(frame(), ffabi::FF_SUCCESS);
    EXPECT_EQ(view().FieldHeight(), 480);
    EXPECT_EQ(fields().maskWarmUp(), 1);
    EXPECT_EQ(fields().motionWarmUp(), 1);
    EXPECT_EQ(fields().physicsWarmUp(), 1);
    EXPECT_NEAR(view().FrameStep(), 1.f / 60.f, 1e-7f);
}

TEST_F(PipelineFieldGLTest, FrameStepFollowsHostTimeWithinBounds) {
    struct Step {
        double hostTime;
        float expected;
        const char* why;
    };
    // Each expected step follows from the row before it, so the order matters. From 5.03 to 6.0 is
    // 0.97 s, capped to 1/15; the next 0.001 s is raised to 1/240. A difference of zero or less
    // gives 1/60 instead of the floor.
    const Step steps[] = {
        {5.0, 1.f / 60.f, "first frame after a restart"}, {5.03, 0.03f, "plain difference"},
        {5.03, 1.f / 60.f, "time did not move forward"},  {6.0, 1.f / 15.f, "a stall is capped"},
        {6.001, 1.f / 240.f, "a burst is floored"},       {5.5, 1.f / 60.f, "time went backwards"},
    };
    for (const Step& s : steps) {
        m_fx->SetTime(s.hostTime);
        ASSERT_EQ(frame(), ffabi::FF_SUCCESS);
        EXPECT_NEAR(view().FrameStep(), s.expected, 1e-6f) << s.why;
    }
}
