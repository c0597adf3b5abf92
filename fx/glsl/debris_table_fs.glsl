
// Debris piece table: per piece, what the bins and the composite would otherwise work out again
// at every tile and pixel (its place, reach, turn, light, fade and the shape's own numbers),
// written once a frame after the pieces moved and the atlas took the newborn ones: one column per
// piece, the rows of debris_piece. Drawn into 96 x kTableRows texels of RGBA32F; built per
// composite program (the same DEBRIS_SHAPE, DEBRIS_FLUTTER and DEBRIS_GLOWS defines), since what
// it holds is the shape's.
out vec4 row;

// Below this a piece's coverage at a pixel adds nothing: the composite skips it (m <= 0.001),
// less a margin for the rounding of the composite's own arithmetic.
const float kSeen = 0.000999;

// What scales every piece's coverage alike at every pixel once its shape is drawn: the melt
// (1 - 0.85 endB), the depth haze and the fade at the end of the life over the blur.
float coverageScale(PieceView p, PieceLife x)
{
    float haze = 1.0 - 0.35 * clamp(0.35 * abs(p.S3.x), 0.0, 0.6);
    return (1.0 - 0.85 * x.endB) * haze * (smoothstep(0.0, 0.3, x.S1.x) / (1.0 + 0.3 * x.blurLen));
}

// The end-of-life melt mixes the shape's coverage m towards min(m, blob) + 0.35 blob, blob =
// 0.85 exp(-1.6 |lf|^2): the coverage is at most m + 0.35 endB blob, scaled.
float blobAt(float L, PieceLife x, float scale)
{
    return scale * 0.35 * x.endB * 0.85 * exp(-1.6 * L * L);
}

#if DEBRIS_SHAPE == 4
// A gas puff's coverage at L radii: its three lobes lie within 0.45 of the centre, so each is at
// most its weight (1, 0.7, 0.6) times exp(-2.2 max(L - 0.45, 0)^2), times 0.32; the grown puff
// spreads it over grow^2 the area.
float gasBound(float L, PieceLife x, float scale)
{
    float grow = 1.0 + mExpand * (1.0 - x.S1.x);
    float far = max(L - 0.45, 0.0);
    float lobes = (exp(-2.2 * L * L) + 1.3 * exp(-2.2 * far * far)) * 0.32 / (grow * grow);
    return scale * lobes + blobAt(L, x, scale);
}
#endif

// Distance from the piece's centre, in radii, beyond which its shape and its end-of-life blob
// cover less than kSeen whatever the turn and tilt. Measured from the offset the composite
// shades with (after flutter, the motion blur's squeeze and the pixel snap); lengths of the
// foreshortened offset are never less.
float shapeReach(PieceView p, PieceLife x)
{
    float scale = coverageScale(p, x);
#if DEBRIS_SHAPE == 3
    // The droplet's coverage ends where its stretched offset reaches 1.
    return max(1.8, 1.01 * (1.0 + mStretch * p.spd * 8.0 + x.blurLen));
#elif DEBRIS_SHAPE == 4
    // The bound falls with L: the smallest L where it is under kSeen, by halving [0, 2.4] (at
    // 2.4 it is at most 1.3e-4 for any puff).
    float lo = 0.0, hi = 2.4;
    if (!(gasBound(lo, x, scale) > kSeen)) return 0.0;
    for (int k = 0; k < 14; k++) {
        float mid = 0.5 * (lo + hi);
        if (gasBound(mid, x, scale) > kSeen)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
#elif DEBRIS_SHAPE == 5
    // The glint's halo 0.18 / (1 + 10 L^2) is 9.7e-4 at 4.3; its star's arms are each at most
    // max(exp(-0.75 L^2), exp(-15.5 L)), 1e-6 there, and the blob nothing.
    return 4.3;
#elif DEBRIS_SHAPE == 6
    // The streak ends 0.3 of its length ahead and one length behind; beyond 1.3 radii to the side
    // it is below 4e-5.
    float len = 1.0 + mStretch * p.spd * 14.0 + x.blurLen;
    return max(2.0, sqrt(1.0201 * len * len + 1.69));
#else
    // Fragment (outline within 0.94), shard (0.82), leaf (|lf.x| < 0.42, |lf.y| <= 1), grain
    // (1) and block (0.7 in each axis) cover nothing beyond 1.1 radii; past that only the blob,
    // which is under kSeen beyond sqrt(ln(b / kSeen) / 1.6) for its peak b.
    float b = blobAt(0.0, x, scale);
    return max(1.1, b > kSeen ? sqrt(log(b / kSeen) / 1.6) : 0.0);
#endif
}

// The piece's reach on screen: the outer reach, tightened to where its shape can still show.
// The composite squeezes the offset along the travel by 1 + blurLen at most, moves it by the
// flutter's swing, or snaps the centre to the grid; the reach covers each. A piece smaller than
// 1e-4 keeps the outer reach.
float reachOf(PieceView p, PieceLife x)
{
    if (!(x.sz >= 1e-4)) return p.ext;
    float r;
    if (mQuant > 0.5) {
        float q = max(x.sz, 0.004);
        r = shapeReach(p, x) * x.sz + length(p.cp - (floor(p.cp / q) + 0.5) * q);
    } else {
        bool squeezed = p.spd > 1e-4 && DEBRIS_SHAPE != 3 && DEBRIS_SHAPE != 6;
        r = shapeReach(p, x) * x.sz * (squeezed ? 1.0 + x.blurLen : 1.0);
#if DEBRIS_FLUTTER
        r += abs(flutterSwing(p, x) * p.persp);
#endif
    }
    // The margin covers the rounding of the composite's own lengths.
    return min(p.ext, r * 1.001 + 1e-6);
}

// The place row: how the composite moves a pixel's offset from the centre.
vec4 placeRow(PieceView p, PieceLife x)
{
    if (mQuant > 0.5) {
        float q = max(x.sz, 0.004);
        return vec4((floor(p.cp / q) + 0.5) * q, 0.0, x.sz);
    }
#if DEBRIS_SHAPE == 3
    return vec4(p.spd > 1e-4 ? p.vP / p.spd : vec2(0.0, -1.0), 0.0, x.sz);
#elif DEBRIS_SHAPE == 6
    return vec4(p.spd > 1e-4 ? p.vP / p.spd : vec2(0.0, 1.0), 0.0, x.sz);
#else
    if (p.spd > 1e-4) return vec4(p.vP / p.spd, 1.0 - 1.0 / (1.0 + x.blurLen), x.sz);
    return vec4(0.0, 0.0, 0.0, x.sz);
#endif
}

// The shape's own row (what each shape reads of it is said at the shape).
vec4 shapeRow(PieceView p, PieceLife x, float fi)
{
    float ph = p.S2.y;
    vec2 tile = tileOf(fi);
#if DEBRIS_SHAPE == 1
    float nn = 3.0 + floor(fract(ph * 0.37) * 3.0);
    return vec4(ph, 6.28318 / nn, 3.14159 / nn, cos(3.14159 / nn));
#elif DEBRIS_SHAPE == 3
    return vec4(unpm(atlasAt(tile, vec2(0.5)), vec3(0.6)), 0.0);
#elif DEBRIS_SHAPE == 4
    float rot = x.age * (0.6 + 0.4 * fract(ph));
    vec2 o1 = 0.45 * vec2(cos(ph + rot), sin(ph + rot));
    vec2 o2 = 0.4 * vec2(cos(1.7 * ph - rot), sin(1.7 * ph - rot));
    return vec4(o1, o2);
#elif DEBRIS_SHAPE == 5
    float tw = 0.55 + 0.45 * sin(ptime * (14.0 + 10.0 * fract(ph)) + 5.0 * ph);
    return vec4(mix(unpm(atlasAt(tile, vec2(0.5)), vec3(1.0)), vec3(1.0), 0.35) * 1.6, mix(1.0, tw, mTwinkle));
#elif DEBRIS_SHAPE == 6
    float cool = smoothstep(0.0, 1.0, x.age / max(mLife, 1e-3));
    vec3 hot = mix(unpm(atlasAt(tile, vec2(0.5)), vec3(1.0, 0.7, 0.3)), vec3(1.0, 0.95, 0.8), 0.4) * 1.8;
    return vec4(mix(hot, vec3(1.0, 0.35, 0.08), 0.6 * cool), mix(1.0, 0.7 + 0.3 * sin(30.0 * ptime + 7.0 * ph), mTwinkle));
#elif DEBRIS_SHAPE == 7
    return vec4(unpm(atlasAt(tile, vec2(0.5)), vec3(0.7)) * (0.8 + 0.4 * h21(vec2(fi, 3.0))), 0.0);
#elif DEBRIS_SHAPE == 8
    precise float refresh = floor(ptime * 15.0);
    return vec4(h21(vec2(fi, refresh)) < 0.18 ? 1.0 : 0.0, 0.0, 0.0, 0.0);
#else
    return vec4(ph, 0.0, 0.0, 0.0);
#endif
}

// The shape's own number in the depth row.
float shapeNumber(PieceView p, PieceLife x)
{
#if DEBRIS_SHAPE == 3
    return 1.0 + mStretch * p.spd * 8.0 + x.blurLen;
#elif DEBRIS_SHAPE == 4
    float grow = 1.0 + mExpand * (1.0 - x.S1.x);
    return grow * grow;
#elif DEBRIS_SHAPE == 6
    return 1.0 + mStretch * p.spd * 14.0 + x.blurLen;
#else
    return 0.0;
#endif
}

void main()
{
    int i = int(gl_FragCoord.x);
    int r = int(gl_FragCoord.y);
    PieceView p = viewPiece(i);
    PieceLife x = lifeOf(p, i);
    float ph = p.S2.y;
    float dz = p.S3.x;

    // The turn and the tilt, fluttering.
#if DEBRIS_FLUTTER
    float ang = x.S1.z + (mFlutW > 0.0 ? 0.7 * sin(mFlutW * x.age + 1.3 * ph) : 0.0);
    float tilt = p.S3.z + (mFlutW > 0.0 ? 0.9 * sin(0.7 * mFlutW * x.age + ph) : 0.0);
    float swing = flutterSwing(p, x) * p.persp;
#else
    float ang = x.S1.z + 0.0;
    float tilt = p.S3.z + 0.0;
    float swing = 0.0;
#endif
    float ct = cos(tilt);
    // Foreshortening edge-on; leaves stay mostly face-on.
    float fore = max(abs(ct), DEBRIS_SHAPE == 2 ? 0.38 : 0.2);
    float ca = cos(ang);
    float sa = sin(ang);

    if (r == kRowReach) {
        float reach = reachOf(p, x);
        row = vec4(p.cp, x.S1.x > 0.0 ? reach * reach : -1.0, swing);
    } else if (r == kRowShadow) {
        row = vec4(p.cp.x, aboveFloor(p), shadowSpread(p), x.S1.x);
    } else if (r == kRowPlace) {
        row = placeRow(p, x);
    } else if (r == kRowTurn) {
        row = vec4(ca, sa, fore, x.blurLen);
    } else if (r == kRowLight) {
        vec3 n = normalize(vec3(ca * sin(tilt), sa * sin(tilt), ct));
        float highlight = kShiny ? pow(max(dot(reflect(-Lk, n), vec3(0.0, 0.0, 1.0)), 0.0), 40.0) * 0.8 : 0.0;
        row = vec4(0.34 + 0.8 * abs(dot(n, Lk)), ct < 0.0 ? 0.62 : 1.0, exp(-max(aboveFloor(p), 0.0) * 10.0),
                   highlight);
    } else if (r == kRowFade) {
        row = vec4(0.72 + 0.56 * fract(3.17 * ph), x.endB, 1.0 - 0.85 * x.endB,
                   smoothstep(0.0, 0.3, x.S1.x) / (1.0 + 0.3 * x.blurLen));
    } else if (r == kRowDepth) {
        row = vec4(1.0 - 0.35 * clamp(0.35 * abs(dz), 0.0, 0.6), dz > 0.0 ? 1.0 - clamp(0.18 * dz, 0.0, 0.45) : 1.0,
                   dz < -0.05 ? 1.0 : 0.0, shapeNumber(p, x));
    } else {
        row = shapeRow(p, x, float(i));
    }
}
