// The pre-analysis motion searches of one CIF picture against a reference that holds it
// moved by a few samples: the lookahead's full coarse search, its every-second-macroblock form
// (SSE2 candidate check), and the partition pre-analysis of search mode 1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "base/half_pel_cache.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/simd.h"
#include "encoder/motion/analysis_records.h"
#include "encoder/ratecontrol/coarse_search.h"
#include "encoder/ratecontrol/partition_preanalysis.h"

namespace zx {
namespace {

// Three benchmarks share one lazily built pair of pictures, a reference and a shifted current one,
// each with its own sample buffer, half-sample cache, analysis records and motion results. A
// benchmark checks that both were built, sets the global kernel switch and repeats one search over
// the pair, whose results are stored with the current picture.
constexpr uint32_t kWidth = 352;
constexpr uint32_t kHeight = 288;

// Owns the picture and its three allocations. ok becomes true only when all of them succeeded, so
// users must test it before they touch the records.
struct BenchPicture {
    Picture pic{};
    bool ok = false;
    BenchPicture(int32_t dx, int32_t dy) {
        PictureBuffer& b = pic.pictureBuffer;
        if (AllocPictureBuffer(kWidth, kHeight, &b, 0) != Status::kOk) return;
        // The wave gives 68 to 188 and the texture adds 0 to 10, so the sum fits a byte without a
        // clamp. Only the wave uses dx and dy; the texture stays in place, so even the best vector
        // leaves some difference.
        for (uint32_t y = 0; y < b.alignedHeight; ++y)
            for (uint32_t x = 0; x < b.alignedWidth; ++x)
                b.lumaOrigin[ptrdiff_t{y} * b.lumaStride + x] = static_cast<uint8_t>(
                    128 + 60 * std::sin((x + dx) * 0.21) * std::cos((y + dy) * 0.17) +
                    ((x * 7 + y * 13) % 11));
        // The chain stops at the first failure, and the later allocations are then not attempted.
        ok = EnsureHalfPelCacheCreated(b.halfPelCache[0]) == Status::kOk &&
             AllocMbAnalysisRecords(&pic.mbAnalysis, b.alignedWidth, b.alignedHeight) ==
                 Status::kOk &&
             AllocMotionResultArray(&pic.motionResults, b.alignedWidth, b.alignedHeight) ==
                 Status::kOk;
    }
    // Releases in the reverse order of allocation, whether or not the constructor got to the end.
    ~BenchPicture() {
        FreeMotionResultArray(&pic.motionResults);
        FreeMbAnalysisRecords(&pic.mbAnalysis);
        FreePictureBuffer(&pic.pictureBuffer);
    }
};

// The wave of cur at (x, y) is that of ref at (x + 3, y - 2), a whole-sample shift.
struct Pair {
    BenchPicture ref{0, 0};
    BenchPicture cur{3, -2};
};

// Built at the first call and kept until the program ends, so the setup is outside the timed loops
// and is done once for all three benchmarks.
Pair& Pictures() {
    static Pair p;
    return p;
}

// The argument is the kernel switch itself: 0 for plain, 1 for SSE2.
void BM_CoarseSearchFull(benchmark::State& state) {
    Pair& p = Pictures();
    if (!p.ref.ok || !p.cur.ok) return state.SkipWithError("no pictures");
    UseSimdKernels = static_cast<int32_t>(state.range(0));
    // The records belong to the current picture and are also passed as the search's output, so
    // each iteration works on the same storage.
    MbAnalysisRecords& r = p.cur.pic.mbAnalysis;
    for (auto _ : state) {
        CoarseMotionSearchFull(16, &p.ref.pic, nullptr, 0, r.mbCount, 0, &p.cur.pic, &r);
        benchmark::DoNotOptimize(r.motion[0].costs[0][0]);
    }
    // The switch is global, so the plain run must not leave it at 0 for the benchmarks after it.
    UseSimdKernels = 1;
}
BENCHMARK(BM_CoarseSearchFull)->Arg(0)->Arg(1);

// Here the argument selects everyMb and not the kernels, which stay switched on for both values.
void BM_CoarseSearchDecimated(benchmark::State& state) {
    Pair& p = Pictures();
    if (!p.ref.ok || !p.cur.ok) return state.SkipWithError("no pictures");
    UseSimdKernels = 1;
    MbAnalysisRecords& r = p.cur.pic.mbAnalysis;
    const auto everyMb = static_cast<uint8_t>(state.range(0));
    for (auto _ : state) {
        CoarseMotionSearchDecimated(16, &p.ref.pic, nullptr, 0, r.mbCount, 0, everyMb, &p.cur.pic,
                                    &r);
        benchmark::DoNotOptimize(r.motion[0].costs[0][0]);
    }
}
BENCHMARK(BM_CoarseSearchDecimated)->Arg(0)->Arg(1);

// Same meaning of the argument as in BM_CoarseSearchFull. The results are read from the picture's
// motionResults, which is why the constructor allocates them.
void BM_PartitionPreAnalysis(benchmark::State& state) {
    Pair& p = Pictures();
    if (!p.ref.ok || !p.cur.ok) return state.SkipWithError("no pictures");
    UseSimdKernels = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        PartitionMotionPreAnalysis(nullptr, 16, 28, &p.ref.pic, nullptr, &p.cur.pic, nullptr);
        benchmark::DoNotOptimize(p.cur.pic.motionResults.sadSum);
    }
    UseSimdKernels = 1;
}
BENCHMARK(BM_PartitionPreAnalysis)->Arg(0)->Arg(1);

}  // namespace
}  // namespace zx
