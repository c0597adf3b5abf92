
#version 410 core
// Mask: performer coverage and premultiplied brightness of one field texel from a 2x2 pattern
// of input samples. Mode 0 input alpha, 1 luma key, 2 the whole frame.
uniform sampler2D inputTexture;
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float maskMode;
uniform float lumaKey;
in vec2 uv;
out vec4 fragColor;
void main()
{
    vec2 o = fieldTexel * 0.25;
    vec2 offsets[4] = vec2[4](vec2(-o.x, -o.y), vec2(o.x, -o.y), vec2(-o.x, o.y), vec2(o.x, o.y));
    int mode = int(maskMode + 0.5);
    float coverage = 0.0;
    float brightness = 0.0;
    for (int k = 0; k < 4; k++) {
        vec4 c = texture(inputTexture, clamp(uv + offsets[k], 0.0, 1.0) * maxUV);
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3(0.0);
        float y = dot(s, vec3(0.299, 0.587, 0.114));
        float m = 1.0;
        if (mode == 0) {
            m = c.a;
        } else if (mode == 1) {
            // A transparent texel never keys in, however bright its colour.
            m = smoothstep(lumaKey - 0.04, lumaKey + 0.04, y) * step(1e-4, c.a);
        }
        coverage += m;
        brightness += y * c.a;
    }
    fragColor = vec4(coverage / 4.0, 0.0, 0.0, brightness / 4.0);
}
