
#version 410 core
// Input stabiliser: low-passes small frame-to-frame alpha changes of a segmentation source at
// input resolution; large changes pass at once so real movement is never smeared.
uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;
in vec2 uv;
out vec4 fragColor;
void main()
{
    vec4 c = texture(inputTexture, uv);
    vec4 p = texture(prevTex, uv);
    float k = clamp(amin + smoothstep(0.1, 0.45, abs(c.a - p.a)), 0.0, 1.0);
    float a = warm > 0.5 ? mix(p.a, c.a, k) : c.a;
    // Straight colour from this frame where its alpha means something; while the smoothed
    // alpha is still fading out, the previous frame's colour fills in.
    vec3 col = vec3(0.0);
    if (c.a > 0.02) {
        col = c.rgb / c.a;
    } else if (p.a > 0.001) {
        col = p.rgb / p.a;
    }
    fragColor = vec4(col * a, a);
}
