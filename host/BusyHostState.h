// The state a real host leaves bound around plug-in calls. apply(): its own program, vertex
// array, buffers, a texture on every one of units 0..15, an active unit other than 0, a viewport
// with an offset and non-default blend and pixel-store settings (blending itself off), so a
// plug-in that restores GL defaults instead of the host's values is caught by comparing
// snapshots. applyEverything() goes further, as a compositing host between its layers:
// sampler objects on every unit, pixel pack and unpack buffers, a uniform buffer at binding
// point 0, blending, scissor, depth and stencil tests, culling of every face, sRGB encoding and
// alpha-to-coverage on, dithering off, polygons drawn as lines and a colour mask without alpha. A plug-in that draws without
// setting what it needs draws nothing, or the wrong thing, in that state.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ffabi/FFGLAbi.h"

namespace host {

class BusyHostState {
public:
    static constexpr int kUnits = 16;

    // Creates the host's objects in the current context. False when GL refused (see GL errors).
    bool create();
    // Binds everything; the framebuffer binding is left alone (the host FBO is the caller's).
    void apply(int viewportX, int viewportY, int viewportWidth, int viewportHeight) const;
    // apply() without touching the viewport, then every capability above. Framebuffer and
    // viewport stay the caller's.
    void applyEverything() const;
    // Deletes the objects; the current context must be the one create() ran in.
    void release();
    bool created() const { return m_program != 0; }

    unsigned program() const { return m_program; }
    unsigned vertexArray() const { return m_vertexArray; }
    unsigned arrayBuffer() const { return m_arrayBuffer; }
    unsigned elementBuffer() const { return m_elementBuffer; }
    unsigned texture(int unit) const { return m_textures[unit]; }
    unsigned textureUnit0() const { return m_textures[0]; }
    unsigned textureUnit3() const { return m_textures[3]; }

private:
    void bindAll() const;

    unsigned m_program = 0;
    unsigned m_vertexArray = 0;
    unsigned m_arrayBuffer = 0;
    unsigned m_elementBuffer = 0;
    unsigned m_pixelBuffer = 0;
    unsigned m_sampler = 0;
    unsigned m_textures[kUnits] = {};
};

// A host that applies its whole busy state before every call it makes with its context
// current, and checks afterwards that every value came back. Between calls the caller's own
// state is put back, so a test's draws and read-backs never see the busy state.
class BusyHostMode {
public:
    // The switch for whole suites: OK_BUSY_HOST set to anything but "" or "0".
    static bool requestedByEnvironment();

    // Creates the busy state in the current context; calls made with another context (or none)
    // current pass straight through.
    bool begin();
    // Deletes it; the context of begin() must be current.
    void end();
    bool active() const { return m_state.created(); }

    // Runs one plug-in call the busy way when the context of begin() is current.
    ffabi::FFMixed around(std::uint32_t code, const std::function<ffabi::FFMixed()>& call);

    // "code N: field: before -> after" for every value a call changed, oldest first.
    std::vector<std::string> takeBreaches();

private:
    BusyHostState m_state;
    const void* m_context = nullptr;
    std::vector<std::string> m_breaches;
};

}  // namespace host
