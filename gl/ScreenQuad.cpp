/*
 * Keeps a vertex array and a vertex buffer holding two triangles, and draws them on request.
 * create uploads the vertices once and records their layout in the vertex array, so draw has only
 * that to bind. Until create has succeeded, draw does nothing.
 */
#include "gl/ScreenQuad.h"

#include <GL/glew.h>

#include "gl/DrawCheck.h"
#include "gl/GlScopes.h"
#include "gl/ObjectLabel.h"

namespace gl {

bool ScreenQuad::create() {
    if (m_vao) return true;
    // x, y, z, w, u, v per vertex.
    static const float kVertices[6][6] = {
        {-1.f, -1.f, 0.f, 1.f, 0.f, 0.f}, {1.f, -1.f, 0.f, 1.f, 1.f, 0.f}, {1.f, 1.f, 0.f, 1.f, 1.f, 1.f},
        {-1.f, -1.f, 0.f, 1.f, 0.f, 0.f}, {1.f, 1.f, 0.f, 1.f, 1.f, 1.f}, {-1.f, 1.f, 0.f, 1.f, 0.f, 1.f},
    };
    ScopedVertexArray keep;
    glGenVertexArrays(1, &m_vao);
    glGenBuffers(1, &m_vbo);
    if (!m_vao || !m_vbo) {
        // Deletes the one name that was made, so valid() is false and create can be tried again.
        release();
        return false;
    }
    glBindVertexArray(m_vao);
    // glVertexAttribPointer records the buffer bound at the time of its call, so this bind must
    // come before both.
    glBindBuffer(GL_ARRAY_BUFFER, m_vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
    labelObject(GL_BUFFER, m_vbo, "frame: screen quad");
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    glEnableVertexAttribArray(1);
    // A vertex takes 24 bytes; the texture coordinate starts after four floats, at byte 16.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                          reinterpret_cast<const void*>(4 * sizeof(float)));
    return true;
}

void ScreenQuad::release() {
    if (m_vbo) glDeleteBuffers(1, &m_vbo);
    if (m_vao) glDeleteVertexArrays(1, &m_vao);
    m_vbo = 0;
    m_vao = 0;
}

void ScreenQuad::draw(const char* pass) const {
    if (!m_vao) return;
    GLint previous = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previous);
    glBindVertexArray(m_vao);
    beforeDraw(pass);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glBindVertexArray(static_cast<GLuint>(previous));
}

}  // namespace gl
