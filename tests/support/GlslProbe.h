// Probe programs for testing GLSL functions on the GPU: case i of a table is drawn into texel
// (i, 0) of an RGBA32F target and read back as four floats. The case's inputs reach the shader
// through the RGBA32F texture `args`: column i, row 0 holds the operation code in x, rows 1..
// the arguments. texelFetch reads them exactly (no filtering, no normalisation), so NaN,
// infinities and 1e-30 arrive unchanged.
#pragma once

#include <GL/glew.h>

#include <array>
#include <string>
#include <vector>

#include "gl/Pass.h"
#include "gl/RenderTarget.h"
#include "gl/ScreenQuad.h"
#include "gl/Shader.h"
#include "host/GlResources.h"

namespace tests::support {

using Vec4 = std::array<float, 4>;

// GLSL lines every probe main can use: `arg(row)` fetches this case's row.
inline const char* probeArgAccess() {
    return "\nuniform sampler2D args;\n"
           "vec4 arg(int row) { return texelFetch(args, ivec2(int(gl_FragCoord.x), row), 0); }\n";
}

constexpr int kProbeArgRows = 5;

// One case: the operation code and up to five argument rows (arg(1) .. arg(5)).
struct ProbeInput {
    int op = 0;
    std::array<Vec4, kProbeArgRows> rows{};
};

class GlslProbe {
public:
    GlslProbe() = default;
    GlslProbe(const GlslProbe&) = delete;
    GlslProbe& operator=(const GlslProbe&) = delete;
    ~GlslProbe() { release(); }

    // Errors of a failed compile are printed by the shader layer ("Fragment Shader error: ...").
    bool compile(const std::string& vertexText, const std::string& fragmentText) {
        return m_shader.compile(vertexText, fragmentText) && m_quad.create();
    }

    // Draws every case once and returns its texel. `inputTexture` and `maskField` are bound to
    // the samplers of those names when the program has them.
    std::vector<Vec4> run(const std::vector<ProbeInput>& cases, const gl::UniformSetter& setUniforms = {},
                          unsigned inputTexture = 0, unsigned maskField = 0) {
        const int n = static_cast<int>(cases.size());
        constexpr int kRows = kProbeArgRows + 1;
        std::vector<float> args(static_cast<std::size_t>(n) * kRows * 4, 0.0f);
        auto put = [&](int column, int row, const Vec4& v) {
            for (int k = 0; k < 4; ++k) args[(static_cast<std::size_t>(row) * n + column) * 4 + k] = v[k];
        };
        for (int i = 0; i < n; ++i) {
            put(i, 0, {static_cast<float>(cases[i].op), 0.0f, 0.0f, 0.0f});
            for (int r = 0; r < kProbeArgRows; ++r) put(i, r + 1, cases[i].rows[r]);
        }
        host::Texture argTexture = host::uploadTexture(args.data(), n, kRows);
        gl::RenderTarget target;
        std::vector<Vec4> out(cases.size(), Vec4{});
        if (argTexture.name != 0 && target.create(n, 1, GL_RGBA32F)) {
            gl::drawPass(
                "GLSL probe", target, m_shader, m_quad,
                // A sampler a case does not read still names a complete texture (the arguments).
                {{"args", argTexture.name},
                 {"inputTexture", inputTexture ? inputTexture : argTexture.name},
                 {"maskField", maskField ? maskField : argTexture.name}},
                setUniforms);
            GLint previousRead = 0;
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, target.framebuffer());
            glReadPixels(0, 0, n, 1, GL_RGBA, GL_FLOAT, out.data());
            glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
        }
        target.release();
        host::deleteTexture(argTexture);
        return out;
    }

    void release() {
        m_shader.release();
        m_quad.release();
    }

private:
    gl::Shader m_shader;
    gl::ScreenQuad m_quad;
};

}  // namespace tests::support
