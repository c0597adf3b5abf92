
#version 410 core
// Temporal smoothing against the previous frame: small changes are low-passed down to the floor
// amin, large changes pass at once so real movement is never smeared. Two passes use it:
// - the mask field (as the text stands): every channel, changes above 0.35 pass at once;
// - the input stabiliser (FX_STABILISER defined after the version line): the alpha of a
//   segmentation source at input resolution, changes above 0.45 pass at once.
#ifdef FX_STABILISER
uniform sampler2D inputTexture;
#define FX_CURRENT inputTexture
#else
uniform sampler2D curTex;
#define FX_CURRENT curTex
#endif
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;
in vec2 uv;
out vec4 fragColor;
void main()
{
    vec4 c = texture(FX_CURRENT, uv);
    vec4 p = texture(prevTex, uv);
#ifdef FX_STABILISER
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
#else
    vec4 a = clamp(amin + smoothstep(0.06, 0.35, abs(c - p)), 0.0, 1.0);
    fragColor = warm > 0.5 ? mix(p, c, a) : c;
#endif
}
