// The host's GL state around one host call. A host keeps its own bindings across our call (a
// mask on unit 3 that it samples afterwards, its program, its vertex array) and may leave
// blending, scissoring or culling on between its layers. On entry this scope remembers every
// value the plug-in's passes change and switches off every fixed-function stage that would
// alter what they draw; on exit, whatever the path, it puts the host's values back. A host
// that entered with default state gets default state back.
#pragma once

#include <array>
#include <cstdint>

namespace gl {

class HostGlState {
public:
    // Texture units whose 2D texture and sampler bindings are kept: every unit a pass may bind
    // (the smallest number a GL 4.1 fragment stage must offer).
    static constexpr int kUnits = 16;

    // Does nothing when no context is current (a host may destroy an instance that way).
    HostGlState();
    ~HostGlState();
    HostGlState(const HostGlState&) = delete;
    HostGlState& operator=(const HostGlState&) = delete;

private:
    struct Capability {
        std::uint32_t name;
        bool enabled;
    };

    void save();
    void setPassState();
    void restore();

    bool m_active = false;
    int m_activeUnit = 0;
    std::array<int, kUnits> m_textures{};
    std::array<int, kUnits> m_samplers{};
    int m_program = 0;
    int m_drawFramebuffer = 0;
    int m_readFramebuffer = 0;
    std::array<int, 4> m_viewport{};
    int m_vertexArray = 0;
    int m_arrayBuffer = 0;
    int m_unpackBuffer = 0;
    std::array<Capability, 10> m_capabilities{};
    std::array<unsigned char, 4> m_colourMask{};
    std::array<int, 2> m_polygonMode{};
};

}  // namespace gl
