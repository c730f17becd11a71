// Motion storage: committing a finished macroblock's partition list into the picture's
// arena, its motion grid and the deblocking grid, and the partition-record writers of the
// motion-vector reconstruction.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "base/block_pool.h"
#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/simd.h"

namespace zx {

// The deblocking-grid entries of macroblock (mbX, mbY) linked to the records of a partitioning:
// block 4 r + c to the record at byte offset raster[4 r + c] (16 per record), capped at the last
// of `count` records.
inline void LinkDeblockGridShape(const BlockMotionGrid* grid, uint32_t mbWidth, uint32_t mbX,
                                 uint32_t mbY, PartitionRecord* stored, const uint8_t raster[16],
                                 uint32_t count) {
    static_assert(sizeof(PartitionRecord) == 16);
    if (!grid) return;
    const size_t mb = static_cast<size_t>(mbY) * mbWidth + mbX;
    grid->mbRecord[mb] = stored;
    // Offsets are multiples of 16 up to 240: the cap is an unsigned byte minimum.
    simd::Store16(
        grid->blockOffset + 16 * mb,
        _mm_min_epu8(simd::Load16(raster), _mm_set1_epi8(static_cast<char>(16 * (count - 1)))));
}

// Every block linked to one record.
inline void LinkDeblockGridUniform(const BlockMotionGrid* grid, uint32_t mbWidth, uint32_t mbX,
                                   uint32_t mbY, PartitionRecord* record) {
    if (!grid) return;
    const size_t mb = static_cast<size_t>(mbY) * mbWidth + mbX;
    grid->mbRecord[mb] = record;
    simd::Store16(grid->blockOffset + 16 * mb, _mm_setzero_si128());
}

// The row engine's commit of a frame-row macroblock whose `count` records (1 to 16) were built
// in place at its arena reservation, ctx->curRecord->motion: the reservation is taken and the
// motion and deblocking grids link to it. Inline in the vector finish, where the list and the
// geometry are at hand. False, with nothing changed, when the records are not at the arena's
// next free unit or the macroblock lies outside the picture: CommitMbMotion then commits.
inline bool CommitReservedMbMotion(SliceMbContext* ctx, MbArenaSet* m, uint32_t arenaIndex,
                                   uint32_t count) {
    PartitionRecord* stored = ctx->curRecord ? ctx->curRecord->motion : nullptr;
    const uint32_t mbAddr = ctx->mbAddr, mbX = ctx->mbX, mbY = ctx->mbY;
    if (!stored || arenaIndex >= m->arenaCount || count == 0 || count > kArenaMaxUnitsPerAlloc ||
        mbAddr >= m->mbCount || mbX >= m->mbWidth ||
        (static_cast<uint64_t>(mbY) + 1) * m->mbWidth > m->mbCount) {
        return false;
    }
    MbArena* arena = m->arenas[arenaIndex];
    if (reinterpret_cast<uint8_t*>(stored) != arena->cur ||
        arena->remainingUnits < static_cast<int32_t>(count)) {
        return false;
    }
    arena->cur += count * kArenaUnitBytes;
    arena->remainingUnits -= static_cast<int32_t>(count);
    stored[0].fieldCode = ctx->fieldMode;
    m->motionGrid[mbAddr] = stored;
    const uint16_t shape = stored[0].shapeCode;
    if (count == 1 || shape >= kShapeCodeCount) {
        LinkDeblockGridUniform(ctx->deblockGrid, m->mbWidth, mbX, mbY, stored);
    } else {
        LinkDeblockGridShape(ctx->deblockGrid, m->mbWidth, mbX, mbY, stored,
                             PartitionShapeTable[shape].rasterOffset, count);
    }
    if (ctx->cabac) ctx->curRecord->cabac.cabacMotion = stored;
    return true;
}

// Copies `count` records (1 to 16) into arena `arenaIndex`, links motionGrid[mbAddr] to the
// copy and each 4x4 block of the macroblock in the deblocking grid (macroblock rows of mbWidth)
// to the record that covers it; the copy's first fieldCode is `fieldCode`. Returns the copy, or
// null when the arena cannot supply memory or an argument is outside the picture; after an
// arena failure the macroblock's grid entries point at the default record of `fieldCode`.
PartitionRecord* StoreMacroblockMotion(MbArenaSet* motion, uint32_t mbAddr, uint32_t mbX,
                                       uint32_t mbY, uint32_t arenaIndex,
                                       const PartitionRecord* parts, uint32_t count,
                                       const BlockMotionGrid* deblockGrid, uint8_t fieldCode);
// The encoder's form; the same result.
PartitionRecord* StoreMacroblockMotionEnc(MbArenaSet* motion, uint32_t mbAddr, uint32_t mbX,
                                          uint32_t mbY, uint32_t arenaIndex,
                                          const PartitionRecord* parts, uint32_t count,
                                          const BlockMotionGrid* deblockGrid, uint8_t fieldCode);

// Decoder commit after each macroblock of the general slice decoders: the current record's
// list (partCount of the slice's MbPredState records) into the current picture, or the default
// record of the field-mode byte for a macroblock without partitions. The current record's
// motion (and cabacMotion in CABAC slices) becomes the result; returns it, null on failure
// (the record then points at the default record when the arena ran out).
PartitionRecord* CommitMbMotion(SliceMbContext* ctx, uint32_t arenaIndex);
// MBAFF frames: the commit at the slice context's MBAFF row.
PartitionRecord* CommitMbMotionMbaff(SliceMbContext* ctx, uint32_t arenaIndex);
// The fast slice loops' commit: the same store, the current record is not updated.
PartitionRecord* StoreMacroblockMotionFromContext(SliceMbContext* ctx, uint32_t ignored,
                                                  uint32_t arenaIndex);

// Encoder, after a macroblock is coded: saves the top-left record (when `top` exists), copies
// the current record into row[mbX] and stores its motion; row[mbX].motion is the result.
using SaveMbContextRecordFn = PartitionRecord* (*)(SliceMbContext* ctx,
                                                   MacroblockContextRecord* row,
                                                   uint32_t arenaIndex);
PartitionRecord* SaveMbContextRecordPlain(SliceMbContext* ctx, MacroblockContextRecord* row,
                                          uint32_t arenaIndex);
PartitionRecord* SaveMbContextRecordSse2(SliceMbContext* ctx, MacroblockContextRecord* row,
                                         uint32_t arenaIndex);
inline constexpr KernelPair<SaveMbContextRecordFn> kSaveMbContextRecordPair{
    "SaveMbContextRecord", SaveMbContextRecordPlain, SaveMbContextRecordSse2};
PartitionRecord* SaveMbContextRecord(SliceMbContext* ctx, MacroblockContextRecord* row,
                                     uint32_t arenaIndex);

// Writes partition p of the current record's list: vectors, reference indices and picture ids
// from the slice's reference-index map for prediction codes 4, 5 and 6; other codes write
// nothing. Field macroblocks of MBAFF frames look their field index up at frame index / 2.
void StorePartitionMotion(SliceMbContext* ctx, uint32_t mvL0, uint32_t mvL1, uint8_t predCode,
                          uint8_t refIdxL0, uint8_t refIdxL1, uint32_t partition);
// The same, then the vector of a list the partition does not use cleared and the prediction
// code set, as a decoder's record holds them (the encoder's candidates).
void StoreCodedPartitionMotion(SliceMbContext* ctx, uint32_t mvL0, uint32_t mvL1, uint8_t predCode,
                               uint8_t refIdxL0, uint8_t refIdxL1, uint32_t partition);
// Copies the reference indices of partition p from the MbPredState list into the current
// record's list, per the lists the partition uses.
void CopyPartitionRefIdx(SliceMbContext* ctx, uint32_t partition);
// Zeroes records first..end-1 with both reference indices unused, keeping the shape code.
void ClearPartitionRecords(PartitionRecord* parts, uint32_t first, uint32_t end);

}  // namespace zx
