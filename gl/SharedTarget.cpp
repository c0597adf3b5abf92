/*
 * Keeps one process-wide list of reference-counted render targets and hands out pointers to its
 * records. A request keeps the slot's record if it still fits, else joins a matching one, and
 * creates a target only when neither exists. Each release undoes one acquire.
 */
#include "gl/SharedTarget.h"

#include <GL/glew.h>

#include <algorithm>
#include <vector>

namespace gl {

namespace {

std::vector<SharedTarget*>& registry() {
    static auto* r = new std::vector<SharedTarget*>();  // never destroyed
    return *r;
}

bool matches(const SharedTarget* rec, ContextHandle ctx, int w, int h) {
    return rec && rec->context == ctx && rec->width == w && rec->height == h && rec->format == GL_RGBA8 &&
           rec->target.valid();
}

}  // namespace

bool acquireShared(SharedSlot& slot, int width, int height, std::string_view label) {
    const ContextHandle ctx = currentContext();
    if (matches(slot, ctx, width, height)) return true;
    // Emptied before the search, so every failure below leaves the slot null, with its old
    // reference already given back.
    releaseShared(slot);
    for (SharedTarget* rec : registry()) {
        if (matches(rec, ctx, width, height)) {
            ++rec->refCount;
            slot = rec;
            return true;
        }
    }
    auto* rec = new SharedTarget();
    rec->context = ctx;
    rec->width = width;
    rec->height = height;
    rec->format = GL_RGBA8;
    if (!rec->target.create(width, height, GL_RGBA8, label)) {
        rec->target.release();
        delete rec;
        return false;
    }
    // Listed only once creation succeeded; refCount starts at 1, which counts this slot.
    registry().push_back(rec);
    slot = rec;
    return true;
}

void releaseShared(SharedSlot& slot) {
    SharedTarget* rec = slot;
    slot = nullptr;
    if (!rec) return;
    // Tests the count before the decrement: 2 returns and leaves 1, while 1 goes on to delete.
    if (rec->refCount-- > 1) return;
    auto& r = registry();
    auto it = std::find(r.begin(), r.end(), rec);
    if (it != r.end()) r.erase(it);
    // GL names belong to the record's context; from another context they would name someone
    // else's objects, so they are left to die with their context.
    if (currentContext() == rec->context) rec->target.release();
    delete rec;
}

std::size_t sharedRegistrySize() { return registry().size(); }

}  // namespace gl
