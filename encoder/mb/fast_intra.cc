// SATD-priced I_NxN decisions of the fast path.
#include "encoder/mb/fast_intra.h"

#include <cstring>

#include "encoder/encoder_context.h"
#include "encoder/mb/intra_nxn.h"
#include "encoder/mb/intra_nxn_blocks.h"
#include "encoder/motion/kernels/satd.h"
#include "encoder/transform/intra4x4_pair.h"
#include "encoder/transform/intra_luma_pred.h"
#include "encoder/transform/intra_mode_pred.h"
#include "encoder/transform/luma8x8_coder.h"

namespace zx {

namespace {

using namespace nxn;

// Doubles as the minimum to beat, so a mode is taken only when its cost is below 0x40000000. A
// block without any usable mode keeps mode 2 and adds this whole value to the running total.
constexpr uint32_t kModeCostStart = kIntraDecisionAbandoned;

// The predicted mode is favoured by three bits' worth of lambda: with satd 300 and modeLambda 10
// it costs 310, and any other mode 340.
uint32_t ModeCost(uint32_t satd, uint32_t m, uint32_t pm, uint32_t modeLambda) {
    return satd + ModeBits4x4(m, pm) * modeLambda;
}

// The block's mode by SATD of the 8x8 transform, then the block coded in it. Adds the cost to
// *total and returns the mode.
uint32_t DecideIntra8x8Block(const DecisionState& s, ModeList& list, uint32_t b, uint8_t* block,
                             const IntraAvailability& a, uint32_t pm, uint32_t modeLambda,
                             uint32_t* total, Block8x8Record* r) {
    Intra8x8WorkBlock work;
    LoadIntra8x8Source(block, &work);
    // Mode 2 is DC in H.264, the mode that needs no neighbouring sample, which makes it the
    // fallback when the list yields nothing.
    uint32_t best = 2, bestCost = kModeCostStart;
    alignas(16) int16_t residual[64];
    for (uint32_t& m : list.modes) {
        if (m == kModeAbsent) continue;
        // m is a reference, so an unavailable mode is struck out of the caller's list too; the
        // caller builds a new list for each block.
        if (!Intra4x4ModeAvailable(static_cast<uint8_t>(m), &a)) {
            m = kModeAbsent;
            continue;
        }
        PredictIntra8x8ByMode(block, IntraSampleGrid::kStride, &a, static_cast<uint8_t>(m), &work);
        SubtractPrediction8x8(&work, residual);
        const uint32_t cost = ModeCost(SatdResidual8x8(residual, 8), m, pm, modeLambda);
        // The strict comparison leaves a tie with the mode that stands earlier in the list.
        if (cost < bestCost) {
            best = m;
            bestCost = cost;
        }
    }
    *total += bestCost;
    r->mode = best;
    // work holds the prediction of the last mode tried, not of the best one, so the winner is
    // predicted again before its residual and prediction go into the record.
    PredictIntra8x8ByMode(block, IntraSampleGrid::kStride, &a, static_cast<uint8_t>(best), &work);
    SubtractPrediction8x8(&work, r->residual);
    std::memcpy(r->prediction, work.prediction, 64);
    const uint32_t nz =
        EncodeIntra8x8Block(r->residual, s.packedQp, r->recon, r->levels, s.ctx->fieldPic,
                            s.ctx->scalingMatrixFlag, s.ctx->lumaWeights8x8[0]);
    r->coded = CodedFlag(nz, 1u << b);
    return best;
}

// The source rows of the eight 4x4 blocks of one half of the macroblock (half 0: rows 0..7),
// each row's four samples widened and stored twice: block (column c, row r of the half) at
// values 32 c + 128 r.
void WidenHalf(IntraSampleGrid& g, uint32_t half, int16_t wide[256]) {
    // For half 1, r 1, c 2, y 3 the source is column 8 of row 15, and its samples land at
    // wide[216..219] and again at wide[220..223].
    for (uint32_t r = 0; r < 2; ++r) {
        for (uint32_t c = 0; c < 4; ++c) {
            int16_t* dst = wide + 32 * c + 128 * r;
            for (uint32_t y = 0; y < 4; ++y) {
                const uint8_t* row =
                    g.At(static_cast<int>(4 * c), static_cast<int>(8 * half + 4 * r + y));
                // With every sample stored twice, one row of eight values serves as the source for
                // both modes of a pair.
                for (uint32_t x = 0; x < 4; ++x) dst[8 * y + x] = dst[8 * y + x + 4] = row[x];
            }
        }
    }
}

// The block's mode by SATD, modes priced two at a time; then the block predicted and coded in
// it with its estimated rate-distortion cost.
uint32_t DecideIntra4x4Block(const DecisionState& s, ModeList& list, uint32_t b, uint8_t* block,
                             const IntraAvailability& a, uint32_t pm, uint32_t modeLambda,
                             uint32_t* total, const int16_t* sourcePair, Block4x4Record* r) {
    Intra4x4NeighbourRecord nrec;
    LoadIntra4x4Neighbours(block, IntraSampleGrid::kStride, &a, &nrec);
    // H.264 has nine 4x4 modes, so a full list and its end marker just fill the ten entries.
    uint32_t compact[10];
    uint32_t n = 0;
    for (uint32_t& m : list.modes) {
        if (m == kModeAbsent) continue;
        if (!Intra4x4ModeAvailable(static_cast<uint8_t>(m), &a)) {
            m = kModeAbsent;
            continue;
        }
        // Packing the usable modes together lets the loop below take them two at a time without
        // gaps.
        compact[n++] = m;
    }
    // Read only when n is odd: with three modes the second pair is compact[2] and this marker.
    compact[n] = kIntra4x4PairNoMode;
    uint32_t best = 2, bestCost = kModeCostStart;
    alignas(16) int16_t pair[32];
    for (uint32_t i = 0; i < n; i += 2) {
        const uint32_t m1 = compact[i], m2 = compact[i + 1];
        PredictIntra4x4Residual(block, IntraSampleGrid::kStride, sourcePair, pair, &a, m1, m2);
        uint32_t satd[2];
        SatdResidual4x4Pair(pair, &satd[0], &satd[1]);
        const uint32_t c1 = ModeCost(satd[0], m1, pm, modeLambda);
        // The empty half of a last pair gets the starting cost, which can't pass the strict
        // comparison below, so the marker is never chosen as a mode.
        const uint32_t c2 =
            m2 == kIntra4x4PairNoMode ? kModeCostStart : ModeCost(satd[1], m2, pm, modeLambda);
        // Testing the first of the pair before the second keeps list order for ties, as if the
        // modes were priced one by one.
        if (c1 < bestCost) {
            best = m1;
            bestCost = c1;
        }
        if (c2 < bestCost) {
            best = m2;
            bestCost = c2;
        }
    }
    *total += bestCost;
    // The loop produced only residuals for pricing; prediction, levels and cost of the winner are
    // made here, in the shared record r.
    Predict4x4(block, IntraSampleGrid::kStride, nrec, a, best, r);
    Code4x4(s, b, r);
    Cost4x4(s, pm, r);
    return best;
}

}  // namespace

uint32_t DecideIntra8x8Mb(EncoderMbContext* ctx, EncoderSliceContext* esc, uint32_t,
                          MbCandidate* cand, uint32_t modeLambda, uint32_t startCost,
                          uint32_t costLimit) {
    const DecisionState s = StartDecision(ctx, esc, cand, true);
    IntraSampleGrid grid{};
    BuildIntraSampleGrid(ctx, 8, s.mask, &grid);
    MacroblockContextRecord& rec = cand->ctxRecord;
    LumaCodingWorkspace& ws = cand->luma;
    uint32_t total = startCost;
    bool abandoned = false;
    Block8x8Record r;
    for (uint32_t b = 0; b < 4; ++b) {
        // Bit 0 of b gives the column and bit 1 the row, so block 3 starts at (8, 8).
        uint8_t* block = grid.At(8 * (b & 1), 8 * (b >> 1));
        const IntraAvailability a = Block8x8Availability(b, s.mask);
        const uint32_t pm = PredIntra8x8Mode(b, s.constrained, s.modes);
        ModeList list;
        const uint32_t m = DecideIntra8x8Block(s, list, b, block, a, pm, modeLambda, &total, &r);
        // The mode of an 8x8 block is repeated over its four 4x4 entries; block 2 fills entries
        // 8..11.
        std::memset(rec.intraModes2 + 4 * b, static_cast<int>(m), 4);
        Copy8x8ToWorkspace(r, b, &ws);
        cand->lumaEstimate = {0, 0, 0, cand->lambda};
        // Leaves the loop instead of returning, because the motion reset after it must also happen
        // for an abandoned decision.
        if (total > costLimit) {
            cand->lumaEstimate.cost = kIntraDecisionAbandoned;
            abandoned = true;
            break;
        }
        // Puts reconstructed edge samples into the grid in place of source samples, since the next
        // blocks predict from them. It must wait until the block's own source has been read.
        WriteBackEdges(r.prediction, r.recon, 8, block);
    }
    if (ctx->cabac) ResetMbMotionToIntra(&rec);
    return abandoned ? kIntraDecisionAbandoned : total;
}

// Two measures run side by side: total, from SATD and mode bits, drives the choice, the limit and
// the return value, while sums collects the coded blocks' rate-distortion estimates for
// lumaEstimate.
uint32_t DecideIntra4x4Mb(EncoderMbContext* ctx, EncoderSliceContext* esc, uint32_t,
                          MbCandidate* cand, uint32_t modeLambda, uint32_t startCost,
                          uint32_t costLimit) {
    const DecisionState s = StartDecision(ctx, esc, cand, false);
    IntraSampleGrid grid{};
    BuildIntraSampleGrid(ctx, 4, s.mask, &grid);
    MacroblockContextRecord& rec = cand->ctxRecord;
    LumaCodingWorkspace& ws = cand->luma;
    alignas(16) int16_t wide[256];
    // Must run before the first block is decided, because WriteBackEdges then starts to overwrite
    // source samples in the grid.
    WidenHalf(grid, 0, wide);
    uint32_t total = startCost;
    RdCost sums{0, 0, 0, cand->lambda};
    Block4x4Record r;
    for (uint32_t b = 0; b < 16; ++b) {
        // Blocks of the upper half write only rows 0..7 of the grid: the lower half is still
        // source when block 8 starts.
        if (b == 8) WidenHalf(grid, 1, wide);
        uint8_t* block = grid.At(kX4[b], kY4[b]);
        const IntraAvailability a = Block4x4Availability(b, s.mask);
        const uint32_t pm = PredIntra4x4Mode(b, s.constrained, s.modes);
        ModeList list;
        // The & 1 folds rows 8..15 onto the half widened last: a block at x 12, y 12 reads from
        // wide + 96 + 128.
        const int16_t* source = wide + 32 * (kX4[b] / 4) + 128 * ((kY4[b] / 4) & 1);
        const uint32_t m =
            DecideIntra4x4Block(s, list, b, block, a, pm, modeLambda, &total, source, &r);
        rec.intraModes[b] = static_cast<uint8_t>(m);
        Copy4x4ToWorkspace(r, b, &ws);
        sums.bits += r.cost.bits;
        sums.distortion += r.cost.distortion;
        sums.cost += r.cost.cost;
        cand->lumaEstimate = sums;
        // The sums already contain the block that broke the limit; only their cost is replaced, so
        // bits and distortion still describe the blocks decided so far.
        if (total > costLimit) {
            cand->lumaEstimate.cost = kIntraDecisionAbandoned;
            return kIntraDecisionAbandoned;
        }
        WriteBackEdges(r.prediction, r.recon, 4, block);
    }
    return total;
}

}  // namespace zx
