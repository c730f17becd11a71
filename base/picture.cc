#include "base/picture.h"

#include <cstring>

#include "base/atomics.h"
#include "base/half_pel_cache.h"
#include "base/memory.h"
#include "base/syntax_records.h"

namespace zx {

namespace {

// Frees everything a picture owns and the record; every part may be missing.
void ReleasePicture(Picture* p) {
    RowProgressDestroy(&p->rowProgress);
    FreePictureBuffer(&p->pictureBuffer);
    MbArenaSetDestroy(&p->motion);
    MbStatsFree(&p->mbStats);
    FreeMotionResultArray(&p->motionResults);
    FreeMbAnalysisRecords(&p->mbAnalysis);
    FlatnessMapFree(&p->flatness);
    for (void*& b : p->sideBuffers) {
        MemFree(b);
        b = nullptr;
    }
    MemFree(p);
}

Status CreateEncoderRecords(Picture* p, uint32_t aw, uint32_t ah) {
    if (Status s = AllocMotionResultArray(&p->motionResults, aw, ah); s != Status::kOk) return s;
    if (Status s = AllocMbAnalysisRecords(&p->mbAnalysis, aw, ah); s != Status::kOk) return s;
    const auto rows = static_cast<uint16_t>(ah / 16);
    const auto columns = static_cast<uint16_t>(aw / 16);
    if (MbStatsAlloc(&p->mbStats, rows, columns, 0) != 0) return Status::kNoMemory;
    if (FlatnessMapCreate(&p->flatness, rows, columns) != 0) return Status::kNoMemory;
    p->lookaheadHold = 0;
    p->inUse = 0;
    CodingStatsReset(&p->codingStats);
    ComplexityLevelReset(&p->complexity);
    return Status::kOk;
}

// The marks are cleared by the threads that hold the picture; the pool only reads them.
bool PictureHeld(Picture* p) {
    return LoadAcquire(p->lookaheadHold) != 0 || LoadAcquire(p->inUse) != 0 ||
           LoadAcquire(p->refCount) != 0;
}

void ClearPool(PicturePool* pool) {
    MemFree(pool->free);
    MemFree(pool->all);
    pool->free = nullptr;
    pool->all = nullptr;
    pool->freeCount = 0;
    pool->total = 0;
    pool->initialCount = 0;
}

Status CreatePictureRecord(Picture** out, uint32_t width, uint32_t height, uint32_t structure,
                           uint32_t arenaCount, BlockPool* blockPool, bool planes) {
    *out = nullptr;
    auto* p = static_cast<Picture*>(MemCalloc(sizeof(Picture)));
    if (!p) return Status::kNoMemory;
    if (RowProgressCreate(&p->rowProgress) != Status::kOk) {
        ReleasePicture(p);
        return Status::kNoMemory;
    }
    p->ready = 1;
    if (structure == kStructurePlaceholder) {
        p->placeholder = 1;
        *out = p;
        return Status::kOk;
    }
    const uint32_t aw = (width + 15) & ~15u;
    const uint32_t ah = (height + 15) & ~15u;
    Status s = planes ? AllocPictureBuffer(width, height, &p->pictureBuffer, structure)
                      : AllocPictureGeometry(width, height, &p->pictureBuffer, structure);
    if (s == Status::kOk) s = MbArenaSetInit(&p->motion, aw, ah, arenaCount, structure, blockPool);
    if (s == Status::kOk && structure == kStructureEncoder) s = CreateEncoderRecords(p, aw, ah);
    if (s != Status::kOk) {
        ReleasePicture(p);
        return s;
    }
    *out = p;
    return Status::kOk;
}

// A picture record's own planes exist (placeholders have none to make).
bool HasPlanes(const Picture* p) { return p->placeholder || p->pictureBuffer.buffer; }

bool OnFreeStack(const PicturePool* pool, const Picture* p) {
    for (uint32_t i = 0; i < pool->freeCount; ++i) {
        if (pool->free[i] == p) return true;
    }
    return false;
}

// Puts every picture that nobody holds and that is not on the free stack yet on it, reset.
void CollectFreePictures(PicturePool* pool) {
    for (uint32_t i = 0; i < pool->total && pool->freeCount < pool->total; ++i) {
        Picture* p = pool->all[i];
        if (!p || PictureHeld(p) || OnFreeStack(pool, p)) continue;
        ResetPicture(p);
        pool->free[pool->freeCount++] = p;
    }
}

// Index of the topmost free-stack entry that has (or lacks) planes of its own, or freeCount.
uint32_t FindOnFreeStack(const PicturePool* pool, bool planes) {
    for (uint32_t i = pool->freeCount; i-- > 0;) {
        if (HasPlanes(pool->free[i]) == planes) return i;
    }
    return pool->freeCount;
}

// A new picture of the pool's geometry carrying the owner flag, reset; null on failure.
Picture* MakePoolPicture(PicturePool* pool, uint8_t ownerFlag, bool planes, Status* status) {
    Picture* p = nullptr;
    *status = CreatePictureRecord(&p, pool->width, pool->height, pool->structure, pool->arenaCount,
                                  pool->blockPool, planes);
    if (!p) return nullptr;
    p->pictureBuffer.decoderOwned = ownerFlag;
    p->poolOwner = ownerFlag;
    ResetPicture(p);
    return p;
}

}  // namespace

Status CreatePicture(Picture** out, uint32_t width, uint32_t height, uint32_t structure,
                     uint32_t arenaCount, BlockPool* blockPool) {
    return CreatePictureRecord(out, width, height, structure, arenaCount, blockPool, true);
}

void DestroyPicture(Picture* p) {
    if (p) ReleasePicture(p);
}

void ResetPicture(Picture* p) {
    p->ready = 1;
    p->longTerm = 0;
    p->coding1 = 0;
    p->coding2 = 0xFF;
    p->coding3 = 0;
    p->sliceType = kSliceI;
    p->coding4 = 0;
    p->isIdr = 0;
    p->usedForReference = 0;
    p->coding5 = 1;
    p->coding6 = 0;
    p->decoded = 0;
    p->markingDone = 0;
    p->substitute = 0;
    p->outputDone = 1;
    p->coding7 = 0;
    p->coding8 = 0x20;
    p->lookaheadHold = 0;
    p->inUse = 0;
    p->pictureId = 0;
    p->encoderBytes[0] = p->encoderBytes[1] = 0;
    p->encoderWord = 0;
    p->encoderBytes2[0] = p->encoderBytes2[1] = 0;
    if (!p->placeholder) {
        for (HalfPelCache* c : p->pictureBuffer.halfPelCache) {
            if (c) MarkHalfPelCacheUnbuilt(c);
        }
        MbArenaSetReset(&p->motion);
    }
    ResetMbAnalysisSummary(&p->mbAnalysis);
    // The partition pre-analysis of the picture's previous use describes another picture: it
    // must not serve as a co-located candidate.
    p->motionResults.valid = 0;
    CodingStatsReset(&p->codingStats);
    ComplexityLevelReset(&p->complexity);
    std::memset(&p->enc, 0, sizeof p->enc);
}

Status CreatePicturePool(PicturePool* pool, uint32_t count, uint32_t width, uint32_t height,
                         uint32_t structure, uint32_t arenaCount, uint8_t ownerFlag,
                         BlockPool* blockPool) {
    std::memset(pool, 0, sizeof *pool);
    if (count > kPicturePoolMax) return Status::kParam;
    pool->blockPool = blockPool;
    pool->free = static_cast<Picture**>(MemCalloc(kPicturePoolMax * sizeof(Picture*)));
    pool->all = static_cast<Picture**>(MemCalloc(kPicturePoolMax * sizeof(Picture*)));
    if (!pool->free || !pool->all) {
        ClearPool(pool);
        return Status::kNoMemory;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Picture* p = nullptr;
        if (Status s = CreatePicture(&p, width, height, structure, arenaCount, blockPool);
            s != Status::kOk) {
            for (uint32_t j = 0; j < i; ++j) DestroyPicture(pool->all[j]);
            ClearPool(pool);
            return s;
        }
        p->pictureBuffer.decoderOwned = ownerFlag;
        p->poolOwner = ownerFlag;
        pool->all[i] = p;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ResetPicture(pool->all[i]);
        pool->free[i] = pool->all[i];
    }
    pool->freeCount = pool->total = pool->initialCount = count;
    pool->width = width;
    pool->height = height;
    pool->structure = structure;
    pool->arenaCount = arenaCount;
    return Status::kOk;
}

void DestroyPicturePool(PicturePool* pool) {
    if (pool->all) {
        for (uint32_t i = 0; i < kPicturePoolMax; ++i) {
            DestroyPicture(pool->all[i]);
            pool->all[i] = nullptr;
        }
    }
    ClearPool(pool);
}

namespace {

// Takes a free picture, preferring one that has planes of its own when `planes` is set and one
// without them otherwise. A picture of the wrong kind is taken only when no other is free and
// the pool is full; one without planes then gets them. The records that show another picture's
// planes thus never hold a picture's storage while a picture that needs storage waits.
Picture* TakeFreePicture(PicturePool* pool, uint8_t ownerFlag, bool planes) {
    if (!pool->free) return nullptr;
    for (;;) {
        uint32_t at = FindOnFreeStack(pool, planes);
        if (at == pool->freeCount) {
            CollectFreePictures(pool);
            at = FindOnFreeStack(pool, planes);
        }
        if (at == pool->freeCount && pool->total < kPicturePoolMax) {
            Status s;
            Picture* p = MakePoolPicture(pool, ownerFlag, planes, &s);
            if (!p) return nullptr;
            pool->all[pool->total++] = p;
            at = pool->freeCount;
            pool->free[pool->freeCount++] = p;
        }
        if (pool->freeCount == 0) return nullptr;
        if (at == pool->freeCount) at = pool->freeCount - 1;
        Picture* p = pool->free[at];
        std::memmove(pool->free + at, pool->free + at + 1,
                     (pool->freeCount - at - 1) * sizeof(Picture*));
        pool->free[--pool->freeCount] = nullptr;
        // A picture that became held after its collection (multi-picture threading reads it) is
        // never restarted: it leaves the stack and comes back with a later collection.
        if (PictureHeld(p)) continue;
        if (planes && AllocPlaneStorage(&p->pictureBuffer) != Status::kOk) {
            pool->free[pool->freeCount++] = p;
            return nullptr;
        }
        p->pictureBuffer.lumaOrigin = p->pictureBuffer.lumaHome;
        p->pictureBuffer.chromaOrigin = p->pictureBuffer.chromaHome;
        if (++pool->lastSerial == 0) pool->lastSerial = 1;
        p->serial = pool->lastSerial;
        std::memset(p->refSerialByPoolNumber, 0, sizeof p->refSerialByPoolNumber);
        return p;
    }
}

}  // namespace

Picture* FindFreePicture(PicturePool* pool, uint8_t ownerFlag) {
    return TakeFreePicture(pool, ownerFlag, true);
}

Picture* FindFreeSharedRecord(PicturePool* pool, uint8_t ownerFlag) {
    return TakeFreePicture(pool, ownerFlag, false);
}

Picture* PictureByIndex(PicturePool* pool, uint16_t index) {
    if (!pool->free || index >= pool->freeCount) return nullptr;
    return pool->free[index];
}

}  // namespace zx
