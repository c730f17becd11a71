// Direct-mode motion of B slices (H.264 clause 8.4.1.2): the macroblock's direct reference pair,
// the co-located picture, macroblock and 4x4 block (8.4.1.2.1, Table 8-6 and Table 8-8), the
// spatial derivation (8.4.1.2.2) and the temporal derivation with its list-0 mapping
// (8.4.1.2.3).
#pragma once

#include <cstdint>

#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/status.h"
#include "inter/mv_pred.h"

namespace zx {

struct Picture;

// Outer corner block of each 4x4 block's 8x8 quadrant (direct_8x8_inference_flag).
extern const uint8_t DirectCornerBlock[16];

// The macroblock's direct reference pair. Spatial: the smallest neighbour index per list, and
// the neighbour set of the macroblock taken as one 16x16 partition; both 32 give the pair
// (0, 0) with directZero set. Temporal: (0, 0). The spatial median depends on the macroblock
// only: the first partition that needs it keeps it in mvp (both lists) for the others.
// Temporal: the last partition's derivation, kept with the co-located picture, macroblock and
// record it came from; a partition whose co-located block lies in the same record derives the
// same motion (the rest of the derivation depends on the macroblock only).
struct TemporalDirectMemo {
    const PartitionRecord* source;  // null: nothing kept
    const Picture* picture;
    uint32_t mbAddr;
    alignas(8) int16_t mv[4];
    uint8_t refIdxL0;
    uint8_t refPicIdL0;
    uint8_t refPicIdL1;
};

struct DirectMbRefs {
    MvNeighbourSet neighbours;
    alignas(8) int16_t mvp[4];
    uint8_t refL0;
    uint8_t refL1;
    uint8_t directZero;
    uint8_t mvpReady;
    TemporalDirectMemo temporal;
};

struct ColocatedBlock {
    Picture* picture;  // null when the slice has no co-located picture
    uint32_t mbAddr;
    uint32_t block;
};

using MvMedianFn = void (*)(SliceMbContext*, uint32_t, const uint32_t[3], const MvNeighbourSet&,
                            int16_t[4], uint8_t, uint8_t);

// Once per macroblock with direct partitions; mbaff selects the MBAFF neighbour gathering.
void PrepareDirectMb(SliceMbContext* ctx, bool mbaff, DirectMbRefs* refs);

// The co-located picture, macroblock and block of a direct partition whose (corner) block is
// blk; sets ctx->colMotion to the co-located macroblock's motion records (a record of intra
// motion when the picture or the macroblock has none).
ColocatedBlock SelectColocatedBlock(SliceMbContext* ctx, uint32_t blk);

// Temporal direct of partition partIndex: writes its reference indices and picture ids and
// the vectors mvOut = mvL0 x, y, mvL1 x, y. ctx->colMotion must be the co-located macroblock.
Status DeriveTemporalDirect(SliceMbContext* ctx, uint32_t partIndex, uint32_t colBlock,
                            int16_t mvOut[4], Picture* colPic, uint32_t colMbAddr);

// The co-located block's vector, reference index and the list-0 position of its reference
// (32 when it is not in list 0, or when the record colPic's motion names by number has been
// restarted for another picture since: refPicCol is then null). altRef0 and refPicCol keep
// the caller's values where the lookup leaves them.
uint32_t FetchColocatedMotion(SliceMbContext* ctx, const Picture* colPic, uint32_t colBlock,
                              uint32_t* mvCol, uint8_t* refIdxCol, uint8_t* altRef0,
                              Picture** refPicCol, uint32_t colMbAddr, uint8_t currentIsField);

// Spatial direct of partition partIndex: writes the pair into its reference indices and the
// vectors into mvOut (zero for a skipped list).
void DeriveSpatialDirect(SliceMbContext* ctx, uint32_t partIndex, uint32_t colBlock,
                         DirectMbRefs& refs, MvMedianFn median, int16_t mvOut[4]);

// One direct partition in full: co-located block, spatial or temporal vectors into mvOut, and
// the partition's predCode from the macroblock's pair (kPredL0, kPredL1 or kPredBi).
void DeriveDirectPartition(SliceMbContext* ctx, uint32_t partIndex, DirectMbRefs& refs,
                           MvMedianFn median, int16_t mvOut[4]);

// predCode of a direct partition from the macroblock's pair.
uint8_t DirectPredCode(const DirectMbRefs& refs);

// Spatial direct of a macroblock whose partitions 0..n-1 are all direct: bit p is set when the
// co-located block of partition p has colZeroFlag 1 (0 for every partition when refList1[0]
// is long-term). Frame macroblocks outside MBAFF pairs select the co-located macroblock once.
uint32_t SpatialColZeroMask(SliceMbContext* ctx, uint32_t n);

// The spatial median of the macroblock's direct pair (both lists), computed on first use with
// the reference indices of partition partIndex set to the pair.
const int16_t* SpatialDirectMvp(SliceMbContext* ctx, uint32_t partIndex, DirectMbRefs& refs,
                                MvMedianFn median);

}  // namespace zx
