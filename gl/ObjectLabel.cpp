#include "gl/ObjectLabel.h"

#include <GL/glew.h>

#include <algorithm>

namespace gl {

void labelObject(std::uint32_t identifier, std::uint32_t name, std::string_view label) {
    if (name == 0 || label.empty()) return;
    if (!(GLEW_VERSION_4_3 || GLEW_KHR_debug) || !glObjectLabel) return;
    // Every label is far below the 256 characters any context takes.
    const auto length = static_cast<GLsizei>(std::min<std::size_t>(label.size(), 255));
    glObjectLabel(identifier, name, length, label.data());
}

}  // namespace gl
