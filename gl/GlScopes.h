// Scoped GL state: each remembers the caller's value and puts it back. Restoring the caller's
// values (never GL defaults) is what lets the plug-in live inside someone else's context.
#pragma once

#include <cstdint>

namespace gl {

// Binds a framebuffer to GL_FRAMEBUFFER; restores the previous draw and read bindings.
class ScopedFramebuffer {
public:
    // Saves the draw and read bindings and binds `framebuffer` to both.
    explicit ScopedFramebuffer(std::uint32_t framebuffer);
    // Only saves them; whatever is bound meanwhile is undone on exit.
    ScopedFramebuffer();
    ~ScopedFramebuffer();
    ScopedFramebuffer(const ScopedFramebuffer&) = delete;
    ScopedFramebuffer& operator=(const ScopedFramebuffer&) = delete;

private:
    int m_draw = 0;
    int m_read = 0;
};

struct Viewport {
    int x = 0, y = 0, width = 0, height = 0;
};
Viewport currentViewport();
void setViewport(const Viewport& v);

class ScopedViewport {
public:
    ScopedViewport();
    ~ScopedViewport();
    ScopedViewport(const ScopedViewport&) = delete;
    ScopedViewport& operator=(const ScopedViewport&) = delete;

private:
    Viewport m_saved;
};

// Remembers the caller's vertex array and array buffer bindings.
class ScopedVertexArray {
public:
    ScopedVertexArray();
    ~ScopedVertexArray();
    ScopedVertexArray(const ScopedVertexArray&) = delete;
    ScopedVertexArray& operator=(const ScopedVertexArray&) = delete;

private:
    int m_vao = 0;
    int m_arrayBuffer = 0;
};

// Binds a buffer to one indexed uniform-buffer binding point (and so to the generic binding);
// restores the caller's buffer, offset and size at that point and the generic binding.
class ScopedUniformBuffer {
public:
    ScopedUniformBuffer(std::uint32_t point, std::uint32_t buffer);
    ~ScopedUniformBuffer();
    ScopedUniformBuffer(const ScopedUniformBuffer&) = delete;
    ScopedUniformBuffer& operator=(const ScopedUniformBuffer&) = delete;

private:
    std::uint32_t m_point = 0;
    int m_generic = 0;
    int m_indexed = 0;
    long long m_start = 0;
    long long m_size = 0;
};

// Binds a target as an own destination: framebuffer, viewport = its size, cleared to transparent
// black. The caller's clear colour is kept; the caller restores its framebuffer and viewport.
void bindAndClearTarget(std::uint32_t framebuffer, int width, int height);

// Drops GL errors left pending by the host so that our own checks see only our own.
void clearPendingErrors();

}  // namespace gl
