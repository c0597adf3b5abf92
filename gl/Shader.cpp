#include "gl/Shader.h"

#include <GL/glew.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "gl/ContextId.h"
#include "gl/ShaderLog.h"

namespace fxgl {

namespace {

struct CacheEntry {
    ContextHandle context;
    std::string key;
    GLuint program;
    int useCount;
};

struct ProgramCache {
    std::mutex mutex;
    std::vector<CacheEntry> entries;
};

// Created on first use and never destroyed: instances may be released during static
// destruction of the host process.
ProgramCache& cache() {
    static ProgramCache* c = new ProgramCache();
    return *c;
}

std::string makeKey(const std::string& vs, const std::string& fs) {
    std::string key;
    key.reserve(vs.size() + fs.size() + 3);
    key += vs;
    key += '\1';
    // geometry text: none
    key += '\1';
    key += fs;
    key += '\1';
    return key;
}

}  // namespace

std::string shaderInfoLog(std::uint32_t shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), &written, log.data());
    log.resize(static_cast<size_t>(std::max(written, 0)));
    return log;
}

namespace {

GLuint compileStage(GLenum stage, const std::string& text, const char* errorPrefix) {
    GLuint shader = glCreateShader(stage);
    if (!shader) return 0;
    const char* src = text.c_str();
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    reportShaderError(errorPrefix, shaderInfoLog(shader));
    glDeleteShader(shader);
    return 0;
}

std::function<bool(const std::string&)>& buildFault() {
    static std::function<bool(const std::string&)> fault;
    return fault;
}

GLuint buildProgram(const std::string& vs, const std::string& fs) {
    if (buildFault() && buildFault()(fs)) return 0;
    GLuint v = compileStage(GL_VERTEX_SHADER, vs, "Vertex Shader error: ");
    if (!v) return 0;
    GLuint f = compileStage(GL_FRAGMENT_SHADER, fs, "Fragment Shader error: ");
    if (!f) {
        glDeleteShader(v);
        return 0;
    }
    GLuint program = glCreateProgram();
    if (!program) {
        glDeleteShader(v);
        glDeleteShader(f);
        return 0;
    }
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[kLinkLogMax + 1] = {};
        GLsizei written = 0;
        glGetProgramInfoLog(program, kLinkLogMax + 1, &written, log);
        written = std::min<GLsizei>(std::max<GLsizei>(written, 0), kLinkLogMax);
        reportShaderError("Fragment Shader error: ", std::string(log, static_cast<size_t>(written)));
        glDeleteProgram(program);
        glDeleteShader(v);
        glDeleteShader(f);
        return 0;
    }
    glDetachShader(program, v);
    glDetachShader(program, f);
    glDeleteShader(v);
    glDeleteShader(f);
    return program;
}

}  // namespace

bool Shader::compile(const std::string& vertexText, const std::string& fragmentText) {
    release();
    const std::string key = makeKey(vertexText, fragmentText);
    const ContextHandle ctx = currentContext();
    ProgramCache& c = cache();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        for (CacheEntry& e : c.entries) {
            if (e.context != ctx || e.key != key) continue;
            // The host may have deleted the name or reset the context: skip stale entries.
            if (glIsProgram(e.program) != GL_TRUE) continue;
            ++e.useCount;
            take(e.program, ctx, vertexText, fragmentText);
            return true;
        }
    }
    const GLuint program = buildProgram(vertexText, fragmentText);
    if (!program) return false;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.entries.push_back(CacheEntry{ctx, key, program, 1});
    }
    take(program, ctx, vertexText, fragmentText);
    return true;
}

void Shader::take(std::uint32_t program, ContextHandle context, const std::string& vertexText,
                  const std::string& fragmentText) {
    m_program = program;
    m_context = context;
    m_locations.clear();
    ++m_generation;
    m_vertexText = vertexText;
    m_fragmentText = fragmentText;
}

void Shader::release() {
    m_vertexText.clear();
    m_fragmentText.clear();
    if (m_program == 0) return;
    const GLuint program = m_program;
    bool removed = false;
    {
        ProgramCache& c = cache();
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = std::find_if(c.entries.begin(), c.entries.end(), [&](const CacheEntry& e) {
            return e.program == program && e.context == m_context;
        });
        if (it != c.entries.end() && --it->useCount <= 0) {
            c.entries.erase(it);
            removed = true;
        }
    }
    // Names are per context: deleting from another context could hit someone else's program.
    if (removed && currentContext() == m_context && glIsProgram(program) == GL_TRUE) glDeleteProgram(program);
    m_program = 0;
    m_context = nullptr;
    m_locations.clear();
}

void setBuildFaultForTesting(std::function<bool(const std::string& fragmentText)> fault) {
    buildFault() = std::move(fault);
}

bool Shader::ensureLive() {
    if (m_program && glIsProgram(m_program) == GL_TRUE) return true;
    // Never compiled, or released: nothing to rebuild.
    if (m_vertexText.empty() || m_fragmentText.empty()) return false;
    // compile() releases the stale hold first (nothing is deleted: the name is gone) and then
    // skips the cache's stale entry by the same validity check.
    const std::string vertexText = m_vertexText, fragmentText = m_fragmentText;
    if (compile(vertexText, fragmentText)) return true;
    // Kept, so that the next frame tries again.
    m_vertexText = vertexText;
    m_fragmentText = fragmentText;
    return false;
}

bool Shader::use() {
    const bool live = ensureLive();
    glUseProgram(live ? m_program : 0);
    return live;
}

int Shader::uniformLocation(const char* name) {
    if (!m_program) return -1;
    auto it = m_locations.find(name);
    if (it != m_locations.end()) return it->second;
    const int loc = glGetUniformLocation(m_program, name);
    m_locations.emplace(name, loc);
    return loc;
}

void Shader::setFloat(const char* name, float v) {
    const int loc = uniformLocation(name);
    if (loc >= 0) glUniform1f(loc, v);
}

void Shader::setInt(const char* name, int v) {
    const int loc = uniformLocation(name);
    if (loc >= 0) glUniform1i(loc, v);
}

void Shader::setVec2(const char* name, float x, float y) {
    const int loc = uniformLocation(name);
    if (loc >= 0) glUniform2f(loc, x, y);
}

std::size_t programCacheSize() {
    ProgramCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.entries.size();
}

int programCacheUseCount(std::uint32_t program) {
    ProgramCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (const CacheEntry& e : c.entries)
        if (e.program == program) return e.useCount;
    return 0;
}

}  // namespace fxgl
