
#version 410 core
// Low-pass of the spring displacement over a golden-angle disc, done once per frame at field
// resolution for large outputs instead of nine taps per output pixel. aspYX keeps the disc a
// circle on screen.
uniform sampler2D physTex;
uniform float aspYX;
in vec2 uv;
out vec4 fragColor;
void main()
{
    vec2 sum = vec2(0.0);
    float weights = 0.0;
    for (int k = 0; k < 9; k++) {
        float phi = 2.39996 * float(k);
        float r = k == 0 ? 0.0 : 0.04 * sqrt(float(k) / 8.0);
        vec2 o = vec2(cos(phi) * r * aspYX, sin(phi) * r);
        float w = k == 0 ? 2.0 : 1.0;
        sum += texture(physTex, clamp(uv + o, 0.0, 1.0)).ba * w;
        weights += w;
    }
    vec2 dm = sum / weights;
    fragColor = vec4(dm, 0.0, 1.0);
}
