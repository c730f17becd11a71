// The ring family of the default path's motion searches (search modes 4 and 5): one search per
// macroblock measures the four 8x8 quadrant SADs of the 16x16 block at every candidate vector
// and derives from them the costs of all nine partitions of every shape at once, each against
// its own predictor, in reference 0 of each list. A ring of points around the search centre is
// followed by 8-point square refinements down to quarter samples, the pruning of shapes and
// lists that cannot win and, in B macroblocks, the bi-predicted cost of each partition. The
// sub-macroblock decisions and the commit of each candidate then read the results.
#pragma once

#include <cstdint>

#include "base/decode_complexity.h"
#include "base/status.h"

namespace zx {

struct EncoderMbContext;
struct Picture;

// A list of search points (full-sample offsets times 4). kind 1: a square with sparse outer
// rings; 2: a full square; 3: the centre alone.
struct SearchRingList {
    uint16_t pointCountL0;  // points to visit per list for the current macroblock
    uint16_t pointCountL1;
    uint32_t range;  // radius and spacing in full samples
    uint32_t step;
    uint32_t count;
    int16_t (*points)[2];  // x, y
    uint32_t kind;
};

struct VisitedCentre {
    uint32_t vector;
    uint8_t step;
};

inline constexpr uint32_t kRingVisited = 64;
// Result slots: 0 16x16, 4 and 5 16x8, 6 and 7 8x16, 8..11 the 8x8 blocks; inside a block the
// same for the sub-partitions (0 8x8, 4 and 5 8x4, 6 and 7 4x8, 8..11 4x4).
inline constexpr uint32_t kRingSlots = 12;

// The search state of one slice worker.
struct MotionSearchContext {
    uint32_t mv[2][kRingSlots];
    uint32_t pred[2][kRingSlots];
    uint32_t cost[2][kRingSlots];
    uint32_t biCost[kRingSlots];
    uint8_t enable[2][kRingSlots];
    uint8_t subType[4];   // B: 0 direct, 1 list 0, 2 list 1, 3 bi; P: the sub_mb_type
    uint8_t subShape[4];  // 3 8x8, 4 8x4, 5 4x8, 6 4x4
    uint32_t subMv[4][2][kRingSlots];
    uint32_t subCost[4][2][kRingSlots];
    uint8_t partBlock[16];
    uint8_t partIndex[16];
    uint32_t visitedCount[2];
    VisitedCentre visited[2][kRingVisited];
    uint32_t mbIndex;
    const uint8_t* mbSource;  // the contiguous 16x16 source copy
    Picture* currentPicture;
    uint32_t sourceStride;
    uint32_t mbX, mbY;
    uint32_t searchMode;
    uint32_t mvLimit;
    uint32_t lambda16;
    uint8_t isReference;
    uint8_t only16x16;
    int32_t pruneMode;  // the usage kind; 6 adds the second pruning pass
    uint8_t optionsActive;
    uint8_t scaleAtHalfSample;
    uint8_t weighDiagonal;
    uint8_t no8x8;
    uint8_t integerOnly;
    uint8_t excludeDiagonal;
    float halfSampleFactor;
    float diagonalFactor;
    SearchRingList ringA;  // macroblock search, non-reference pictures
    SearchRingList ringB;  // macroblock search, reference pictures
    int16_t centre[2][2];  // quarter samples
    SearchRingList ringC;  // sub-partition search, non-reference pictures
    SearchRingList ringD;  // sub-partition search, reference pictures
    alignas(16) uint8_t source[256];
};

Status CreateMotionSearchContext(MotionSearchContext** out);
// Frees the ring lists too.
void FreeMotionSearchContext(MotionSearchContext* ctx);
// The four ring lists of modes 4 and 5 (range option "-26", step 2 for mode 4, else 1);
// kNoMemory when one cannot be allocated (those made stay for FreeSearchRingLists).
Status BuildSearchRingLists(MotionSearchContext* ctx, uint32_t searchMode, uint32_t ringRange,
                            uint32_t ringStep);
Status BuildSearchRingList(SearchRingList* ring, uint32_t kind, uint32_t range, uint32_t step);
void FreeSearchRingLists(MotionSearchContext* ctx);

// The per-macroblock set-up: lambda, predictors of every slot, search centres and ring point
// counts, every cost empty and every slot enabled (slot 0 only with only16x16).
void PrepareMacroblockSearch(MotionSearchContext* c, EncoderMbContext* mb, uint32_t verticalMvRange,
                             uint32_t isReference, int32_t usageKind);
// Once per inter macroblock at its first inter candidate; options are the current picture's.
void MotionSearchMbRd(MotionSearchContext* c, EncoderMbContext* mb, uint32_t verticalMvRange,
                      uint32_t isReference, int32_t usageKind, uint8_t only16x16,
                      const ComplexityLevel* options);
void SearchMacroblockShapes(MotionSearchContext* c, EncoderMbContext* mb);
void PrunePartitionShapes(MotionSearchContext* c, uint32_t list);
void EvaluateBiPredictionCosts(MotionSearchContext* c, EncoderMbContext* mb);

// The per-block choice of the B 8x8 candidate (direct, list 0, list 1 or bi); all 8x8 in P.
void DecideBSubMbTypes(MotionSearchContext* c, EncoderMbContext* mb);
// The 8x4, 4x8 and 4x4 sub-partitions of a P macroblock, kept where they beat the 8x8 block.
void RefineSubMbPartitionsP(MotionSearchContext* c, EncoderMbContext* mb);
void SearchSubPartitions(MotionSearchContext* c, const int16_t (*offsets)[2], uint32_t count,
                         Picture* ref, uint32_t list);
void RefineSubPartitionsSubSample(MotionSearchContext* c, Picture* ref, uint32_t list,
                                  uint32_t block);
// The sixteen 4x4 SADs of two contiguous 16x16 blocks grouped by 8x8 quadrant (luma4x4BlkIdx
// order); quadrants whose mask word is 0 are skipped (a null mask computes all).
void Sad4x4Blocks16x16(const uint32_t* quadrantMask, const uint8_t* source16,
                       const uint8_t* prediction16, uint16_t sads[16]);

// Writes the current candidate's layout, sub_mb_types, vectors and differences from the
// search; its total motion cost, or 0xFFFFFFFF when it predicts a partition from a list the
// search switched off or a partition has no vector.
uint32_t CommitInterModeRd(MotionSearchContext* c, EncoderMbContext* mb,
                           uint32_t partitionCost[16]);

}  // namespace zx
