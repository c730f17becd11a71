// Row claiming on one thread: which units the worker takes, in which order, and the roads it
// sends them down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/memory.h"
#include "base/simd.h"
#include "tests/recon/deblock_test_util.h"

namespace zx::test {
namespace {

void SetStatus(LoopFilterContext& ctx, uint32_t first, uint32_t count, uint8_t v) {
    MutexGuard guard(ctx.statusMutex);
    for (uint32_t i = first; i < first + count; ++i) ctx.mbStatus[i] = v;
}

std::vector<uint8_t> Statuses(const LoopFilterContext& ctx) {
    return std::vector<uint8_t>(ctx.mbStatus, ctx.mbStatus + ctx.mbCount);
}

// Both kernel forms through the worker give the plain rectangle drivers' samples.
TEST(LoopFilterWorker, FinishPictureFiltersEveryRow) {
    const int32_t saved = UseSimdKernels;
    for (const int32_t simd : {0, 1}) {
        UseSimdKernels = simd;
        const std::vector<uint8_t> want = FilteredByRectangles(5, 4, 41);
        DriverScene d(5, 4, 41);
        LoopFilterResetStatus(&d.s.ctx);
        SetStatus(d.s.ctx, 0, 20, kMbReconstructed);
        EXPECT_EQ(LoopFilterFinishPicture(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
        EXPECT_EQ(d.Planes(), want) << "simd " << simd;
        EXPECT_EQ(Statuses(d.s.ctx), std::vector<uint8_t>(20, kMbFiltered));
        for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(d.s.ctx.nonzeroMask[i], 0u);
    }
    UseSimdKernels = saved;
}

TEST(LoopFilterWorker, SlicesFinishingOutOfOrder) {
    const std::vector<uint8_t> want = FilteredByRectangles(4, 4, 43);
    DriverScene d(4, 4, 43);
    LoopFilterResetStatus(&d.s.ctx);
    // The second slice (macroblocks 6..15) finishes first: unit 0 is not reconstructed, so
    // nothing is claimed.
    SetStatus(d.s.ctx, 6, 10, kMbReconstructed);
    EXPECT_EQ(LoopFilterWorker(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
    std::vector<uint8_t> expect(16, kMbReconstructed);
    for (int i = 0; i < 6; ++i) expect[i] = 0;
    EXPECT_EQ(Statuses(d.s.ctx), expect);
    // Another picture's first slice (0..5): row 0 is done, row 1 is shared and waits for the
    // rest of the row, which it already has here.
    SetStatus(d.s.ctx, 0, 6, kMbReconstructed);
    EXPECT_EQ(LoopFilterWorker(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
    EXPECT_EQ(Statuses(d.s.ctx), std::vector<uint8_t>(16, kMbFiltered));
    EXPECT_EQ(d.Planes(), want);
}

TEST(LoopFilterWorker, SharedRowWaitsForBothSlices) {
    DriverScene d(4, 3, 47);
    LoopFilterResetStatus(&d.s.ctx);
    SetStatus(d.s.ctx, 0, 6, kMbReconstructed);
    EXPECT_EQ(LoopFilterWorker(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
    const std::vector<uint8_t> expect = {30, 30, 30, 30, 10, 10, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Statuses(d.s.ctx), expect);
    EXPECT_EQ(LoopFilterFinishPicture(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), -1);
}

TEST(LoopFilterWorker, MixedStatusesInTheFilterSearch) {
    DriverScene d(4, 2, 53);
    // Row 0 mixed 30 and 20 with 30 first: passed over, row 1 is filtered.
    SetStatus(d.s.ctx, 0, 2, kMbFiltered);
    SetStatus(d.s.ctx, 2, 6, kMbStrengthDone);
    EXPECT_EQ(LoopFilterWorker(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
    EXPECT_EQ(Statuses(d.s.ctx), (std::vector<uint8_t>{30, 30, 20, 20, 30, 30, 30, 30}));
    // A 21 first ends the filter search: row 1 stays.
    SetStatus(d.s.ctx, 0, 1, kMbFilterClaimed);
    SetStatus(d.s.ctx, 1, 7, kMbStrengthDone);
    EXPECT_EQ(LoopFilterWorker(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
    EXPECT_EQ(Statuses(d.s.ctx), (std::vector<uint8_t>{21, 20, 20, 20, 20, 20, 20, 20}));
}

// Rows wider than the sixteen statuses compared at a time: a status left behind in the second
// group of row 0 holds the whole picture, one in the third group of row 1 holds that row only.
TEST(LoopFilterWorker, WideRowsWaitForEveryStatus) {
    const std::vector<uint8_t> want = FilteredByRectangles(37, 2, 71);
    DriverScene d(37, 2, 71);
    LoopFilterResetStatus(&d.s.ctx);
    SetStatus(d.s.ctx, 0, 74, kMbReconstructed);
    SetStatus(d.s.ctx, 17, 1, kMbNotReconstructed);
    SetStatus(d.s.ctx, 37 + 33, 1, kMbNotReconstructed);
    std::vector<uint8_t> expect(74, kMbReconstructed);
    expect[17] = expect[37 + 33] = kMbNotReconstructed;
    EXPECT_EQ(LoopFilterWorker(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
    EXPECT_EQ(Statuses(d.s.ctx), expect);
    SetStatus(d.s.ctx, 17, 1, kMbReconstructed);
    EXPECT_EQ(LoopFilterWorker(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
    std::fill(expect.begin(), expect.begin() + 37, kMbFiltered);
    EXPECT_EQ(Statuses(d.s.ctx), expect);
    SetStatus(d.s.ctx, 37 + 33, 1, kMbReconstructed);
    EXPECT_EQ(LoopFilterFinishPicture(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
    EXPECT_EQ(Statuses(d.s.ctx), std::vector<uint8_t>(74, kMbFiltered));
    EXPECT_EQ(d.Planes(), want);
}

TEST(LoopFilterWorker, AlphaModes) {
    // Alpha mode 1, primary picture: nothing at all.
    DriverScene a(3, 2, 59);
    const std::vector<uint8_t> original = a.Planes();
    SetStatus(a.s.ctx, 0, 6, kMbReconstructed);
    EXPECT_EQ(LoopFilterFinishPicture(&a.s.ctx, &a.pic, &a.s.motion, 1, 0), 0);
    EXPECT_EQ(a.s.ctx.mbCount, 0u);
    EXPECT_EQ(a.Planes(), original);
    // Alpha mode 3, auxiliary picture: luma only, statuses still reach 30.
    const std::vector<uint8_t> filtered = FilteredByRectangles(3, 2, 59);
    DriverScene x(3, 2, 59);
    SetStatus(x.s.ctx, 0, 6, kMbReconstructed);
    EXPECT_EQ(LoopFilterFinishPicture(&x.s.ctx, &x.pic, &x.s.motion, 3, 1), 0);
    const std::vector<uint8_t> planes = x.Planes();
    const size_t lumaBytes = 16 * 3 * 16 * 2;
    EXPECT_TRUE(std::equal(planes.begin(), planes.begin() + lumaBytes, filtered.begin()));
    EXPECT_TRUE(std::equal(planes.begin() + lumaBytes, planes.end(), original.begin() + lumaBytes));
    EXPECT_EQ(Statuses(x.s.ctx), std::vector<uint8_t>(6, kMbFiltered));
}

TEST(LoopFilterWorker, MbaffPictureIsNotConverted) {
    DriverScene d(3, 4, 61);
    DriverScene ref(3, 4, 61);
    for (DriverScene* s : {&d, &ref}) {
        for (uint32_t i = 0; i < 12; ++i) {
            // Pairs alternate between frame and field by column.
            s->s.ctx.mbFieldMode[i] = static_cast<uint8_t>(1 + (i % 3 == 1));
        }
        s->s.mbaff = true;
        // Motion grid by MBAFF address: re-point every macroblock at its own records.
        for (uint32_t r = 0; r < 4; ++r) {
            for (uint32_t c = 0; c < 3; ++c)
                s->s.grid[s->s.GridIndex(r, c)] = &s->s.motion.defaultRecords[0];
        }
    }
    uint8_t out[16] = {};
    d.s.ctx.outputBase = out;
    d.s.ctx.outputStride = 96;
    SetStatus(d.s.ctx, 0, 12, kMbReconstructed);
    EXPECT_EQ(LoopFilterFinishPicture(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
    EXPECT_EQ(d.s.ctx.outputStride, 0);
    for (const uint8_t b : out) EXPECT_EQ(b, 0);
    for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(ComputeBoundaryStrengthMbaffC(&ref.s.ctx, &ref.s.motion, 2 * k, 2 * k + 2), 0);
        std::vector<uint8_t> sink(96 * 64 + 16);
        uint8_t* dest = sink.data() + ((16 - reinterpret_cast<uintptr_t>(sink.data()) % 16) % 16);
        EXPECT_EQ(DeblockRowsMbaffC(&ref.s.ctx, ref.pic.lumaOrigin, ref.pic.lumaStride,
                                    ref.pic.chromaOrigin, ref.pic.chromaStride, 0, 3, 2 * k,
                                    2 * k + 2, dest, 96, 4),
                  0);
    }
    EXPECT_EQ(d.Planes(), ref.Planes());
}

TEST(LoopFilterWorker, BandModeThroughTheWorker) {
    DriverScene d(3, 2, 67);
    const std::vector<uint8_t> original = d.Planes();
    std::vector<uint8_t> sink(96 * 32 + 16, 0);
    uint8_t* dest = sink.data() + ((16 - reinterpret_cast<uintptr_t>(sink.data()) % 16) % 16);
    d.s.ctx.outputFused = 1;
    d.s.ctx.forceIntraStrength = 1;
    d.s.ctx.outputBase = dest;
    d.s.ctx.outputStride = 96;
    SetStatus(d.s.ctx, 0, 6, kMbReconstructed);
    uintptr_t args[4] = {77, reinterpret_cast<uintptr_t>(&d.s.ctx),
                         reinterpret_cast<uintptr_t>(&d.pic),
                         reinterpret_cast<uintptr_t>(&d.s.motion)};
    EXPECT_EQ(LoopFilterThreadEntry(reinterpret_cast<uintptr_t>(args)), 0u);
    EXPECT_EQ(args[0], 0u);
    EXPECT_NE(d.s.ctx.rowScratch, nullptr);
    EXPECT_EQ(d.Planes(), original);
    EXPECT_EQ(Statuses(d.s.ctx), std::vector<uint8_t>(6, kMbFiltered));
    // The luma of row 0, column 0 reaches the output (filtered or not, never left at 0).
    EXPECT_NE(dest[1], 0);
    // Without a destination nothing is filtered, but the rows still finish.
    d.s.ctx.outputStride = 0;
    SetStatus(d.s.ctx, 0, 6, kMbReconstructed);
    EXPECT_EQ(LoopFilterFinishPicture(&d.s.ctx, &d.pic, &d.s.motion, 0, 0), 0);
}

TEST(LoopFilterWorker, DeblockSliceRowsOrdersSlices) {
    const std::vector<uint8_t> want = FilteredByRectangles(4, 3, 71);
    DriverScene d(4, 3, 71);
    LoopFilterResetStatus(&d.s.ctx);
    // Slices 5..11 then 0..4: the later slice waits for the rows above it, and the masks stay
    // until the whole picture is done.
    const uint32_t mask5 = d.s.ctx.nonzeroMask[5];
    EXPECT_EQ(DeblockSliceRows(&d.s.ctx, &d.pic, &d.s.motion, 5, 7, 0, 0), 0);
    EXPECT_EQ(d.s.ctx.nonzeroMask[5], mask5);
    EXPECT_EQ(DeblockSliceRows(&d.s.ctx, &d.pic, &d.s.motion, 0, 5, 0, 0), 0);
    // Complete: masks cleared and statuses back to 0 for the next picture.
    EXPECT_EQ(Statuses(d.s.ctx), std::vector<uint8_t>(12, kMbNotReconstructed));
    EXPECT_EQ(d.Planes(), want);
    for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(d.s.ctx.nonzeroMask[i], 0u);
}

}  // namespace
}  // namespace zx::test
