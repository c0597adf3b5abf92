// The material row as one std140 uniform block ("DebrisMaterial" in the piece text), filled once
// per frame and shared by the simulation, bin and composite programs.
#pragma once

#include <cstdint>

#include "fx/debris/Materials.h"
#include "gl/Shader.h"

namespace fx::debris {

// Every member of the block is a four-byte scalar in the order of Material, so std140 lays it
// out exactly as the struct: the row is uploaded as it is. The block's size is what the programs
// report (std140 rounds it up to 16 bytes), never less than the row.
constexpr int kMaterialBlockBytes = static_cast<int>(sizeof(Material));
// The binding point the debris programs read the block from while they draw.
constexpr std::uint32_t kMaterialBlockBinding = 0;

class MaterialBlock {
public:
    MaterialBlock() = default;
    MaterialBlock(const MaterialBlock&) = delete;
    MaterialBlock& operator=(const MaterialBlock&) = delete;
    ~MaterialBlock() = default;

    // Makes the buffer, at least `blockBytes` (the largest GL_UNIFORM_BLOCK_DATA_SIZE of the
    // programs that read it) and never less than the row; grows it when a program needs more.
    // False when it cannot be made.
    bool ensure(int blockBytes);
    // Safe when never made and safe twice.
    void release();
    // The row with mCollide scaled by the Collide parameter. Restores the caller's binding.
    void fill(const Material& m, float collide);

    bool valid() const { return m_buffer != 0; }
    std::uint32_t buffer() const { return m_buffer; }
    int bytes() const { return m_bytes; }

private:
    std::uint32_t m_buffer = 0;
    int m_bytes = 0;
};

// The program's GL_UNIFORM_BLOCK_DATA_SIZE of the material block; 0 without the block (or
// without a program).
int materialBlockBytes(gl::Shader& shader);

}  // namespace fx::debris
