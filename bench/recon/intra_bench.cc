// Intra prediction kernels, plain against SSE2, per mode on random neighbours and a small
// residual.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "recon/intra_pred.h"

namespace zx {
namespace {

// Times intra reconstruction kernels on a single block position. Each benchmark builds its own
// random 128x64 plane and residual, takes the prediction mode from the benchmark argument and
// calls the kernel repeatedly on the same destination. The plane is not refilled between
// iterations, so a kernel's output stays there for the next call.
struct BenchBlock {
    std::vector<uint8_t> plane;
    uint32_t stride = 128;
    alignas(16) int16_t residual[256];
    uint8_t* dst;

    BenchBlock() : plane(128 * 64) {
        std::mt19937 rng(3);
        for (auto& b : plane) b = static_cast<uint8_t>(rng());
        // The cast to int comes before the subtraction so that it is signed; values run from -20
        // to 20.
        for (auto& r : residual) r = static_cast<int16_t>(static_cast<int>(rng() % 41) - 20);
        // Row 32, column 32 leaves room on every side, so neighbour reads above and to the left
        // stay inside the plane.
        dst = plane.data() + 32 * stride + 32;
    }
};

void BM_Intra16x16(benchmark::State& state, ReconIntra16x16Fn fn) {
    BenchBlock b;
    const uint8_t mode = static_cast<uint8_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(fn(b.dst, b.stride, b.residual, 1, 1, mode));
        benchmark::ClobberMemory();
    }
}
// DenseRange includes both ends, so modes 0, 1, 2 and 3 each get their own run.
BENCHMARK_CAPTURE(BM_Intra16x16, Plain, ReconIntra16x16C)->DenseRange(0, 3);
BENCHMARK_CAPTURE(BM_Intra16x16, Sse2, ReconIntra16x16Sse2)->DenseRange(0, 3);

void BM_ChromaPlain(benchmark::State& state) {
    BenchBlock b;
    const uint8_t mode = static_cast<uint8_t>(state.range(0));
    for (auto _ : state) {
        // The plain form takes one more flag than the SSE2 form; all are set here.
        benchmark::DoNotOptimize(ReconChromaBlockPlain(b.dst, b.stride, b.residual, 1, 1, 1, mode));
        benchmark::ClobberMemory();
    }
}
void BM_ChromaSse2(benchmark::State& state) {
    BenchBlock b;
    const uint8_t mode = static_cast<uint8_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReconChromaBlockSse2(b.dst, b.stride, b.residual, 1, 1, mode));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ChromaPlain)->DenseRange(0, 3);
BENCHMARK(BM_ChromaSse2)->DenseRange(0, 3);

void BM_PredictAddNxN(benchmark::State& state, PredictAddNxNFn fn) {
    BenchBlock b;
    const uint8_t avail[4] = {1, 1, 1, 1};
    uint8_t edge[kEdge8x8];
    // The product wraps at 256, giving an uneven edge: index 7 yields 259, stored as 3.
    for (int i = 0; i < kEdge8x8; ++i) edge[i] = static_cast<uint8_t>(37 * i);
    const uint32_t mode = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        fn(b.dst, b.stride, edge, avail, b.residual, 16, mode);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_PredictAddNxN, Plain4x4, PredictAdd4x4Plain)->DenseRange(0, 8);
BENCHMARK_CAPTURE(BM_PredictAddNxN, Sse2_4x4, PredictAdd4x4Sse2)->DenseRange(0, 8);
BENCHMARK_CAPTURE(BM_PredictAddNxN, Plain8x8, PredictAdd8x8Plain)->DenseRange(0, 8);
BENCHMARK_CAPTURE(BM_PredictAddNxN, Sse2_8x8, PredictAdd8x8Sse2)->DenseRange(0, 8);

}  // namespace
}  // namespace zx
