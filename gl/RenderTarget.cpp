/*
 * Makes and frees a colour texture with its framebuffer, and keeps a process-wide list of the
 * textures made here, guarded by a mutex. create lists a texture only once its framebuffer is
 * complete, and release takes it off again. isOwnTexture looks up the pair of current context and
 * name, so the same number in another context does not match. release deletes by plain name, so
 * the context that made the target has to be current.
 */
#include "gl/RenderTarget.h"

#include <GL/glew.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "gl/ContextId.h"
#include "gl/GlScopes.h"
#include "gl/ObjectLabel.h"

namespace gl {

namespace {
// An empty function tests false, so create goes straight on while no fault is set.
CreateFault& createFault() {
    static CreateFault fault;
    return fault;
}
}  // namespace

void setCreateFaultForTesting(CreateFault fault) { createFault() = std::move(fault); }

namespace {

// The live render-target textures, by context: names the driver has given us and we have not
// deleted, so a name here is ours for as long as it is listed.
struct OwnTextures {
    std::mutex mutex;
    std::vector<std::pair<const void*, std::uint32_t>> live;
};

OwnTextures& ownTextures() {
    static OwnTextures* own = new OwnTextures;  // never destroyed: targets may outlive statics
    return *own;
}

// Removing takes out one matching entry at most; a pair that is not listed changes nothing.
void listOwn(const void* context, std::uint32_t texture, bool add) {
    OwnTextures& own = ownTextures();
    std::lock_guard<std::mutex> lock(own.mutex);
    const std::pair<const void*, std::uint32_t> entry{context, texture};
    if (add) {
        own.live.push_back(entry);
        return;
    }
    const auto it = std::find(own.live.begin(), own.live.end(), entry);
    if (it != own.live.end()) own.live.erase(it);
}

}  // namespace

bool isOwnTexture(std::uint32_t texture) {
    if (texture == 0) return false;
    OwnTextures& own = ownTextures();
    const std::pair<const void*, std::uint32_t> entry{currentContext(), texture};
    std::lock_guard<std::mutex> lock(own.mutex);
    return std::find(own.live.begin(), own.live.end(), entry) != own.live.end();
}

bool RenderTarget::create(int width, int height, std::uint32_t internalFormat, std::string_view label) {
    // Overwriting the names would leak the first pair, so a resize has to call release before
    // create.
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
    // An error left over from earlier calls would otherwise be read below as a failed allocation.
    clearPendingErrors();
    glGenFramebuffers(1, &m_framebuffer);
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    // GL_RGBA32UI must be paired with GL_RGBA_INTEGER and an integer type: GL checks the pairing
    // even when no data is passed.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0,
                 isInteger ? GL_RGBA_INTEGER : GL_RGBA,
                 isFloat     ? GL_FLOAT
                 : isInteger ? GL_UNSIGNED_INT
                             : GL_UNSIGNED_BYTE,
                 nullptr);
    // Read before the parameter calls, so that it answers for the storage alone, out of memory
    // included.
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

    // Stays 0, which is not the complete status, when the check below is skipped; all failures
    // then share one cleanup.
    GLenum status = 0;
    if (textureOk && m_framebuffer != 0) {
        ScopedFramebuffer bind(m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    }
    if (!textureOk || status != GL_FRAMEBUFFER_COMPLETE) {
        // Deletes whichever names were made. m_context is still null here, so the list is left
        // alone, and the target can be created again.
        release();
        return false;
    }
    m_width = width;
    m_height = height;
    m_format = internalFormat;
    m_context = currentContext();
    listOwn(m_context, m_texture, true);
    return true;
}

void RenderTarget::release() {
    m_width = 0;
    m_height = 0;
    if (m_framebuffer) glDeleteFramebuffers(1, &m_framebuffer);
    if (m_texture) glDeleteTextures(1, &m_texture);
    // Has to come before m_texture is zeroed, since the name is half of the entry looked for.
    if (m_context) listOwn(m_context, m_texture, false);
    m_context = nullptr;
    m_framebuffer = 0;
    m_texture = 0;
}

void RenderTarget::clear() {
    if (!valid()) return;
    // Both scope objects last to the end of the function, so the caller's viewport and
    // framebuffers come back only after the clear.
    ScopedViewport keepViewport;
    ScopedFramebuffer keepFramebuffers(m_framebuffer);
    bindAndClearTarget(m_framebuffer, m_width, m_height);
}

}  // namespace gl
