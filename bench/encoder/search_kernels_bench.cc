// Motion-search SAD and SATD kernels, one entry per kernel family and block size, on random
// reference planes of a CIF-sized picture at an unaligned position.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/picture.h"
#include "base/simd.h"
#include "encoder/motion/kernels/satd.h"
#include "encoder/motion/kernels/search_kernels.h"

namespace zx {
namespace {

// One static BenchPlanes supplies random reference planes, a source block and a held prediction to
// the kernels that compare samples; the residual kernels use a separate random block. Function
// templates take the kernel and the vector's fraction as parameters, so that kernels with the same
// signature share one loop. The registrations at the end give each instance the kernel's own name.
// Both generators have fixed seeds, which keeps the input the same from run to run.
constexpr int kWidth = 352;
constexpr int kHeight = 288;
// The extra 64 bytes are 32 on each side of a row, so candidates a little outside the picture
// still lie in the buffer.
constexpr int kStride = kWidth + 64;

// The picture points to the cache and the cache into the buffers of this same object, so it must
// not be copied; Planes hands out a reference.
struct BenchPlanes {
    std::vector<uint8_t> block[4];
    uint8_t* origin[4];
    alignas(16) uint8_t source[256];
    alignas(16) uint8_t pairs[256];
    alignas(16) uint8_t prediction[256];
    HalfPelCache cache{};
    Picture picture{};
    BenchPlanes() {
        std::mt19937 rng(11);
        for (int k = 0; k < 4; ++k) {
            // The whole-sample plane has 40 spare rows above and below, the other three have 32.
            const int margin = k == 0 ? 40 : 32;
            block[k].resize(static_cast<size_t>(kHeight + 2 * margin) * kStride);
            for (uint8_t& v : block[k]) v = static_cast<uint8_t>(rng());
            // Skips the top margin and the left 32 bytes: 40 * 416 + 32 = 16672 for plane 0, 32 *
            // 416 + 32 = 13344 for the rest.
            origin[k] = block[k].data() + margin * kStride + 32;
        }
        for (uint8_t& v : source) v = static_cast<uint8_t>(rng());
        for (uint8_t& v : prediction) v = static_cast<uint8_t>(rng());
        // The pairs are made from the source, so this has to follow the random fill.
        LoadSearchSourcePairs(source, pairs);
        cache.lumaOrigin = origin[0];
        // The cache receives these planes from the first byte of their buffers, margin included,
        // while its luma pointer is the picture origin. Desc passes the origin for all four.
        for (int k = 0; k < 3; ++k) cache.planes[k] = block[k + 1].data();
        picture.pictureBuffer.alignedWidth = kWidth;
        picture.pictureBuffer.alignedHeight = kHeight;
        picture.pictureBuffer.lumaStride = kStride;
        picture.pictureBuffer.halfPelCache[0] = &cache;
    }
    // The macroblock at (5, 4).
    SearchBlockDesc Desc() const {
        // The position is in samples: 5 * 16 = 80 and 4 * 16 = 64. The second stride is twice the
        // first.
        return {80,        64,        kStride,   2 * kStride, origin[0],
                origin[1], origin[2], origin[3], source,      pairs};
    }
    // Coordinates count from the picture origin and may be negative as far as the margins reach.
    const uint8_t* Full(int x, int y) const { return origin[0] + y * kStride + x; }
};

BenchPlanes& Planes() {
    static BenchPlanes p;
    return p;
}

template <SadPositionsFn Fn>
void BM_Positions(benchmark::State& state) {
    const BenchPlanes& p = Planes();
    const SearchBlockDesc d = p.Desc();
    const uint8_t* cand[8];
    // x runs from 73 to 94 in steps of 3 and y over 63, 64 and 65, all near the block at (80, 64).
    // No x is a multiple of 16, so each load is unaligned.
    for (int i = 0; i < 8; ++i) cand[i] = p.Full(80 + 3 * i - 7, 64 + (i % 3) - 1);
    // Eight candidates and eight results are enough for the largest of the position kernels
    // registered below.
    uint16_t out[8];
    for (auto _ : state) {
        Fn(cand, &d, out);
        benchmark::DoNotOptimize(out);
    }
}

void BM_Sad16x16x1(benchmark::State& state) {
    const BenchPlanes& p = Planes();
    const SearchBlockDesc d = p.Desc();
    // Three samples right of the block and three above it.
    const uint8_t* cand = p.Full(83, 61);
    uint16_t out;
    for (auto _ : state) {
        Sad16x16x1Sse2(cand, &d, &out);
        benchmark::DoNotOptimize(out);
    }
}

// A vector with fraction (fx, fy) and an odd whole-sample offset.
uint32_t Mv(int fx, int fy) {
    // x goes in the low 16 bits and y in the high 16. The cast to uint16_t stops the sign of a
    // negative y from spreading. In quarter samples 12 is three whole samples and -4 is minus one,
    // so Mv(1, 1) packs 13 and -3 into 0xFFFD000D.
    return static_cast<uint16_t>(12 + fx) | static_cast<uint32_t>(static_cast<uint16_t>(-4 + fy))
                                                << 16;
}

// The fraction is a template parameter, so each registered instance measures one fixed vector.
template <SubpelKernelFn Fn, int Fx, int Fy>
void BM_Subpel(benchmark::State& state) {
    UseSimdKernels = 1;
    const SearchBlockDesc d = Planes().Desc();
    const uint32_t mv = Mv(Fx, Fy);
    uint16_t out[4];
    for (auto _ : state) {
        Fn(mv, &d, out);
        benchmark::DoNotOptimize(out);
    }
}

void BM_SadPartitionsZeroMv(benchmark::State& state) {
    const SearchBlockDesc d = Planes().Desc();
    uint16_t table[16];
    for (auto _ : state) {
        SadPartitions16x16ZeroMvSse2(&d, table);
        benchmark::DoNotOptimize(table);
    }
}

// Takes a ready prediction block in place of a vector, so its time contains no interpolation.
void BM_SadPartitionsHeld(benchmark::State& state) {
    const SearchBlockDesc d = Planes().Desc();
    uint16_t table[16];
    for (auto _ : state) {
        SadPartitions16x16Sse2(&d, Planes().prediction, table);
        benchmark::DoNotOptimize(table);
    }
}

template <int Fx, int Fy>
void BM_SubpelPredictSad(benchmark::State& state) {
    const SearchBlockDesc d = Planes().Desc();
    alignas(16) uint8_t pred[256];
    uint16_t out;
    for (auto _ : state) {
        // The kernel writes the predicted block as well as the SAD, and both are kept in use
        // below.
        SubpelPredictSad16x16Sse2(Mv(Fx, Fy), &d, pred, &out);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(pred);
    }
}

template <int Fx, int Fy>
void BM_SatdQpel16x16(benchmark::State& state) {
    UseSimdKernels = 1;
    BenchPlanes& p = Planes();
    const uint32_t mv = Mv(Fx, Fy);
    uint16_t slots[4];
    for (auto _ : state) {
        // This function takes the picture and macroblock coordinates instead of a descriptor; (5,
        // 4) is the block that Desc describes.
        SatdQpel16x16(&p.picture, &mv, 5, 4, p.source, slots, 0, 0);
        benchmark::DoNotOptimize(slots);
    }
}

void BM_Satd8x8(benchmark::State& state) {
    const BenchPlanes& p = Planes();
    // The reference is one sample right of and one above the block, so it is unaligned, while the
    // source is a 16-byte aligned block of stride 16.
    for (auto _ : state) benchmark::DoNotOptimize(Satd8x8(p.Full(81, 63), kStride, p.source, 16));
}

void BM_Satd16x16(benchmark::State& state) {
    const BenchPlanes& p = Planes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Satd16x16(p.Full(81, 63), kStride, p.source, 16));
    }
}

struct Residuals {
    alignas(16) int16_t v[256];
    Residuals() {
        std::mt19937 rng(12);
        // Gives -255 to 255, the range of a difference of two 8-bit samples. The remainder is made
        // signed before the subtraction, which would otherwise wrap.
        for (int16_t& x : v) x = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
    }
};

void BM_SatdResidual8x8(benchmark::State& state) {
    // Static, so the residual is drawn once and not for each call of the benchmark.
    static const Residuals r;
    for (auto _ : state) benchmark::DoNotOptimize(SatdResidual8x8(r.v, 16));
}

void BM_SatdResidual4x4Pair(benchmark::State& state) {
    static const Residuals r;
    uint32_t a;
    uint32_t b;
    for (auto _ : state) {
        // One call yields two sums, so the time is for a pair of blocks.
        SatdResidual4x4Pair(r.v, &a, &b);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
}

// Unlike SatdResidual8x8, the packed kernels take no stride.
void BM_SatdPackedResidual8x8(benchmark::State& state) {
    static const Residuals r;
    for (auto _ : state) benchmark::DoNotOptimize(SatdPackedResidual8x8(r.v));
}

void BM_SatdPackedResidual16x16(benchmark::State& state) {
    static const Residuals r;
    for (auto _ : state) benchmark::DoNotOptimize(SatdPackedResidual16x16(r.v));
}

// Explicit positions.
BENCHMARK(BM_Positions<Sad16x16x4Sse2>)->Name("Sad16x16x4Sse2");
// Name replaces the text of the template instance, so a report or filter can use the plain kernel
// name.
BENCHMARK(BM_Positions<Sad16x16x3Sse2>)->Name("Sad16x16x3Sse2");
BENCHMARK(BM_Positions<Sad16x8x3Sse2>)->Name("Sad16x8x3Sse2");
BENCHMARK(BM_Positions<Sad8x16x3Sse2>)->Name("Sad8x16x3Sse2");
BENCHMARK(BM_Positions<Sad8x8x3Sse2>)->Name("Sad8x8x3Sse2");
BENCHMARK(BM_Sad16x16x1)->Name("Sad16x16x1Sse2");
// Patterns.
BENCHMARK(BM_Positions<Sad16x16x6Sse2>)->Name("Sad16x16x6Sse2");
BENCHMARK(BM_Positions<Sad8x8x6Sse2>)->Name("Sad8x8x6Sse2");
BENCHMARK(BM_Positions<Sad16x16x8Sse2>)->Name("Sad16x16x8Sse2");
BENCHMARK(BM_Positions<Sad8x16x8Sse2>)->Name("Sad8x16x8Sse2");
BENCHMARK(BM_Positions<Sad8x8x8Sse2>)->Name("Sad8x8x8Sse2");
// Sub-sample SAD: a whole-sample case and a quarter-sample case.
BENCHMARK(BM_Subpel<SubpelSad16x16Sse2, 0, 0>)->Name("SubpelSad16x16Sse2/whole");
BENCHMARK(BM_Subpel<SubpelSad16x16Sse2, 1, 1>)->Name("SubpelSad16x16Sse2/quarter");
BENCHMARK(BM_Subpel<SubpelSad8x8Sse2, 1, 1>)->Name("SubpelSad8x8Sse2/quarter");
// All-partition.
BENCHMARK(BM_SadPartitionsZeroMv)->Name("SadPartitions16x16ZeroMvSse2");
BENCHMARK(BM_SadPartitionsHeld)->Name("SadPartitions16x16Sse2");
BENCHMARK(BM_SubpelPredictSad<1, 1>)->Name("SubpelPredictSad16x16Sse2/quarter");
// Half-sample neighbours of an even and of an odd centre.
BENCHMARK(BM_Subpel<SubpelNeighbourSad16x16Sse2, 0, 0>)->Name("SubpelNeighbourSad16x16Sse2/even");
// Fractions 1 and 3 make the vector (13, -1), odd in both parts, where the even case is (12, -4).
BENCHMARK(BM_Subpel<SubpelNeighbourSad16x16Sse2, 1, 3>)->Name("SubpelNeighbourSad16x16Sse2/odd");
BENCHMARK(BM_Subpel<SubpelNeighbourSad8x8Sse2, 1, 3>)->Name("SubpelNeighbourSad8x8Sse2/odd");
// Sub-sample SATD.
BENCHMARK(BM_Subpel<SubpelSatd16x16Sse2, 2, 0>)->Name("SubpelSatd16x16Sse2/half");
// The quarter cases use the vector (13, -3); the half case above uses (14, -4), with a fraction in
// x only.
BENCHMARK(BM_Subpel<SubpelSatd16x16Sse2, 1, 1>)->Name("SubpelSatd16x16Sse2/quarter");
BENCHMARK(BM_Subpel<SubpelSatd8x8Sse2, 1, 1>)->Name("SubpelSatd8x8Sse2/quarter");
BENCHMARK(BM_SatdQpel16x16<1, 1>)->Name("SatdQpel16x16/quarter");
// SATD on samples and residuals.
BENCHMARK(BM_Satd8x8)->Name("Satd8x8");
BENCHMARK(BM_Satd16x16)->Name("Satd16x16");
BENCHMARK(BM_SatdResidual8x8)->Name("SatdResidual8x8");
BENCHMARK(BM_SatdResidual4x4Pair)->Name("SatdResidual4x4Pair");
BENCHMARK(BM_SatdPackedResidual8x8)->Name("SatdPackedResidual8x8");
BENCHMARK(BM_SatdPackedResidual16x16)->Name("SatdPackedResidual16x16");

}  // namespace
}  // namespace zx
