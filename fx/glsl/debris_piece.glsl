
// One debris piece as every program that moves, tabulates, bins or draws it sees it: the
// material block, the four state rows, the hash, the piece's place, size and outer reach on
// screen, and the rows of the piece table. The simulation, the table, the bins and the composite
// are each this text followed by their own; the bins and the composite take a piece's reach from
// the table, so they can never disagree about where a piece can show.
//   s0 position xy (uv), velocity zw (uv per second)
//   s1 life (1 at birth, <= 0 dead), gravity, angle, spin
//   s2 size (radius in frame heights), phase seed, spawned this frame, life scale
//   s3 depth z (negative towards the camera), depth velocity, tilt, tilt speed

// The material row, filled once per frame; mCollide is already scaled by the Collide parameter.
// Every member is a four-byte scalar, so std140 packs them in this order without gaps.
layout(std140) uniform DebrisMaterial
{
    float mG;
    float mTau;
    float mInherit;
    float mPop;
    float mSpin;
    float mFlutA;
    float mFlutW;
    float mStretch;
    float mExpand;
    float mTwinkle;
    float mAdditive;
    float mLife;
    float mSizeMin;
    float mSizeMax;
    float mSpawn;
    float mDrip;
    float mQuant;
    float mTurb;
    int mShape;
    float mSizeBy;
    float mRest;
    float mFric;
    float mCollide;
};

uniform sampler2D s0Tex;
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float aspect;  // width over height of the picture the pieces fly in
uniform float lastDt;  // the frame step the pieces last moved by

// The camera sits about two frame heights from the performer.
const float DCAM = 2.0;
// A contact shadow falls only from pieces this close to the floor, and only into the band of the
// picture below kShadowBand; it lies on the floor line at y = kFloorLine.
const float kShadowHeight = 0.2;
const float kShadowBand = 0.08;
const float kFloorLine = 0.03;

// precise: a driver may neither fuse nor reorder the hash's arithmetic (nor that of its
// arguments), or the pieces would be born elsewhere on every driver.
float h21(vec2 p)
{
    precise vec2 q = fract(p * vec2(123.34, 456.21));
    precise vec2 r = q + dot(q, q + 45.32);
    precise float h = fract(r.x * r.y);
    return h;
}

// A piece seen through the camera, in aspect space (lengths in frame heights).
struct PieceView {
    vec4 S0;
    vec4 S2;
    vec4 S3;
    float persp;  // nearer is bigger
    vec2 cp;      // centre on screen
    vec2 vP;      // screen velocity
    float spd;
    float sz0;  // radius before growth and melt
    float ext;  // reach: no pixel farther from cp than this can show the piece
};

PieceView viewPiece(int i)
{
    ivec2 at = ivec2(i, 0);
    PieceView p;
    p.S0 = texelFetch(s0Tex, at, 0);
    p.S2 = texelFetch(s2Tex, at, 0);
    p.S3 = texelFetch(s3Tex, at, 0);
    vec2 C = vec2(aspect * 0.5, 0.5);
    p.persp = DCAM / max(DCAM + p.S3.x, 0.35);
    p.cp = C + (vec2(p.S0.x * aspect, p.S0.y) - C) * p.persp;
    p.vP = vec2(p.S0.z * aspect, p.S0.w) * p.persp;
    p.spd = length(p.vP);
    p.sz0 = p.S2.x * p.persp;
    p.ext = p.sz0 * (1.0 + mStretch * p.spd * 8.0) * (1.0 + mExpand) * 1.7 + mFlutA * 0.2 + p.spd * lastDt * 1.5;
    return p;
}

// Height of the piece above the floor line.
float aboveFloor(PieceView p)
{
    return p.S0.y - kFloorLine;
}

// The contact shadow's spread: it falls off as exp(-d^2 / spread), d measured from
// (cp.x, kFloorLine) with heights stretched 5x.
float shadowSpread(PieceView p)
{
    return max(2.0 * p.sz0 * p.sz0, 1e-6);
}

// What of a living piece is the same at every pixel: its state row s1, its age, its melt over
// the last half of its life, its radius once grown and melted, and the motion blur's stretch.
struct PieceLife {
    vec4 S1;
    float age;
    float endB;
    float sz;
    float blurLen;
};

PieceLife lifeOf(PieceView p, int i)
{
    PieceLife x;
    x.S1 = texelFetch(s1Tex, ivec2(i, 0), 0);
    x.age = (1.0 - x.S1.x) * mLife;
    x.endB = 1.0 - smoothstep(0.0, 0.5, x.S1.x);
    x.sz = p.sz0 * (1.0 + mExpand * (1.0 - x.S1.x)) * (1.0 + 0.35 * x.endB);
    // One frame of shutter: the distance along the travel is shortened, stretching the piece.
    x.blurLen = p.spd * lastDt * 0.5 / max(x.sz, 1e-4);
    return x;
}

// The flutter's sideways swing, before perspective.
float flutterSwing(PieceView p, PieceLife x)
{
    return mFlutA / max(mFlutW, 1e-3) * sin(mFlutW * x.age + p.S2.y);
}

// The piece table (debris_table_fs): one column per piece, one row per kind of fact, written
// once a frame after the pieces moved, for the bins and the composite.
uniform sampler2D tableTex;
const int kTableRows = 8;
// Screen centre xy, the squared reach (-1 for a piece that shows nowhere), the flutter's swing
// on screen.
const int kRowReach = 0;
// Screen centre x, height above the floor, the contact shadow's spread, life.
const int kRowShadow = 1;
// The direction of travel xy (0 where the blur does not squeeze), the blur's squeeze along it,
// the grown and melted radius; with the pixel snap, the snapped centre xy, 0, the radius.
const int kRowPlace = 2;
// Cosine and sine of the turn, the foreshortening of the tilt, the blur's length in radii.
const int kRowTurn = 3;
// The lit shapes' diffuse share (0.34 + 0.8 |n.L|), the backside's shade, the floor's bounce
// weight and the shiny shapes' highlight.
const int kRowLight = 4;
// Colour variety, the melt, the melt's coverage scale and the fade at the end of the life.
const int kRowFade = 5;
// The depth haze's coverage scale, its dimming, 1 in front of the performer, and the shape's
// own number (gas: the area grown, droplet: its stretch, spark: its length).
const int kRowDepth = 6;
// The shape's own four numbers (see the shapes in debris_render_fs).
const int kRowShape = 7;

vec4 tableRow(int i, int row)
{
    return texelFetch(tableTex, ivec2(i, row), 0);
}
