/*
 * Turns the declared rows of a pass into GL calls, and checks those rows. For an upload,
 * locationsIn supplies one location per row in row order, uploadOne sends each value to the
 * program in use, and the unit bits it returns, ORed together, are what unbindUnits takes after
 * the draw. undeclaredInputs and unitProblems make no GL calls; they return messages, and an empty
 * list means the rows passed.
 */
#include "gl/PassInputs.h"

#include <GL/glew.h>

namespace gl {

const char* glslTypeName(GlslType type) {
    switch (type) {
        case GlslType::Float:
            return "float";
        case GlslType::Int:
            return "int";
        case GlslType::Vec2:
            return "vec2";
        case GlslType::IVec2:
            return "ivec2";
        case GlslType::Sampler2D:
            return "sampler2D";
        case GlslType::USampler2D:
            return "usampler2D";
        case GlslType::UniformBlock:
            return "";
    }
    // Reached only by a value outside the enum; with no default case above, a compiler can warn
    // about an enumerator left out.
    return "";
}

const std::vector<int>& locationsIn(Shader& program, const void* tag, const std::vector<InputDeclaration>& rows) {
    // A reference, so the assignment below fills the program's own slot. Once filled, `rows` is no
    // longer looked at: a tag must always come with the same rows in the same order, and its slot
    // must hold nothing but this vector type, or the cast at the end is invalid.
    std::shared_ptr<void>& slot = program.derivedState(tag);
    if (!slot) {
        auto locations = std::make_shared<std::vector<int>>();
        for (const InputDeclaration& row : rows) locations->push_back(program.uniformLocation(row.name));
        slot = locations;
    }
    return *static_cast<const std::vector<int>*>(slot.get());
}

BoundUnits uploadOne(Shader& program, int location, const InputDeclaration& row, const InputValue& v,
                     int unboundUnit) {
    // For a sampler this skips the bind too, and with no bit returned nothing is unbound for it
    // after the draw.
    if (v.keep) return 0;
    switch (row.type) {
        case GlslType::Float:
            program.setFloatAt(location, v.x);
            return 0;
        case GlslType::Int:
            program.setIntAt(location, v.i);
            return 0;
        case GlslType::Vec2:
            program.setVec2At(location, v.x, v.y);
            return 0;
        case GlslType::IVec2:
            program.setIVec2At(location, v.i, v.j);
            return 0;
        case GlslType::UniformBlock: {
            // Blocks are found by name, not by `location`. One the linker dropped as unused has no
            // index and is passed over, since binding it would raise a GL error.
            const GLuint index = glGetUniformBlockIndex(program.program(), row.name);
            if (index != GL_INVALID_INDEX)
                glUniformBlockBinding(program.program(), index, static_cast<GLuint>(row.unit));
            return 0;
        }
        case GlslType::Sampler2D:
        case GlslType::USampler2D:
            break;
    }
    // With unboundUnit 7, a sampler without a texture reads unit 7 and adds no bit, so the texture
    // kept there is not unbound on its account.
    if (!v.texture && unboundUnit != kBindAsGiven) {
        program.setIntAt(location, unboundUnit);
        return 0;
    }
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(row.unit));
    glBindTexture(GL_TEXTURE_2D, v.texture);
    program.setIntAt(location, row.unit);
    // Unit 3 gives 8. The unit must lie in 0 to 31, as a wider shift of a 32-bit value is
    // undefined.
    return BoundUnits{1} << row.unit;
}

void unbindUnits(BoundUnits bound) {
    for (int unit = 31; unit >= 0; --unit) {
        if (!(bound & (BoundUnits{1} << unit))) continue;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
}

std::vector<std::string> undeclaredInputs(const std::vector<InputDeclaration>& rows, const std::string& text) {
    std::vector<std::string> missing;
    for (const InputDeclaration& row : rows) {
        const bool block = row.type == GlslType::UniformBlock;
        // The newline keeps a block name from matching a longer one, and means the opening brace
        // must stand on the next line.
        const std::string declaration = block ? std::string("uniform ") + row.name + "\n"
                                              : std::string("uniform ") + glslTypeName(row.type) + " " + row.name + ";";
        const std::size_t at = text.find(declaration);
        // Searching again from at + 1 finds a second copy, so absent and repeated declarations are
        // both listed. This is a plain text search: a match inside a GLSL comment counts as well.
        if (at == std::string::npos || text.find(declaration, at + 1) != std::string::npos)
            missing.push_back(declaration);
    }
    return missing;
}

std::vector<std::string> unitProblems(const std::vector<InputDeclaration>& rows) {
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool sampler = rows[i].type == GlslType::Sampler2D || rows[i].type == GlslType::USampler2D;
        if (rows[i].type == GlslType::UniformBlock) {
            if (rows[i].unit < 0) problems.push_back(std::string(rows[i].name) + " has no binding point");
            continue;
        }
        // The range is that of the bits in BoundUnits. A sampler passes with units 0 to 31, a
        // plain value with -1; a sampler at 32 or a float at 3 is reported.
        if (sampler != (rows[i].unit >= 0 && rows[i].unit < 32))
            problems.push_back(std::string(rows[i].name) + (sampler ? " has no unit" : " has a unit"));
        for (std::size_t j = 0; j < i; ++j)
            if (sampler && rows[j].unit == rows[i].unit)
                problems.push_back(std::string(rows[i].name) + " shares its unit with " + rows[j].name);
    }
    return problems;
}

}  // namespace gl
