#include "base/block_pool.h"

#include <cstring>

#include "base/atomics.h"
#include "base/memory.h"
#include "base/picture_buffer.h"

namespace zx {

namespace {

// freeCount is read without the lock as a fast test, so every access goes through an atomic.
uint32_t LoadFreeCount(BlockPool* pool) { return LoadRelaxed(pool->freeCount); }
void StoreFreeCount(BlockPool* pool, uint32_t n) { StoreRelaxed(pool->freeCount, n); }

// Replaces *array by a copy with newCapacity entries; false (array untouched) on failure.
bool GrowArray(void*** array, uint32_t* capacity, uint32_t count, uint64_t newCapacity) {
    if (newCapacity * sizeof(void*) > 0xFFFFFFFFu) return false;
    auto** grown =
        static_cast<void**>(MemAlloc(static_cast<uint32_t>(newCapacity * sizeof(void*))));
    if (!grown) return false;
    if (count) std::memcpy(grown, *array, count * sizeof(void*));
    MemFree(*array);
    *array = grown;
    *capacity = static_cast<uint32_t>(newCapacity);
    return true;
}

// Appends to the free list, growing it when full; false when it cannot grow.
bool PushFree(BlockPool* pool, void* block) {
    if (pool->freeCount == pool->freeCapacity &&
        !GrowArray(&pool->free, &pool->freeCapacity, pool->freeCount,
                   2ull * pool->freeCapacity + 2)) {
        return false;
    }
    pool->free[pool->freeCount] = block;
    StoreFreeCount(pool, pool->freeCount + 1);
    return true;
}

// A fresh chunk of eight blocks: blocks 1..7 go on the free list and block 0 is returned.
void* TakeNewChunk(BlockPool* pool, uint32_t bytes) {
    if (bytes == 0 || bytes > 0xFFFFFFFFu / kBlocksPerChunk) return nullptr;
    auto* chunk = static_cast<uint8_t*>(MemAlloc(bytes * kBlocksPerChunk));
    if (!chunk) return nullptr;
    MutexGuard lock(pool->freeLock);
    const uint32_t extra = kBlocksPerChunk - 1;
    const bool room = (pool->freeCapacity >= pool->freeCount + extra ||
                       GrowArray(&pool->free, &pool->freeCapacity, pool->freeCount,
                                 2ull * pool->freeCapacity + 16)) &&
                      (pool->chunkCount < pool->chunkCapacity ||
                       GrowArray(&pool->chunks, &pool->chunkCapacity, pool->chunkCount,
                                 2ull * pool->chunkCapacity + 16));
    if (!room) {
        MemFree(chunk);
        return nullptr;
    }
    for (uint32_t i = 1; i < kBlocksPerChunk; ++i) {
        pool->free[pool->freeCount + i - 1] = chunk + static_cast<size_t>(bytes) * i;
    }
    StoreFreeCount(pool, pool->freeCount + extra);
    pool->chunks[pool->chunkCount++] = chunk;
    return chunk;
}

void ReturnArenaBlocks(MbArena* arena) {
    BlockPool* pool = arena->pool;
    if (arena->blockCount) {
        {
            MutexGuard lock(pool->usedLock);
            for (uint32_t i = 0; i < arena->blockCount; ++i) {
                for (uint32_t j = 0; j < pool->usedCount; ++j) {
                    if (pool->used[j] == arena->blocks[i]) {
                        pool->used[j] = pool->used[--pool->usedCount];
                        break;
                    }
                }
            }
        }
        MutexGuard lock(pool->freeLock);
        // A block that finds no room stays with its chunk until the pool is destroyed.
        for (uint32_t i = 0; i < arena->blockCount && PushFree(pool, arena->blocks[i]); ++i) {
        }
    }
    arena->blockCount = 0;
    arena->remainingUnits = 0;
}

}  // namespace

Status BlockPoolInit(BlockPool* pool) {
    std::memset(pool, 0, sizeof *pool);
    pool->usedLock = MutexCreate();
    pool->freeLock = MutexCreate();
    if (!pool->usedLock || !pool->freeLock) {
        MutexDestroy(pool->usedLock);
        MutexDestroy(pool->freeLock);
        std::memset(pool, 0, sizeof *pool);
        return Status::kNoMemory;
    }
    return Status::kOk;
}

void* BlockPoolGet(BlockPool* pool, uint32_t bytes) {
    void* block = nullptr;
    if (LoadFreeCount(pool) != 0) {
        MutexGuard lock(pool->freeLock);
        if (pool->freeCount != 0) {
            block = pool->free[pool->freeCount - 1];
            StoreFreeCount(pool, pool->freeCount - 1);
        }
    }
    if (!block) block = TakeNewChunk(pool, bytes);
    if (!block) return nullptr;
    bool recorded;
    {
        MutexGuard lock(pool->usedLock);
        recorded = pool->usedCount < pool->usedCapacity ||
                   GrowArray(&pool->used, &pool->usedCapacity, pool->usedCount,
                             2ull * pool->usedCapacity + 2);
        if (recorded) pool->used[pool->usedCount++] = block;
    }
    if (!recorded) {
        MutexGuard lock(pool->freeLock);
        (void)PushFree(pool, block);
        return nullptr;
    }
    return block;
}

void BlockPoolDestroy(BlockPool* pool) {
    if (!pool) return;
    for (uint32_t i = 0; i < pool->chunkCount; ++i) MemFree(pool->chunks[i]);
    MutexDestroy(pool->usedLock);
    MutexDestroy(pool->freeLock);
    MemFree(pool->chunks);
    MemFree(pool->used);
    MemFree(pool->free);
    std::memset(pool, 0, sizeof *pool);
}

Status MbArenaSetInit(MbArenaSet* set, uint32_t width, uint32_t height, uint32_t arenaCount,
                      uint32_t structure, BlockPool* pool) {
    std::memset(set, 0, sizeof *set);
    const uint64_t mbWidth = (static_cast<uint64_t>(width) + 15) >> 4;
    uint64_t mbCount = ((static_cast<uint64_t>(height) + 15) >> 4) * mbWidth;
    if (HasDoubledPlanes(structure)) mbCount *= 2;
    if (mbCount * sizeof(PartitionRecord*) > 0xFFFFFFFFu ||
        arenaCount > 0xFFFFFFFFu / sizeof(MbArena*)) {
        return Status::kNoMemory;
    }
    set->mbWidth = static_cast<uint32_t>(mbWidth);
    set->mbCount = static_cast<uint32_t>(mbCount);
    for (int f = 0; f < kFieldCodeCount; ++f) {
        PartitionRecord& r = set->defaultRecords[f];
        r.refIdxL0 = kRefIdxUnused;
        r.refIdxL1 = kRefIdxUnused;
        r.shapeCode = kShapeCodeDefault;
        r.fieldCode = static_cast<uint8_t>(f);
        r.predCode = kPredNone;
        set->defaultRecordByField[f] = &set->defaultRecords[f];
    }

    set->motionGrid = static_cast<PartitionRecord**>(
        MemAlloc(static_cast<uint32_t>(mbCount * sizeof(PartitionRecord*))));
    if (!set->motionGrid && mbCount) return Status::kNoMemory;
    for (uint64_t i = 0; i < mbCount; ++i) set->motionGrid[i] = &set->defaultRecords[0];

    set->arenas = static_cast<MbArena**>(MemCalloc(arenaCount * sizeof(MbArena*)));
    if (!set->arenas && arenaCount) {
        MbArenaSetDestroy(set);
        return Status::kNoMemory;
    }
    for (uint32_t i = 0; i < arenaCount; ++i) {
        auto* a = static_cast<MbArena*>(MemCalloc(sizeof(MbArena)));
        if (!a) {
            MbArenaSetDestroy(set);
            return Status::kNoMemory;
        }
        a->pool = pool;
        a->mbCount = set->mbCount;
        set->arenas[i] = a;
        set->arenaCount = i + 1;
    }
    return Status::kOk;
}

bool MbArenaRefill(MbArena* arena) {
    if (arena->remainingUnits >= static_cast<int32_t>(kArenaMaxUnitsPerAlloc)) return true;
    // A full table would need a 257th entry; the caller gets null instead.
    if (arena->blockCount >= kArenaMaxBlocks) return false;
    const uint32_t units = ArenaBlockUnits(arena->mbCount);
    void* block = BlockPoolGet(arena->pool, units * kArenaUnitBytes);
    if (!block) return false;
    arena->blocks[arena->blockCount++] = block;
    arena->cur = static_cast<uint8_t*>(block);
    arena->remainingUnits = static_cast<int32_t>(units);
    return true;
}

void MbArenaSetReset(MbArenaSet* set) {
    for (uint32_t i = 0; i < set->arenaCount; ++i) ReturnArenaBlocks(set->arenas[i]);
    // The grid pointed into the returned blocks: every macroblock is without motion again until
    // it is decoded, so that nothing reads another picture's records through it.
    if (set->motionGrid) {
        for (uint32_t i = 0; i < set->mbCount; ++i) set->motionGrid[i] = &set->defaultRecords[0];
    }
}

void MbArenaSetDestroy(MbArenaSet* set) {
    if (!set) return;
    MemFree(set->motionGrid);
    set->motionGrid = nullptr;
    if (set->arenas) {
        for (uint32_t i = 0; i < set->arenaCount; ++i) {
            ReturnArenaBlocks(set->arenas[i]);
            MemFree(set->arenas[i]);
        }
        MemFree(set->arenas);
    }
    set->arenas = nullptr;
    set->arenaCount = 0;
}

}  // namespace zx
