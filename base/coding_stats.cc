// Counting of decoded or encoded macroblocks into CodingStats.
#include "base/coding_stats.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/partition_setup.h"

namespace zx {
namespace {

// The intra or the inter block of counters, which share one layout.
struct CbpCounters {
    uint32_t* bits;
    uint32_t* lumaCoded;
    uint32_t* chromaCoded;
    uint32_t* lumaCbp;
    uint32_t* chromaCbp;
};

void CountVector(CodingStats* s, uint32_t* row, int16_t x, int16_t y, uint32_t area) {
    ++row[MvFractionClass(x & 3, y & 3)];
    const int fullY = y >> 2;
    if (fullY >= 28 || fullY <= -28) s->farVerticalArea += area;
    s->mvMin[0] = std::min(s->mvMin[0], x);
    s->mvMin[1] = std::min(s->mvMin[1], y);
    s->mvMax[0] = std::max(s->mvMax[0], x);
    s->mvMax[1] = std::max(s->mvMax[1], y);
}

// The counter row of a P or B macroblock, or null when its type has none.
uint32_t* MotionRow(CodingStats* s, uint32_t mbClass, uint32_t mbType, bool direct8x8) {
    const MbPartitionTables& t = PartitionTypeTables;
    Shape shape;
    if (mbClass == kMbPSkip) return s->skipClasses;
    if (mbClass == kMbP) {
        if (mbType >= kPMbTypeCount) return nullptr;
        shape = t.pMbPartType[mbType];
    } else {
        if (mbClass == kMbBSkip) mbType = 0;
        if (mbType >= kBMbTypeCount) return nullptr;
        shape = direct8x8 ? t.bMbPartTypeDirect8x8[mbType] : t.bMbPartType[mbType];
    }
    const int row = static_cast<int>(shape);
    return row < 4 ? s->motionClasses[row] : nullptr;
}

}  // namespace

void CodingStatsReset(CodingStats* stats) {
    std::memset(stats, 0, sizeof(*stats));
    stats->mvMin[0] = stats->mvMin[1] = 32767;
    stats->mvMax[0] = stats->mvMax[1] = -32768;
}

void MotionStatsForMb(CodingStats* stats, const SliceMbContext* ctx) {
    const MbPredState* const state = ctx->predState;
    const MbInfo* const info = ctx->mbInfo;
    // The vectors are read through the record's motion link: in the encoder it points at the
    // candidate's list rather than the slice's.
    const PartitionRecord* const parts = ctx->curRecord->motion;
    if (state->partCount > 4 || !parts) return;
    uint32_t* const row = MotionRow(stats, info->mbClass, info->mbType, state->direct8x8Inference);
    const uint32_t shapeCode = parts[0].shapeCode;
    if (!row || shapeCode >= kShapeCodeCount) return;
    const PartitionShapeRecord& shape = PartitionShapeTable[shapeCode];
    for (int p = 0; p < state->partCount; ++p) {
        const PartitionRecord& r = parts[p];
        const uint32_t area = shape.size[p][0] * shape.size[p][1];
        if (r.predCode == kPredL0 || r.predCode == kPredBi)
            CountVector(stats, row, r.mvL0[0], r.mvL0[1], area);
        if (r.predCode == kPredL1 || r.predCode == kPredBi)
            CountVector(stats, row, r.mvL1[0], r.mvL1[1], area);
    }
}

void CodingStatsAddMb(CodingStats* stats, const SliceMbContext* ctx, uint32_t bits) {
    const MbInfo* const info = ctx->mbInfo;
    const uint32_t mbClass = info->mbClass;
    const uint32_t mbType = info->mbType;
    CbpCounters c;
    if (mbClass == kMbIntra || mbClass == kMbSi) {
        if (mbClass == kMbIntra && mbType == 0) {
            for (const uint8_t mode : ctx->curRecord->intraModes) {
                if (mode <= 1)
                    ++stats->intraNxNModes[0];
                else if (mode <= 4)
                    ++stats->intraNxNModes[1];
                else if (mode <= 8)
                    ++stats->intraNxNModes[2];
            }
        } else {
            const bool i16 = mbClass == kMbIntra && mbType >= 1 && mbType <= 24;
            ++stats->intra16Modes[i16 ? Intra16x16PredMode(mbType) : 0];
        }
        c = {&stats->intraBits, &stats->intraLumaCoded, &stats->intraChromaCoded,
             stats->intraLumaCbp, stats->intraChromaCbp};
    } else {
        if (mbClass <= kMbBSkip) MotionStatsForMb(stats, ctx);
        ++stats->interMbs;
        c = {&stats->interBits, &stats->interLumaCoded, &stats->interChromaCoded,
             stats->interLumaCbp, stats->interChromaCbp};
    }
    *c.bits += bits;
    if (mbClass == kMbPSkip || mbClass == kMbBSkip) {
        ++c.lumaCbp[0];
        ++c.chromaCbp[0];
    } else {
        if (info->lumaCbp != 0) {
            ++*c.lumaCoded;
            ++c.lumaCbp[std::popcount(static_cast<unsigned>(info->lumaCbp & 15))];
        } else {
            ++c.lumaCbp[0];
        }
        if (info->chromaCbp != 0) {
            ++*c.chromaCoded;
            if (info->chromaCbp <= 2) ++c.chromaCbp[info->chromaCbp];
        } else {
            ++c.chromaCbp[0];
        }
    }
    stats->samples += 256;
    stats->qpSum += info->qpY;
}

void CodingStatsMerge(CodingStats* dst, const CodingStats* src) {
    uint32_t a[kCodingStatsCounters], b[kCodingStatsCounters];
    std::memcpy(a, dst, sizeof(a));
    std::memcpy(b, src, sizeof(b));
    for (int i = 0; i < kCodingStatsCounters; ++i) a[i] += b[i];
    std::memcpy(dst, a, sizeof(a));
    for (int i = 0; i < 2; ++i) {
        dst->mvMin[i] = std::min(dst->mvMin[i], src->mvMin[i]);
        dst->mvMax[i] = std::max(dst->mvMax[i], src->mvMax[i]);
    }
}

void CodingStatsSetCodedBits(CodingStats* stats, uint32_t bits) { stats->codedBits = bits; }

void CodingStatsAddBitsRead(CodingStats* stats, uint32_t bits) { stats->bitsRead += bits; }

}  // namespace zx
