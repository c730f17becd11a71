/*
 * Hands out, fills and summarises the per-macroblock motion and mode records of a picture.
 * SetMbModeRecord writes the mode flags that the two percentage functions later count, so those
 * need the modes of all macroblocks in place first. The SAD means read the motion records through
 * ChosenSad and store their result back into the same MbAnalysisRecords through StoreMean. Both
 * neighbour lookups share one routine and differ only in distance. The last two functions work on
 * the separate MotionResultArray records.
 */
#include "encoder/motion/analysis_records.h"

#include <cstring>

#include "base/mb_types.h"

namespace zx {

namespace {

// Adding half the divisor rounds to nearest: 2 of 3 gives (200 + 1) / 3 = 67.
uint32_t RoundedPercent(uint32_t n, uint32_t count) {
    return count ? (100 * n + count / 2) / count : 0;
}

// d is the distance in macroblocks. With d = 2 the tests against column 0 and row 0 suffice for
// even positions, which are either 0 or at least 2.
void Neighbours(MbAnalysisRecords* r, uint32_t mbIndex, int32_t first, int32_t end, uint32_t mbX,
                uint32_t mbY, uint32_t d, MbMotionRecord* out[4]) {
    const int64_t w = r->mbWidth;
    const int64_t i = mbIndex;
    const int64_t top = i - d * w;
    const int64_t index[4] = {i - d, top, top + d, top - d};
    for (int k = 0; k < 4; ++k)
        out[k] = index[k] >= first && index[k] < end ? &r->motion[index[k]] : nullptr;
    // The index range alone cannot see a row wrap: with w = 10, macroblock 19 has top + 1 = 10,
    // the first of its own row, so the column tests must clear such entries.
    if (mbX == 0) out[0] = out[3] = nullptr;
    if (mbY == 0) out[1] = out[2] = out[3] = nullptr;
    if (int64_t{mbX} + d > w - 1) out[2] = nullptr;
}

// The SAD of the record's chosen direction, or -1 when it has none.
int64_t ChosenSad(const MbMotionRecord& m) {
    // Must precede the lookup, which indexes the costs by predCode - 4. The result is signed so
    // that -1 stays distinct from a SAD of 0.
    if (m.predCode < kPredL0 || m.predCode > kPredBi) return -1;
    return MotionCostPair(m, m.predCode)[1] & 0xFFFF;
}

void StoreMean(MbAnalysisRecords* r, uint32_t sum, uint32_t count) {
    r->motionSadSum = sum;
    r->motionSadMean = static_cast<uint16_t>(count ? (sum + count / 2) / count : 0);
}

}  // namespace

void GetMbMotionRecord(MbAnalysisRecords* r, uint32_t mbIndex, uint8_t refs[2], uint32_t mvs[2],
                       uint32_t costs[6], uint32_t* predCode) {
    const MbMotionRecord& m = r->motion[mbIndex];
    refs[0] = m.refIdxL0;
    refs[1] = m.refIdxL1;
    mvs[0] = m.mvL0;
    mvs[1] = m.mvL1;
    std::memcpy(costs, m.costs, sizeof m.costs);
    *predCode = m.predCode;
}

void SetMbModeRecord(MbAnalysisRecords* r, uint32_t mbIndex, uint8_t mbClass, uint8_t mbType,
                     RdCost bestIntra, RdCost bestInter) {
    MbModeRecord& m = r->modes[mbIndex];
    m.bestIntra = bestIntra;
    m.bestInter = bestInter;
    // All flags are cleared first because the intra path returns early and would otherwise keep
    // inter flags from an earlier use of the record.
    m.isIntra = m.isIntra16x16 = m.isIntraNxN = 0;
    m.isInter = m.is8x8 = m.isSkip = m.usesL0 = m.usesL1 = 0;
    if (mbClass == kMbIntra || mbClass == kMbSi) {
        m.isIntra = 1;
        m.isIntra16x16 = mbClass == kMbIntra && mbType >= 1 && mbType <= 24;
        m.isIntraNxN = mbClass == kMbIntra && mbType == 0;
        return;
    }
    m.isInter = 1;
    const bool p = mbClass == kMbP || mbClass == kMbPSkip;
    const bool b = mbClass == kMbB || mbClass == kMbBSkip;
    m.isSkip = mbClass == kMbPSkip || mbClass == kMbBSkip;
    m.is8x8 =
        (p && (mbType == kMbTypeP8x8 || mbType == kMbTypeP8x8Ref0)) || (b && mbType == kMbTypeB8x8);
    // B types 2, 6 and 7 predict from list 1 alone, and 1, 4 and 5 from list 0 alone. The others,
    // direct and 8x8 included, set both flags without a look at their partitions.
    m.usesL0 = p || (b && mbType != 2 && mbType != 6 && mbType != 7);
    m.usesL1 = b && mbType != 1 && mbType != 4 && mbType != 5;
}

uint32_t PercentIntraMbs(const MbAnalysisRecords* r) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < r->mbCount; ++i) n += r->modes[i].isIntra != 0;
    return RoundedPercent(n, r->mbCount);
}

uint32_t PercentSkipMbs(const MbAnalysisRecords* r) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < r->mbCount; ++i) n += r->modes[i].isSkip != 0;
    return RoundedPercent(n, r->mbCount);
}

void MeanMotionSad(MbAnalysisRecords* r, uint8_t everyMb) {
    // Step 2 visits even rows and columns: a 5 x 3 picture gives 3 x 2 = 6 records.
    const uint32_t step = everyMb ? 1 : 2;
    uint32_t sum = 0, count = 0;
    for (uint32_t y = 0; y < r->mbHeight; y += step) {
        for (uint32_t x = 0; x < r->mbWidth; x += step) {
            const int64_t sad = ChosenSad(r->motion[y * r->mbWidth + x]);
            // A record without a direction is left out of the count too, so it does not pull the
            // mean down.
            if (sad < 0) continue;
            sum += static_cast<uint32_t>(sad);
            ++count;
        }
    }
    StoreMean(r, sum, count);
}

void MeanMotionSadAll(MbAnalysisRecords* r) {
    uint32_t sum = 0, count = 0;
    for (uint32_t i = 0; i < r->mbCount; ++i) {
        const int64_t sad = ChosenSad(r->motion[i]);
        if (sad < 0) continue;
        sum += static_cast<uint32_t>(sad);
        ++count;
    }
    StoreMean(r, sum, count);
}

void MbNeighbourRecords(MbAnalysisRecords* r, uint32_t mbIndex, int32_t first, int32_t end,
                        uint32_t mbX, uint32_t mbY, MbMotionRecord* out[4]) {
    Neighbours(r, mbIndex, first, end, mbX, mbY, 1, out);
}

void MbNeighbourRecordsDecimated(MbAnalysisRecords* r, uint32_t mbIndex, int32_t first, int32_t end,
                                 uint32_t mbX, uint32_t mbY, MbMotionRecord* out[4]) {
    Neighbours(r, mbIndex, first, end, mbX, mbY, 2, out);
}

void AverageMotionResultCost(MotionResultArray* a) {
    // An invalid array keeps its previous sum and mean.
    if (!a->valid) return;
    const int64_t n = int64_t{a->mbWidth} * a->mbHeight;
    uint32_t sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += a->records[i].sad;
    a->sadSum = sum;
    a->sadMean = n > 0 ? static_cast<int32_t>((int64_t{sum} + n / 2) / n) : 0;
}

void CopyMotionResultRecord(int32_t compact, const MotionResultRecord* src,
                            MotionResultRecord* dst) {
    if (!compact) {
        *dst = *src;
        return;
    }
    dst->partitionCount = src->partitionCount;
    dst->cost = src->cost;
    dst->sad = src->sad;
    // At most 16 entries are copied; those of dst beyond the count keep their old contents.
    const uint32_t n = src->partitionCount < 16 ? src->partitionCount : 16;
    for (uint32_t i = 0; i < n; ++i) dst->entries[i] = src->entries[i];
}

}  // namespace zx
