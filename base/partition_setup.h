// From mb_type, sub_mb_type, coded_block_pattern and the skip decision to the partition list of
// a macroblock (MbPredState), shared by the decoder's parsers and the encoder's mode decision.
#pragma once

#include <cstdint>

#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/simd.h"
#include "base/status.h"

namespace zx {

// Weighted sample prediction of one slice (H.264 8.4.2.3), written by the slice set-up. The
// last index is the colour component: 0 Y, 1 Cb, 2 Cr.
struct WeightedPredTable {
    uint32_t lumaLog2WD;
    uint32_t chromaLog2WD;
    uint32_t lumaRound;  // 2^(logWD - 1), 0 when logWD is 0
    uint32_t chromaRound;
    uint32_t lumaBiRound;  // 2^logWD
    uint32_t chromaBiRound;
    uint32_t uniFlag;  // weighted_pred_flag of P slices, else 0
    uint32_t biMode;   // weighted_bipred_idc of B slices, else 0
    int32_t weight[2][32][3];
    int32_t offset[2][32][3];
    int32_t pairWeightL0[32][32][3];  // by refIdxL0, refIdxL1
    int32_t pairWeightL1[32][32][3];
    // Written with the weights by the slice set-up (zero where nothing is known): bit i of
    // singleUnchanged[list] when the single-list prediction of index i comes out as it is
    // (unweighted, or weights 2^logWD with no offset in every component), bit j of
    // pairUnchanged[i] when the bi-prediction of indices (i, j) is the rounded average.
    uint32_t singleUnchanged[2];
    uint32_t pairUnchanged[32];
};

// The slice's partition list of the current macroblock. Further per-slice prediction state
// (the weighted-prediction table) follows partCount.
struct alignas(16) MbPredState {
    uint8_t direct8x8Inference;
    uint8_t chromaFormat;  // chroma_format_idc; the encoder stores 0 when it codes no chroma
    uint8_t numRefIdxL0ActiveMinus1;
    uint8_t numRefIdxL1ActiveMinus1;
    uint32_t mbPredCode;  // PredCode of the whole macroblock; 0 when split into 8x8 blocks
    alignas(16) PartitionRecord parts[16];  // the shape code stands in parts[0]
    uint8_t partCount;
    // Intra prediction syntax of the macroblock as parsed: entries 0..15 the 4x4 blocks,
    // 16..19 the 8x8 blocks; a rem entry is written only where its flag is 0.
    uint8_t prevIntraPredModeFlag[20];
    uint8_t remIntraPredMode[20];
    uint8_t intraChromaPredMode;
    uint8_t constrainedIntraPred;  // constrained_intra_pred_flag of the slice's PPS
    WeightedPredTable weights;     // the slice's weighted prediction
    uint8_t directSpatialMvPred;   // direct_spatial_mv_pred_flag of the slice
    // Encoder: entries 0..15 of the intra syntax were set by the 4x4 mode decision of the
    // current macroblock.
    uint8_t intra4x4Signalled;
};

// mb_type of any slice type to (MbClass, type within the class).
Status NormaliseMbType(uint32_t sliceType, uint32_t mbType, uint8_t* mbClass, uint8_t* type);

// CodedBlockPatternLuma/Chroma of a macroblock; chromaFormat is 1, 3 or 0 for any other.
Status SplitCodedBlockPattern(uint32_t mbClass, uint32_t mbType, uint32_t codedBlockPattern,
                              uint8_t* chroma, uint8_t* luma, uint32_t chromaFormat,
                              uint32_t chromaAbsent);

// Prediction codes of partitions 0 and 1 (and 2, 3 for P_8x8) only.
Status MbTypeToPartitions(uint32_t mbClass, uint32_t mbType, uint32_t transformSize8x8,
                          PartitionRecord* parts);

// The list of a coded macroblock. `plain` selects the plain direct-list fill (the decoder
// passes its field-mode byte).
Status SetupMbPartitionsByType(uint32_t mbClass, uint32_t mbType, uint32_t transformSize8x8,
                               MbPredState* state, uint32_t plain);
// The same for classes 0..3 without the alignment test; an out-of-range type gives kInternal.
Status SetupMbPartitionsByTypeFast(uint32_t mbClass, uint32_t mbType, uint32_t transformSize8x8,
                                   MbPredState* state);

// Sub-partitions of 8x8 blocks first..last; blocks before `first` are already set up.
Status SetupSubMbPartitions(uint32_t direct8x8Inference, uint32_t mbClass,
                            const uint32_t subTypes[4], uint32_t subPredCodes[4],
                            uint32_t subCounts[4], MbPredState* state, uint32_t first,
                            uint32_t last);

// The encoder's entry for one candidate mode.
Status SetupMbPartitions(uint32_t direct8x8Inference, uint32_t chromaFormat, MbInfo* info,
                         MbPredState* state);

// The direct list: four 8x8 or sixteen 4x4 direct records. Fails on a state that is not
// 16-byte aligned.
Status InitPartitionListPlain(MbPredState* state);
Status InitPartitionListSse2(MbPredState* state);
using InitPartitionListFn = Status (*)(MbPredState*);
inline constexpr KernelPair<InitPartitionListFn> kInitPartitionListPair{
    "InitPartitionList", InitPartitionListPlain, InitPartitionListSse2};
Status InitPartitionList(MbPredState* state);

// refIdx[0][i] and refIdx[1][i] = the reference indices of record i, for the 16 records.
void GatherPartitionRefIdxPlain(const PartitionRecord* parts, uint8_t refIdx[2][16]);
void GatherPartitionRefIdxSse2(const PartitionRecord* parts, uint8_t refIdx[2][16]);
using GatherPartitionRefIdxFn = void (*)(const PartitionRecord*, uint8_t[2][16]);
inline constexpr KernelPair<GatherPartitionRefIdxFn> kGatherPartitionRefIdxPair{
    "GatherPartitionRefIdx", GatherPartitionRefIdxPlain, GatherPartitionRefIdxSse2};

void SetupPSkipPartition(MbInfo* info, MbPredState* state);
Status SetupBSkipPartitions(MbInfo* info, MbPredState* state, uint32_t plain);
// A skipped macroblock of the general slice decoders and the encoder; fails (writing nothing)
// for slice types without skipped macroblocks.
Status SetupSkippedMb(SliceMbContext* ctx);
Status SetupSkippedMbFast(SliceMbContext* ctx);

constexpr uint32_t NextMbAddress(uint32_t mbAddr) { return mbAddr + 1; }

}  // namespace zx
