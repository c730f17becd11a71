// Motion-vector prediction of the decoder (H.264 clause 8.4.1.3 with 8.4.1.3.1 and 8.4.1.3.2,
// the P_Skip rule of 8.4.1.1): the gathering of the neighbour partitions A, B and C (or D) of
// one partition, the directional and median predictors, and the block tables of the co-located
// lookups.
#pragma once

#include <cstdint>

#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/simd.h"

namespace zx {

// Copies of the neighbour partitions A, B and C (D when C is not available) and whether each
// was taken from an available partition; available[2] stays 0 when D stands in for C. An
// entry that is not available holds zero vectors and both reference indices kRefIdxUnused.
struct alignas(16) MvNeighbourSet {
    PartitionRecord entry[3];
    uint32_t available[3];
};

// A neighbour 4x4 block: its number (luma4x4BlkIdx) and whether it lies inside the current
// macroblock (else in the left, top or top-left macroblock).
struct MvNeighbourBlock {
    uint8_t block;
    uint8_t inside;
};

// Per block of the current macroblock: the blocks holding (x - 1, y), (x, y - 1), (x - 1, y - 1).
extern const MvNeighbourBlock MvLeftNeighbourBlock[16];
extern const MvNeighbourBlock MvTopNeighbourBlock[16];
extern const MvNeighbourBlock MvTopLeftNeighbourBlock[16];
// Block number of raster position row * 4 + column.
extern const uint32_t RasterToScanBlock[16];

// MBAFF pairings of the current macroblock with its left pair (H.264 Table 6-4).
enum class MbaffLeftPairing : uint8_t {
    kSame = 0,           // the left pair is coded like the current one, or no MBAFF
    kFrameTopField = 1,  // top frame macroblock next to a field pair
    kFrameBottomField,   // bottom frame macroblock next to a field pair
    kFieldFrame,         // field macroblock next to a frame pair
};
// Blocks of the left pair seen by the left-column blocks 0, 2, 8, 10 (index y / 4): [pairing]
// [0 A, 1 D]. D of block 0 lies in the top-left macroblock.
extern const uint8_t MbaffLeftNeighbourBlock[4][2][4];

// Neighbours of partition `partition` of the current macroblock, the partition being
// predPartWidth samples wide (16 for the spatial direct gathering). The MBAFF form applies the
// left-pair pairings and rescales entries taken from macroblocks coded the other way.
void GatherMvNeighbours(const SliceMbContext* ctx, uint32_t partition, uint32_t predPartWidth,
                        MvNeighbourSet* set);
void GatherMvNeighboursMbaff(const SliceMbContext* ctx, uint32_t partition, uint32_t predPartWidth,
                             MvNeighbourSet* set);

// out = mvpL0 x, y, mvpL1 x, y. The directional form applies the 16x8 and 8x16 rules before the
// median rules; it writes list 0 always and list 1 for the B classes. The median form writes
// the lists whose skip flag is 0 (list 1 only for the B classes, except in the A-only case).
void PredictMvDirectional(SliceMbContext* ctx, uint32_t partition, const uint32_t available[3],
                          const MvNeighbourSet& entries, int16_t out[4]);
void PredictMvDirectionalSse2(SliceMbContext* ctx, uint32_t partition, const uint32_t available[3],
                              const MvNeighbourSet& entries, int16_t out[4]);
void PredictMvMedian(SliceMbContext* ctx, uint32_t partition, const uint32_t available[3],
                     const MvNeighbourSet& entries, int16_t out[4], uint8_t skipL0, uint8_t skipL1);
using PredictMvDirectionalFn = void (*)(SliceMbContext* ctx, uint32_t partition,
                                        const uint32_t available[3], const MvNeighbourSet& entries,
                                        int16_t out[4]);
inline constexpr KernelPair<PredictMvDirectionalFn> kPredictMvDirectionalPair{
    "PredictMvDirectional", PredictMvDirectional, PredictMvDirectionalSse2};
void PredictMvMedianSse2(SliceMbContext* ctx, uint32_t partition, const uint32_t available[3],
                         const MvNeighbourSet& entries, int16_t out[4], uint8_t skipL0,
                         uint8_t skipL1);
using PredictMvMedianFn = void (*)(SliceMbContext* ctx, uint32_t partition,
                                   const uint32_t available[3], const MvNeighbourSet& entries,
                                   int16_t out[4], uint8_t skipL0, uint8_t skipL1);
inline constexpr KernelPair<PredictMvMedianFn> kPredictMvMedianPair{
    "PredictMvMedian", PredictMvMedian, PredictMvMedianSse2};

// The 16x16 partition outside MBAFF: the gathering at block 0, the P_Skip zero rule when
// pSkip (out untouched when it applies) and the median form with no list skipped, in one pass
// over the neighbours' records. The same result as GatherMvNeighbours(ctx, 0, 16, ...) followed
// by those rules.
void PredictMvWholeMbSse2(SliceMbContext* ctx, bool pSkip, int16_t out[4]);

// The two partitions of a 16x8 or 8x16 macroblock outside MBAFF: the gathering and the
// directional form in one pass over the neighbours' records (other shapes take both steps).
// The same result as GatherMvNeighbours then PredictMvDirectionalSse2.
void PredictMvTwoPartitionsSse2(SliceMbContext* ctx, uint32_t partition, int16_t out[4]);

// P_Skip (H.264 8.4.1.1): true when the list-0 predictor is the zero vector (A or B missing,
// or one of them with reference index 0 and a zero vector). Otherwise the median predicts.
bool PSkipPredictsZero(const MvNeighbourSet& set);

// Co-located block of H.264 Table 8-8, blocks in scan order. Field macroblock over a frame
// co-located one: yM = (2 * yCol) % 16, entries 16..31 the lower frame macroblock's rows
// ((2 * yCol + 4) % 16). Frame macroblock over a field one, index parity * 16 + block:
// yM = 8 * parity + 4 * (yCol / 8).
extern const uint8_t ColBlockFieldToFrame[32];
extern const uint8_t ColBlockFrameToField[32];

// Lookups in those tables; arguments are not tested: index 0..31, blocks 0..15.
uint8_t RemapBlockFieldToFrame(int32_t index);
uint8_t RemapBlockFrameToField(int32_t parity, int32_t block);
uint8_t RemapBlockFieldToFrameByFlag(int32_t flags, int32_t block);
uint8_t BlockOffsetYOf(int32_t block);

}  // namespace zx
