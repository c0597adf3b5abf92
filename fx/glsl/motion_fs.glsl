
#version 410 core
// Motion field: r fading, spreading trail of brightness change, g this frame's change, b the
// luma reference for the next frame.
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;
uniform float decay;
uniform float warm;
in vec2 uv;
out vec4 fragColor;
void main()
{
    const vec3 lumaWeights = vec3(0.299, 0.587, 0.114);
    vec2 o = fieldTexel * 0.25;
    vec2 offsets[4] = vec2[4](vec2(-o.x, -o.y), vec2(o.x, -o.y), vec2(-o.x, o.y), vec2(o.x, o.y));
    float lc = 0.0;
    for (int k = 0; k < 4; k++) {
        // Premultiplied as stored: a dark body over transparent ground is no luma change.
        lc += dot(texture(inputTexture, clamp(uv + offsets[k], 0.0, 1.0) * maxUV).rgb, lumaWeights);
    }
    lc *= 0.25;
    vec4 p = texture(prevTex, uv);
    float thr = mix(0.14, 0.012, sens);
    float raw = smoothstep(thr, thr * 2.5 + 0.02, abs(lc - p.b)) * warm;
    float nb = 0.25 * (texture(prevTex, uv + vec2(fieldTexel.x, 0.0)).r +
                       texture(prevTex, uv - vec2(fieldTexel.x, 0.0)).r +
                       texture(prevTex, uv + vec2(0.0, fieldTexel.y)).r +
                       texture(prevTex, uv - vec2(0.0, fieldTexel.y)).r);
    // The trail diffuses to its neighbours and fades every frame, so it never sticks.
    float history = max(raw, mix(p.r, nb, 0.5) * decay);
    fragColor = vec4(history, raw, lc, 1.0);
}
