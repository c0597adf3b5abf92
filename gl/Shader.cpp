/*
 * Builds programs from a vertex and a fragment text and shares them through a process-wide cache
 * keyed by both texts and the context. A Shader has one counted hold on an entry: compile finds or
 * builds it, release gives it back, and the last holder takes the entry out. The texts stay with
 * the Shader, so ensureLive can rebuild a program that the host deleted. StagedBuild reaches the
 * same cache in steps, so a caller need not wait while the driver compiles in parallel. Uniform
 * locations and uploaded values sit in the shared entry because they belong to the program,
 * whichever Shader sets them.
 */
#include "gl/Shader.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "gl/ContextId.h"
#include "gl/ShaderLog.h"

namespace gl {

namespace {

struct ProgramCache {
    // Guards the entry list and the holder counts. It is not recursive, so release and addEntry,
    // which lock it themselves, must not be called with it held.
    std::mutex mutex;
    std::vector<std::shared_ptr<ProgramObject>> entries;
};

// Created on first use and never destroyed: instances may be released during static
// destruction of the host process.
ProgramCache& cache() {
    static ProgramCache* c = new ProgramCache();
    return *c;
}

// The separators keep the split between the texts in the key: "ab" with "c" and "a" with "bc"
// would otherwise be equal.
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
    // The length counts the terminator and is 0 when there is no log; one byte at least gives the
    // driver a buffer to write to. The count written leaves the terminator out, so the resize
    // below drops it.
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), &written, log.data());
    log.resize(static_cast<size_t>(std::max(written, 0)));
    return log;
}

namespace {

// Issues the compile; its result is read by finishStage.
GLuint startStage(GLenum stage, const std::string& text) {
    GLuint shader = glCreateShader(stage);
    if (!shader) return 0;
    const char* src = text.c_str();
    glShaderSource(shader, 1, &src, nullptr);
    // The status is not asked for here: that query waits for the compile to end, which would undo
    // the staged build.
    glCompileShader(shader);
    return shader;
}

// The compiled shader, or 0 after its error line (the shader deleted).
GLuint finishStage(GLuint shader, const char* errorPrefix) {
    // A shader that could not be created has no log, so it fails without an error line.
    if (!shader) return 0;
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    reportShaderError(errorPrefix, shaderInfoLog(shader));
    glDeleteShader(shader);
    return 0;
}

// Asked by both buildProgram and StagedBuild::start, after the cache has missed; a cached program
// is handed out even while a fault is set.
std::function<bool(const std::string&)>& buildFault() {
    static std::function<bool(const std::string&)> fault;
    return fault;
}

GLuint compileStage(GLenum stage, const std::string& text, const char* errorPrefix) {
    return finishStage(startStage(stage, text), errorPrefix);
}

// Attaches both stages and issues the link; 0 (stages deleted) when no program can be made.
GLuint startLink(GLuint v, GLuint f) {
    GLuint program = glCreateProgram();
    if (!program) {
        glDeleteShader(v);
        glDeleteShader(f);
        return 0;
    }
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    return program;
}

// The linked program with its stages detached and deleted, or 0 after the error line.
GLuint finishLink(GLuint program, GLuint v, GLuint f) {
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        // One byte more than the longest log kept, for the terminator; the count is then clamped
        // before it is used as a length.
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
    // A shader deleted while attached is only marked for deletion. Detaching first frees it now,
    // and the program keeps its linked code.
    glDetachShader(program, v);
    glDetachShader(program, f);
    glDeleteShader(v);
    glDeleteShader(f);
    return program;
}

// Compiles one stage after the other and waits for each, so a vertex error means the fragment
// stage is never started or reported. startLink and finishLink delete both stages when they fail,
// which leaves nothing to free after them.
GLuint buildProgram(const std::string& vs, const std::string& fs) {
    if (buildFault() && buildFault()(fs)) return 0;
    GLuint v = compileStage(GL_VERTEX_SHADER, vs, "Vertex Shader error: ");
    if (!v) return 0;
    GLuint f = compileStage(GL_FRAGMENT_SHADER, fs, "Fragment Shader error: ");
    if (!f) {
        glDeleteShader(v);
        return 0;
    }
    const GLuint program = startLink(v, f);
    return program ? finishLink(program, v, f) : 0;
}

// Under the cache's mutex: the live cached program of this key, one more holder counted.
std::shared_ptr<ProgramObject> findCached(ProgramCache& c, ContextHandle ctx, const std::string& key) {
    for (const std::shared_ptr<ProgramObject>& e : c.entries) {
        // A lost entry stays listed until its last holder releases it, so a live one with the same
        // key may follow and the search goes on. The context is compared before glIsProgram, which
        // answers for the current context only.
        if (e->lost || e->context != ctx || e->key != key) continue;
        // The host may have deleted the name or reset the context: such an entry is lost.
        if (glIsProgram(e->name) != GL_TRUE) {
            e->lost = true;
            continue;
        }
        // The caller has to pass the entry to take, so that the Shader's release gives this count
        // back.
        ++e->holders;
        return e;
    }
    return nullptr;
}

// A new program object with one holder. A program of ours that still had this name was
// deleted behind our back (the driver gave its freed name to this one): it is lost, so its
// holders rebuild instead of drawing with this program and this program's state.
std::shared_ptr<ProgramObject> addEntry(ProgramCache& c, ContextHandle ctx, const std::string& key,
                                        GLuint program) {
    auto object = std::make_shared<ProgramObject>();
    object->name = program;
    object->context = ctx;
    object->key = key;
    object->holders = 1;
    std::lock_guard<std::mutex> lock(c.mutex);
    for (const std::shared_ptr<ProgramObject>& e : c.entries)
        if (e->context == ctx && e->name == program) e->lost = true;
    c.entries.push_back(object);
    return object;
}

// A stage the driver is still compiling in parallel; false without the extension.
bool stillCompiling(GLuint object, bool isProgram) {
    if (!parallelCompileOffered()) return false;
    // Starts as done, so a query that fails and writes nothing counts as finished and step moves
    // on to the real status.
    GLint done = GL_TRUE;
    if (isProgram)
        glGetProgramiv(object, GL_COMPLETION_STATUS_KHR, &done);
    else
        glGetShaderiv(object, GL_COMPLETION_STATUS_KHR, &done);
    return done != GL_TRUE;
}

}  // namespace

bool Shader::compile(const std::string& vertexText, const std::string& fragmentText) {
    // Comes before the lookup, so a sole holder that compiles the same texts again drops its entry
    // and builds anew. If the build fails, the Shader is left empty.
    release();
    const std::string key = makeKey(vertexText, fragmentText);
    const ContextHandle ctx = currentContext();
    ProgramCache& c = cache();
    {
        // The lock ends with this block: the build may be slow, and addEntry takes the same mutex.
        std::lock_guard<std::mutex> lock(c.mutex);
        if (std::shared_ptr<ProgramObject> e = findCached(c, ctx, key)) {
            take(std::move(e), vertexText, fragmentText);
            return true;
        }
    }
    const GLuint program = buildProgram(vertexText, fragmentText);
    if (!program) return false;
    take(addEntry(c, ctx, key, program), vertexText, fragmentText);
    return true;
}

bool Shader::takeCached(const std::string& vertexText, const std::string& fragmentText) {
    // Must run before the lock below, which release takes itself. After a miss the Shader
    // therefore holds neither program nor texts.
    release();
    const ContextHandle ctx = currentContext();
    ProgramCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::shared_ptr<ProgramObject> e = findCached(c, ctx, makeKey(vertexText, fragmentText));
    if (!e) return false;
    take(std::move(e), vertexText, fragmentText);
    return true;
}

void Shader::take(std::shared_ptr<ProgramObject> object, const std::string& vertexText,
                  const std::string& fragmentText) {
    // Replaces the pointer without giving back a count, so callers release the old hold first.
    m_object = std::move(object);
    // Goes up for cached and new programs alike, so a number remembered from before shows that the
    // program was replaced.
    ++m_generation;
    m_vertexText = vertexText;
    m_fragmentText = fragmentText;
}

void Shader::release() {
    m_vertexText.clear();
    m_fragmentText.clear();
    if (!m_object) return;
    // Keeps the object alive past its removal from the list, as it is still read below.
    const std::shared_ptr<ProgramObject> object = std::move(m_object);
    m_object.reset();
    bool last = false;
    {
        ProgramCache& c = cache();
        std::lock_guard<std::mutex> lock(c.mutex);
        // The cache holds a pointer of its own, so the shared_ptr count cannot tell when the last
        // Shader has gone; this count can.
        if (--object->holders <= 0) {
            c.entries.erase(std::remove(c.entries.begin(), c.entries.end(), object), c.entries.end());
            last = true;
        }
    }
    // Names are per context: deleting from another context could hit someone else's program,
    // and so could deleting a lost program's name, which the driver may have handed out again.
    if (last && !object->lost && currentContext() == object->context && glIsProgram(object->name) == GL_TRUE)
        glDeleteProgram(object->name);
}

void setBuildFaultForTesting(std::function<bool(const std::string& fragmentText)> fault) {
    buildFault() = std::move(fault);
}

bool Shader::isLive() {
    // Once lost, the name is not asked about again: the driver may have given it to another
    // program, and glIsProgram would then say yes.
    if (!m_object || m_object->lost) return false;
    if (glIsProgram(m_object->name) == GL_TRUE) return true;
    std::lock_guard<std::mutex> lock(cache().mutex);
    // The mark is on the shared object, so the other Shaders holding it also find it lost at their
    // next check.
    m_object->lost = true;
    return false;
}

bool Shader::ensureLive() {
    if (isLive()) return true;
    // Never compiled, or released: nothing to rebuild.
    if (m_vertexText.empty() || m_fragmentText.empty()) return false;
    // compile() releases the lost hold first (nothing is deleted: the name is gone) and then
    // skips the cache's lost entry.
    const std::string vertexText = m_vertexText, fragmentText = m_fragmentText;
    if (compile(vertexText, fragmentText)) return true;
    // Kept, so that the next frame tries again.
    m_vertexText = vertexText;
    m_fragmentText = fragmentText;
    return false;
}

bool Shader::use() {
    const bool live = ensureLive();
    // Binding 0 on failure keeps the program used before from staying current and taking this
    // Shader's uniforms.
    glUseProgram(live ? m_object->name : 0);
    return live;
}

// A name the program does not have is remembered as -1 as well, so the driver is asked once per
// name and program.
int Shader::uniformLocation(const char* name) {
    if (!m_object) return -1;
    auto& locations = m_object->locations;
    auto it = locations.find(name);
    if (it != locations.end()) return it->second;
    const int loc = glGetUniformLocation(m_object->name, name);
    locations.emplace(name, loc);
    return loc;
}

// Finds the slot by the tag's address and adds an empty one on first use. The Shader must hold a
// program. The slot belongs to the shared object, so other holders of the program see the same
// state, and it goes when that object does.
std::shared_ptr<void>& Shader::derivedState(const void* tag) {
    auto& derived = m_object->derived;
    for (auto& entry : derived)
        if (entry.first == tag) return entry.second;
    derived.emplace_back(tag, nullptr);
    return derived.back().second;
}

// Uploads without updating the record that changed keeps, so set a given uniform either by name or
// by location, not by both.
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

// Compares with the last value recorded for this location and records the new one at once, so a
// caller that gets true must upload. The first call returns true, as nothing is known yet;
// setVec2At with 1, 2 twice in a row uploads once. The program has to be current, since glUniform
// writes to the current one.
bool Shader::changed(int location, std::uint32_t a, std::uint32_t b) {
    if (location < 0 || !m_object) return false;
    const std::array<std::uint32_t, 2> value{a, b};
    auto [it, inserted] = m_object->uploaded.try_emplace(location, value);
    if (inserted) return true;
    if (it->second == value) return false;
    it->second = value;
    return true;
}

namespace {
// Comparing bits lets a repeated NaN count as unchanged and keeps 0 and -0 apart, neither of which
// float comparison would do.
std::uint32_t bitsOf(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}
}  // namespace

void Shader::setFloatAt(int location, float v) {
    if (changed(location, bitsOf(v), 0)) glUniform1f(location, v);
}

void Shader::setIntAt(int location, int v) {
    // The cast maps each int to a different value, -1 to 4294967295, so negative numbers compare
    // exactly.
    if (changed(location, static_cast<std::uint32_t>(v), 0)) glUniform1i(location, v);
}

void Shader::setVec2At(int location, float x, float y) {
    if (changed(location, bitsOf(x), bitsOf(y))) glUniform2f(location, x, y);
}

void Shader::setIVec2At(int location, int x, int y) {
    if (changed(location, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))) glUniform2i(location, x, y);
}

// Either extension will do, as both use the same value for the completion query.
bool parallelCompileOffered() { return GLEW_KHR_parallel_shader_compile || GLEW_ARB_parallel_shader_compile; }

StagedBuild::State StagedBuild::start(Shader& into, const std::string& vertexText,
                                      const std::string& fragmentText) {
    // Deletes what an unfinished build still owns, so one StagedBuild can be started again at
    // once.
    cancel();
    // On a miss this has already emptied `into`, which then holds no program from this call until
    // step reaches Ready.
    if (into.takeCached(vertexText, fragmentText)) return m_state = State::Ready;
    if (buildFault() && buildFault()(fragmentText)) return m_state = State::Failed;
    m_vertexText = vertexText;
    m_fragmentText = fragmentText;
    // Both compiles are issued before either is asked about, so the driver can run them side by
    // side. A stage that could not be created is 0 here and fails in step.
    m_vertex = startStage(GL_VERTEX_SHADER, vertexText);
    m_fragment = startStage(GL_FRAGMENT_SHADER, fragmentText);
    return m_state = State::Compiling;
}

StagedBuild::State StagedBuild::step(Shader& into) {
    if (m_state == State::Compiling) {
        // Comes back without waiting; the caller calls step again later. Without the extension
        // this is never taken, and the status query below waits instead.
        if (stillCompiling(m_vertex, false) || stillCompiling(m_fragment, false)) return m_state;
        const GLuint v = finishStage(m_vertex, "Vertex Shader error: ");
        const GLuint f = v ? finishStage(m_fragment, "Fragment Shader error: ") : 0;
        // finishStage has deleted a stage that failed, so only the other one is left: the unread
        // fragment shader here, or the compiled vertex shader below.
        if (!v && m_fragment) glDeleteShader(m_fragment);
        if (!f && v) glDeleteShader(v);
        m_vertex = v;
        m_fragment = f;
        m_program = (v && f) ? startLink(v, f) : 0;
        if (!m_program) {
            // These names are already deleted, by the lines above or by startLink, so they are
            // only forgotten.
            m_vertex = m_fragment = 0;
            m_vertexText.clear();
            m_fragmentText.clear();
            return m_state = State::Failed;
        }
        return m_state = State::Linking;
    }
    if (m_state == State::Linking) {
        if (stillCompiling(m_program, true)) return m_state;
        const GLuint program = finishLink(m_program, m_vertex, m_fragment);
        // finishLink has deleted the stages, and the program too if it failed. Zeroing the names
        // keeps a later cancel from deleting a program that now belongs to the cache.
        m_program = m_vertex = m_fragment = 0;
        if (!program) {
            m_vertexText.clear();
            m_fragmentText.clear();
            return m_state = State::Failed;
        }
        // `into` may have taken another program since start; its hold is given back before take
        // replaces it. The new entry is filed under the context current now, so step must run in
        // the one start ran in.
        into.release();
        into.take(addEntry(cache(), currentContext(), makeKey(m_vertexText, m_fragmentText), program),
                  m_vertexText, m_fragmentText);
        m_vertexText.clear();
        m_fragmentText.clear();
        return m_state = State::Ready;
    }
    return m_state;
}

void StagedBuild::cancel() {
    // Deleting the program first detaches its stages, so the shader deletions after it take effect
    // at once.
    if (m_program) glDeleteProgram(m_program);
    if (m_vertex) glDeleteShader(m_vertex);
    if (m_fragment) glDeleteShader(m_fragment);
    m_program = m_vertex = m_fragment = 0;
    m_vertexText.clear();
    m_fragmentText.clear();
    m_state = State::Idle;
}

// Lost entries count too, for as long as a Shader still holds them.
std::size_t programCacheSize() {
    ProgramCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.entries.size();
}

// Compares the name alone, whatever the context, and answers for the first entry that is not lost.
int programCacheUseCount(std::uint32_t program) {
    ProgramCache& c = cache();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (const std::shared_ptr<ProgramObject>& e : c.entries)
        if (e->name == program && !e->lost) return e->holders;
    return 0;
}

}  // namespace gl
