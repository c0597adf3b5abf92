
#version 410 core
// Test-only reference: the physics as it was before both halves were written in one draw (drawn
// once per stage), kept unchanged so the equivalence tests can compare against it.
// Inertia physics: body velocity from a regularised Lucas-Kanade flow of the mask signal,
// spread over the body, drives a damped spring (1.6 Hz, damping ratio 0.35) with the body's
// acceleration. Stage 0 writes the spring velocity and this frame's signal ingredients, stage 1
// the velocity and the displacement; both compute the whole update so the pair stays consistent.
uniform sampler2D fieldTex;
uniform sampler2D physTex;
uniform sampler2D physVTex;
uniform vec2 fieldTexel;
uniform float dt;
uniform float warm;
uniform float inertia;
uniform float stage;
in vec2 uv;
out vec4 fragColor;

// Soft mask with a little luma, so texture inside the body also carries motion.
float signalAt(vec2 p)
{
    vec4 f = texture(fieldTex, p);
    return 0.75 * f.g + 0.25 * f.a;
}

void main()
{
    const float kStiffness = 101.0;
    const float kDamping = 2.0 * 0.35 * sqrt(kStiffness);
    vec2 e = fieldTexel;
    vec4 F = texture(fieldTex, uv);
    vec4 Pp = texture(physTex, uv);
    vec4 Vp = texture(physVTex, uv);

    // A 5x5 window resolves the aperture problem that flow along the gradient alone would have.
    float sxx = 0.0;
    float sxy = 0.0;
    float syy = 0.0;
    float sxt = 0.0;
    float syt = 0.0;
    for (int j = -2; j <= 2; j++) {
        for (int i = -2; i <= 2; i++) {
            vec2 q = uv + vec2(float(i), float(j)) * e * 1.5;
            float gx = (signalAt(q + vec2(e.x, 0.0)) - signalAt(q - vec2(e.x, 0.0))) / (2.0 * e.x);
            float gy = (signalAt(q + vec2(0.0, e.y)) - signalAt(q - vec2(0.0, e.y))) / (2.0 * e.y);
            vec4 pv = texture(physVTex, q);
            float tq = (signalAt(q) - (0.75 * pv.b + 0.25 * pv.a)) / dt;
            float wq = exp(-float(i * i + j * j) * 0.25);
            sxx += gx * gx * wq;
            sxy += gx * gy * wq;
            syy += gy * gy * wq;
            sxt += gx * tq * wq;
            syt += gy * tq * wq;
        }
    }
    float tr = sxx + syy;
    float lambda = 0.02 * tr + 0.001;
    float det = (sxx + lambda) * (syy + lambda) - sxy * sxy;
    vec2 vn = -vec2((syy + lambda) * sxt - sxy * syt, (sxx + lambda) * syt - sxy * sxt) / max(det, 1e-6);
    vn = clamp(vn, -4.0, 4.0);
    // Keying and sensor noise are not motion.
    vn *= smoothstep(0.03, 0.09, length(vn));
    // Trust the measurement only where the window has structure to track.
    float w = smoothstep(20.0, 200.0, tr) * warm;

    // Velocities from inside the body count more; the wide ring moves limbs as a whole.
    vec2 nbrSum = vec2(0.0);
    float nbrWeights = 0.0;
    for (int k = 0; k < 8; k++) {
        float phi = 6.2831853 * float(k) / 8.0;
        vec2 q = uv + vec2(cos(phi), sin(phi)) * e * 2.5;
        float wm = 0.3 + texture(fieldTex, q).g;
        nbrSum += texture(physTex, q).rg * wm;
        nbrWeights += wm;
    }
    vec2 nbr = nbrSum / nbrWeights;

    // Inside the body a velocity lasts (1/1.5 s), in empty space it dies fast (1/4 s).
    float inside = smoothstep(0.3, 0.7, F.g);
    float keep = exp(-dt * mix(4.0, 1.5, inside));
    vec2 vel = mix(mix(nbr, Pp.rg, 0.35) * keep, vn, 0.6 * w) * warm;
    vec2 acc = clamp((vel - Pp.rg) / dt, -6.0, 6.0);

    // Semi-implicit Euler: the new spring velocity moves the displacement.
    vec2 sv = Vp.rg + (-kStiffness * Pp.ba - kDamping * Vp.rg - acc * 3.0 * inertia) * dt;
    vec2 D = clamp(Pp.ba + sv * dt, -0.08, 0.08);
    fragColor = stage < 0.5 ? vec4(sv * warm, F.g, F.a) : vec4(vel, D * warm);
}
