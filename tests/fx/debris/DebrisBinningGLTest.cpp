// The debris composite (per-shape programs, pieces binned by screen tile, each pixel shading
// only the pieces within its reach) against the frozen earlier composite visiting every piece at
// every pixel: identical pictures for every material, at sizes with partial tiles and a viewport
// away from the window corner, with living, melting and dead pieces of every size, depth and
// speed and shadows on the floor. The bins against a CPU model (every piece that can touch a
// tile is in, far pieces are out) and against the composite: both take the piece's reach from
// one text. The bin target's life cycle; debris frames through the pipeline that leave the
// host's state and no GL object behind, and that draw the same picture without bins.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "GlslTexts.h"
#include "ReferenceGlsl.h"
#include "fx/debris/Debris.h"
#include "fx/debris/DebrisBins.h"
#include "gl/GlScopes.h"
#include "gl/Pass.h"
#include "gl/RenderTarget.h"
#include "gl/Shader.h"
#include "host/GlObjectCount.h"
#include "host/GlResources.h"
#include "host/GlStateSnapshot.h"
#include "plugin/Mirel_Kelvo.h"
#include "tests/fx/debris/DebrisGLTestKit.h"
#include "tests/support/FXBaseView.h"

using namespace fieldtest;
using debristest::PieceState;
using fx::debris::kPieceCount;

namespace {

struct View {
    int targetWidth, targetHeight;  // the framebuffer drawn into
    gl::Viewport viewport;        // the composite's viewport inside it
    float aspect() const { return static_cast<float>(viewport.width) / static_cast<float>(viewport.height); }
};

// Living pieces all over the picture and beyond its edges: tiny to large, slow to fast, towards
// the camera and far behind, tilted, young and melting; a dozen near the floor for the contact
// shadow and a few dead ones (some of them on the floor, where a living one would cast a shadow).
PieceState livelyPieces(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u01(0.f, 1.f);
    PieceState st;
    for (int i = 0; i < kPieceCount; ++i) {
        const bool onFloor = i % 8 == 3;
        const bool dead = i % 13 == 5;
        const float size = i % 17 == 0 ? 0.12f + 0.1f * u01(rng) : 0.004f + 0.05f * u01(rng) * u01(rng);
        st.set(i,
               {-0.1f + 1.2f * u01(rng), onFloor ? 0.02f + 0.1f * u01(rng) : -0.05f + 1.1f * u01(rng),
                (u01(rng) - 0.5f) * 3.f, (u01(rng) - 0.5f) * 3.f},
               {dead ? 0.f : 0.05f + 0.95f * u01(rng), 3.f, u01(rng) * 6.28f, u01(rng) * 4.f},
               {size, u01(rng) * 97.f, static_cast<float>(i % 2), 0.6f + 0.8f * u01(rng)},
               {-1.1f + 4.1f * u01(rng) * u01(rng), 0.f, (u01(rng) - 0.5f) * 7.f, 0.f});
    }
    return st;
}

// Premultiplied effect, opaque in a band across the middle and transparent at the bottom, so
// both layers and the floor shadow show.
Image bandEffect(int w, int h) {
    return referenceImage(w, h, [&](int x, int y) {
        const float v = centre(y, h);
        const float a = v < 0.12f ? 0.f : v > 0.35f && v < 0.65f ? 1.f : 0.35f * centre(x, w);
        return V4{0.7f * a, 0.3f * a, (0.2f + 0.6f * centre(x, w)) * a, a};
    });
}

Image colourfulAtlas() {
    return referenceImage(fx::debris::kAtlasWidth, fx::debris::kAtlasHeight, [](int x, int y) {
        const float a = 0.3f + 0.7f * static_cast<float>((x / 7 + y / 5) % 4) / 3.f;
        return V4{a, 0.9f * a * static_cast<float>(x % 3) / 2.f, 0.2f * a, a};
    });
}

struct BinBits {
    int tilesX = 0, tilesY = 0;
    std::vector<std::uint32_t> words;  // tilesX * 2 tilesY texels of 4 words, rows bottom to top
    bool has(int tx, int ty, bool shadow, int piece) const {
        const std::size_t texel = static_cast<std::size_t>((shadow ? ty + tilesY : ty) * tilesX + tx);
        return (words[texel * 4 + piece / 32] >> (piece % 32)) & 1u;
    }
};

class DebrisBinningGLTest : public debristest::DebrisPassTest {
protected:
    void TearDown() override {
        m_bins.release();
        DebrisPassTest::TearDown();
    }

    gl::Shader& reference() {
        if (!m_reference) m_reference = &program(fx::glsl::debris_render_reference_fs);
        return *m_reference;
    }
    gl::Shader& binner() {
        if (!m_binner) m_binner = &program(fx::debris::binText().c_str());
        return *m_binner;
    }

    void upload(const PieceState& st, const Image& effect) {
        m_in = {};
        m_in.composition = targetWith(effect).texture();
        m_in.atlas = targetWith(colourfulAtlas(), GL_RGBA8).texture();
        for (int s = 0; s < 4; ++s) m_state[s] = targetWith(st.s[s]).texture();
    }

    // The frame's step, aspect and piece clock, as the table reads them.
    fx::debris::TableUniforms uniforms(const View& v, float clock) const {
        fx::debris::TableUniforms u;
        u.aspect = v.aspect();
        u.pieceClock = clock;
        u.stepSeconds = 1.f / 30.f;
        return u;
    }

    // The piece table of the uploaded pieces for the material in the view (the shipped table
    // program unless a test passes its own).
    std::uint32_t tableFor(const fx::debris::Material& m, const View& v, gl::Shader* tableShader = nullptr,
                           float clock = 0.3f) {
        return pieceTable(m, m_state, m_in.atlas, uniforms(v, clock), tableShader);
    }

    // Bins from `table`, or from the material's own table when it is 0.
    void bin(const fx::debris::Material& m, const View& v, std::uint32_t table = 0) {
        ASSERT_TRUE(m_bins.ensure(v.viewport.width, v.viewport.height));
        fx::debris::BinUniforms bu;
        bu.material = materialBlock(m);
        bu.aspect = v.aspect();
        bu.outWidth = v.viewport.width;
        bu.outHeight = v.viewport.height;
        const std::uint32_t t = table ? table : tableFor(m, v);
        gl::ScopedViewport keep;
        ASSERT_TRUE(fx::debris::binPass(binner(), m_quad, m_bins, t, bu));
    }

    // The composite into a target cleared to grey, so a pixel outside the viewport shows too;
    // with the material's own table unless `in` names one.
    Image draw(gl::Shader& program, const fx::debris::Material& m, const fx::debris::CompositeInputs& in,
               const fx::debris::TableUniforms& u, const View& v) {
        fx::debris::CompositeInputs withBlock = in;
        if (!withBlock.table) withBlock.table = tableFor(m, v, nullptr, u.pieceClock);
        withBlock.material = materialBlock(m);
        withBlock.noBins = noBins();
        fx::debris::CompositeUniforms cu;
        cu.aspect = u.aspect;
        return drawWith(v, [&] { fx::debris::compositePass(program, m_quad, withBlock, cu); });
    }

    // The frozen composite, which takes the material as uniforms by name, visiting every piece.
    Image drawReference(const fx::debris::Material& m, const fx::debris::TableUniforms& u, const View& v) {
        return drawWith(v, [&] {
            gl::drawInPlace("reference composite", reference(), m_quad,
                              {{"fxTex", m_in.composition},
                               {"atlasTex", m_in.atlas},
                               {"s0Tex", m_state[0]},
                               {"s1Tex", m_state[1]},
                               {"s2Tex", m_state[2]},
                               {"s3Tex", m_state[3]},
                               {"binTex", noBins()}},
                              [&](gl::Shader& s) {
                                  s.setInt("binned", 0);
                                  s.setFloat("lastDt", u.stepSeconds);
                                  s.setFloat("aspect", u.aspect);
                                  s.setFloat("ptime", u.pieceClock);
                                  s.setFloat("mLife", m.mLife);
                                  s.setFloat("mStretch", m.mStretch);
                                  s.setFloat("mExpand", m.mExpand);
                                  s.setFloat("mTwinkle", m.mTwinkle);
                                  s.setFloat("mAdditive", m.mAdditive);
                                  s.setFloat("mQuant", m.mQuant);
                                  s.setFloat("mFlutA", m.mFlutA);
                                  s.setFloat("mFlutW", m.mFlutW);
                                  s.setInt("mShape", m.mShape);
                              });
        });
    }

    template <class Draw>
    Image drawWith(const View& v, const Draw& drawComposite) {
        gl::RenderTarget& out = target(v.targetWidth, v.targetHeight);
        gl::ScopedFramebuffer bind(out.framebuffer());
        gl::ScopedViewport keep;
        glViewport(0, 0, out.width(), out.height());
        glClearColor(0.5f, 0.5f, 0.5f, 0.5f);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(0.f, 0.f, 0.f, 0.f);
        gl::setViewport(v.viewport);
        drawComposite();
        return read(out);
    }

    fx::debris::CompositeInputs binnedInputs(const View& v) const {
        fx::debris::CompositeInputs binned = m_in;
        binned.bins = m_bins.texture();
        binned.binOriginX = v.viewport.x;
        binned.binOriginY = v.viewport.y;
        return binned;
    }

    BinBits readBins() const {
        BinBits b;
        b.tilesX = m_bins.tilesX();
        b.tilesY = m_bins.tilesY();
        b.words.resize(static_cast<std::size_t>(b.tilesX) * 2 * b.tilesY * 4);
        GLint previous = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_bins.framebuffer());
        glReadPixels(0, 0, b.tilesX, 2 * b.tilesY, GL_RGBA_INTEGER, GL_UNSIGNED_INT, b.words.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
        return b;
    }

    static int livingPieces(const plugin::Mirel_Kelvo& fx) {
        if (!FXBaseView(fx).DebrisState().newestState(1).valid()) return 0;  // debris never ran
        const Image s1 = read(FXBaseView(fx).DebrisState().newestState(1));
        int pieces = 0;
        for (int i = 0; i < kPieceCount; ++i) pieces += s1.at(i, 0, 0) > 0.f;
        return pieces;
    }

    fx::debris::CompositeInputs m_in;
    std::uint32_t m_state[fx::debris::kStateTextures] = {};
    fx::debris::BinTarget m_bins;
    gl::Shader* m_reference = nullptr;
    gl::Shader* m_binner = nullptr;
};

// Identical: every pixel runs the same per-piece arithmetic on the same pieces in the same order;
// the pieces left out are only those the old code skipped or whose shadow was exactly 0.
const tests::support::Tolerance kIdentical{0.f, 0.f, "only pieces that add nothing are left out"};
// Against the earlier composite: the same arithmetic per piece and pixel, but the compiler may
// contract a multiply and an add into one rounding at other places in the per-material programs
// than in the one program of all shapes: a few pixels differ by an ulp or two (far below 1/255).
const tests::support::Tolerance kSamePicture{2e-6f, 0.f, "the same arithmetic, contracted elsewhere"};

const View kViews[] = {
    {80, 52, {5, 3, 67, 45}},    // partial tiles on both axes, viewport away from the corner
    {160, 90, {0, 0, 160, 90}},  // whole tiles across, a partial row at the top
};

}  // namespace

TEST_F(DebrisBinningGLTest, CompositeIsIdenticalToTheEarlierOneForEveryMaterial) {
    int viewIndex = 0;
    for (const View& v : kViews) {
        const PieceState st = livelyPieces(11u + static_cast<std::uint32_t>(viewIndex++));
        const Image effect = bandEffect(v.viewport.width, v.viewport.height);
        upload(st, effect);
        int shadowed = 0;  // over all materials: glowing ones light the band more than they shade it
        for (int row = 0; row < fx::debris::kMaterialCount; ++row) {
            const fx::debris::Material& m = fx::debris::kMaterials[row];
            const std::string name = "material " + std::to_string(row) + " in a " +
                                     std::to_string(v.viewport.width) + "x" +
                                     std::to_string(v.viewport.height) + " viewport";
            for (float clock : {0.3f, 2.71f}) {
                const auto u = uniforms(v, clock);
                const Image want = drawReference(m, u, v);

                bin(m, v);
                EXPECT_TRUE(tests::support::imagesNear(draw(compositeProgram(m), m, binnedInputs(v), u, v), want,
                                               kSamePicture))
                    << name;
                // Without bins (no bin target or program) every piece is visited: the same picture.
                EXPECT_TRUE(tests::support::imagesNear(draw(compositeProgram(m), m, m_in, u, v), want, kSamePicture))
                    << name;

                // The case shows pieces and floor shadow: many pixels differ from the effect, and
                // some in the floor band, where the effect is transparent, are darkened.
                int changed = 0;
                for (int y = 0; y < v.viewport.height; ++y)
                    for (int x = 0; x < v.viewport.width; ++x) {
                        const V4 p = texelAt(want, x + v.viewport.x, y + v.viewport.y);
                        const V4 f = texelAt(effect, x, y);
                        changed += std::fabs(p.r - f.r) + std::fabs(p.a - f.a) > 0.01f;
                        shadowed += centre(y, v.viewport.height) < 0.08f && p.a > 0.01f && p.r < 0.01f;
                    }
                EXPECT_GT(changed, v.viewport.width * v.viewport.height / 20) << name;
            }
        }
        EXPECT_GT(shadowed, 0) << "a floor shadow in the " << v.viewport.width << "x" << v.viewport.height
                               << " viewport";
    }
}

namespace {

double smoothstep01(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// A piece's reach in aspect space as the table states it for the fragment, leaf and spark
// shapes at a 1/30 s step: the outer reach, tightened to where the shape can still show (1.1
// radii of the grown and melted piece or its fading blob, stretched by the motion blur and moved
// by the flutter; the streak's own length for sparks).
double reachModel(const fx::debris::Material& m, const V4& s0, const V4& s1, const V4& s2, const V4& s3,
                  double aspect) {
    const double dt = 1.0 / 30.0;
    const double persp = 2.0 / std::max(2.0 + s3.r, 0.35);
    const double spd = std::hypot(s0.b * aspect, s0.a) * persp, sz0 = s2.r * persp;
    const double ext = sz0 * (1 + m.mStretch * spd * 8) * (1 + m.mExpand) * 1.7 + m.mFlutA * 0.2 + spd * dt * 1.5;
    const double life = s1.r, endB = 1 - smoothstep01(0, 0.5, life);
    const double sz = sz0 * (1 + m.mExpand * (1 - life)) * (1 + 0.35 * endB);
    const double blurLen = spd * dt * 0.5 / std::max(sz, 1e-4);
    double reach;
    if (fx::debris::shapeProgramOf(m.mShape) == 6) {
        const double len = 1 + m.mStretch * spd * 14 + blurLen;
        reach = std::max(2.0, std::sqrt(1.0201 * len * len + 1.69)) * sz;
    } else {
        // Past 1.1 radii only the end-of-life blob shows, scaled by the melt, the haze and the fade.
        const double haze = 1 - 0.35 * std::clamp(0.35 * std::abs(s3.r), 0.0, 0.6);
        const double scale = (1 - 0.85 * endB) * haze * smoothstep01(0, 0.3, life) / (1 + 0.3 * blurLen);
        const double blob = scale * 0.35 * endB * 0.85, seen = 0.000999;
        const double shapeReach = std::max(1.1, blob > seen ? std::sqrt(std::log(blob / seen) / 1.6) : 0.0);
        reach = shapeReach * sz * (spd > 1e-4 ? 1 + blurLen : 1.0);
        const double age = (1 - life) * m.mLife;
        reach += std::abs(m.mFlutA / std::max(m.mFlutW, 1e-3f) * std::sin(m.mFlutW * age + s2.g) * persp);
    }
    return std::min(ext, reach * 1.001);
}

}  // namespace

TEST_F(DebrisBinningGLTest, BinsHoldEveryPieceThatCanTouchATileAndLeaveOutFarOnes) {
    const View v = kViews[1];
    const PieceState st = livelyPieces(29u);
    upload(st, bandEffect(v.viewport.width, v.viewport.height));
    // Sparks stretch with speed and Leaf Paper flutters: both widen the reach.
    for (int row : {0, 2, 7}) {
        SCOPED_TRACE(fx::debris::kMaterialNames[row]);
        const fx::debris::Material& m = fx::debris::kMaterials[row];
        bin(m, v);
        const BinBits bits = readBins();
        ASSERT_EQ(bits.tilesX, 10);
        ASSERT_EQ(bits.tilesY, 6);
        const double aspect = v.aspect(), w = v.viewport.width, h = v.viewport.height;
        const double px = 1.0 / h;  // one pixel in aspect space
        long set = 0, pairs = 0;
        for (int i = 0; i < kPieceCount; ++i) {
            const V4 s0 = st.get(0, i), s1 = st.get(1, i), s2 = st.get(2, i), s3 = st.get(3, i);
            const double persp = 2.0 / std::max(2.0 + s3.r, 0.35);
            const double cx = aspect / 2 + (s0.r * aspect - aspect / 2) * persp;
            const double cy = 0.5 + (s0.g - 0.5) * persp;
            const double spd = std::hypot(s0.b * aspect, s0.a) * persp, sz0 = s2.r * persp;
            const double ext = reachModel(m, s0, s1, s2, s3, aspect);
            for (int ty = 0; ty < bits.tilesY; ++ty)
                for (int tx = 0; tx < bits.tilesX; ++tx) {
                    // The tile's pixel centres in aspect space.
                    const double x0 = (tx * 16 + 0.5) / w * aspect;
                    const double x1 = std::min(tx * 16 + 15.5, w - 0.5) / w * aspect;
                    const double y0 = (ty * 16 + 0.5) / h, y1 = std::min(ty * 16 + 15.5, h - 0.5) / h;
                    const double dx = std::max({x0 - cx, cx - x1, 0.0}),
                                 dy = std::max({y0 - cy, cy - y1, 0.0});
                    const double d = std::hypot(dx, dy);
                    const bool alive = s1.r > 0.f, in = bits.has(tx, ty, false, i);
                    ++pairs;
                    set += in;
                    if (alive && d < ext - 1e-4) {
                        EXPECT_TRUE(in) << "piece " << i << " reaches tile " << tx << "," << ty;
                    }
                    // The bins cover whole tiles, also where the last ones reach past the viewport.
                    const double fx1 = (tx * 16 + 15.5) / w * aspect, fy1 = (ty * 16 + 15.5) / h;
                    const double far =
                        std::hypot(std::max({x0 - cx, cx - fx1, 0.0}), std::max({y0 - cy, cy - fy1, 0.0}));
                    if (!alive || far > ext + 3 * px) {
                        EXPECT_FALSE(in) << "piece " << i << " is far from tile " << tx << "," << ty;
                    }

                    // The contact shadow: exp(-x) with x from the nearest pixel centre in the band.
                    const double sdy = std::max({y0 - 0.03, 0.03 - y1, 0.0}) * 5.0;
                    const double x = (dx * dx + sdy * sdy) / std::max(2 * sz0 * sz0, 1e-6);
                    const bool casts = s0.g - 0.03 < 0.2 && s1.r >= 0.001f && y0 < 0.08;
                    const bool shadowIn = bits.has(tx, ty, true, i);
                    if (casts && x < 80) {
                        EXPECT_TRUE(shadowIn) << "piece " << i << " shadows tile " << tx << "," << ty;
                    }
                    if (!casts && (s1.r < 0.0005f || y0 > 0.08 + 2 * px)) {
                        EXPECT_FALSE(shadowIn);
                    }
                    // Measured from two pixels beyond the tile, the shadow is far below 0's threshold.
                    const double fdx = std::max(dx - 2 * px, 0.0), fdy = std::max(sdy - 10 * px, 0.0);
                    if ((fdx * fdx + fdy * fdy) / std::max(2 * sz0 * sz0, 1e-6) > 160) {
                        EXPECT_FALSE(shadowIn) << "piece " << i << " shadow is 0 at tile " << tx << "," << ty;
                    }
                }
        }
        // The point of binning: a tile holds a small share of the pieces.
        EXPECT_LT(static_cast<double>(set) / static_cast<double>(pairs), 0.25) << "material " << row;
        EXPECT_GT(set, 0);
    }
}

TEST_F(DebrisBinningGLTest, BinTargetFollowsTheTileCountsAndIsReleasedExplicitly) {
    const host::GlObjectCounts before = host::countGlObjects();
    fx::debris::BinTarget t;
    EXPECT_FALSE(t.ensure(0, 36));
    ASSERT_TRUE(t.ensure(64, 36));
    EXPECT_EQ(t.tilesX(), 4);
    EXPECT_EQ(t.tilesY(), 3);
    const std::uint32_t first = t.texture();
    ASSERT_TRUE(t.ensure(60, 40));  // the same tile counts: kept
    EXPECT_EQ(t.texture(), first);
    ASSERT_TRUE(t.ensure(65, 36));  // one more column: made again
    EXPECT_EQ(t.tilesX(), 5);
    EXPECT_EQ(host::countGlObjects().textures, before.textures + 1);
    EXPECT_EQ(host::countGlObjects().framebuffers, before.framebuffers + 1);
    t.release();
    t.release();
    EXPECT_FALSE(t.valid());
    EXPECT_EQ(host::countGlObjects().describe(), before.describe());
}

// Debris frames through the effect's pipeline in a viewport away from the window corner: a
// performer sweeping right one pixel per frame, Material Fragment, Debris 1. `each` sees the
// instance after every frame. The host's state must come back whole after every frame.
class DebrisSweep {
public:
    static constexpr int kW = 64, kH = 36;

    explicit DebrisSweep(host::Framebuffer& fbo) : m_fbo(fbo) {}

    template <class Each>
    void run(int frames, const Each& each) {
        std::vector<float> px(kW * kH * 4, 0.f);
        host::Texture input;
        plugin::Mirel_Kelvo fx;
        host::bindFramebuffer(m_fbo);
        const ffabi::FFGLViewportStruct vp{6, 4, kW, kH};
        glViewport(6, 4, kW, kH);
        EXPECT_EQ(fx.InitGL(&vp), ffabi::FF_SUCCESS);
        EXPECT_TRUE(fx.GetParam("Material")->SetValue(2.f));  // Fragment
        EXPECT_TRUE(fx.GetParam("Debris")->SetValue(1.f));
        for (int frame = 0; frame < frames; ++frame) {
            std::fill(px.begin(), px.end(), 0.f);
            for (int y = 6; y < 26; ++y)
                for (int x = 4 + frame; x < 20 + frame && x < kW; ++x) {
                    float* p = &px[(y * kW + x) * 4];
                    p[0] = 0.9f;
                    p[1] = 0.5f;
                    p[2] = 0.2f;
                    p[3] = 1.f;
                }
            host::deleteTexture(input);
            input = host::uploadTexture(px.data(), kW, kH);
            fx.SetTime(10.0 + frame / 60.0);
            ffabi::FFGLTextureStruct rec = input.ffgl();
            ffabi::FFGLTextureStruct* list[] = {&rec};
            const ffabi::ProcessOpenGLStruct f{1, list, m_fbo.fbo};
            host::bindFramebuffer(m_fbo);
            glViewport(6, 4, kW, kH);
            const host::GlStateSnapshot hostState = host::GlStateSnapshot::capture();
            EXPECT_EQ(fx.ProcessOpenGL(&f), ffabi::FF_SUCCESS);
            EXPECT_EQ(hostState.diff(host::GlStateSnapshot::capture()), "") << "frame " << frame;
            each(fx);
        }
        fx.DeInitGL();
        host::deleteTexture(input);
    }

private:
    host::Framebuffer& m_fbo;
};

TEST_F(DebrisBinningGLTest, DebrisFramesRestoreTheHostStateAndLeaveNoObjectBehind) {
    const host::GlObjectCounts before = host::countGlObjects();
    host::Framebuffer fbo =
        host::createFramebuffer(DebrisSweep::kW + 10, DebrisSweep::kH + 8, host::PixelFormat::Rgba8);
    bool binned = false;
    int pieces = 0;
    DebrisSweep(fbo).run(40, [&](plugin::Mirel_Kelvo& fx) {
        pieces = livingPieces(fx);
        if (FXBaseView(fx).DebrisState().bins.valid()) {
            EXPECT_EQ(FXBaseView(fx).DebrisState().bins.tilesX(), 4);
            EXPECT_EQ(FXBaseView(fx).DebrisState().bins.tilesY(), 3);
            binned = true;
        }
    });
    EXPECT_GT(pieces, 0) << "the frames had living pieces";
    EXPECT_TRUE(binned);
    host::deleteFramebuffer(fbo);
    EXPECT_EQ(host::countGlObjects().describe(), before.describe());
}

// Without what the bins need (their program cannot be built, or the host's context cannot make
// their integer target) debris stays on and the composite visits every piece: the same frames
// as with bins. A bin program that failed used to latch all of debris off.
TEST_F(DebrisBinningGLTest, WithoutBinsDebrisDrawsTheSameFrames) {
    setenv("FX_DEMO_CLOCK", "1", 1);  // both runs on the host's clock; read once per process
    struct Case {
        const char* name;
        std::function<void()> fault;
    };
    const Case cases[] = {
        {"the bin program cannot be built",
         [] {
             gl::setBuildFaultForTesting(
                 [](const std::string& fs) { return fs.find("uniform int tilesY;") != std::string::npos; });
         }},
        {"the bin target cannot be made",
         [] {
             gl::setCreateFaultForTesting(
                 [](int, int, std::uint32_t format) { return format == GL_RGBA32UI; });
         }},
    };
    host::Framebuffer fbo =
        host::createFramebuffer(DebrisSweep::kW + 10, DebrisSweep::kH + 8, host::PixelFormat::Rgba16F);
    std::vector<Image> want;
    int wantPieces = 0;
    DebrisSweep(fbo).run(30, [&](plugin::Mirel_Kelvo& fx) {
        want.push_back(Image::fromFramebuffer(fbo));
        wantPieces = livingPieces(fx);
    });
    ASSERT_GT(wantPieces, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        int frame = 0, pieces = 0;
        DebrisSweep(fbo).run(30, [&](plugin::Mirel_Kelvo& fx) {
            pieces = livingPieces(fx);
            EXPECT_FALSE(FXBaseView(fx).DebrisState().bins.valid());
            EXPECT_TRUE(tests::support::imagesNear(Image::fromFramebuffer(fbo), want[frame], kIdentical))
                << "frame " << frame;
            ++frame;
        });
        gl::setBuildFaultForTesting(nullptr);
        gl::setCreateFaultForTesting(nullptr);
        EXPECT_EQ(pieces, wantPieces);
    }
    host::deleteFramebuffer(fbo);
}

// The bins and the composite take a piece's reach from the piece table: shrinking it there
// shrinks both. The bins then list fewer pieces, the composite draws less of them, and the two
// still agree with each other.
TEST_F(DebrisBinningGLTest, BinsAndCompositeShareOneReach) {
    const View v = kViews[1];
    upload(livelyPieces(29u), bandEffect(v.viewport.width, v.viewport.height));
    const fx::debris::Material& m = fx::debris::kMaterials[5];  // Gas Fire: the largest reach
    std::string piece = fx::glsl::debris_piece;
    const std::string reach = "(1.0 + mExpand) * 1.7";
    ASSERT_NE(piece.find(reach), std::string::npos);
    piece.replace(piece.find(reach), reach.size(), "(1.0 + mExpand) * 0.25");
    const std::uint32_t shrunkTable = tableFor(m, v, &program(fx::debris::tableText(m, piece).c_str()));
    const auto u = uniforms(v, 0.3f);

    bin(m, v);
    const BinBits full = readBins();
    bin(m, v, shrunkTable);
    const BinBits shrunk = readBins();
    long fullSet = 0, shrunkSet = 0;
    for (int ty = 0; ty < full.tilesY; ++ty)
        for (int tx = 0; tx < full.tilesX; ++tx)
            for (int i = 0; i < kPieceCount; ++i) {
                fullSet += full.has(tx, ty, false, i);
                shrunkSet += shrunk.has(tx, ty, false, i);
                if (shrunk.has(tx, ty, false, i)) {
                    EXPECT_TRUE(full.has(tx, ty, false, i));
                }
            }
    EXPECT_LT(shrunkSet * 3, fullSet * 2) << "the bins follow the shared reach";
    EXPECT_GT(shrunkSet, 0);

    fx::debris::CompositeInputs shrunkIn = m_in;
    shrunkIn.table = shrunkTable;
    const Image wide = draw(compositeProgram(m), m, m_in, u, v);
    const Image narrow = draw(compositeProgram(m), m, shrunkIn, u, v);
    EXPECT_FALSE(tests::support::imagesNear(narrow, wide, kIdentical)) << "the composite follows the shared reach";
    fx::debris::CompositeInputs shrunkBinned = binnedInputs(v);
    shrunkBinned.table = shrunkTable;
    EXPECT_TRUE(tests::support::imagesNear(draw(compositeProgram(m), m, shrunkBinned, u, v), narrow, kIdentical));
}
