// Shared pieces of the analysis-pass GL tests: float images in and out of render targets, a CPU
// bilinear sampler that mirrors GL's linear filtering with clamp-to-edge, and a fixture that
// owns the programs and targets a case makes and releases them before the GL error check.
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>

#include "GlslTexts.h"
#include "gl/RenderTarget.h"
#include "gl/ScreenQuad.h"
#include "gl/Shader.h"
#include "tests/support/GlTestEnvironment.h"
#include "tests/support/ImageCompare.h"

namespace fieldtest {

using tests::support::Image;

struct V4 {
    float r = 0.f, g = 0.f, b = 0.f, a = 0.f;
    // Any index other than 0, 1 or 2 reads alpha, so an out-of-range channel goes unnoticed.
    float operator[](int c) const { return c == 0 ? r : c == 1 ? g : c == 2 ? b : a; }
};

// Coordinates past an edge repeat the border texel: x = -1 reads column 0, x = width reads column
// width - 1. bilinear() gets its clamp-to-edge from this. The image must not be empty, because
// std::clamp needs its upper bound at or above the lower.
inline V4 texelAt(const Image& im, int x, int y) {
    x = std::clamp(x, 0, im.width - 1);
    y = std::clamp(y, 0, im.height - 1);
    return {im.at(x, y, 0), im.at(x, y, 1), im.at(x, y, 2), im.at(x, y, 3)};
}

// Unlike texelAt() this does not clamp, so x and y must lie inside the image.
inline void setTexel(Image& im, int x, int y, const V4& v) {
    im.at(x, y, 0) = v.r;
    im.at(x, y, 1) = v.g;
    im.at(x, y, 2) = v.b;
    im.at(x, y, 3) = v.a;
}

// GL_LINEAR with GL_CLAMP_TO_EDGE at normalised (u, v).
inline V4 bilinear(const Image& im, float u, float v) {
    // Texel centres sit at half steps, hence the 0.5: with width 4, u = 0.375 gives x = 1, texel 1
    // alone, while u = 0.5 gives x = 1.5, an even mix of texels 1 and 2.
    const double x = static_cast<double>(u) * im.width - 0.5;
    const double y = static_cast<double>(v) * im.height - 0.5;
    // A bare cast would truncate towards zero: at u = 0, x is -0.5, which must give x0 = -1 and fx
    // = 0.5, not x0 = 0 and a negative weight.
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const V4 a = texelAt(im, x0, y0), b = texelAt(im, x0 + 1, y0);
    const V4 c = texelAt(im, x0, y0 + 1), d = texelAt(im, x0 + 1, y0 + 1);
    auto mixc = [&](int ch) {
        const double lo = a[ch] * (1 - fx) + b[ch] * fx;
        const double hi = c[ch] * (1 - fx) + d[ch] * fx;
        return static_cast<float>(lo * (1 - fy) + hi * fy);
    };
    return {mixc(0), mixc(1), mixc(2), mixc(3)};
}

inline float centre(int i, int n) { return (static_cast<float>(i) + 0.5f) / static_cast<float>(n); }

inline float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.f, 1.f);
    return t * t * (3.f - 2.f * t);
}

// t is not clamped, so values outside 0..1 extrapolate.
inline float mixf(float a, float b, float t) { return a + (b - a) * t; }

inline float luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// Evaluates a per-texel reference over a whole target.
template <class F>
Image referenceImage(int width, int height, F&& texelValue) {
    Image im = Image::filled(width, height, 0.f, 0.f, 0.f, 0.f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) setTexel(im, x, y, texelValue(x, y));
    return im;
}

class FieldPassTest : public tests::support::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        ASSERT_TRUE(m_quad.create());
    }
    void TearDown() override {
        // Released while the context is still current and before the base check, so an error
        // raised by a release also fails the case.
        for (auto& t : m_targets) t.release();
        for (auto& s : m_programs) s.release();
        m_quad.release();
        GlTest::TearDown();
    }

    gl::Shader& program(const std::string& fragmentText) {
        m_programs.emplace_back();
        // ASSERT_TRUE needs a function returning void, so a failed compile marks the case failed
        // but still hands back the shader.
        EXPECT_TRUE(m_programs.back().compile(fx::glsl::framework_vs, fragmentText));
        return m_programs.back();
    }

    gl::RenderTarget& target(int width, int height, GLenum format = GL_RGBA32F) {
        m_targets.emplace_back();
        EXPECT_TRUE(m_targets.back().create(width, height, format));
        return m_targets.back();
    }

    // A target holding `im` (linear filtering, clamp to edge, as every framework target).
    gl::RenderTarget& targetWith(const Image& im, GLenum format = GL_RGBA32F) {
        gl::RenderTarget& t = target(im.width, im.height, format);
        write(t, im);
        return t;
    }

    // The image must fit inside the target. The previous texture binding is put back so that an
    // upload between passes leaves the state as it was.
    static void write(const gl::RenderTarget& t, const Image& im) {
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glBindTexture(GL_TEXTURE_2D, t.texture());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, im.width, im.height, GL_RGBA, GL_FLOAT, im.rgba.data());
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    }

    static Image read(const gl::RenderTarget& t) {
        Image im = Image::filled(t.width(), t.height(), 0.f, 0.f, 0.f, 0.f);
        GLint previous = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer());
        glReadPixels(0, 0, t.width(), t.height(), GL_RGBA, GL_FLOAT, im.rgba.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
        return im;
    }

    gl::ScreenQuad m_quad;
    // A deque keeps references to its elements valid when it grows at the end, so what program()
    // and target() returned earlier stays usable; a vector could move the elements.
    std::deque<gl::Shader> m_programs;
    std::deque<gl::RenderTarget> m_targets;
};

}  // namespace fieldtest
