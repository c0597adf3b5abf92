// Reference-counted GL_RGBA8 targets shared by instances that need the same size in the same
// GL context (the render-scale and debris composition targets). Unlocked: hosts render all
// instances from one thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "gl/ContextId.h"
#include "gl/RenderTarget.h"

namespace gl {

struct SharedTarget {
    ContextHandle context = nullptr;
    int width = 0;
    int height = 0;
    std::uint32_t format = 0;
    int refCount = 1;
    RenderTarget target;
};

// A holder's slot: null or one registry record.
using SharedSlot = SharedTarget*;

// Makes the slot hold a target of this size in the current context; false leaves it empty. A
// target made here carries `label`; one found in the registry keeps its maker's.
bool acquireShared(SharedSlot& slot, int width, int height, std::string_view label = {});
// Drops the slot's reference; the last holder deletes the target.
void releaseShared(SharedSlot& slot);

// Inspection for tests.
std::size_t sharedRegistrySize();

}  // namespace gl
