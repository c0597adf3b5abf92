// The inputs of a pass, one row each: its name in the program, its GLSL type, its texture unit
// where it is a sampler, and where its value comes from in the pass's values struct. From the
// rows come the program's uniform locations (looked up once per program object), the memoised
// upload of a frame's values, the texture binds and their undoing. Adding an input to a pass is
// one row plus the GLSL that reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gl/Shader.h"

namespace gl {

// A uniform block's row binds the block to the binding point in its unit column; the caller
// binds the buffer there.
enum class GlslType { Float, Int, Vec2, IVec2, Sampler2D, USampler2D, UniformBlock };

// The type as GLSL spells it ("float", "sampler2D", ...; a block's is empty).
const char* glslTypeName(GlslType type);

// A pass input's value in one frame.
struct InputValue {
    float x = 0.f, y = 0.f;     // Float: x; Vec2: x, y
    int i = 0, j = 0;           // Int: i; IVec2: i, j
    std::uint32_t texture = 0;  // samplers: a GL_TEXTURE_2D name, 0 when none this frame
    bool keep = false;          // upload nothing: the program keeps what it holds
};
inline InputValue floatValue(float v) { return {v, 0.f, 0, 0, 0, false}; }
inline InputValue vec2Value(float x, float y) { return {x, y, 0, 0, 0, false}; }
inline InputValue intValue(int v) { return {0.f, 0.f, v, 0, 0, false}; }
inline InputValue ivec2Value(int x, int y) { return {0.f, 0.f, x, y, 0, false}; }
inline InputValue textureValue(std::uint32_t texture) { return {0.f, 0.f, 0, 0, texture, false}; }
inline InputValue keepValue() { return {0.f, 0.f, 0, 0, 0, true}; }
// A uniform block's row: bound to its binding point at every upload.
inline InputValue blockValue() { return {}; }

// The declaration part of a row, the same for every values type.
struct InputDeclaration {
    const char* name;
    GlslType type;
    int unit;  // texture unit of a sampler, binding point of a block, -1 otherwise
};

template <class Values>
struct InputRow {
    const char* name;
    GlslType type;
    int unit;                           // texture unit of a sampler, binding point of a block, -1 otherwise
    InputValue (*from)(const Values&);  // where the value comes from
};

// Texture units bound by one upload, to be unbound after the draw.
using BoundUnits = std::uint32_t;

// Where a sampler without a texture this frame points: kBindAsGiven binds texture 0 on its own
// unit; a unit number points the sampler at that unit instead (one that always holds a complete
// texture of the sampler's type).
constexpr int kBindAsGiven = -1;

// The rows of one pass, kept in a static of the pass's own (their address keys the locations
// kept with each program object).
template <class Values>
class PassInputs {
public:
    explicit PassInputs(std::vector<InputRow<Values>> rows, int unboundUnit = kBindAsGiven)
        : m_rows(std::move(rows)), m_unboundUnit(unboundUnit) {
        for (const InputRow<Values>& r : m_rows) m_declarations.push_back({r.name, r.type, r.unit});
    }
    const std::vector<InputDeclaration>& declarations() const { return m_declarations; }

    // Uploads every value that differs from what the program holds and binds the textures on
    // their units. The program must be in use.
    BoundUnits upload(Shader& program, const Values& values) const {
        const std::vector<int>& locations = locationsIn(program, this, m_declarations);
        BoundUnits bound = 0;
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            bound |= uploadOne(program, locations[i], m_declarations[i], m_rows[i].from(values), m_unboundUnit);
        return bound;
    }

private:
    std::vector<InputRow<Values>> m_rows;
    std::vector<InputDeclaration> m_declarations;
    int m_unboundUnit;
};

// The rows' locations in the program, looked up on first use and kept with the program object.
const std::vector<int>& locationsIn(Shader& program, const void* tag, const std::vector<InputDeclaration>& rows);
// One row's upload; the unit bit when it bound a texture.
BoundUnits uploadOne(Shader& program, int location, const InputDeclaration& row, const InputValue& value,
                     int unboundUnit);
// Unbinds what an upload bound, highest unit first; unit 0 active afterwards.
void unbindUnits(BoundUnits bound);

// The declarations of `rows` that `text` does not declare exactly once as "uniform TYPE NAME;"
// (a block as "uniform NAME" ending its line): what a test of a pass's rows against its GLSL
// lists.
std::vector<std::string> undeclaredInputs(const std::vector<InputDeclaration>& rows, const std::string& text);

// Rows whose unit is wrong for their type (a sampler without one, a value with one) or shared
// with another sampler.
std::vector<std::string> unitProblems(const std::vector<InputDeclaration>& rows);

}  // namespace gl
