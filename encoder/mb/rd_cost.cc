// Rate-distortion costs.
#include "encoder/mb/rd_cost.h"

#include "bitstream/cavlc_writer.h"

namespace zx {

namespace {

uint32_t SquaredDifferences(const int16_t* a, const int16_t* b, int n) {
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        // The difference is narrowed to 16 bits, which bounds each square by 2^30 and keeps the
        // product within int32_t. Differences up to 510 over 256 terms sum to at most 66,585,600.
        const int32_t d = static_cast<int16_t>(a[i] - b[i]);
        sum += static_cast<uint32_t>(d * d);
    }
    return sum;
}

}  // namespace

// Equal costs give 0, so a tie does not count as better.
uint32_t RdCostLess(RdCost a, RdCost b) { return a.cost < b.cost ? 1 : 0; }

// Measures the error before samples are clipped: residual 5 rebuilt as 3 adds 4.
uint32_t LumaResidualSsd(const LumaCodingWorkspace* ws) {
    return SquaredDifferences(&ws->residual[0][0], &ws->reconResidual[0][0], 256);
}

RdCost Intra16x16RdCost(double lambda, const LumaCodingWorkspace* ws) {
    const int16_t* lv = ws->levels.level;
    uint32_t bits = CavlcEstimateResidualBits(lv + kLumaDcLevels, 16);
    // Position 0 of each block is skipped because the sixteen DC levels were counted together
    // above.
    for (int b = 0; b < 16; ++b)
        bits += CavlcEstimateResidualBits(lv + kLumaLevels + 16 * b + 1, 15);
    const uint32_t d = LumaResidualSsd(ws);
    return {bits, d, RdCombine(d, bits, lambda), lambda};
}

RdCost LumaBlocksRdCost(const LumaCodingWorkspace* ws, uint32_t extraBits,
                        const int16_t levels[256], double lambda) {
    // The levels come separately from ws, so both must stem from the same coding.
    uint32_t bits = extraBits;
    for (int b = 0; b < 16; ++b) bits += CavlcEstimateResidualBits(levels + 16 * b, 16);
    const uint32_t d = LumaResidualSsd(ws);
    return {bits, d, RdCombine(d, bits, lambda), lambda};
}

RdCost ChromaRdCost(const ChromaCandidate* c, double lambda) {
    // Four DC levels per plane, Cb first.
    uint32_t bits =
        CavlcEstimateResidualBits(c->dcLevels, 4) + CavlcEstimateResidualBits(c->dcLevels + 4, 4);
    for (int b = 0; b < 4; ++b) bits += CavlcEstimateResidualBits(&c->cbAcLevels[b][1], 15);
    for (int b = 0; b < 4; ++b) bits += CavlcEstimateResidualBits(&c->crAcLevels[b][1], 15);
    const uint32_t d = SquaredDifferences(&c->residual[0][0], &c->reconResidual[0][0], 128);
    return {bits, d, RdCombine(d, bits, lambda), lambda};
}

RdCost RdCostAdd(RdCost a, RdCost b) {
    // Costs are added, not recombined, and a's lambda is kept, so both sides should share one
    // lambda.
    return {a.bits + b.bits, a.distortion + b.distortion, a.cost + b.cost, a.lambda};
}

}  // namespace zx
