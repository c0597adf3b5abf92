#include "gl/RenderTarget.h"

#include <GL/glew.h>

#include <utility>

#include "gl/GlScopes.h"
#include "gl/ObjectLabel.h"

namespace gl {

namespace {
CreateFault& createFault() {
    static CreateFault fault;
    return fault;
}
}  // namespace

void setCreateFaultForTesting(CreateFault fault) { createFault() = std::move(fault); }

bool RenderTarget::create(int width, int height, std::uint32_t internalFormat, std::string_view label) {
    if (m_framebuffer != 0) return false;
    if (width <= 0 || height <= 0) return false;
    if (createFault() && createFault()(width, height, internalFormat)) return false;
    const bool isFloat = internalFormat == GL_RGBA16F || internalFormat == GL_RGBA32F;
    const bool isInteger = internalFormat == GL_RGBA32UI;
    if (!isFloat && !isInteger && internalFormat != GL_RGBA8) return false;

    GLint previousTexture = 0, previousUnpack = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    // A host's pixel-unpack buffer would turn the null data pointer into an offset into it.
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &previousUnpack);
    if (previousUnpack) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    clearPendingErrors();
    glGenFramebuffers(1, &m_framebuffer);
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0,
                 isInteger ? GL_RGBA_INTEGER : GL_RGBA,
                 isFloat     ? GL_FLOAT
                 : isInteger ? GL_UNSIGNED_INT
                             : GL_UNSIGNED_BYTE,
                 nullptr);
    const bool textureOk = glGetError() == GL_NO_ERROR;
    if (textureOk) labelObject(GL_TEXTURE, m_texture, label);
    // Integer textures are complete only with nearest filtering (they are read with texelFetch).
    const GLint filter = isInteger ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    if (previousUnpack) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(previousUnpack));

    GLenum status = 0;
    if (textureOk && m_framebuffer != 0) {
        ScopedFramebuffer bind(m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    if (!textureOk || status != GL_FRAMEBUFFER_COMPLETE) {
        release();
        return false;
    }
    m_width = width;
    m_height = height;
    m_format = internalFormat;
    return true;
}

void RenderTarget::release() {
    m_width = 0;
    m_height = 0;
    if (m_framebuffer) glDeleteFramebuffers(1, &m_framebuffer);
    if (m_texture) glDeleteTextures(1, &m_texture);
    m_framebuffer = 0;
    m_texture = 0;
}

void RenderTarget::clear() {
    if (!valid()) return;
    ScopedViewport keepViewport;
    ScopedFramebuffer keepFramebuffers(m_framebuffer);
    bindAndClearTarget(m_framebuffer, m_width, m_height);
}

}  // namespace gl
