// Live GL objects of the current context, found by probing names: a plug-in that leaks shows
// up as a count that grows across instantiate/deinstantiate.
#pragma once

#include <string>

namespace host {

struct GlObjectCounts {
    int textures = 0;
    int framebuffers = 0;
    int renderbuffers = 0;
    int buffers = 0;
    int vertexArrays = 0;
    int programs = 0;
    int shaders = 0;
    int queries = 0;

    int total() const;
    // "textures 3, framebuffers 1, ..." for failure messages.
    std::string describe() const;
    bool operator==(const GlObjectCounts& other) const;
    bool operator!=(const GlObjectCounts& other) const { return !(*this == other); }
};

// Probes names 1..maxName with glIsTexture, glIsFramebuffer and the like. Only objects that
// have been bound (or created) at least once count, which is every object that holds memory.
GlObjectCounts countGlObjects(unsigned maxName = 4096);

}  // namespace host
