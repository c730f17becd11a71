// Per-slice and per-picture counts of what the macroblocks cost to decode: intra/inter mix,
// coded block patterns, intra modes, motion-vector interpolation classes, bits and vector range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/mb_context.h"

namespace zx {

struct CodingStats {
    uint32_t samples;  // 256 per counted macroblock
    uint32_t bitsRead;
    uint32_t codedBits;
    uint32_t qpSum;
    // Intra macroblocks (classes 0 and 1); the five fields from intraBits on have the same
    // layout as the five from interBits on.
    uint32_t intraBits;
    uint32_t intraLumaCoded;
    uint32_t intraChromaCoded;
    uint32_t intraLumaCbp[5];    // by number of coded 8x8 luma blocks
    uint32_t intraChromaCbp[3];  // by CodedBlockPatternChroma
    uint32_t intra16Modes[4];    // Intra16x16PredMode; I_PCM and SI count under 0
    uint32_t intraNxNModes[3];   // 4x4 blocks by mode group {0,1}, {2,3,4}, {5..8}
    // Inter and skipped macroblocks (classes 2 to 5).
    uint32_t interMbs;
    uint32_t interBits;
    uint32_t interLumaCoded;
    uint32_t interChromaCoded;
    uint32_t interLumaCbp[5];
    uint32_t interChromaCbp[3];
    uint32_t motionClasses[4][4];  // [16x16, 16x8, 8x16, 8x8][MvFractionClass]
    uint32_t skipClasses[4];       // P_Skip vectors by MvFractionClass
    uint32_t farVerticalArea;      // samples of partitions whose vertical vector reaches 28
    int16_t mvMin[2];              // x, y; 32767 after a reset
    int16_t mvMax[2];              // x, y; -32768 after a reset
};

inline constexpr int kCodingStatsCounters = 55;
static_assert(offsetof(CodingStats, mvMin) == kCodingStatsCounters * 4);
static_assert(sizeof(CodingStats) == kCodingStatsCounters * 4 + 8);

// Interpolation class of a vector from its quarter-sample fractions: 0 full sample, 1 one
// fractional component, 3 both fractional with a half-sample one, 2 both quarter.
constexpr int MvFractionClass(int fx, int fy) {
    if (fx == 0 && fy == 0) return 0;
    if (fx == 0 || fy == 0) return 1;
    return (fx == 2 || fy == 2) ? 3 : 2;
}

void CodingStatsReset(CodingStats* stats);
// Counts the current macroblock of the slice context (MbInfo, context record, MbPredState).
void CodingStatsAddMb(CodingStats* stats, const SliceMbContext* ctx, uint32_t bits);
void MotionStatsForMb(CodingStats* stats, const SliceMbContext* ctx);
void CodingStatsMerge(CodingStats* dst, const CodingStats* src);
void CodingStatsSetCodedBits(CodingStats* stats, uint32_t bits);
void CodingStatsAddBitsRead(CodingStats* stats, uint32_t bits);

}  // namespace zx
