// Debris: 96 pieces of the finished effect thrown off the moving outline. The piece state lives
// on the GPU in four one-row float textures advanced by one program drawn four times; newborn
// pieces are snapshotted into a tile atlas, what every pixel would work out alike about a piece
// goes into a per-piece table, the pieces are binned by screen tile, and a composite pass draws
// the pieces in front of and behind the effect into the host's framebuffer.
#pragma once

#include <cstdint>
#include <vector>

#include "fx/debris/DebrisBins.h"
#include "fx/debris/DebrisTexts.h"
#include "fx/debris/MaterialBlock.h"
#include "fx/debris/Materials.h"
#include "gl/GlScopes.h"
#include "gl/PassInputs.h"
#include "gl/RenderTarget.h"
#include "gl/ScreenQuad.h"
#include "gl/Shader.h"
#include "gl/SharedTarget.h"
#include "gl/Size.h"

namespace fx::debris {

constexpr int kPieceCount = 96;
constexpr int kAtlasWidth = 384;  // 12 x 8 tiles of 32 x 32
constexpr int kAtlasHeight = 256;
constexpr int kStateTextures = 4;
// Rows of the piece table (kTableRows in debris_piece.glsl): one column per piece.
constexpr int kTableRows = 8;

// Everything the debris system owns. Programs and targets are made by ensureDebris and released
// only by releaseDebris; the frame counter survives a release.
struct Debris {
    gl::Shader simShader, atlasShader, binShader;
    // Built when a material first needs them; the table program per composite program.
    gl::Shader compositeShaders[kCompositeVariants];
    gl::Shader tableShaders[kCompositeVariants];
    bool compileFailed = false;
    // The bin program could not be built: the composite visits every piece (the same picture)
    // until releaseDebris, instead of debris going off.
    bool binFailed = false;
    MaterialBlock material;  // the frame's material row
    gl::SharedSlot composition = nullptr;  // this frame's effect at the render resolution
    gl::Size size;                         // render resolution of the last ensureDebris
    // s0..s3 and the atlas share one ping-pong index: member[index] is the newest.
    gl::RenderTarget state[kStateTextures][2];
    gl::RenderTarget atlas[2];
    gl::RenderTarget table;  // kPieceCount x kTableRows, written every frame before it is read
    BinTarget bins;
    // A 1 x 1 unsigned texture for the bin sampler on frames without bins; a texture only (no
    // framebuffer), made the first such frame.
    std::uint32_t noBins = 0;  // per-tile piece sets of the composite, at the host viewport's tile counts
    int index = 0;
    int frameCounter = 0;

    const gl::RenderTarget& newestState(int s) const { return state[s][index]; }
};

// Compiles the programs once, the composite for the material's shape (a failure latches debris
// off until releaseDebris; a bin program that fails only latches the bins off), acquires the
// composition target at the render resolution and creates and clears the state and atlas pairs
// the first time. False when debris cannot run this frame.
bool ensureDebris(Debris& d, int renderWidth, int renderHeight, const Material& material);
// Programs, targets, bins, the material block and the composition slot; forgets the size and
// clears the failure latches.
void releaseDebris(Debris& d);

// For a frame without debris: frees what only debris frames read and each of them writes afresh
// before reading (the bins, the no-bins texel, the material block); the next debris frame makes
// them again. The piece state, the atlas and the composition slot stay, so frozen pieces resume
// where they were.
void releaseIdleDebris(Debris& d);
// Seam for tests comparing with the earlier behaviour: while set, releaseIdleDebris keeps
// everything. Unset (the default) in the shipped plug-in.
void keepIdleDebrisForTesting(bool keep);

// Binds the composition target (GL_FRAMEBUFFER), sets the viewport to its size and clears it to
// transparent black, leaving the clear colour as it was. The caller restores its framebuffers.
void bindCompositionTarget(const Debris& d);

// Width over height of the composition target, 1.7778 when there is no height.
float debrisAspect(const gl::Size& renderSize);
// The simulation's per-frame seed from the debris frame counter.
float debrisSeed(int frameCounter);

struct SimInputs {
    std::uint32_t composition = 0;  // fxTex
    std::uint32_t state[kStateTextures] = {};
    std::uint32_t physics = 0;  // newest physics member
    std::uint32_t maskField = 0;
    std::uint32_t motion = 0;  // motion field, or the mask field again without the switch
    std::uint32_t material = 0;  // the filled material block's buffer
};

struct SimUniforms {
    bool useMotion = false;
    float ground = 1.f;  // Ground parameter
    float stepSeconds = 1.f / 60.f;
    float amount = 0.f;  // Debris parameter
    float inertia = 1.f;
    float seed = 1.f;
    float aspect = 16.f / 9.f;
};

// One stage (0..3) of the simulation into `target` (96 x 1); every stage reads the same state.
void simulationStage(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
                     const SimInputs& in, const SimUniforms& u, int stage);

// Tiles of pieces born this frame from the composition target, the others copied forward.
// `state0` and `state2` are the members written this frame.
void atlasPass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
               std::uint32_t composition, std::uint32_t prevAtlas, std::uint32_t state0, std::uint32_t state2,
               float aspect);

struct TableInputs {
    std::uint32_t state[kStateTextures] = {};  // the newest state
    std::uint32_t atlas = 0;                   // the newest atlas
    std::uint32_t material = 0;                // the filled material block's buffer
};

struct TableUniforms {
    float stepSeconds = 1.f / 60.f;
    float aspect = 16.f / 9.f;
    float pieceClock = 0.f;
};

// The piece table into `target` (kPieceCount x kTableRows), with the table program of the
// material's composite program.
void tablePass(gl::Shader& shader, const gl::ScreenQuad& quad, const gl::RenderTarget& target,
               const TableInputs& in, const TableUniforms& u);

struct CompositeInputs {
    std::uint32_t composition = 0;
    std::uint32_t atlas = 0;
    std::uint32_t table = 0;  // this frame's piece table (tablePass)
    std::uint32_t material = 0;  // the filled material block's buffer
    // Per-tile piece sets for this viewport (binPass); 0 visits every piece at every pixel.
    std::uint32_t bins = 0;
    std::uint32_t noBins = 0;  // an unsigned texel bound in the bins' place when there are none
    int binOriginX = 0;  // the viewport's lower-left corner in window pixels
    int binOriginY = 0;
};

struct CompositeUniforms {
    float aspect = 16.f / 9.f;
};

// The inputs each debris pass declares (its rows), for tests that read them against the GLSL.
struct DebrisPassInputs {
    const char* pass;  // "simulation", "atlas", "table", "composite", "bins"
    std::vector<gl::InputDeclaration> rows;
};
std::vector<DebrisPassInputs> debrisPassInputs();

// Effect and pieces into whatever framebuffer and viewport are bound now, with the composite
// program the material needs (compositeShaders[compositeVariantOf(material)]).
void compositePass(gl::Shader& shader, const gl::ScreenQuad& quad, const CompositeInputs& in,
                   const CompositeUniforms& u);

struct FrameFields {
    std::uint32_t physics = 0;
    std::uint32_t maskField = 0;
    std::uint32_t motion = 0;
    bool motionSwitch = false;
};

struct FrameParams {
    float amount = 0.f;
    float collide = 1.f;
    float ground = 1.f;
    float inertia = 1.f;
    float stepSeconds = 1.f / 60.f;
    float pieceClock = 0.f;  // the pieces' animation time, already advanced for this frame
};

// One debris frame after the main pass drew into the composition target: advances the frame
// counter, four simulation stages, the atlas, the index flip, the piece table, the bins for the
// host viewport, the host viewport back and the composite into the framebuffer the caller has
// bound.
void runDebrisFrame(Debris& d, const gl::ScreenQuad& quad, const Material& material,
                    const FrameFields& fields, const FrameParams& params, const gl::Viewport& host);

}  // namespace fx::debris
