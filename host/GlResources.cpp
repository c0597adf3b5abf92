/*
 * Makes, fills, reads back and deletes textures and single-texture framebuffers in the calling
 * thread's current GL context. Both upload overloads and the framebuffer's colour texture go
 * through one creation routine, and both read-backs go through one template. A scope object
 * brackets these transfers: it records the bindings and pixel-store values, sets plain ones, and
 * restores the old ones on every way out. The returned structs are plain handles that free nothing
 * by themselves, so the caller must pass them to the matching delete function while the context is
 * current.
 */
#include "host/GlResources.h"

#include <cstdio>

#include "host/GlApi.h"

namespace host {

namespace {

// Pads to at least four digits, so 1280 becomes 0x0500. The longest 32-bit result takes 10
// characters plus the terminator and fits the buffer.
std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// Saves and restores what an upload or a read-back touches.
class PixelTransferScope {
public:
    // All queries come before the first change, so the members hold the caller's values. An
    // alignment of 1 and a row length of 0 then describe tightly packed rows, which is how the
    // vectors and caller arrays used here are laid out.
    PixelTransferScope() {
        glGetIntegerv(GL_ACTIVE_TEXTURE, &m_activeTexture);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_unpackAlignment);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &m_unpackRowLength);
        glGetIntegerv(GL_UNPACK_SKIP_ROWS, &m_unpackSkipRows);
        glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &m_unpackSkipPixels);
        glGetIntegerv(GL_PACK_ALIGNMENT, &m_packAlignment);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &m_packRowLength);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &m_unpackBuffer);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &m_packBuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_readFramebuffer);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_drawFramebuffer);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        // While a pixel buffer is bound, GL takes the data pointer of an upload or read-back as an
        // offset into that buffer. Unbinding both makes it a client memory address.
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    ~PixelTransferScope() {
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(m_unpackBuffer));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(m_packBuffer));
        glPixelStorei(GL_UNPACK_ALIGNMENT, m_unpackAlignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, m_unpackRowLength);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, m_unpackSkipRows);
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, m_unpackSkipPixels);
        glPixelStorei(GL_PACK_ALIGNMENT, m_packAlignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, m_packRowLength);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_readFramebuffer));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_drawFramebuffer));
        // Rebinds the texture on the unit that is active now, so code inside the scope must not
        // switch units; neither createTexture() nor readPixels() does.
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_texture));
        glActiveTexture(static_cast<GLenum>(m_activeTexture));
    }
    PixelTransferScope(const PixelTransferScope&) = delete;
    PixelTransferScope& operator=(const PixelTransferScope&) = delete;

private:
    GLint m_activeTexture = GL_TEXTURE0, m_texture = 0;
    GLint m_unpackAlignment = 4, m_unpackRowLength = 0, m_unpackSkipRows = 0, m_unpackSkipPixels = 0;
    GLint m_packAlignment = 4, m_packRowLength = 0;
    GLint m_unpackBuffer = 0, m_packBuffer = 0;
    GLint m_readFramebuffer = 0, m_drawFramebuffer = 0;
};

GLenum internalFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::Rgba8:
            return GL_RGBA8;
        case PixelFormat::Rgba16F:
            return GL_RGBA16F;
        case PixelFormat::Rgba32F:
            return GL_RGBA32F;
    }
    // Reached only by a value outside the enumerators. An enumerator added without its own case
    // would also end here and get 8-bit storage.
    return GL_RGBA8;
}

// Shared by uploads and framebuffers; null pixels leave the whole texture zero. pixelType
// describes the caller's data, not the storage, and GL converts between the two.
Texture createTexture(int width, int height, int hardwareWidth, int hardwareHeight, PixelFormat format,
                      const void* pixels, GLenum pixelType) {
    // Zero means as large as the content: 640 with a hardware width of 0 allocates 640. An
    // allocation smaller than the content, such as 512 for 640, is refused, as are empty or
    // negative sizes. That happens before any GL call, and the result has name 0.
    if (hardwareWidth == 0) hardwareWidth = width;
    if (hardwareHeight == 0) hardwareHeight = height;
    if (width <= 0 || height <= 0 || hardwareWidth < width || hardwareHeight < height) return {};

    const PixelTransferScope scope;
    Texture texture;
    texture.width = width;
    texture.height = height;
    texture.hardwareWidth = hardwareWidth;
    texture.hardwareHeight = hardwareHeight;
    texture.format = format;
    // Bound on whichever unit is active: the scope puts that unit's binding back.
    glGenTextures(1, &texture.name);
    glBindTexture(GL_TEXTURE_2D, texture.name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only level 0 is ever filled. Capping the chain there keeps the texture complete even if a
    // mipmapping filter is set on it later.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // The area outside the content is defined (zero) so a plug-in that samples past
    // Width/HardwareWidth shows up as a dark edge rather than as driver garbage.
    const std::vector<float> zeros(static_cast<std::size_t>(hardwareWidth) * hardwareHeight * 4, 0.0f);
    // Allocates the full hardware size. The float zeros suit every format because GL converts
    // them; a 1920x1080 texture needs 8,294,400 floats, about 33 MB, for the length of the call.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat(format)), hardwareWidth, hardwareHeight,
                 0, GL_RGBA, GL_FLOAT, zeros.data());
    // Offset 0,0 is the lower-left corner. Rows are read as width pixels long, not hardwareWidth,
    // so the caller's array holds only the content.
    if (pixels) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, pixelType, pixels);
    return texture;
}

}  // namespace

// Carries both sizes because texture coordinates depend on their ratio: content 640 wide in a 1024
// allocation ends at 640/1024 = 0.625. The handle is a bare name and goes stale once
// deleteTexture() runs.
ffabi::FFGLTextureStruct Texture::ffgl() const {
    ffabi::FFGLTextureStruct description{};
    description.Width = static_cast<ffabi::FFUInt32>(width);
    description.Height = static_cast<ffabi::FFUInt32>(height);
    description.HardwareWidth = static_cast<ffabi::FFUInt32>(hardwareWidth);
    description.HardwareHeight = static_cast<ffabi::FFUInt32>(hardwareHeight);
    description.Handle = name;
    return description;
}

Texture uploadTexture(const std::uint8_t* rgba, int width, int height, int hardwareWidth,
                      int hardwareHeight) {
    return createTexture(width, height, hardwareWidth, hardwareHeight, PixelFormat::Rgba8, rgba,
                         GL_UNSIGNED_BYTE);
}

Texture uploadTexture(const float* rgba, int width, int height, int hardwareWidth, int hardwareHeight,
                      PixelFormat format) {
    return createTexture(width, height, hardwareWidth, hardwareHeight, format, rgba, GL_FLOAT);
}

// Resetting the struct clears the name, so a second call on the same struct deletes nothing. Other
// copies of it keep the old name.
void deleteTexture(Texture& texture) {
    if (texture.name) glDeleteTextures(1, &texture.name);
    texture = Texture{};
}

Framebuffer createFramebuffer(int width, int height, PixelFormat format, std::string* error) {
    Framebuffer framebuffer;
    framebuffer.colour = createTexture(width, height, 0, 0, format, nullptr, GL_FLOAT);
    if (!framebuffer.colour.name) {
        if (error) *error = "bad framebuffer size " + std::to_string(width) + "x" + std::to_string(height);
        return {};
    }
    // Draw and read targets are saved separately because they may differ, and binding
    // GL_FRAMEBUFFER below replaces both.
    GLint previousDraw = 0, previousRead = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    glGenFramebuffers(1, &framebuffer.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, framebuffer.colour.name, 0);
    // Must be asked while the new framebuffer is bound; the caller's bindings return before the
    // result is judged, so success and failure leave them alike.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        if (error) *error = "framebuffer incomplete (status " + hex(status) + ")";
        // Frees the colour texture as well as the framebuffer; returning an empty struct alone
        // would leak both.
        deleteFramebuffer(framebuffer);
        return {};
    }
    return framebuffer;
}

void bindFramebuffer(const Framebuffer& framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer.fbo);
    glViewport(0, 0, framebuffer.width(), framebuffer.height());
}

void clearFramebuffer(const Framebuffer& framebuffer, float red, float green, float blue, float alpha) {
    GLint previousDraw = 0;
    GLfloat previousClear[4] = {};
    GLboolean mask[4] = {};
    // glClear obeys the scissor test and the colour write mask. With either left as the caller had
    // it, part of the image or some channels could keep old contents.
    GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, previousClear);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer.fbo);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(red, green, blue, alpha);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(previousClear[0], previousClear[1], previousClear[2], previousClear[3]);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
}

namespace {

template <typename T>
std::vector<T> readPixels(const Framebuffer& framebuffer, GLenum type) {
    // Framebuffer 0 would select the default framebuffer rather than one of ours, so it yields an
    // empty vector instead.
    if (!framebuffer.fbo) return {};
    std::vector<T> pixels(static_cast<std::size_t>(framebuffer.width()) * framebuffer.height() * 4);
    const PixelTransferScope scope;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer.fbo);
    // The read buffer is a property of the bound framebuffer, so it is chosen after the bind.
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, framebuffer.width(), framebuffer.height(), GL_RGBA, type, pixels.data());
    return pixels;
}

}  // namespace

std::vector<float> readPixelsFloat(const Framebuffer& framebuffer) {
    return readPixels<float>(framebuffer, GL_FLOAT);
}

// GL clamps to 0..1 before scaling to bytes, so a value of 2.0 in a float attachment reads as 255.
// Use readPixelsFloat() where values outside that range matter.
std::vector<std::uint8_t> readPixelsRgba8(const Framebuffer& framebuffer) {
    return readPixels<std::uint8_t>(framebuffer, GL_UNSIGNED_BYTE);
}

// The framebuffer goes first so that its attachment no longer holds the texture when that is
// deleted. Both names end up 0, which makes a repeated call harmless.
void deleteFramebuffer(Framebuffer& framebuffer) {
    if (framebuffer.fbo) glDeleteFramebuffers(1, &framebuffer.fbo);
    framebuffer.fbo = 0;
    deleteTexture(framebuffer.colour);
}

std::vector<unsigned> takeGlErrors() {
    std::vector<unsigned> errors;
    // Bounded: a lost context may answer an error forever.
    for (int i = 0; i < 64; ++i) {
        // Each call returns one recorded error and clears it, hence the loop until GL_NO_ERROR.
        // The result never holds more than 64 entries.
        const GLenum error = glGetError();
        if (error == GL_NO_ERROR) break;
        errors.push_back(error);
    }
    return errors;
}

std::string glErrorName(unsigned code) {
    switch (code) {
        case GL_NO_ERROR:
            return "GL_NO_ERROR";
        case GL_INVALID_ENUM:
            return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE:
            return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION:
            return "GL_INVALID_OPERATION";
        case GL_INVALID_FRAMEBUFFER_OPERATION:
            return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_OUT_OF_MEMORY:
            return "GL_OUT_OF_MEMORY";
        case GL_STACK_UNDERFLOW:
            return "GL_STACK_UNDERFLOW";
        case GL_STACK_OVERFLOW:
            return "GL_STACK_OVERFLOW";
        default:
            return "GL error " + hex(code);
    }
}

}  // namespace host
