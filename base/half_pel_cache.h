// The per-picture half-sample cache: the three 6-tap half-sample planes and the
// macroblock-blocked copy of a reference picture, with the guards that let the lazy
// builders construct them once. The storage is made by CreateHalfPelCache (picture_buffer.h).
//
// Each layout is built in two halves (upper and lower macroblock rows). A half is built by the
// one thread that clears its pending flag under the half's mutex; a thread that finds the flag
// clear takes and drops that mutex to wait for a build in progress. The layout's any-pending
// flag is cleared (release) once both halves are complete, so a reader that sees it clear
// (acquire) may read the whole layout without locking.
#pragma once

#include <cstdint>

#include "base/atomics.h"
#include "base/status.h"
#include "base/thread.h"

namespace zx {

struct PictureBuffer;

enum HalfPelPlane : uint32_t {
    kHalfPelHorizontal = 0,
    kHalfPelVertical = 1,
    kHalfPelCentre = 2,
};

// Field select of a cache.
enum HalfPelParity : uint32_t {
    kHalfPelFrame = 0,
    kHalfPelBottom = 1,
    kHalfPelTop = 2,
};

// The 4x4 block sums of a cache's full-sample plane, for a user that bounds SADs by them: made
// and built by that user, freed with the cache. origin[y x stride + x] is the sum of the 4x4
// samples at luma + y x lumaStride + x, for -32 <= x < xEnd and -32 <= y < yEnd.
struct BlockSumPlane {
    uint16_t* storage;
    uint32_t capacity;  // elements
    uint16_t* origin;
    uint16_t* eights;  // 8x8 sums at the same positions (x < xEnd - 4, y < yEnd - 4)
    const uint8_t* luma;
    uint32_t stride;
    int32_t xEnd;
    int32_t yEnd;
    uint32_t built;    // 1 once built for the current content (release); re-arming clears it
    uint32_t refused;  // 1 once a build was refused for the current content
};

struct HalfPelCache {
    uint8_t created;  // 1 once the storage exists; read without the guard, set under it
    uint32_t structure;
    Mutex* guard;
    const PictureBuffer* picture;
    uint8_t* blocked;  // per macroblock: full, horizontal, vertical and centre 16x16 blocks
    uint32_t blockedRowBytes;
    uint32_t parity;  // HalfPelParity
    Mutex* blockedLock[2];
    uint32_t blockedPending;  // 1 = not yet built
    uint32_t blockedPendingHalf[2];
    uint8_t* lumaOrigin;
    uint8_t* planes[3];  // indexed by HalfPelPlane
    Mutex* planeLock[2];
    uint32_t planesPending;
    uint32_t planesPendingHalf[2];
    // Nonzero: a planar half build pads the luma border only (pad-only use of the lookahead).
    uint32_t planeBuildArg;
    // 1 until the luma border has been padded for the planar build of the current content;
    // padded once, before either planar half filters, so the halves never race on the border.
    uint32_t borderPending;
    // Geometry the storage was made for: builds of a larger view are refused.
    uint32_t allocWidth16;
    uint32_t allocHeight16;  // luma lines of the tallest view (doubled for field structures)
    // Band-wise build of the blocked layout. Band k is the buffer row of picture macroblock
    // row k, with the two border rows above for the first band and the two below for the last.
    // Entry k equals blockedGeneration once band k is built for the current content; re-arming
    // moves the generation on, so that every band reads as pending again without a pass over
    // the entries. blockedBandsDone counts the bands built for the current generation.
    uint32_t* blockedBandBuilt;  // allocHeight16 / 16 entries
    uint32_t blockedBandCount;
    uint32_t blockedGeneration;
    uint32_t blockedBandsDone;
    BlockSumPlane blockSums;
};

// A new cache without storage, or null when memory runs out. The caller sets the parity.
HalfPelCache* NewHalfPelCache(const PictureBuffer* picture, uint32_t structure);
// Accepts null. Frees the storage when it exists and the guard; the record itself is freed by
// the caller with MemFree.
void DisposeHalfPelCache(HalfPelCache* cache);
// Creates the storage once; concurrent callers wait for the first. kNoMemory leaves the cache
// without storage (created stays 0, the guard stays usable) so that a later call may try again.
Status EnsureHalfPelCacheCreated(HalfPelCache* cache);
// All pending flags 1 and the builder word 0, so the lazy builders rebuild for new content
// or geometry (re-arming). Only while no other thread uses the cache.
void MarkHalfPelCacheUnbuilt(HalfPelCache* cache);

inline bool HalfPelCacheCreated(const HalfPelCache* c) { return LoadAcquire(c->created) != 0; }
inline bool BlockedLayoutPending(const HalfPelCache* c) {
    return LoadAcquire(c->blockedPending) != 0;
}
inline bool PlanarLayoutPending(const HalfPelCache* c) {
    return LoadAcquire(c->planesPending) != 0;
}

using HalfPelHalfBuilder = void (*)(HalfPelCache*);

// The two-half build protocol over one layout's mutexes and flags: builds the missing halves
// on the calling thread, waits for halves built elsewhere, then clears the any-pending flag.
void RunTwoHalfBuild(HalfPelCache* cache, Mutex* const locks[2], uint32_t pendingHalf[2],
                     uint32_t* pending, const HalfPelHalfBuilder builders[2]);

// Line addressing of the builders: the first luma line, the line pitch and whether field
// addressing doubles the offsets.
struct HalfPelLines {
    uint8_t* first;
    uint32_t pitch;
    uint32_t fieldAddressing;
};
HalfPelLines HalfPelCacheLines(const HalfPelCache* cache);
// Macroblock rows of the addressed frame or field (the blocked layout's geometry).
uint32_t HalfPelCacheMbRows(const HalfPelCache* cache);
uint32_t HalfPelCacheMbWidth(const HalfPelCache* cache);
// The current view fits the storage (a hostile geometry change cannot overrun it).
bool HalfPelCacheFits(const HalfPelCache* cache);

}  // namespace zx
