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
#include <utility>
#include <vector>

#include "gl/ContextId.h"

namespace gl {

// One linked program in one context and everything derived from it: its uniform locations, the
// values last uploaded to it and the tables callers build from it. Every Shader that holds the
// program through the cache holds this object, so state follows the program itself and is never
// found by the program's GL name: drivers hand a freed name to the next program they make, so a
// name alone cannot tell an old program from a new one.
struct ProgramObject {
    std::uint32_t name = 0;
    ContextHandle context = nullptr;
    std::string key;  // the texts it was built from
    int holders = 0;  // Shaders holding it (under the cache's lock)
    // Its name was found deleted (by the host, or by a context reset): never used or deleted
    // again, since the driver may already have given the name to another program.
    bool lost = false;
    std::unordered_map<std::string, int> locations;                          // by uniform name
    std::unordered_map<int, std::array<std::uint32_t, 2>> uploaded;          // by location
    std::vector<std::pair<const void*, std::shared_ptr<void>>> derived;     // by caller's tag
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

    bool isReady() const { return m_object != nullptr; }
    // Counts the programs this object has taken (a rebuild takes a new one): uniform locations
    // cached by a caller stay valid while it is unchanged.
    std::uint32_t generation() const { return m_generation; }
    std::uint32_t program() const { return m_object ? m_object->name : 0u; }
    // True when the held program still exists in the context; a program found deleted is marked
    // lost for every holder, so none of them draws with whatever the name names now.
    bool isLive();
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
    void setIVec2At(int location, int x, int y);

    // Takes the cached program of these texts in the current context without compiling; false
    // when there is none.
    bool takeCached(const std::string& vertexText, const std::string& fragmentText);

    // A table the caller derives from the held program (its own uniform locations, say), kept
    // with the program object: shared by every holder of the program and gone with it. `tag` is
    // the address of a static of the caller's; empty until the caller fills it. Needs a program.
    std::shared_ptr<void>& derivedState(const void* tag);

private:
    friend class StagedBuild;
    bool changed(int location, std::uint32_t a, std::uint32_t b);
    // Holds `object` (its holder count already raised) with the texts it was built from.
    void take(std::shared_ptr<ProgramObject> object, const std::string& vertexText,
              const std::string& fragmentText);

    std::shared_ptr<ProgramObject> m_object;
    std::uint32_t m_generation = 0;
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

// Inspection for tests and diagnostics: cache entries and the holders of the program that has
// this name now (programs found deleted are not counted).
std::size_t programCacheSize();
int programCacheUseCount(std::uint32_t program);

// The whole compile log of a shader object, as the driver wrote it.
std::string shaderInfoLog(std::uint32_t shader);

// Seam for tests of compile failure: while set, every program build asks it first and fails
// when it answers true for the fragment text (a cached program is still shared). Unset in the
// shipped plug-in.
void setBuildFaultForTesting(std::function<bool(const std::string& fragmentText)> fault);

// Compile-report limit for link logs (characters).
constexpr int kLinkLogMax = 1023;

}  // namespace gl
