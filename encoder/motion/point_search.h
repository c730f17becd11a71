// The point-table family of the default path's motion searches: the per-macroblock set-up with
// its search centres (from the 16x16 predictors, or from the pre-analysis records checked by a
// square-pattern search), the exhaustive partition search over the encoder's table points whose
// SADs are computed once per macroblock, list and reference and shared by every partition shape,
// the square refinements down to quarter samples, and the sub-macroblock decisions of the 8x8
// candidates. Results are written straight into the current candidate of the macroblock.
#pragma once

#include <cstdint>

#include "base/picture.h"
#include "encoder/motion/search_tables.h"

namespace zx {

struct EncoderMbContext;
struct DirectPredictionState;

// Flags of the mode decision.
inline constexpr uint32_t kSearchNoSub8x8 = 4;
inline constexpr uint32_t kSearchNoBi8x8 = 8;
inline constexpr uint32_t kSearchQuick8x8 = 0x20;
inline constexpr uint32_t kSearchOnly16x16 = 0x40;

struct MotionSearchParams {
    uint32_t list;
    uint8_t refIdx;
    Picture* refPicture;
    uint8_t blockType;  // 0 16x16, 1 16x8, 2 8x16, 3 8x8, 4 8x4, 5 4x8, 6 4x4
    uint8_t shapeIndex;
    uint16_t offsetX, offsetY;
    uint8_t width, height;
    const uint8_t* partSource;
    uint32_t predictor[2];
    uint32_t bestPredictor[2];  // the predictor of each list's chosen reference
    uint32_t flags;
    uint8_t searchMode;
    uint32_t lambda16;
    uint32_t noSub8x8;
    uint32_t only16x16;
    uint32_t usePreAnalysis;
    int16_t mbX, mbY;
    const uint8_t* mbSource;
    uint32_t sourceStride;
    const uint8_t* sourceBlock;  // the macroblock's contiguous copy
    int16_t centre[2][2];        // full samples
    uint8_t preRefIdx[2];
    uint16_t pointCount[2];
    uint8_t refCount[2];
    ReferenceSearchBuffers* buffers[2];
    EncoderMbContext* mbContext;
    uint32_t mvLimit;
    uint32_t bandEdgeRow;
    // The macroblock's direct-prediction state, shared by the direct partitions of one decision
    // (it reads only the blocks outside the macroblock) and made by the first (directReady);
    // null: made for each partition.
    DirectPredictionState* direct;
    uint32_t directReady;
};

// Partition i's direct vectors (as PredictDirectPartitionMv), from p->direct where it is set.
Status PredictDirectOfSearch(MotionSearchParams* p, uint32_t i, int16_t mv[4]);

// lambda16 = trunc(RoundTo1024th(sqrt(lambda) x 65536) + 0.5).
uint32_t MotionLambda16(double lambda);

// Motion of partition i into the candidate: vector differences against the predictors and
// the stored vectors.
void StorePartition(EncoderMbContext* mb, uint32_t i, const uint32_t mv[2],
                    const uint32_t predictor[2]);
// The first partition's shape into the candidate's motion record.
void CopyShapeToMotion(EncoderMbContext* mb);

// The search centres (full samples), the pre-analysis reference per list (32 none) and the
// point counts of a macroblock; updates its MbMotionRecord for each list it searched.
void FastMacroblockMotionSearch(EncoderMbContext* mb, uint32_t countL0, uint32_t countL1,
                                uint32_t usePreAnalysis, uint32_t neighbourhoodFlag, uint32_t range,
                                uint32_t step, uint32_t verticalMvRange, int16_t centre[4],
                                uint8_t preRefIdx[2], uint16_t pointCount[2]);

void SetupMotionSearch(MotionSearchParams* p, uint32_t flags, EncoderMbContext* mb,
                       uint32_t searchMode, uint32_t range, uint32_t gridStep,
                       uint32_t verticalMvRange);

// The 8x8 sums and the 16x16, 16x8 and 8x16 sums of sixteen 4x4 SADs (luma4x4BlkIdx order) into
// the arrays at point i; the 8x4, 4x8 and 4x4 ones too unless noSub8x8.
void StoreBlockSads(const uint16_t sads[16], uint32_t point, uint32_t noSub8x8,
                    uint16_t* const arrays[kSadArrayCount]);
// The cheapest of `count` points (sads[j] at centre + offset j) against the list's predictor;
// with tie (not null) an equal cost with a smaller |dx| + |dy| also wins. bestMv is clamped to
// -2048..2047 per component.
void EvaluatePointCosts(const MotionSearchParams* p, const uint16_t* sads, const int16_t* xOffsets,
                        const int16_t* yOffsets, uint32_t centre, uint32_t count, uint32_t* bestMv,
                        uint32_t* bestCost, uint32_t* tie);
uint32_t SelectAndRefinePartitionMotion(MotionSearchParams* p, ReferenceSearchEntry* e,
                                        uint32_t* mv);
// Partition `part` of the current layout: its lists and references chosen, mv the vectors;
// 0xFFFFFFFF for an unusable prediction code.
uint32_t SearchPartitionMotion(uint32_t part, MotionSearchParams* p, uint32_t mv[2]);
// Searches, decides the sub-macroblock types of 8x8 candidates and stores every partition of the
// current candidate; the total cost, with the per-partition costs.
uint32_t DecideSubMacroblockModes(MotionSearchParams* p, uint32_t partitionCost[16]);

}  // namespace zx
