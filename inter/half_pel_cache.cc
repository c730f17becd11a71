/*
 * Manages the life of a half-sample cache: the record is made first, its storage on first demand,
 * and the pending flags tell later builders that nothing is built yet.
 */
#include "inter/half_pel_cache.h"

#include <atomic>

#include "base/memory.h"
#include "base/picture_buffer.h"

namespace zx {

HalfPelCache* NewHalfPelCache(const PictureBuffer* picture, uint32_t structure) {
    auto* c = static_cast<HalfPelCache*>(MemCalloc(sizeof(HalfPelCache)));
    if (!c) return nullptr;
    c->guard = MutexCreate();
    if (!c->guard) {
        MemFree(c);
        return nullptr;
    }
    c->picture = picture;
    c->structure = structure;
    MarkHalfPelCacheUnbuilt(c);
    return c;
}

void DisposeHalfPelCache(HalfPelCache* c) {
    if (!c) return;
    // The guard goes without being taken, so no other thread may still be using the cache.
    MutexDestroy(c->guard);
    c->guard = nullptr;
    if (c->created) {
        FreeHalfPelCache(c);
        c->created = 0;
    }
}

Status EnsureHalfPelCacheCreated(HalfPelCache* c) {
    std::atomic_ref<uint8_t> created(c->created);
    if (created.load(std::memory_order_acquire)) return Status::kOk;
    MutexGuard lock(c->guard);
    // Another thread may have created the storage during the wait for the guard. The release store
    // pairs with the acquire load, so a reader that sees 1 also sees the finished storage.
    if (created.load(std::memory_order_relaxed)) return Status::kOk;
    if (Status s = CreateHalfPelCache(c, c->picture, c->structure); s != Status::kOk) return s;
    created.store(1, std::memory_order_release);
    return Status::kOk;
}

void MarkHalfPelCacheUnbuilt(HalfPelCache* c) {
    c->blockedPending = 1;
    c->blockedPendingHalf[0] = c->blockedPendingHalf[1] = 1;
    c->planesPending = 1;
    c->planesPendingHalf[0] = c->planesPendingHalf[1] = 1;
    c->planeBuildArg = 0;
}

}  // namespace zx
