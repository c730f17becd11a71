// The encoder's coders and intra predictors, plain against SSE2, on residuals of natural-looking
// content (small values with some edges) at QP 26.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "base/rounding.h"
#include "base/simd.h"
#include "encoder/transform/chroma_coder.h"
#include "encoder/transform/chroma_search.h"
#include "encoder/transform/intra16x16_coder.h"
#include "encoder/transform/intra4x4_coder.h"
#include "encoder/transform/intra_luma_pred.h"
#include "encoder/transform/intra_mb_pred.h"
#include "encoder/transform/luma8x8_coder.h"

namespace zx {
namespace {

// The coders run on one random residual block and the predictors on one random plane, both drawn
// from fixed seeds so that the plain and SSE2 forms get identical input. Where the two forms are
// separate functions, the benchmark takes the function as a template parameter; where one function
// chooses inside, the parameter is the value of the global kernel switch. The outputs are local
// buffers that each iteration overwrites.
struct BenchResidual {
    alignas(16) int16_t v[256];
    BenchResidual() {
        std::mt19937 rng(11);
        // Seven values in eight lie in -10 to 10 and the rest in -60 to 60. The casts to int come
        // before the subtraction so that it can go negative.
        for (int16_t& s : v)
            s = static_cast<int16_t>(rng() % 8 ? static_cast<int>(rng() % 21) - 10
                                               : static_cast<int>(rng() % 121) - 60);
    }
};

// A plane around one macroblock at (32, 32), rows 16-byte aligned.
struct BenchPlane {
    // A multiple of 16, so with the aligned array each row starts aligned too.
    static constexpr uint32_t kStride = 96;
    alignas(16) uint8_t bytes[kStride * 96];
    BenchPlane() {
        std::mt19937 rng(12);
        // Values from 96 to 159, a moderate contrast around mid grey.
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(96 + rng() % 64);
    }
    // Byte 32 * 96 + 32 = 3104. The 32 rows above and 32 columns to the left are where the
    // predictors find their neighbours.
    uint8_t* Mb() { return bytes + 32 * kStride + 32; }
};

constexpr uint8_t kQp = PackQp(26);

// The kernel is called directly, so the result doesn't depend on which form the switch would
// choose.
template <EncodeIntra4x4BlockFn Fn>
void BM_Intra4x4Block(benchmark::State& state) {
    BenchResidual r;
    alignas(16) int16_t recon[16], levels[16];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Fn(r.v, kQp, 2, recon, levels, 0));
        // Makes the compiler treat the output buffers as read, so the writes to them are not
        // removed.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Intra4x4Block<EncodeIntra4x4BlockPlain>)->Name("EncodeIntra4x4BlockPlain");
BENCHMARK(BM_Intra4x4Block<EncodeIntra4x4BlockSse2>)->Name("EncodeIntra4x4BlockSse2");

template <EncodeIntra8x8BlockFn Fn>
void BM_Intra8x8Block(benchmark::State& state) {
    BenchResidual r;
    alignas(16) int16_t recon[64], levels[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Fn(r.v, kQp, recon, levels, 0, 0, nullptr));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Intra8x8Block<EncodeIntra8x8BlockPlain>)->Name("EncodeIntra8x8BlockPlain");
BENCHMARK(BM_Intra8x8Block<EncodeIntra8x8BlockSse2>)->Name("EncodeIntra8x8BlockSse2");

template <EncodeIntra16x16LumaFn Fn, int32_t kSwitch>
void BM_Intra16x16(benchmark::State& state) {
    UseSimdKernels = kSwitch;  // the plain coder reconstructs by the switch
    BenchResidual r;
    // The DC levels have a buffer of their own, one for each of the sixteen 4x4 blocks.
    alignas(16) int16_t recon[256], dc[16], ac[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Fn(r.v, kQp, recon, dc, ac, 0, nullptr, 0));
        benchmark::ClobberMemory();
    }
}
// The second parameter must match the coder: 0 with the plain one and 1 with the SSE2 one, or the
// plain entry would time a mixture.
BENCHMARK(BM_Intra16x16<EncodeIntra16x16LumaPlain, 0>)->Name("EncodeIntra16x16LumaPlain");
BENCHMARK(BM_Intra16x16<EncodeIntra16x16LumaSse2, 1>)->Name("EncodeIntra16x16LumaSse2");

template <EncodeChromaResidualFn Fn>
void BM_Chroma(benchmark::State& state) {
    BenchResidual r;
    // The reconstruction holds both chroma blocks, 2 * 64 samples, and dc holds four values for
    // each; the remaining levels are split into cb and cr.
    alignas(16) int16_t recon[128], dc[8], cb[64], cr[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Fn(r.v, 2, &kQp, recon, dc, cb, cr, 0, 0, nullptr));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Chroma<EncodeChromaResidualPlain>)->Name("EncodeChromaResidualPlain");
BENCHMARK(BM_Chroma<EncodeChromaResidualSse2>)->Name("EncodeChromaResidualSse2");

template <PredictIntra16x16ResidualFn Fn>
void BM_Pred16x16(benchmark::State& state) {
    BenchPlane p;
    alignas(16) uint8_t pred[256];
    alignas(16) int16_t res[256];
    for (auto _ : state) {
        // One iteration runs all four modes, so the reported time is their sum, as the registered
        // name says.
        for (int32_t mode = 0; mode < 4; ++mode)
            benchmark::DoNotOptimize(Fn(p.Mb(), BenchPlane::kStride, pred, res, 1, 1, mode));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Pred16x16<PredictIntra16x16ResidualPlain>)
    ->Name("PredictIntra16x16ResidualPlain/4 modes");
BENCHMARK(BM_Pred16x16<PredictIntra16x16ResidualSse2>)
    ->Name("PredictIntra16x16ResidualSse2/4 modes");

template <bool kSse2>
void BM_Pred4x4(benchmark::State& state) {
    UseSimdKernels = kSse2 ? 1 : 0;
    BenchPlane p;
    // All four neighbour flags are set, so the nine modes can all be run.
    const IntraAvailability a = MakeIntraAvailability(1, 1, 1, 1);
    alignas(16) uint8_t pred[16];
    alignas(16) int16_t res[16];
    for (auto _ : state) {
        Intra4x4NeighbourRecord rec;
        // Loaded in each iteration for both forms, so its cost is in both times; only the plain
        // form reads the record.
        LoadIntra4x4Neighbours(p.Mb(), BenchPlane::kStride, &a, &rec);
        for (uint32_t mode = 0; mode < 9; ++mode) {
            // The condition is a compile-time constant, so the choice adds no work to the loop.
            if (kSse2) {
                PredictIntra4x4ByModeSse2(p.Mb(), BenchPlane::kStride, pred, res, &a, mode);
            } else {
                PredictIntra4x4ByModePlain(&rec, pred, res, &a, mode);
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Pred4x4<false>)->Name("PredictIntra4x4ByModePlain/9 modes");
BENCHMARK(BM_Pred4x4<true>)->Name("PredictIntra4x4ByModeSse2/9 modes");

// Both instances call the same search; only the switch set here separates plain from SSE2.
template <int32_t kSwitch>
void BM_ChromaSearch(benchmark::State& state) {
    UseSimdKernels = kSwitch;
    BenchPlane p;
    ChromaCandidatePair pair;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SearchChromaIntraMode(p.Mb(), BenchPlane::kStride, 1, 1, 1, &pair));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ChromaSearch<0>)->Name("SearchChromaIntraMode/plain");
BENCHMARK(BM_ChromaSearch<1>)->Name("SearchChromaIntraMode/sse2");

}  // namespace
}  // namespace zx
