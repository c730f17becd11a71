// The pre-analysis partition search (search mode 1): per macroblock a few predictor
// candidates (zero, four analysed neighbours, the co-located macroblock of the first list-1
// reference) seed a 3x3-grid whole-sample search of the 16x16 block per list; the list, the
// pair or a further reference at vector 0 is chosen into the picture's MotionResultRecord.
// Two pool jobs per picture each own one PartitionSearchParams, one PartitionSearchJob and two
// seed records; nothing here locks or allocates.
#pragma once

#include <cstdint>

#include "base/dpb.h"
#include "base/picture.h"
#include "base/picture_analysis.h"

namespace zx {

// Settings that hold for the whole picture.
struct PartitionSearchParams {
    uint32_t list0On;
    uint32_t list1On;
    uint32_t biOn;
    uint32_t lambda16;        // motion costs are (bits x lambda16) >> 16
    int32_t resultCostBound;  // a record whose cost is not below this holds no result
    uint32_t searchRange;     // whole samples, at most 2047
};

// The current macroblock and the references of one job.
struct PartitionSearchJob {
    Picture* picture;
    const uint8_t* source;  // the macroblock's top-left luma sample in the picture
    alignas(16) uint8_t block[256];
    uint8_t* blockPtr;
    uint32_t sourceStride;
    uint32_t mbAddr;
    uint32_t mbX;
    uint32_t mbY;
    Picture* const* refs[2];  // per list, in reference-index order; null when the list is off
    uint32_t listOn[2];
    uint32_t refCount[2];
    uint32_t largestRef[2];  // the largest reference index SelectReferenceIndex chose
};

// The grid search of one list.
struct PartitionSearchState {
    int32_t bestTotal;
    uint32_t bestSad;
    uint32_t bestMotionCost;
    int16_t bestMv[2];  // whole samples
    int32_t bestGrid[2];
    int16_t startMv[2];
    int16_t centre[2];
    int32_t step;
    uint32_t slotCounter;
    uint32_t slotLimit;
    uint32_t done;
    uint32_t gridIndex;
    uint32_t visited[9];
    int32_t width16;
    int32_t height16;
    uint32_t mbX;
    uint32_t mbY;
    int32_t left;
    int32_t top;
    Picture* reference;
};

inline constexpr uint16_t kPreAnalysisSize16x16 = 0x1010;

// Bound 0x7fffffff, the on flags and the range 0; lambda16 is kept.
void ResetPartitionSearchParams(PartitionSearchParams* p);
void SetSearchListParams(uint32_t list, Picture* const* refs, uint32_t on, uint32_t count,
                         PartitionSearchJob* job);
void SetSearchMbPosition(uint32_t mbX, uint32_t mbY, uint32_t mbAddr, PartitionSearchJob* job);
// Stores the picture, the source pointer and stride and copies the 16x16 block.
void LoadPartitionSearchSource(const uint8_t* source, uint32_t stride, Picture* picture,
                               PartitionSearchJob* job);

// Seeds of both lists from the zero, neighbour and co-located candidates; neighbours only from
// macroblock addresses in [first, end).
void EvaluatePredictorCandidates(const PartitionSearchParams* p, PartitionSearchJob* job,
                                 MotionResultRecord* seed0, MotionResultRecord* seed1,
                                 int32_t first, int32_t end);
// Prunes, searches each remaining list and writes the choice into record.
void SearchMacroblockMotion(const PartitionSearchParams* p, PartitionSearchJob* job,
                            const MotionResultRecord* seed0, const MotionResultRecord* seed1,
                            MotionResultRecord* record);
// The choice between the two searched lists' totals: 0 list 0, 1 list 1, 2 try the pair (no
// total more than 1.2 times the other); then, with b the pair's SAD, 2 keeps the pair.
uint32_t PreAnalysisListChoice(int32_t c0, int32_t c1);
uint32_t PreAnalysisPairChoice(int32_t c0, int32_t c1, int32_t b);
// Vector 0 in every further reference of each list; switches entry 0 when cheaper.
void SelectReferenceIndex(MotionResultRecord* record, const PartitionSearchParams* p,
                          PartitionSearchJob* job, const MotionResultRecord* seed0,
                          const MotionResultRecord* seed1, const RefListBlock* lists);

// The seed's vector of the list in entry i (0 when the entry does not use the list).
uint32_t LoadSeedMotionVector(const MotionResultRecord* seed, uint32_t list, uint32_t i,
                              PartitionSearchState* state);
// The set-up of one list's search (start point, step); state->done is set when the start SAD
// is 0.
void StartListSearch(const PartitionSearchParams* p, PartitionSearchJob* job, uint32_t list,
                     const MotionResultRecord* seed, PartitionSearchState* state);
// Takes the grid slot the state's grid index names.
void EvaluateSearchPoint(const PartitionSearchParams* p, PartitionSearchJob* job,
                         PartitionSearchState* state);
// StartListSearch, then the grid loop to its end.
void RunListSearch(const PartitionSearchParams* p, PartitionSearchJob* job, uint32_t list,
                   const MotionResultRecord* seed, PartitionSearchState* state);

// The plain SAD of the entry's prediction (one list or the rounded average of both) against
// the source partition; no motion cost.
int32_t PredictAndCostCandidate(PartitionSearchJob* job, const MotionResultEntry* entry);
// Each entry's cost and their sum as the record's cost.
void CostRecordPartitions(PartitionSearchJob* job, MotionResultRecord* record);

}  // namespace zx
