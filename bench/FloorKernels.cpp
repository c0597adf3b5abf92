/*
 * Times how long the GPU needs for little more than the texture reads of a pass. timeFloorPass()
 * turns a FloorPass into shader text, links it, creates input textures of the stated sizes and
 * formats and hands them to timeKernel(), which draws into targets of its own and times the runs.
 * timeDebrisReplay() takes the same route with a fixed shader and the textures its caller
 * supplies. The timing functions need a current OpenGL context; those that only build text do not.
 */
#include "bench/FloorKernels.h"

#include "bench/Records.h"

// Without this define the header declares only function pointer types, and the direct gl calls
// below would not compile.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <utility>

namespace bench {

namespace {

// Integer texel offsets nearest the centre first, so n reads cover a compact neighbourhood as
// the real kernels' taps do, and no two reads of one texture share a texel (nothing to merge).
std::vector<std::pair<int, int>> spiral(int n) {
    std::vector<std::pair<int, int>> points;
    // Ring r is the square outline at distance r and adds 8r points, so the total runs 1, 9, 25.
    // For n = 21 three rings are built and the cut drops the four corners of the last one; for n =
    // 5 the centre and its four direct neighbours remain. n = 0 gives an empty list.
    for (int r = 0; static_cast<int>(points.size()) < n; ++r) {
        std::vector<std::pair<int, int>> ring;
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
                if (std::max(std::abs(x), std::abs(y)) == r) ring.emplace_back(x, y);
        // The nearest points of a ring come first, so the cut takes off its corners. Equal
        // distances stay in scan order, which keeps the shader text the same from run to run.
        std::stable_sort(ring.begin(), ring.end(), [](auto a, auto b) {
            return a.first * a.first + a.second * a.second < b.first * b.first + b.second * b.second;
        });
        points.insert(points.end(), ring.begin(), ring.end());
    }
    points.resize(static_cast<std::size_t>(n));
    return points;
}

// The corners come from gl_VertexID, so no vertex buffer is needed, but a draw must ask for
// exactly six vertices.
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
    // Only level 0 exists. The default minifying filter wants mipmaps and would leave the texture
    // incomplete, so the filter has to be set in both cases.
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
    // A deleted shader that is still attached lives on until its program is deleted, so both can
    // be released here whether or not the link succeeded.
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

// Goes inside main() as the extra of floorShaderText(), which supplies smearHash, the uniforms,
// acc and t0. Of 90 bands, one whose hash is not below smearAmount does no reads. In a dragged
// band the pixel itself is read once; if its alpha is not above 0.5, the loop steps sideways up to
// 15 times and stops at the first alpha above 0.5, so 1 to 16 reads in all. With smearAmount 1 the
// last step lies 0.105 to 0.455 of the width away.
std::string smearReplayText() {
    return R"(    {
        // Smear's look-back (segment.glsl), its reads only.
        float row = floor(uv.y * 90.0);
        if (smearHash(vec2(row, smearTick)) < smearAmount && !(texture(t0, uv).a > 0.5)) {
            float dir = smearHash(vec2(row, smearTick + 5.0)) < 0.5 ? -1.0 : 1.0;
            float rng = smearAmount * 0.35 * (0.3 + smearHash(vec2(row, smearTick + 1.0)));
            int k = 1;
            do {
                vec4 c = texture(t0, clamp(uv - vec2(dir * rng * float(k) / 15.0, 0.0), 0.0, 1.0));
                acc += c;
                if (c.a > 0.5) break;
                k++;
            } while (k < 16);
        }
    }
)";
}

// Every read is added to acc and acc goes to the outputs, because a compiler may remove a read
// whose result is unused. Reads are written out one per line with constant offsets, except for a
// row loop.
std::string floorShaderText(const FloorPass& pass, const std::string& extra) {
    std::string s = "#version 410 core\n";
    for (std::size_t i = 0; i < pass.inputs.size(); ++i)
        s += "uniform sampler2D t" + std::to_string(i) + ";\n";
    s += "in vec2 uv;\n";
    if (!extra.empty())
        // The effect's own band hash (common.glsl), so that the same bands drag.
        s += "uniform float smearAmount;\nuniform float smearTick;\n"
             "float smearHash(vec2 p)\n{\n    vec3 q = fract(vec3(p.x, p.y, p.x) * 0.1031);\n"
             "    q += dot(q, q.yzx + 33.33);\n    return fract((q.x + q.y) * q.z);\n}\n";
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
        // The step is one texel of this input, not of the target, so neighbouring taps stay a
        // whole texel apart whatever the size ratio.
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
    s += extra;
    char scale[32];
    // Dividing by the counted reads turns the sum into an average: 25 reads give a factor of 0.04.
    // Reads in extra are not in total, and a pass without inputs uses 1 to avoid dividing by zero.
    std::snprintf(scale, sizeof scale, "%.9g", total > 0 ? 1.0 / total : 1.0);
    for (int k = 0; k < pass.outputs; ++k)
        s += "    fragColor" + std::to_string(k) + " = acc * " + scale +
             (k ? " + " + std::to_string(k) + ".0" : "") + ";\n";
    return s + "}\n";
}

namespace {

struct Bound {
    GLuint texture;
    const char* sampler;  // uniform name
};

// Draws `program` over a width x height target of `format` (with `outputs` colour attachments)
// with the textures bound, `warmup` times untimed and `runs` times timed: drained before and
// after, wall clock between, the time-elapsed query's reading kept beside it.
FloorTiming timeKernel(GLuint program, const std::vector<Bound>& textures, int width, int height,
                       TexFormat format, int outputs, int warmup, int runs,
                       const std::function<void(GLuint)>& setUniforms) {
    FloorTiming result;
    outputs = std::max(1, outputs);
    std::vector<GLuint> targets(static_cast<std::size_t>(outputs));
    std::vector<GLenum> attachments;
    glGenTextures(outputs, targets.data());
    GLuint fbo = 0, vao = 0, query = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    for (int k = 0; k < outputs; ++k) {
        glBindTexture(GL_TEXTURE_2D, targets[k]);
        glTexStorage2D(GL_TEXTURE_2D, 1, internalFormat(format), width, height);
        attachments.push_back(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(k));
        glFramebufferTexture2D(GL_FRAMEBUFFER, attachments.back(), GL_TEXTURE_2D, targets[k], 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // A new framebuffer writes only to attachment 0 until told otherwise; without this the second
    // physics output would be discarded.
    glDrawBuffers(outputs, attachments.data());
    glGenVertexArrays(1, &vao);
    glGenQueries(1, &query);

    glViewport(0, 0, width, height);
    glUseProgram(program);
    glBindVertexArray(vao);
    // Texture i goes to unit i. The program is already current, which glUniform needs, and a
    // sampler the compiler removed has location -1, which glUniform1i ignores.
    for (std::size_t i = 0; i < textures.size(); ++i) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, textures[i].texture);
        glUniform1i(glGetUniformLocation(program, textures[i].sampler), static_cast<GLint>(i));
    }
    if (setUniforms) setUniforms(program);
    for (int i = 0; i < warmup; ++i) glDrawArrays(GL_TRIANGLES, 0, 6);
    // Waits for the untimed draws, so that none of their work falls into the first timed run.
    glFinish();
    std::vector<double> ms;
    std::vector<double> queryMs;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        glBeginQuery(GL_TIME_ELAPSED, query);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glEndQuery(GL_TIME_ELAPSED);
        // The draw call only queues work, so the clock is read after this wait. The query result
        // is fetched later still, outside the measured time.
        glFinish();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        GLuint64 ns = 0;
        glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
        queryMs.push_back(static_cast<double>(ns) / 1e6);
    }
    result.ms = medianOf(ms);
    result.queryMs = medianOf(queryMs);
    // GL keeps an error until it is asked for, so this also catches one from creating the targets
    // or the input textures.
    result.ok = glGetError() == GL_NO_ERROR;
    if (!result.ok) result.error = "GL error while drawing";

    // Bindings go back to 0, but the viewport stays at the target's size, so a caller that draws
    // afterwards has to set its own.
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
    return result;
}

}  // namespace

FloorTiming timeFloorPass(const FloorPass& pass, int warmup, int runs, const SmearReplay* smear) {
    FloorTiming result;
    GLuint program = link(floorShaderText(pass, smear ? smearReplayText() : ""), result.error);
    if (!program) return result;
    std::vector<GLuint> names;
    std::vector<std::string> samplers;
    for (std::size_t i = 0; i < pass.inputs.size(); ++i) {
        const FloorInput& in = pass.inputs[i];
        // A smear replay reads the caller's picture as input 0. The 0 keeps the list in step with
        // the inputs and marks the entry that must not be deleted at the end.
        names.push_back(i == 0 && smear ? 0u : makeTexture(in.width, in.height, in.format, in.linear));
        samplers.push_back("t" + std::to_string(i));
    }
    // The c_str() pointers are taken only now that samplers is complete: a vector that grows moves
    // its strings, and short strings may keep their characters inside the object.
    std::vector<Bound> bound;
    for (std::size_t i = 0; i < names.size(); ++i)
        bound.push_back({i == 0 && smear ? smear->input : names[i], samplers[i].c_str()});
    result = timeKernel(program, bound, pass.width, pass.height, pass.format, pass.outputs, warmup, runs,
                        [&](GLuint p) {
                            if (!smear) return;
                            glUniform1f(glGetUniformLocation(p, "smearAmount"), smear->amount);
                            glUniform1f(glGetUniformLocation(p, "smearTick"), smear->tick);
                        });
    for (GLuint n : names)
        if (n) glDeleteTextures(1, &n);
    glDeleteProgram(program);
    return result;
}

// A pixel reads the effect once and two bin texels for its 16x16 tile, then one table row per
// piece listed there to compare the squared distance with the limit in r.z. Only a pixel with a
// near piece pays for five more effect taps, and each near piece for kRows rows and, with kAtlas,
// a tile read. Shadow bits count only where uv.y is below 0.08.
std::string debrisReplayShaderText(const DebrisReads& reads) {
    std::string s = "#version 410 core\n";
    s += "const int kRows = " + std::to_string(reads.rowsPerPiece) + ";\n";
    s += std::string("const bool kAtlas = ") + (reads.atlasPerPiece ? "true" : "false") + ";\n";
    // A piece set is 96 bits in three words: piece 37 is bit 5 of y, since 37 >> 5 is 1 and 37 &
    // 31 is 5, and its atlas tile is column 1, row 3. takeLowest() clears the bit it returns and
    // must not get an empty set, so each loop is entered only after a test.
    s += R"(uniform sampler2D effectTex;
uniform sampler2D atlasTex;
uniform sampler2D tableTex;
uniform usampler2D binTex;
uniform float aspect;
in vec2 uv;
out vec4 fragColor;

int takeLowest(inout uvec3 set)
{
    int i;
    if (set.x != 0u) {
        i = findLSB(set.x);
        set.x &= set.x - 1u;
    } else if (set.y != 0u) {
        i = 32 + findLSB(set.y);
        set.y &= set.y - 1u;
    } else {
        i = 64 + findLSB(set.z);
        set.z &= set.z - 1u;
    }
    return i;
}

void main()
{
    vec4 acc = texture(effectTex, uv);
    vec2 P = vec2(uv.x * aspect, uv.y);
    ivec2 tiles = textureSize(binTex, 0) / ivec2(1, 2);
    ivec2 t = clamp(ivec2(gl_FragCoord.xy) / 16, ivec2(0), tiles - 1);
    uvec3 reach = texelFetch(binTex, t, 0).xyz;
    uvec3 shadows = texelFetch(binTex, ivec2(t.x, t.y + tiles.y), 0).xyz;
    if (!(uv.y < 0.08)) shadows = uvec3(0u);
    if (any(notEqual(shadows, uvec3(0u)))) do {
        acc += texelFetch(tableTex, ivec2(takeLowest(shadows), 1), 0);
    } while (any(notEqual(shadows, uvec3(0u))));
    uvec3 near = uvec3(0u);
    if (any(notEqual(reach, uvec3(0u)))) do {
        int i = takeLowest(reach);
        vec4 r = texelFetch(tableTex, ivec2(i, 0), 0);
        vec2 d = P - r.xy;
        if (dot(d, d) <= r.z) near |= uvec3(equal(uvec3(uint(i) >> 5u), uvec3(0u, 1u, 2u))) << uint(i & 31);
    } while (any(notEqual(reach, uvec3(0u))));
    if (any(notEqual(near, uvec3(0u)))) {
        acc += texture(effectTex, uv + vec2(0.03, 0.0)) + texture(effectTex, uv - vec2(0.03, 0.0)) +
               texture(effectTex, uv + vec2(0.0, 0.05)) + texture(effectTex, uv - vec2(0.0, 0.05)) +
               texture(effectTex, vec2(uv.x, 0.04));
        do {
            int i = takeLowest(near);
            for (int k = 0; k < kRows; k++) acc += texelFetch(tableTex, ivec2(i, k), 0);
            if (kAtlas) acc += texture(atlasTex, (vec2(mod(float(i), 12.0), floor(float(i) / 12.0)) + uv) / vec2(12.0, 8.0));
        } while (any(notEqual(near, uvec3(0u))));
    }
    fragColor = acc * 1e-3;
}
)";
    return s;
}

FloorTiming timeDebrisReplay(const DebrisReplay& replay, int warmup, int runs) {
    FloorTiming result;
    // 0 is no texture name, and a positive height keeps the aspect division below valid.
    if (!replay.effect || !replay.atlas || !replay.table || !replay.bins || replay.width <= 0 || replay.height <= 0) {
        result.error = "the plug-in's debris textures were not found";
        return result;
    }
    GLuint program = link(debrisReplayShaderText(replay.reads), result.error);
    if (!program) return result;
    const float aspect = static_cast<float>(replay.width) / static_cast<float>(replay.height);
    result = timeKernel(program,
                        {{replay.effect, "effectTex"}, {replay.atlas, "atlasTex"}, {replay.table, "tableTex"},
                         {replay.bins, "binTex"}},
                        replay.width, replay.height, TexFormat::Rgba8, 1, warmup, runs,
                        [&](GLuint p) { glUniform1f(glGetUniformLocation(p, "aspect"), aspect); });
    // Only the program is made here; the four textures stay with the caller.
    glDeleteProgram(program);
    return result;
}

}  // namespace bench
