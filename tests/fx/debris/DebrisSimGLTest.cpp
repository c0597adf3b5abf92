// The debris simulation program on chosen pieces against a plain C++ step, with the four state
// textures read back in float. Fields are small synthetic images: a round body whose wide blur
// crosses 0.5 on its outline, moving or standing still.
#include <cmath>
#include <limits>
#include <vector>

#include "fx/debris/Debris.h"
#include "tests/fx/debris/DebrisGLTestKit.h"

using namespace fieldtest;
using fx::debris::kPieceCount;
using fx::debris::Material;

namespace {

// 64 by 36 has the same 16:9 ratio as kAspect, so texels are square in picture proportions.
constexpr int kFieldW = 64, kFieldH = 36;
constexpr float kAspect = 16.f / 9.f;
// Body: a disc in picture proportions around (0.5, 0.55) of radius 0.25 frame heights.
constexpr float kBodyX = 0.5f, kBodyY = 0.55f, kBodyR = 0.25f;

// A default Piece is all zeros. Its life is 0, so the step treats it as dead and tries to spawn
// it.
struct Piece {
    float s[4][4] = {};  // s0..s3, xyzw
};

struct Fields {
    Image mask, phys, motion, effect;
};

// Distance in frame heights: the horizontal difference is scaled by the aspect first. For example
// u = 0.64 at the body's height is 0.14 * 1.778, about 0.249, just inside the radius.
float bodyDistance(float u, float v) { return std::hypot((u - kBodyX) * kAspect, v - kBodyY); }

// r mask, g small blur, b wide blur (0.5 on the outline), a luma; velocity in rg of the physics.
Fields makeFields(float velX, float velY) {
    Fields f;
    f.mask = referenceImage(kFieldW, kFieldH, [](int x, int y) {
        // Positive inside the disc and negative outside, so all three ramps cross 0.5 at the
        // outline. The slope sets the width: the mask (20) saturates 0.025 frame heights from the
        // outline, the wide blur (4) only at 0.125.
        const float d = kBodyR - bodyDistance(centre(x, kFieldW), centre(y, kFieldH));
        auto ramp = [&](float k) { return std::clamp(0.5f + d * k, 0.f, 1.f); };
        return V4{ramp(20.f), ramp(8.f), ramp(4.f), 0.4f};
    });
    // The velocity is the same in all texels, even outside the body, so the speed a spawn
    // candidate sees does not depend on where it lands.
    f.phys = Image::filled(kFieldW, kFieldH, velX, velY, 0.f, 0.f);
    // Motion 1 here and alpha 1 in the effect image pass the spawn gates of 0.3 and 0.6
    // everywhere, which leaves the outline and the speed to decide.
    f.motion = Image::filled(kFieldW, kFieldH, 1.f, 0.f, 0.f, 1.f);
    f.effect = referenceImage(kFieldW, kFieldH, [](int x, int y) {
        return V4{0.2f + 0.01f * x, 0.5f, 0.1f + 0.02f * y, 1.f};
    });
    return f;
}

// ------------------------------------------------------------------------------------------
// C++ step, the same arithmetic in float. `margin` is how far the closest decision was from its
// threshold: hash values may differ from the GPU's in the last bits, so pieces decided by a
// hair are not compared.

float fractf(float x) { return x - std::floor(x); }

// Hash of two floats to 0..1. The sum d is taken from both fractions before either one changes.
// The large factors magnify rounding differences, which is why comparisons on hash results feed
// the margin.
float h21(float px, float py) {
    px = fractf(px * 123.34f);
    py = fractf(py * 456.21f);
    const float d = px * (px + 45.32f) + py * (py + 45.32f);
    px += d;
    py += d;
    return fractf(px * py);
}

struct Uniforms {
    Material m;
    float collide = 1.f, ground = 1.f, dt = 1.f / 60.f, amount = 1.f, inertia = 1.f, seed = 3.7f;
    bool useMotion = true;
};

// The new state together with the smallest margin met on the way to it. The margin stays infinite
// when no tracked comparison was made.
struct Step {
    Piece out;
    float margin = std::numeric_limits<float>::infinity();
};

// Margins gather in the object and step() does not reset them, so use a fresh Reference for each
// piece. The fields and uniforms are held by reference and must outlive it.
struct Reference {
    const Fields& f;
    const Uniforms& u;
    float margin = std::numeric_limits<float>::infinity();

    // Compares and also records how close the call was. Dividing by scale loosens the exclusion:
    // with 0.1, a floor decision counts as clear from a distance of 2e-4 instead of 2e-3.
    // Comparisons skipped by short-circuiting leave the margin alone.
    bool less(float a, float b, float scale = 1.f) {
        margin = std::min(margin, std::fabs(a - b) / scale);
        return a < b;
    }
    V4 field(const Image& im, float x, float y) const { return bilinear(im, x, y); }
    float wide(float x, float y) const { return field(f.mask, x, y).b; }
    // Central difference of the wide blur, not divided by the step of 0.008, because callers
    // normalise it and use just the direction. It points into the body, where the blur rises.
    void gradient(float x, float y, float& gx, float& gy) const {
        gx = wide(x + 0.004f, y) - wide(x - 0.004f, y);
        gy = wide(x, y + 0.004f) - wide(x, y - 0.004f);
    }

    // The incoming life picks the branch: a living piece flies, collides and ages, a dead one may
    // spawn. A piece that dies in this step therefore cannot be reborn before the next one.
    Step step(const Piece& in, int i) {
        const Material& m = u.m;
        const float mCollide = m.mCollide * u.collide;
        const float fi = static_cast<float>(i);
        Piece o = in;
        // The spawned flag starts at 0 on each step, so it is 1 only in the state written by the
        // step that bore the piece.
        float px = in.s[0][0], py = in.s[0][1], vx = in.s[0][2], vy = in.s[0][3];
        float life = in.s[1][0], grav = in.s[1][1], ang = in.s[1][2], spin = in.s[1][3];
        float size = in.s[2][0], phase = in.s[2][1], spawned = 0.f, lifeScale = in.s[2][3];
        // A scale of 0.1 or less counts as 1, which also keeps the ageing below from dividing by
        // zero. The stored scale itself is passed on unchanged.
        const float L = in.s[2][3] > 0.1f ? in.s[2][3] : 1.f;
        float z = in.s[3][0], vz = in.s[3][1], tilt = in.s[3][2], tiltV = in.s[3][3];
        if (life > 0.f) {
            const float sizeMid = (m.mSizeMin + m.mSizeMax) * 0.5f;
            // Drag time grows with size relative to the middle of the range, limited to 0.35 to
            // 2.8 times mTau. Bigger pieces hold their speed longer and fall faster, since the
            // terminal velocity is -grav * tau.
            const float tau =
                std::max(m.mTau * std::clamp(size / std::max(sizeMid, 1e-4f), 0.35f, 2.8f), 1e-4f);
            // Exact solution of linear drag over the step, so it stays stable even when dt is much
            // longer than tau.
            const float k = std::exp(-u.dt / tau);
            const float gy = -grav * tau;
            const float ux = vx, uy = vy;
            vx = ux * k;
            vy = gy + (uy - gy) * k;
            // Random kicks scale with the square root of dt, so the spread they build up over a
            // given time does not depend on the step length. The horizontal one is divided by the
            // aspect because vx is in frame widths.
            vx += (h21(fi, u.seed) - 0.5f) * m.mTurb / kAspect * std::sqrt(u.dt) * 4.f;
            vy += (h21(u.seed, fi + 5.f) - 0.5f) * m.mTurb * std::sqrt(u.dt) * 4.f;
            // Integral of the drag solution from the old velocity ux, uy. The turbulence kick
            // above therefore moves the piece only from the next step on.
            px += ux * tau * (1.f - k);
            py += gy * u.dt + (uy - gy) * tau * (1.f - k);

            const float age = (1.f - life) * m.mLife;
            // Pieces are born on the outline, some of them where the mask is already 0.5 or more.
            // Without the age limit these would be hit at their birthplace. The depth limit lets
            // pieces well in front of or behind the body pass.
            if (mCollide > 0.f && age > 0.08f && std::fabs(z) < 0.28f) {
                const V4 F = field(f.mask, px, py);
                if (!less(F.r, 0.5f)) {
                    float gx, gyy;
                    gradient(px, py, gx, gyy);
                    // Dividing by the aspect turns the slope per frame width into a slope per
                    // frame height, so the normal is perpendicular to the outline as seen in the
                    // picture. The minus sign below makes it point outwards.
                    const float gPx = gx / kAspect, gPy = gyy;
                    const float gl = std::hypot(gPx, gPy);
                    if (gl > 1e-6f) {
                        const float nx = -gPx / gl, ny = -gPy / gl;
                        float vPx = vx * kAspect, vPy = vy;
                        const V4 B = field(f.phys, px, py);
                        const float bPx = B.r * 1.6f * kAspect, bPy = B.g * 1.6f;
                        float vrx = vPx - bPx, vry = vPy - bPy;
                        const float vn = vrx * nx + vry * ny;
                        // The bounce works on velocity relative to the body, and only while the
                        // piece approaches. One that is already leaving keeps its velocity and
                        // just gets the push out below.
                        if (less(vn, 0.f)) {
                            const float vtx = vrx - vn * nx, vty = vry - vn * ny;
                            const float r = m.mRest * mCollide, fr = m.mFric * mCollide;
                            // The normal part is reversed and scaled by the restitution, the
                            // sliding part loses the friction share. Adding the body velocity back
                            // afterwards is what lets a moving body carry the piece along.
                            vrx = -r * vn * nx + vtx * (1.f - fr);
                            vry = -r * vn * ny + vty * (1.f - fr);
                            spin += (vtx * ny - vty * nx) * 40.f * fr;
                            tiltV += std::fabs(vn) * 6.f * fr;
                            vPx = bPx + vrx;
                            vPy = bPy + vry;
                            vx = vPx / kAspect;
                            vy = vPy;
                        }
                        // Push-out grows with depth, read from the small blur: 0.004 frame heights
                        // at the outline, up to 0.5 * 0.03 + 0.004 = 0.019 deep inside.
                        const float pen = std::max((F.g - 0.5f) * 0.03f, 0.f) + 0.004f;
                        px += nx / kAspect * pen * mCollide;
                        py += ny * pen * mCollide;
                    }
                }
            }
            // Nearly weightless pieces, with gravity of 0.05 or less, ignore the floor.
            if (u.ground > 0.5f && mCollide > 0.f && grav > 0.05f) {
                const float fy = 0.03f + size * 0.5f;
                if (less(py, fy, 0.1f)) {
                    py = fy;
                    if (vy < 0.f) {
                        vy = -vy * m.mRest;
                        // A rebound slower than 0.06 is dropped to zero, so pieces come to rest
                        // instead of bouncing ever smaller.
                        if (less(vy, 0.06f)) vy = 0.f;
                        vx *= 1.f - m.mFric * 0.7f;
                        spin *= 0.4f;
                        tiltV *= 0.3f;
                    }
                    vx *= std::exp(-u.dt * 6.f * m.mFric);
                    // Moves the tilt a quarter of the way to the nearest multiple of pi on each
                    // step on the floor. A tilt of 2 heads for 3.14 and becomes about 2.29, a tilt
                    // of 0.4 heads for 0 and becomes 0.3.
                    tilt = tilt + (std::floor(tilt / 3.14159f + 0.5f) * 3.14159f - tilt) * 0.25f;
                }
            }
            if (mCollide > 0.f) {
                // Only outward motion is reflected. A piece outside that is already coming back is
                // not snapped to the edge.
                if (px < 0.f && vx < 0.f) {
                    px = 0.f;
                    vx = -vx * m.mRest;
                }
                if (px > 1.f && vx > 0.f) {
                    px = 1.f;
                    vx = -vx * m.mRest;
                }
            }
            vz *= k;
            z = std::clamp(z + vz * u.dt, -1.1f, 3.f);
            ang += spin * u.dt;
            spin *= std::exp(-u.dt / 1.5f);
            tilt += tiltV * u.dt;
            tiltV *= std::exp(-u.dt / 2.f);
            // Life runs from 1 to 0 in mLife * L seconds. The sum may fall below zero; it is
            // clamped when the state is packed.
            life -= u.dt / (m.mLife * L);
            // The kill box is wider than the picture and reaches highest at the top, so pieces
            // thrown up out of view can fall back in.
            if (px < -0.2f || px > 1.2f || py < -0.2f || py > 1.35f) life = 0.f;
        } else if (less(h21(fi, u.seed), std::min(u.amount * 0.6f * m.mSpawn, 0.95f))) {
            // Up to 24 candidate positions; the first that passes all gates is used. If none
            // passes, the piece stays dead. Rejected candidates also feed the margin, as one close
            // call among them could change which candidate wins.
            for (int kk = 0; kk < 24; ++kk) {
                const float fk = static_cast<float>(kk);
                const float cx = h21(fi * 1.37f + fk, u.seed * 1.1f);
                const float cy = h21(fk * 2.11f + fi, u.seed * 1.7f + 3.f);
                const V4 B = field(f.phys, cx, cy);
                const float bvx = B.r * 1.6f, bvy = B.g * 1.6f;
                const float spd = std::hypot(bvx * kAspect, bvy);
                // 1 on the outline, falling on both sides. The wide blur has slope 4 in the test
                // fields, so the limit of 0.35 keeps candidates within about 0.081 frame heights
                // of the outline.
                const float edge = 1.f - std::fabs(wide(cx, cy) - 0.5f) * 2.f;
                const float mot = u.useMotion ? field(f.motion, cx, cy).r : 1.f;
                if (less(edge, 0.35f) || less(mot, 0.3f) || less(field(f.effect, cx, cy).a, 0.6f)) continue;
                float gx, gyy;
                gradient(cx, cy, gx, gyy);
                const float gl = std::hypot(gx, gyy);
                const float nox = gl > 1e-5f ? -gx / gl : 0.f, noy = gl > 1e-5f ? -gyy / gl : 0.f;
                // A drip needs an outward normal pointing clearly down and a nearly still body.
                // Other births need a speed of at least 0.15.
                const bool drip = m.mDrip > 0.f && less(noy, -0.55f) && less(spd, 0.15f);
                if (less(spd, 0.15f) && !drip) continue;
                // The draw depends on piece and seed but not on the candidate, so a piece that
                // fails it cannot drip from a later candidate in this step either.
                if (drip && !less(h21(fi + 3.f, u.seed * 2.3f), 0.25f)) continue;

                // These four draws are reused for several properties: hz, for instance, feeds
                // kick, tilt speed and size. Swapping them changes the result even though the
                // distributions stay the same.
                const float hx = h21(fi, u.seed + 7.f), hy = h21(fi + 9.f, u.seed),
                            hz = h21(u.seed, fi * 3.f), hw = h21(u.seed * 0.7f, fi + 11.f);
                // 0 at speed 0.15 and 1 from 1.2 on. The moving test field has speed hypot(0.48 *
                // 1.778, 0.16), about 0.87, which gives roughly 0.76.
                const float strong = smoothstep(0.15f, 1.2f, spd);
                px = cx;
                py = cy;
                z = 0.f;
                life = 1.f;
                ang = 0.f;
                tilt = 0.f;
                spawned = 1.f;
                phase = hx * 97.f;
                lifeScale = 0.6f + 0.8f * fractf(hx * 7.31f + hw);
                // The inherited velocity is kept apart from the kick because the mass correction
                // below treats the two differently.
                const float cxv = bvx * m.mInherit * u.inertia, cyv = bvy * m.mInherit * u.inertia;
                if (drip) {
                    vx = 0.f;
                    vy = -0.05f;
                    vz = 0.f;
                } else {
                    const float kick = m.mPop * (0.6f + 0.8f * hz) * (0.5f + strong);
                    vx = cxv + nox * kick / kAspect * u.inertia +
                         (hx - 0.5f) * (0.14f / kAspect) * (0.5f + strong);
                    vy = cyv + noy * kick * u.inertia + (hy - 0.5f) * 0.14f * (0.5f + strong);
                    vz = (hw - 0.5f) * 2.f * (m.mPop * 1.8f + 0.15f) * (0.4f + strong) * u.inertia;
                }
                // Light materials, mG from 0 up to 0.5, get a gravity of 0.02 to 0.14 in place of
                // mG; others vary mG by 20 percent. A light piece with hx below 0.25 stays under
                // 0.05 and so never meets the floor.
                grav = (m.mG >= 0.f && m.mG < 0.5f) ? 0.02f + 0.12f * hx : m.mG * (0.8f + 0.4f * hx);
                spin = (hy - 0.5f) * 2.f * m.mSpin * (0.5f + strong);
                tiltV = (hz - 0.5f) * 2.f * (m.mSpin * 1.2f + 0.4f) * (0.4f + strong);
                const float sMid = (m.mSizeMin + m.mSizeMax) * 0.5f;
                const float target = m.mSizeBy >= 0.f ? m.mSizeMax : m.mSizeMin;
                // Strong motion pulls the size from the middle towards one end of the range,
                // chosen by the sign of mSizeBy. The exponential then spreads it by a factor of
                // about 0.39 to 2.59, hence the clamp afterwards.
                size = mixf(sMid, target, strong * std::fabs(m.mSizeBy)) * (0.65f + 0.7f * hz) *
                       std::exp((hw - 0.5f) * 1.9f);
                size = std::clamp(size, m.mSizeMin * 0.4f, m.mSizeMax * 2.f);
                if (!drip) {
                    const float massK = std::clamp(size / std::max(sMid, 1e-4f), 0.4f, 2.5f);
                    const float share = 0.7f + 0.6f * fractf(hy * 5.3f);
                    // The kick is divided by the square root of the relative mass, so large pieces
                    // burst away more slowly. The inherited part is scaled by a random 0.7 to 1.3
                    // instead.
                    vx = (vx - cxv) / std::sqrt(massK) + cxv * share;
                    vy = (vy - cyv) / std::sqrt(massK) + cyv * share;
                }
                break;
            }
        }
        // Living, newborn and still dead pieces all leave through this packing. Its order must
        // match the reads at the top of step() and kStateName.
        const float out[4][4] = {{px, py, vx, vy},
                                 {std::max(life, 0.f), grav, ang, spin},
                                 {size, phase, spawned, lifeScale},
                                 {z, vz, tilt, tiltV}};
        std::copy(&out[0][0], &out[0][0] + 16, &o.s[0][0]);
        return {o, margin};
    }
};

const char* kStateName[4][4] = {{"x", "y", "vx", "vy"},
                                {"life", "gravity", "angle", "spin"},
                                {"size", "phase", "spawned", "life scale"},
                                {"z", "vz", "tilt", "tilt speed"}};

class DebrisSimGLTest : public debristest::DebrisPassTest {
protected:
    // Runs the four stages on `pieces` and answers the new state of every piece.
    std::vector<Piece> runStep(const std::vector<Piece>& pieces, const Fields& f, const Uniforms& u) {
        // One texture per state vector, one texel per piece. The loops index up to kPieceCount, so
        // `pieces` must hold at least that many.
        Image in[4];
        for (int s = 0; s < 4; ++s) {
            in[s] = Image::filled(kPieceCount, 1, 0.f, 0.f, 0.f, 0.f);
            for (int i = 0; i < kPieceCount; ++i)
                setTexel(in[s], i, 0,
                         {pieces[i].s[s][0], pieces[i].s[s][1], pieces[i].s[s][2], pieces[i].s[s][3]});
        }
        fx::debris::SimInputs inputs;
        for (int s = 0; s < 4; ++s) inputs.state[s] = targetWith(in[s]).texture();
        inputs.composition = targetWith(f.effect).texture();
        inputs.physics = targetWith(f.phys).texture();
        inputs.maskField = targetWith(f.mask).texture();
        inputs.motion = targetWith(f.motion).texture();
        // The collide share travels in the material block, not in SimUniforms; the reference
        // multiplies it into mCollide itself.
        inputs.material = materialBlock(u.m, u.collide);
        fx::debris::SimUniforms su;
        su.useMotion = u.useMotion;
        su.ground = u.ground;
        su.stepSeconds = u.dt;
        su.amount = u.amount;
        su.inertia = u.inertia;
        su.seed = u.seed;
        su.aspect = kAspect;
        gl::Shader& sim = program(fx::debris::simulationText().c_str());
        std::vector<Piece> out(kPieceCount);
        // All four stages read the same input textures, never each other's output, so the four
        // parts of the new state come from one old state.
        for (int s = 0; s < 4; ++s) {
            gl::RenderTarget& t = target(kPieceCount, 1);
            fx::debris::simulationStage(sim, m_quad, t, inputs, su, s);
            const Image im = read(t);
            for (int i = 0; i < kPieceCount; ++i)
                for (int c = 0; c < 4; ++c) out[i].s[s][c] = im.at(i, 0, c);
        }
        return out;
    }

    // Compares every piece whose decisions are clear of their thresholds; answers how many.
    int expectMatchesReference(const std::vector<Piece>& in, const std::vector<Piece>& gpu, const Fields& f,
                               const Uniforms& u) {
        int compared = 0;
        for (int i = 0; i < kPieceCount; ++i) {
            Reference ref{f, u};
            const Step want = ref.step(in[i], i);
            if (want.margin < 2e-3f) continue;
            ++compared;
            for (int s = 0; s < 4; ++s)
                for (int c = 0; c < 4; ++c) {
                    const float w = want.out.s[s][c], g = gpu[i].s[s][c];
                    // Field taps go through the GPU's bilinear filter and hashes through its float
                    // unit: small absolute differences, relative ones for large values (phase).
                    EXPECT_NEAR(g, w, 2e-3f + 2e-3f * std::fabs(w))
                        << "piece " << i << " " << kStateName[s][c];
                }
        }
        // Callers must check this count: if all pieces were skipped, the comparison would pass
        // without testing anything.
        return compared;
    }
};

// The remaining state is fixed: angle 0.3, spin 1.5, phase 12, life scale 1, depth speed 0.2, tilt
// 0.4 and tilt speed -0.8.
Piece living(float x, float y, float vx, float vy, float life, float grav, float size, float z = 0.f) {
    Piece p;
    const float s[4][4] = {
        {x, y, vx, vy}, {life, grav, 0.3f, 1.5f}, {size, 12.f, 0.f, 1.f}, {z, 0.2f, 0.4f, -0.8f}};
    std::copy(&s[0][0], &s[0][0] + 16, &p.s[0][0]);
    return p;
}

// Uniform-space position of a point at P-space offset (dx, dy) from the body centre.
float bodyU(float dx) { return kBodyX + dx / kAspect; }

}  // namespace

TEST_F(DebrisSimGLTest, LivingPiecesFlyBounceAndAgeLikeTheReference) {
    Uniforms u;
    u.m = fx::debris::kMaterials[0];  // Fragment: collides, bounces, light gravity
    // The reference reads mG only at birth, so this affects the unfilled, dead slots, which take
    // part in the comparison too. Living pieces carry their own gravity.
    u.m.mG = 4.9f;
    const Fields f = makeFields(0.3f, 0.1f);
    std::vector<Piece> in(kPieceCount);
    in[0] = living(0.1f, 0.8f, 0.2f, 0.5f, 0.7f, 3.f, 0.02f);                 // free air: drag and gravity
    in[1] = living(0.3f, 0.035f, 0.2f, -0.1f, 0.7f, 3.f, 0.02f);              // floor, settles
    in[2] = living(0.7f, 0.03f, 0.1f, -2.f, 0.7f, 3.f, 0.02f);                // floor, bounces up
    in[3] = living(-0.001f, 0.8f, -0.5f, 0.f, 0.7f, 3.f, 0.02f);              // left side
    in[4] = living(1.002f, 0.8f, 0.6f, 0.f, 0.7f, 3.f, 0.02f);                // right side
    in[5] = living(bodyU(-0.2f), kBodyY, 1.f, 0.f, 0.5f, 3.f, 0.02f);         // into the body from the left
    in[6] = living(bodyU(-0.2f), kBodyY, 1.f, 0.f, 0.5f, 3.f, 0.02f, 0.5f);   // behind the body: passes
    in[7] = living(bodyU(0.f), kBodyY + 0.2f, -0.1f, 0.f, 0.5f, 3.f, 0.02f);  // under the top, moving out
    in[8] = living(0.2f, 0.9f, 0.f, 0.f, 0.5f, 0.f, 0.02f);
    in[8].s[2][3] = 1.4f;  // lives 1.4 times as long
    in[9] = living(0.2f, 0.9f, 0.f, 0.f, 0.5f, 0.f, 0.02f);
    in[9].s[2][3] = 0.f;                                                 // an unset life scale counts as 1
    in[10] = living(1.25f, 0.5f, -0.1f, 0.f, 0.5f, 3.f, 0.02f);          // outside the picture: dies
    in[11] = living(bodyU(-0.2f), kBodyY, 1.f, 0.f, 0.99f, 3.f, 0.02f);  // too young to collide

    const std::vector<Piece> gpu = runStep(in, f, u);
    EXPECT_GE(expectMatchesReference(in, gpu, f, u), 90);

    const float dt = u.dt;
    // Closed-form drag: tau from the size (0.02 against a middle size of 0.023), velocity towards
    // the terminal velocity by exp(-dt / tau).
    const float tau = 0.3f * (0.02f / 0.023f);
    const float k = std::exp(-dt / tau);
    // With tau about 0.261 and k about 0.938 this expects vx near 0.188 and vy near 0.421. The
    // closed form has no turbulence term, so it relies on row 0 having practically none.
    EXPECT_NEAR(gpu[0].s[0][2], 0.2f * k, 1e-5f);
    EXPECT_NEAR(gpu[0].s[0][3], -3.f * tau + (0.5f + 3.f * tau) * k, 1e-5f);
    // The floor: the slow one lies at 0.03 + size / 2 without bouncing, the fast one bounces.
    EXPECT_FLOAT_EQ(gpu[1].s[0][1], 0.04f);
    // The fall reaches about -0.142, and a restitution of 0.25 leaves 0.036, below the 0.06 cut.
    // The fast piece lands at about -1.92 and keeps 0.48.
    EXPECT_EQ(gpu[1].s[0][3], 0.f);
    EXPECT_GT(gpu[2].s[0][3], 0.4f) << "about 2 times the restitution 0.25";
    // Frame sides reflect with the restitution.
    EXPECT_EQ(gpu[3].s[0][0], 0.f);
    EXPECT_GT(gpu[3].s[0][2], 0.f);
    EXPECT_EQ(gpu[4].s[0][0], 1.f);
    EXPECT_LT(gpu[4].s[0][2], 0.f);
    // The body pushes the piece out (to the left) and takes it along; behind it nothing happens.
    EXPECT_LT(gpu[5].s[0][0], gpu[6].s[0][0]);
    // Drag alone would leave about 0.938, so a value below 0.9 shows that the body was hit.
    EXPECT_LT(gpu[5].s[0][2], 0.9f);
    EXPECT_NE(gpu[5].s[1][3], gpu[6].s[1][3]) << "a grazing hit changes the spin";
    EXPECT_NEAR(gpu[11].s[0][0], gpu[6].s[0][0], 1e-6f) << "a newborn piece does not collide";
    // Ageing by the life scale; leaving the picture kills.
    EXPECT_NEAR(0.5f - gpu[8].s[1][0], dt / (u.m.mLife * 1.4f), 1e-6f);
    EXPECT_NEAR(0.5f - gpu[9].s[1][0], dt / u.m.mLife, 1e-6f);
    EXPECT_EQ(gpu[10].s[1][0], 0.f);
}

TEST_F(DebrisSimGLTest, DeadPiecesSpawnOnlyOnAMovingOutline) {
    Uniforms u;
    u.m = fx::debris::kMaterials[0];
    // Zeroed pieces have life 0, so all of them go through the spawn branch.
    const std::vector<Piece> dead(kPieceCount);

    const Fields moving = makeFields(0.3f, 0.1f);
    const std::vector<Piece> born = runStep(dead, moving, u);
    EXPECT_GE(expectMatchesReference(dead, born, moving, u), 80);
    int spawned = 0;
    for (const Piece& p : born) {
        if (p.s[2][2] < 0.5f) {
            EXPECT_EQ(p.s[1][0], 0.f) << "a piece that does not spawn stays dead";
            continue;
        }
        ++spawned;
        EXPECT_EQ(p.s[1][0], 1.f);
        const float edge = 1.f - std::fabs(bilinear(moving.mask, p.s[0][0], p.s[0][1]).b - 0.5f) * 2.f;
        EXPECT_GE(edge, 0.35f - 1e-3f) << "born on the outline";
        EXPECT_GE(p.s[2][3], 0.6f);
        EXPECT_LE(p.s[2][3], 1.4f);
    }
    // Spawn chance 0.6 per dead piece; most candidates sets hit the outline.
    EXPECT_GT(spawned, 20);

    // Standing still: no piece at all.
    const Fields still = makeFields(0.f, 0.f);
    // Speed 0 fails the 0.15 gate for every candidate, so only a dripping material could give
    // births here.
    const std::vector<Piece> none = runStep(dead, still, u);
    for (const Piece& p : none) EXPECT_EQ(p.s[1][0], 0.f);
    EXPECT_GE(expectMatchesReference(dead, none, still, u), 80);
}

TEST_F(DebrisSimGLTest, WaterDripsFromTheUndersideOfAStillBody) {
    Uniforms u;
    u.m = fx::debris::kMaterials[3];  // Water
    const std::vector<Piece> dead(kPieceCount);
    const Fields still = makeFields(0.f, 0.f);
    int drips = 0;
    // A quarter of the drip candidates survive, decided per piece and seed: try a few seeds.
    for (float seed : {1.f, 1.618f, 2.236f, 2.854f}) {
        u.seed = seed;
        const std::vector<Piece> out = runStep(dead, still, u);
        EXPECT_GE(expectMatchesReference(dead, out, still, u), 80);
        for (const Piece& p : out) {
            if (p.s[2][2] < 0.5f) continue;
            ++drips;
            EXPECT_LT(p.s[0][1], kBodyY) << "from the underside";
            // Drips skip the kick and the mass correction, so their start velocity is exact and
            // can be checked without the reference.
            EXPECT_EQ(p.s[0][2], 0.f);
            EXPECT_FLOAT_EQ(p.s[0][3], -0.05f);
            EXPECT_EQ(p.s[3][1], 0.f);
        }
    }
    // Without at least one drip the checks inside the loop would never have run.
    EXPECT_GT(drips, 0);
}
