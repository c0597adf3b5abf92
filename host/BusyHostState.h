// The state a real host leaves bound around plug-in calls: its own program, vertex array,
// buffers, textures on several units, an active unit other than 0, a viewport with an offset
// and non-default blend and pixel-store settings (blending itself stays off). A plug-in that
// restores GL defaults instead of the host's values is caught by comparing snapshots.
#pragma once

namespace okhost {

class BusyHostState {
public:
    // Creates the host's objects in the current context. False when GL refused (see GL errors).
    bool create();
    // Binds everything; the framebuffer binding is left alone (the host FBO is the caller's).
    void apply(int viewportX, int viewportY, int viewportWidth, int viewportHeight) const;
    // Deletes the objects; the current context must be the one create() ran in.
    void release();

    unsigned program() const { return m_program; }
    unsigned vertexArray() const { return m_vertexArray; }
    unsigned arrayBuffer() const { return m_arrayBuffer; }
    unsigned elementBuffer() const { return m_elementBuffer; }
    unsigned textureUnit0() const { return m_textures[0]; }
    unsigned textureUnit3() const { return m_textures[1]; }

private:
    unsigned m_program = 0;
    unsigned m_vertexArray = 0;
    unsigned m_arrayBuffer = 0;
    unsigned m_elementBuffer = 0;
    unsigned m_textures[2] = {0, 0};
};

}  // namespace okhost
