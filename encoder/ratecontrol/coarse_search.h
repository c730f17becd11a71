// The pre-analysis coarse motion search: one 16x16 vector per macroblock and list from a few
// candidates (zero, the searched neighbours, the co-located macroblock's halved vector), refined
// with the whole-sample square-pattern search, priced as bi-prediction and decided per
// macroblock into the picture's MbMotionRecords. The square search also serves the default
// path's search centres.
#pragma once

#include <cstdint>

#include "base/picture.h"
#include "base/picture_analysis.h"
#include "base/worker_pool.h"

namespace zx {

struct alignas(16) SquareSearchContext {
    uint32_t rangeSamples;
    uint32_t rangeQuarter;  // searched components stay within +-rangeQuarter
    Picture* refL0;
    Picture* refL1;
    alignas(16) uint8_t block[256];
    uint8_t* blockPtr;
    uint32_t mbIndex;
    uint16_t mbX;
    uint16_t mbY;
    uint32_t lambda16;
    uint32_t sadLimit;
    MbMotionRecord* neighbours[4];  // left, top, top-right, top-left
    uint32_t bestCost;
    uint32_t bestWord;  // SAD | motion cost << 16
    uint32_t bestMv;
    uint32_t stepShift;
};

// The macroblock's 16x16 source luma into the context, with its position and index.
void LoadSearchBlock(SquareSearchContext* ctx, Picture* source, uint32_t mbX, uint32_t mbY,
                     uint32_t mbIndex);
// Whole-sample search with the 8-point square from startMv (also the vector motion costs are
// measured from); out: the final centre, its cost and its SAD word.
void SquarePatternSearch(SquareSearchContext* ctx, Picture* ref, uint32_t startMv,
                         uint16_t startSad, uint32_t* outMv, uint32_t outCosts[2]);
// The same search with the same costs, order and ties; with UseSimdKernels 1 it measures the
// candidates at their whole-sample positions with the multi-position SAD kernels.
void SquarePatternSearchSse2(SquareSearchContext* ctx, Picture* ref, uint32_t startMv,
                             uint16_t startSad, uint32_t* outMv, uint32_t outCosts[2]);

void CheckNeighbourCandidates(SquareSearchContext* ctx, MbMotionRecord* candidate);
void RefineMotionCandidates(SquareSearchContext* ctx, const MbMotionRecord* candidate,
                            MbMotionRecord* out);
// The SADs of count whole-sample vectors at their positions in ref's full-sample plane with the
// multi-position kernels, each equal to UniPredCost at that vector; false (nothing measured)
// while UseSimdKernels is not 1 or ref's cache does not exist.
bool MeasureWholeSampleSse2(const SquareSearchContext* ctx, Picture* ref, const uint32_t* mvs,
                            uint32_t count, uint32_t* sads);
// The every-second-macroblock search's forms: zero and the neighbours' vectors rounded down to
// whole samples, each measured once at its whole-sample position (no co-located candidates);
// the refinement with the SSE2 square search.
void CheckNeighbourCandidatesSse2(SquareSearchContext* ctx, MbMotionRecord* candidate);
void RefineMotionCandidatesSse2(SquareSearchContext* ctx, const MbMotionRecord* candidate,
                                MbMotionRecord* out);
// The reset state of a record: no list, no vector, every cost all ones.
void ResetMotionRecord(MbMotionRecord* r);

// Macroblocks [first, end) of source on the calling thread.
void CoarseMotionSearchFull(uint32_t searchRange, Picture* ref0, Picture* ref1, uint32_t first,
                            uint32_t end, uint32_t lambda16, Picture* picture,
                            MbAnalysisRecords* records);
// Every macroblock (everyMb set) or every second one in both directions of the whole picture,
// neighbours two macroblocks away and only from [first, end); SSE2 only: with UseSimdKernels
// not 1 every visited record is left reset. The caller takes the mean (MeanMotionSad).
void CoarseMotionSearchDecimated(uint32_t searchRange, Picture* ref0, Picture* ref1, uint32_t first,
                                 uint32_t end, uint32_t lambda16, uint8_t everyMb, Picture* picture,
                                 MbAnalysisRecords* records);
// The whole picture as two pool jobs, then the picture's mean SAD.
void CoarseMotionSearchParallel(WorkerPool* pool, uint32_t searchRange, Picture* ref0,
                                Picture* ref1, uint32_t lambda16, Picture* picture,
                                MbAnalysisRecords* records);

}  // namespace zx
