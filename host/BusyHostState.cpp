/*
 * Puts GL into an unusual but valid state, so that a call which relies on defaults, or does not
 * restore what it found, is noticed. BusyHostState owns the objects, and its two apply methods
 * share bindAll(). BusyHostMode wraps a call: it saves the caller's state, applies the busy one,
 * runs the call, compares snapshots and puts the caller's state back. Differences collect in
 * m_breaches until takeBreaches() empties it. begin() has to succeed first, and its context must
 * be current for a call to be checked.
 */
#include "host/BusyHostState.h"

#include <cstdlib>
#include <utility>

#include "host/GlApi.h"
#include "host/GlContext.h"
#include "host/GlStateSnapshot.h"

namespace host {

namespace {

const char* const kVertexSource =
    "#version 410 core\n"
    "layout(location = 0) in vec2 position;\n"
    "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";
const char* const kFragmentSource =
    "#version 410 core\n"
    "out vec4 colour;\n"
    "void main() { colour = vec4(1.0, 0.0, 1.0, 1.0); }\n";

// Returns 0 when the stage does not compile, with the shader object already deleted.
GLuint compile(GLenum stage, const char* source) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

}  // namespace

bool BusyHostState::create() {
    const GLuint vertex = compile(GL_VERTEX_SHADER, kVertexSource);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, kFragmentSource);
    if (vertex && fragment) {
        m_program = glCreateProgram();
        glAttachShader(m_program, vertex);
        glAttachShader(m_program, fragment);
        glLinkProgram(m_program);
        // A shader marked for deletion lives on while attached; once detached, the deletes below
        // free it, and the linked program keeps its own executable.
        glDetachShader(m_program, vertex);
        glDetachShader(m_program, fragment);
    }
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
    // Stays GL_FALSE when a stage failed. The remaining objects are still made, and a false result
    // leaves them for release() to delete.
    GLint linked = GL_FALSE;
    if (m_program) glGetProgramiv(m_program, GL_LINK_STATUS, &linked);

    GLint previousVertexArray = 0, previousArrayBuffer = 0, previousTexture = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previousArrayBuffer);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);

    const float positions[] = {-1.0f, -1.0f, 1.0f, -1.0f, 0.0f, 1.0f};
    const unsigned short indices[] = {0, 1, 2};
    glGenVertexArrays(1, &m_vertexArray);
    glBindVertexArray(m_vertexArray);
    glGenBuffers(1, &m_arrayBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_arrayBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof positions, positions, GL_STATIC_DRAW);
    // Records the buffer bound to GL_ARRAY_BUFFER at this moment, so the bind must come first; the
    // null pointer means offset 0 in it.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glGenBuffers(1, &m_elementBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_elementBuffer);  // recorded in the vertex array
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    // The element buffer binding belongs to the vertex array, so this brings the earlier one back
    // without saving it separately.
    glBindVertexArray(static_cast<GLuint>(previousVertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previousArrayBuffer));

    // A distinct colour per unit, so a read-back shows which unit's texture a draw sampled.
    glGenTextures(kUnits, m_textures);
    for (int unit = 0; unit < kUnits; ++unit) {
        // Green carries the unit: unit 3 gives 48 and unit 15 gives 240, which still fits a byte.
        // At 1x1, level 0 is the whole mipmap chain, so the texture is complete.
        const unsigned char texel[4] = {255, static_cast<unsigned char>(unit * 16), 255, 255};
        glBindTexture(GL_TEXTURE_2D, m_textures[unit]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));

    // Nearest filtering and repeating edges: sampled through it, a bilinear enlargement turns
    // blocky and a clamped edge wraps around.
    glGenSamplers(1, &m_sampler);
    glSamplerParameteri(m_sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glSamplerParameteri(m_sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glGenBuffers(1, &m_pixelBuffer);
    GLint previousUnpack = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &previousUnpack);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, m_pixelBuffer);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 64, nullptr, GL_STREAM_DRAW);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(previousUnpack));
    // A GL error already pending when create() was called also makes this false.
    return linked == GL_TRUE && glGetError() == GL_NO_ERROR;
}

void BusyHostState::bindAll() const {
    // A case that deletes every program name in the context takes ours too.
    glUseProgram(glIsProgram(m_program) == GL_TRUE ? m_program : 0u);
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_arrayBuffer);
    for (int unit = kUnits - 1; unit >= 0; --unit) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glBindTexture(GL_TEXTURE_2D, m_textures[unit]);
    }
    // Must follow the loop, which ends with unit 0 active. Code that binds a texture without
    // choosing a unit now hits unit 2.
    glActiveTexture(GL_TEXTURE2);
    // Inert while blending and scissoring are off, but a plug-in that resets them is caught.
    glDisable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_MAX);
    glDisable(GL_SCISSOR_TEST);
    glScissor(1, 2, 3, 4);
    // The GL default is 4, so resetting to the default shows up as a change.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

void BusyHostState::apply(int viewportX, int viewportY, int viewportWidth, int viewportHeight) const {
    glViewport(viewportX, viewportY, viewportWidth, viewportHeight);
    bindAll();
}

void BusyHostState::applyEverything() const {
    bindAll();
    // A bound sampler overrides the filter and wrap settings of the texture itself.
    for (int unit = 0; unit < kUnits; ++unit) glBindSampler(static_cast<GLuint>(unit), m_sampler);
    // While these are bound, pixel uploads and read-backs take their pointer argument as an offset
    // into the buffer, not as client memory.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, m_pixelBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, m_pixelBuffer);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_pixelBuffer);
    // glBindBufferBase also sets the general uniform buffer binding, so this comes second to give
    // the two binding points different buffers.
    glBindBuffer(GL_UNIFORM_BUFFER, m_arrayBuffer);
    // bindAll() turned blending and the scissor test off, so both are enabled after it. Its 3 by 4
    // scissor box now limits a draw to 12 pixels.
    glEnable(GL_BLEND);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_NEVER);
    glEnable(GL_STENCIL_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_FRONT_AND_BACK);
    glFrontFace(GL_CW);
    glEnable(GL_FRAMEBUFFER_SRGB);
    glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDisable(GL_DITHER);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
}

// Also cleans up after a failed create(): names still 0 are skipped, and the final reset makes
// created() false.
void BusyHostState::release() {
    if (m_program && glIsProgram(m_program)) glDeleteProgram(m_program);  // a case may have taken it
    if (m_vertexArray) glDeleteVertexArrays(1, &m_vertexArray);
    if (m_arrayBuffer) glDeleteBuffers(1, &m_arrayBuffer);
    if (m_elementBuffer) glDeleteBuffers(1, &m_elementBuffer);
    if (m_pixelBuffer) glDeleteBuffers(1, &m_pixelBuffer);
    if (m_sampler) glDeleteSamplers(1, &m_sampler);
    glDeleteTextures(kUnits, m_textures);
    *this = BusyHostState{};
}

bool BusyHostMode::requestedByEnvironment() {
    const char* value = std::getenv("OK_BUSY_HOST");
    return value && *value && std::string(value) != "0";
}

bool BusyHostMode::begin() {
    // A repeated begin() keeps the first context, whichever one is current now.
    if (active()) return true;
    m_context = GlContext::currentHandle();
    if (!m_context || !m_state.create()) {
        // A program that failed to link still has a name, so without this release active() would
        // answer true.
        m_state.release();
        m_context = nullptr;
        return false;
    }
    return true;
}

void BusyHostMode::end() {
    if (active() && GlContext::currentHandle() == m_context) m_state.release();
    m_context = nullptr;
}

ffabi::FFMixed BusyHostMode::around(std::uint32_t code, const std::function<ffabi::FFMixed()>& call) {
    if (!active() || GlContext::currentHandle() != m_context) return call();
    const GlStateSnapshot callers = GlStateSnapshot::capture();
    m_state.applyEverything();
    // Taken once the busy state is in place, so the comparison shows only what the call itself
    // changed.
    const GlStateSnapshot before = GlStateSnapshot::capture();
    const ffabi::FFMixed answer = call();
    const std::string changed = before.diff(GlStateSnapshot::capture());
    // One entry per call, holding all its differences: code 7 gives "code 7:", a line break, then
    // the diff.
    if (!changed.empty()) m_breaches.push_back("code " + std::to_string(code) + ":\n" + changed);
    // Has to wait until the comparison has read the state the call left behind.
    callers.apply();
    return answer;
}

std::vector<std::string> BusyHostMode::takeBreaches() { return std::exchange(m_breaches, {}); }

}  // namespace host
