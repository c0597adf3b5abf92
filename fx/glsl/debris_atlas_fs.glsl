
#version 410 core
// Debris atlas: 12 x 8 tiles of 32 x 32 texels, tile i for piece i from the bottom-left. A piece
// born this frame gets a snapshot of the effect around its birth point (tile corners at +-size);
// every other tile is copied forward, so a piece keeps its picture while it flies.
uniform sampler2D fxTex;
uniform sampler2D prevAtlas;
uniform sampler2D s0Tex;
uniform sampler2D s2Tex;
uniform float aspect;
in vec2 uv;
out vec4 fragColor;

void main()
{
    const vec2 kTiles = vec2(12.0, 8.0);
    vec2 t = floor(uv * kTiles);
    int i = int(t.y) * 12 + int(t.x);
    vec4 S2 = texelFetch(s2Tex, ivec2(i, 0), 0);
    if (S2.z < 0.5) {
        fragColor = texture(prevAtlas, uv);
        return;
    }
    vec2 loc = fract(uv * kTiles) * 2.0 - 1.0;
    vec2 c = texelFetch(s0Tex, ivec2(i, 0), 0).xy;
    fragColor = texture(fxTex, c + loc * S2.x * vec2(1.0 / aspect, 1.0));
}
