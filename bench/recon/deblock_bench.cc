// Deblocking kernels and strength passes, plain against SSE2, on smooth content with typical
// inter strengths.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/memory.h"
#include "recon/deblock.h"

namespace zx {
namespace {

// Builds one synthetic picture of 40x30 macroblocks and times deblocking on it. BenchPicture
// creates the filter context, fills motion, nonzero masks, QPs and slice indices for each
// macroblock, and then derives the edge strengths from that state. The row benchmarks read those
// strengths while filtering one macroblock row in place, and the strength benchmark recomputes
// them for the whole picture. Samples are not restored between iterations, so later passes work on
// rows that were already filtered.
constexpr uint32_t kCols = 40, kRows = 30;

struct BenchPicture {
    LoopFilterContext ctx{};
    MbArenaSet motion{};
    std::vector<PartitionRecord> records;
    std::vector<PartitionRecord*> grid;
    std::vector<uint8_t> luma, chroma;
    // 640 bytes of picture plus 32 on each side make 704, a multiple of 16, so every row keeps the
    // alignment of the first.
    size_t stride = 16 * kCols + 64;
    uint8_t* lumaOrigin;
    uint8_t* chromaOrigin;

    BenchPicture() {
        (void)LoopFilterCreate(&ctx, kCols, kRows);
        (void)StoreSliceFilterInfo(&ctx, 0, 0, 0, 0, 0);
        std::mt19937 rng(11);
        // Both vectors get their final size before the loop, because the grid and the context keep
        // raw pointers into records; a later resize would leave them dangling.
        records.resize(kCols * kRows);
        grid.resize(kCols * kRows);
        for (int f = 0; f < 3; ++f) motion.defaultRecords[f].refIdxL0 = 32;
        for (uint32_t i = 0; i < kCols * kRows; ++i) {
            PartitionRecord& p = records[i];
            p.mvL0[0] = static_cast<int16_t>(rng() % 9);
            p.mvL0[1] = static_cast<int16_t>(rng() % 9);
            p.refIdxL0 = 0;
            p.refIdxL1 = 32;
            p.refPicIdL0 = 1;
            p.shapeCode = kShapeCode16x16;
            // Every seventh macroblock shares the default record instead of its own. In the timed
            // row 5, indices 200..239, that is six macroblocks, the first at index 203.
            grid[i] = i % 7 ? &p : &motion.defaultRecords[0];
            ctx.blockMotion.mbRecord[i] = grid[i];
            for (uint32_t b = 0; b < 16; ++b) ctx.blockMotion.blockOffset[16 * i + b] = 0;
            alignas(16) uint8_t counts[16];
            for (uint8_t& n : counts) n = rng() % 3 == 0;
            // The index splits into column and row: 85 gives column 5, row 2.
            BuildNonzeroMaskC(&ctx, i % kCols, i / kCols, counts);
            ctx.mbQpY[i] = ctx.mbQpCb[i] = ctx.mbQpCr[i] = static_cast<uint8_t>(26 + rng() % 8);
            ctx.mbSliceIndex[i] = 0;
        }
        motion.motionGrid = grid.data();
        // The 16 extra rows leave 8 above and 8 below the picture, and the last 16 bytes cover the
        // up to 15 that Align may skip.
        luma.resize(stride * (16 * kRows + 16) + 16);
        chroma.resize(stride * (8 * kRows + 8) + 16);
        lumaOrigin = Align(luma.data()) + 8 * stride + 32;
        chromaOrigin = Align(chroma.data()) + 4 * stride + 32;
        // Flat steps four bytes wide at 100, 103, 106, 109 and 112, plus noise of 0..2, keep the
        // samples within 100..114.
        for (size_t k = 0; k < luma.size(); ++k)
            luma[k] = static_cast<uint8_t>(100 + (k / 4) % 5 * 3 + rng() % 3);
        for (size_t k = 0; k < chroma.size(); ++k)
            chroma[k] = static_cast<uint8_t>(128 + rng() % 4);
        // This has to follow the loop, since it works from the motion and masks filled there. Both
        // forms of the row benchmarks use these SSE2-built strengths, so they filter with the same
        // input.
        ComputeBoundaryStrengthFrameSse2(&ctx, &motion, 0, kCols, 0, kRows);
    }
    ~BenchPicture() { LoopFilterDestroy(&ctx); }
    // The outer modulo keeps an aligned pointer in place; an address ending in hex 5 moves up by
    // 11.
    static uint8_t* Align(uint8_t* p) {
        return p + ((16 - reinterpret_cast<uintptr_t>(p) % 16) % 16);
    }
};

template <bool kSse2>
void BM_LumaRow(benchmark::State& state) {
    BenchPicture pic;
    alignas(16) uint8_t scratch[kLumaScratchBytes];
    // An interior row, so there are picture samples above and below it.
    const uint32_t r = 5;
    for (auto _ : state) {
        for (uint32_t c = 0; c < kCols; ++c) {
            uint8_t* mb = pic.lumaOrigin + 16 * r * pic.stride + 16 * c;
            const MbEdgeStrength* rec = &pic.ctx.edgeStrength[r * kCols + c];
            if constexpr (kSse2) {
                benchmark::DoNotOptimize(FilterLumaMbSse2(
                    &pic.ctx, mb, mb, c, r, static_cast<uint32_t>(pic.stride), rec, scratch));
            } else {
                FilterLumaMbC(&pic.ctx, mb, mb, c, r, static_cast<uint32_t>(pic.stride), rec, 0, 0);
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LumaRow<false>)->Name("FilterLumaMbC/row");
BENCHMARK(BM_LumaRow<true>)->Name("FilterLumaMbSse2/row");

template <bool kSse2>
void BM_ChromaRow(benchmark::State& state) {
    BenchPicture pic;
    const uint32_t r = 5;
    for (auto _ : state) {
        // Only the SSE2 branch uses the cache. It is invalidated once per pass, so nothing carries
        // over from the previous pass, while the 40 macroblocks of the row share it.
        ChromaThresholdCache cache;
        cache.keyCb = kChromaCacheInvalid;
        for (uint32_t c = 0; c < kCols; ++c) {
            uint8_t* mb = pic.chromaOrigin + 8 * r * pic.stride + 16 * c;
            const MbEdgeStrength* rec = &pic.ctx.edgeStrength[r * kCols + c];
            if constexpr (kSse2) {
                benchmark::DoNotOptimize(FilterChromaMbSse2(
                    &pic.ctx, mb, mb, c, r, static_cast<uint32_t>(pic.stride), rec, &cache));
            } else {
                FilterChromaMbC(&pic.ctx, mb, mb, c, r, static_cast<uint32_t>(pic.stride), rec, 0,
                                0);
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ChromaRow<false>)->Name("FilterChromaMbC/row");
BENCHMARK(BM_ChromaRow<true>)->Name("FilterChromaMbSse2/row");

template <bool kSse2>
void BM_StrengthPicture(benchmark::State& state) {
    BenchPicture pic;
    for (auto _ : state) {
        if constexpr (kSse2) {
            // This form takes a column range as well as a row range; both branches cover the full
            // picture.
            ComputeBoundaryStrengthFrameSse2(&pic.ctx, &pic.motion, 0, kCols, 0, kRows);
        } else {
            benchmark::DoNotOptimize(
                ComputeBoundaryStrengthFrameC(&pic.ctx, &pic.motion, 0, kRows));
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_StrengthPicture<false>)->Name("ComputeBoundaryStrengthFrameC/picture");
BENCHMARK(BM_StrengthPicture<true>)->Name("ComputeBoundaryStrengthFrameSse2/picture");

}  // namespace
}  // namespace zx
