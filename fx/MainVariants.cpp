/*
 * Picks the program the main pass draws with: a variant whose text has this frame's state fixed as
 * constants, or the main program while there is none to use. Each state maps to a key, the key to
 * a program text, and the text to a slot that holds the shader and its staged build. A select call
 * first counts how long the state has held, then advances the running build, and only then looks
 * up or starts a variant.
 */
#include "fx/MainVariants.h"

#include <GL/glew.h>

#include <algorithm>

namespace fx {

// For example mode 3, Studio 3D off and the PerPixel path give Mode = 3, Studio_3D = 0 and
// fxInertiaPre = 0. A look that is on adds no constant, because its slider value must stay live;
// likewise Inertia is fixed only when it is off.
gl::ProgramKey variantKey(const VariantState& state) {
    gl::ProgramKey key;
    if (state.mode) key.constant("Mode", static_cast<float>(*state.mode));
    if (state.studio3D && !*state.studio3D) key.constant("Studio_3D", 0.f);
    if (state.inertia) {
        switch (*state.inertia) {
            case InertiaPath::Off:
                key.constant("Inertia", 0.f);
                break;
            case InertiaPath::PerPixel:
                key.constant("fxInertiaPre", 0.f);
                break;
            case InertiaPath::Precomputed:
                key.constant("fxInertiaPre", 1.f);
                break;
        }
    }
    if (state.reveal && !*state.reveal) key.constant("Motion_Mode", 0.f);
    if (state.volume3D && !*state.volume3D) key.constant("Volume_3D", 0.f);
    return key;
}

std::string variantProgramText(const std::string& mainProgramText, const VariantState& state) {
    return variantKey(state).apply(mainProgramText);
}

MainVariants::Slot* MainVariants::find(const VariantState& state) {
    for (auto& s : m_slots)
        if (s->state == state) return s.get();
    return nullptr;
}

// Slots are held by pointer, so the returned reference and m_building survive growth of the vector
// and the removal of other slots.
MainVariants::Slot& MainVariants::newSlot(const VariantState& state) {
    if (m_slots.size() >= kMaxVariants) {
        auto oldest = std::min_element(m_slots.begin(), m_slots.end(), [this](const auto& a, const auto& b) {
            // The build in flight is never the one to go.
            const bool aBusy = a.get() == m_building, bBusy = b.get() == m_building;
            // A busy slot sorts after an idle one, whatever their ages. A slot that has never
            // drawn, a failed one included, still has lastUsed 0 and goes before those that have.
            if (aBusy != bBusy) return bBusy;
            return a->lastUsed < b->lastUsed;
        });
        (*oldest)->shader.release();
        m_slots.erase(oldest);
    }
    m_slots.push_back(std::make_unique<Slot>());
    m_slots.back()->state = state;
    return *m_slots.back();
}

gl::Shader& MainVariants::select(const VariantState& state, gl::Shader& mainProgram,
                                   const std::string& vertexText, const std::string& mainProgramText) {
    if (!m_enabled) return mainProgram;
    ++m_frame;
    // m_held is 0 at the start and after release, which makes the next state count as new even if
    // it equals m_last.
    if (m_held > 0 && state == m_last) {
        ++m_held;
    } else {
        m_last = state;
        m_held = 1;
    }

    // One stage of the build in flight per frame; a frame never waits for the driver.
    if (m_building) {
        // Stepping before the lookup lets a build that becomes ready here draw in this same frame.
        const gl::StagedBuild::State s = m_building->build.step(m_building->shader);
        if (s == gl::StagedBuild::State::Failed) m_building->failed = true;
        if (s == gl::StagedBuild::State::Ready || s == gl::StagedBuild::State::Failed)
            m_building = nullptr;
    }

    Slot* slot = find(state);
    if (!slot) {
        // A variant another instance made is taken at once; a new one is built once the state has
        // held, and only one at a time.
        const bool firstFrame = m_held == 1;
        // With kHoldFrames at 3, a new state only tries the cache on its first frame, waits on the
        // second and may build on the third, or later if another build is still running.
        const bool buildNow = m_held >= kHoldFrames && !m_building;
        if (!firstFrame && !buildNow) return mainProgram;
        const std::string text = variantProgramText(mainProgramText, state);
        if (text.empty()) {
            // The failed slot is kept so that later frames find it and do not assemble the text
            // again.
            newSlot(state).failed = true;
            return mainProgram;
        }
        if (firstFrame) {
            // Trying the cache with a temporary shader means that a miss creates no slot and
            // evicts none.
            gl::Shader probe;
            if (!probe.takeCached(vertexText, text)) return mainProgram;
            probe.release();
        }
        slot = &newSlot(state);
        const gl::StagedBuild::State s = slot->build.start(slot->shader, vertexText, text);
        if (s == gl::StagedBuild::State::Failed) slot->failed = true;
        if (s != gl::StagedBuild::State::Ready) {
            if (s != gl::StagedBuild::State::Failed) m_building = slot;
            return mainProgram;
        }
    }
    if (slot->failed || slot == m_building || !slot->shader.isReady()) return mainProgram;
    // A variant the host deleted is dropped, not rebuilt in this frame.
    if (!slot->shader.isLive()) {
        // m_held is left alone, so a state that has already held long enough can start its rebuild
        // on the next frame.
        slot->shader.release();
        m_slots.erase(
            std::find_if(m_slots.begin(), m_slots.end(), [slot](const auto& s) { return s.get() == slot; }));
        return mainProgram;
    }
    slot->lastUsed = m_frame;
    return slot->shader;
}

// m_building points into the slots, so it must be cleared along with them.
void MainVariants::release() {
    for (auto& s : m_slots) {
        s->build.cancel();
        s->shader.release();
    }
    m_slots.clear();
    m_building = nullptr;
    m_held = 0;
}

std::size_t MainVariants::readyCount() const {
    return static_cast<std::size_t>(std::count_if(m_slots.begin(), m_slots.end(), [this](const auto& s) {
        return !s->failed && s.get() != m_building && s->shader.isReady();
    }));
}

}  // namespace fx
