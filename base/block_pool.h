// The block pool shared by all pictures of a decoder or an encoder, and the per-picture
// macroblock arenas that hand out 16-byte units of motion records from its blocks.
#pragma once

#include <cstdint>

#include "base/mb_types.h"
#include "base/status.h"
#include "base/thread.h"

namespace zx {

// Equal-sized blocks, handed out and taken back under two locks that are never held together.
// Blocks come from chunks of eight and return to the C heap only when the pool is destroyed.
struct BlockPool {
    Mutex* usedLock;  // guards the used list
    Mutex* freeLock;  // guards the free list and the chunk list
    void** used;
    uint32_t usedCount;
    uint32_t usedCapacity;
    void** free;
    uint32_t freeCount;  // also read without the lock as a fast test
    uint32_t freeCapacity;
    void** chunks;
    uint32_t chunkCount;
    uint32_t chunkCapacity;
};

inline constexpr uint32_t kBlocksPerChunk = 8;
inline constexpr uint32_t kArenaMaxBlocks = 256;
inline constexpr uint32_t kArenaUnitBytes = 16;
inline constexpr uint32_t kArenaMaxUnitsPerAlloc = 16;

// One slice thread's allocator inside a picture. The words written for every macroblock lead
// the record and the block table follows: the arenas of a picture are separate allocations
// used by several threads at once, and the table between their heads keeps each head off the
// other's cache line.
struct MbArena {
    BlockPool* pool;
    uint8_t* cur;  // next free unit of the current block
    int32_t remainingUnits;
    uint32_t blockCount;
    uint32_t mbCount;  // sizes the blocks
    void* blocks[kArenaMaxBlocks];
};

inline constexpr int kFieldCodeCount = 3;

// The motion part of a picture: its arenas, one motion pointer per macroblock and the default
// records of macroblocks without motion (by field code 0, 1, 2).
struct MbArenaSet {
    MbArena** arenas;
    uint32_t arenaCount;
    uint32_t mbCount;  // doubled for field pairs and MBAFF frames
    uint32_t mbWidth;
    PartitionRecord defaultRecords[kFieldCodeCount];
    PartitionRecord* defaultRecordByField[kFieldCodeCount];
    PartitionRecord** motionGrid;
};

// kNoMemory when a mutex cannot be made; nothing is left allocated then.
Status BlockPoolInit(BlockPool* pool);
// A block of `bytes` (every caller of one pool asks for the same size), or null when memory runs
// out; the lists are then as they were.
void* BlockPoolGet(BlockPool* pool, uint32_t bytes);
// All arenas that used the pool must have been reset or destroyed first.
void BlockPoolDestroy(BlockPool* pool);

// Units of 16 bytes per arena block for a picture of mbCount macroblocks: 256 x
// ceil(ceil(mbCount / 16) / 256), so that 256 blocks hold 16 units per macroblock.
constexpr uint32_t ArenaBlockUnits(uint32_t mbCount) {
    const uint32_t u = (((mbCount * 16 + 255) >> 8) + 255) & ~255u;
    return u ? u : 256;
}

Status MbArenaSetInit(MbArenaSet* set, uint32_t width, uint32_t height, uint32_t arenaCount,
                      uint32_t structure, BlockPool* pool);
// The slow step of an allocation: a new block when fewer than 16 units remain. False when none
// can be had; the arena is then unchanged.
bool MbArenaRefill(MbArena* arena);
// Room for 16 units, taking a new block when fewer remain.
inline bool MbArenaHasRoom(MbArena* arena) {
    return arena->remainingUnits >= static_cast<int32_t>(kArenaMaxUnitsPerAlloc) ||
           MbArenaRefill(arena);
}
// n consecutive units (n at most 16), or null when n is out of range, the pool is out of memory
// or the arena's block table is full; the arena is then unchanged. Inline: every macroblock
// takes one.
inline void* MbArenaAlloc(MbArena* arena, uint32_t n) {
    if (n > kArenaMaxUnitsPerAlloc || !MbArenaHasRoom(arena)) return nullptr;
    uint8_t* p = arena->cur;
    arena->cur += n * kArenaUnitBytes;
    arena->remainingUnits -= static_cast<int32_t>(n);
    return p;
}
// Where the next allocation starts, with room for 16 units guaranteed; consumes nothing.
inline void* MbArenaReserve(MbArena* arena) { return MbArenaHasRoom(arena) ? arena->cur : nullptr; }
// Returns all blocks of all arenas to the pool; the arenas stay, empty, and every grid entry is
// the default record of field code 0 again.
void MbArenaSetReset(MbArenaSet* set);
// Frees the grid and the arenas after returning their blocks; safe on a zeroed or partly
// initialised set.
void MbArenaSetDestroy(MbArenaSet* set);

}  // namespace zx
