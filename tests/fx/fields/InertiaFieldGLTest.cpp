// Inertia physics and the displacement low-pass against a plain C++ transcription of the update,
// sampled with the same bilinear filtering, on a 32x32 field with a soft disc as the body.
#include <vector>

#include "fx/fields/FieldChain.h"
#include "fx/fields/InertiaField.h"
#include "host/GlObjectCount.h"
#include "tests/support/FieldGLTestKit.h"

using namespace fieldtest;

namespace {

constexpr int kN = 32;
constexpr float kTexel = 1.f / kN;

struct PhysicsResult {
    V4 spring;                         // spring-velocity target
    V4 physics;                        // physics target
    float vnRawX = 0.f, vnRawY = 0.f;  // flow before the +-4 limit
};

PhysicsResult physicsReference(const Image& field, const Image& phys, const Image& springV, int x, int y,
                               const fx::fields::PhysicsUniforms& u) {
    const double k = 101.0, c = 2.0 * 0.35 * std::sqrt(101.0);
    const float ex = u.fieldTexel.x, ey = u.fieldTexel.y;
    const float px = centre(x, field.width), py = centre(y, field.height);
    auto signal = [&](float sx, float sy) {
        const V4 f = bilinear(field, sx, sy);
        return 0.75 * f.g + 0.25 * f.a;
    };
    const V4 F = bilinear(field, px, py), Pp = bilinear(phys, px, py), Vp = bilinear(springV, px, py);
    double sxx = 0, sxy = 0, syy = 0, sxt = 0, syt = 0;
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            const float qx = px + i * ex * 1.5f, qy = py + j * ey * 1.5f;
            const double gx = (signal(qx + ex, qy) - signal(qx - ex, qy)) / (2.0 * ex);
            const double gy = (signal(qx, qy + ey) - signal(qx, qy - ey)) / (2.0 * ey);
            const V4 pv = bilinear(springV, qx, qy);
            const double tq = (signal(qx, qy) - (0.75 * pv.b + 0.25 * pv.a)) / u.stepSeconds;
            const double wq = std::exp(-(i * i + j * j) * 0.25);
            sxx += gx * gx * wq;
            sxy += gx * gy * wq;
            syy += gy * gy * wq;
            sxt += gx * tq * wq;
            syt += gy * tq * wq;
        }
    const double tr = sxx + syy, lambda = 0.02 * tr + 0.001;
    const double det = (sxx + lambda) * (syy + lambda) - sxy * sxy;
    PhysicsResult r;
    double vnx = -((syy + lambda) * sxt - sxy * syt) / std::max(det, 1e-6);
    double vny = -((sxx + lambda) * syt - sxy * sxt) / std::max(det, 1e-6);
    r.vnRawX = static_cast<float>(vnx);
    r.vnRawY = static_cast<float>(vny);
    vnx = std::clamp(vnx, -4.0, 4.0);
    vny = std::clamp(vny, -4.0, 4.0);
    const double gate = smoothstep(0.03f, 0.09f, static_cast<float>(std::hypot(vnx, vny)));
    vnx *= gate;
    vny *= gate;
    const double w = smoothstep(20.f, 200.f, static_cast<float>(tr)) * u.warm;

    double nx = 0, ny = 0, nw = 0;
    for (int n = 0; n < 8; ++n) {
        const double phi = 6.2831853 * n / 8.0;
        const float qx = px + static_cast<float>(std::cos(phi)) * ex * 2.5f;
        const float qy = py + static_cast<float>(std::sin(phi)) * ey * 2.5f;
        const double wm = 0.3 + bilinear(field, qx, qy).g;
        const V4 pq = bilinear(phys, qx, qy);
        nx += pq.r * wm;
        ny += pq.g * wm;
        nw += wm;
    }
    nx /= nw;
    ny /= nw;
    const double inside = smoothstep(0.3f, 0.7f, F.g);
    const double keep = std::exp(-u.stepSeconds * (4.0 + (1.5 - 4.0) * inside));
    auto mixd = [](double a, double b, double t) { return a + (b - a) * t; };
    const double velx = mixd(mixd(nx, Pp.r, 0.35) * keep, vnx, 0.6 * w) * u.warm;
    const double vely = mixd(mixd(ny, Pp.g, 0.35) * keep, vny, 0.6 * w) * u.warm;
    const double accx = std::clamp((velx - Pp.r) / u.stepSeconds, -6.0, 6.0);
    const double accy = std::clamp((vely - Pp.g) / u.stepSeconds, -6.0, 6.0);
    const double svx = Vp.r + (-k * Pp.b - c * Vp.r - accx * 3.0 * u.inertia) * u.stepSeconds;
    const double svy = Vp.g + (-k * Pp.a - c * Vp.g - accy * 3.0 * u.inertia) * u.stepSeconds;
    const double dx = std::clamp(Pp.b + svx * u.stepSeconds, -0.08, 0.08);
    const double dy = std::clamp(Pp.a + svy * u.stepSeconds, -0.08, 0.08);
    r.spring = {static_cast<float>(svx * u.warm), static_cast<float>(svy * u.warm), F.g, F.a};
    r.physics = {static_cast<float>(velx), static_cast<float>(vely), static_cast<float>(dx * u.warm),
                 static_cast<float>(dy * u.warm)};
    return r;
}

// Mask field of a soft disc (radius 7 texels, 3-texel soft edge) centred at (cx, cy) texels:
// g the soft mask, a a little luma inside the body.
Image discField(float cx, float cy) {
    Image im = Image::filled(kN, kN, 0.f, 0.f, 0.f, 0.f);
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
            const float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            const float g = 1.f - smoothstep(4.f, 10.f, d);
            setTexel(im, x, y, {g > 0.5f ? 1.f : 0.f, g, g, 0.4f * g});
        }
    return im;
}

// Last frame's signal ingredients (b, a of the spring-velocity pair) from a field.
Image springFrom(const Image& field) {
    Image im = Image::filled(kN, kN, 0.f, 0.f, 0.f, 0.f);
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x)
            setTexel(im, x, y, {0.f, 0.f, texelAt(field, x, y).g, texelAt(field, x, y).a});
    return im;
}

struct Frame {
    Image spring, physics;
};

Frame referenceFrame(const Image& field, const Image& phys, const Image& springV,
                     const fx::fields::PhysicsUniforms& u) {
    Frame f{Image::filled(kN, kN, 0.f, 0.f, 0.f, 0.f), Image::filled(kN, kN, 0.f, 0.f, 0.f, 0.f)};
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
            const PhysicsResult r = physicsReference(field, phys, springV, x, y, u);
            setTexel(f.spring, x, y, r.spring);
            setTexel(f.physics, x, y, r.physics);
        }
    return f;
}

class InertiaFieldGLTest : public FieldPassTest {
protected:
    // One physics update on the GPU from the given inputs.
    Frame gpuFrame(const Image& field, const Image& phys, const Image& springV,
                   const fx::fields::PhysicsUniforms& u) {
        if (!m_physics) m_physics = &program(fx::glsl::physics_fs);
        if (!m_in[0]) {
            for (auto*& t : m_in) t = &target(kN, kN);
            m_springOut = &target(kN, kN);
            m_physOut = &target(kN, kN);
        }
        write(*m_in[0], field);
        write(*m_in[1], phys);
        write(*m_in[2], springV);
        EXPECT_TRUE(fx::fields::physicsPass(*m_physics, m_framebuffer, m_quad, *m_springOut, *m_physOut,
                                          {m_in[0]->texture(), m_in[1]->texture(), m_in[2]->texture()}, u));
        return {read(*m_springOut), read(*m_physOut)};
    }
    void TearDown() override {
        m_framebuffer.release();
        FieldPassTest::TearDown();
    }

    gl::Shader* m_physics = nullptr;
    gl::RenderTarget* m_in[3] = {nullptr, nullptr, nullptr};
    gl::RenderTarget* m_springOut = nullptr;
    gl::RenderTarget* m_physOut = nullptr;
    fx::fields::PhysicsFramebuffer m_framebuffer;
};

fx::fields::PhysicsUniforms uniforms(float dt, float warm = 1.f, float inertia = 1.f) {
    fx::fields::PhysicsUniforms u;
    u.fieldTexel = {kTexel, kTexel};
    u.stepSeconds = dt;
    u.warm = warm;
    u.inertia = inertia;
    return u;
}

// The flow divides small signal differences by dt and by the gradient energy, so float rounding
// in the GPU's filtering shows up amplified; 1e-3 relative keeps real formula faults visible
// (a wrong constant moves values by percent).
const tests::support::Tolerance kPhysics{2e-4f, 1e-3f, "flow divides filtered differences by dt and gradient energy"};

}  // namespace

TEST_F(InertiaFieldGLTest, ShiftedDiscGivesFlowInMotionDirection) {
    // The body moved one texel to +x since last frame (and, second case, one texel to -y).
    struct Case {
        const char* name;
        float fromX, fromY;
    };
    const Case cases[] = {{"moving right", 15.f, 16.f}, {"moving down", 16.f, 17.f}};
    for (const Case& c : cases) {
        const Image field = discField(16.f, 16.f);
        const Image springV = springFrom(discField(c.fromX, c.fromY));
        const Image phys = Image::filled(kN, kN, 0.f, 0.f, 0.f, 0.f);
        const auto u = uniforms(1.f / 60.f);
        const Frame got = gpuFrame(field, phys, springV, u);
        const Frame want = referenceFrame(field, phys, springV, u);
        EXPECT_TRUE(tests::support::imagesNear(got.physics, want.physics, kPhysics)) << c.name;
        EXPECT_TRUE(tests::support::imagesNear(got.spring, want.spring, kPhysics)) << c.name;

        // On the leading and trailing edges the velocity points the way the body went; the spring
        // is driven the other way (lag).
        const float dirX = 16.f - c.fromX, dirY = 16.f - c.fromY;
        for (auto [x, y] : {std::pair{16 + 7 * static_cast<int>(dirX), 16 + 7 * static_cast<int>(dirY)},
                            std::pair{16 - 7 * static_cast<int>(dirX), 16 - 7 * static_cast<int>(dirY)}}) {
            const float vx = got.physics.at(x, y, 0), vy = got.physics.at(x, y, 1);
            EXPECT_GT(vx * dirX + vy * dirY, 0.1f) << c.name << " at " << x << "," << y;
            const float svx = got.spring.at(x, y, 0), svy = got.spring.at(x, y, 1);
            EXPECT_LT(svx * dirX + svy * dirY, 0.f) << c.name << " spring lags at " << x << "," << y;
        }
        // Far from the body nothing moves.
        EXPECT_EQ(got.physics.at(1, 1, 0), 0.f);
        EXPECT_EQ(got.physics.at(1, 1, 1), 0.f);
        // The spring-velocity target stores this frame's signal ingredients.
        EXPECT_FLOAT_EQ(got.spring.at(20, 16, 2), field.at(20, 16, 1));
        EXPECT_FLOAT_EQ(got.spring.at(20, 16, 3), field.at(20, 16, 3));
    }
}

TEST_F(InertiaFieldGLTest, SpringLagsThenOvershootsOverAFrameSequence) {
    // The disc moves right at 0.3 texel per frame (0.56 uv/s) for 45 frames, then stops. GPU and reference
    // run side by side from the same start (two warm-up frames as after creation).
    const float dt = 1.f / 60.f;
    Image physG = Image::filled(kN, kN, 0.f, 0.f, 0.f, 0.f), springG = physG;
    Image physR = physG, springR = physG;
    std::vector<float> dx, vx;
    int warmCounter = 2;
    const int moving = 45, total = 120;
    for (int frame = 0; frame < total; ++frame) {
        const float cx = 8.f + 0.3f * static_cast<float>(std::min(frame, moving));
        const Image field = discField(cx, 16.f);
        const auto u = uniforms(dt, warmCounter <= 0 ? 1.f : 0.f);
        if (warmCounter > 0) --warmCounter;
        Frame g = gpuFrame(field, physG, springG, u);
        Frame r = referenceFrame(field, physR, springR, u);
        // Compare where the body is; sample the body centre for the sequence.
        const int bx = static_cast<int>(cx);
        for (int ch = 0; ch < 4; ++ch)
            ASSERT_NEAR(g.physics.at(bx, 16, ch), r.physics.at(bx, 16, ch),
                        2e-3f + 2e-3f * std::fabs(r.physics.at(bx, 16, ch)))
                << "frame " << frame << " channel " << ch;
        dx.push_back(g.physics.at(bx, 16, 2));
        vx.push_back(g.physics.at(bx, 16, 0));
        physG = std::move(g.physics);
        springG = std::move(g.spring);
        physR = std::move(r.physics);
        springR = std::move(r.spring);
    }
    EXPECT_EQ(dx[0], 0.f) << "warm-up writes no displacement";
    EXPECT_EQ(dx[1], 0.f);
    // While the body speeds up the effect lags behind it (displacement against the motion)...
    const float lag = *std::min_element(dx.begin(), dx.begin() + moving);
    EXPECT_LT(lag, -0.002f);
    // ...then swings back through zero while the speed is constant.
    const auto lagAt = std::min_element(dx.begin(), dx.begin() + moving) - dx.begin();
    EXPECT_GT(*std::max_element(dx.begin() + lagAt, dx.begin() + moving), 0.f) << "overshoot while moving";
    EXPECT_GT(vx[moving - 1], 0.1f) << "the velocity estimate follows the body";
    // After the stop the displacement swings forward, in the direction of the former motion.
    EXPECT_GT(*std::max_element(dx.begin() + moving, dx.begin() + moving + 30), 0.002f);
    for (float d : dx) EXPECT_LE(std::fabs(d), 0.08f);
}

TEST_F(InertiaFieldGLTest, LimitsHoldForFastMotionAndLargeSpringSpeed) {
    // One texel in the shortest frame step (1/240 s) is 7.5 uv/s: the flow hits its +-4 limit.
    const auto u = uniforms(1.f / 240.f);
    const Image field = discField(16.f, 16.f);
    const Image springV = springFrom(discField(15.f, 16.f));
    const Image phys = Image::filled(kN, kN, 0.f, 0.f, 0.f, 0.f);
    const Frame got = gpuFrame(field, phys, springV, u);
    const Frame want = referenceFrame(field, phys, springV, u);
    EXPECT_TRUE(tests::support::imagesNear(got.physics, want.physics, kPhysics));
    EXPECT_TRUE(tests::support::imagesNear(got.spring, want.spring, kPhysics));
    float rawMax = 0.f;
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x)
            rawMax = std::max(rawMax, physicsReference(field, phys, springV, x, y, u).vnRawX);
    EXPECT_GT(rawMax, 4.f) << "the case exercises the flow limit";
    for (std::size_t i = 0; i < got.physics.rgba.size(); i += 4) {
        EXPECT_LE(std::fabs(got.physics.rgba[i]), 4.f);
        EXPECT_LE(std::fabs(got.physics.rgba[i + 1]), 4.f);
    }

    // A spring already near its limit, pushed hard outwards, stops at exactly +-0.08.
    const Image empty = Image::filled(kN, kN, 0.f, 0.f, 0.f, 0.f);
    const Image nearLimit = Image::filled(kN, kN, 0.f, 0.f, 0.07f, -0.07f);
    const Image fastSpring = Image::filled(kN, kN, 20.f, -20.f, 0.f, 0.f);
    for (float inertia : {0.f, 2.f}) {
        const Frame f = gpuFrame(empty, nearLimit, fastSpring, uniforms(1.f / 60.f, 1.f, inertia));
        EXPECT_EQ(f.physics.at(5, 5, 2), 0.08f) << "inertia " << inertia;
        EXPECT_EQ(f.physics.at(5, 5, 3), -0.08f) << "inertia " << inertia;
    }
}

TEST_F(InertiaFieldGLTest, VelocityDecaysFastInEmptySpaceAndSlowlyInsideTheBody) {
    struct Case {
        const char* name;
        float mask;          // g of a uniform mask field: 0 empty, 1 inside
        float timeConstant;  // seconds
    };
    const Case cases[] = {{"empty space", 0.f, 0.25f}, {"inside the body", 1.f, 1.f / 1.5f}};
    const float dt = 1.f / 60.f;
    for (const Case& c : cases) {
        // A uniform field has no structure, so the flow has no trust and only the decay acts.
        const Image field = Image::filled(kN, kN, c.mask, c.mask, c.mask, 0.f);
        const Image phys = Image::filled(kN, kN, 1.f, -0.5f, 0.f, 0.f);
        const Image springV = springFrom(field);
        const Frame got = gpuFrame(field, phys, springV, uniforms(dt));
        const float keep = std::exp(-dt / c.timeConstant);
        EXPECT_NEAR(got.physics.at(16, 16, 0), keep, 1e-5f) << c.name;
        EXPECT_NEAR(got.physics.at(16, 16, 1), -0.5f * keep, 1e-5f) << c.name;
        EXPECT_TRUE(tests::support::imagesNear(got.physics,
                                       referenceFrame(field, phys, springV, uniforms(dt)).physics, kPhysics))
            << c.name;
    }
    // With Inertia 0 and no body motion, a displaced spring is pulled back towards rest.
    const Image field = Image::filled(kN, kN, 0.f, 0.f, 0.f, 0.f);
    const Frame got = gpuFrame(field, Image::filled(kN, kN, 0.f, 0.f, 0.05f, 0.f), springFrom(field),
                               uniforms(dt, 1.f, 0.f));
    EXPECT_NEAR(got.spring.at(3, 3, 0), -101.f * 0.05f * dt, 1e-5f);
    EXPECT_LT(got.physics.at(3, 3, 2), 0.05f);
}

TEST_F(InertiaFieldGLTest, LowPassAveragesDisplacementOverCircularDisc) {
    Image phys = Image::filled(kN, kN, 0.f, 0.f, 0.f, 0.f);
    for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x)
            setTexel(phys, x, y, {0.f, 0.f, 0.002f * x - 0.03f, (x * y % 5) * 0.01f - 0.02f});
    gl::RenderTarget& in = targetWith(phys);
    gl::RenderTarget& out = target(kN, kN);
    const float aspYX = 1080.f / 1920.f;
    fx::fields::inertiaLowPass(program(fx::fields::kInertiaFS), m_quad, out, in.texture(), aspYX);
    const Image expected = referenceImage(kN, kN, [&](int x, int y) {
        double sx = 0, sy = 0, ws = 0;
        for (int k = 0; k < 9; ++k) {
            const double phi = 2.39996 * k, r = k == 0 ? 0.0 : 0.04 * std::sqrt(k / 8.0);
            const float u =
                std::clamp(centre(x, kN) + static_cast<float>(std::cos(phi) * r * aspYX), 0.f, 1.f);
            const float v = std::clamp(centre(y, kN) + static_cast<float>(std::sin(phi) * r), 0.f, 1.f);
            const double w = k == 0 ? 2.0 : 1.0;
            const V4 p = bilinear(phys, u, v);
            sx += p.b * w;
            sy += p.a * w;
            ws += w;
        }
        return V4{static_cast<float>(sx / ws), static_cast<float>(sy / ws), 0.f, 1.f};
    });
    EXPECT_TRUE(tests::support::imagesNear(read(out), expected, {1e-5f, 1e-4f, "bilinear taps off texel centres"}));
}

// A texture's level 0 as floats (any size).
static Image readTexture(std::uint32_t name, int width, int height) {
    Image im = Image::filled(width, height, 0.f, 0.f, 0.f, 0.f);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, im.rgba.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return im;
}

// Large renders low-pass into mask scratch B, whose blur is done for the frame: the inertia field
// is exactly what the low-pass draws into a target of its own, and the next frames' fields are
// those of a chain that never drew it there.
TEST_F(InertiaFieldGLTest, LargeRenderLowPassNeedsNoTargetOfItsOwn) {
    constexpr int kFieldH = 36, kW = fx::fields::kFieldWidth;
    fx::fields::FieldChain large, small;
    const int texturesBefore = host::countGlObjects().textures;
    for (fx::fields::FieldChain* c : {&large, &small}) {
        c->configure({true, true});
        ASSERT_TRUE(c->compileAnalysisPrograms() && c->compileSmoothingPrograms());
        bool restarted = false;
        ASSERT_TRUE(c->ensureTargets(kFieldH, restarted));
    }
    EXPECT_EQ(host::countGlObjects().textures - texturesBefore, 2 * 10)
        << "scratch A and B and four pairs each";
    gl::RenderTarget& ownTarget = target(kW, kFieldH, GL_RGBA16F);
    gl::Shader& lowPass = program(fx::fields::kInertiaFS);
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        // A square moving right over transparent ground, so the physics has flow to follow.
        Image in = Image::filled(64, 36, 0.f, 0.f, 0.f, 0.f);
        for (int y = 8; y < 24; ++y)
            for (int x = 10 + 3 * frame; x < 26 + 3 * frame; ++x) setTexel(in, x, y, {0.8f, 0.6f, 0.4f, 1.f});
        fx::fields::AnalyseFrame f;
        f.frameInput = targetWith(in).texture();
        f.maxUV = {1.f, 1.f};
        f.inertia = 1.f;
        f.stepSeconds = f.previousStepSeconds = 1.f / 30.f;
        f.hostAspectYX = 1080.f / 1920.f;
        f.largeRender = true;
        ASSERT_TRUE(large.analyse(f, m_quad));
        f.largeRender = false;
        ASSERT_TRUE(small.analyse(f, m_quad));
        fx::fields::inertiaLowPass(lowPass, m_quad, ownTarget, large.physField(), f.hostAspectYX);
        EXPECT_EQ(readTexture(large.inertiaField(), kW, kFieldH).rgba, read(ownTarget).rgba);
        EXPECT_EQ(readTexture(large.maskField(), kW, kFieldH).rgba,
                  readTexture(small.maskField(), kW, kFieldH).rgba);
        EXPECT_EQ(readTexture(large.motionField(), kW, kFieldH).rgba,
                  readTexture(small.motionField(), kW, kFieldH).rgba);
        EXPECT_EQ(readTexture(large.physField(), kW, kFieldH).rgba,
                  readTexture(small.physField(), kW, kFieldH).rgba);
    }
    large.release();
    small.release();
}
