/*
 * Keeps the material row in a uniform buffer and finds how large that buffer must be.
 * materialBlockBytes reports what a linked program expects, ensure makes or grows the buffer to
 * the size asked for, and fill then uploads the frame's row, so ensure has to succeed before fill
 * has any effect.
 */
#include "fx/debris/MaterialBlock.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "gl/GlScopes.h"
#include "gl/ObjectLabel.h"

namespace fx::debris {

// Eighteen four-byte members precede mShape, at byte 72; mCollide at byte 88 ends the row at 92,
// which std140 rounds up to 96.
static_assert(offsetof(Material, mShape) == 18 * 4 && offsetof(Material, mCollide) == 22 * 4,
              "the block's std140 offsets are the struct's");

bool MaterialBlock::ensure(int blockBytes) {
    const int bytes = std::max(blockBytes, kMaterialBlockBytes);
    if (m_buffer != 0 && m_bytes >= bytes) return true;
    GLint previous = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &previous);
    // Growing keeps the buffer's name but replaces its contents with zeros, so fill() must run
    // again before a draw.
    GLuint b = m_buffer;
    if (b == 0) glGenBuffers(1, &b);
    if (b == 0) return false;
    glBindBuffer(GL_UNIFORM_BUFFER, b);
    // Zeroed: the padding std140 adds after the row is never written by fill().
    const std::vector<unsigned char> zeros(static_cast<std::size_t>(bytes), 0);
    glBufferData(GL_UNIFORM_BUFFER, bytes, zeros.data(), GL_DYNAMIC_DRAW);
    gl::labelObject(GL_BUFFER, b, "debris: material block");
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(previous));
    m_buffer = b;
    m_bytes = bytes;
    return true;
}

void MaterialBlock::release() {
    if (m_buffer == 0) return;
    GLuint b = m_buffer;
    glDeleteBuffers(1, &b);
    m_buffer = 0;
    m_bytes = 0;
}

void MaterialBlock::fill(const Material& m, float collide) {
    if (m_buffer == 0) return;
    // The Collide scale goes into a copy, leaving the shared material row as it is; Light, whose
    // mCollide is 0, stays at 0.
    Material row = m;
    row.mCollide = m.mCollide * collide;
    GLint previous = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &previous);
    glBindBuffer(GL_UNIFORM_BUFFER, m_buffer);
    glBufferSubData(GL_UNIFORM_BUFFER, 0, kMaterialBlockBytes, &row);
    glBindBuffer(GL_UNIFORM_BUFFER, static_cast<GLuint>(previous));
}

int materialBlockBytes(gl::Shader& shader) {
    if (!shader.isReady()) return 0;
    // Asked once per program and kept with it: the size is the linked program's, not the frame's.
    static const char kTag = 0;
    std::shared_ptr<void>& kept = shader.derivedState(&kTag);
    // Tests the pointer and not the number, so a size of 0 is remembered too.
    if (!kept) {
        GLint bytes = 0;
        const GLuint index = glGetUniformBlockIndex(shader.program(), "DebrisMaterial");
        if (index != GL_INVALID_INDEX)
            glGetActiveUniformBlockiv(shader.program(), index, GL_UNIFORM_BLOCK_DATA_SIZE, &bytes);
        kept = std::make_shared<int>(bytes);
    }
    return *static_cast<const int*>(kept.get());
}

}  // namespace fx::debris
