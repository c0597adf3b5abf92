// Program variants of the main pass: the main program's text with the state of this frame
// fixed (Mode, Studio 3D, the inertia path, motion reveal, Volume 3D), so the compiler leaves
// out what that state switches off. The main program stays compiled and draws whenever the
// frame's variant is not ready; a variant is built a stage per frame once its state has held.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gl/ProgramKey.h"
#include "gl/Shader.h"

namespace fx {

enum class InertiaPath : std::uint8_t { Off, PerPixel, Precomputed };

// The state a variant is made for, decided by the same tests the main program makes at run
// time. An unset member is not part of the key (its feature is not built in, or the effect has
// no such parameter).
struct VariantState {
    std::optional<int> mode;             // option index of Mode
    std::optional<bool> studio3D;        // Studio_3D > 0.001
    std::optional<InertiaPath> inertia;  // Inertia > 0, then fxInertiaPre > 0.5
    std::optional<bool> reveal;          // Motion_Mode > 0.5 && Motion > 0.001
    std::optional<bool> volume3D;        // Volume_3D > 0.001
    bool operator==(const VariantState& o) const {
        return mode == o.mode && studio3D == o.studio3D && inertia == o.inertia && reveal == o.reveal &&
               volume3D == o.volume3D;
    }
    bool operator!=(const VariantState& o) const { return !(*this == o); }
};

// The state's program key: the uniforms a variant turns constant and their values. Only values
// that give the main program's result in that state: an option's exact index, 0 for a look that
// is off (the program tests it against its threshold and reads it nowhere else), the inertia
// path's fxInertiaPre on either side of its threshold.
gl::ProgramKey variantKey(const VariantState& state);

// The full program text of a state's variant; empty when the text declares a fixed uniform
// other than once (then the main program draws).
std::string variantProgramText(const std::string& mainProgramText, const VariantState& state);

class MainVariants {
public:
    // Frames a new state must hold before its variant is built: a slider swept across a
    // threshold or a list stepped through passes states that are gone a frame later.
    static constexpr int kHoldFrames = 3;
    // Variants an instance keeps; the longest unused goes first.
    static constexpr std::size_t kMaxVariants = 12;

    // The program this frame draws with: the state's variant when ready, else `mainProgram`.
    // Advances the one build in flight by one stage.
    gl::Shader& select(const VariantState& state, gl::Shader& mainProgram, const std::string& vertexText,
                         const std::string& mainProgramText);
    void release();
    // Off: every frame draws with the main program (tests compare the two).
    void setEnabled(bool on) { m_enabled = on; }

    // For tests and diagnostics.
    std::size_t readyCount() const;
    bool building() const { return m_building != nullptr; }

private:
    struct Slot {
        VariantState state;
        gl::Shader shader;
        gl::StagedBuild build;
        bool failed = false;
        std::uint64_t lastUsed = 0;
    };
    Slot* find(const VariantState& state);
    Slot& newSlot(const VariantState& state);

    std::vector<std::unique_ptr<Slot>> m_slots;
    Slot* m_building = nullptr;
    bool m_enabled = true;
    VariantState m_last;
    int m_held = 0;
    std::uint64_t m_frame = 0;
};

}  // namespace fx
