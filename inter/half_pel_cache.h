// The per-picture half-sample cache: the three 6-tap half-sample planes and the
// macroblock-blocked copy of a reference picture, with the guards that let the lazy
// builders construct them once. The storage is made by CreateHalfPelCache (picture_buffer.h).
#pragma once

#include <cstdint>

#include "base/status.h"
#include "base/thread.h"

namespace zx {

struct PictureBuffer;

enum HalfPelPlane : uint32_t {
    kHalfPelHorizontal = 0,
    kHalfPelVertical = 1,
    kHalfPelCentre = 2,
};

struct HalfPelCache {
    uint8_t created;  // 1 once the storage exists; read without the guard, set under it
    uint32_t structure;
    Mutex* guard;
    const PictureBuffer* picture;
    uint8_t* blocked;  // per macroblock: full, horizontal, vertical and centre 16x16 blocks
    uint32_t blockedRowBytes;
    uint32_t parity;  // 0 frame, 1 or 2 one field
    Mutex* blockedLock[2];
    uint32_t blockedPending;  // 1 = not yet built
    uint32_t blockedPendingHalf[2];
    uint8_t* lumaOrigin;
    uint8_t* planes[3];  // indexed by HalfPelPlane
    Mutex* planeLock[2];
    uint32_t planesPending;
    uint32_t planesPendingHalf[2];
    uint32_t planeBuildArg;  // handed by the plane builders to their kernel; 0 when unbuilt
};

// A new cache without storage, or null when memory runs out. The caller sets the parity.
HalfPelCache* NewHalfPelCache(const PictureBuffer* picture, uint32_t structure);
// Accepts null. Frees the storage when it exists and the guard; the record itself is freed by
// the caller with MemFree.
void DisposeHalfPelCache(HalfPelCache* cache);
// Creates the storage once; concurrent callers wait for the first. kNoMemory leaves the cache
// without storage so that a later call may try again.
Status EnsureHalfPelCacheCreated(HalfPelCache* cache);
// All six pending flags 1 and the builder word 0, so the lazy builders rebuild for new content
// or geometry.
void MarkHalfPelCacheUnbuilt(HalfPelCache* cache);

}  // namespace zx
