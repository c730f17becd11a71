// Operations on the per-macroblock analysis records every encoder picture carries (the records
// themselves live with the picture, base/picture_analysis.h): accessors, the mode record the
// macroblock encoders leave, neighbour lookups and the picture statistics over them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/picture_analysis.h"

namespace zx {

inline MbMotionRecord* MbMotionRecordAt(MbAnalysisRecords* r, uint32_t mbIndex) {
    return &r->motion[mbIndex];
}
inline MbModeRecord* MbModeRecordAt(MbAnalysisRecords* r, uint32_t mbIndex) {
    return &r->modes[mbIndex];
}

// The two words of entry i - 2 of a table of 8-byte entries (words 2i - 4 and 2i - 3), the
// first word in the low half. Over the words of an MbMotionRecord, entry i is the cost pair of
// prediction code i (the pairs start at word 4); MotionCostPair reads it from the record.
inline uint64_t PairEntryAt(const uint32_t* table, uint32_t i) {
    return uint64_t{table[2 * i - 4]} | uint64_t{table[2 * i - 3]} << 32;
}
static_assert(offsetof(MbMotionRecord, costs) == 16);
// {cost, SAD | motion cost << 16} of prediction code 4, 5 or 6.
inline const uint32_t* MotionCostPair(const MbMotionRecord& m, uint32_t predCode) {
    return m.costs[predCode - 4];
}

void GetMbMotionRecord(MbAnalysisRecords* r, uint32_t mbIndex, uint8_t refs[2], uint32_t mvs[2],
                       uint32_t costs[6], uint32_t* predCode);
// Both costs and the class flags of a coded macroblock (MbInfo class and type).
void SetMbModeRecord(MbAnalysisRecords* r, uint32_t mbIndex, uint8_t mbClass, uint8_t mbType,
                     RdCost bestIntra, RdCost bestInter);
// Rounded percentages of the mode records with the intra (skip) flag; 0 for no macroblock.
uint32_t PercentIntraMbs(const MbAnalysisRecords* r);
uint32_t PercentSkipMbs(const MbAnalysisRecords* r);
// Sum and rounded mean of the chosen directions' SADs, over every macroblock (everyMb set) or
// every second row and column. With no usable record the mean is 0.
void MeanMotionSad(MbAnalysisRecords* r, uint8_t everyMb);
void MeanMotionSadAll(MbAnalysisRecords* r);
// out = left, top, top-right, top-left, null where absent or outside [first, end).
void MbNeighbourRecords(MbAnalysisRecords* r, uint32_t mbIndex, int32_t first, int32_t end,
                        uint32_t mbX, uint32_t mbY, MbMotionRecord* out[4]);
// The same two macroblocks apart (the every-second-macroblock search).
void MbNeighbourRecordsDecimated(MbAnalysisRecords* r, uint32_t mbIndex, int32_t first, int32_t end,
                                 uint32_t mbX, uint32_t mbY, MbMotionRecord* out[4]);

void AverageMotionResultCost(MotionResultArray* a);
// compact 0 copies everything; otherwise the count, cost, SAD and the counted entries only.
void CopyMotionResultRecord(int32_t compact, const MotionResultRecord* src,
                            MotionResultRecord* dst);

}  // namespace zx
