#include "gl/HostGlState.h"

#include <GL/glew.h>

#include "gl/ContextId.h"

namespace gl {

namespace {

// Every stage that would change what a full-screen pass writes: blending (a compositing host
// leaves it on between layers, and ping-pong targets then blend into themselves), the tests
// that drop fragments, face culling, sRGB encoding, dithering, logic ops, discarding and
// alpha-to-coverage. All off while the plug-in draws, the final draw into the host's
// framebuffer included: it replaces the pixels of the viewport, alpha included.
constexpr GLenum kPassCapabilities[] = {
    GL_BLEND,
    GL_DEPTH_TEST,
    GL_SCISSOR_TEST,
    GL_STENCIL_TEST,
    GL_CULL_FACE,
    GL_FRAMEBUFFER_SRGB,
    GL_DITHER,
    GL_COLOR_LOGIC_OP,
    GL_RASTERIZER_DISCARD,
    GL_SAMPLE_ALPHA_TO_COVERAGE,
};

GLint getInt(GLenum name) {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

}  // namespace

static_assert(sizeof kPassCapabilities / sizeof kPassCapabilities[0] == 10, "one slot per capability");

HostGlState::HostGlState() {
    if (!currentContext()) return;
    m_active = true;
    save();
    setPassState();
}

HostGlState::~HostGlState() {
    if (m_active) restore();
}

void HostGlState::save() {
    m_activeUnit = getInt(GL_ACTIVE_TEXTURE);
    for (int unit = 0; unit < kUnits; ++unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        m_textures[unit] = getInt(GL_TEXTURE_BINDING_2D);
        m_samplers[unit] = getInt(GL_SAMPLER_BINDING);
    }
    m_program = getInt(GL_CURRENT_PROGRAM);
    m_drawFramebuffer = getInt(GL_DRAW_FRAMEBUFFER_BINDING);
    m_readFramebuffer = getInt(GL_READ_FRAMEBUFFER_BINDING);
    glGetIntegerv(GL_VIEWPORT, m_viewport.data());
    m_vertexArray = getInt(GL_VERTEX_ARRAY_BINDING);
    m_arrayBuffer = getInt(GL_ARRAY_BUFFER_BINDING);
    m_unpackBuffer = getInt(GL_PIXEL_UNPACK_BUFFER_BINDING);
    for (std::size_t i = 0; i < m_capabilities.size(); ++i)
        m_capabilities[i] = {kPassCapabilities[i], glIsEnabled(kPassCapabilities[i]) == GL_TRUE};
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    for (int i = 0; i < 4; ++i) m_colourMask[i] = mask[i];
    // Core contexts answer FRONT_AND_BACK only, as one or two values depending on the driver.
    m_polygonMode = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, m_polygonMode.data());
}

void HostGlState::setPassState() {
    // Unit 0 active, as every pass expects; a host sampler object would override the filtering
    // and wrapping of our targets (bilinear enlargement, clamped edges).
    for (int unit = kUnits - 1; unit >= 0; --unit) {
        if (m_samplers[unit] == 0) continue;
        glBindSampler(static_cast<GLuint>(unit), 0);
    }
    // A host's pixel-unpack buffer would turn the null data of a new texture into an offset.
    if (m_unpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    for (const Capability& c : m_capabilities)
        if (c.enabled) glDisable(c.name);
    if (!(m_colourMask[0] && m_colourMask[1] && m_colourMask[2] && m_colourMask[3]))
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (m_polygonMode[0] != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glActiveTexture(GL_TEXTURE0);
}

void HostGlState::restore() {
    for (int unit = kUnits - 1; unit >= 0; --unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_textures[unit]));
        if (m_samplers[unit] != 0)
            glBindSampler(static_cast<GLuint>(unit), static_cast<GLuint>(m_samplers[unit]));
    }
    glActiveTexture(static_cast<GLenum>(m_activeUnit));
    // A program the host deleted while it was current lives only as long as it stays current:
    // once a pass made another program current it is gone, and none is made current instead.
    const bool programAlive = m_program == 0 || glIsProgram(static_cast<GLuint>(m_program)) == GL_TRUE;
    glUseProgram(programAlive ? static_cast<GLuint>(m_program) : 0u);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(m_drawFramebuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_readFramebuffer));
    glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    // The element buffer belongs to the vertex array (no pass binds one): restoring the array
    // restores it.
    glBindVertexArray(static_cast<GLuint>(m_vertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_arrayBuffer));
    if (m_unpackBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(m_unpackBuffer));
    for (const Capability& c : m_capabilities)
        if (c.enabled) glEnable(c.name);
    // Only when it was changed: one mask call would also flatten per-buffer masks of the host.
    if (!(m_colourMask[0] && m_colourMask[1] && m_colourMask[2] && m_colourMask[3]))
        glColorMask(m_colourMask[0], m_colourMask[1], m_colourMask[2], m_colourMask[3]);
    if (m_polygonMode[0] != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(m_polygonMode[0]));
}

}  // namespace gl
