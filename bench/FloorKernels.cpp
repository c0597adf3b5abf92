#include "bench/FloorKernels.h"

#include "bench/Records.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace bench {

namespace {

// Integer texel offsets nearest the centre first, so n reads cover a compact neighbourhood as
// the real kernels' taps do, and no two reads of one texture share a texel (nothing to merge).
std::vector<std::pair<int, int>> spiral(int n) {
    std::vector<std::pair<int, int>> points;
    for (int r = 0; static_cast<int>(points.size()) < n; ++r) {
        std::vector<std::pair<int, int>> ring;
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (std::max(std::abs(x), std::abs(y)) == r) ring.emplace_back(x, y);
        std::stable_sort(ring.begin(), ring.end(), [](auto a, auto b) {
            return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second;
        });
        points.insert(points.end(), ring.begin(), ring.end());
    }
    points.resize(static_cast<std::size_t>(n));
    return points;
}

const char* kVertex = R"(#version 410 core
out vec2 uv;
void main()
{
    // Two triangles over the target, as the plug-in's screen quad.
    const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(0, 1), vec2(1, 0), vec2(1, 1));
    uv = corners[gl_VertexID];
    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
)";

GLenum internalFormat(TexFormat f) {
    switch (f) {
        case TexFormat::Rgba8:
            return GL_RGBA8;
        case TexFormat::Rgba16F:
            return GL_RGBA16F;
        case TexFormat::Rgba32F:
            return GL_RGBA32F;
    }
    return GL_RGBA8;
}

GLuint makeTexture(int w, int h, TexFormat f, bool linear) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // Content does not change the cost of a read; a plain ramp keeps it from being all zero.
    std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>(i % 251) / 251.f;
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat(f)), w, h, 0, GL_RGBA, GL_FLOAT,
                 px.data());
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

GLuint compile(GLenum type, const std::string& text, std::string& error) {
    GLuint s = glCreateShader(type);
    const char* src = text.c_str();
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        error = log;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint link(const std::string& fragment, std::string& error) {
    GLuint vs = compile(GL_VERTEX_SHADER, kVertex, error);
    if (!vs) return 0;
    GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, error);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetProgramInfoLog(p, sizeof log, nullptr, log);
        error = log;
        glDeleteProgram(p);
        return 0;
    }
    return p;
}

}  // namespace

std::string floorShaderText(const FloorPass& pass) {
    std::string s = "#version 410 core\n";
    for (std::size_t i = 0; i < pass.inputs.size(); ++i)
        s += "uniform sampler2D t" + std::to_string(i) + ";\n";
    s += "in vec2 uv;\n";
    for (int k = 0; k < pass.outputs; ++k)
        s += "layout(location = " + std::to_string(k) + ") out vec4 fragColor" + std::to_string(k) + ";\n";
    s += "void main()\n{\n    vec4 acc = vec4(0.0);\n";
    int total = 0;
    for (std::size_t i = 0; i < pass.inputs.size(); ++i) {
        const FloorInput& in = pass.inputs[i];
        const std::string t = "t" + std::to_string(i);
        total += in.reads;
        if (in.rowLoop) {
            s += "    for (int i = 0; i < " + std::to_string(in.reads) + "; i++) acc += texelFetch(" + t +
                 ", ivec2(i, 0), 0);\n";
            continue;
        }
        char texel[96];
        std::snprintf(texel, sizeof texel, "    vec2 e%zu = vec2(%.9g, %.9g);\n", i, 1.0 / in.width,
                      1.0 / in.height);
        s += texel;
        for (const auto& o : spiral(in.reads)) {
            char line[128];
            std::snprintf(line, sizeof line, "    acc += texture(%s, uv + vec2(%d.0, %d.0) * e%zu);\n",
                          t.c_str(), o.first, o.second, i);
            s += line;
        }
    }
    char scale[32];
    std::snprintf(scale, sizeof scale, "%.9g", total > 0 ? 1.0 / total : 1.0);
    for (int k = 0; k < pass.outputs; ++k)
        s += "    fragColor" + std::to_string(k) + " = acc * " + scale +
             (k ? " + " + std::to_string(k) + ".0" : "") + ";\n";
    return s + "}\n";
}

FloorTiming timeFloorPass(const FloorPass& pass, int warmup, int runs) {
    FloorTiming result;
    GLuint program = link(floorShaderText(pass), result.error);
    if (!program) return result;

    std::vector<GLuint> textures;
    for (const FloorInput& in : pass.inputs)
        textures.push_back(makeTexture(in.width, in.height, in.format, in.linear));
    const int outputs = std::max(1, pass.outputs);
    std::vector<GLuint> targets(static_cast<std::size_t>(outputs));
    std::vector<GLenum> attachments;
    glGenTextures(outputs, targets.data());
    GLuint fbo = 0, vao = 0, query = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    for (int k = 0; k < outputs; ++k) {
        glBindTexture(GL_TEXTURE_2D, targets[k]);
        glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat(pass.format), pass.width, pass.height);
        attachments.push_back(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(k));
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachments.back(), GL_TEXTURE_2D, targets[k], 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDrawBuffers(outputs, attachments.data());
    glGenVertexArrays(1, &vao);
    glGenQueries(1, &query);

    glViewport(0, 0, pass.width, pass.height);
    glUseProgram(program);
    glBindVertexArray(vao);
    for (std::size_t i = 0; i < textures.size(); ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glUniform1i(glGetUniformLocation(program, ("t" + std::to_string(i)).c_str()), static_cast<GLint>(i));
    }
    for (int i = 0; i < warmup; ++i) glDrawArrays(GL_TRIANGLES, 0, 6);
    glFinish();
    std::vector<double> ms;
    std::vector<double> queryMs;
    for (int i = 0; i < runs; ++i) {
        // Timed as the plug-in's sections are: drained before and after, wall clock between,
        // with the time-elapsed query's reading kept beside it.
        const auto t0 = std::chrono::steady_clock::now();
        glBeginQuery(GL_TIME_ELAPSED, query);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glEndQuery(GL_TIME_ELAPSED);
        glFinish();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        GLuint64 ns = 0;
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
        queryMs.push_back(static_cast<double>(ns) / 1e6);
    }
    result.ms = medianOf(ms);
    result.queryMs = medianOf(queryMs);
    result.ok = glGetError() == GL_NO_ERROR;
    if (!result.ok) result.error = "GL error while drawing";

    for (std::size_t i = 0; i < textures.size(); ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteQueries(1, &query);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(outputs, targets.data());
    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    glDeleteProgram(program);
    return result;
}

}  // namespace bench
