
// Debris composite: the effect with every living piece drawn as a small lit object of its
// material's shape, in perspective, with flutter, motion blur, depth haze and an end-of-life
// melt. Pieces flying towards the camera (z < -0.05) lie over the effect; the others lie
// behind the performer and show only where the effect is transparent. Premultiplied out.
// Defined before this text from the material: DEBRIS_SHAPE, its shape; DEBRIS_FLUTTER, 0 when
// mFlutA and mFlutW are both 0 (no flutter to compute); DEBRIS_GLOWS, 1 when the shape lights
// itself fully (glint, spark, and gas with mAdditive >= 0.5) and skips the lighting. A program is
// built per combination, so a pixel runs one shape's code, not all nine.
uniform sampler2D fxTex;
// Per-tile piece sets from the binning pass (16 x 16-pixel tiles from binOrigin, the viewport's
// corner in window pixels); with binned 0 every piece is visited.
uniform usampler2D binTex;
uniform ivec2 binOrigin;
uniform int binned;
in vec2 uv;
out vec4 fragColor;

// atan that is defined at the origin and the same on every driver.
float satan(float y, float x)
{
    return abs(x) + abs(y) < 1e-20 ? 0.0 : atan(y, x);
}

// Takes the lowest set piece of the set: its index, and the set without it.
int takeLowest(inout uvec3 set)
{
    int i;
    if (set.x != 0u) {
        i = findLSB(set.x);
        set.x &= set.x - 1u;
    } else if (set.y != 0u) {
        i = 32 + findLSB(set.y);
        set.y &= set.y - 1u;
    } else {
        i = 64 + findLSB(set.z);
        set.z &= set.z - 1u;
    }
    return i;
}

uvec3 pieceBit(int i)
{
    return uvec3(equal(uvec3(uint(i) >> 5u), uvec3(0u, 1u, 2u))) << uint(i & 31);
}

// What a shape sees of the piece at this pixel.
struct ShapeIn {
    vec2 l;   // the pixel in the piece's frame, in piece radii
    vec2 lf;  // l foreshortened by the tilt
    vec2 dp;  // the pixel from the piece's centre, after flutter, blur and snap
    vec2 e;   // droplet and spark: the direction of travel
    float sz;
    float fore;
    vec2 tile;
    vec2 tuv;
    vec3 env;
    vec4 k;   // the shape's own row of the piece table
    float w;  // and its own number there
};

// What a shape makes of it: coverage m, premultiplied colour c, the emissive share and how much
// side face shows; a shape may also set its own surface (n, backside) or skip the pixel.
struct ShapeOut {
    float m;
    vec4 c;
    float emissive;
    float thick;
    bool skip;
};

// Torn fragment: a disc with a wobbly outline and a visible rim. k.x: the phase seed.
void tornFragment(ShapeIn s, inout ShapeOut o)
{
    float th = satan(s.lf.y, s.lf.x);
    float rr = 0.72 + 0.14 * sin(3.0 * th + s.k.x) + 0.08 * sin(5.0 * th + 1.7 * s.k.x);
    float r = length(s.lf);
    o.m = 1.0 - smoothstep(rr - 0.06, rr, r);
    o.thick = smoothstep(rr - 0.12 - (1.0 - s.fore) * 0.25, rr - 0.04, r) * 0.35;
    o.c = atlasAt(s.tile, s.tuv);
}

// Faceted shard of 3 to 5 sides; the cut edge catches light. k: the phase seed, a side's angle,
// half of it and its cosine.
void facetedShard(ShapeIn s, inout ShapeOut o)
{
    float th = satan(s.lf.y, s.lf.x) + s.k.x;
    float rp = s.k.w / cos(mod(th, s.k.y) - s.k.z);
    float r = length(s.lf);
    o.m = 1.0 - smoothstep(0.82 * rp - 0.03, 0.82 * rp, r);
    o.thick = smoothstep(0.82 * rp - 0.1 - (1.0 - s.fore) * 0.35, 0.82 * rp - 0.02, r);
    o.c = atlasAt(s.tile, s.tuv);
    o.c.rgb += 0.3 * o.thick * o.c.a;
}

// Leaf with a midrib.
void leaf(ShapeIn s, inout ShapeOut o)
{
    float w = 0.42 * pow(max(1.0 - s.lf.y * s.lf.y, 0.0), 0.7);
    o.m = (1.0 - smoothstep(w - 0.05, w, abs(s.lf.x))) * step(abs(s.lf.y), 1.0);
    o.thick = smoothstep(w - 0.1, w - 0.02, abs(s.lf.x)) * 0.25;
    o.c = atlasAt(s.tile, s.tuv);
    o.c.rgb *= 0.85 + 0.3 * smoothstep(-0.4, 0.4, s.lf.x);
    o.c.rgb += vec3(0.12, 0.14, 0.05) * exp(-90.0 * s.lf.x * s.lf.x) * o.c.a;
}

// Droplet: a small clear sphere with a bright rim where it reflects the room. k.rgb: its body
// colour; w: its stretch along the travel.
void droplet(ShapeIn s, inout ShapeOut o)
{
    vec2 q = vec2(dot(s.dp, s.e), s.e.x * s.dp.y - s.e.y * s.dp.x) / s.sz;
    q.x /= s.w;
    o.m = 1.0 - smoothstep(0.85, 1.0, length(q));
    vec3 body = s.k.rgb;
    vec3 nd = vec3(0.9 * q, sqrt(max(1.0 - 0.81 * dot(q, q), 0.0)));
    float fr = pow(1.0 - nd.z, 3.0);
    vec3 col = mix(body * 1.05 + 0.08, s.env + body * 0.6 + 0.25, fr);
    col += vec3(1.0) * pow(max(dot(reflect(-Lk, nd), vec3(0.0, 0.0, 1.0)), 0.0), 50.0) * 1.6;
    o.c = vec4(col, 0.85 + 0.15 * fr);
}

// Gas puff: three soft lobes rolling around each other. k: the two outer lobes' centres.
void gasPuff(ShapeIn s, inout ShapeOut o)
{
    vec2 d1 = s.l - s.k.xy;
    vec2 d2 = s.l - s.k.zw;
    o.m = (exp(-2.2 * dot(s.l, s.l)) + 0.7 * exp(-3.0 * dot(d1, d1)) + 0.6 * exp(-3.5 * dot(d2, d2))) * 0.32;
    o.c = vec4(unpm(atlasAt(s.tile, clamp(s.l * 0.15 + 0.5, 0.02, 0.98)), vec3(0.5)), 1.0);
    o.emissive = mAdditive;
}

// Glint: a twinkling star of light. k.rgb: its colour, k.w: its twinkle now.
void glint(ShapeIn s, inout ShapeOut o)
{
    o.m = (exp(-14.0 * dot(s.l, s.l)) +
           0.5 * (exp(-22.0 * abs(s.l.x)) * exp(-1.5 * s.l.y * s.l.y) +
                  exp(-22.0 * abs(s.l.y)) * exp(-1.5 * s.l.x * s.l.x))) *
          s.k.w;
    o.c = vec4(s.k.rgb, 1.0);
    o.emissive = 1.0;
}

// Spark streak: a comet that cools from white over orange to red. Its own length along the
// travel (w) takes the place of the droplet's stretch. k.rgb: its colour now, k.w: its flicker.
void sparkStreak(ShapeIn s, inout ShapeOut o)
{
    vec2 q = vec2(dot(s.dp, s.e), s.e.x * s.dp.y - s.e.y * s.dp.x) / s.sz;
    float len = s.w;
    float along = clamp(q.x / len, -1.0, 0.3);
    o.m = exp(-6.0 * q.y * q.y) * smoothstep(-1.0, -0.2, along) * (1.0 - smoothstep(0.0, 0.3, q.x / len)) * s.k.w;
    o.c = vec4(s.k.rgb, 1.0);
    o.emissive = 1.0;
}

// Grain: a small dot of random brightness. k.rgb: its colour.
void grain(ShapeIn s, inout ShapeOut o)
{
    o.m = 1.0 - smoothstep(0.7, 1.0, length(s.l));
    o.c = vec4(s.k.rgb, 1.0);
}

// Pixel block: square, re-drawn 15 times a second and off about one time in five (k.x 1 while
// off).
void pixelBlock(ShapeIn s, inout ShapeOut o)
{
    o.skip = s.k.x > 0.5;
    vec2 lq = s.dp / s.sz;
    float mx = max(abs(lq.x), abs(lq.y));
    o.m = mx <= 0.7 ? 1.0 : 0.0;
    o.thick = mx >= 0.55 ? 0.4 : 0.0;
    o.c = atlasAt(s.tile, clamp(lq * 0.5 + 0.5, 0.02, 0.98));
}

// Where a living piece lies at this pixel once flutter, motion blur and the pixel snap have
// moved it, from its reach and place rows.
vec2 offsetAt(vec4 reachRow, vec4 placeRow, vec2 P)
{
    if (mQuant > 0.5) return P - placeRow.xy;
#if DEBRIS_FLUTTER
    vec2 dp = (P - reachRow.xy) - vec2(reachRow.w, 0.0);
#else
    vec2 dp = P - reachRow.xy;
#endif
#if DEBRIS_SHAPE != 3 && DEBRIS_SHAPE != 6
    // One frame of shutter: the distance along the travel is shortened, stretching the piece.
    dp -= placeRow.xy * dot(dp, placeRow.xy) * placeRow.z;
#endif
    return dp;
}

void shapeOf(ShapeIn s, inout ShapeOut o)
{
#if DEBRIS_SHAPE == 0
    tornFragment(s, o);
#elif DEBRIS_SHAPE == 1
    facetedShard(s, o);
#elif DEBRIS_SHAPE == 2
    leaf(s, o);
#elif DEBRIS_SHAPE == 3
    droplet(s, o);
#elif DEBRIS_SHAPE == 4
    gasPuff(s, o);
#elif DEBRIS_SHAPE == 5
    glint(s, o);
#elif DEBRIS_SHAPE == 6
    sparkStreak(s, o);
#elif DEBRIS_SHAPE == 7
    grain(s, o);
#else
    pixelBlock(s, o);
#endif
}

void main()
{
    vec4 f = texture(fxTex, uv);
    vec2 P = vec2(uv.x * aspect, uv.y);
    vec4 front = vec4(0.0);
    vec4 back = vec4(0.0);
    vec3 glowF = vec3(0.0);
    vec3 glowB = vec3(0.0);
    float floorShadow = 0.0;

    // Only the pieces this pixel's tile can need: those whose reach can touch the tile and those
    // whose floor shadow can reach it. A piece left out would be skipped by its reach test or add
    // a shadow of exactly 0, so visiting the rest in ascending order changes nothing.
    uvec3 reach = uvec3(0xFFFFFFFFu);
    uvec3 shadows = uvec3(0xFFFFFFFFu);
    if (binned != 0) {
        ivec2 tiles = textureSize(binTex, 0) / ivec2(1, 2);
        ivec2 t = clamp((ivec2(gl_FragCoord.xy) - binOrigin) / 16, ivec2(0), tiles - 1);
        reach = texelFetch(binTex, t, 0).xyz;
        shadows = texelFetch(binTex, ivec2(t.x, t.y + tiles.y), 0).xyz;
    }
    if (!(uv.y < kShadowBand)) shadows = uvec3(0u);

    // Loops are tested at their end: a SIMD rasteriser runs the whole body for every iteration
    // any of its pixels is in, and the last pass of a loop tested at its top, which every pixel
    // leaves, would cost a full body as well.

    // Contact shadows on the floor: they lie outside the pieces. The largest one wins, so the
    // order does not matter.
    if (any(notEqual(shadows, uvec3(0u)))) do {
        int i = takeLowest(shadows);
        vec4 t = tableRow(i, kRowShadow);  // centre x, height, spread, life
        if (t.y < kShadowHeight) {
            vec2 sp = vec2(P.x - t.x, (P.y - kFloorLine) * 5.0);
            floorShadow = max(floorShadow, exp(-dot(sp, sp) / t.z) * exp(-max(t.y, 0.0) * 12.0) * step(0.001, t.w) * 0.5);
        }
    } while (any(notEqual(shadows, uvec3(0u))));

    // The cheap part for every listed piece: the reach test from the table, which keeps the
    // living pieces that can add something to this very pixel.
    uvec3 near = uvec3(0u);
    if (any(notEqual(reach, uvec3(0u)))) do {
        int i = takeLowest(reach);
        vec4 t = tableRow(i, kRowReach);
        vec2 d = P - t.xy;
        if (dot(d, d) <= t.z) near |= pieceBit(i);
    } while (any(notEqual(reach, uvec3(0u))));

    // Then the shading, each pixel through its own near pieces in ascending order: a group of
    // pixels runs as many passes as its busiest pixel needs, not one per piece its tile lists.
    bool anyNear = any(notEqual(near, uvec3(0u)));
    // Bounce light from the surrounding effect; the same for every piece at this pixel, so it is
    // read only where a piece can be.
    vec3 env = vec3(0.0);
    vec3 floorLight = vec3(0.0);
    if (anyNear) {
        vec4 envS = texture(fxTex, uv + vec2(0.05 / aspect, 0.0)) + texture(fxTex, uv - vec2(0.05 / aspect, 0.0)) +
                    texture(fxTex, uv + vec2(0.0, 0.05)) + texture(fxTex, uv - vec2(0.0, 0.05));
        env = unpm(envS * 0.25, vec3(0.0)) * min(envS.a * 0.25 + 0.15, 1.0);
        // The floor below the pixel lights the pieces near it; the same for every piece.
        floorLight = unpm(texture(fxTex, vec2(uv.x, 0.04)), env);
    }

    if (anyNear) do {
        int i = takeLowest(near);
        vec4 tReach = tableRow(i, kRowReach);
        vec4 tPlace = tableRow(i, kRowPlace);
        vec4 tTurn = tableRow(i, kRowTurn);
        vec4 tFade = tableRow(i, kRowFade);
        vec4 tDepth = tableRow(i, kRowDepth);
        vec2 dp = offsetAt(tReach, tPlace, P);
        float sz = tPlace.w;
        float ca = tTurn.x;
        float sa = tTurn.y;

        ShapeIn s;
        s.l = vec2(ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y) / sz;
        s.lf = vec2(s.l.x / tTurn.z, s.l.y);
        s.dp = dp;
        s.e = tPlace.xy;
        s.sz = sz;
        s.fore = tTurn.z;
        s.tile = tileOf(float(i));
        s.tuv = clamp(s.lf * 0.5 + 0.5, 0.02, 0.98);
        s.env = env;
        s.k = tableRow(i, kRowShape);
        s.w = tDepth.w;

        ShapeOut o;
        o.m = 0.0;
        o.c = vec4(0.0);
        o.emissive = 0.0;
        o.thick = 0.0;
        o.skip = false;
        shapeOf(s, o);
        if (o.skip) continue;
        float m = o.m;
        vec4 c = o.c;

#if !DEBRIS_GLOWS
        if (o.emissive < 0.5 && DEBRIS_SHAPE != 3) {
            vec4 tLight = tableRow(i, kRowLight);  // diffuse, backside, near the floor, highlight
            vec3 alb = unpm(c, vec3(0.5));
            vec3 floorBounce = floorLight * 0.25 * tLight.z;
            vec3 col = alb * tLight.x * tLight.y + env * alb * 0.45 + floorBounce * alb;
            col = mix(col, 0.55 * col, o.thick);  // the side face is in shade
            if (kShiny) col += vec3(tLight.w);
            c = vec4(min(col, vec3(1.0)) * c.a, c.a);
        }
#endif

        c.rgb *= tFade.x;  // colour variety

#if DEBRIS_SHAPE == 4
        m /= tDepth.w;  // the same mass over a bigger area
#elif DEBRIS_SHAPE == 5
        m += 0.18 / (1.0 + 10.0 * dot(s.l, s.l));  // halo
#endif

        // The last half of the life melts the piece into a soft blob.
        float blob = 0.85 * exp(-1.6 * dot(s.lf, s.lf));
        m = mix(m, min(m, blob) + 0.35 * blob, tFade.y) * tFade.z;

        // Far pieces are hazier and dimmer.
        m *= tDepth.x;
        c.rgb *= tDepth.y;

        m *= tFade.w;
        if (m <= 0.001) continue;

        bool inFront = tDepth.z > 0.5;
        if (o.emissive > 0.0) {
            vec3 glow = c.rgb * m * o.emissive;
            if (inFront)
                glowF += glow;
            else
                glowB += glow;
            c *= 1.0 - o.emissive;
        }
        vec4 cm = c * m;
        if (inFront)
            front = cm + front * (1.0 - cm.a);
        else
            back = cm + back * (1.0 - cm.a);
    } while (any(notEqual(near, uvec3(0u))));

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
