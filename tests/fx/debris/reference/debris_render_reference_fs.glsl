
#version 410 core
// Test-only reference: the composite as it was before the pieces' shared text and the per-shape
// programs, kept unchanged so the equivalence tests can compare the shipped composite against
// it. Drawn with binned 0 it visits every piece at every pixel.
// Debris composite: the effect with every living piece drawn as a small lit object of its
// material's shape, in perspective, with flutter, motion blur, depth haze and an end-of-life
// melt. Pieces flying towards the camera (z < -0.05) lie over the effect; the others lie
// behind the performer and show only where the effect is transparent. Premultiplied out.
uniform sampler2D fxTex;
uniform sampler2D atlasTex;
uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float lastDt;
uniform float aspect;
uniform float ptime;
uniform float mLife;
uniform float mStretch;
uniform float mExpand;
uniform float mTwinkle;
uniform float mAdditive;
uniform float mQuant;
uniform float mFlutA;
uniform float mFlutW;
uniform int mShape;
// Per-tile piece sets from the binning pass (16 x 16-pixel tiles from binOrigin, the viewport's
// corner in window pixels); with binned 0 every piece is visited.
uniform usampler2D binTex;
uniform ivec2 binOrigin;
uniform int binned;
in vec2 uv;
out vec4 fragColor;

// The camera sits about two frame heights from the performer.
const float DCAM = 2.0;
// Key light, the same direction as the Studio 3D look.
const vec3 Lk = vec3(-0.4472, 0.6202, 0.6202);

// precise: a driver may neither fuse nor reorder the hash's arithmetic (nor that of its
// arguments), or the pieces would be born elsewhere on every driver.
float h21(vec2 p)
{
    precise vec2 q = fract(p * vec2(123.34, 456.21));
    precise vec2 r = q + dot(q, q + 45.32);
    precise float h = fract(r.x * r.y);
    return h;
}

vec3 unpm(vec4 c, vec3 d)
{
    return c.a > 1e-3 ? c.rgb / c.a : d;
}

// atan that is defined at the origin and the same on every driver.
float satan(float y, float x)
{
    return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x);
}

vec4 atlasAt(vec2 tile, vec2 x)
{
    return texture(atlasTex, (tile + x) / vec2(12.0, 8.0));
}

void main()
{
    vec4 f = texture(fxTex, uv);
    vec2 P = vec2(uv.x * aspect, uv.y);
    vec2 C = vec2(aspect * 0.5, 0.5);
    vec4 front = vec4(0.0);
    vec4 back = vec4(0.0);
    vec3 glowF = vec3(0.0);
    vec3 glowB = vec3(0.0);
    float floorShadow = 0.0;
    bool shiny = mShape == 1 || mShape == 3 || mShape == 8;

    // Only the pieces this pixel's tile can need: those whose reach can touch the tile and those
    // whose floor shadow can reach it. A piece left out would be skipped by its reach test or add
    // a shadow of exactly 0, so visiting the rest in ascending order changes nothing.
    uvec3 left = uvec3(0xFFFFFFFFu);
    if (binned != 0) {
        ivec2 tiles = textureSize(binTex, 0) / ivec2(1, 2);
        ivec2 t = clamp((ivec2(gl_FragCoord.xy) - binOrigin) / 16, ivec2(0), tiles - 1);
        left = texelFetch(binTex, t, 0).xyz | texelFetch(binTex, ivec2(t.x, t.y + tiles.y), 0).xyz;
    }
    bool anyPiece = any(notEqual(left, uvec3(0u)));

    // Bounce light from the surrounding effect; the same for every piece at this pixel, so it is
    // read only where a piece can be.
    vec3 env = vec3(0.0);
    if (anyPiece) {
        vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv - vec2(0.05 / aspect, 0.0)) +
                    texture(fxTex, uv + vec2(0.0, 0.05)) + texture(fxTex, uv - vec2(0.0, 0.05));
        env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);
    }

    // One loop over the set bits, lowest first, tested at its end: a SIMD rasteriser runs the
    // whole body for every iteration any of its pixels is in, and the last pass of a loop tested
    // at its top, which every pixel leaves, would cost a full body as well.
    if (anyPiece) do {
        {
            int i;
            if (left.x != 0u) {
                i = findLSB(left.x);
                left.x &= left.x - 1u;
            } else if (left.y != 0u) {
                i = 32 + findLSB(left.y);
                left.y &= left.y - 1u;
            } else {
                i = 64 + findLSB(left.z);
                left.z &= left.z - 1u;
            }
            ivec2 at = ivec2(i, 0);
            float fi = float(i);
            vec4 S0 = texelFetch(s0Tex, at, 0);
            vec4 S2 = texelFetch(s2Tex, at, 0);
            vec4 S3 = texelFetch(s3Tex, at, 0);
            float persp = DCAM / max(DCAM + S3.x, 0.35);
            vec2 cp = C + (vec2(S0.x * aspect, S0.y) - C) * persp;
            vec2 vP = vec2(S0.z * aspect, S0.w) * persp;
            float spd = length(vP);
            float sz0 = S2.x * persp;
            float ext = sz0 * (1.0 + mStretch * spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 + spd * lastDt * 1.5;
            vec2 dp0 = P - cp;

            // Contact shadow on the floor, before the reach test: it lies outside the piece.
            if (S0.y - 0.03 < 0.2 && uv.y < 0.08) {
                float lifeS = texelFetch(s1Tex, at, 0).x;
                vec2 sp = vec2(P.x - cp.x, (P.y - 0.03) * 5.0);
                floorShadow = max(floorShadow, exp(-dot(sp, sp) / max(2.0 * sz0 * sz0, 1e-6)) *
                                                   exp(-max(S0.y - 0.03, 0.0) * 12.0) * step(0.001, lifeS) * 0.5);
            }

            if (dot(dp0, dp0) > ext * ext) continue;
            vec4 S1 = texelFetch(s1Tex, at, 0);
            if (S1.x <= 0.0) continue;

            float age = (1.0 - S1.x) * mLife;
            float ph = S2.y;
            float endB = 1.0 - smoothstep(0.0, 0.5, S1.x);
            float sz = sz0 * (1.0 + mExpand * (1.0 - S1.x)) * (1.0 + 0.35 * endB);

            vec2 dp = dp0 - vec2(mFlutA / max(mFlutW, 1e-3) * sin(mFlutW * age + ph), 0.0) * persp;

            // One frame of shutter: the distance along the travel is shortened, stretching the piece.
            float blurLen = spd * lastDt * 0.5 / max(sz, 1e-4);
            if (spd > 1e-4 && mShape != 3 && mShape != 6) {
                vec2 e = vP / spd;
                dp -= e * dot(dp, e) * (1.0 - 1.0 / (1.0 + blurLen));
            }

            if (mQuant > 0.5) {
                float q = max(sz, 0.004);
                dp = P - (floor(cp / q) + 0.5) * q;
            }

            float ang = S1.z + (mFlutW > 0.0 ? 0.7 * sin(mFlutW * age + 1.3 * ph) : 0.0);
            float tilt = S3.z + (mFlutW > 0.0 ? 0.9 * sin(0.7 * mFlutW * age + ph) : 0.0);
            float ct = cos(tilt);
            // Foreshortening edge-on; leaves stay mostly face-on.
            float fore = max(abs(ct), mShape == 2 ? 0.38 : 0.2);
            float ca = cos(ang);
            float sa = sin(ang);
            vec2 l = vec2(ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y) / sz;
            vec2 lf = vec2(l.x / fore, l.y);

            vec3 n = normalize(vec3(ca * sin(tilt), sa * sin(tilt), ct));
            float dif = abs(dot(n, Lk));
            float backside = ct < 0.0 ? 0.62 : 1.0;

            float m = 0.0;
            vec4 c = vec4(0.0);
            float emissive = 0.0;
            float thick = 0.0;
            vec2 tile = vec2(mod(fi, 12.0), floor(fi / 12.0));
            vec2 tuv = clamp(lf * 0.5 + 0.5, 0.02, 0.98);

            if (mShape == 0) {
                // Torn fragment: a disc with a wobbly outline and a visible rim.
                float th = satan(lf.y, lf.x);
                float rr = 0.72 + 0.14 * sin(3.0 * th + ph) + 0.08 * sin(5.0 * th + 1.7 * ph);
                float r = length(lf);
                m = 1.0 - smoothstep(rr - 0.06, rr, r);
                thick = smoothstep(rr - 0.12 - (1.0 - fore) * 0.25, rr - 0.04, r) * 0.35;
                c = atlasAt(tile, tuv);
            } else if (mShape == 1) {
                // Faceted shard of 3 to 5 sides; the cut edge catches light.
                float nn = 3.0 + floor(fract(ph * 0.37) * 3.0);
                float th = satan(lf.y, lf.x) + ph;
                float rp = cos(3.14159 / nn) / cos(mod(th, 6.28318 / nn) - 3.14159 / nn);
                float r = length(lf);
                m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
                thick = smoothstep(0.82 * rp - 0.1 - (1.0 - fore) * 0.35, 0.82 * rp - 0.02, r);
                c = atlasAt(tile, tuv);
                c.rgb += 0.3 * thick * c.a;
            } else if (mShape == 2) {
                // Leaf with a midrib.
                float w = 0.42 * pow(max(1.0 - lf.y * lf.y, 0.0), 0.7);
                m = (1.0 - smoothstep(w - 0.05, w, abs(lf.x))) * step(abs(lf.y), 1.0);
                thick = smoothstep(w - 0.1, w - 0.02, abs(lf.x)) * 0.25;
                c = atlasAt(tile, tuv);
                c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, lf.x);
                c.rgb += vec3(0.12, 0.14, 0.05) * exp(-90.0 * lf.x * lf.x) * c.a;
            } else if (mShape == 3) {
                // Droplet: a small clear sphere with a bright rim where it reflects the room.
                vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, -1.0);
                vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
                q.x /= 1.0 + mStretch * spd * 8.0 + blurLen;
                m = 1.0 - smoothstep(0.85, 1.0, length(q));
                vec3 body = unpm(atlasAt(tile, vec2(0.5)), vec3(0.6));
                vec3 nd = vec3(0.9 * q, sqrt(max(1.0 - 0.81 * dot(q, q), 0.0)));
                float fr = pow(1.0 - nd.z, 3.0);
                vec3 col = mix(body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr);
                col += vec3(1.0) * pow(max(dot(reflect(-Lk, nd), vec3(0.0, 0.0, 1.0)), 0.0), 50.0) * 1.6;
                c = vec4(col, 0.85 + 0.15 * fr);
                n = nd;
                dif = 1.0;
                backside = 1.0;
            } else if (mShape == 4) {
                // Gas puff: three soft lobes rolling around each other.
                float rot = age * (0.6 + 0.4 * fract(ph));
                vec2 o1 = 0.45 * vec2(cos(ph + rot), sin(ph + rot));
                vec2 o2 = 0.4 * vec2(cos(1.7 * ph - rot), sin(1.7 * ph - rot));
                vec2 d1 = l - o1;
                vec2 d2 = l - o2;
                m = (exp(-2.2 * dot(l, l)) + 0.7 * exp(-3.0 * dot(d1, d1)) + 0.6 * exp(-3.5 * dot(d2, d2))) * 0.32;
                c = vec4(unpm(atlasAt(tile, clamp(l * 0.15 + 0.5, 0.02, 0.98)), vec3(0.5)), 1.0);
                emissive = mAdditive;
            } else if (mShape == 5) {
                // Glint: a twinkling star of light.
                float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + 5.0 * ph);
                m = (exp(-14.0 * dot(l, l)) +
                     0.5 * (exp(-22.0 * abs(l.x)) * exp(-1.5 * l.y * l.y) + exp(-22.0 * abs(l.y)) * exp(-1.5 * l.x * l.x))) *
                    mix(1.0, tw, mTwinkle);
                c = vec4(mix(unpm(atlasAt(tile, vec2(0.5)), vec3(1.0)), vec3(1.0), 0.35) * 1.6, 1.0);
                emissive = 1.0;
            } else if (mShape == 6) {
                // Spark streak: a comet that cools from white over orange to red.
                // Its own length along the travel takes the place of the droplet's stretch.
                vec2 e = spd > 1e-4 ? vP / spd : vec2(0.0, 1.0);
                vec2 q = vec2(dot(dp, e), e.x * dp.y - e.y * dp.x) / sz;
                float len = 1.0 + mStretch * spd * 14.0 + blurLen;
                float along = clamp(q.x / len, -1.0, 0.3);
                m = exp(-6.0 * q.y * q.y) * smoothstep(-1.0, -0.2, along) * (1.0 - smoothstep(0.0, 0.3, q.x / len)) *
                    mix(1.0, 0.7 + 0.3 * sin(30.0 * ptime + 7.0 * ph), mTwinkle);
                float cool = smoothstep(0.0, 1.0, age / max(mLife, 1e-3));
                vec3 hot = mix(unpm(atlasAt(tile, vec2(0.5)), vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8;
                c = vec4(mix(hot, vec3(1.0, 0.35, 0.08), 0.6 * cool), 1.0);
                emissive = 1.0;
            } else if (mShape == 7) {
                // Grain: a small dot of random brightness.
                m = 1.0 - smoothstep(0.7, 1.0, length(l));
                c = vec4(unpm(atlasAt(tile, vec2(0.5)), vec3(0.7)) * (0.8 + 0.4 * h21(vec2(fi, 3.0))), 1.0);
            } else {
                // Pixel block: square, re-drawn 15 times a second and off about one time in five.
                precise float refresh = floor(ptime * 15.0);
                if (h21(vec2(fi, refresh)) < 0.18) continue;
                vec2 lq = dp / sz;
                float mx = max(abs(lq.x), abs(lq.y));
                m = mx <= 0.7 ? 1.0 : 0.0;
                thick = mx >= 0.55 ? 0.4 : 0.0;
                c = atlasAt(tile, clamp(lq * 0.5 + 0.5, 0.02, 0.98));
            }

            if (emissive < 0.5 && mShape != 3) {
                vec3 alb = unpm(c, vec3(0.5));
                float nearFloor = exp(-max(S0.y - 0.03, 0.0) * 10.0);
                vec3 floorBounce = unpm(texture(fxTex, vec2(uv.x, 0.04)), env) * 0.25 * nearFloor;
                vec3 col = alb * (0.34 + 0.8 * dif) * backside + env * alb * 0.45 + floorBounce * alb;
                col = mix(col, 0.55 * col, thick);  // the side face is in shade
                if (shiny) col += vec3(1.0) * pow(max(dot(reflect(-Lk, n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0) * 0.8;
                c = vec4(min(col, vec3(1.0)) * c.a, c.a);
            }

            c.rgb *= 0.72 + 0.56 * fract(3.17 * ph);

            if (mShape == 4) {
                float grow = 1.0 + mExpand * (1.0 - S1.x);
                m /= grow * grow;  // the same mass over a bigger area
            } else if (mShape == 5) {
                m += 0.18 / (1.0 + 10.0 * dot(l, l));  // halo
            }

            // The last half of the life melts the piece into a soft blob.
            float blob = 0.85 * exp(-1.6 * dot(lf, lf));
            m = mix(m, min(m, blob) + 0.35 * blob, endB) * (1.0 - 0.85 * endB);

            // Far pieces are hazier and dimmer.
            float dz = S3.x;
            m *= 1.0 - 0.35 * clamp(0.35 * abs(dz), 0.0, 0.6);
            if (dz > 0.0) c.rgb *= 1.0 - clamp(0.18 * dz, 0.0, 0.45);

            m *= smoothstep(0.0, 0.3, S1.x) / (1.0 + 0.3 * blurLen);
            if (m <= 0.001) continue;

            bool inFront = dz < -0.05;
            if (emissive > 0.0) {
                vec3 glow = c.rgb * m * emissive;
                if (inFront)
                    glowF += glow;
                else
                    glowB += glow;
                c *= 1.0 - emissive;
            }
            vec4 cm = c * m;
            if (inFront)
                front = cm + front * (1.0 - cm.a);
            else
                back = cm + back * (1.0 - cm.a);
        }
    } while (any(notEqual(left, uvec3(0u))));

    vec4 gB = vec4(glowB, clamp(max(glowB.r, max(glowB.g, glowB.b)), 0.0, 1.0));
    vec4 gF = vec4(glowF, clamp(max(glowF.r, max(glowF.g, glowF.b)), 0.0, 1.0));
    vec4 behind = back + gB * (1.0 - back.a);
    behind = behind + vec4(0.0, 0.0, 0.0, floorShadow) * (1.0 - behind.a);
    // The effect covers the pieces behind the performer.
    vec4 res = f + behind * (1.0 - f.a);
    vec4 infront = front + gF * (1.0 - front.a);
    vec4 o = infront + res * (1.0 - infront.a);
    o.a = clamp(o.a, 0.0, 1.0);
    fragColor = vec4(clamp(o.rgb, vec3(0.0), vec3(o.a)), o.a);
}
