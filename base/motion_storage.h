// Motion storage: committing a finished macroblock's partition list into the picture's
// arena, its motion grid and the deblocking grid, and the partition-record writers of the
// motion-vector reconstruction.
#pragma once

#include <cstdint>

#include "base/block_pool.h"
#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/simd.h"

namespace zx {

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
// Copies the reference indices of partition p from the MbPredState list into the current
// record's list, per the lists the partition uses.
void CopyPartitionRefIdx(SliceMbContext* ctx, uint32_t partition);
// Zeroes records first..end-1 with both reference indices unused, keeping the shape code.
void ClearPartitionRecords(PartitionRecord* parts, uint32_t first, uint32_t end);

}  // namespace zx
