/*
 * Manages the lazily built half-pel planes of a picture, which several threads may ask for at
 * once. A new cache holds a picture pointer and pending flags; its buffers come with the first
 * EnsureHalfPelCacheCreated, and RunTwoHalfBuild then fills them in two halves.
 * MarkHalfPelCacheUnbuilt makes the contents stale but keeps the buffers. The geometry functions
 * read the picture anew at each call, so it must stay valid while the cache is in use.
 */
#include "base/half_pel_cache.h"

#include "base/atomics.h"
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

// No other thread may still use the cache, as its guard is destroyed first.
void DisposeHalfPelCache(HalfPelCache* c) {
    if (!c) return;
    MutexDestroy(c->guard);
    c->guard = nullptr;
    MemFree(c->blockSums.storage);
    c->blockSums = {};
    if (c->created) {
        FreeHalfPelCache(c);
        c->created = 0;
    }
}

Status EnsureHalfPelCacheCreated(HalfPelCache* c) {
    if (LoadAcquire(c->created)) return Status::kOk;
    MutexGuard lock(c->guard);
    // Another thread may have created the buffers while this one waited for the guard.
    if (LoadRelaxed(c->created)) return Status::kOk;
    if (Status s = CreateHalfPelCache(c, c->picture, c->structure); s != Status::kOk) return s;
    // The sizes CreateHalfPelCache allocated for.
    c->allocWidth16 = c->picture->alignedWidth;
    c->allocHeight16 =
        HasDoubledPlanes(c->structure) ? 2 * c->picture->alignedHeight : c->picture->alignedHeight;
    // Stored last, so that a thread that skips the guard sees the buffers and sizes complete. A
    // failed creation leaves it clear and the next call tries again.
    StoreRelease(c->created, 1);
    return Status::kOk;
}

void MarkHalfPelCacheUnbuilt(HalfPelCache* c) {
    c->blockedPending = 1;
    c->blockedPendingHalf[0] = c->blockedPendingHalf[1] = 1;
    c->planesPending = 1;
    c->planesPendingHalf[0] = c->planesPendingHalf[1] = 1;
    c->planeBuildArg = 0;
    c->borderPending = 1;
    c->blockedBandsDone = 0;
    c->blockSums.built = c->blockSums.refused = 0;
    // Raising the generation makes all band entries stale without touching them.
    if (++c->blockedGeneration == 0) {
        // Wrapped: entries of an old generation could read as built.
        for (uint32_t k = 0; k < c->blockedBandCount && c->blockedBandBuilt; ++k)
            c->blockedBandBuilt[k] = 0;
        c->blockedGeneration = 1;
    }
}

// Builds what is still pending and returns once both halves are complete. A half claimed by
// another thread is waited for only after the other half was tried, so two threads can share the
// work.
void RunTwoHalfBuild(HalfPelCache* c, Mutex* const locks[2], uint32_t pendingHalf[2],
                     uint32_t* pending, const HalfPelHalfBuilder builders[2]) {
    bool wait[2] = {false, false};
    for (int h = 0; h < 2; ++h) {
        if (!LoadAcquire(pendingHalf[h])) {
            wait[h] = true;
            continue;
        }
        MutexGuard lock(locks[h]);
        if (pendingHalf[h]) {
            // Cleared before the work: a thread that sees it clear waits on this mutex.
            StoreRelease(pendingHalf[h], 0u);
            builders[h](c);
        }
    }
    for (int h = 0; h < 2; ++h) {
        if (!wait[h]) continue;
        (void)MutexLock(locks[h]);
        (void)MutexUnlock(locks[h]);
    }
    StoreRelease(*pending, 0u);
}

HalfPelLines HalfPelCacheLines(const HalfPelCache* c) {
    const PictureBuffer* b = c->picture;
    const bool capable = b->decoderOwned != 0;
    const bool field = capable && (b->fieldView || c->parity != kHalfPelFrame);
    const bool bottom = capable && (b->bottomField || c->parity == kHalfPelBottom);
    HalfPelLines l;
    // With stride 64 and origin 1000, a bottom field starts at 1064 with pitch 128.
    l.pitch = field ? 2 * b->lumaStride : b->lumaStride;
    l.first = b->lumaOrigin + (field && bottom ? b->lumaStride : 0);
    l.fieldAddressing = field ? 1 : 0;
    return l;
}

// An aligned height of 1088 gives 68 rows for a frame and 34 for a field.
uint32_t HalfPelCacheMbRows(const HalfPelCache* c) {
    return c->parity == kHalfPelFrame ? c->picture->alignedHeight / 16
                                      : c->picture->alignedHeight / 32;
}

uint32_t HalfPelCacheMbWidth(const HalfPelCache* c) { return c->picture->alignedWidth / 16; }

bool HalfPelCacheFits(const HalfPelCache* c) {
    const PictureBuffer* b = c->picture;
    if (b->alignedWidth > c->allocWidth16) return false;
    // Lines of the storage the current view spans: field caches and field views address every
    // other line of the frame store but the buffers are sized in view lines.
    return 16 * HalfPelCacheMbRows(c) <= c->allocHeight16;
}

}  // namespace zx
