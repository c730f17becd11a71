// The pre-analysis on a 1920x1088 picture: the class map build (every macroblock through the
// homogeneity classifier) and picture smoothing with gradient and constant passes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/picture_analysis.h"
#include "base/simd.h"
#include "encoder/motion/class_map.h"
#include "encoder/ratecontrol/smoothing.h"

namespace zx {
namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1088, kStride = kWidth + 64;

std::vector<uint8_t> Plane() {
    std::mt19937 rng(3);
    std::vector<uint8_t> v(size_t{kStride} * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kStride; ++x)
            v[y * kStride + x] =
                static_cast<uint8_t>((x / 24 + y / 16) % 3 ? 60 + (x + y) % 40 : rng() % 256);
    return v;
}

void BM_MbClassMapBuild(benchmark::State& state) {
    const std::vector<uint8_t> luma = Plane();
    const uint32_t mbw = kWidth / 16, mbh = kHeight / 16;
    std::vector<uint32_t> activity(4 * mbw * mbh);
    std::mt19937 rng(5);
    // Most activities below the mean, so that most macroblocks reach the classifier.
    for (uint32_t& a : activity) a = rng() % 16 ? 100 : 5000;
    MbStats stats{};
    stats.count = mbw * mbh;
    stats.blockVariance8x8 = activity.data();
    MbClassMap* map = nullptr;
    if (MbClassMapAlloc(mbw, mbh, &map) != Status::kOk) return;
    const auto qp = static_cast<int8_t>(state.range(0));
    for (auto _ : state) {
        MbClassMapBuild(map, luma.data(), kStride, qp, &stats);
        benchmark::DoNotOptimize(map->classes[0]);
    }
    MbClassMapFree(map);
    state.SetItemsProcessed(state.iterations() * mbw * mbh);
}
BENCHMARK(BM_MbClassMapBuild)->Arg(30)->Arg(40);

// Gradient passes (first argument), then constant passes of strength 300 (second argument),
// with the plain or the SSE2 row filter (third argument).
void BM_SmoothPicturePasses(benchmark::State& state) {
    const std::vector<uint8_t> source = Plane();
    std::vector<uint8_t> luma = source;
    std::vector<uint16_t> weights(size_t{kWidth} * kHeight);
    std::vector<uint8_t> a(size_t{kWidth} * kHeight), b(size_t{kWidth} * kHeight);
    SmoothScratch scratch{weights.data(), a.data(), b.data()};
    std::vector<uint16_t> strengths(static_cast<size_t>(state.range(1)), 300);
    strengths.push_back(0);
    const int32_t saved = UseSimdKernels;
    UseSimdKernels = state.range(2) ? 1 : 0;
    for (auto _ : state) {
        state.PauseTiming();
        luma = source;
        state.ResumeTiming();
        SmoothPicturePasses(&scratch, luma.data(), kWidth, kHeight, kStride,
                            static_cast<uint8_t>(state.range(0)), strengths.data());
        benchmark::DoNotOptimize(luma[0]);
    }
    UseSimdKernels = saved;
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_SmoothPicturePasses)
    ->Args({1, 0, 0})
    ->Args({1, 0, 1})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({2, 2, 1});

}  // namespace
}  // namespace zx
