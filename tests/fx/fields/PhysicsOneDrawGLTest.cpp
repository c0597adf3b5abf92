// The physics drawn once into both targets against the frozen two-draw shader it replaced: the
// same inputs give bit-identical spring-velocity and physics targets, frame after frame, at two
// field sizes, in the shipped 16-bit and in 32-bit float targets. The draw restores the caller's
// framebuffers and its framebuffer keeps no target attached between frames.
#include <random>

#include "ReferenceGlsl.h"
#include "fx/fields/InertiaField.h"
#include "gl/GlScopes.h"
#include "gl/Pass.h"
#include "tests/support/FieldGLTestKit.h"

using namespace fieldtest;

namespace {

// A body (soft disc) at (cx, cy) in texels over a noisy background, as the mask field carries it:
// g the soft mask, b a wide blur stand-in, a some luma, so the flow has structure to track.
Image bodyField(int w, int h, float cx, float cy, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(0.f, 0.08f);
    return referenceImage(w, h, [&](int x, int y) {
        const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
        const float g = std::min(1.f, 1.f - smoothstep(3.f, 0.3f * static_cast<float>(h), d) + noise(rng));
        return V4{g > 0.5f ? 1.f : 0.f, g, 1.f - smoothstep(0.f, 0.5f * static_cast<float>(h), d),
                  0.3f * g + noise(rng)};
    });
}

struct Pair {
    Image spring, physics;
};

class PhysicsOneDrawGLTest : public FieldPassTest {
protected:
    void TearDown() override {
        m_framebuffer.release();
        FieldPassTest::TearDown();
    }

    // One frame through the frozen shader: drawn twice, once per stage, as it used to be.
    Pair reference(const Image& field, const Pair& last, const fx::fields::PhysicsUniforms& u, GLenum format) {
        if (!m_reference) m_reference = &program(fx::glsl::physics_reference_fs);
        const gl::RenderTarget& fieldT = targetWith(field, format);
        const gl::RenderTarget& physT = targetWith(last.physics, format);
        const gl::RenderTarget& springT = targetWith(last.spring, format);
        gl::RenderTarget& springOut = target(field.width, field.height, format);
        gl::RenderTarget& physOut = target(field.width, field.height, format);
        for (int stage = 0; stage < 2; ++stage)
            gl::drawPass("reference physics", stage == 0 ? springOut : physOut, *m_reference, m_quad,
                           {{"fieldTex", fieldT.texture()},
                            {"physTex", physT.texture()},
                            {"physVTex", springT.texture()}},
                           [&](gl::Shader& s) {
                               s.setVec2("fieldTexel", u.fieldTexel.x, u.fieldTexel.y);
                               s.setFloat("dt", u.stepSeconds);
                               s.setFloat("warm", u.warm);
                               s.setFloat("inertia", u.inertia);
                               s.setFloat("stage", static_cast<float>(stage));
                           });
        return {read(springOut), read(physOut)};
    }

    // One frame through the shipped single draw.
    Pair oneDraw(const Image& field, const Pair& last, const fx::fields::PhysicsUniforms& u, GLenum format) {
        if (!m_shipped) m_shipped = &program(fx::glsl::physics_fs);
        const fx::fields::PhysicsInputs in{targetWith(field, format).texture(),
                                         targetWith(last.physics, format).texture(),
                                         targetWith(last.spring, format).texture()};
        gl::RenderTarget& springOut = target(field.width, field.height, format);
        gl::RenderTarget& physOut = target(field.width, field.height, format);
        gl::ScopedViewport keep;
        EXPECT_TRUE(fx::fields::physicsPass(*m_shipped, m_framebuffer, m_quad, springOut, physOut, in, u));
        return {read(springOut), read(physOut)};
    }

    gl::Shader* m_reference = nullptr;
    gl::Shader* m_shipped = nullptr;
    fx::fields::PhysicsFramebuffer m_framebuffer;
};

const tests::support::Tolerance kIdentical{0.f, 0.f,
                                   "the same arithmetic on the same inputs, only the draw count differs"};

}  // namespace

TEST_F(PhysicsOneDrawGLTest, OneDrawWritesExactlyWhatTheTwoStagesWrote) {
    struct Case {
        const char* name;
        int width, height;
        GLenum format;
        float dt, inertia;
    };
    const Case cases[] = {
        {"shipped 16-bit, 60 fps", 48, 27, GL_RGBA16F, 1.f / 60.f, 1.f},
        {"32-bit, odd size, short step, strong drive", 37, 29, GL_RGBA32F, 1.f / 240.f, 2.f},
        {"shipped 16-bit, long step, no drive", 32, 18, GL_RGBA16F, 1.f / 15.f, 0.f},
    };
    for (const Case& c : cases) {
        // Both paths start from the same history and then each feeds on its own output: two
        // warm-up frames, then a body that sweeps right, so velocity, spring and limits all move.
        const Image zero = Image::filled(c.width, c.height, 0.f, 0.f, 0.f, 0.f);
        Pair ref{zero, zero}, got{zero, zero};
        bool moved = false;
        for (int frame = 0; frame < 7; ++frame) {
            const float cx = 0.3f * static_cast<float>(c.width) + 1.5f * static_cast<float>(frame);
            const Image field = bodyField(c.width, c.height, cx, 0.5f * static_cast<float>(c.height),
                                          static_cast<std::uint32_t>(frame));
            fx::fields::PhysicsUniforms u;
            u.fieldTexel = {1.f / static_cast<float>(c.width), 1.f / static_cast<float>(c.height)};
            u.stepSeconds = c.dt;
            u.warm = frame < 2 ? 0.f : 1.f;
            u.inertia = c.inertia;
            ref = reference(field, ref, u, c.format);
            got = oneDraw(field, got, u, c.format);
            ASSERT_TRUE(tests::support::imagesNear(got.spring, ref.spring, kIdentical))
                << c.name << " frame " << frame;
            ASSERT_TRUE(tests::support::imagesNear(got.physics, ref.physics, kIdentical))
                << c.name << " frame " << frame;
            for (float v : got.physics.rgba) moved = moved || std::fabs(v) > 1e-3f;
        }
        EXPECT_TRUE(moved) << c.name << ": the case drives the physics";
    }
}

TEST_F(PhysicsOneDrawGLTest, RestoresTheCallersFramebuffersAndKeepsNoTargetAttached) {
    const Image field = bodyField(24, 16, 8.f, 8.f, 3);
    const Image zero = Image::filled(24, 16, 0.f, 0.f, 0.f, 0.f);
    gl::RenderTarget& callersDraw = target(4, 4);
    gl::RenderTarget& callersRead = target(4, 4);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, callersDraw.framebuffer());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, callersRead.framebuffer());
    fx::fields::PhysicsUniforms u;
    u.fieldTexel = {1.f / 24.f, 1.f / 16.f};
    oneDraw(field, {zero, zero}, u, GL_RGBA16F);
    GLint draw = 0, read = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    EXPECT_EQ(static_cast<GLuint>(draw), callersDraw.framebuffer());
    EXPECT_EQ(static_cast<GLuint>(read), callersRead.framebuffer());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // Between frames the framebuffer holds no target, so a released one is not kept alive by it.
    ASSERT_NE(m_framebuffer.name(), 0u);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.name());
    for (GLenum attachment : {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1}) {
        GLint type = -1;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        EXPECT_EQ(type, GL_NONE);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // Targets of different sizes are refused without drawing; release is explicit and safe twice.
    gl::RenderTarget& small = target(8, 8, GL_RGBA16F);
    gl::RenderTarget& big = target(24, 16, GL_RGBA16F);
    EXPECT_FALSE(
        fx::fields::physicsPass(program(fx::glsl::physics_fs), m_framebuffer, m_quad, small, big, {}, u));
    const GLuint name = m_framebuffer.name();
    m_framebuffer.release();
    EXPECT_FALSE(glIsFramebuffer(name));
    EXPECT_EQ(m_framebuffer.name(), 0u);
    m_framebuffer.release();
}
