/*
 * Each scope reads the bindings it is about to disturb in its constructor and writes them back in
 * its destructor, so nested scopes unwind in reverse order and an inner one hands back what the
 * outer one had bound. Nothing is cached between scopes: the context's own state is all they
 * share, so a scope must end with the same context current as when it began. bindAndClearTarget
 * and clearPendingErrors stand apart from this and leave their effect in place.
 */
#include "gl/GlScopes.h"

#include <GL/glew.h>

namespace gl {

ScopedFramebuffer::ScopedFramebuffer(std::uint32_t framebuffer) {
    // Both reads precede the bind, which replaces the two bindings together: a caller with draw 5
    // and read 3 gets exactly that pair back.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_read);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
}

ScopedFramebuffer::ScopedFramebuffer() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_read);
}

ScopedFramebuffer::~ScopedFramebuffer() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_read));
}

Viewport currentViewport() {
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    return Viewport{v[0], v[1], v[2], v[3]};
}

void setViewport(const Viewport& v) { glViewport(v.x, v.y, v.width, v.height); }

ScopedViewport::ScopedViewport() : m_saved(currentViewport()) {}
ScopedViewport::~ScopedViewport() { setViewport(m_saved); }

ScopedVertexArray::ScopedVertexArray() {
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_vao);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_arrayBuffer);
}

ScopedVertexArray::~ScopedVertexArray() {
    glBindVertexArray(static_cast<GLuint>(m_vao));
    // The array buffer binding is not part of vertex array state, so the line above does not bring
    // it back.
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_arrayBuffer));
}

ScopedUniformBuffer::ScopedUniformBuffer(std::uint32_t point, std::uint32_t buffer) : m_point(point) {
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &m_generic);
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, point, &m_indexed);
    GLint64 start = 0, size = 0;
    glGetInteger64i_v(GL_UNIFORM_BUFFER_START, point, &start);
    glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, point, &size);
    m_start = start;
    m_size = size;
    // Overwrites the buffer, offset and size at this point as well as the generic binding, so all
    // four have to be read before it.
    glBindBufferBase(GL_UNIFORM_BUFFER, point, buffer);
}

ScopedUniformBuffer::~ScopedUniformBuffer() {
    // A range of size 0 is how a whole-buffer binding (or none) reads back.
    if (m_indexed != 0 && m_size > 0)
        glBindBufferRange(GL_UNIFORM_BUFFER, m_point, static_cast<GLuint>(m_indexed),
                          static_cast<GLintptr>(m_start), static_cast<GLsizeiptr>(m_size));
    else
        glBindBufferBase(GL_UNIFORM_BUFFER, m_point, static_cast<GLuint>(m_indexed));
    // Comes last because either indexed bind above also changes the generic binding.
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(m_generic));
}

void bindAndClearTarget(std::uint32_t framebuffer, int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, width, height);
    GLfloat previousClear[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previousClear);
    glClearColor(0.f, 0.f, 0.f, 0.f);
    // glClear ignores the viewport but obeys the scissor test and colour mask, so the whole target
    // is cleared only with scissoring off and all channels writable.
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(previousClear[0], previousClear[1], previousClear[2], previousClear[3]);
}

void clearPendingErrors() {
    // Bounded: a lost context may report an error on every call.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

}  // namespace gl
