// Shared pieces of the debris GL tests: a piece state held as four one-row images, the programs
// and the piece table as a frame makes them, and the check that a colour is a valid
// premultiplied one.
#pragma once

#include <cmath>

#include "fx/debris/Debris.h"
#include "fx/debris/DebrisTexts.h"
#include "fx/debris/MaterialBlock.h"
#include "tests/support/FieldGLTestKit.h"

namespace debristest {

using fieldtest::V4;

// s0..s3 of all pieces, every piece dead until set.
struct PieceState {
    tests::support::Image s[fx::debris::kStateTextures];
    PieceState() {
        for (tests::support::Image& im : s) im = tests::support::Image::filled(fx::debris::kPieceCount, 1, 0.f, 0.f, 0.f, 0.f);
    }
    void set(int i, const V4& s0, const V4& s1, const V4& s2, const V4& s3) {
        fieldtest::setTexel(s[0], i, 0, s0);
        fieldtest::setTexel(s[1], i, 0, s1);
        fieldtest::setTexel(s[2], i, 0, s2);
        fieldtest::setTexel(s[3], i, 0, s3);
    }
    V4 get(int texture, int i) const { return fieldtest::texelAt(s[texture], i, 0); }
};

// A field-pass fixture with the debris programs as the plug-in assembles them and the material
// block they read.
class DebrisPassTest : public fieldtest::FieldPassTest {
protected:
    void TearDown() override {
        m_block.release();
        FieldPassTest::TearDown();
    }
    // The block filled with the row (mCollide scaled by `collide`); its buffer.
    std::uint32_t materialBlock(const fx::debris::Material& m, float collide = 1.f) {
        // Sized as the programs that read it report (every debris program declares the same block).
        EXPECT_TRUE(m_block.ensure(fx::debris::materialBlockBytes(compositeProgram(m))));
        m_block.fill(m, collide);
        return m_block.buffer();
    }
    // A 1 x 1 unsigned texture for the bin sampler of a composite drawn without bins.
    std::uint32_t noBins() {
        if (!m_noBins) m_noBins = target(1, 1, GL_RGBA32UI).texture();
        return m_noBins;
    }
    // The composite program of the material's shape, built once per test.
    gl::Shader& compositeProgram(const fx::debris::Material& m) {
        gl::Shader*& p = m_composite[fx::debris::compositeVariantOf(m)];
        if (!p) p = &program(fx::debris::compositeText(m).c_str());
        return *p;
    }

    // The table program of the material's composite program, built once per test.
    gl::Shader& tableProgram(const fx::debris::Material& m) {
        gl::Shader*& p = m_table[fx::debris::compositeVariantOf(m)];
        if (!p) p = &program(fx::debris::tableText(m).c_str());
        return *p;
    }
    // The piece table of these pieces for the material, as a frame writes it before the bins and
    // the composite read it (with `tableShader`, the material's own table program by default).
    std::uint32_t pieceTable(const fx::debris::Material& m, const std::uint32_t (&state)[fx::debris::kStateTextures],
                             std::uint32_t atlas, const fx::debris::TableUniforms& u,
                             gl::Shader* tableShader = nullptr) {
        gl::RenderTarget& t = target(fx::debris::kPieceCount, fx::debris::kTableRows);
        fx::debris::TableInputs in;
        for (int s = 0; s < fx::debris::kStateTextures; ++s) in.state[s] = state[s];
        in.atlas = atlas;
        in.material = materialBlock(m);
        gl::ScopedViewport keep;
        fx::debris::tablePass(tableShader ? *tableShader : tableProgram(m), m_quad, t, in, u);
        return t.texture();
    }

    fx::debris::MaterialBlock m_block;
    std::uint32_t m_noBins = 0;
    gl::Shader* m_composite[fx::debris::kCompositeVariants] = {};
    gl::Shader* m_table[fx::debris::kCompositeVariants] = {};
};

inline bool isValidPremultiplied(const V4& p) {
    for (int c = 0; c < 4; ++c)
        if (!std::isfinite(p[c])) return false;
    return p.a >= 0.f && p.a <= 1.f && p.r >= 0.f && p.g >= 0.f && p.b >= 0.f && p.r <= p.a && p.g <= p.a &&
           p.b <= p.a;
}

}  // namespace debristest
