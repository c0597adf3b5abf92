#include "host/BusyHostState.h"

#include "host/GlApi.h"

namespace okhost {

namespace {

const char* const kVertexSource =
    "#version 410 core\n"
    "layout(location = 0) in vec2 position;\n"
    "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n";
const char* const kFragmentSource =
    "#version 410 core\n"
    "out vec4 colour;\n"
    "void main() { colour = vec4(1.0, 0.0, 1.0, 1.0); }\n";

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
        glDetachShader(m_program, vertex);
        glDetachShader(m_program, fragment);
    }
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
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
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glGenBuffers(1, &m_elementBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_elementBuffer);  // recorded in the vertex array
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    glBindVertexArray(static_cast<GLuint>(previousVertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previousArrayBuffer));

    const unsigned char texel[4] = {255, 0, 255, 255};
    glGenTextures(2, m_textures);
    for (GLuint texture : m_textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    return linked == GL_TRUE && glGetError() == GL_NO_ERROR;
}

void BusyHostState::apply(int viewportX, int viewportY, int viewportWidth, int viewportHeight) const {
    glUseProgram(m_program);
    glBindVertexArray(m_vertexArray);
    glBindBuffer(GL_ARRAY_BUFFER, m_arrayBuffer);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_textures[0]);
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, m_textures[1]);
    glActiveTexture(GL_TEXTURE2);
    glViewport(viewportX, viewportY, viewportWidth, viewportHeight);
    // Inert while blending and scissoring are off, but a plug-in that resets them is caught.
    glDisable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_MAX);
    glDisable(GL_SCISSOR_TEST);
    glScissor(1, 2, 3, 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

void BusyHostState::release() {
    if (m_program) glDeleteProgram(m_program);
    if (m_vertexArray) glDeleteVertexArrays(1, &m_vertexArray);
    if (m_arrayBuffer) glDeleteBuffers(1, &m_arrayBuffer);
    if (m_elementBuffer) glDeleteBuffers(1, &m_elementBuffer);
    glDeleteTextures(2, m_textures);
    *this = BusyHostState{};
}

}  // namespace okhost
