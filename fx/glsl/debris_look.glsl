
// What the piece table and the composite both need to see a piece lit and coloured: the tile
// atlas, the pieces' animation clock and the key light. Follows debris_piece and the material's
// DEBRIS_SHAPE define.
uniform sampler2D atlasTex;
uniform float ptime;

// Key light, the same direction as the Studio 3D look.
const vec3 Lk = vec3(-0.4472, 0.6202, 0.6202);
const bool kShiny = DEBRIS_SHAPE == 1 || DEBRIS_SHAPE == 3 || DEBRIS_SHAPE == 8;

vec3 unpm(vec4 c, vec3 d)
{
    return c.a > 1e-3 ? c.rgb / c.a : d;
}

// Piece i's 32 x 32 tile of the 12 x 8 atlas.
vec2 tileOf(float fi)
{
    return vec2(mod(fi, 12.0), floor(fi / 12.0));
}

vec4 atlasAt(vec2 tile, vec2 x)
{
    return texture(atlasTex, (tile + x) / vec2(12.0, 8.0));
}
