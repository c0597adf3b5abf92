
#version 410 core
// Separable Gaussian of the coverage: pass 0 blurs r along x into g and b, pass 1 blurs g and
// b along y. g: sigma 2 texels, 9 taps; b: sigma 12 texels, 15 taps 3 texels apart. r and a
// pass through. Taps sit on texel centres, so bilinear filtering adds no blur.
uniform sampler2D src;
uniform vec2 dir;
uniform float passIndex;
in vec2 uv;
out vec4 fragColor;
void main()
{
    vec4 c = texture(src, uv);
    bool horizontal = passIndex < 0.5;
    float smallSum = 0.0;
    float smallWeights = 0.0;
    for (int i = -4; i <= 4; i++) {
        float w = exp(-float(i * i) / 8.0);
        vec4 t = texture(src, uv + dir * float(i));
        smallSum += w * (horizontal ? t.r : t.g);
        smallWeights += w;
    }
    float largeSum = 0.0;
    float largeWeights = 0.0;
    for (int i = -7; i <= 7; i++) {
        float w = exp(-float(i * i) / 32.0);
        vec4 t = texture(src, uv + dir * float(3 * i));
        largeSum += w * (horizontal ? t.r : t.b);
        largeWeights += w;
    }
    fragColor = vec4(c.r, smallSum / smallWeights, largeSum / largeWeights, c.a);
}
