#include "fx/debris/Debris.h"

#include <GL/glew.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

#include "GlslTexts.h"
#include "gl/GlScopes.h"
#include "gl/ObjectLabel.h"
#include "gl/Pass.h"

namespace fx::debris {

namespace {

void releaseTargets(Debris& d) {
    for (int j = 0; j < 2; ++j) {
        for (auto& s : d.state) s[j].release();
        d.atlas[j].release();
    }
    d.table.release();
}

bool createTargets(Debris& d) {
    for (int j = 0; j < 2; ++j) {
        for (int s = 0; s < kStateTextures; ++s)
            if (!d.state[s][j].create(kPieceCount, 1, GL_RGBA32F,
                                      "debris: state s" + std::to_string(s) + " " + std::to_string(j)))
                return false;
        if (!d.atlas[j].create(kAtlasWidth, kAtlasHeight, GL_RGBA8, "debris: atlas " + std::to_string(j)))
            return false;
    }
    if (!d.table.create(kPieceCount, kTableRows, GL_RGBA32F, "debris: piece table")) return false;
    // Every piece starts dead and every tile empty.
    for (int j = 0; j < 2; ++j) {
        for (auto& s : d.state) s[j].clear();
        d.atlas[j].clear();
    }
    return true;
}

void releasePrograms(Debris& d) {
    d.simShader.release();
    d.atlasShader.release();
    d.binShader.release();
    for (gl::Shader& s : d.compositeShaders) s.release();
    for (gl::Shader& s : d.tableShaders) s.release();
}

// The 1 x 1 unsigned texture bound for the bin sampler when there are no bins (0 when it cannot
// be made). The caller's binding of the active unit is kept.
std::uint32_t noBinsTexture(Debris& d) {
    if (d.noBins) return d.noBins;
    GLint previous = 0, previousUnpack = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    // A host's pixel-unpack buffer would turn the null data pointer into an offset into it.
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &previousUnpack);
    glGenTextures(1, &d.noBins);
    if (!d.noBins) return 0;
    if (previousUnpack) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, d.noBins);
    // Integer textures are complete only with nearest filtering. Its texel is never read.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32UI, 1, 1, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, nullptr);
    gl::labelObject(GL_TEXTURE, d.noBins, "debris: no-bins texel");
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (previousUnpack) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(previousUnpack));
    return d.noBins;
}

// What each debris frame writes afresh before reading it.
void releaseFrameObjects(Debris& d) {
    d.bins.release();
    if (d.noBins) glDeleteTextures(1, &d.noBins);
    d.noBins = 0;
    d.material.release();
}

bool& keepIdle() {
    static bool keep = false;
    return keep;
}

// A live program, or one built now from its text.
bool built(gl::Shader& shader, const std::string& fragmentText) {
    return shader.ensureLive() || shader.compile(fx::glsl::framework_vs, fragmentText);
}

}  // namespace

bool ensureDebris(Debris& d, int renderWidth, int renderHeight, const Material& material) {
    if (renderWidth <= 0 || renderHeight <= 0) return false;
    // ensureLive also rebuilds a program the host deleted; one that cannot be rebuilt is
    // compiled again, and latches debris off when that fails too.
    gl::Shader& composite = d.compositeShaders[compositeVariantOf(material)];
    gl::Shader& table = d.tableShaders[compositeVariantOf(material)];
    if (!d.simShader.ensureLive() || !d.atlasShader.ensureLive() || !composite.ensureLive() ||
        !table.ensureLive()) {
        if (d.compileFailed) return false;
        // Simulation, composite, atlas: the order a host hears of the first failure in; the
        // table after them.
        if (!built(d.simShader, simulationText()) || !built(composite, compositeText(material)) ||
            !built(d.atlasShader, fx::glsl::debris_atlas_fs) || !built(table, tableText(material))) {
            releasePrograms(d);
            d.compileFailed = true;
            return false;
        }
    }
    // Without its bin program the composite visits every piece at every pixel: the same
    // picture at a higher cost, so debris stays on.
    if (!d.binFailed && !built(d.binShader, binText())) {
        d.binShader.release();
        d.binFailed = true;
    }
    const int blockBytes = std::max({materialBlockBytes(d.simShader), materialBlockBytes(composite),
                                     materialBlockBytes(table), d.binFailed ? 0 : materialBlockBytes(d.binShader)});
    if (!d.material.ensure(blockBytes)) return false;
    if (!gl::acquireShared(d.composition, renderWidth, renderHeight, "debris composition (shared): target"))
        return false;
    if (d.size.width == renderWidth && d.size.height == renderHeight && d.state[0][0].valid()) return true;
    if (!d.state[0][0].valid()) {
        // A partly made set is dropped whole, so the next frame starts again from nothing
        // instead of finding a valid first texture and trusting the rest.
        releaseTargets(d);
        if (!createTargets(d)) {
            releaseTargets(d);
            return false;
        }
    }
    // The state survives a change of render resolution; only the composition target follows it.
    d.size = gl::Size{renderWidth, renderHeight};
    return true;
}

void releaseDebris(Debris& d) {
    releasePrograms(d);
    releaseTargets(d);
    releaseFrameObjects(d);
    gl::releaseShared(d.composition);
    d.size = gl::Size{};
    d.compileFailed = false;
    d.binFailed = false;
}

void keepIdleDebrisForTesting(bool keep) { keepIdle() = keep; }

void releaseIdleDebris(Debris& d) {
    if (!keepIdle()) releaseFrameObjects(d);
}

void bindCompositionTarget(const Debris& d) {
    const gl::RenderTarget& t = d.composition->target;
    gl::bindAndClearTarget(t.framebuffer(), t.width(), t.height());
}

float debrisAspect(const gl::Size& renderSize) {
    if (renderSize.height <= 0) return 1.7778f;
    return static_cast<float>(renderSize.width) / static_cast<float>(renderSize.height);
}


float debrisSeed(int frameCounter) { return static_cast<float>(frameCounter % 9973) * 0.61803f + 1.f; }

void runDebrisFrame(Debris& d, const gl::ScreenQuad& quad, const Material& material,
                    const FrameFields& fields, const FrameParams& params, const gl::Viewport& host) {
    const float aspect = debrisAspect(d.size);
    d.frameCounter = d.frameCounter == INT_MAX ? 1 : d.frameCounter + 1;

    const int read = d.index;
    const int write = d.index ^ 1;
    d.material.fill(material, params.collide);
    SimInputs in;
    in.material = d.material.buffer();
    in.composition = d.composition->target.texture();
    for (int s = 0; s < kStateTextures; ++s) in.state[s] = d.state[s][read].texture();
    in.physics = fields.physics;
    in.maskField = fields.maskField;
    in.motion = fields.motionSwitch ? fields.motion : fields.maskField;
    SimUniforms u;
    u.useMotion = fields.motionSwitch;
    u.ground = params.ground;
    u.stepSeconds = params.stepSeconds;
    u.amount = params.amount;
    u.inertia = params.inertia;
    u.seed = debrisSeed(d.frameCounter);
    u.aspect = aspect;
    for (int s = 0; s < kStateTextures; ++s) simulationStage(d.simShader, quad, d.state[s][write], in, u, s);

    atlasPass(d.atlasShader, quad, d.atlas[write], in.composition, d.atlas[read].texture(),
              d.state[0][write].texture(), d.state[2][write].texture(), aspect);
    d.index = write;

    TableInputs ti;
    for (int s = 0; s < kStateTextures; ++s) ti.state[s] = d.state[s][write].texture();
    ti.atlas = d.atlas[write].texture();
    ti.material = in.material;
    TableUniforms tu;
    tu.stepSeconds = params.stepSeconds;
    tu.aspect = aspect;
    tu.pieceClock = params.pieceClock;
    const int variant = compositeVariantOf(material);
    tablePass(d.tableShaders[variant], quad, d.table, ti, tu);

    CompositeInputs ci;
    ci.composition = in.composition;
    ci.atlas = ti.atlas;
    ci.material = in.material;
    ci.table = d.table.texture();
    // Without a bin target (it could not be made) or a bin program (it could not be built) the
    // composite visits every piece: the same picture, at a higher cost.
    BinUniforms bu;
    bu.material = in.material;
    bu.aspect = aspect;
    bu.outWidth = host.width;
    bu.outHeight = host.height;
    if (!d.binFailed && d.bins.ensure(host.width, host.height) &&
        binPass(d.binShader, quad, d.bins, ci.table, bu)) {
        ci.bins = d.bins.texture();
        ci.binOriginX = host.x;
        ci.binOriginY = host.y;
    } else {
        // The bin sampler reads nothing then, yet a strict driver wants an unsigned texture on
        // its unit all the same.
        ci.noBins = noBinsTexture(d);
    }

    gl::setViewport(host);
    CompositeUniforms cu;
    cu.aspect = aspect;
    compositePass(d.compositeShaders[variant], quad, ci, cu);
}

}  // namespace fx::debris
