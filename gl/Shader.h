// A GL program held through the process-wide program cache: instances in one GL context that
// compile the same texts share one program.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "gl/ContextId.h"

namespace gl {

// The values last uploaded to one program, by location. It lives with the program in the cache,
// so every holder of a shared program sees what any of them set.
struct UniformMemo {
    std::unordered_map<int, std::array<std::uint32_t, 2>> values;
};

class StagedBuild;

class Shader {
public:
    Shader() = default;
    Shader(const Shader&) = delete;
    Shader& operator=(const Shader&) = delete;
    // No GL call here: GL objects are released only by release().
    ~Shader() = default;

    // Releases any held program, then takes the cached program of these texts in the current
    // context or compiles and links a new one. False (and no program) on failure, after one
    // error line per failure.
    bool compile(const std::string& vertexText, const std::string& fragmentText);
    // Gives the program back to the cache; deletes it when no other holder is left.
    void release();

    bool isReady() const { return m_program != 0; }
    // Counts the programs this object has taken (a rebuild takes a new one): uniform locations
    // cached by a caller stay valid while it is unchanged.
    std::uint32_t generation() const { return m_generation; }
    std::uint32_t program() const { return m_program; }
    // True when the program exists in the context. A program the host deleted behind our back
    // (between frames, or with a context reset) is first rebuilt from its texts through the
    // cache; when that fails the answer is false and the next call tries again.
    bool ensureLive();
    // Binds the program after ensureLive(); false (and program 0 bound) when there is none, so
    // the caller draws nothing.
    bool use();

    // Uniform location by name, looked up once per program; -1 when the program has none.
    int uniformLocation(const char* name);
    void setFloat(const char* name, float v);
    void setInt(const char* name, int v);
    void setVec2(const char* name, float x, float y);
    // Upload to a location unless the program already holds exactly this value (bit for bit).
    void setFloatAt(int location, float v);
    void setIntAt(int location, int v);
    void setVec2At(int location, float x, float y);

    // Takes the cached program of these texts in the current context without compiling; false
    // when there is none.
    bool takeCached(const std::string& vertexText, const std::string& fragmentText);

private:
    friend class StagedBuild;
    bool changed(int location, std::uint32_t a, std::uint32_t b);
    // Holds `program` (one more use is already counted in the cache) with its texts.
    void take(std::uint32_t program, ContextHandle context, const std::string& vertexText,
              const std::string& fragmentText, std::shared_ptr<UniformMemo> memo);

    std::uint32_t m_program = 0;
    std::uint32_t m_generation = 0;
    ContextHandle m_context = nullptr;  // the context the program lives in
    std::unordered_map<std::string, int> m_locations;
    std::shared_ptr<UniformMemo> m_memo;
    std::string m_vertexText, m_fragmentText;  // kept to rebuild a program the host deleted
};

// A program built a stage per call, so that no single frame pays for the whole build, and
// never waiting on a driver that compiles in parallel (GL_KHR/ARB_parallel_shader_compile): a
// stage that is not finished is polled again on the next call. The finished program goes into
// the program cache and is handed to a Shader.
class StagedBuild {
public:
    enum class State { Idle, Compiling, Linking, Ready, Failed };

    StagedBuild() = default;
    StagedBuild(const StagedBuild&) = delete;
    StagedBuild& operator=(const StagedBuild&) = delete;
    ~StagedBuild() = default;

    // Starts a build (a cached program is taken at once: Ready). Issues the stage compiles.
    State start(Shader& into, const std::string& vertexText, const std::string& fragmentText);
    // Advances by at most one stage: compile results and link, then the link result.
    State step(Shader& into);
    State state() const { return m_state; }
    // Deletes whatever is half built; Idle afterwards.
    void cancel();

private:
    State m_state = State::Idle;
    std::uint32_t m_vertex = 0, m_fragment = 0, m_program = 0;
    std::string m_vertexText, m_fragmentText;
};

// True when the driver offers parallel shader compilation (asked once per call site's context).
bool parallelCompileOffered();

// Inspection for tests and diagnostics: live cache entries and the use count of a program.
std::size_t programCacheSize();
int programCacheUseCount(std::uint32_t program);

// The whole compile log of a shader object, as the driver wrote it.
std::string shaderInfoLog(std::uint32_t shader);

// `text` with the line "#define <name>" right after its "#version 410 core" line, where a define
// must stand: one GLSL text serves several programs, a define choosing each variant. `text`
// unchanged when it has no such line.
std::string withDefine(std::string_view text, std::string_view name);

// Seam for tests of compile failure: while set, every program build asks it first and fails
// when it answers true for the fragment text (a cached program is still shared). Unset in the
// shipped plug-in.
void setBuildFaultForTesting(std::function<bool(const std::string& fragmentText)> fault);

// Compile-report limit for link logs (characters).
constexpr int kLinkLogMax = 1023;

}  // namespace gl
