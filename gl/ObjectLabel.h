// Names for the plug-in's GL objects, as a host's GL debugger shows them and as the benchmark
// counts memory by: "<section>: <what>", e.g. "fields: mask scratch A". The section is the part
// of the frame that holds the object (stabiliser, history, fields, render scale (shared),
// debris, debris composition (shared), frame).
#pragma once

#include <cstdint>
#include <string_view>

namespace gl {

// Labels a texture (GL_TEXTURE) or buffer (GL_BUFFER) that has been bound at least once. Does
// nothing where the context offers no object labels (before GL 4.3 without KHR_debug) or for an
// empty label or name 0.
void labelObject(std::uint32_t identifier, std::uint32_t name, std::string_view label);

}  // namespace gl
