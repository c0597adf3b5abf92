// Debris through the effect's frame pipeline, in process: pieces are born from a moving
// performer, the state freezes while debris is off and resumes when it comes back (the objects
// only debris frames use are freed meanwhile, every picture kept), and at 50 % render scale the
// main pass draws into the composition target with no blit.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gl/GlScopes.h"
#include "host/GlObjectCount.h"
#include "host/GlResources.h"
#include "plugin/Mirel_Kelvo.h"
#include "tests/support/FXBaseView.h"
#include "tests/support/GlTestEnvironment.h"

namespace {

constexpr int kW = 64, kH = 36;

// Float contents of a target (rows bottom to top).
std::vector<float> readTarget(const gl::RenderTarget& t) {
    std::vector<float> px(static_cast<std::size_t>(t.width()) * t.height() * 4);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer());
    glReadPixels(0, 0, t.width(), t.height(), GL_RGBA, GL_FLOAT, px.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return px;
}

class DebrisFrameGLTest : public tests::support::GlTest {
protected:
    void SetUp() override {
        tests::support::GlTest::SetUp();
        fbo = host::createFramebuffer(kW, kH, host::PixelFormat::Rgba32F);
        host::bindFramebuffer(fbo);
        const ffabi::FFGLViewportStruct vp{0, 0, kW, kH};
        ASSERT_EQ(fx.InitGL(&vp), ffabi::FF_SUCCESS);
    }
    void TearDown() override {
        fx.DeInitGL();
        host::deleteTexture(input);
        host::deleteFramebuffer(fbo);
        tests::support::GlTest::TearDown();
    }
    void set(const char* name, float value) { set(fx, name, value); }
    static void set(plugin::Mirel_Kelvo& inst, const char* name, float value) {
        ASSERT_TRUE(inst.GetParam(name)->SetValue(value)) << name;
    }

    // A 16 x 20 performer whose left edge sits at `left`, alpha 1 inside.
    void frameWithPerformerAt(plugin::Mirel_Kelvo& inst, int left) {
        std::vector<float> px(kW * kH * 4, 0.f);
        for (int y = 6; y < 26; ++y)
            for (int x = left; x < left + 16 && x < kW; ++x) {
                float* p = &px[(y * kW + x) * 4];
                p[0] = 0.9f;
                p[1] = 0.4f + 0.01f * y;
                p[2] = 0.2f;
                p[3] = 1.f;
            }
        host::deleteTexture(input);
        input = host::uploadTexture(px.data(), kW, kH);
        inst.SetTime(m_time);
        m_time += 1.0 / 60.0;
        ffabi::FFGLTextureStruct rec = input.ffgl();
        ffabi::FFGLTextureStruct* list[] = {&rec};
        const ffabi::ProcessOpenGLStruct f{1, list, fbo.fbo};
        host::bindFramebuffer(fbo);
        ASSERT_EQ(inst.ProcessOpenGL(&f), ffabi::FF_SUCCESS);
    }
    // Performer sweeping right and left at one pixel per frame (about 0.94 picture widths a second).
    void movingFrame() { movingFrame(fx); }
    void movingFrame(plugin::Mirel_Kelvo& inst) {
        const int span = kW - 16 - 8;
        const int t = m_frame++ % (2 * span);
        frameWithPerformerAt(inst, 4 + (t < span ? t : 2 * span - t));
    }
    int livingPieces() const {
        if (!FXBaseView(fx).DebrisState().newestState(1).valid()) return 0;
        const auto s1 = readTarget(FXBaseView(fx).DebrisState().newestState(1));
        int n = 0;
        for (int i = 0; i < fx::debris::kPieceCount; ++i) n += s1[i * 4] > 0.f;
        return n;
    }
    std::vector<float> allState() const {
        std::vector<float> all;
        for (int s = 0; s < fx::debris::kStateTextures; ++s) {
            const auto v = readTarget(FXBaseView(fx).DebrisState().newestState(s));
            all.insert(all.end(), v.begin(), v.end());
        }
        return all;
    }

    plugin::Mirel_Kelvo fx;
    host::Framebuffer fbo;
    host::Texture input;
    double m_time = 10.0;
    int m_frame = 0;
};

}  // namespace

TEST_F(DebrisFrameGLTest, NoneRunsNoDebrisWhateverTheAmount) {
    set("Material", 0.f);
    set("Debris", 1.f);
    for (int i = 0; i < 5; ++i) movingFrame();
    const fx::debris::Debris& d = FXBaseView(fx).DebrisState();
    EXPECT_FALSE(d.simShader.isReady());
    EXPECT_EQ(d.composition, nullptr);
    EXPECT_FALSE(d.state[0][0].valid());
    EXPECT_EQ(d.frameCounter, 0);
}

TEST_F(DebrisFrameGLTest, MovingPerformerSpawnsPiecesAndDebrisOffFreezesThem) {
    set("Material", 2.f);  // Fragment
    set("Debris", 1.f);
    int frames = 0;
    while (frames < 60 && livingPieces() == 0) {
        movingFrame();
        ++frames;
    }
    ASSERT_GT(livingPieces(), 0) << "pieces within a second of movement";
    for (int i = 0; i < 5; ++i) movingFrame();

    // Off: nothing advances, not even the clock.
    const fx::debris::Debris& d = FXBaseView(fx).DebrisState();
    const int counter = d.frameCounter;
    const float clock = fx.Clock().pieceClock();
    const std::vector<float> frozen = allState();
    set("Debris", 0.f);
    for (int i = 0; i < 5; ++i) movingFrame();
    EXPECT_EQ(d.frameCounter, counter);
    EXPECT_EQ(fx.Clock().pieceClock(), clock);
    EXPECT_EQ(allState(), frozen);

    // On again: the same pieces carry on from where they were.
    set("Debris", 1.f);
    movingFrame();
    EXPECT_EQ(d.frameCounter, counter + 1);
    EXPECT_NE(allState(), frozen);
    EXPECT_GT(livingPieces(), 0);
}

// While debris is off, the bins and the material block go (each debris frame writes them afresh
// before reading them) and come back with it; the frozen pieces stay. Every picture of a
// sequence that turns debris off and on again is the one an instance that kept them draws.
TEST_F(DebrisFrameGLTest, DebrisOffFreesItsPerFrameObjectsAndKeepsEveryPicture) {
    setenv("FX_DEMO_CLOCK", "1", 1);  // both runs on the host's clock; read once per process
    constexpr int kOn = 30, kOff = 3, kFrames = kOn + kOff + 4;
    struct Run {
        std::vector<std::vector<float>> pictures;
        std::vector<host::GlObjectCounts> held;
    };
    const auto run = [&](plugin::Mirel_Kelvo& inst) {
        Run r;
        m_time = 10.0;
        m_frame = 0;
        // The main program throughout: the second instance finds its variants in the program
        // cache and would switch to them frames earlier than the first.
        FXBaseView::EnableVariants(inst, false);
        set(inst, "Material", 2.f);  // Fragment
        for (int i = 0; i < kFrames; ++i) {
            set(inst, "Debris", i < kOn || i >= kOn + kOff ? 1.f : 0.f);
            movingFrame(inst);
            r.pictures.push_back(host::readPixelsFloat(fbo));
            r.held.push_back(host::countGlObjects());
        }
        return r;
    };
    const Run released = run(fx);
    ASSERT_GT(livingPieces(), 0) << "the pieces frozen while off and moving again after";
    fx::debris::keepIdleDebrisForTesting(true);
    plugin::Mirel_Kelvo keeping;
    const ffabi::FFGLViewportStruct vp{0, 0, kW, kH};
    ASSERT_EQ(keeping.InitGL(&vp), ffabi::FF_SUCCESS);
    const Run kept = run(keeping);
    keeping.DeInitGL();
    fx::debris::keepIdleDebrisForTesting(false);

    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(released.pictures[i], kept.pictures[i]) << "frame " << i;
    const host::GlObjectCounts& on = released.held[kOn - 1];
    const host::GlObjectCounts& off = released.held[kOn];
    EXPECT_EQ(off.textures, on.textures - 1) << "the bins";
    EXPECT_EQ(off.framebuffers, on.framebuffers - 1) << "the bins' framebuffer";
    EXPECT_EQ(off.buffers, on.buffers - 1) << "the material block";
    EXPECT_EQ(released.held[kOn + kOff - 1], off) << "nothing made again while off";
    EXPECT_EQ(released.held[kOn + kOff].describe(), on.describe()) << "made again on the first frame back";
    EXPECT_EQ(kept.held[kOn].describe(), kept.held[kOn - 1].describe()) << "the earlier behaviour keeps them";
}

TEST_F(DebrisFrameGLTest, HalfRenderScaleDrawsIntoTheCompositionTargetWithoutBlit) {
    set("Render_Scale", 3.f);  // 50%
    set("Scope", 0.f);         // Full Frame: the effect covers the whole picture
    set("Material", 11.f);     // Digital
    set("Debris", 0.5f);
    movingFrame();
    const fx::debris::Debris& d = FXBaseView(fx).DebrisState();
    ASSERT_NE(d.composition, nullptr);
    EXPECT_EQ(d.composition->target.width(), kW / 2);
    EXPECT_EQ(d.composition->target.height(), kH / 2);
    EXPECT_EQ(d.size.width, kW / 2);
    EXPECT_EQ(FXBaseView(fx).RenderScaleTargetSize().width, 0) << "no render-scale target, so no blit";
    // The composite stretches the half-size effect over the whole output.
    const std::vector<float> out = host::readPixelsFloat(fbo);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) ASSERT_NEAR(out[(y * kW + x) * 4 + 3], 1.f, 1e-3f) << x << "," << y;

    // Debris off at the same scale takes the render-scale target and its blit instead.
    set("Debris", 0.f);
    movingFrame();
    EXPECT_EQ(FXBaseView(fx).RenderScaleTargetSize().width, kW / 2);
    EXPECT_EQ(FXBaseView(fx).RenderScaleTargetSize().height, kH / 2);
}

TEST_F(DebrisFrameGLTest, TheMaterialBufferHoldsTheWholeBlockOfEveryProgramThatReadsIt) {
    // std140 rounds the block up to 16 bytes, past the row's own size: a buffer sized by the row
    // leaves its last bytes outside the buffer, which strict drivers do not accept.
    set("Debris", 0.5f);
    for (float material : {1.f, 4.f, 11.f}) {  // shapes of three composite variants
        SCOPED_TRACE(material);
        set("Material", material);
        movingFrame();
        const fx::debris::Debris& d = FXBaseView(fx).DebrisState();
        ASSERT_TRUE(d.material.valid());
        GLint previous = 0, bufferBytes = 0;
        glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &previous);
        glBindBuffer(GL_UNIFORM_BUFFER, d.material.buffer());
        glGetBufferParameteriv(GL_UNIFORM_BUFFER, GL_BUFFER_SIZE, &bufferBytes);
        glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(previous));
        std::vector<const gl::Shader*> readers{&d.simShader, &d.binShader};
        for (const gl::Shader& s : d.compositeShaders) readers.push_back(&s);
        int programs = 0;
        for (const gl::Shader* s : readers) {
            if (!s->isReady()) continue;
            const GLuint index = glGetUniformBlockIndex(s->program(), "DebrisMaterial");
            ASSERT_NE(index, GL_INVALID_INDEX);
            GLint blockBytes = 0;
            glGetActiveUniformBlockiv(s->program(), index, GL_UNIFORM_BLOCK_DATA_SIZE, &blockBytes);
            EXPECT_GE(bufferBytes, blockBytes) << "program " << s->program();
            ++programs;
        }
        EXPECT_GE(programs, 3) << "simulation, bins and a composite";
    }
}
