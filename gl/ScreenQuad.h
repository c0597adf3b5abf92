// Two triangles covering clip space: attribute 0 position, attribute 1 texture coordinate 0..1.
#pragma once

#include <cstdint>

namespace gl {

class ScreenQuad {
public:
    ScreenQuad() = default;
    ScreenQuad(const ScreenQuad&) = delete;
    ScreenQuad& operator=(const ScreenQuad&) = delete;

    // Leaves the caller's vertex array and array buffer bindings as they were.
    bool create();
    void release();
    bool valid() const { return m_vao != 0; }
    // Draws with the current program; the caller's vertex array binding survives. `pass` names
    // the draw for the strict-driver check (gl/DrawCheck.h), which runs right before it.
    void draw(const char* pass) const;

private:
    std::uint32_t m_vao = 0;
    std::uint32_t m_vbo = 0;
};

}  // namespace gl
