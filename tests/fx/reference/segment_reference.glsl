// Test-only reference: the effect as it was before the Smear search took its first step from the
// mask already read at the pixel and Poly and Pixel shared one read of their cell; kept unchanged
// so the equivalence tests can compare against it.


// ---------------------------------------------------------------- Mirel helpers
#define SETUP vec2 uv = i_uv / maxUV; vec2 P = toP(uv); vec4 s4 = srcPM(uv); vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3(0.0); float L = luma(s);

vec3 S(vec2 p) { return srcRGB(p); }
float LU(vec2 p) { return luma(srcRGB(p)); }
// Step counter that advances r times per second.
float tick(float r) { return floor(time * r); }
// Per-pixel film grain that changes with time.
float grain(float amt) { return (hash21(gl_FragCoord.xy + fract(time * 13.7) * 97.0) - 0.5) * amt; }

// Branchless RGB to HSV; the small epsilons keep grey and black finite.
vec3 rgb2hsv(vec3 c)
{
    vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
    vec4 p = mix(vec4(c.b, c.g, K.w, K.z), vec4(c.g, c.b, K.x, K.y), step(c.b, c.g));
    vec4 q = mix(vec4(p.x, p.y, p.w, c.r), vec4(c.r, p.y, p.z, p.x), step(p.x, c.r));
    float d = q.x - min(q.w, q.y);
    return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + 1e-10)), d / (q.x + 1e-10), q.x);
}
vec3 hsv2rgb(vec3 c)
{
    vec3 p = abs(fract(c.x + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
    return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}
vec3 hueRGB(float h, float sat) { return hsv2rgb(vec3(fract(h), sat, 1.0)); }
float contrastF(float v, float c) { return clamp((v - 0.5) * (1.0 + 2.0 * c) + 0.5, 0.0, 1.0); }

// Sobel magnitude of the luma with a step of r pixels.
float edgeMag(vec2 uv, float r)
{
    vec2 d = r / resolution;
    float tl = LU(uv + vec2(-d.x, d.y));
    float tc = LU(uv + vec2(0.0, d.y));
    float tr = LU(uv + vec2(d.x, d.y));
    float ml = LU(uv + vec2(-d.x, 0.0));
    float mr = LU(uv + vec2(d.x, 0.0));
    float bl = LU(uv + vec2(-d.x, -d.y));
    float bc = LU(uv + vec2(0.0, -d.y));
    float br = LU(uv + vec2(d.x, -d.y));
    float gx = (tr + 2.0 * mr + br) - (tl + 2.0 * ml + bl);
    float gy = (tl + 2.0 * tc + tr) - (bl + 2.0 * bc + br);
    return length(vec2(gx, gy));
}

// Disc blur of radius r pixels: centre plus two rings of eight taps.
vec3 blurR(vec2 uv, float r)
{
    vec3 acc = S(uv) * 2.0;
    for (int i = 0; i < 8; i++) {
        float a = float(i) * 0.785398 + 0.39;
        vec2 d = vec2(cos(a), sin(a)) / resolution;
        acc += S(uv + d * r);
        acc += S(uv + d * r * 0.5) * 1.5;
    }
    return acc / 22.0;
}

// Cellular distances: (nearest, second nearest) feature point.
vec2 vor(vec2 q)
{
    vec2 n = floor(q);
    float d1 = 9.0;
    float d2 = 9.0;
    for (int j = -1; j <= 1; j++) {
        for (int i = -1; i <= 1; i++) {
            vec2 cell = n + vec2(float(i), float(j));
            float d = length(q - (cell + hash22(cell)));
            if (d < d1) {
                d2 = d1;
                d1 = d;
            } else if (d < d2) {
                d2 = d;
            }
        }
    }
    return vec2(d1, d2);
}

// Blends towards the input by Mix, colour and coverage alike, and hands out valid
// premultiplied colour.
vec4 finish(vec3 col, float alpha, vec2 uv)
{
    vec4 o = srcPM(uv);
    vec3 orig = o.a > 1e-4 ? o.rgb / o.a : vec3(0.0);
    vec3 c = mix(orig, clamp(vol3D(clamp(col, 0.0, 1.0), uv, Volume_3D), 0.0, 1.0), Mix);
    float aa = mix(o.a, clamp(alpha, 0.0, 1.0), Mix);
    return safePM(vec4(c * aa, aa));
}
// ---------------------------------------------------------------- end Mirel helpers

void main()
{
    SETUP
    int mode = int(Mode + 0.5);
    float m = maskAt(uv);
    vec4 F = field(uv);
    vec3 col = s;
    float al = m;

    if (mode == 0) {
        // Smear: 90 horizontal bands; a share Amount of them drags the person sideways.
        float t = tick(Rate);
        float row = floor(uv.y * 90.0);
        float h = hash21(vec2(row, t));
        if (h < Amount) {
            float dir = hash21(vec2(row, t + 5.0)) < 0.5 ? -1.0 : 1.0;
            float rng = Amount * 0.35 * (0.3 + hash21(vec2(row, t + 1.0)));
            // Look back against dir for the first person pixel.
            for (int k = 0; k < 16; k++) {
                vec2 q = uv - vec2(dir * rng * float(k) / 15.0, 0.0);
                if (maskAt(q) > 0.5) {
                    col = S(q);
                    al = 1.0;
                    break;
                }
            }
        }
    } else if (mode == 1) {
        // Fill: flat hue keeping a little of the picture's brightness, white line along the
        // outline where the soft mask crosses one half.
        col = hueRGB(Hue, 0.7) * (0.7 + 0.4 * L);
        col = mix(col, vec3(1.0), (1.0 - abs(F.g - 0.5) * 2.0) * Outline);
    } else if (mode == 2) {
        // Poly: each square cell in P space is split along its rising diagonal.
        vec2 g = P / Size;
        vec2 id = floor(g);
        vec2 f = fract(g);
        bool up = f.y > f.x;
        vec2 c = (id + (up ? vec2(0.33, 0.67) : vec2(0.67, 0.33))) * Size;
        vec3 hv = rgb2hsv(S(toUV(c)));
        float j = up ? 0.5 : 0.0;
        hv.x = fract(hv.x + (hash21(id + j + tick(Rate * 0.25)) - 0.5) * Amount * 0.6);
        hv.y = min(1.0, hv.y + 0.35 * Amount);
        col = hsv2rgb(hv);
        // Each triangle is wholly in or out of the person.
        al = maskAt(toUV(c)) >= 0.5 ? 1.0 : 0.0;
        float e = min(min(f.x, f.y), min(1.0 - max(f.x, f.y), abs(f.x - f.y) * 0.7));
        col *= 1.0 - (1.0 - smoothstep(0.0, 0.03, e)) * 0.35 * Outline;
    } else {
        // Pixel, and any other mode value: square cells in P space, hard-edged coverage.
        vec2 c = (floor(P / Size) + 0.5) * Size;
        col = S(toUV(c));
        al = maskAt(toUV(c)) >= 0.5 ? 1.0 : 0.0;
    }

    fragColor = finish(col, al, uv);
}
