// Two pre-analysis measures of a picture: the partition motion pre-analysis of search mode 1
// (two pool jobs over the halves of the picture, each driving the partition search per
// macroblock into the picture's MotionResultArray), and the zero-motion SAD of every
// macroblock against a reference, which the lookahead measures for the fast macroblock path.
#pragma once

#include <cstdint>

#include "base/dpb.h"
#include "base/picture.h"
#include "base/picture_analysis.h"
#include "base/worker_pool.h"
#include "encoder/motion/preanalysis_search.h"

namespace zx {

// The argument of one pre-analysis pool job.
struct PartitionPreAnalysisJob {
    uint32_t first;
    uint32_t end;  // macroblock addresses [first, end)
    Picture* picture;
    PartitionSearchParams params;
    PartitionSearchJob search;
    MotionResultRecord seeds[2];
    Picture* refL0;
    Picture* refL1;
    uint32_t range;
    uint32_t lambda16;
    const RefListBlock* refLists;  // null: no reference selection
};

// The motion lambda of the pre-analysis for a picture coded at qp, in 16.16 fixed point of its
// square root: doubled (or up to four times) for a textured non-reference picture.
double PreAnalysisLambda(uint8_t qp, uint8_t usedForReference, uint32_t textureContrast);
uint32_t PreAnalysisLambda16(uint8_t qp, uint8_t usedForReference, uint32_t textureContrast);

// Searches every macroblock of picture against the first reference of each list; with both
// references null nothing changes.
void PartitionMotionPreAnalysis(WorkerPool* pool, uint32_t range, uint8_t qp, Picture* refL0,
                                Picture* refL1, Picture* picture, const RefListBlock* refLists);
uint32_t PartitionMotionPreAnalysisJob(uintptr_t arg);

// zeroMotionSad of every macroblock of records: the 16x16 luma SAD of current against ref at the
// same position (0 everywhere without ref). SSE2 only: with UseSimdKernels 0 it reports that
// once per macroblock and changes nothing.
void CalculateZeroMotionCostL0(Picture* ref, Picture* current, MbAnalysisRecords* records);
// The same against a reference luma plane (sample (0,0) at refLuma, rows refStride apart); a
// null plane stands for no reference.
void ZeroMotionCostL0(const uint8_t* refLuma, uint32_t refStride, const Picture* current,
                      MbAnalysisRecords* records);

}  // namespace zx
