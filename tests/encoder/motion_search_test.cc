// The point-table family's tables and cost rules, the square-pattern search on a picture whose
// macroblock is a shifted copy of the reference, the coarse search's decision, and the
// shortlist of the inter mode decision.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "encoder/mb/inter_decision.h"
#include "encoder/mb/mb_pixels.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/motion/point_search.h"
#include "encoder/motion/point_search_impl.h"
#include "encoder/motion/sad.h"
#include "encoder/motion/search_tables.h"
#include "encoder/ratecontrol/coarse_search.h"
#include "tests/encoder/inter_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

uint32_t Pack(int x, int y) {
    return static_cast<uint32_t>(static_cast<uint16_t>(x)) | static_cast<uint32_t>(y) << 16;
}

TEST(SearchPointTables, CountsPaddingAndOffsetsByMode) {
    struct Case {
        uint32_t mode, range1, range2, count, padded, step;
    };
    for (const Case& c :
         {Case{0, 16, 2, 1089, 1096, 1}, Case{3, 16, 3, 9, 16, 2}, Case{2, 16, 2, 25, 32, 1},
          Case{5, 16, 2, 25, 32, 1}, Case{4, 16, 0, 1, 8, 2}}) {
        SCOPED_TRACE(c.mode);
        SearchPointTables t{};
        ASSERT_EQ(BuildSearchPointTables(c.mode, c.range1, c.range2, &t), Status::kOk);
        EXPECT_EQ(t.pointCount, c.count);
        EXPECT_EQ(t.paddedCount, c.padded);
        std::set<std::pair<int, int>> seen;
        for (uint32_t i = 0; i < t.paddedCount; ++i) {
            const int x = t.xOffsets[i], y = t.yOffsets[i];
            if (i >= t.pointCount) {
                EXPECT_EQ(x | y, 0) << i;
                continue;
            }
            EXPECT_EQ(x % (4 * static_cast<int>(c.step)), 0);
            EXPECT_EQ(y % (4 * static_cast<int>(c.step)), 0);
            EXPECT_LE(std::abs(x), 4 * static_cast<int>(t.range));
            EXPECT_TRUE(seen.insert({x, y}).second) << "point " << i << " twice";
            // Its cell in the square, and back.
            const int half = static_cast<int>(t.side - 1) / 2, s = 4 * static_cast<int>(c.step);
            ASSERT_EQ(t.cellOfPoint[i], (y / s + half) * static_cast<int>(t.pitch) + x / s + half);
            EXPECT_EQ(t.pointOfCell[t.cellOfPoint[i]], static_cast<int32_t>(i));
        }
        EXPECT_EQ(t.side * t.side, c.count);
        EXPECT_EQ(t.pitch % 8, 0u);
        FreeSearchPointTables(&t);
    }
    // The first ring in construction order: rows without corners, then the columns.
    SearchPointTables t{};
    ASSERT_EQ(BuildSearchPointTables(2, 16, 1, &t), Status::kOk);
    const int want[9][2] = {{0, 0},  {0, -4}, {0, 4},  {-4, -4}, {4, -4},
                            {-4, 0}, {4, 0},  {-4, 4}, {4, 4}};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(t.xOffsets[i], want[i][0]) << i;
        EXPECT_EQ(t.yOffsets[i], want[i][1]) << i;
    }
    FreeSearchPointTables(&t);
    // A radius past the 16-bit quarter-sample offsets is held at 2047 (27381 once overflowed the
    // point count and sized the tables short).
    ASSERT_EQ(BuildSearchPointTables(2, 16, 27381, &t), Status::kOk);
    EXPECT_EQ(t.range, 2047u);
    EXPECT_EQ(t.pointCount, 4095u * 4095u);
    EXPECT_EQ(std::abs(t.xOffsets[t.pointCount - 1]), 4 * 2047);
    // A search visits its first 65535 points: the whole rings out to 127 and part of ring 128,
    // whose missing cells hold no point.
    EXPECT_EQ(t.side, 257u);
    EXPECT_EQ(t.pointOfCell[0], -1);
    EXPECT_EQ(t.pointOfCell[128 * t.pitch + 128], 0);
    FreeSearchPointTables(&t);
    // Mode 1 and unknown modes: no points, and caches without blocks.
    for (const uint32_t mode : {1u, 7u}) {
        SearchPointTables none{};
        ASSERT_EQ(BuildSearchPointTables(mode, 16, 2, &none), Status::kOk);
        EXPECT_EQ(none.pointCount, 0u);
        EXPECT_EQ(none.xOffsets, nullptr);
        ReferenceSearchBuffers *l0 = nullptr, *l1 = nullptr;
        ASSERT_EQ(AllocReferenceSearchBuffers(&l0, &l1, mode, &none), Status::kOk);
        EXPECT_EQ(l0->entry[5].pointCount, 0u);
        EXPECT_EQ(l1->entry[31].sadBlock, nullptr);
        FreeReferenceSearchBuffers(&l0, &l1, mode);
        EXPECT_EQ(l0, nullptr);
    }
}

TEST(ReferenceSearchBuffers, EntriesHoldDisjointArraysOnDemandAndResetClearsThem) {
    SearchPointTables t{};
    ASSERT_EQ(BuildSearchPointTables(3, 16, 3, &t), Status::kOk);
    ReferenceSearchBuffers *l0 = nullptr, *l1 = nullptr;
    ASSERT_EQ(AllocReferenceSearchBuffers(&l0, &l1, 3, &t), Status::kOk);
    ReferenceSearchEntry& e = l1->entry[31];
    EXPECT_EQ(e.pointCount, 9u);
    // The blocks come with the first search of the entry.
    EXPECT_EQ(e.sadBlock, nullptr);
    ASSERT_EQ(EnsureReferenceSearchEntryBlocks(&e), Status::kOk);
    EXPECT_EQ(e.xOffsets, t.xOffsets);
    // A square of 3 x 3 cells, rows 8 apart, and a row's worth of slack after it.
    EXPECT_EQ(t.side, 3u);
    EXPECT_EQ(t.pitch, 8u);
    for (uint32_t a = 1; a < kSadArrayCount; ++a) EXPECT_EQ(e.sadArray[a] - e.sadArray[a - 1], 32);
    EXPECT_EQ(e.ringCells[63][40] - e.ringCells[0][0], (64 * 41 - 1) * 8);
    e.filled = 1;
    e.memoCount = 3;
    e.visitedCount = 7;
    l1->touched = 32;  // as a search of reference 31 leaves it
    ResetReferenceSearchBuffers(l0, l1);
    EXPECT_EQ(l1->touched, 0u);
    EXPECT_EQ(e.filled + e.memoCount + e.visitedCount, 0u);
    FreeReferenceSearchBuffers(&l0, &l1, 3);
    FreeSearchPointTables(&t);
}

TEST(StoreBlockSads, SumsEveryShapeAndLeavesSubBlocksWithoutThem) {
    uint16_t s[16];
    for (int k = 0; k < 16; ++k) s[k] = static_cast<uint16_t>(1u << (k % 8) | (k / 8) << 12);
    std::vector<uint16_t> block(41 * 8, 0xABCD);
    uint16_t* arrays[kSadArrayCount];
    for (uint32_t a = 0; a < kSadArrayCount; ++a) arrays[a] = block.data() + 8 * a;
    const auto b8 = [&](int j) { return s[4 * j] + s[4 * j + 1] + s[4 * j + 2] + s[4 * j + 3]; };
    StoreBlockSads(s, 3, 1, arrays);
    EXPECT_EQ(arrays[0][3], b8(0) + b8(1) + b8(2) + b8(3));
    EXPECT_EQ(arrays[1][3], b8(0) + b8(1));
    EXPECT_EQ(arrays[2][3], b8(2) + b8(3));
    EXPECT_EQ(arrays[3][3], b8(0) + b8(2));
    EXPECT_EQ(arrays[4][3], b8(1) + b8(3));
    for (int j = 0; j < 4; ++j) EXPECT_EQ(arrays[5 + j][3], b8(j));
    for (uint32_t a = 9; a < kSadArrayCount; ++a) EXPECT_EQ(arrays[a][3], 0xABCD) << a;
    StoreBlockSads(s, 3, 0, arrays);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(arrays[9 + 2 * j][3], s[4 * j] + s[4 * j + 1]);
        EXPECT_EQ(arrays[10 + 2 * j][3], s[4 * j + 2] + s[4 * j + 3]);
        EXPECT_EQ(arrays[17 + 2 * j][3], s[4 * j] + s[4 * j + 2]);
        EXPECT_EQ(arrays[18 + 2 * j][3], s[4 * j + 1] + s[4 * j + 3]);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(arrays[25 + 4 * j + k][3], s[4 * j + k]);
    }
    EXPECT_EQ(arrays[0][2], 0xABCD);
}

TEST(EvaluatePointCosts, MotionCostTiesAndTheClamp) {
    MotionSearchParams p{};
    p.list = 0;
    p.refCount[0] = 1;
    p.predictor[0] = Pack(0, 0);
    const int16_t xs[3] = {8, -4, 4}, ys[3] = {0, 0, 0};
    {
        // lambda16 0: the SAD alone, the earlier of two equal points without the tie rule.
        const uint16_t sads[3] = {5, 3, 3};
        uint32_t mv = 0, cost = 0xFFFFFFFFu;
        EvaluatePointCosts(&p, sads, xs, ys, Pack(0, 0), 3, &mv, &cost, nullptr);
        EXPECT_EQ(mv, Pack(-4, 0));
        EXPECT_EQ(cost, 3u);
    }
    {
        // Equal costs with the tie rule: the one nearer the predictor.
        p.predictor[0] = Pack(5, 0);
        const uint16_t sads[3] = {9, 3, 3};
        uint32_t mv = 0, cost = 0xFFFFFFFFu, tie = 0xFFFFFFFFu;
        EvaluatePointCosts(&p, sads, xs, ys, Pack(0, 0), 3, &mv, &cost, &tie);
        EXPECT_EQ(mv, Pack(4, 0));
        EXPECT_EQ(tie, 1u);
    }
    {
        // Motion cost: bits of the differences times lambda16 >> 16, reference bits of the count.
        p.lambda16 = 3u << 16;
        p.refCount[0] = 3;
        p.predictor[0] = Pack(0, 0);
        const uint16_t sads[1] = {10};
        uint32_t mv = 0, cost = 0xFFFFFFFFu;
        EvaluatePointCosts(&p, sads, xs, ys, Pack(0, 0), 1, &mv, &cost, nullptr);
        EXPECT_EQ(cost, 10 + 3 * (MvBitCost(8) + MvBitCost(0) + RefIdxBitCostTable[3]));
    }
    {
        // A best vector beyond the coded range is clamped, also when no point wins.
        uint32_t mv = Pack(2100, -2100), cost = 0;
        const uint16_t sads[1] = {10};
        EvaluatePointCosts(&p, sads, xs, ys, Pack(0, 0), 1, &mv, &cost, nullptr);
        EXPECT_EQ(mv, Pack(2047, -2048));
    }
}

// The table stage over a square of random SADs (few values, so costs tie often, the centre's
// among them): seeded or not, it picks what the point-by-point rule picks.
// A refinement ring's SADs, every block array, equal those of the batch of its eight vectors, at
// every centre phase and step, inside the picture and where the points' blocks clamp at an
// edge; the 16x16 ones are the SADs of the block predictions.
TEST(BatchRingSads, EqualsTheBatchOfItsVectors) {
    enc_test::RefPicture ref(64, 48, 7);
    alignas(16) uint8_t source[256];
    std::mt19937 rng(3);
    for (uint8_t& v : source) v = static_cast<uint8_t>(rng());
    // Centres (quarter samples) across the left and top clamps of macroblock (0, 0), inside
    // macroblock (1, 1), and across the right and bottom clamps of macroblock (3, 2).
    struct Window {
        int16_t mbX, mbY;
        int lo, hi;
    };
    const Window windows[] = {{0, 0, -86, -64}, {1, 1, -6, 6}, {3, 2, 58, 82}};
    for (const int road : {0, 1}) {
        test::SimdSwitch sw(road);
        for (const uint32_t arrays : {1u, 9u, kSadArrayCount}) {
            MotionSearchParams p{};
            p.refPicture = &ref.pic;
            p.sourceBlock = source;
            p.only16x16 = arrays == 1;
            p.noSub8x8 = arrays == 9;
            const point_search::FullSamples f = point_search::FullSamplesOf(&p);
            for (const Window& w : windows) {
                p.mbX = w.mbX;
                p.mbY = w.mbY;
                for (int cx = w.lo; cx <= w.hi; ++cx) {
                    for (const int cy : {w.lo, w.lo + 9, (w.lo + w.hi) / 2 + 1, w.hi - 2}) {
                        for (const uint32_t step : {1u, 2u, 4u}) {
                            SCOPED_TRACE(testing::Message() << road << " " << arrays << " " << cx
                                                            << "," << cy << " " << step);
                            const uint32_t centre = Pack(cx, cy);
                            uint32_t vs[8];
                            for (uint32_t k = 0; k < 8; ++k)
                                vs[k] = Pack(cx + point_search::kRingPattern[k][0] * int(step),
                                             cy + point_search::kRingPattern[k][1] * int(step));
                            uint16_t want[kSadArrayCount * 8], got[kSadArrayCount * 8];
                            point_search::BatchSads(&p, f, vs, 8, want, 8);
                            point_search::BatchRingSads(&p, f, centre, step, got, 8);
                            ASSERT_EQ(std::memcmp(want, got, 2 * 8 * arrays), 0);
                            for (uint32_t k = 0; k < 8; ++k) {
                                alignas(16) uint8_t pred[256];
                                PredictLumaBlockBlocked(&ref.pic, &vs[k], w.mbX, w.mbY, 0, 0,
                                                        0x1010, pred);
                                ASSERT_EQ(got[k], Sad16x16(source, pred)) << k;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(EvaluateTablePoints, SeededEqualsUnseededAndThePointRule) {
    SearchPointTables t{};
    ASSERT_EQ(BuildSearchPointTables(2, 0, 12, &t), Status::kOk);
    ReferenceSearchBuffers *l0 = nullptr, *l1 = nullptr;
    ASSERT_EQ(AllocReferenceSearchBuffers(&l0, &l1, 2, &t), Status::kOk);
    ReferenceSearchEntry& e = l0->entry[0];
    ASSERT_EQ(EnsureReferenceSearchEntryBlocks(&e), Status::kOk);
    const uint32_t n = t.pointCount, a = 5;
    ASSERT_EQ(t.side * t.side, n);
    uint32_t rng = 12345;
    const auto next = [&](uint32_t m) {
        rng = rng * 1103515245u + 12345u;
        return (rng >> 8) % m;
    };
    for (int trial = 0; trial < 300; ++trial) {
        const uint32_t spread = 1 + next(trial % 3 == 0 ? 4 : 300);
        std::vector<uint16_t> ordered(n);
        for (uint32_t i = 0; i < n; ++i) {
            ordered[i] = static_cast<uint16_t>(next(spread) + (trial % 5 == 0 ? 65000 : 0));
            e.sadArray[a][t.cellOfPoint[i]] = ordered[i];
        }
        // Now and then the centre the cheapest by far.
        if (trial % 7 == 0) e.sadArray[a][t.cellOfPoint[0]] = ordered[0] = 0;
        for (uint32_t r = 0; r < t.side; ++r) {
            uint16_t m = 0xFFFF;
            for (uint32_t c = 0; c < t.side; ++c) m = std::min(m, e.sadArray[a][r * t.pitch + c]);
            e.rowSadMin[r * kSadArrayCount + a] = m;
        }
        MotionSearchParams p{};
        p.list = 0;
        p.refCount[0] = static_cast<uint8_t>(1 + next(3));
        p.lambda16 = next(trial % 2 ? 1u << 16 : 40u << 16);
        // Often on the points' grid (a cheap seed near it).
        const auto component = [&] {
            return next(2) ? 4 * (static_cast<int>(next(41)) - 20)
                           : static_cast<int>(next(161)) - 80;
        };
        p.predictor[0] = Pack(component(), component());
        const uint32_t centre =
            Pack(4 * (static_cast<int>(next(31)) - 15), 4 * (static_cast<int>(next(31)) - 15));
        uint32_t mv[3] = {centre, centre, centre};
        uint32_t cost[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
                 tie[3] = {cost[0], cost[0], cost[0]};
        point_search::EvaluateTablePoints(&p, &e, a, n, centre, &mv[0], &cost[0], &tie[0], true);
        point_search::EvaluateTablePoints(&p, &e, a, n, centre, &mv[1], &cost[1], &tie[1], false);
        EvaluatePointCosts(&p, ordered.data(), e.xOffsets, e.yOffsets, centre, n, &mv[2], &cost[2],
                           &tie[2]);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(mv[k], mv[2]) << trial << " " << k;
            EXPECT_EQ(cost[k], cost[2]) << trial << " " << k;
            EXPECT_EQ(tie[k], tie[2]) << trial << " " << k;
        }
    }
    FreeReferenceSearchBuffers(&l0, &l1, 2);
    FreeSearchPointTables(&t);
}

TEST(SquarePatternSearch, FindsTheShiftAndHandlesAWindowThatDoesNotFit) {
    // The source is the reference moved by (5, -3) samples: the match is at (20, -12) quarters.
    enc_test::BowlPicture ref(80, 64, 0, 0), cur(80, 64, 5, -3);
    for (const int road : {0, 1}) {
        test::SimdSwitch sw(road);
        SquareSearchContext ctx{};
        ctx.rangeSamples = 16;
        ctx.rangeQuarter = 64;
        LoadSearchBlock(&ctx, &cur.pic, 2, 1, 7);
        EXPECT_EQ(ctx.mbIndex, 7u);
        const uint32_t start = Pack(2, 1);
        const uint32_t sad0 = UniPredCost(ctx.blockPtr, 2 | 1 << 16, &ref.pic, start);
        ASSERT_GT(sad0, 1200u);
        uint32_t mv = 0, costs[2] = {0, 0};
        SquarePatternSearch(&ctx, &ref.pic, start, static_cast<uint16_t>(sad0), &mv, costs);
        EXPECT_EQ(mv, Pack(20, -12)) << "road " << road;
        EXPECT_EQ(costs[0], 0u);
        EXPECT_EQ(costs[1], 0u);
        // A range of 0 fits no square: the start rounded down to whole samples, priced by its
        // SAD alone.
        ctx.rangeQuarter = 0;
        SquarePatternSearch(&ctx, &ref.pic, Pack(5, -3), 777, &mv, costs);
        EXPECT_EQ(mv, Pack(4, -4));
        EXPECT_EQ(costs[0], 777u);
        EXPECT_EQ(costs[1], 777u);
    }
}

// One P macroblock at (2, 1) of `cur` with `ref` as its only reference and no neighbours.
struct PMacroblock : enc_test::EncoderMbFixture {
    SearchPointTables tables{};
    ReferenceSearchBuffers* l0 = nullptr;
    ReferenceSearchBuffers* l1 = nullptr;
    alignas(16) uint8_t source[256];
    uint32_t mode;
    PMacroblock(Picture* cur, Picture* ref, double lambda, uint32_t searchMode = 0)
        : EncoderMbFixture(cur, ref, nullptr, 2, 1, 5), mode(searchMode) {
        EXPECT_EQ(BuildSearchPointTables(mode, 16, 2, &tables), Status::kOk);
        EXPECT_EQ(AllocReferenceSearchBuffers(&l0, &l1, mode, &tables), Status::kOk);
        mb.lambda = lambda;
        LoadSourceMbPlain(cur, 2, 1, source, nullptr);
        mb.sourceLuma = source;
        mb.searchL0 = l0;
        mb.searchL1 = l1;
    }
    ~PMacroblock() {
        FreeReferenceSearchBuffers(&l0, &l1, mode);
        FreeSearchPointTables(&tables);
    }
    MotionSearchParams Setup(uint8_t mbType, uint32_t flags) {
        info = MbInfo{};
        info.mbClass = kMbP;
        info.mbType = mbType;
        EXPECT_EQ(SetupMbPartitions(0, 1, &info, ps.get()), Status::kOk);
        MotionSearchParams p{};
        SetupMotionSearch(&p, flags, &mb, mode, 2, 1, 64);
        ResetReferenceSearchBuffers(l0, l1);
        return p;
    }
    uint32_t Decide(uint8_t mbType, uint32_t flags, uint32_t costs[16]) {
        MotionSearchParams p = Setup(mbType, flags);
        return DecideSubMacroblockModes(&p, costs);
    }
};

TEST(DecideSubMacroblockModes, PCandidatesFindTheShiftAndAddUpTheBlocks) {
    enc_test::BowlPicture ref(80, 64, 0, 0), cur(80, 64, 5, -3);
    const uint32_t match = Pack(20, -12);
    for (const int road : {0, 1}) {
        SCOPED_TRACE(road);
        test::SimdSwitch sw(road);
        {
            // Lambda 0: the SAD alone; the exact shift costs nothing.
            PMacroblock m(&cur.pic, &ref.pic, 0.0);
            uint32_t costs[16];
            EXPECT_EQ(m.Decide(0, 2, costs), 0u);
            EXPECT_EQ(Pack(m.motion[0].mvL0[0], m.motion[0].mvL0[1]), match);
            EXPECT_EQ(m.motion[0].refIdxL0, 0);
            // No neighbours: the predictor is zero and the difference is the vector.
            EXPECT_EQ(Pack(m.ps->parts[0].mvL0[0], m.ps->parts[0].mvL0[1]), match);
        }
        {
            // lambda16 = 4: each 8x8 block keeps one 8x8 partition at the shift (more vector
            // differences only cost more), the first pays for its difference, the others
            // predict the same vector; the total is the sum of the blocks.
            PMacroblock m(&cur.pic, &ref.pic, 16.0);
            uint32_t costs[16];
            const uint32_t total = m.Decide(kMbTypeP8x8, 2, costs);
            const uint32_t first = 4 * (MvBitCost(20) + MvBitCost(-12));
            const uint32_t other = 4 * 2 * MvBitCost(0);
            EXPECT_EQ(total, first + 3 * other);
            EXPECT_EQ(m.ps->partCount, 4);
            for (uint32_t b = 0; b < 4; ++b) {
                EXPECT_EQ(m.info.subMbType[b], 0u) << b;
                EXPECT_EQ(Pack(m.motion[b].mvL0[0], m.motion[b].mvL0[1]), match) << b;
                EXPECT_EQ(costs[b], b == 0 ? first : other) << b;
            }
        }
    }
}

TEST(StorePartition, DifferencesWrapPerHalfAndTheRecordTakesTheVectors) {
    enc_test::BowlPicture ref(80, 64, 0, 0), cur(80, 64, 0, 0);
    PMacroblock m(&cur.pic, &ref.pic, 0.0);
    (void)m.Setup(0, 2);
    struct Case {
        int mv[4], pred[4], diff[4];
    };
    // A borrow out of one half never reaches the next; each half wraps alone.
    const Case cases[] = {
        {{0, 5, 0, 5}, {1, 0, 1, 0}, {-1, 5, -1, 5}},
        {{-32768, 32767, 0, -1}, {1, -1, 1, 0}, {32767, -32768, -1, -1}},
        {{-1, -1, -1, -1}, {-1, -1, -1, -1}, {0, 0, 0, 0}},
        {{0, 0, 0, 0}, {-32768, -32768, -32768, -32768}, {-32768, -32768, -32768, -32768}},
        {{100, -200, -300, 400}, {-7, 9, 11, -13}, {107, -209, -311, 413}},
    };
    for (const Case& c : cases) {
        const uint32_t mv[2] = {Pack(c.mv[0], c.mv[1]), Pack(c.mv[2], c.mv[3])};
        const uint32_t pred[2] = {Pack(c.pred[0], c.pred[1]), Pack(c.pred[2], c.pred[3])};
        StorePartition(&m.mb, 0, mv, pred);
        const PartitionRecord& r = m.ps->parts[0];
        const int got[4] = {r.mvL0[0], r.mvL0[1], r.mvL1[0], r.mvL1[1]};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], c.diff[k]) << c.mv[0] << " " << k;
        // A list 0 partition: its vector stored, the list 1 vector cleared.
        EXPECT_EQ(Pack(m.motion[0].mvL0[0], m.motion[0].mvL0[1]), mv[0]);
        EXPECT_EQ(Pack(m.motion[0].mvL1[0], m.motion[0].mvL1[1]), 0u);
    }
}

TEST(SearchPartitionMotion, WithoutTablePoints) {
    enc_test::BowlPicture ref(80, 64, 0, 0), cur(80, 64, 0, 0);
    {
        // The centre starts at the worst cost: a ring point always wins, even against the exact
        // match at the centre.
        PMacroblock m(&cur.pic, &ref.pic, 0.0, 1);
        MotionSearchParams p = m.Setup(0, 2);
        uint32_t mv[2];
        const uint32_t cost = SearchPartitionMotion(0, &p, mv);
        EXPECT_NE(mv[0], 0u);
        EXPECT_GT(cost, 0u);
        EXPECT_LT(cost, 0xFFFFFFFFu);
    }
    {
        // In a band's edge row nothing is refined: no finite cost, and the partition keeps
        // reference 0 at the predicted vector.
        PMacroblock m(&cur.pic, &ref.pic, 0.0, 1);
        m.mb.subPictureRowEdge = 1;
        MotionSearchParams p = m.Setup(0, 2);
        uint32_t mv[2] = {7, 7};
        EXPECT_EQ(SearchPartitionMotion(0, &p, mv), 0xFFFFFFFFu);
        EXPECT_EQ(m.ps->parts[0].refIdxL0, 0);
        EXPECT_EQ(mv[0], 0u);
    }
}

TEST(CoarseMotionSearch, DecidesTheListAndLeavesRecordsWithoutReferences) {
    enc_test::BowlPicture ref(48, 48, 0, 0), cur(48, 48, 1, 2);
    MbAnalysisRecords records{};
    ASSERT_EQ(AllocMbAnalysisRecords(&records, 48, 48), Status::kOk);
    records.motion[4].predCode = 9;
    CoarseMotionSearchParallel(nullptr, 16, nullptr, nullptr, 0, &cur.pic, &records);
    EXPECT_EQ(records.motion[4].predCode, 9);
    CoarseMotionSearchFull(16, &ref.pic, nullptr, 0, records.mbCount, 0, &cur.pic, &records);
    for (uint32_t i = 0; i < records.mbCount; ++i) {
        const MbMotionRecord& m = records.motion[i];
        EXPECT_EQ(m.predCode, kPredL0) << i;
        EXPECT_EQ(m.refIdxL0, 0);
        EXPECT_EQ(m.refIdxL1, kRefIdxUnused);
        EXPECT_EQ(m.costs[2][0], 0xFFFFFFFFu);
    }
    // The interior macroblock finds the whole-sample shift exactly.
    EXPECT_EQ(records.motion[4].mvL0, Pack(4, 8));
    EXPECT_EQ(records.motion[4].costs[0][1] & 0xFFFF, 0u);
    FreeMbAnalysisRecords(&records);
}

TEST(InterShortlist, OrderAndPruning) {
    uint32_t index[24], cost[24];
    const auto reset = [&] {
        for (int k = 0; k < 24; ++k) index[k] = cost[k] = 0xFFFFFFFFu;
    };
    reset();
    ShortlistInsert(index, cost, 3, 5, 200);
    ShortlistInsert(index, cost, 3, 6, 100);
    ShortlistInsert(index, cost, 3, 7, 200);  // equal cost: after the earlier entry
    ShortlistInsert(index, cost, 3, 8, 300);  // the list is full
    ShortlistInsert(index, cost, 3, 9, 0xFFFFFFFFu);
    EXPECT_EQ(index[0], 6u);
    EXPECT_EQ(index[1], 5u);
    EXPECT_EQ(index[2], 7u);
    EXPECT_EQ(cost[3], 0xFFFFFFFFu);
    // Reference picture (f = 5): 1000 and 1150 both stay, 1250 does not.
    reset();
    for (const uint32_t c : {1000u, 1150u, 1250u}) ShortlistInsert(index, cost, 4, c, c);
    ShortlistPrune(index, cost, 4, true);
    EXPECT_EQ(cost[1], 1150u);
    EXPECT_EQ(cost[2], 0xFFFFFFFFu);
    reset();
    for (const uint32_t c : {1000u, 1250u}) ShortlistInsert(index, cost, 4, c, c);
    ShortlistPrune(index, cost, 4, true);
    EXPECT_EQ(cost[0], 1000u);
    EXPECT_EQ(cost[1], 0xFFFFFFFFu);
    // Non-reference picture (f = 10): 1250 is within reach of nothing, 1090 stays.
    reset();
    for (const uint32_t c : {1000u, 1090u, 1101u}) ShortlistInsert(index, cost, 4, c, c);
    ShortlistPrune(index, cost, 4, false);
    EXPECT_EQ(cost[1], 1090u);
    EXPECT_EQ(cost[2], 0xFFFFFFFFu);
}

TEST(MotionLambda16, FixedPointSquareRoot) {
    EXPECT_EQ(MotionLambda16(0.0), 0u);
    EXPECT_EQ(MotionLambda16(4.0), 2u << 16);
    EXPECT_EQ(MotionLambda16(2.25), 98304u);
}

}  // namespace
}  // namespace zx
