// One colour texture plus the framebuffer that renders into it. Created and released only in
// explicit steps (never in constructors or destructors: a host may destroy an instance with no
// context current).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace gl {

// True when `texture` names a render target's texture that is alive in the current context: one
// of the effect's own, never a host's input. A host handing one back as an input (a stale or
// garbage name) would have it bound after the effect deleted or remade it in the same frame.
bool isOwnTexture(std::uint32_t texture);

class RenderTarget {
public:
    RenderTarget() = default;
    RenderTarget(const RenderTarget&) = delete;
    RenderTarget& operator=(const RenderTarget&) = delete;
    ~RenderTarget() = default;

    // GL_RGBA8, GL_RGBA16F or GL_RGBA32F with linear filtering, or GL_RGBA32UI with nearest
    // filtering; clamp to edge, no mipmaps. Fails at
    // once when a framebuffer already exists. Restores the caller's framebuffer and texture
    // bindings. Contents are undefined afterwards. The texture carries `label` (gl/ObjectLabel.h)
    // where the context takes labels.
    bool create(int width, int height, std::uint32_t internalFormat, std::string_view label = {});
    // Safe on an empty target and safe twice.
    void release();
    // Clears to transparent black, restoring framebuffer bindings and viewport.
    void clear();

    bool valid() const { return m_framebuffer != 0; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    std::uint32_t internalFormat() const { return m_format; }
    std::uint32_t framebuffer() const { return m_framebuffer; }
    std::uint32_t texture() const { return m_texture; }

private:
    int m_width = 0;
    int m_height = 0;
    std::uint32_t m_format = 0;
    std::uint32_t m_framebuffer = 0;
    std::uint32_t m_texture = 0;
    const void* m_context = nullptr;  // where the texture was made (and is listed as ours)
};

// Seam for tests of allocation failure: while set, every create() asks it first and, when it
// answers true, fails as a driver out of memory would (nothing made, nothing leaked). Unset
// (the default) in the shipped plug-in.
using CreateFault = std::function<bool(int width, int height, std::uint32_t internalFormat)>;
void setCreateFaultForTesting(CreateFault fault);

}  // namespace gl
