#include "fx/debris/MaterialBlock.h"

#include <GL/glew.h>

#include <cstddef>

#include "gl/GlScopes.h"

namespace fx::debris {

static_assert(offsetof(Material, mShape) == 18 * 4 && offsetof(Material, mCollide) == 22 * 4,
              "the block's std140 offsets are the struct's");

bool MaterialBlock::ensure() {
    if (m_buffer != 0) return true;
    GLint previous = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &previous);
    GLuint b = 0;
    glGenBuffers(1, &b);
    if (b == 0) return false;
    glBindBuffer(GL_UNIFORM_BUFFER, b);
    glBufferData(GL_UNIFORM_BUFFER, kMaterialBlockBytes, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(previous));
    m_buffer = b;
    return true;
}

void MaterialBlock::release() {
    if (m_buffer == 0) return;
    GLuint b = m_buffer;
    glDeleteBuffers(1, &b);
    m_buffer = 0;
}

void MaterialBlock::fill(const Material& m, float collide) {
    if (m_buffer == 0) return;
    Material row = m;
    row.mCollide = m.mCollide * collide;
    GLint previous = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &previous);
    glBindBuffer(GL_UNIFORM_BUFFER, m_buffer);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, kMaterialBlockBytes, &row);
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(previous));
}

void useMaterialBlock(gl::Shader& shader) {
    const GLuint index = glGetUniformBlockIndex(shader.program(), "DebrisMaterial");
    if (index != GL_INVALID_INDEX) glUniformBlockBinding(shader.program(), index, kMaterialBlockBinding);
}

}  // namespace fx::debris
