// Program names handed out again, as most GPU drivers do: they give a new object the lowest free
// name. The GL tests run Mesa with force_gl_names_reuse (set before the context is made), which
// does the same; these helpers line a chosen name up for the next program build.
#pragma once

#include <GL/glew.h>

#include <vector>

namespace tests::gl_support {

// Shader and program names share one name space. Makes `name` (free now) the name of the next
// program built from two new shader stages: every free name below it is filled with a placeholder
// shader object but for the two that the build's vertex and fragment shaders take. Returns the
// placeholders, to be given to releasePlaceholders once the build is done; empty when the driver
// does not hand out the lowest free name, or `name` is not free.
inline std::vector<GLuint> nextProgramGets(GLuint name) {
    std::vector<GLuint> held;
    for (;;) {
        const GLuint n = glCreateShader(GL_VERTEX_SHADER);
        if (n == name) {
            glDeleteShader(n);
            break;
        }
        if (n == 0 || n > name) {
            if (n) glDeleteShader(n);
            for (GLuint h : held) glDeleteShader(h);
            return {};
        }
        held.push_back(n);
    }
    if (held.size() < 2) {
        for (GLuint h : held) glDeleteShader(h);
        return {};
    }
    for (int i = 0; i < 2; ++i) {
        glDeleteShader(held.back());
        held.pop_back();
    }
    return held;
}

inline void releasePlaceholders(std::vector<GLuint>& held) {
    for (GLuint h : held) glDeleteShader(h);
    held.clear();
}

}  // namespace tests::gl_support
