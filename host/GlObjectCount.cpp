/*
 * Counts the live objects of eight kinds in the current GL context by testing one name after
 * another, and offers the tallies as a sum, a readable text and an equality test.
 */
#include "host/GlObjectCount.h"

#include "host/GlApi.h"

namespace host {

int GlObjectCounts::total() const {
    return textures + framebuffers + renderbuffers + buffers + vertexArrays + programs + shaders + queries;
}

std::string GlObjectCounts::describe() const {
    return "textures " + std::to_string(textures) + ", framebuffers " + std::to_string(framebuffers) +
           ", renderbuffers " + std::to_string(renderbuffers) + ", buffers " + std::to_string(buffers) +
           ", vertex arrays " + std::to_string(vertexArrays) + ", programs " + std::to_string(programs) +
           ", shaders " + std::to_string(shaders) + ", queries " + std::to_string(queries);
}

bool GlObjectCounts::operator==(const GlObjectCounts& o) const {
    return textures == o.textures && framebuffers == o.framebuffers && renderbuffers == o.renderbuffers &&
           buffers == o.buffers && vertexArrays == o.vertexArrays && programs == o.programs &&
           shaders == o.shaders && queries == o.queries;
}

GlObjectCounts countGlObjects(unsigned maxName) {
    GlObjectCounts counts;
    // Starts at 1 because GL reserves name 0. Programs and shaders share one name space while the
    // other kinds have their own, so one number can add to several tallies: a texture 1 and a
    // buffer 1 count once each.
    for (GLuint name = 1; name <= maxName; ++name) {
        counts.textures += glIsTexture(name) ? 1 : 0;
        counts.framebuffers += glIsFramebuffer(name) ? 1 : 0;
        counts.renderbuffers += glIsRenderbuffer(name) ? 1 : 0;
        counts.buffers += glIsBuffer(name) ? 1 : 0;
        counts.vertexArrays += glIsVertexArray(name) ? 1 : 0;
        counts.programs += glIsProgram(name) ? 1 : 0;
        counts.shaders += glIsShader(name) ? 1 : 0;
        counts.queries += glIsQuery(name) ? 1 : 0;
    }
    return counts;
}

}  // namespace host
