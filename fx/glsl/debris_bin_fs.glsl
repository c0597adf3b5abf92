
// Debris binning: which pieces the composite can need at each 16 x 16-pixel tile of its output,
// one bit per piece (piece i is bit i % 32 of word i / 32 in x, y, z; w stays 0). Rows below
// tilesY hold the living pieces whose reach can touch the tile; the rows above hold the pieces
// whose contact shadow can reach the tile's part of the floor band. Reach and shadow are the
// composite's own (both read them from the piece table); both tests are conservative: a
// piece left out is one the composite would skip at every pixel of the tile (outside its reach,
// or dead) or whose shadow there is exactly 0, so the composite's output does not change.
uniform vec2 outSize;  // the composite's viewport in pixels
uniform int tilesY;
out uvec4 bits;

const float TILE = 16.0;
// The shadow falls off as exp(-x); from x = 104 on that is 0 in single precision (below the
// smallest denormal), so pieces beyond 150 contribute exactly nothing.
const float kShadowCut = 150.0;

void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy);
    bool shadowRow = t.y >= tilesY;
    if (shadowRow) t.y -= tilesY;
    // The tile's pixel centres in uv, widened by a pixel and a half on each side: rounding of the
    // interpolated uv and of reordered float arithmetic can never put a pixel outside.
    vec2 lo = (vec2(t) * TILE - 1.0) / outSize;
    vec2 hi = (vec2(t) * TILE + (TILE + 1.0)) / outSize;
    // The composite measures in aspect space (lengths in frame heights).
    vec2 loP = vec2(lo.x * aspect, lo.y);
    vec2 hiP = vec2(hi.x * aspect, hi.y);
    bool band = lo.y < kShadowBand;

    uvec3 words = uvec3(0u);
    for (int i = 0; i < 96; i++) {
        bool hit;
        if (shadowRow) {
            vec4 t = tableRow(i, kRowShadow);  // centre x, height, spread, life
            // Nearest point of the tile to the shadow's centre (t.x, kFloorLine), the band
            // squashed 5x in height as the composite measures it. Written as negations so that a
            // non-finite value keeps the piece.
            float dx = max(max(loP.x - t.x, t.x - hiP.x), 0.0);
            float dy = max(max(lo.y - kFloorLine, kFloorLine - hi.y), 0.0) * 5.0;
            float x = (dx * dx + dy * dy) / t.z;
            hit = band && t.y < kShadowHeight + 1e-4 && !(t.w < 0.0009) && !(x > kShadowCut);
        } else {
            // Circle of the piece's reach against the tile's rectangle; a dead piece's squared
            // reach is -1.
            vec4 t = tableRow(i, kRowReach);
            vec2 d = max(max(loP - t.xy, t.xy - hiP), vec2(0.0));
            hit = !(dot(d, d) > t.z * 1.0001);
        }
        if (hit) words[i / 32] |= 1u << uint(i % 32);
    }
    bits = uvec4(words, 0u);
}
