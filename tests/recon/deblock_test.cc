// Deblocking filter: context inputs, the edge filters against the standard's equations,
// boundary strengths on macroblock pairs, and the row drivers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/memory.h"
#include "base/output_convert.h"
#include "base/picture_buffer.h"
#include "recon/deblock_internal.h"
#include "tests/recon/deblock_test_util.h"

namespace zx::test {
namespace {

// ---------------------------------------------------------------------------------------------
// Context

TEST(DeblockContext, NonzeroMaskLayout) {
    // One macroblock is enough here, because the mask of macroblock (0, 0) depends on its own 16
    // coefficient counts alone.
    DeblockScene s(1, 1);
    struct Case {
        int blk;
        uint32_t mask;
    };
    // The two 16-bit halves of the mask hold the same blocks in transposed order. Blocks 0 and 15
    // lie on the diagonal, so they take the same place in both halves (7 and 23, 8 and 24). Block
    // 5 (x3, y0) and block 10 (x0, y3) mirror each other, so places 11 and 4 swap between the
    // halves.
    const Case cases[] = {
        {-1, 0},
        {0, 1u << 7 | 1u << 23},
        {15, 1u << 8 | 1u << 24},
        {5, 1u << 11 | 1u << 20},
        {10, 1u << 4 | 1u << 27},
    };
    for (const Case& c : cases) {
        alignas(16) uint8_t counts[16] = {};
        // Case -1 leaves all counts at zero and expects an empty mask. A count of 3 shows that a
        // coded block contributes one bit per half, not its count.
        if (c.blk >= 0) counts[c.blk] = 3;
        BuildNonzeroMaskC(&s.ctx, 0, 0, counts);
        EXPECT_EQ(s.ctx.nonzeroMask[0], c.mask) << "block " << c.blk;
        BuildNonzeroMaskSse2(&s.ctx, 0, 0, counts);
        EXPECT_EQ(s.ctx.nonzeroMask[0], c.mask) << "block " << c.blk;
    }
}

// Creates a context for 20 x 10 macroblocks, then stores slice records at rising indices to drive
// the table through its initial size, a growth step, the ceiling and a refusal.
TEST(DeblockContext, FreshContextAndSliceTableGrowth) {
    LoopFilterContext ctx{};
    ASSERT_EQ(LoopFilterCreate(&ctx, 20, 10), Status::kOk);
    EXPECT_EQ(ctx.rowScratch, nullptr);
    // 200 is 20 x 10, so the loop visits each macroblock of the new context and expects cleared
    // masks and modes.
    for (uint32_t i = 0; i < 200; ++i) {
        ASSERT_EQ(ctx.nonzeroMask[i], 0u);
        ASSERT_EQ(ctx.mbTransform8x8[i] | ctx.mbFieldMode[i], 0);
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx.edgeStrength) % 64, 0u);
    // Index 63 is the last one the initial 64 records can hold, so this store must not grow the
    // table. The offsets go in as the halved values of the slice header and are stored doubled: -6
    // becomes -12, which as a raw byte is 0xF4, and 3 becomes 6.
    ASSERT_EQ(StoreSliceFilterInfo(&ctx, 63, 5, 2, -6, 3), Status::kOk);
    EXPECT_EQ(ctx.sliceInfoCapacity, 64u);
    EXPECT_EQ(ctx.sliceInfo[63].filterOffsetA, -12);
    EXPECT_EQ(static_cast<uint8_t>(ctx.sliceInfo[63].filterOffsetA), 0xF4);
    EXPECT_EQ(ctx.sliceInfo[63].filterOffsetB, 6);
    // These two fields are not arguments of StoreSliceFilterInfo, so they reach the grown table
    // only if growth copies whole records.
    ctx.sliceInfo[63].decoderSum = 77;
    ctx.sliceInfo[63].decoderCount = 5;
    // The old pointer must be taken before the next store, since index 64 is the first past the
    // capacity and makes the context switch to another table.
    const SliceFilterInfo* replaced = ctx.sliceInfo;
    ASSERT_EQ(StoreSliceFilterInfo(&ctx, 64, 0, 0, 0, 0), Status::kOk);
    // A pass on another thread may still read the replaced table: it stays allocated.
    EXPECT_EQ(replaced[63].decoderSum, 77u);
    EXPECT_EQ(ctx.sliceInfoCapacity, 130u);
    EXPECT_EQ(ctx.sliceInfo[63].decoderSum, 77u);
    EXPECT_EQ(ctx.sliceInfo[63].decoderCount, 5u);
    EXPECT_EQ(ctx.sliceInfo[63].disableIdc, 2);
    // Growth stops at one record per macroblock and the two a picture of one slice per
    // macroblock needs beyond its slices' (the finishing pass's and the concealment's), and an
    // index beyond that is refused even while a worker has set mbCount to 0.
    ctx.mbCount = 0;
    // Index 150 lies past the 130 records and forces a second growth, which stops at 200 + 2 =
    // 202. The macroblock total behind that limit must come from somewhere other than mbCount,
    // which is 0 at this point.
    ASSERT_EQ(StoreSliceFilterInfo(&ctx, 150, 0, 0, 0, 0), Status::kOk);
    EXPECT_EQ(ctx.sliceInfoCapacity, 202u);
    // With 202 records, 201 is the last valid index and 202 the first refused one, so these two
    // lines pin the limit from both sides.
    EXPECT_EQ(StoreSliceFilterInfo(&ctx, 201, 0, 0, 0, 0), Status::kOk);
    EXPECT_EQ(StoreSliceFilterInfo(&ctx, 202, 0, 0, 0, 0), Status::kParam);
    LoopFilterDestroy(&ctx);
}

// Makes a different allocation fail on each pass, so that each partial state of LoopFilterCreate
// has to be unwound by the function itself.
TEST(DeblockContext, CreateReportsExhaustedMemory) {
    for (uint64_t n = 1; n <= 14; ++n) {
        LoopFilterContext ctx{};
        FailAllocationAfterForTest(n);
        const Status s = LoopFilterCreate(&ctx, 4, 4);
        // Zero disarms the forced failure. It has to happen before the result is examined, or a
        // count that has not run out would hit a later allocation.
        FailAllocationAfterForTest(0);
        // Once n exceeds the number of allocations creation makes, nothing fails and the context
        // must be destroyed here. The bound of 14 therefore need not match the exact number of
        // allocations.
        if (s == Status::kOk) {
            LoopFilterDestroy(&ctx);
            continue;
        }
        EXPECT_EQ(s, Status::kNoMemory) << "failing allocation " << n;
        // After a failure no destroy call follows, so creation must have released what it had and
        // left null pointers behind.
        EXPECT_EQ(ctx.nonzeroMask, nullptr);
        EXPECT_EQ(ctx.statusMutex, nullptr);
    }
}

// Spot checks at the points where a table typing error would show: the first nonzero entries, the
// maximum at index 51, and the entries past 51, which repeat the value of index 51.
TEST(DeblockTables, ValuesOfTables816And817) {
    EXPECT_EQ(FilterAlphaTable[15], 0);
    EXPECT_EQ(FilterAlphaTable[16], 4);
    EXPECT_EQ(FilterAlphaTable[40], 80);
    EXPECT_EQ(FilterAlphaTable[51], 255);
    EXPECT_EQ(FilterAlphaTable[63], 255);
    EXPECT_EQ(FilterBetaTable[16], 2);
    EXPECT_EQ(FilterBetaTable[33], 9);
    EXPECT_EQ(FilterBetaTable[51], 18);
    EXPECT_EQ(FilterBetaTable[60], 18);
    // Entries 23 and 22 bracket the first nonzero limit for bS 1; stronger edges start earlier, at
    // index 21 for bS 2 and 17 for bS 3.
    EXPECT_EQ(FilterTc0Table[23][1], 1);
    EXPECT_EQ(FilterTc0Table[22][1], 0);
    EXPECT_EQ(FilterTc0Table[21][2], 1);
    EXPECT_EQ(FilterTc0Table[17][3], 1);
    EXPECT_EQ(FilterTc0Table[40][2], 5);
    EXPECT_EQ(FilterTc0Table[51][1], 13);
    EXPECT_EQ(FilterTc0Table[51][3], 25);
    EXPECT_EQ(FilterTc0Table[63][2], 17);
    // Column 0 must be zero for all indices because callers mask the strength with 3, which sends
    // bS 4 to this column as well as bS 0.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(FilterTc0Table[i][0], 0);
}

// The index table covers every average of two byte QPs with every signed byte offset, and so
// do the threshold rows indexed the same way.
TEST(DeblockTables, FilterIndexClipsEveryAverageAndOffset) {
    // The mismatches are counted and reported once, since an expectation inside the loops could
    // print up to 65536 failures.
    int wrong = 0, wrongRows = 0;
    for (int qpAv = 0; qpAv <= 255; ++qpAv) {
        for (int offset = -128; offset <= 127; ++offset) {
            const int v = qpAv + offset;
            // The clamp works on the plain sum: 30 with offset -40 gives -10 and index 0, while
            // 255 with offset 127 gives 382 and index 51.
            const int index = v < 0 ? 0 : (v > 51 ? 51 : v);
            wrong += FilterIndex(qpAv, offset) != index;
            // A row bundles the three thresholds for one index, so it has to agree with the three
            // separate tables at the clamped index.
            const FilterIndexRow& row = FilterRow(qpAv, offset);
            wrongRows += row.alpha != FilterAlphaTable[index] ||
                         row.beta != FilterBetaTable[index] ||
                         std::memcmp(row.tc0, FilterTc0Table[index], 4) != 0;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(wrongRows, 0);
}

// ---------------------------------------------------------------------------------------------
// Edge filters against H.264 clauses 8.7.2.3 and 8.7.2.4, written out per sample.

struct LineRef {
    // Index 0 is the sample next to the edge and index 3 the farthest. The values are int so that
    // the weighted sums and differences of the reference cannot wrap as bytes would.
    int p[4], q[4];  // p[0] = p0
};

// The bounds come first and the value last, the order of Clip3 in the standard.
int Clip(int lo, int hi, int v) { return std::min(hi, std::max(lo, v)); }

// Filters one line of samples across an edge. It reads from the untouched input and writes to a
// copy, so no formula sees a sample that another one has already changed. The caller must pass
// indices already clamped to 0..51.
LineRef RefFilter(LineRef in, int bS, int indexA, int indexB, bool chroma) {
    const int alpha = FilterAlphaTable[indexA], beta = FilterBetaTable[indexB];
    const int *p = in.p, *q = in.q;
    LineRef out = in;
    // All comparisons are strict, so a threshold of 0 disables the edge even when the samples are
    // equal, and bS 0 returns the line unchanged.
    const bool filter = bS != 0 && std::abs(p[0] - q[0]) < alpha && std::abs(p[1] - p[0]) < beta &&
                        std::abs(q[1] - q[0]) < beta;
    if (!filter) return out;
    // These measure how flat each side is. For luma a flat side widens the clipping range and lets
    // its second sample change; for chroma they have no effect on the result.
    const int ap = std::abs(p[2] - p[0]), aq = std::abs(q[2] - q[0]);
    if (bS < 4) {
        const int tc0 = FilterTc0Table[indexA][bS];
        const int tc = chroma ? tc0 + 1 : tc0 + (ap < beta) + (aq < beta);
        // With p = 100, 104, 113, q flat at 110, bS 2 and both indices 40, ap is 13 and not below
        // beta 13, so tc is 5 + 0 + 1 = 6. The delta is (40 - 6 + 4) >> 3 = 4, which gives p0 =
        // 104 and q0 = 106.
        const int delta = Clip(-tc, tc, (((q[0] - p[0]) * 4) + (p[1] - q[1]) + 4) >> 3);
        out.p[0] = Clip(0, 255, p[0] + delta);
        out.q[0] = Clip(0, 255, q[0] - delta);
        // The second sample is limited by tc0 and not by the widened tc. No clamp to 0..255 is
        // needed, because the step moves p1 towards the mean of p2 and the rounded average of p0
        // and q0, which are all byte values.
        if (!chroma && ap < beta)
            out.p[1] = p[1] + Clip(-tc0, tc0, (p[2] + ((p[0] + q[0] + 1) >> 1) - 2 * p[1]) >> 1);
        if (!chroma && aq < beta)
            out.q[1] = q[1] + Clip(-tc0, tc0, (q[2] + ((p[0] + q[0] + 1) >> 1) - 2 * q[1]) >> 1);
        return out;
    }
    // Strong smoothing is kept for small steps, as a large one is probably real picture content.
    // At alpha 80 the limit is 22: a step of 21 qualifies and one of 22 does not.
    const bool small = std::abs(p[0] - q[0]) < ((alpha >> 2) + 2);
    if (!chroma && ap < beta && small) {
        // The weights add up to 8 and the 4 rounds to nearest. For p flat at 90 and q flat at 111
        // the three results are 98, 95 and 93.
        out.p[0] = (p[2] + 2 * p[1] + 2 * p[0] + 2 * q[0] + q[1] + 4) >> 3;
        out.p[1] = (p[2] + p[1] + p[0] + q[0] + 2) >> 2;
        out.p[2] = (2 * p[3] + 3 * p[2] + p[1] + p[0] + q[0] + 4) >> 3;
    } else {
        // The weak form changes p0 alone. For 90 against 112 it gives (180 + 90 + 112 + 2) >> 2 =
        // 96.
        out.p[0] = (2 * p[1] + p[0] + q[1] + 2) >> 2;
    }
    // The q side makes its own choice, so one side of an edge can be smoothed strongly while the
    // other takes the weak form.
    if (!chroma && aq < beta && small) {
        out.q[0] = (p[1] + 2 * p[0] + 2 * q[0] + 2 * q[1] + q[2] + 4) >> 3;
        out.q[1] = (p[0] + q[0] + q[1] + q[2] + 2) >> 2;
        out.q[2] = (2 * q[3] + 3 * q[2] + q[1] + q[0] + p[0] + 4) >> 3;
    } else {
        out.q[0] = (2 * q[1] + q[0] + p[1] + 2) >> 2;
    }
    return out;
}

// Hand-made lines that sit on the decision thresholds.
TEST(DeblockEdge, LumaLineThresholdCases) {
    // The cases give table indices directly instead of QPs, which puts a line exactly on a
    // threshold. In the bS 3 case the step of 250 is still below alpha 255, the raw delta is 769
    // >> 3 = 96, and it is cut to tc = 25 + 1 + 1 = 27, so p0 becomes 27 and q0 223.
    struct Case {
        const char* what;
        LineRef in;
        int bS, indexA, indexB;
    };
    // indexA 40: alpha 80, (alpha >> 2) + 2 = 22; indexB 40: beta 13.
    const Case cases[] = {
        {"alpha 0 below index 16", {{100, 100, 100, 100}, {101, 101, 101, 101}}, 4, 15, 40},
        {"beta 0 below index 16", {{100, 100, 100, 100}, {101, 101, 101, 101}}, 4, 40, 15},
        {"bS 4 step equal to alpha/4+2 is weak",
         {{90, 90, 90, 90}, {112, 112, 112, 112}},
         4,
         40,
         40},
        {"bS 4 step below alpha/4+2 is strong",
         {{90, 90, 90, 90}, {111, 111, 111, 111}},
         4,
         40,
         40},
        {"ap equal to beta keeps p1", {{100, 104, 113, 113}, {110, 110, 110, 110}}, 2, 40, 40},
        {"bS 1 small tc", {{60, 61, 63, 64}, {70, 69, 68, 66}}, 1, 30, 30},
        {"bS 3 index 51 clips", {{0, 10, 10, 10}, {250, 245, 240, 240}}, 3, 51, 51},
        {"bS 2 near 255", {{250, 252, 253, 255}, {255, 255, 254, 250}}, 2, 45, 45},
    };
    for (const Case& c : cases) {
        // The line is laid out as p3 p2 p1 p0 q0 q1 q2 q3, so the edge filter gets a pointer to q0
        // at offset 4 and a step of 1 across the edge.
        uint8_t line[8];
        for (int k = 0; k < 4; ++k) line[3 - k] = static_cast<uint8_t>(c.in.p[k]);
        for (int k = 0; k < 4; ++k) line[4 + k] = static_cast<uint8_t>(c.in.q[k]);
        // Masking with 3 turns bS 4 into column 0, whose limit is 0. That does no harm, as the bS
        // 4 formulas use no tc0.
        FilterLumaEdge(line + 4, 1, c.bS, FilterAlphaTable[c.indexA], FilterBetaTable[c.indexB],
                       FilterTc0Table[c.indexA][c.bS & 3]);
        const LineRef want = RefFilter(c.in, c.bS, c.indexA, c.indexB, false);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(line[3 - k], want.p[k]) << c.what << " p" << k;
            EXPECT_EQ(line[4 + k], want.q[k]) << c.what << " q" << k;
        }
    }
    // The weak bS 4 branch changes only p0 and q0.
    uint8_t weak[8] = {90, 90, 90, 90, 112, 112, 112, 112};
    // 80 and 13 are alpha and beta at index 40. The step of 22 is not below the limit of 22, so p0
    // moves from 90 to 96 while p1 and q1 must stay.
    FilterLumaEdge(weak + 4, 1, 4, 80, 13, 0);
    EXPECT_EQ(weak[2], 90);
    EXPECT_EQ(weak[5], 112);
    EXPECT_NE(weak[3], 90);
}

// A picture of 3 x 3 macroblocks with smooth random content; the kernels filter (1, 1).
struct KernelScene {
    DeblockScene s{3, 3};
    // 96 bytes are 16 of margin, 48 for three macroblocks and 32 more on the right. The 64 luma
    // rows leave 8 above and 8 below the picture, and the 32 chroma rows leave 4 and 4.
    static constexpr size_t kStride = 96;
    alignas(16) uint8_t luma[kStride * 64];
    alignas(16) uint8_t chroma[kStride * 32];
    // The first two terms skip the margin and reach macroblock (0, 0); the last two move one
    // macroblock down and one to the right.
    uint8_t* LumaMb() { return luma + 8 * kStride + 16 + 16 * kStride + 16; }
    // Cb and Cr are interleaved, so a chroma macroblock is 8 rows high but still 16 bytes wide.
    uint8_t* ChromaMb() { return chroma + 4 * kStride + 16 + 8 * kStride + 16; }
    // Fills both planes with noise of at most 3 either way on top of column steps. The noise keeps
    // samples close enough for the thresholds to pass at middle QPs, and the steps of 6 or 12 in
    // luma give vertical edges something to smooth.
    explicit KernelScene(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> noise(-3, 3);
        for (size_t k = 0; k < sizeof(luma); ++k)
            luma[k] = static_cast<uint8_t>(120 + noise(rng) + ((k % kStride) / 4 % 3) * 6);
        for (size_t k = 0; k < sizeof(chroma); ++k)
            chroma[k] = static_cast<uint8_t>(128 + noise(rng) + ((k % kStride) / 8 % 2) * 5);
    }
};

// Luma kernel on one edge at a time versus the per-line reference, bS 1..4, several QPs and
// offsets, vertical and horizontal, with the neighbour's QP averaged on macroblock edges.
TEST(DeblockEdge, LumaKernelMatchesStandardPerEdge) {
    // The QPs run from near the bottom of the useful threshold range to its end, and with the
    // offsets some indices fall outside 0..51 and need the clamp: 51 plus 2 x 6 is 63.
    const int qps[] = {18, 29, 36, 51};
    const int offsets[] = {-6, 0, 3, 6};
    int checked = 0;
    for (int dir = 0; dir < 2; ++dir) {
        for (int edge = 0; edge < 4; ++edge) {
            for (int bS = 1; bS <= 4; ++bS) {
                // Strength 4 belongs to macroblock edges, so the inner edges are tested with 1 to
                // 3.
                if (bS == 4 && edge != 0) continue;
                for (const int qp : qps) {
                    for (const int off : offsets) {
                        KernelScene k(static_cast<uint32_t>(qp * 7 + off + bS));
                        const uint32_t i = k.s.Index(1, 1);
                        // In a scene three macroblocks wide the left neighbour is one index back
                        // and the one above three back.
                        const uint32_t nb = dir == 0 ? i - 1 : i - 3;
                        k.s.ctx.mbQpY[i] = static_cast<uint8_t>(qp);
                        // The neighbour gets a different QP that stays within 0..51, so a kernel
                        // that forgot to average would use other thresholds. For 51 the neighbour
                        // has 42 and the average is 47; for 18 it has 23 and the average is 21.
                        k.s.ctx.mbQpY[nb] = static_cast<uint8_t>(qp > 40 ? qp - 9 : qp + 5);
                        // The second offset is halved towards zero and has to round as the
                        // expected indexB does. For off 3, -3 / 2 is -1 and later 2 * (3 / 2) is
                        // 2, so both come to -2.
                        k.s.SetSlice(0, 0, 0, off, -off / 2);
                        MbEdgeStrength rec;
                        std::memset(rec.entry, 0, sizeof(rec.entry));
                        // Marks the first byte of all eight edges as off. The chosen edge is
                        // overwritten afterwards, so this must come first, and it leaves a single
                        // edge active.
                        for (int e = 0; e < 8; ++e) rec.entry[4 * e] = kEdgeOff;
                        // A record holds the four vertical edges in bytes 0..15 and the four
                        // horizontal ones in 16..31, with one byte for each four-line segment.
                        uint8_t* d = rec.entry + 16 * dir + 4 * edge;
                        std::memset(d, bS, 4);
                        if (bS < 4) d[2] = 0;  // one segment left alone
                        const int qpAv = edge == 0 ? (qp + k.s.ctx.mbQpY[nb] + 1) >> 1 : qp;
                        const int indexA = Clip(0, 51, qpAv + 2 * off);
                        const int indexB = Clip(0, 51, qpAv - 2 * (off / 2));
                        // Reference on a copy.
                        std::vector<uint8_t> ref(k.luma, k.luma + sizeof(k.luma));
                        // The copy is addressed at the same offset as the macroblock in the scene,
                        // so the final comparison lines up byte for byte.
                        uint8_t* mbRef = ref.data() + (k.LumaMb() - k.luma);
                        // One loop serves both directions: step crosses the edge and along follows
                        // it, and they swap between 1 and the stride.
                        const ptrdiff_t step = dir == 0 ? 1 : KernelScene::kStride;
                        const ptrdiff_t along = dir == 0 ? KernelScene::kStride : 1;
                        for (int line = 0; line < 16; ++line) {
                            const int b = d[line / 4];
                            uint8_t* q0 = mbRef + 4 * edge * step + line * along;
                            // All eight samples are gathered before any is written back, since the
                            // reference needs the unfiltered values of both sides.
                            LineRef in;
                            for (int t = 0; t < 4; ++t)
                                in.p[t] = q0[-(t + 1) * step], in.q[t] = q0[t * step];
                            const LineRef out = RefFilter(in, b, indexA, indexB, false);
                            for (int t = 0; t < 4; ++t)
                                q0[-(t + 1) * step] = static_cast<uint8_t>(out.p[t]),
                                              q0[t * step] = static_cast<uint8_t>(out.q[t]);
                        }
                        // Source and destination are the same block, so this is the in-place form.
                        // Column comes before row, and the two zeros say that neither the top nor
                        // the left edge is a mixed one.
                        FilterLumaMbC(&k.s.ctx, k.LumaMb(), k.LumaMb(), 1, 1, KernelScene::kStride,
                                      &rec, 0, 0);
                        // Comparing the whole buffer also catches a write outside the lines that
                        // the chosen edge may touch.
                        ASSERT_EQ(std::memcmp(ref.data(), k.luma, sizeof(k.luma)), 0)
                            << "dir " << dir << " edge " << edge << " bS " << bS << " qp " << qp
                            << " offset " << off;
                        ++checked;
                    }
                }
            }
        }
    }
    // Each direction has 4 strengths on edge 0 and 3 on each of the others, 13 in all, so the
    // loops make 2 x 13 x 16 = 416 checks. The bound guards against a change that skips most of
    // them.
    EXPECT_GT(checked, 100);
}

// Chroma: both components with their own QPs, bS 1..4, against the reference.
TEST(DeblockEdge, ChromaKernelMatchesStandardPerEdge) {
    for (int dir = 0; dir < 2; ++dir) {
        for (int edge = 0; edge < 2; ++edge) {
            for (int bS = 1; bS <= 4; ++bS) {
                for (const int off : {-4, 0, 5}) {
                    // The sum can be negative, for example 0 + 0 + 1 - 4 = -3. The conversion to
                    // unsigned is well defined, and any seed will do as long as both sides filter
                    // the same content.
                    KernelScene k(static_cast<uint32_t>(dir * 100 + edge * 10 + bS + off));
                    const uint32_t i = k.s.Index(1, 1);
                    const uint32_t nb = dir == 0 ? i - 1 : i - 3;
                    // The two components get clearly different QPs, so a kernel that applied the
                    // Cb thresholds to Cr would fail. On the macroblock edge the averages are 28
                    // and 42, inside it 30 and 44.
                    k.s.ctx.mbQpCb[i] = 30;
                    k.s.ctx.mbQpCr[i] = 44;
                    k.s.ctx.mbQpCb[nb] = 26;
                    k.s.ctx.mbQpCr[nb] = 40;
                    k.s.SetSlice(0, 0, 0, off, off);
                    MbEdgeStrength rec;
                    std::memset(rec.entry, 0, sizeof(rec.entry));
                    for (int e = 0; e < 8; ++e) rec.entry[4 * e] = kEdgeOff;
                    // Chroma has an edge every four samples, and it takes its strengths from luma
                    // edges 0 and 2, which is why the index advances by 8 bytes and not by 4.
                    uint8_t* d = rec.entry + 16 * dir + 8 * edge;
                    std::memset(d, bS, 4);
                    if (bS < 4) d[1] = 0;
                    std::vector<uint8_t> ref(k.chroma, k.chroma + sizeof(k.chroma));
                    uint8_t* mbRef = ref.data() + (k.ChromaMb() - k.chroma);
                    for (int comp = 0; comp < 2; ++comp) {
                        const int qpc = comp ? 44 : 30, qpn = comp ? 40 : 26;
                        const int qpAv = edge == 0 ? (qpc + qpn + 1) >> 1 : qpc;
                        // For Cr with offset 5 the sum is 42 + 10 = 52 on the macroblock edge and
                        // is clamped to 51; for Cb with offset -4 it is 28 - 8 = 20.
                        const int indexA = Clip(0, 51, qpAv + 2 * off),
                                  indexB = Clip(0, 51, qpAv + 2 * off);
                        // Vertical: step 2 bytes across, 8 rows; horizontal: step one row, 8 pairs.
                        const ptrdiff_t step = dir == 0 ? 2 : KernelScene::kStride;
                        for (int line = 0; line < 8; ++line) {
                            // One strength covers four luma lines, hence two chroma lines.
                            const int b = d[line / 2];
                            uint8_t* q0 =
                                dir == 0
                                    ? mbRef + line * KernelScene::kStride + 8 * edge + comp
                                    : mbRef + 4 * edge * KernelScene::kStride + 2 * line + comp;
                            LineRef in{};
                            for (int t = 0; t < 2; ++t)
                                in.p[t] = q0[-(t + 1) * step], in.q[t] = q0[t * step];
                            // Chroma filtering takes two samples from each side. The third is
                            // filled with a copy to keep the reference on defined data, and the
                            // chroma flag makes its value irrelevant.
                            in.p[2] = in.p[1];
                            in.q[2] = in.q[1];
                            const LineRef out = RefFilter(in, b, indexA, indexB, true);
                            q0[-step] = static_cast<uint8_t>(out.p[0]);
                            q0[0] = static_cast<uint8_t>(out.q[0]);
                        }
                    }
                    FilterChromaMbC(&k.s.ctx, k.ChromaMb(), k.ChromaMb(), 1, 1,
                                    KernelScene::kStride, &rec, 0, 0);
                    ASSERT_EQ(std::memcmp(ref.data(), k.chroma, sizeof(k.chroma)), 0)
                        << "dir " << dir << " edge " << edge << " bS " << bS << " offset " << off;
                }
            }
        }
    }
}

TEST(DeblockEdge, KernelSkipsAndCopies) {
    // Macroblock (0, 0) with every edge strength 3 but the picture-edge marks: samples left of
    // and above it stay; a distinct destination receives the block even when nothing filters.
    KernelScene k(5);
    std::vector<uint8_t> before(k.luma, k.luma + sizeof(k.luma));
    uint8_t* mb00 = k.luma + 8 * KernelScene::kStride + 16;
    MbEdgeStrength rec;
    std::memset(rec.entry, 3, 32);
    // The two marks override the strength of the edges on the picture border. The remaining edges
    // keep strength 3, so the kernel does work inside the block while the border samples are
    // checked.
    rec.entry[0] = rec.entry[16] = kEdgeOff;
    FilterLumaMbC(&k.s.ctx, mb00, mb00, 0, 0, KernelScene::kStride, &rec, 0, 0);
    // Checks the 16 bytes to the left of the block, starting four rows above it, which is further
    // than a luma edge filter reaches from either edge.
    for (int y = -4; y < 16; ++y) {
        for (int x = -16; x < 0; ++x) {
            const size_t o = (8 + y) * KernelScene::kStride + 16 + x;
            ASSERT_EQ(k.luma[o], before[o]);
        }
    }
    for (int x = 0; x < 16; ++x)
        ASSERT_EQ(k.luma[7 * KernelScene::kStride + 16 + x],
                  before[7 * KernelScene::kStride + 16 + x]);

    alignas(16) uint8_t scratch[kLumaScratchBytes];
    MbEdgeStrength none;
    // Zero strengths without any off mark: the kernel has nothing to filter but still owes the
    // caller a copy of the block.
    std::memset(none.entry, 0, sizeof(none.entry));
    for (int form = 0; form < 2; ++form) {
        KernelScene a(9);
        uint8_t* src = a.LumaMb();
        // The destination is a different macroblock that does not overlap the source, so the rows
        // can match only if they were copied.
        uint8_t* dst = a.luma + 8 * KernelScene::kStride + 16 + 32;  // macroblock (0, 2)
        if (form == 0) {
            FilterLumaMbC(&a.s.ctx, src, dst, 1, 1, KernelScene::kStride, &none, 0, 0);
        } else {
            EXPECT_EQ(
                FilterLumaMbSse2(&a.s.ctx, src, dst, 1, 1, KernelScene::kStride, &none, scratch),
                0);
        }
        for (int y = 0; y < 16; ++y)
            ASSERT_EQ(
                std::memcmp(src + y * KernelScene::kStride, dst + y * KernelScene::kStride, 16), 0);
    }
}

// The SSE2 chroma kernel reports a slice index it cannot handle with -1 and must do so before it
// writes a sample or touches the threshold cache.
TEST(DeblockEdge, ChromaSse2RefusesLargeSliceIndex) {
    KernelScene k(3);
    const uint32_t i = k.s.Index(1, 1);
    ASSERT_EQ(StoreSliceFilterInfo(&k.s.ctx, 8, 0, 0, 0, 0), Status::kOk);
    MbEdgeStrength rec;
    // Strength 2 without any off mark asks for filtering on the edges, so unchanged samples can be
    // put down to the refusal.
    std::memset(rec.entry, 2, 32);
    ChromaThresholdCache cache;
    cache.keyCb = kChromaCacheInvalid;
    std::vector<uint8_t> before(k.chroma, k.chroma + sizeof(k.chroma));
    // No record was stored for this index, so the refusal also has to come before the slice table
    // is read.
    k.s.ctx.mbSliceIndex[i] = 16384;
    EXPECT_EQ(FilterChromaMbSse2(&k.s.ctx, k.ChromaMb(), k.ChromaMb(), 1, 1, KernelScene::kStride,
                                 &rec, &cache),
              -1);
    EXPECT_EQ(std::memcmp(before.data(), k.chroma, sizeof(k.chroma)), 0);
    // A key left invalid shows that the refused call stored no thresholds that a later macroblock
    // could pick up by mistake.
    EXPECT_EQ(cache.keyCb, kChromaCacheInvalid);
}

// ---------------------------------------------------------------------------------------------
// Boundary strength of frame and field pictures: the left edge of macroblock (0, 1) against
// (0, 0), one table row per pair.

struct PairCase {
    // One row sets up two neighbouring macroblocks and the strength expected between them. The
    // same row is used side by side and stacked, so what it states must hold for both directions.
    const char* what;
    bool field;
    uint8_t sliceType;
    bool leftIntra, rightIntra;
    uint32_t leftCoded, rightCoded;  // luma4x4BlkIdx bits
    bool right8x8;
    PartitionRecord left, right;
    uint8_t want;  // entry 0 (vertical left edge, lines 0..3)
};

TEST(DeblockStrength, LeftEdgeOfMacroblockPairs) {
    // The arguments are x, y, reference index and picture for list 0, then the same four for list
    // 1. The records that use list 1 alone carry index 32 and picture 0 in list 0.
    const PartitionRecord a = Motion(0, 0, 0, 1);
    // References are compared by picture, not by index. With swapped pictures the vectors are
    // paired by picture: picture 1 has vector 5 on the left and 0 on the right, at least 4 apart,
    // so the strength is 1. When both lists use one picture, either pairing may match: 0 and 9
    // against 9 and 0 agree crosswise and give 0.
    const PairCase cases[] = {
        {"intra left", false, 0, true, false, 0, 0, false, a, a, 4},
        {"intra right", false, 0, false, true, 0, 0, false, a, a, 4},
        {"coded left block 5 (x3,y0)", false, 0, false, false, 1u << 5, 0, false, a, a, 2},
        {"coded right block 0", false, 0, false, false, 0, 1u << 0, false, a, a, 2},
        {"coded right 8x8 quadrant via block 3", false, 0, false, false, 0, 1u << 3, true, a, a, 2},
        {"coded right block 3 without 8x8", false, 0, false, false, 0, 1u << 3, false, a, a, 0},
        {"same motion", false, 0, false, false, 0, 0, false, a, a, 0},
        {"x differs by 4", false, 0, false, false, 0, 0, false, a, Motion(4, 0, 0, 1), 1},
        {"x differs by 3", false, 0, false, false, 0, 0, false, a, Motion(-3, 0, 0, 1), 0},
        {"frame y differs by 3", false, 0, false, false, 0, 0, false, a, Motion(0, 3, 0, 1), 0},
        {"field y differs by 2", true, 0, false, false, 0, 0, false, a, Motion(0, 2, 0, 1), 1},
        {"different reference picture", false, 0, false, false, 0, 0, false, a, Motion(0, 0, 1, 2),
         1},
        {"same picture, other index", false, 0, false, false, 0, 0, false, a, Motion(0, 0, 1, 1),
         0},
        {"P slice vs list-1 neighbour", false, 0, false, false, 0, 0, false,
         Motion(0, 0, 32, 0, 0, 0, 0, 1), Motion(0, 0, 0, 1), 1},
        {"B crossed lists equal vectors", false, 1, false, false, 0, 0, false,
         Motion(0, 0, 32, 0, 0, 0, 0, 1), Motion(0, 0, 0, 1), 0},
        {"B bi swapped refs and vectors", false, 1, false, false, 0, 0, false,
         Motion(5, 0, 0, 2, 0, 0, 0, 1), Motion(0, 0, 0, 1, 5, 0, 0, 2), 0},
        {"B bi swapped refs, list-0 vectors kept", false, 1, false, false, 0, 0, false,
         Motion(0, 0, 0, 2, 5, 0, 0, 1), Motion(0, 0, 0, 1, 5, 0, 0, 2), 1},
        {"B bi same pictures, other indices", false, 1, false, false, 0, 0, false,
         Motion(1, 1, 0, 1, 2, 2, 0, 1), Motion(1, 1, 1, 1, 2, 2, 2, 1), 0},
        {"B bi same picture twice, vectors far", false, 1, false, false, 0, 0, false,
         Motion(0, 0, 0, 1, 9, 0, 0, 1), Motion(9, 0, 0, 1, 0, 0, 0, 1), 0},
    };
    for (const PairCase& c : cases) {
        DeblockScene s(2, 1);
        s.ctx.fieldPicture = c.field;
        s.SetSlice(0, c.sliceType, 0);
        // With an 8x8 transform the coefficients belong to the whole quadrant. Block 3 does not
        // touch the left edge, yet with this flag it makes the edge count as coded.
        s.ctx.mbTransform8x8[1] = c.right8x8;
        if (c.leftIntra)
            s.SetIntra(0, 0);
        else
            s.SetInter(0, 0, kShapeCode16x16, {c.left});
        if (c.rightIntra)
            s.SetIntra(0, 1);
        else
            s.SetInter(0, 1, kShapeCode16x16, {c.right});
        s.SetCoded(0, 0, c.leftCoded);
        s.SetCoded(0, 1, c.rightCoded);
        // Both forms write the same record from the same scene. The plain one takes a range of
        // rows, the SSE2 one a range of columns followed by a range of rows.
        for (int form = 0; form < 2; ++form) {
            if (form == 0) {
                EXPECT_EQ(ComputeBoundaryStrengthC(&s.ctx, &s.motion, 0, 1), 0);
            } else {
                ComputeBoundaryStrengthSse2(&s.ctx, &s.motion, 0, 2, 0, 1);
            }
            // The mask removes the direction mark and the macroblock mark. A row that expects 0
            // leaves the whole direction without work, so its first byte may carry such a mark on
            // top of the strength.
            EXPECT_EQ(s.Strength(0, 1)[0] & 0x3F, c.want) << c.what << (form ? " sse2" : " plain");
        }
        // Horizontal counterpart: the same pair stacked.
        DeblockScene v(1, 2);
        v.ctx.fieldPicture = c.field;
        v.SetSlice(0, c.sliceType, 0);
        v.ctx.mbTransform8x8[1] = c.right8x8;
        if (c.leftIntra)
            v.SetIntra(0, 0);
        else
            v.SetInter(1 - 1, 0, kShapeCode16x16, {c.left});
        if (c.rightIntra)
            v.SetIntra(1, 0);
        else
            v.SetInter(1, 0, kShapeCode16x16, {c.right});
        // Transposed coded blocks: block (x, y) -> (y, x).
        auto transpose = [](uint32_t bits) {
            // Stacking the pair swaps the roles of x and y, so the coded blocks have to be
            // mirrored on the diagonal for the same rows to apply.
            uint32_t out = 0;
            for (int b = 0; b < 16; ++b) {
                if (!(bits >> b & 1)) continue;
                // In a block index bits 0 and 2 form x and bits 1 and 3 form y. Block 5 is binary
                // 0101, so x is 3 and y is 0.
                const int x = ((b >> 2) & 1) * 2 + (b & 1), y = ((b >> 3) & 1) * 2 + ((b >> 1) & 1);
                // Rebuilds the index with the coordinates exchanged: x 3, y 0 gives 8 + 2 = 10,
                // the block at x 0, y 3. Block 3 at (1, 1) maps to itself.
                const int tb = (y >> 1) * 4 + (x >> 1) * 8 + (y & 1) + (x & 1) * 2;
                out |= 1u << tb;
            }
            return out;
        };
        v.SetCoded(0, 0, transpose(c.leftCoded));
        v.SetCoded(1, 0, transpose(c.rightCoded));
        EXPECT_EQ(ComputeBoundaryStrengthC(&v.ctx, &v.motion, 0, 2), 0);
        // In a field picture an intra macroblock edge has strength 4 only when it is vertical; the
        // horizontal one gets 3.
        const uint8_t wantH = (c.want == 4 && c.field) ? 3 : c.want;
        EXPECT_EQ(v.Strength(1, 0)[16] & 0x3F, wantH) << c.what << " horizontal";
    }
}

// Looks at whole records instead of single strengths: how marks and fill values are laid out at
// the picture border, for intra macroblocks, for a slice with filtering disabled and for a fully
// coded macroblock.
TEST(DeblockStrength, RecordsAtPictureEdgesAndSlices) {
    DeblockScene s(2, 2);
    s.SetInter(0, 0, kShapeCode16x16, {Motion(0, 0, 0, 1)});
    ASSERT_EQ(ComputeBoundaryStrengthC(&s.ctx, &s.motion, 0, 1), 0);
    const uint8_t* e = s.Strength(0, 0);
    for (int dir = 0; dir < 2; ++dir) {
        // 0x60 combines the edge mark and the direction mark: there is no neighbour, and a 16x16
        // partition without coefficients has no inner edge to filter either. On edge 0 only the
        // first byte carries marks, and the other three keep the value 2.
        EXPECT_EQ(e[16 * dir], 0x60);
        for (int k = 1; k < 4; ++k) EXPECT_EQ(e[16 * dir + k], 2);
        for (int k = 4; k < 16; ++k) EXPECT_EQ(e[16 * dir + k], kEdgeOff);
    }
    // Intra at (0, 0); intra at (1, 1) of a field picture.
    s.SetIntra(0, 0);
    s.SetIntra(1, 1);
    s.ctx.fieldPicture = 1;
    ASSERT_EQ(ComputeBoundaryStrengthC(&s.ctx, &s.motion, 0, 2), 0);
    e = s.Strength(0, 0);
    for (int k = 0; k < 16; ++k) {
        // Intra coding gives the inner edges strength 3. The outer edge is marked off, but the
        // direction mark is absent since the inner edges still need filtering.
        const uint8_t want = k < 4 ? kEdgeOff : 3;
        EXPECT_EQ(e[k], want) << k;
        EXPECT_EQ(e[16 + k], want) << k;
    }
    e = s.Strength(1, 1);
    for (int k = 0; k < 4; ++k) {
        // Neither the left nor the upper neighbour is intra here, so the macroblock's own intra
        // coding is enough to raise its outer edges.
        EXPECT_EQ(e[k], 4);
        EXPECT_EQ(e[16 + k], 3);
    }
    // disable_deblocking_filter_idc 1: 0x80, 8x8 transform edges 0.
    s.SetSlice(1, 0, 1);
    s.ctx.mbSliceIndex[3] = 1;
    s.ctx.mbTransform8x8[3] = 1;
    // Only row 1 is computed again, as nothing that affects row 0 has changed.
    ASSERT_EQ(ComputeBoundaryStrengthC(&s.ctx, &s.motion, 1, 2), 0);
    e = s.Strength(1, 1);
    // The macroblock mark sits in the first byte alone. The other edges still receive their usual
    // values, 0 where the 8x8 transform has no edge and 2 for the remaining one, so readers must
    // test byte 0 first.
    EXPECT_EQ(e[0], kMbOff);
    EXPECT_EQ(e[4], 0);
    EXPECT_EQ(e[8], 2);
    // Every internal segment coded: edges 1..3 stay 2, only edge 0 is examined.
    DeblockScene c(2, 1);
    c.SetInter(0, 0, kShapeCode16x16, {Motion(0, 0, 0, 1)});
    c.SetInter(0, 1, kShapeCodeAll4x4, std::vector<PartitionRecord>(16, Motion(0, 0, 0, 1)));
    c.SetCoded(0, 1, 0xFFFF);
    ASSERT_EQ(ComputeBoundaryStrengthC(&c.ctx, &c.motion, 0, 1), 0);
    // The left edge reads 2 as well, because the coded blocks on this side are enough without any
    // in the neighbour.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(c.Strength(0, 1)[k], 2);
}

// A direction whose strengths all come out 0 is marked off, so that the filters pass over a
// macroblock that matches its neighbours; one segment of bS 1 or 2 keeps it on.
TEST(DeblockStrength, AllZeroDirectionsAreOff) {
    // The first two rows sit on either side of the motion limit of 4. In the third, block 0
    // borders the block below it, so the horizontal direction has an inner edge of strength 2 and
    // stays on even though its outer edge is off.
    struct Case {
        const char* what;
        int mvx;
        uint32_t coded;
        uint8_t wantLeft;
        uint8_t wantTop;  // no top neighbour: the edge is off, the direction too unless coded
    } const cases[] = {{"same motion", 0, 0, kDirectionOff, kEdgeOff + kDirectionOff},
                       {"motion 4 apart", 4, 0, 1, kEdgeOff + kDirectionOff},
                       {"a coded block at the edge", 0, 0x0001, 2, kEdgeOff}};
    for (const Case& c : cases) {
        for (const bool sse2 : {false, true}) {
            DeblockScene s(2, 1);
            s.SetInter(0, 0, kShapeCode16x16, {Motion(0, 0, 0, 1)});
            s.SetInter(0, 1, kShapeCode16x16, {Motion(c.mvx, 0, 0, 1)});
            if (c.coded) s.SetCoded(0, 1, c.coded);
            if (sse2) {
                ComputeBoundaryStrengthSse2(&s.ctx, &s.motion, 0, 2, 0, 1);
            } else {
                ASSERT_EQ(ComputeBoundaryStrengthC(&s.ctx, &s.motion, 0, 1), 0);
            }
            const uint8_t* e = s.Strength(0, 1);
            EXPECT_EQ(e[0], c.wantLeft) << c.what << sse2;
            EXPECT_EQ(e[16], c.wantTop) << c.what << sse2;
        }
    }
}

// disable_deblocking_filter_idc 2: no filtering across the slice edge (filterLeftMbEdgeFlag and
// filterTopMbEdgeFlag 0), while idc 0 filters across it; inside the slice edges stay.
TEST(DeblockStrength, SliceEdgesUnderIdc2) {
    // Runs the same layout with idc 0 and 2, so that a missing strength can be put down to the
    // slice rule and not to the scene.
    for (const uint8_t idc : {0, 2}) {
        for (const bool intra : {false, true}) {
            DeblockScene s(2, 2);
            s.SetSlice(0, 0, idc);
            s.SetSlice(1, 0, idc);
            for (uint32_t r = 0; r < 2; ++r) {
                for (uint32_t c = 0; c < 2; ++c) {
                    // The inter vectors differ by 8 between neighbours, which gives the edges
                    // strength 1. With equal vectors a direction mark could appear, and the
                    // comparisons with kEdgeOff below would misread it.
                    if (intra)
                        s.SetIntra(r, c);
                    else
                        s.SetInter(r, c, kShapeCode16x16, {Motion(8 * c, 8 * r, 0, 1)});
                }
            }
            // Slice 1 starts at macroblock (0, 1): (0, 1) and both of row 1.
            s.ctx.mbSliceIndex[1] = s.ctx.mbSliceIndex[2] = s.ctx.mbSliceIndex[3] = 1;
            ASSERT_EQ(ComputeBoundaryStrengthC(&s.ctx, &s.motion, 0, 2), 0);
            const bool off = idc == 2;
            EXPECT_EQ(s.Strength(0, 1)[0] >= kEdgeOff, off) << int(idc) << intra;   // left edge
            EXPECT_EQ(s.Strength(1, 0)[16] >= kEdgeOff, off) << int(idc) << intra;  // top edge
            // Macroblock (1, 1) and both its neighbours belong to slice 1, so its edges have to
            // stay active under either idc.
            EXPECT_LT(s.Strength(1, 1)[0], kEdgeOff);                               // same slice
            EXPECT_LT(s.Strength(1, 1)[16], kEdgeOff);
            // The kernel leaves a marked edge alone.
            KernelScene k(11);
            std::vector<uint8_t> before(k.luma, k.luma + sizeof(k.luma));
            MbEdgeStrength rec = s.ctx.edgeStrength[s.Index(0, 1)];
            // Switches off all edges but the left one, so whether any sample changes depends on
            // that edge alone.
            for (int kk = 16; kk < 32; kk += 4) rec.entry[kk] = kEdgeOff;
            for (int kk = 4; kk < 16; kk += 4) rec.entry[kk] = kEdgeOff;
            FilterLumaMbC(&k.s.ctx, k.LumaMb(), k.LumaMb(), 1, 1, KernelScene::kStride, &rec, 0, 0);
            // The picture must be unchanged when the edge is off and must differ when it is on.
            // The second half shows that the content can be filtered at all.
            EXPECT_EQ(std::memcmp(before.data(), k.luma, sizeof(k.luma)) == 0, off);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// MBAFF strengths. Macroblock rows 2k and 2k + 1 hold pair k.

void SetPairMode(DeblockScene& s, uint32_t pairRow, uint32_t c, uint8_t mode) {
    // Mode 1 is a frame pair and mode 2 a field pair. Both macroblocks get the same value, since
    // the choice between frame and field is made for a pair.
    s.ctx.mbFieldMode[s.Index(2 * pairRow, c)] = mode;
    s.ctx.mbFieldMode[s.Index(2 * pairRow + 1, c)] = mode;
}

TEST(DeblockStrengthMbaff, NeighbourPairs) {
    const PartitionRecord m = Motion(0, 0, 0, 1);
    // Frame pair (column 1, pair row 1) below a field pair and right of a field pair.
    DeblockScene s(2, 4, true);
    // All macroblocks share one motion, so a strength of 1 further down can only come from the
    // difference in frame and field coding.
    for (uint32_t r = 0; r < 4; ++r) {
        for (uint32_t c = 0; c < 2; ++c) s.SetInter(r, c, kShapeCode16x16, {m});
    }
    SetPairMode(s, 0, 0, 2);
    SetPairMode(s, 0, 1, 2);
    SetPairMode(s, 1, 0, 2);
    SetPairMode(s, 1, 1, 1);
    s.SetIntra(0, 1);  // top field macroblock of the pair above
    ASSERT_EQ(ComputeBoundaryStrengthMbaffC(&s.ctx, &s.motion, 0, 4), 0);
    // The top frame macroblock of the pair faces two field macroblocks above and so needs two sets
    // for its top edge, entries 16..19 and 36..39. Its left edge likewise uses 0..3 and 32..35.
    const uint8_t* top = s.Strength(2, 1);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(top[16 + k], 3) << "against the intra top field macroblock";
        EXPECT_EQ(top[36 + k], 1) << "against the bottom field macroblock (mixed)";
        EXPECT_EQ(top[k], 1) << "mixed left edge, top field";
        EXPECT_EQ(top[32 + k], 1) << "mixed left edge, bottom field";
    }
    // The bottom frame macroblock's top edge is internal to the pair: same motion, 0.
    EXPECT_EQ(s.Strength(3, 1)[16], 0);
    // First pair row: no neighbour above for either field macroblock, intra or not.
    for (uint32_t r = 0; r < 2; ++r) {
        // Only the edge mark is tested, as the first byte may also hold a direction mark when the
        // inner edges have nothing to filter.
        EXPECT_EQ(s.Strength(r, 0)[16] & kEdgeOff, kEdgeOff) << r;
        EXPECT_EQ(s.Strength(r, 1)[16] & kEdgeOff, kEdgeOff) << r;
    }
    // Field pair (column 1) right of a frame pair: intra left pair gives 4 on both sets.
    DeblockScene f(2, 2, true);
    // Both macroblocks of the left pair are intra. In a mixed pair each current macroblock meets
    // both of them, so both sets have to reach 4 for either row.
    f.SetIntra(0, 0);
    f.SetIntra(1, 0);
    f.SetInter(0, 1, kShapeCode16x16, {m});
    f.SetInter(1, 1, kShapeCode16x16, {m});
    SetPairMode(f, 0, 0, 1);
    SetPairMode(f, 0, 1, 2);
    ASSERT_EQ(ComputeBoundaryStrengthMbaffC(&f.ctx, &f.motion, 0, 2), 0);
    for (uint32_t r = 0; r < 2; ++r) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(f.Strength(r, 1)[k], 4);
            EXPECT_EQ(f.Strength(r, 1)[32 + k], 4);
        }
    }
}

TEST(DeblockStrengthMbaff, FieldMotionAndParity) {
    struct Case {
        const char* what;
        uint8_t mode;
        uint8_t sliceType;
        PartitionRecord left, right;
        uint8_t want;
    };
    // In a field pair the reference index also selects the parity, so indices 0 and 1 into the
    // same picture are different references. In a frame pair they are the same reference and give
    // 0.
    const Case cases[] = {
        {"field, y differs by 2", 2, 0, Motion(0, 0, 0, 1), Motion(0, 2, 0, 1), 1},
        {"frame, y differs by 2", 1, 0, Motion(0, 0, 0, 1), Motion(0, 2, 0, 1), 0},
        {"field, parity differs", 2, 0, Motion(0, 0, 0, 1), Motion(0, 0, 1, 1), 1},
        {"frame P, parity differs", 1, 0, Motion(0, 0, 0, 1), Motion(0, 0, 1, 1), 0},
        {"B swapped refs and vectors", 1, 1, Motion(5, 0, 0, 2, 0, 0, 0, 1),
         Motion(0, 0, 0, 1, 5, 0, 0, 2), 0},
        {"B swapped refs, vectors kept", 1, 1, Motion(0, 0, 0, 2, 5, 0, 0, 1),
         Motion(0, 0, 0, 1, 5, 0, 0, 2), 1},
        {"B same picture twice in a list", 1, 1, Motion(1, 1, 0, 1, 2, 2, 0, 1),
         Motion(1, 1, 1, 1, 2, 2, 2, 1), 0},
    };
    for (const Case& c : cases) {
        DeblockScene s(2, 2, true);
        s.SetSlice(0, c.sliceType, 0);
        // Both rows of a pair carry the same motion, so the top and the bottom macroblock must
        // arrive at the same strength.
        for (uint32_t r = 0; r < 2; ++r) {
            s.SetInter(r, 0, kShapeCode16x16, {c.left});
            s.SetInter(r, 1, kShapeCode16x16, {c.right});
        }
        SetPairMode(s, 0, 0, c.mode);
        SetPairMode(s, 0, 1, c.mode);
        ASSERT_EQ(ComputeBoundaryStrengthMbaffC(&s.ctx, &s.motion, 0, 2), 0);
        // A direction with nothing to filter may be marked off on its first entry.
        EXPECT_EQ(s.Strength(0, 1)[0] & ~kDirectionOff, c.want) << c.what;
        EXPECT_EQ(s.Strength(1, 1)[0] & ~kDirectionOff, c.want) << c.what << " bottom";
    }
    // forceIntraStrength: every filtered edge is 3 or 4.
    DeblockScene s(2, 4, true);
    // The random scene covers mixtures of partitions, references and pair modes that the tables
    // above do not list.
    std::mt19937 rng(TestSeed());
    RandomiseScene(s, rng, false);
    for (uint32_t k = 0; k < 2; ++k) {
        for (uint32_t c = 0; c < 2; ++c)
            SetPairMode(s, k, c, static_cast<uint8_t>(1 + (rng() & 1)));
    }
    // Set after the scene is randomised, right before the strengths are computed, so it applies to
    // all eight macroblocks.
    s.ctx.forceIntraStrength = 1;
    ASSERT_EQ(ComputeBoundaryStrengthMbaffC(&s.ctx, &s.motion, 0, 4), 0);
    for (uint32_t i = 0; i < 8; ++i) {
        const uint8_t* e = s.ctx.edgeStrength[i].entry;
        for (int edge = 0; edge < 8; ++edge) {
            // Marked edges hold no strength, and with the 8x8 transform the odd edges do not exist
            // and hold 0, so both kinds are left out of the minimum.
            if (e[4 * edge] >= kEdgeOff || (s.ctx.mbTransform8x8[i] && (edge & 1))) continue;
            for (int k = 0; k < 4; ++k) EXPECT_GE(e[4 * edge + k], 3) << i << " " << edge;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// MBAFF kernels: mixed edges take their own entries and QPs.

TEST(DeblockEdge, MixedTopEdgeTwoPasses) {
    // Frame macroblock (row 2) under a field pair: pass 1 on even lines with entries 16..19,
    // pass 2 on odd lines with entries 36..39; with byte 36 marked only the even lines change.
    for (const bool second : {true, false}) {
        // The scene is built afresh for both passes of the loop, so the second starts from
        // unfiltered samples.
        KernelScene k(21);
        DeblockScene& s = k.s;
        s.ctx.mbFieldMode[s.Index(0, 1)] = s.ctx.mbFieldMode[s.Index(1, 1)] = 2;
        s.ctx.mbFieldMode[s.Index(2, 1)] = 1;
        MbEdgeStrength rec;
        std::memset(rec.entry, 0, sizeof(rec.entry));
        for (int e = 0; e < 8; ++e) rec.entry[4 * e] = kEdgeOff;
        std::memset(rec.entry + 16, 3, 4);
        std::memset(rec.entry + 36, 3, 4);
        // The mark in byte 36 switches off the second pass and must leave the first one, driven by
        // byte 16, as it was.
        if (!second) rec.entry[36] = kEdgeOff;
        // Use the bottom-most row of the scene as macroblock row 2.
        uint8_t* mb = k.luma + 8 * KernelScene::kStride + 16 + 32 * KernelScene::kStride + 16;
        std::vector<uint8_t> before(k.luma, k.luma + sizeof(k.luma));
        // The mixed-top flag is 1, which makes the kernel treat the edge as two interleaved field
        // edges.
        FilterLumaMbC(&s.ctx, mb, mb, 1, 2, KernelScene::kStride, &rec, 1, 0);
        bool evenChanged = false, oddChanged = false;
        for (int line = -8; line < 8; ++line) {
            const size_t o = (mb - k.luma) + line * static_cast<ptrdiff_t>(KernelScene::kStride);
            const bool changed = std::memcmp(k.luma + o, before.data() + o, 16) != 0;
            // Each pass steps two lines at a time and changes at most three samples on a side:
            // lines -2, -4, -6 and 0, 2, 4 for the first, the odd ones between them for the
            // second. Nothing beyond -6 or 5 may change.
            if (line <= -7 || line >= 6) {
                EXPECT_FALSE(changed) << line;
            }
            // The test of the lowest bit also sorts the negative lines correctly, as -1 & 1 is 1.
            if (changed) ((line & 1) ? oddChanged : evenChanged) = true;
        }
        EXPECT_TRUE(evenChanged);
        EXPECT_EQ(oddChanged, second);
    }
}

TEST(DeblockEdge, MixedLeftEdgeUsesEachNeighbourQp) {
    // leftMixed 1: even lines against the left pair's top macroblock (QP 51: strong), odd lines
    // against its bottom one (QP 0: nothing).
    KernelScene k(31);
    DeblockScene& s = k.s;
    s.ctx.mbQpY[s.Index(0, 0)] = 51;
    s.ctx.mbQpY[s.Index(1, 0)] = 0;
    s.ctx.mbQpY[s.Index(1, 1)] = 51;
    MbEdgeStrength rec;
    std::memset(rec.entry, 0, sizeof(rec.entry));
    for (int e = 0; e < 8; ++e) rec.entry[4 * e] = kEdgeOff;
    // Both sets hold the same strength, so any difference between even and odd lines comes from
    // the neighbour's QP.
    std::memset(rec.entry, 2, 4);
    std::memset(rec.entry + 32, 2, 4);
    std::vector<uint8_t> before(k.luma, k.luma + sizeof(k.luma));
    FilterLumaMbC(&s.ctx, k.LumaMb(), k.LumaMb(), 1, 1, KernelScene::kStride, &rec, 0, 1);
    for (int line = 0; line < 16; ++line) {
        // The offset points at p2, three samples left of the edge, which puts p0 at o + 2 and q0
        // at o + 3.
        const size_t o = (k.LumaMb() - k.luma) + line * KernelScene::kStride - 3;
        // QP 1 (average of 0 and 51 is 26) still filters; compare with the reference instead.
        const int qpAv = (51 + ((line & 1) ? 0 : 51) + 1) >> 1;
        LineRef in;
        for (int t = 0; t < 4; ++t) in.p[t] = before[o + 2 - t], in.q[t] = before[o + 3 + t];
        // No slice offsets are set in this scene, so the averaged QP serves as both indices: 51 on
        // even lines, 26 on odd ones.
        const LineRef want = RefFilter(in, 2, qpAv, qpAv, false);
        EXPECT_EQ(k.luma[o + 2], want.p[0]) << line;
        EXPECT_EQ(k.luma[o + 3], want.q[0]) << line;
    }
}

TEST(DeblockEdge, FieldPairUnderFramePairTakesBottomQp) {
    // Rows 0 and 1: a frame pair (QP 0 on top, 51 below); rows 2 and 3: a field pair of QP 12.
    // Only the bottom frame macroblock's QP (average 32) lets the top edges filter; any other
    // (average 6 or 12) would give alpha 0.
    DeblockScene s(1, 4);
    // The averages with 12 are (0 + 12 + 1) >> 1 = 6 and (51 + 12 + 1) >> 1 = 32. Alpha is 0 below
    // index 16, so a wrong choice of neighbour shows up as an unchanged sample.
    s.ctx.mbQpY[0] = 0;
    s.ctx.mbQpY[1] = 51;
    s.ctx.mbQpY[2] = s.ctx.mbQpY[3] = 12;
    s.ctx.mbFieldMode[0] = s.ctx.mbFieldMode[1] = 1;
    s.ctx.mbFieldMode[2] = s.ctx.mbFieldMode[3] = 2;
    constexpr size_t kStride = 48;
    alignas(16) uint8_t luma[kStride * 72];
    for (size_t k = 0; k < sizeof(luma); ++k) {
        luma[k] = static_cast<uint8_t>((k / kStride) < 36 ? 100 : 104);  // a step at pair line 32
    }
    uint8_t* pair = luma + 4 * kStride + 16 + 32 * kStride;
    MbEdgeStrength rec;
    std::memset(rec.entry, 0, sizeof(rec.entry));
    for (int e = 0; e < 8; ++e) rec.entry[4 * e] = kEdgeOff;
    std::memset(rec.entry + 16, 2, 4);
    for (uint32_t r = 2; r < 4; ++r) {
        // The two field macroblocks interleave: the bottom one starts a line lower and both run at
        // twice the stride. The first call therefore leaves the lines of the second alone.
        uint8_t* mb = pair + (r & 1) * kStride;
        const uint8_t before = mb[0];
        FilterLumaMbC(&s.ctx, mb, mb, 0, r, 2 * kStride, &rec, 0, 0);
        // The delta is (16 - 4 + 4) >> 3 = 2, so the first sample goes from 104 to 102 for both
        // fields.
        EXPECT_NE(mb[0], before) << "row " << r;
    }
}

// ---------------------------------------------------------------------------------------------
// Row drivers on a picture buffer.

TEST(DeblockRows, RectangleSplitsAndFormsAgree) {
    // The expected planes come from the rectangle-wise drivers on a scene with the same size and
    // seed.
    const std::vector<uint8_t> whole = FilteredByRectangles(5, 4, 7);
    DriverScene d(5, 4, 7);
    // Row by row, columns split, alternating kernel forms through the SSE2 entry points.
    for (uint32_t r = 0; r < 4; ++r) {
        alignas(16) uint8_t scratch[kLumaScratchBytes];
        ChromaThresholdCache cache;
        // The cache must start with an invalid key, or its uninitialised thresholds could be taken
        // for a match.
        cache.keyCb = kChromaCacheInvalid;
        for (uint32_t c = 0; c < 5; ++c) {
            const MbEdgeStrength* rec = &d.s.ctx.edgeStrength[r * 5 + c];
            // 0x80 marks a whole macroblock off and 0x40 a direction. The sum reaches 0x80 for
            // either a disabled macroblock or two directions without work; a single idle direction
            // gives 0x40 and the macroblock is still filtered.
            if ((rec->entry[0] & 0xC0) + (rec->entry[16] & 0xC0) >= 0x80) continue;
            uint8_t* l = d.pic.lumaOrigin + 16 * r * d.pic.lumaStride + 16 * c;
            uint8_t* ch = d.pic.chromaOrigin + 8 * r * d.pic.chromaStride + 16 * c;
            EXPECT_EQ(FilterLumaMbSse2(&d.s.ctx, l, l, c, r, d.pic.lumaStride, rec, scratch), 0);
            EXPECT_EQ(FilterChromaMbSse2(&d.s.ctx, ch, ch, c, r, d.pic.chromaStride, rec, &cache),
                      0);
        }
    }
    EXPECT_EQ(d.Planes(), whole);
}

// Macroblock order stops at a macroblock whose slice index the SSE2 chroma kernel refuses: its
// luma is filtered, its chroma and everything after it are not, as with the two entry points.
TEST(DeblockRows, MacroblockOrderStopsAtRefusedSliceIndex) {
    // Both scenes share a seed and get the same changes, so one can be filtered by hand as the
    // reference for the other.
    DriverScene ref(4, 2, 21), d(4, 2, 21);
    for (DriverScene* x : {&ref, &d}) {
        // QPs at which the edges filter.
        std::memset(x->s.ctx.mbQpY, 36, 8);
        std::memset(x->s.ctx.mbQpCb, 36, 8);
        std::memset(x->s.ctx.mbQpCr, 36, 8);
        // Macroblock (1, 2) is index 6. Row 0 and two macroblocks of row 1 come before it and one
        // after, so stopping too early or too late both change the planes.
        x->s.ctx.mbSliceIndex[1 * 4 + 2] = kMaxSseSliceIndex;
    }
    alignas(16) uint8_t scratch[kLumaScratchBytes];
    ChromaThresholdCache cache;
    int32_t want = 0;
    // Both loops test the result, so the first refusal ends the whole walk and not just its row.
    for (uint32_t r = 0; r < 2 && want == 0; ++r) {
        for (uint32_t c = 0; c < 4 && want == 0; ++c) {
            const MbEdgeStrength* rec = &ref.s.ctx.edgeStrength[r * 4 + c];
            if ((rec->entry[0] & 0xC0) + (rec->entry[16] & 0xC0) >= 0x80) continue;
            uint8_t* l = ref.pic.lumaOrigin + 16 * r * ref.pic.lumaStride + 16 * c;
            uint8_t* ch = ref.pic.chromaOrigin + 8 * r * ref.pic.chromaStride + 16 * c;
            (void)FilterLumaMbSse2(&ref.s.ctx, l, l, c, r, ref.pic.lumaStride, rec, scratch);
            want = FilterChromaMbSse2(&ref.s.ctx, ch, ch, c, r, ref.pic.chromaStride, rec, &cache);
        }
    }
    // Makes sure the reference did reach the refusal. Had the strengths marked that macroblock
    // off, the kernel would not have run on it and the comparison would prove little.
    ASSERT_EQ(want, -1);
    EXPECT_EQ(DeblockRowsFastSse2(&d.s.ctx, d.pic.lumaOrigin, d.pic.lumaStride, d.pic.chromaOrigin,
                                  d.pic.chromaStride, 0, 4, 0, 2, nullptr, 0, 2),
              -1);
    EXPECT_EQ(d.Planes(), ref.Planes());
}

TEST(DeblockRows, ExplicitPlaneDriversConvertWhatTheyFilter) {
    for (const bool fast : {false, true}) {
        // With one row the first row is also the last, so its output must be completed at once;
        // with three the driver has to hold back lines between calls.
        for (const uint32_t rows : {1u, 3u}) {
            const std::vector<uint8_t> whole = FilteredByRectangles(4, rows, 13);
            DriverScene ref(4, rows, 13);
            (void)DeblockLumaRows(&ref.s.ctx, ref.pic.lumaStride, 0, 4, 0, rows);
            (void)DeblockChromaRows(&ref.s.ctx, ref.pic.chromaStride, 0, 4, 0, rows);
            // The reference converts after all filtering is finished, which is the result the
            // fused drivers must match although they convert along the way.
            const std::vector<uint8_t> want = ref.Convert(16 * rows);

            DriverScene d(4, rows, 13);
            // Packed 4:2:2 takes two bytes per pixel, so 64 pixels need 128 bytes a line. The 16
            // spare bytes leave room to move the start up to a 16-byte boundary.
            std::vector<uint8_t> out(32 * 4 * 16 * rows + 16, 0);
            uint8_t* dest = out.data() + ((16 - reinterpret_cast<uintptr_t>(out.data()) % 16) % 16);
            // One call per macroblock row: filtering the next row still changes the last lines of
            // this one, so those lines must not be converted until a later call.
            for (uint32_t r = 0; r < rows; ++r) {
                if (fast) {
                    // Two column ranges per row: the conversion stays one macroblock behind.
                    EXPECT_EQ(DeblockRowsFastSse2(&d.s.ctx, d.pic.lumaOrigin, d.pic.lumaStride,
                                                  d.pic.chromaOrigin, d.pic.chromaStride, 0, 2, r,
                                                  r + 1, dest, 128, rows),
                              0);
                    EXPECT_EQ(DeblockRowsFastSse2(&d.s.ctx, d.pic.lumaOrigin, d.pic.lumaStride,
                                                  d.pic.chromaOrigin, d.pic.chromaStride, 2, 4, r,
                                                  r + 1, dest, 128, rows),
                              0);
                } else {
                    EXPECT_EQ(DeblockRowsSse2(&d.s.ctx, d.pic.lumaOrigin, d.pic.lumaStride,
                                              d.pic.chromaOrigin, d.pic.chromaStride, 0, 4, r,
                                              r + 1, dest, 128, rows),
                              0);
                }
            }
            EXPECT_EQ(d.Planes(), whole) << "fast " << fast << " rows " << rows;
            EXPECT_EQ(std::memcmp(dest, want.data(), want.size()), 0)
                << "fast " << fast << " rows " << rows;
        }
    }
}

TEST(DeblockRows, LastVisibleRowWithBottomCrop) {
    // Three macroblock rows make 48 lines. A crop of 4 counts in units of two lines for frame-only
    // content, which leaves 40.
    DriverScene d(2, 3, 17);
    d.s.ctx.cropBottom = 4;
    d.s.ctx.frameMbsOnly = 1;  // 8 rows cropped: rows 0..39 visible
    // The fill value marks lines that were never written, which the loop below recognises by their
    // first two bytes.
    std::vector<uint8_t> out(32 * 2 * 48 + 16, 0xEE);
    uint8_t* dest = out.data() + ((16 - reinterpret_cast<uintptr_t>(out.data()) % 16) % 16);
    EXPECT_EQ(DeblockRowsSse2(&d.s.ctx, d.pic.lumaOrigin, d.pic.lumaStride, d.pic.chromaOrigin,
                              d.pic.chromaStride, 0, 2, 0, 3, dest, 64, 3),
              0);
    for (uint32_t y = 0; y < 48; ++y) {
        const bool written = dest[y * 64] != 0xEE || dest[y * 64 + 1] != 0xEE;
        EXPECT_EQ(written, y < 40) << y;
    }
}

// Converter-pointer drivers outside band mode: in-place filtering (decoder pictures only) and
// conversion through the luma table.
TEST(DeblockRows, ConverterDriversFilterInPlaceAndUseTheTable) {
    const uint32_t cols = 3, rows = 2;
    // An inverting table makes a conversion that bypasses it differ in nearly all luma bytes.
    uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(255 - v);
    for (const uint8_t decoderPicture : {0, 1}) {
        for (int form = 0; form < 2; ++form) {
            DriverScene ref(cols, rows, 101);
            // Only pictures owned by the decoder are filtered in place. For others the reference
            // stays unfiltered, and the planes and the output must both show the raw samples.
            if (decoderPicture) {
                ASSERT_EQ(DeblockLumaRows(&ref.s.ctx, ref.pic.lumaStride, 0, cols, 0, rows), 0);
                ASSERT_EQ(DeblockChromaRows(&ref.s.ctx, ref.pic.chromaStride, 0, cols, 0, rows), 0);
            }
            std::vector<uint8_t> want(32 * cols * 16 * rows);
            ConvertToPacked422LutPlain(ref.pic.lumaOrigin, ref.pic.chromaOrigin, 16 * cols, 0,
                                       16 * rows, ref.pic.lumaStride, ref.pic.chromaStride,
                                       want.data(), 32 * cols, table);
            DriverScene d(cols, rows, 101);
            d.pic.decoderOwned = decoderPicture;
            std::vector<uint8_t> out(want.size() + 16, 0);
            uint8_t* dest = out.data() + ((16 - reinterpret_cast<uintptr_t>(out.data()) % 16) % 16);
            // These drivers take the destination, stride and table from the context, not from
            // arguments, so they must be set before the first row.
            d.s.ctx.outputBase = dest;
            d.s.ctx.outputStride = static_cast<int32_t>(32 * cols);
            d.s.ctx.outputTable = table;
            for (uint32_t r = 0; r < rows; ++r) {
                ASSERT_EQ(form ? DeblockRowsWithOutputSse2(&d.s.ctx, 0, cols, r, r + 1, rows)
                               : DeblockRowsWithOutputC(&d.s.ctx, 0, cols, r, r + 1, rows),
                          0);
            }
            EXPECT_EQ(d.Planes(), ref.Planes()) << int(decoderPicture) << form;
            EXPECT_EQ(std::memcmp(dest, want.data(), want.size()), 0)
                << int(decoderPicture) << form;
        }
    }
}

// A bottom field of a decoder picture: filtered at field pitch, written to the odd output
// rows, and with cropBottom 4 stopping at field row 16 x mbRows - 9.
TEST(DeblockRows, BottomFieldGoesToOddRows) {
    const uint32_t cols = 2, fieldRows = 2;
    DriverScene ref(cols, 2 * fieldRows, 97);
    DriverScene d(cols, 2 * fieldRows, 97);
    for (DriverScene* s : {&ref, &d}) {
        // The planes hold both fields, and these two flags make the drivers work on the odd lines
        // alone.
        s->pic.fieldView = 1;
        s->pic.bottomField = 1;
        s->s.ctx.cropBottom = 4;
    }
    ref.s.ctx.fieldPicture = 1;
    ASSERT_EQ(DeblockLumaRows(&ref.s.ctx, ref.pic.lumaStride, 0, cols, 0, fieldRows), 0);
    ASSERT_EQ(DeblockChromaRows(&ref.s.ctx, ref.pic.chromaStride, 0, cols, 0, fieldRows), 0);
    const uint32_t destStride = 32 * cols;
    const uint32_t visible = 16 * fieldRows - 8;
    std::vector<uint8_t> want(2 * destStride * 16 * fieldRows, 0xEE);
    ConvertToPacked422Plain(ref.pic.lumaOrigin + ref.pic.lumaStride,
                            ref.pic.chromaOrigin + ref.pic.chromaStride, 16 * cols, 0, visible,
                            2 * ref.pic.lumaStride, 2 * ref.pic.chromaStride,
                            want.data() + destStride, 2 * destStride);
    std::vector<uint8_t> out(want.size() + 16, 0xEE);
    uint8_t* dest = out.data() + ((16 - reinterpret_cast<uintptr_t>(out.data()) % 16) % 16);
    std::memset(dest, 0xEE, want.size());
    for (uint32_t r = 0; r < fieldRows; ++r) {
        ASSERT_EQ(
            DeblockRowsSse2(&d.s.ctx, d.pic.lumaOrigin, d.pic.lumaStride, d.pic.chromaOrigin,
                            d.pic.chromaStride, 0, cols, r, r + 1, dest, destStride, fieldRows),
            0);
    }
    EXPECT_EQ(d.Planes(), ref.Planes());
    EXPECT_EQ(std::memcmp(dest, want.data(), want.size()), 0);
    EXPECT_EQ(dest[(2 * (visible - 1) + 1) * destStride],
              want[(2 * (visible - 1) + 1) * destStride]);
    EXPECT_EQ(dest[(2 * visible + 1) * destStride], 0xEE);
}

TEST(DeblockRows, BandModeLeavesPictureAndHonoursSkipThreshold) {
    const uint32_t cols = 3, rows = 3;
    // Reference: every macroblock takes intra strengths and is filtered in place, except those
    // at or below the skip QP, which reach the output unfiltered.
    DriverScene ref(cols, rows, 23);
    ref.s.ctx.forceIntraStrength = 1;
    // With all macroblocks in slice 0, the single slice record set on the next line governs the
    // picture and no slice edge gets in the way.
    for (uint32_t i = 0; i < cols * rows; ++i) ref.s.ctx.mbSliceIndex[i] = 0;
    ref.s.SetSlice(0, 0, 0);
    // 25 equals the threshold and is skipped, while 26 is the first value above it and is
    // filtered, which pins the comparison as "at or below".
    ref.s.ctx.mbQpY[4] = 25;
    ref.s.ctx.mbQpY[1] = 26;
    ASSERT_EQ(ComputeBoundaryStrengthFrameC(&ref.s.ctx, &ref.s.motion, 0, rows), 0);
    DriverScene band(cols, rows, 23);
    band.s.ctx.forceIntraStrength = 1;
    for (uint32_t i = 0; i < cols * rows; ++i) {
        band.s.ctx.mbSliceIndex[i] = 0;
        band.s.ctx.mbQpY[i] = ref.s.ctx.mbQpY[i];
    }
    band.s.SetSlice(0, 0, 0);
    // The strengths are copied so that both scenes filter from identical records and differ only
    // in where the result is written.
    std::memcpy(band.s.ctx.edgeStrength, ref.s.ctx.edgeStrength,
                cols * rows * sizeof(MbEdgeStrength));
    // Taken before any driver runs; band mode must leave these planes untouched.
    const std::vector<uint8_t> original = band.Planes();

    // The reference filters in place macroblock by macroblock, skipped ones kept from the
    // original picture: the band keeps filtered neighbours only for filtered macroblocks, so
    // compare against filtering with skipped macroblocks copied, as the band does.
    ref.s.ctx.skipQpThreshold = 25;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t i = r * cols + c;
            // A skipped macroblock is left as it is, though a neighbour filtered later can still
            // change its samples next to the shared edge.
            if (ref.s.ctx.mbQpY[i] <= 25) continue;
            uint8_t* l = ref.pic.lumaOrigin + 16 * r * ref.pic.lumaStride + 16 * c;
            uint8_t* ch = ref.pic.chromaOrigin + 8 * r * ref.pic.chromaStride + 16 * c;
            FilterLumaMbC(&ref.s.ctx, l, l, c, r, ref.pic.lumaStride, &ref.s.ctx.edgeStrength[i], 0,
                          0);
            FilterChromaMbC(&ref.s.ctx, ch, ch, c, r, ref.pic.chromaStride,
                            &ref.s.ctx.edgeStrength[i], 0, 0);
        }
    }
    const std::vector<uint8_t> want = ref.Convert(16 * rows);

    // Both forms can run on the same scene because band mode does not modify the picture, which
    // the comparison at the end of each pass confirms.
    for (int form = 0; form < 2; ++form) {
        std::vector<uint8_t> out(32 * cols * 16 * rows + 16, 0);
        uint8_t* dest = out.data() + ((16 - reinterpret_cast<uintptr_t>(out.data()) % 16) % 16);
        // Turns on band mode, in which the drivers filter in the scratch area and send the result
        // straight to the output.
        band.s.ctx.outputFused = 1;
        band.s.ctx.outputBase = dest;
        band.s.ctx.outputStride = static_cast<int32_t>(32 * cols);
        band.s.ctx.skipQpThreshold = 25;
        band.s.ctx.outputConverter = nullptr;
        // The scratch size depends on the picture's dimensions. The test allocates the buffer, as
        // a fresh context has none, and it has to stay alive across all row calls of one form.
        band.s.ctx.rowScratch = static_cast<uint8_t*>(MemAlloc(DeblockBandBytes(&band.pic)));
        for (uint32_t r = 0; r < rows; ++r) {
            const int32_t res =
                form ? DeblockRowsWithOutputSse2(&band.s.ctx, 0, cols, r, r + 1, rows)
                     : DeblockRowsWithOutputC(&band.s.ctx, 0, cols, r, r + 1, rows);
            EXPECT_EQ(res, 0);
        }
        MemFree(band.s.ctx.rowScratch);
        // Cleared after the release so that the context does not keep a dangling pointer into the
        // next pass or its own teardown.
        band.s.ctx.rowScratch = nullptr;
        EXPECT_EQ(band.Planes(), original) << "form " << form;
        EXPECT_EQ(std::memcmp(dest, want.data(), want.size()), 0) << "form " << form;
    }
}

}  // namespace
}  // namespace zx::test
