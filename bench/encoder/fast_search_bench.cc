// The fast path's motion search per macroblock of a CIF picture: the P 16x16 search with its
// quarter-sample step, and the 8x8 type after it, on a smooth picture moved by a few samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "base/half_pel_cache.h"
#include "base/memory.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/simd.h"
#include "base/thread.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/fast_search.h"
#include "inter/half_sample_planes.h"

namespace zx {
namespace {

// One shared FastBench holds two synthetic pictures and a macroblock context wired to its own
// members. For each iteration Place selects a macroblock and resets its state, the search is set
// up, and the whole-block search, its quarter-sample step and optionally the sub-partition search
// run on the same context in that order. The picture is 22 by 18 macroblocks, 396 in all.
constexpr uint32_t kWidth = 352;
constexpr uint32_t kHeight = 288;

// The sample value lies between 38 and 218, so the cast needs no clamp. The shift is added to the
// coordinates, so two calls with different shifts give the same pattern at different places.
void FillPicture(Picture* pic, double dx, double dy) {
    (void)AllocPictureBuffer(kWidth, kHeight, &pic->pictureBuffer, 0);
    PictureBuffer& b = pic->pictureBuffer;
    for (uint32_t y = 0; y < b.alignedHeight; ++y)
        for (uint32_t x = 0; x < b.alignedWidth; ++x)
            b.lumaOrigin[y * b.lumaStride + x] = static_cast<uint8_t>(
                128 + 90 * std::sin((x + dx) / 9.0) * std::cos((y + dy) / 13.0));
    std::memset(b.chromaOrigin, 128, size_t{b.chromaStride} * b.chromaAlignedHeight);
    (void)EnsureHalfPelCacheCreated(b.halfPelCache[0]);
    // Comes after the luma is written, since the half-sample planes are derived from it.
    EnsureHalfPelPlanesBuilt(b.halfPelCache[0]);
}

// The context keeps pointers to members of this struct, so an object must stay where it was built;
// copying or moving it would leave them aimed at the old one.
struct FastBench {
    Picture ref{};
    Picture cur{};
    uint32_t* slots[kMvCostTableSlots] = {};
    Mutex* lock = MutexCreate();
    FastMotionSearchContext* ctx = nullptr;
    std::unique_ptr<MbPredState> ps = std::make_unique<MbPredState>();
    MbInfo info{};
    MacroblockContextRecord rec{};
    alignas(16) PartitionRecord motion[16]{};
    Picture* list0[34]{};
    EncoderMbContext mb{};
    FastBench() {
        UseSimdKernels = 1;
        FillPicture(&ref, 0, 0);
        // The current picture at (x, y) equals the reference at (x + 3.25, y - 2.5), up to
        // rounding. The fractions give the quarter-sample step something to find.
        FillPicture(&cur, 3.25, -2.5);
        (void)CreateFastMotionSearchContext(&ctx);
        rec.motion = motion;
        mb.mbInfo = &info;
        mb.predState = ps.get();
        mb.curRecord = &rec;
        mb.widthMbs = kWidth / 16;
        mb.picture = &cur;
        list0[0] = &ref;
        mb.refList0 = list0;
        mb.refCount0 = 1;
        mb.fastLinks.mvCostTables = slots;
        mb.fastLinks.mvCostTableLock = lock;
    }
    // Replaces the whole MbInfo, so nothing from the previous macroblock remains, and then lays
    // out the partitions for the new type. With 22 macroblocks in a row, address 25 is column 3 of
    // row 1.
    void Place(uint32_t a, uint8_t mbType) {
        mb.mbAddr = a;
        mb.mbX = a % mb.widthMbs;
        mb.mbY = a / mb.widthMbs;
        info = MbInfo{};
        info.mbClass = kMbP;
        info.mbType = mbType;
        (void)SetupMbPartitions(1, 1, &info, ps.get());
    }
};

void BM_FastSearchP16x16(benchmark::State& state) {
    // Static, so the pictures are allocated and filled once and both argument values share them.
    static FastBench f;
    const uint32_t mbs = (kWidth / 16) * (kHeight / 16);
    uint32_t a = 0;
    for (auto _ : state) {
        f.Place(a, 0);
        (void)SetupFastMotionSearch(f.ctx, &f.mb, 64, 0, 4, nullptr, nullptr, 2, 1, 8);
        MotionSearch16x16Fast(f.ctx);
        RefineQuarterSample16x16(f.ctx);
        // Argument 1 adds the sub-partition search for the same macroblock. The search context is
        // not set up again, so this search continues from the state the 16x16 search left.
        if (state.range(0)) {
            f.Place(a, 3);
            MotionSearchSubPartitions(f.ctx);
        }
        benchmark::DoNotOptimize(f.ctx->typeCost[0]);
        // 7 and 396 have no common factor, so 396 iterations visit each macroblock once, without
        // going through neighbours in sequence.
        a = (a + 7) % mbs;
    }
}
BENCHMARK(BM_FastSearchP16x16)->Arg(0)->Arg(1);

}  // namespace
}  // namespace zx
