// The fast macroblock path's intra side: the SATD-priced I_NxN decisions against a scalar
// walk of the same rules (one mode at a time, whole blocks reconstructed), their limits and
// ties, the intra mode choice with its prune and 8x8-only rules, the activity bias, the
// macroblock encoder on I and P slices, and the coded macroblocks that both macroblock encoders
// send as skips. Whole streams are checked by the end-to-end table.
#include "encoder/mb/fast_mb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/rounding.h"
#include "bitstream/cavlc_writer.h"
#include "encoder/mb/fast_decision.h"
#include "encoder/mb/fast_intra.h"
#include "encoder/mb/mb_coding.h"
#include "encoder/motion/kernels/satd.h"
#include "encoder/transform/intra4x4_coder.h"
#include "encoder/transform/intra_luma_pred.h"
#include "encoder/transform/intra_mode_pred.h"
#include "encoder/transform/luma8x8_coder.h"
#include "tests/encoder/intra_bench.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

// Position of each 4x4 luma block inside the macroblock, in coding order: four blocks per 8x8
// quarter, so block 6 lies at (8, 4), and b / 4 gives the quarter. Both walks and decisions must
// use this order, since a block predicts from those decided before it.
constexpr uint8_t kX4[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
constexpr uint8_t kY4[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};

// What a walk found, to be compared with the candidate that the real decision fills. Entries of
// modes are meaningful only below decided; the 4x4 walk keeps one per 4x4 block, the 8x8 walk one
// per 8x8 block.
struct Walk {
    uint8_t modes[16];
    // The start cost plus the best SATD and mode cost of each decided block. It is kept apart from
    // sums, which holds estimated bits and squared error.
    uint32_t total = 0;
    RdCost sums{0, 0, 0, 0.0};
    bool abandoned = false;
    // Counts the block that broke the limit as well, because that block was fully decided before
    // the check.
    int decided = 0;
    LumaCodingWorkspace ws{};
};

uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The kernel measures two 4x4 blocks lying side by side in rows of eight. The same residual goes
// into both halves, so sample 5 (row 1, column 1) lands in rows[9] and rows[13], and the first of
// the two results is returned.
uint32_t Satd4x4(const int16_t* residual) {
    alignas(16) int16_t rows[32];
    for (int i = 0; i < 16; ++i)
        rows[8 * (i / 4) + i % 4] = rows[8 * (i / 4) + 4 + i % 4] = residual[i];
    uint32_t a = 0, b = 0;
    SatdResidual4x4Pair(rows, &a, &b);
    return a;
}

// The 4x4 decision written out one mode and one block at a time.
Walk Walk4x4(IntraBench& bench, MbCandidate* c, uint32_t modeLambda, uint32_t start,
             uint32_t limit) {
    EncoderMbContext& mb = bench.mb();
    SelectMbCandidate(c, &mb);
    const uint32_t constrained = bench.md().constrainedIntraPred;
    const uint32_t mask = IntraNeighbourMask(&mb, constrained);
    IntraSampleGrid grid{};
    BuildIntraSampleGrid(&mb, 4, mask, &grid);
    Walk w;
    // Undecided blocks hold the reset byte, so the mode predictor never sees stale values for
    // them.
    std::memset(w.modes, kIntraModeResetByte, sizeof w.modes);
    // The first array is w.modes itself, so each mode stored below at once serves the prediction
    // of later blocks. The left and top macroblocks' modes follow in that order.
    const uint8_t* arrays[3] = {w.modes, NeighbourModeArray(mb.nb.left),
                                NeighbourModeArray(mb.nb.top)};
    // The start cost counts against the limit from the beginning, just as in the decision under
    // test.
    w.total = start;
    const uint32_t lambda16 = Lambda16(c->lambda);
    for (uint32_t b = 0; b < 16; ++b) {
        uint8_t* block = grid.At(kX4[b], kY4[b]);
        const IntraAvailability a = Block4x4Availability(b, mask);
        const uint32_t pm = PredIntra4x4Mode(b, constrained, arrays);
        // 99 is no mode, and the start cost lies far above any real one. The first available mode
        // therefore always replaces both.
        uint32_t best = 99, bestCost = 0x40000000;
        for (uint32_t m = 0; m < 9; ++m) {
            // A mode whose neighbour samples are absent must not compete, because its prediction
            // would be built from samples the block may not use.
            if (!Intra4x4ModeAvailable(static_cast<uint8_t>(m), &a)) continue;
            alignas(16) uint8_t pred[16];
            alignas(16) int16_t res[16];
            PredictIntra4x4ByModeSse2(block, IntraSampleGrid::kStride, pred, res, &a, m);
            // Naming the predicted mode takes one bit, any other mode four: a flag and three bits
            // of mode. With modeLambda 9 that adds 9 or 36 to the SATD.
            const uint32_t cost = Satd4x4(res) + (m == pm ? 1 : 4) * modeLambda;
            // Strictly less, so the lowest mode number wins a tie.
            if (cost < bestCost) {
                best = m;
                bestCost = cost;
            }
        }
        // Stored before the next block starts, since its predicted mode is derived from this entry
        // through arrays[0].
        w.modes[b] = static_cast<uint8_t>(best);
        w.total += bestCost;
        w.decided = static_cast<int>(b) + 1;
        alignas(16) uint8_t pred[16];
        alignas(16) int16_t res[16], recon[16], levels[16];
        // The loop's buffers held one trial at a time, so the winner is predicted again to get the
        // prediction and residual that are coded.
        PredictIntra4x4ByModeSse2(block, IntraSampleGrid::kStride, pred, res, &a, best);
        const uint16_t nz = EncodeIntra4x4BlockPlain(res, PackQp(c->info.qpY), mb.sliceType, recon,
                                                     levels, mb.fieldPic);
        // The error is measured between the residual and its reconstruction, before clipping to
        // 0..255. A residual of 10 that comes back as 7 adds 9.
        uint32_t d = 0;
        for (int i = 0; i < 16; ++i)
            d += static_cast<uint32_t>((res[i] - recon[i]) * (res[i] - recon[i]));
        // The estimate adds the same one or four mode bits as the SATD price, but here they are
        // weighted by the candidate's own lambda instead of modeLambda.
        const uint32_t bits = CavlcEstimateResidualBits(levels, 16) + (best == pm ? 1 : 4);
        w.sums.bits += bits;
        w.sums.distortion += d;
        // Lambda is fixed point with 16 fraction bits. The product is widened to 64 bits first so
        // it cannot overflow, then truncated: 10 bits at lambda16 163840 cost 25.
        w.sums.cost += d + static_cast<uint32_t>((uint64_t{bits} * lambda16) >> 16);
        std::memcpy(w.ws.levels.level + kLumaLevels + 16 * b, levels, sizeof levels);
        // A block with coefficients sets the bit of its 8x8 quarter, so block 6 stores 1 << 1 = 2,
        // and an empty block stores 0.
        w.ws.blockCbp[b] = static_cast<uint8_t>(nz ? 1u << (b / 4) : 0);
        // The clipped reconstruction replaces the source samples in the grid, because later blocks
        // predict from it. This has to come after the last prediction of this block, whose
        // residual is still taken from the source there.
        for (int i = 0; i < 16; ++i) {
            w.ws.prediction[kY4[b] + i / 4][kX4[b] + i % 4] = pred[i];
            block[(i / 4) * IntraSampleGrid::kStride + i % 4] = Clip(pred[i] + recon[i]);
        }
        // Checked only after a whole block, and strictly: a total equal to the limit goes on. The
        // limit 0xFFFFFFFF can never be exceeded by a 32-bit total, so it means no limit.
        if (w.total > limit) {
            w.abandoned = true;
            break;
        }
    }
    return w;
}

// The 8x8 decision the same way.
Walk Walk8x8(IntraBench& bench, MbCandidate* c, uint32_t modeLambda, uint32_t start,
             uint32_t limit) {
    EncoderMbContext& mb = bench.mb();
    SelectMbCandidate(c, &mb);
    const uint32_t constrained = bench.md().constrainedIntraPred;
    const uint32_t mask = IntraNeighbourMask(&mb, constrained);
    IntraSampleGrid grid{};
    BuildIntraSampleGrid(&mb, 8, mask, &grid);
    Walk w;
    // One entry per 4x4 block, although a mode is chosen per 8x8 block. The mode predictor and the
    // candidate's intraModes2 use this layout, while w.modes stays compact.
    uint8_t modes8[16];
    std::memset(modes8, kIntraModeResetByte, sizeof modes8);
    const uint8_t* arrays[3] = {modes8, NeighbourModeArray(mb.nb.left),
                                NeighbourModeArray(mb.nb.top)};
    w.total = start;
    for (uint32_t b = 0; b < 4; ++b) {
        // Blocks run in raster order: block 2 starts at (0, 8) and block 3 at (8, 8).
        uint8_t* block = grid.At(8 * (b & 1), 8 * (b >> 1));
        const IntraAvailability a = Block8x8Availability(b, mask);
        const uint32_t pm = PredIntra8x8Mode(b, constrained, arrays);
        Intra8x8WorkBlock work;
        // The source is loaded once, before the mode loop. All trials subtract from this copy, and
        // the grid block may be overwritten by the reconstruction afterwards.
        LoadIntra8x8Source(block, &work);
        uint32_t best = 99, bestCost = 0x40000000;
        alignas(16) int16_t res[64];
        for (uint32_t m = 0; m < 9; ++m) {
            if (!Intra4x4ModeAvailable(static_cast<uint8_t>(m), &a)) continue;
            PredictIntra8x8ByMode(block, IntraSampleGrid::kStride, &a, static_cast<uint8_t>(m),
                                  &work);
            SubtractPrediction8x8(&work, res);
            const uint32_t cost = SatdResidual8x8(res, 8) + (m == pm ? 1 : 4) * modeLambda;
            // The first mode in number order keeps a tie, as in the 4x4 walk.
            if (cost < bestCost) {
                best = m;
                bestCost = cost;
            }
        }
        // The mode is spread over the four entries of its 8x8 block, so block 2 fills modes8[8] to
        // modes8[11], and the next predicted mode can read whichever entry it needs.
        std::memset(modes8 + 4 * b, static_cast<int>(best), 4);
        w.modes[b] = static_cast<uint8_t>(best);
        w.total += bestCost;
        w.decided = static_cast<int>(b) + 1;
        // The work block still holds the last mode tried, so the winner is predicted and
        // subtracted again before coding.
        PredictIntra8x8ByMode(block, IntraSampleGrid::kStride, &a, static_cast<uint8_t>(best),
                              &work);
        SubtractPrediction8x8(&work, res);
        // The levels are dropped and no bits or distortion are summed: the test expects the 8x8
        // decision to leave the bit estimate at 0. Only the reconstruction matters, for the blocks
        // that follow.
        alignas(16) int16_t recon[64], levels[64];
        (void)EncodeIntra8x8BlockPlain(res, PackQp(c->info.qpY), recon, levels, mb.fieldPic, 0,
                                       nullptr);
        // The prediction is kept for the comparison, and the reconstruction goes back into the
        // grid as the neighbour samples of the next 8x8 block.
        for (int i = 0; i < 64; ++i) {
            w.ws.prediction[8 * (b >> 1) + i / 8][8 * (b & 1) + i % 8] = work.prediction[i];
            block[(i / 8) * IntraSampleGrid::kStride + i % 8] = Clip(work.prediction[i] + recon[i]);
        }
        if (w.total > limit) {
            w.abandoned = true;
            break;
        }
    }
    return w;
}

// An intra bench whose candidate entries are ready for the fast decisions once SetUp has run. The
// tests use entry 0 for an Intra 16x16 mode, entry 4 for I_NxN with the 8x8 transform and entry 5
// for I_NxN with 4x4.
struct FastBench : IntraBench {
    explicit FastBench(const std::string& words, bool useCabac, int8_t qpIn, uint32_t seed)
        : IntraBench(words, useCabac, qpIn, seed, true) {}
    // Call it before taking costs from the entries, and after changing md().lambdaCap, which is
    // read here to compute the lambda handed to them.
    void SetUp() {
        PrepareMbTrial(&esc->writer, &mb(), esc.get());
        const double lambda = MacroblockLambda(qp, true, 0, md().lambdaCap);
        SetUpIntraEntries(qp, 0, esc.get(), lambda, 0.0, &mb(), 0);
    }
    // Points into the bench's own array, so the pointer ends with the bench. The index is not
    // checked.
    MbCandidate* Entry(int i) { return &md().intraCandidates[i]; }
};

// Walk and decision run on the same candidate with the same start and limit. The walk keeps its
// results in its own Walk object, so the decision, run second, is compared with values it cannot
// have touched.
TEST(FastIntraDecisions, AgreeWithTheBlockByBlockWalk) {
    test::SimdSwitch simd(1);
    struct Case {
        const char* name;
        uint32_t mask;
        bool constrained;
        uint32_t limit;
    };
    // The tight limit leaves 2000 - 216 = 1784 for the blocks after the start cost, which the
    // samples must exceed in both transform sizes. The other rows cannot be abandoned.
    const Case cases[] = {
        {"all neighbours", 15, false, 0xFFFFFFFFu},
        {"no neighbour", 0, false, 0xFFFFFFFFu},
        {"top only", kNeighbourTop | kNeighbourTopRight, false, 0xFFFFFFFFu},
        {"left only", kNeighbourLeft, false, 0xFFFFFFFFu},
        // Inter neighbours under constrained intra prediction count as absent.
        {"constrained", 15, true, 0xFFFFFFFFu},
        {"tight limit", 15, false, 2000},
    };
    for (const Case& c : cases) {
        for (const bool eight : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (eight ? " 8x8" : " 4x4"));
            FastBench bench("-153 100 -152 1", false, 28, 17);
            bench.md().constrainedIntraPred = c.constrained ? 1 : 0;
            bench.Place(1, 1, c.mask);
            bench.SetUp();
            MbCandidate* cand = bench.Entry(eight ? 4 : 5);
            // Guards the entry numbers: if the candidate order changed, the test would otherwise
            // compare the wrong transform size.
            ASSERT_EQ(cand->info.transformSize8x8 != 0, eight);
            // Taken before the walk too, so the later comparison shows that neither it nor the
            // decision wrote into the picture.
            const std::vector<uint8_t> before = bench.Samples();
            // With lambda 9 the start cost is 216, and the predicted mode costs 9 against 36 for
            // the others.
            const uint32_t lambdaInt = 9, start = 24 * lambdaInt;
            const Walk w = eight ? Walk8x8(bench, cand, lambdaInt, start, c.limit)
                                 : Walk4x4(bench, cand, lambdaInt, start, c.limit);
            const uint32_t got = eight ? DecideIntra8x8Mb(&bench.mb(), bench.esc.get(), 16, cand,
                                                          lambdaInt, start, c.limit)
                                       : DecideIntra4x4Mb(&bench.mb(), bench.esc.get(), 16, cand,
                                                          lambdaInt, start, c.limit);
            EXPECT_TRUE(bench.Samples() == before);  // the decisions work in a copy
            EXPECT_EQ(got, w.abandoned ? kIntraDecisionAbandoned : w.total);
            // Makes sure that the tight case really reaches the abandon path and that no other
            // case does.
            EXPECT_EQ(w.abandoned, c.limit != 0xFFFFFFFFu);
            EXPECT_EQ(w.decided, w.abandoned ? w.decided : eight ? 4 : 16);
            // Blocks up to and including the one that broke the limit must match. For 8x8 the
            // first of each group of four entries is read, so block 3 is intraModes2[12].
            for (int b = 0; b < w.decided; ++b) {
                const uint8_t m =
                    eight ? cand->ctxRecord.intraModes2[4 * b] : cand->ctxRecord.intraModes[b];
                ASSERT_EQ(m, w.modes[b]) << "block " << b;
            }
            // Skipped when the last block broke the limit, since there is no later entry to look
            // at.
            if (w.abandoned && w.decided < (eight ? 4 : 16)) {
                const uint8_t next = eight ? cand->ctxRecord.intraModes2[4 * w.decided]
                                           : cand->ctxRecord.intraModes[w.decided];
                EXPECT_EQ(next, kIntraModeResetByte);  // the blocks after it are not decided
            }
            if (c.mask == 0 && !c.constrained) {
                EXPECT_EQ(w.modes[0], 2);  // DC alone
            }
            // The 4x4 decision also leaves bits, distortion, cost, levels and block flags behind,
            // which are compared with the walk's. The 8x8 decision only marks its transform size
            // and leaves the bits at 0.
            if (eight) {
                EXPECT_EQ(cand->ctxRecord.cabac.transformSize8x8, 1);
                EXPECT_EQ(cand->lumaEstimate.bits, 0u);
            } else if (!w.abandoned) {
                EXPECT_EQ(cand->lumaEstimate.bits, w.sums.bits);
                EXPECT_EQ(cand->lumaEstimate.distortion, w.sums.distortion);
                EXPECT_EQ(cand->lumaEstimate.cost, w.sums.cost);
                // 512 bytes are the 256 luma levels of 16 bits, 16 for each block in coding order.
                EXPECT_EQ(std::memcmp(cand->luma.levels.level + kLumaLevels,
                                      w.ws.levels.level + kLumaLevels, 512),
                          0);
                EXPECT_EQ(std::memcmp(cand->luma.blockCbp, w.ws.blockCbp, 16), 0);
            }
            if (!w.abandoned) {
                EXPECT_EQ(std::memcmp(cand->luma.prediction, w.ws.prediction, 256), 0);
                EXPECT_EQ(cand->lumaEstimate.lambda, cand->lambda);
            } else {
                // An abandoned candidate carries the marker as its cost too, so that a caller
                // reading only the estimate cannot take it for a cheap one.
                EXPECT_EQ(cand->lumaEstimate.cost, kIntraDecisionAbandoned);
            }
        }
    }
}

// Start 120 is already above limit 100, yet the limit is tested only after a block. One block is
// decided, the next keeps the reset byte.
TEST(FastIntraDecisions, ALimitBelowTheStartStopsAfterTheFirstBlock) {
    test::SimdSwitch simd(1);
    for (const bool eight : {false, true}) {
        SCOPED_TRACE(eight ? "8x8" : "4x4");
        FastBench bench("-153 100 -152 1", false, 26, 3);
        bench.SetUp();
        MbCandidate* cand = bench.Entry(eight ? 4 : 5);
        const uint32_t got =
            eight ? DecideIntra8x8Mb(&bench.mb(), bench.esc.get(), 16, cand, 5, 120, 100)
                  : DecideIntra4x4Mb(&bench.mb(), bench.esc.get(), 16, cand, 5, 120, 100);
        EXPECT_EQ(got, kIntraDecisionAbandoned);
        EXPECT_EQ(cand->lumaEstimate.cost, kIntraDecisionAbandoned);
        const uint8_t* modes = eight ? cand->ctxRecord.intraModes2 : cand->ctxRecord.intraModes;
        EXPECT_NE(modes[0], kIntraModeResetByte);
        // The second block's first entry: index 4 when a mode fills four entries, index 1 when it
        // fills one.
        EXPECT_EQ(modes[eight ? 4 : 1], kIntraModeResetByte);
    }
}

// With all neighbours mode 0 comes first, with the left alone mode 1 is the first available, and
// without neighbours only mode 2 remains.
TEST(FastIntraDecisions, EqualCostsKeepTheFirstModeInListOrder) {
    test::SimdSwitch simd(1);
    struct Case {
        uint32_t mask;
        uint8_t want;
    };
    // A flat picture: every mode predicts the source exactly.
    for (const Case c : {Case{15, 0}, Case{kNeighbourLeft, 1}, Case{0, 2}}) {
        SCOPED_TRACE(::testing::Message() << "neighbours " << c.mask);
        FastBench bench("", false, 26, 1);
        // The whole buffer is filled, not just the macroblock, so that neighbour samples equal the
        // source as well.
        std::memset(bench.picture.b().buffer, 77, bench.picture.b().bufferSize);
        bench.Place(1, 1, c.mask);
        bench.SetUp();
        MbCandidate* cand = bench.Entry(5);
        // The mode lambda 0: equal costs whatever the predicted mode.
        (void)DecideIntra4x4Mb(&bench.mb(), bench.esc.get(), 16, cand, 0, 0, 0xFFFFFFFFu);
        // Only block 0 is checked, because the later blocks also have neighbours inside the
        // macroblock and so other modes to choose from.
        EXPECT_EQ(cand->ctxRecord.intraModes[0], c.want);
    }
}

// Three runs of the choice: pruned by a low inter cost, restricted to the 8x8 transform, and
// unrestricted. Values planted in the entries beforehand show which ones were tried, since a
// decision would overwrite them.
TEST(ChooseIntraModeFast, PruneAndTheEightByEightOnlyRule) {
    test::SimdSwitch simd(1);
    {
        SCOPED_TRACE("prune with inter cost 100");
        FastBench bench("-153 100 -152 1", false, 30, 5);
        bench.SetUp();
        MbCandidate* best = nullptr;
        RdCost cost;
        // The third value is the cost. It must still be 3 in both entries afterwards, which proves
        // that neither I_NxN decision ran.
        bench.Entry(4)->lumaEstimate = bench.Entry(5)->lumaEstimate = {1, 2, 3, 4.0};
        ChooseIntraModeFast(bench.enc.get(), bench.esc.get(), bench.esc.get(), &bench.mb(), &best,
                            &cost, 1, 9, 100);
        // Random samples: Intra 16x16 costs far above 200, so no I_NxN is tried.
        ASSERT_NE(best, nullptr);
        EXPECT_GT(cost.cost, 200u);
        EXPECT_NE(best->info.mbType, 0);
        EXPECT_EQ(bench.Entry(4)->lumaEstimate.cost, 3u);
        EXPECT_EQ(bench.Entry(5)->lumaEstimate.cost, 3u);
        // After this choice only the cost can be used: bits and distortion are set to all ones.
        EXPECT_EQ(cost.bits, 0xFFFFFFFFu);
        EXPECT_EQ(cost.distortion, 0xFFFFFFFFu);
    }
    {
        SCOPED_TRACE("I slice, 8x8 only");
        FastBench bench("-153 100 -152 1", false, 30, 5);
        bench.md().intra8x8OnlyInI = 1;
        bench.SetUp();
        // A marker in the Intra 16x16 entry's prediction buffer; trying that mode would write a
        // prediction over it.
        bench.Entry(0)->luma.prediction[0][0] = 0x5A;
        bench.Entry(5)->lumaEstimate = {1, 2, 3, 4.0};
        MbCandidate* best = nullptr;
        RdCost cost;
        ChooseIntraModeFast(bench.enc.get(), bench.esc.get(), bench.esc.get(), &bench.mb(), &best,
                            &cost, 0, 9, 0xFFFFFFFFu);
        EXPECT_EQ(best, bench.Entry(4));
        EXPECT_LT(cost.cost, kIntraDecisionAbandoned);
        EXPECT_EQ(bench.Entry(0)->luma.prediction[0][0], 0x5A);  // no Intra 16x16 tried
        EXPECT_EQ(bench.Entry(5)->lumaEstimate.cost, 3u);        // nor the 4x4 transform
    }
    {
        SCOPED_TRACE("no prune: the cheapest of all");
        // The same bench settings as in the prune run, so the different winner comes from the
        // prune arguments and not from other samples.
        FastBench bench("-153 100 -152 1", false, 30, 5);
        bench.SetUp();
        MbCandidate* best = nullptr;
        RdCost cost;
        ChooseIntraModeFast(bench.enc.get(), bench.esc.get(), bench.esc.get(), &bench.mb(), &best,
                            &cost, 0, 9, 0xFFFFFFFFu);
        ASSERT_NE(best, nullptr);
        EXPECT_EQ(best->info.mbType, 0);  // random samples: I_NxN beats Intra 16x16
    }
}

// Starts from a P macroblock that may be pruned, then breaks one condition per row. The B row
// shows that an intra co-located macroblock does not count there.
TEST(FastIntraPrune, EveryConditionMatters) {
    FastBench bench("", false, 28, 2);
    EncoderMbContext& mb = bench.mb();
    // A P picture's first list-0 reference whose macroblock 8 moved.
    Picture ref{};
    PartitionRecord moved[16]{};
    moved[0].refIdxL0 = 0;
    moved[0].refIdxL1 = kRefIdxUnused;
    PartitionRecord* grid[9] = {};
    // Address 8 is macroblock (2, 2) of a picture three macroblocks wide: 2 * 3 + 2. The other
    // grid entries stay null, so only this one may be looked up.
    grid[8] = moved;
    ref.motion.motionGrid = grid;
    ref.motion.mbCount = 9;
    Picture* list0[1] = {&ref};
    mb.refList0 = list0;
    mb.refCount0 = 1;
    struct Case {
        const char* name;
        uint8_t sliceType;
        uint32_t firstMb;
        bool intraNeighbour;
        bool colocatedIntra;
        uint32_t intraMbs;
        bool intra16x16Only;
        uint8_t want;
    };
    // The first row passes with two intra macroblocks so far and the last row fails with three.
    // Address 8 passes with the slice starting at 0, and fails when it starts at 4.
    const Case cases[] = {
        {"P, all conditions", 5, 0, false, false, 2, false, 1},
        {"I slice", 7, 0, false, false, 0, false, 0},
        {"Intra 16x16 alone", 5, 0, false, false, 0, true, 0},
        {"4 after the first", 5, 4, false, false, 0, false, 0},
        {"intra neighbour", 5, 0, true, false, 0, false, 0},
        {"co-located intra", 5, 0, false, true, 0, false, 0},
        {"co-located intra in B", 6, 0, false, true, 0, false, 1},
        {"a third intra", 5, 0, false, false, 3, false, 0},
    };
    // The bench is shared by the rows, so each row sets every condition again, including those it
    // leaves at their normal value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bench.Place(2, 2, 15);  // address 8
        mb.sliceType = c.sliceType;
        bench.md().intra16x16Only = c.intra16x16Only ? 1 : 0;
        bench.md().intraMbCount = c.intraMbs;
        // The reset byte in all modes means a neighbour that is not intra 4x4 or 8x8; other mode
        // bytes make it count as intra. Written after Place, for this row alone.
        std::memset(bench.neighbours[1].intraModes, c.intraNeighbour ? 0x12 : kIntraModeResetByte,
                    16);
        // List 1 is already unused, so marking list 0 unused as well leaves a record without any
        // reference, which is how an intra macroblock looks in the motion grid.
        moved[0].refIdxL0 = c.colocatedIntra ? kRefIdxUnused : 0;
        EXPECT_EQ(FastIntraPrune(bench.md(), &mb, c.firstMb), c.want);
    }
}

// Checks the table at chosen means, then how the six SADs and six flatness values are gathered
// around a macroblock, with neighbours that may not be used replaced by the macroblock itself.
TEST(ActivityBias, TableAndNeighbourhood) {
    struct Entry {
        int n;
        int8_t want;
    };
    for (const Entry e : {Entry{0, 64}, Entry{1, 64}, Entry{127, 32}, Entry{128, 32},
                          Entry{255, 16}, Entry{256, 16}, Entry{511, 0}}) {
        EXPECT_EQ(ActivityBiasTable[static_cast<size_t>(e.n)], e.want) << e.n;
    }
    // A picture of 3 x 3 macroblocks with given zero-motion SADs and flatness values.
    Picture pic{};
    // The picture only points into these vectors, so they must outlive the calls. Flatness has
    // four values per macroblock, hence 36 for nine.
    std::vector<MbModeRecord> modes(9);
    std::vector<uint32_t> flat(36, 0);
    pic.mbAnalysis.modes = modes.data();
    pic.mbAnalysis.mbCount = 9;
    pic.flatness.values = flat.data();
    pic.flatness.count = 9;
    pic.flatness.mbWidth = 3;
    pic.flatness.mbHeight = 3;
    const auto setSad = [&](uint32_t a, uint32_t v) { modes[a].zeroMotionSad = v; };
    // Macroblock 1: its left neighbours (-1 and 0) and the row above are replaced by itself.
    setSad(1, 600);
    // Macroblock 0 holds 0, so counting it would lower the mean: with 128 below, one such zero
    // would give 640 / 6 = 106 instead of 128.
    setSad(0, 0);
    EXPECT_EQ(FastSkipActivityBias(&pic, 1, 3), 0);  // mean 600: outside the table
    setSad(1, 128);
    EXPECT_EQ(FastSkipActivityBias(&pic, 1, 3), 32);
    // Macroblock 4 (middle): 2 (row above, not on 4's row) and 0 (address 0) are replaced by
    // 4 itself, so the six are 4, 3, 4, 1, 2, 4.
    for (uint32_t a = 0; a < 9; ++a) setSad(a, 0);
    // A value large enough to spoil the mean if address 0 were counted. Without it the sum is 3 *
    // 510 = 1530, and 1530 / 6 = 255.
    setSad(0, 5000);
    setSad(4, 510);
    EXPECT_EQ(FastSkipActivityBias(&pic, 4, 3), 16);  // mean 255
    const auto setFlat = [&](uint32_t a, uint32_t v) {
        for (int q = 0; q < 4; ++q) flat[4 * a + q] = v;
    };
    // The same six macroblocks are averaged, and 4 stands for three of them: 3 * 70 / 6 = 35.
    // Adding 6 for macroblock 3 gives 216 / 6 = 36, the first mean that is not added.
    setFlat(4, 70);  // mean 35: added
    EXPECT_EQ(FastSkipActivityBias(&pic, 4, 3), 16 + 35);
    setFlat(3, 6);  // mean 36: not added
    EXPECT_EQ(FastSkipActivityBias(&pic, 4, 3), 16);
}

TEST(EncodeMacroblockFast, IntraSlicesCodeAndAnUnsearchableInterMacroblockFails) {
    test::SimdSwitch simd(1);
    FastBench bench("-153 100 -152 1", false, 28, 8);
    uint32_t counters[9] = {};
    bench.md().modeCounters = counters;
    bench.enc->mbWidth = 3;
    bench.enc->mbHeight = 3;
    ASSERT_EQ(
        EncodeMacroblockFast(28, bench.enc.get(), bench.esc.get(), bench.esc.get(), &bench.mb()),
        Status::kOk);
    MbCandidate* chosen = bench.md().chosen;
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->info.mbClass, kMbIntra);
    // The macroblock context must point at the winner's luma workspace and not at the last
    // candidate tried, since the completion step codes from it.
    EXPECT_EQ(bench.mb().lumaWork, &chosen->luma);
    EXPECT_EQ(bench.md().intraMbCount, 1u);
    // Exactly one of the last three counters goes up for an intra macroblock, whichever mode won.
    EXPECT_EQ(counters[6] + counters[7] + counters[8], 1u);
    EXPECT_NE(chosen->chroma, nullptr);
    // The slice worker's completion codes it: the reconstruction replaces the source.
    FinishIntraMacroblock(&bench.mb());

    // A P macroblock needs the fast search's vector cost table: without the encoder's table
    // cache it cannot be searched and fails.
    bench.mb().fastLinks = FastSearchLinks{};
    // Both changes are needed to reach the inter search: the slice type alone would leave the
    // macroblock restricted to intra modes.
    bench.mb().sliceType = 5;
    bench.md().intraOnly = 0;
    EXPECT_EQ(
        EncodeMacroblockFast(28, bench.enc.get(), bench.esc.get(), bench.esc.get(), &bench.mb()),
        Status::kNoMemory);
}

// A macroblock at (1, 1) of the fast layout in a P or B slice, its left, top and top-right
// neighbours predicted from the first reference with the vectors given, and a coded candidate
// without coefficients unless the case gives some.
struct SkipEquivalentCase {
    const char* name;
    bool bSlice;
    int16_t leftMv[2];   // the top and top-right neighbours move by (8, 4)
    uint8_t mbType;      // of the coded candidate
    int16_t codedMv[2];  // P: its vector, from the reference refIdx
    uint8_t refIdx;
    uint8_t lumaCbp, chromaCbp;
    // True if the call must return the skip candidate, false if it must return null and leave the
    // coded one selected.
    bool sentAsSkip;
};

TEST(SkipEquivalentOf, CodedMacroblocksThatReconstructAsTheSkipAreSentAsTheSkip) {
    // With a still left neighbour the median of 0, 8, 8 and 0, 4, 4 is still (8, 4), but the
    // P_Skip vector is zero. A coded (8, 4) must then be refused and a coded (0, 0) accepted.
    const SkipEquivalentCase cases[] = {
        // The P_Skip vector is the median (8, 4) here.
        {"pSkipVector", false, {8, 4}, 0, {8, 4}, 0, 0, 0, true},
        {"pOtherVector", false, {8, 4}, 0, {8, 0}, 0, 0, 0, false},
        {"pLumaCoefficients", false, {8, 4}, 0, {8, 4}, 0, 1, 0, false},
        {"pChromaCoefficients", false, {8, 4}, 0, {8, 4}, 0, 0, 2, false},
        {"pSecondReference", false, {8, 4}, 0, {8, 4}, 1, 0, 0, false},
        {"p16x8", false, {8, 4}, 1, {8, 4}, 0, 0, 0, false},
        // A still left neighbour makes the P_Skip vector zero, not the median (8, 4).
        {"pZeroSkipVector", false, {0, 0}, 0, {0, 0}, 0, 0, 0, true},
        {"pMedianIsNotTheSkip", false, {0, 0}, 0, {8, 4}, 0, 0, 0, false},
        // B_Direct_16x16 has the B_Skip motion whatever it is.
        {"bDirect", true, {8, 4}, 0, {}, 0, 0, 0, true},
        {"bDirectCoefficients", true, {8, 4}, 0, {}, 0, 4, 0, false},
        {"bL0_16x16", true, {8, 4}, 1, {}, 0, 0, 0, false},
    };
    for (const SkipEquivalentCase& c : cases) {
        SCOPED_TRACE(c.name);
        FastBench bench("-153 77 -32 2", false, 40, 3);
        const uint32_t sliceType = c.bSlice ? 6 : 5;
        // The header has to be complete before the slice's mode decision is prepared from it. Two
        // active list-0 references make refIdx 1 a legal choice for the second-reference case.
        bench.header.slice_type = sliceType;
        bench.header.num_ref_idx_l0_active_minus1 = 1;
        PrepareSliceModeDecision(0, 0, &bench.pps, &bench.header, bench.esc.get());
        bench.mb().sliceType = sliceType;
        bench.Place(1, 1, kNeighbourLeft | kNeighbourTop | kNeighbourTopRight);
        // Written after Place. Neighbour 0 is the left one and takes the case's vector; all
        // records of a neighbour are filled, so it does not matter which of them is read.
        for (int n = 0; n < 3; ++n) {
            for (PartitionRecord& r : bench.neighbourMotion[n]) {
                r = PartitionRecord{};
                r.shapeCode = kShapeCode16x16;
                r.predCode = kPredL0;
                r.refIdxL0 = 0;
                r.refIdxL1 = kRefIdxUnused;
                r.mvL0[0] = n == 0 ? c.leftMv[0] : int16_t{8};
                r.mvL0[1] = n == 0 ? c.leftMv[1] : int16_t{4};
            }
        }
        SliceModeDecision& d = bench.md();
        MbCandidate* arr = c.bSlice ? d.bCandidates : d.pCandidates;
        uint32_t codedIndex = kNoCandidate;
        const uint8_t cls = c.bSlice ? kMbB : kMbP;
        // Candidates are found by class and type instead of a fixed index, so the test does not
        // depend on their order. The assertion below catches a type that is not in the list.
        for (int32_t i = 0; i < (c.bSlice ? d.bCount : d.pCount); ++i)
            if (arr[i].info.mbClass == cls && arr[i].info.mbType == c.mbType) codedIndex = i;
        ASSERT_NE(codedIndex, kNoCandidate);
        ASSERT_NE(d.currentSkipIndex, kNoCandidate);
        MbCandidate* coded = arr + codedIndex;
        // Selected first, so that the context refers to the coded candidate as it would after
        // coding, and the refused cases can check that this has not changed.
        SelectMbCandidate(coded, &bench.mb());
        coded->info.lumaCbp = c.lumaCbp;
        coded->info.chromaCbp = c.chromaCbp;
        PartitionRecord& m = coded->motionBlock[0];
        m.refIdxL0 = c.refIdx;
        m.mvL0[0] = c.codedMv[0];
        m.mvL0[1] = c.codedMv[1];
        // A pattern that wraps at 256 (entry 86 holds 2) and that the skip candidate would hardly
        // hold by chance, so the comparison at the end proves that the reconstruction was carried
        // over.
        for (size_t k = 0; k < sizeof coded->reconLuma; ++k)
            coded->reconLuma[k] = static_cast<uint8_t>(3 * k);
        std::memset(coded->reconChroma, 77, sizeof coded->reconChroma);

        MbCandidate* skip = SkipEquivalentOf(d, &bench.mb(), coded);
        if (!c.sentAsSkip) {
            EXPECT_EQ(skip, nullptr);
            EXPECT_EQ(bench.mb().mbInfo, &coded->info) << "the coded candidate stays selected";
            continue;
        }
        ASSERT_EQ(skip, arr + d.currentSkipIndex);
        // On success the context is switched to the skip candidate, so whatever is written next
        // describes the skip.
        EXPECT_EQ(bench.mb().mbInfo, &skip->info);
        EXPECT_EQ(skip->info.mbClass, c.bSlice ? kMbBSkip : kMbPSkip);
        EXPECT_EQ(skip->info.lumaCbp | skip->info.chromaCbp, 0);
        if (!c.bSlice) {
            EXPECT_EQ(skip->motionBlock[0].mvL0[0], c.codedMv[0]);
            EXPECT_EQ(skip->motionBlock[0].mvL0[1], c.codedMv[1]);
        }
        EXPECT_EQ(0, std::memcmp(skip->reconLuma, coded->reconLuma, sizeof skip->reconLuma));
        EXPECT_EQ(0, std::memcmp(skip->reconChroma, coded->reconChroma, sizeof skip->reconChroma));
    }
}

}  // namespace
}  // namespace zx
