// A headless OpenGL 4.1 core context with no window and no default framebuffer: everything is
// drawn into framebuffer objects, as a host does for its layers.
// Platform backends: linux/EglContextLinux.cpp (EGL, surfaceless platform).
#pragma once

#include <memory>
#include <string>

namespace host {

class GlContext {
public:
    struct Impl;

    // Creates a new context, independent of every other one (no object sharing), and leaves
    // the calling thread's current context unchanged. Returns nullptr and sets error (one line
    // naming the step that failed) when no OpenGL 4.1 core context can be made.
    static std::unique_ptr<GlContext> create(std::string& error);

    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    // Binds this context to the calling thread. On failure returns false; lastError() says why.
    bool makeCurrent();
    bool isCurrent() const;
    // The native handle of the calling thread's current context (any context, ours or not),
    // null when none is current.
    static const void* currentHandle();
    // Leaves the calling thread with no current context.
    static void releaseCurrent();

    // "OpenGL <version> | <renderer>", read when the context was created.
    const std::string& description() const;
    const std::string& lastError() const;

private:
    explicit GlContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace host
