// A program most contexts never need: built on its first need only, and latched off when it
// cannot be built, so a frame does not try (and fail) again until the holder is released.
#pragma once

#include <string>

#include "gl/Shader.h"

namespace fx::fields {

class OnDemandProgram {
public:
    // `fragmentText` is asked for only when the program is built.
    explicit OnDemandProgram(std::string (*fragmentText)()) : m_fragmentText(fragmentText) {}
    OnDemandProgram(const OnDemandProgram&) = delete;
    OnDemandProgram& operator=(const OnDemandProgram&) = delete;

    // True when the program can draw: live, rebuilt after the host deleted it, or built now.
    // False for good (until release) once it could not be built.
    bool ready();
    bool failed() const { return m_failed; }
    gl::Shader& program() { return m_program; }
    // Gives the program back and forgets a failure.
    void release();

private:
    std::string (*m_fragmentText)();
    gl::Shader m_program;
    bool m_failed = false;
};

}  // namespace fx::fields
