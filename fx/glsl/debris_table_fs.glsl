
// Debris piece table: per piece, what the bins and the composite would otherwise work out again
// at every tile and pixel, written once a frame after the pieces moved (one column per piece, the
// rows of debris_piece). Drawn into 96 x kTableRows texels of RGBA32F; built per composite
// program (the same DEBRIS_SHAPE, DEBRIS_FLUTTER and DEBRIS_GLOWS defines), since the reach is
// the shape's.
out vec4 row;

// Distance from the piece's centre, in radii, beyond which its shape and its end-of-life blob
// cover at most about 5e-4 whatever the turn and tilt, under the 0.001 below which the composite
// skips a piece. Measured from the offset the composite shades with (after flutter, the motion
// blur's squeeze and the pixel snap); lengths of the foreshortened offset are never less.
float shapeReach(PieceView p, PieceLife x)
{
#if DEBRIS_SHAPE == 3
    // The droplet's coverage ends where its stretched offset reaches 1.
    return max(1.8, 1.01 * (1.0 + mStretch * p.spd * 8.0 + x.blurLen));
#elif DEBRIS_SHAPE == 4
    // Three lobes within 0.45 of the centre: at most 0.736 exp(-2.2 (L - 0.45)^2) beside the blob.
    return 2.4;
#elif DEBRIS_SHAPE == 5
    // The glint's halo 0.18 / (1 + 10 L^2) is 9.7e-4 at 4.3; its star's arms are each at most
    // max(exp(-0.75 L^2), exp(-15.5 L)), 1e-6 there, and the blob nothing.
    return 4.3;
#elif DEBRIS_SHAPE == 6
    // The streak ends 0.3 of its length ahead and one length behind; beyond 1.3 radii to the side
    // it is below 4e-5.
    float len = 1.0 + mStretch * p.spd * 14.0 + x.blurLen;
    return max(2.0, sqrt(1.0201 * len * len + 1.69));
#else
    // Fragment, shard, leaf, grain and block cover nothing beyond one radius.
    return 1.8;
#endif
}

// The piece's reach on screen: the outer reach, tightened to where its shape can still show.
// The composite squeezes the offset along the travel by 1 + blurLen at most, moves it by the
// flutter's swing, or snaps the centre to the grid; the reach covers each. A piece smaller than
// 1e-4 keeps the outer reach.
float reachOf(PieceView p, PieceLife x)
{
    if (!(x.sz >= 1e-4)) return p.ext;
    float r;
    if (mQuant > 0.5) {
        float q = max(x.sz, 0.004);
        r = shapeReach(p, x) * x.sz + length(p.cp - (floor(p.cp / q) + 0.5) * q);
    } else {
        bool squeezed = p.spd > 1e-4 && DEBRIS_SHAPE != 3 && DEBRIS_SHAPE != 6;
        r = shapeReach(p, x) * x.sz * (squeezed ? 1.0 + x.blurLen : 1.0);
#if DEBRIS_FLUTTER
        r += abs(flutterSwing(p, x) * p.persp);
#endif
    }
    // The margin covers the rounding of the composite's own lengths.
    return min(p.ext, r * 1.001 + 1e-6);
}

void main()
{
    int i = int(gl_FragCoord.x);
    int r = int(gl_FragCoord.y);
    PieceView p = viewPiece(i);
    PieceLife x = lifeOf(p, i);
    if (r == kRowReach) {
        float reach = reachOf(p, x);
        row = vec4(p.cp, x.S1.x > 0.0 ? reach * reach : -1.0, 0.0);
    } else {
        row = vec4(p.cp.x, aboveFloor(p), shadowSpread(p), x.S1.x);
    }
}
