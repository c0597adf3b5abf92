
// Debris simulation: one texel per piece (x = piece index) in four one-row state textures.
// Every stage reads the same old state and runs the same update with the same seed; `stage`
// only picks which quarter of the new state this draw writes. The state rows, the material
// block and the hash come with the piece text before this one.
uniform sampler2D fxTex;
uniform sampler2D physTex;
uniform sampler2D fieldTex;
uniform sampler2D motionTex;
uniform float useMotion;
uniform float mFloor;
uniform float dt;
uniform float amount;
uniform float inertia;
uniform float seed;
uniform float stage;
in vec2 uv;
out vec4 fragColor;

// The mask field's wide blur: 1 deep inside the body, 0.5 on the outline.
float wideBlur(vec2 p)
{
    return texture(fieldTex, p).b;
}

vec2 wideBlurGradient(vec2 p)
{
    const float e = 0.004;
    return vec2(wideBlur(p + vec2(e, 0.0)) - wideBlur(p - vec2(e, 0.0)),
                wideBlur(p + vec2(0.0, e)) - wideBlur(p - vec2(0.0, e)));
}

void main()
{
    int i = int(gl_FragCoord.x);
    float fi = float(i);
    ivec2 at = ivec2(i, 0);
    vec4 S0 = texelFetch(s0Tex, at, 0);
    vec4 S1 = texelFetch(s1Tex, at, 0);
    vec4 S2 = texelFetch(s2Tex, at, 0);
    vec4 S3 = texelFetch(s3Tex, at, 0);

    vec2 pos = S0.xy;
    vec2 vel = S0.zw;
    float life = S1.x;
    float grav = S1.y;
    float ang = S1.z;
    float spin = S1.w;
    float size = S2.x;
    float phase = S2.y;
    float spawned = 0.0;
    float lifeScale = S2.w;
    float L = S2.w > 0.1 ? S2.w : 1.0;
    float z = S3.x;
    float vz = S3.y;
    float tilt = S3.z;
    float tiltV = S3.w;

    if (life > 0.0) {
        // Drag and gravity solved exactly over the step, so the flight does not depend on the
        // frame rate. Bigger pieces are heavier for their area and fall clearly faster.
        float sizeMid = (mSizeMin + mSizeMax) * 0.5;
        float tau = max(mTau * clamp(size / max(sizeMid, 1e-4), 0.35, 2.8), 1e-4);
        float k = exp(-dt / tau);
        vec2 g = vec2(0.0, -grav) * tau;
        vec2 u = vel;
        vel = g + (u - g) * k;
        precise float turbArg = fi + 5.0;
        vel += (vec2(h21(vec2(fi, seed)), h21(vec2(seed, turbArg))) - 0.5) * mTurb * vec2(1.0 / aspect, 1.0) *
               sqrt(dt) * 4.0;
        pos += g * dt + (u - g) * tau * (1.0 - k);

        // The body: only pieces at its depth and past their first moments collide with it.
        float age = (1.0 - life) * mLife;
        if (mCollide > 0.0 && age > 0.08 && abs(z) < 0.28) {
            vec4 F = texture(fieldTex, pos);
            if (F.r > 0.5) {
                vec2 gr = wideBlurGradient(pos);
                vec2 gP = vec2(gr.x / aspect, gr.y);
                float gLen = length(gP);
                if (gLen > 1e-6) {
                    vec2 n = -gP / gLen;
                    vec2 vP = vec2(vel.x * aspect, vel.y);
                    vec2 bP = texture(physTex, pos).rg * 1.6;
                    bP.x *= aspect;
                    vec2 vr = vP - bP;
                    float vn = dot(vr, n);
                    if (vn < 0.0) {
                        // Bounce along the normal and friction along the surface, both relative to
                        // the limb, which then hands its own momentum back.
                        vec2 vt = vr - vn * n;
                        float r = mRest * mCollide;
                        float fr = mFric * mCollide;
                        vr = -r * vn * n + vt * (1.0 - fr);
                        spin += (vt.x * n.y - vt.y * n.x) * 40.0 * fr;
                        tiltV += abs(vn) * 6.0 * fr;
                        vP = bP + vr;
                        vel = vec2(vP.x / aspect, vP.y);
                    }
                    float pen = max((F.g - 0.5) * 0.03, 0.0) + 0.004;
                    pos += vec2(n.x / aspect, n.y) * pen * mCollide;
                }
            }
        }

        // Floor, for pieces that fall.
        if (mFloor > 0.5 && mCollide > 0.0 && grav > 0.05) {
            float fy = 0.03 + size * 0.5;
            if (pos.y < fy) {
                pos.y = fy;
                if (vel.y < 0.0) {
                    vel.y = -vel.y * mRest;
                    if (vel.y < 0.06) vel.y = 0.0;
                    vel.x *= 1.0 - mFric * 0.7;
                    spin *= 0.4;
                    tiltV *= 0.3;
                }
                vel.x *= exp(-dt * 6.0 * mFric);
                tilt = mix(tilt, floor(tilt / 3.14159 + 0.5) * 3.14159, 0.25);
            }
        }

        // Frame sides.
        if (mCollide > 0.0) {
            if (pos.x < 0.0 && vel.x < 0.0) {
                pos.x = 0.0;
                vel.x = -vel.x * mRest;
            }
            if (pos.x > 1.0 && vel.x > 0.0) {
                pos.x = 1.0;
                vel.x = -vel.x * mRest;
            }
        }

        vz *= k;
        z = clamp(z + vz * dt, -1.1, 3.0);

        ang += spin * dt;
        spin *= exp(-dt / 1.5);
        tilt += tiltV * dt;
        tiltV *= exp(-dt / 2.0);

        life -= dt / (mLife * L);
        if (pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35) life = 0.0;
    } else if (h21(vec2(fi, seed)) < min(amount * 0.6 * mSpawn, 0.95)) {
        // Spawn from the moving outline, where the effect is visible.
        for (int kk = 0; kk < 24; kk++) {
            float fk = float(kk);
            precise vec2 ca = vec2(fi * 1.37 + fk, seed * 1.1);
            precise vec2 cb = vec2(fk * 2.11 + fi, seed * 1.7 + 3.0);
            vec2 c = vec2(h21(ca), h21(cb));
            vec2 bv = texture(physTex, c).rg * 1.6;
            float spd = length(vec2(bv.x * aspect, bv.y));
            float edge = 1.0 - abs(wideBlur(c) - 0.5) * 2.0;
            float mot = useMotion > 0.5 ? texture(motionTex, c).r : 1.0;
            if (edge < 0.35 || mot < 0.3 || texture(fxTex, c).a < 0.6) continue;
            vec2 gn = wideBlurGradient(c);
            float gnl = length(gn);
            vec2 nout = gnl > 1e-5 ? -gn / gnl : vec2(0.0);
            bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
            if (spd < 0.15 && !drip) continue;
            precise vec2 dripArg = vec2(fi + 3.0, seed * 2.3);
            if (drip && h21(dripArg) > 0.25) continue;

            precise vec4 ha = vec4(seed + 7.0, fi + 9.0, fi * 3.0, seed * 0.7);
            vec4 hh = vec4(h21(vec2(fi, ha.x)), h21(vec2(ha.y, seed)), h21(vec2(seed, ha.z)), h21(vec2(ha.w, fi + 11.0)));
            float strong = smoothstep(0.15, 1.2, spd);
            pos = c;
            z = 0.0;
            life = 1.0;
            ang = 0.0;
            tilt = 0.0;
            spawned = 1.0;
            phase = hh.x * 97.0;
            lifeScale = 0.6 + 0.8 * fract(hh.x * 7.31 + hh.w);
            vec2 carried = bv * mInherit * inertia;
            if (drip) {
                vel = vec2(0.0, -0.05);
                vz = 0.0;
            } else {
                vel = carried + nout * (mPop * (0.6 + 0.8 * hh.z) * (0.5 + strong)) * vec2(1.0 / aspect, 1.0) * inertia +
                      (hh.xy - 0.5) * vec2(0.14 / aspect, 0.14) * (0.5 + strong);
                vz = (hh.w - 0.5) * 2.0 * (mPop * 1.8 + 0.15) * (0.4 + strong) * inertia;
            }
            grav = (mG >= 0.0 && mG < 0.5) ? 0.02 + 0.12 * hh.x : mG * (0.8 + 0.4 * hh.x);
            spin = (hh.y - 0.5) * 2.0 * mSpin * (0.5 + strong);
            tiltV = (hh.z - 0.5) * 2.0 * (mSpin * 1.2 + 0.4) * (0.4 + strong);
            // Log-normal and wide: tiny bits and a few big chunks.
            float sMid = (mSizeMin + mSizeMax) * 0.5;
            float sizeTarget = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
            size = mix(sMid, sizeTarget, strong * abs(mSizeBy)) * (0.65 + 0.7 * hh.z) * exp((hh.w - 0.5) * 1.9);
            size = clamp(size, mSizeMin * 0.4, mSizeMax * 2.0);
            // Light pieces are flung harder, heavy ones lag.
            if (!drip) {
                float massK = clamp(size / max(sMid, 1e-4), 0.4, 2.5);
                vel = (vel - carried) / sqrt(massK) + carried * (0.7 + 0.6 * fract(hh.y * 5.3));
            }
            break;
        }
    }

    if (stage < 0.5)
        fragColor = vec4(pos, vel);
    else if (stage < 1.5)
        fragColor = vec4(max(life, 0.0), grav, ang, spin);
    else if (stage < 2.5)
        fragColor = vec4(size, phase, spawned, lifeScale);
    else
        fragColor = vec4(z, vz, tilt, tiltV);
}
