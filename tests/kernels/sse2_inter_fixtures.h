// Fixtures of the SSE2 inter drivers' kernel pairs: the luma quarter-sample kernels, the chroma
// eighth-sample kernels and the weighted-prediction kernels, each form on its own copy of the
// same plane, prediction blocks, residual and weighting table.
#pragma once

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/partition_setup.h"
#include "decoder/sse2_inter/chroma_pred.h"
#include "decoder/sse2_inter/luma_qpel.h"
#include "decoder/sse2_inter/weighted_pred.h"
#include "tests/kernels/kernel_check.h"

namespace zx::test {

// A 48 x 48 sample plane whose middle sample is the kernels' G: every kernel's area fits.
struct QpelPlane {
    static constexpr int kSize = 48;
    static constexpr int kPitch = 48;
    alignas(16) uint8_t samples[kSize * kSize];
    const uint8_t* g() const { return samples + 16 * kPitch + 16; }
    void Fill(std::mt19937& rng, Input input) { FillSamples(samples, sizeof samples, rng, input); }
};

// One fixed-position luma kernel: every byte of a 16-row destination of pitch 32 (the
// fixed-row kernels write where they write whatever the pitch), the plane around the block.
struct LumaQpelFixture {
    using Fn = LumaQpelFn;
    static constexpr int kIterations = 24;
    QpelPlane plane;
    alignas(16) uint16_t dst[16 * 24];
    int32_t pitch = 32;
    void Fill(std::mt19937& rng, Input input, int i) {
        plane.Fill(rng, input);
        std::memset(dst, 0x5A, sizeof dst);
        pitch = i % 2 ? 32 : 48;
    }
    void Run(Fn fn) { fn(dst, pitch, plane.g(), QpelPlane::kPitch); }
    std::vector<Region> Regions() { return {RegionOf("dst", dst, std::size(dst), 24)}; }
};

// The diagonal kernels over row counts (none, fewer than a block, 8, 16) and the selectors.
struct LumaQpelDiagFixture {
    using Fn = LumaQpelDiagFn;
    static constexpr int kIterations = 24;
    static constexpr int32_t kRows[] = {0, 3, 8, 16, -2, 16};
    QpelPlane plane;
    alignas(16) uint16_t dst[16 * 24];
    int32_t rows = 0, rowSelect = 2, columnSelect = 2;
    void Fill(std::mt19937& rng, Input input, int i) {
        plane.Fill(rng, input);
        std::memset(dst, 0x5A, sizeof dst);
        rows = kRows[i % std::size(kRows)];
        rowSelect = 2 + (i & 1);
        columnSelect = 2 + ((i >> 1) & 1);
    }
    void Run(Fn fn) { fn(dst, 40, plane.g(), QpelPlane::kPitch, rows, rowSelect, columnSelect); }
    std::vector<Region> Regions() { return {RegionOf("dst", dst, std::size(dst), 24)}; }
};

// A reference plane and an output buffer for the chroma kernels, the iteration's fraction
// (dx, dy), every one of the 64 in turn.
template <typename T, size_t N>
struct ChromaFractionInputs {
    static constexpr int kIterations = 64;
    QpelPlane plane;
    alignas(16) T dst[N];
    int32_t dx = 0, dy = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        plane.Fill(rng, input);
        std::memset(dst, 0x5A, sizeof dst);
        dx = i >> 3;
        dy = i & 7;
    }
};

// The chroma kernels at every fraction.
template <bool kWide>
struct ChromaBilinearFixture : ChromaFractionInputs<uint16_t, 64> {
    using Fn = std::conditional_t<kWide, ChromaBilinear4x2Fn, ChromaBilinear2x2Fn>;
    void Run(Fn fn) {
        if constexpr (kWide) {
            const ChromaWeights w = MakeChromaWeights(dx, dy);
            fn(dst, 16, plane.g(), QpelPlane::kPitch, &w);
        } else {
            fn(dst, 8, plane.g(), QpelPlane::kPitch, dx, dy);
        }
    }
    std::vector<Region> Regions() { return {RegionOf("dst", dst, std::size(dst), 8)}; }
};

// The drivers' byte forms of the per-shape predictions, pairs of table getters: every shape at
// the iteration's position (luma) or fraction (chroma), each into its own part of one buffer.
using LumaBytesTableFn = const LumaBytesFn* (*)(Shape);
inline constexpr KernelPair<LumaBytesTableFn> kLumaPredictBytesTablePair{
    "LumaPredictBytesTable", LumaPredictBytesTablePlain, LumaPredictBytesTable};
using ChromaBytesFormFn = ChromaBytesFn (*)(Shape);
inline constexpr KernelPair<ChromaBytesFormFn> kChromaPredictBytesPair{
    "ChromaPredictBytesFn", ChromaPredictBytesFnPlain, ChromaPredictBytesFn};

struct LumaBytesTableFixture {
    using Fn = LumaBytesTableFn;
    static constexpr int kIterations = 32;
    QpelPlane plane;
    alignas(16) uint8_t dst[kShapeCount * 256];
    int position = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        plane.Fill(rng, input);
        std::memset(dst, 0x5A, sizeof dst);
        position = i % 16;
    }
    void Run(Fn fn) {
        for (int s = 0; s < kShapeCount; ++s) {
            fn(static_cast<Shape>(s))[position](dst + 256 * s, plane.g(), QpelPlane::kPitch);
        }
    }
    std::vector<Region> Regions() { return {RegionOf("dst", dst, sizeof dst, 16)}; }
};

struct ChromaBytesFixture : ChromaFractionInputs<uint8_t, kShapeCount * 128> {
    using Fn = ChromaBytesFormFn;
    void Run(Fn fn) {
        for (int s = 0; s < kShapeCount; ++s) {
            fn(static_cast<Shape>(s))(dst + 128 * s, plane.g(), QpelPlane::kPitch,
                                      ChromaWeightsOf(dx, dy), 16 * dx + dy);
        }
    }
    std::vector<Region> Regions() { return {RegionOf("dst", dst, sizeof dst, 16)}; }
};

// The weighted kernels: blocks, reference rows and residual drawn per input class, the table in
// every weighting mode (none, explicit P, explicit B, implicit) with the partition's records.
struct WeightedInputs {
    std::unique_ptr<MbPredState> ps = std::make_unique<MbPredState>();
    SliceMbContext ctx{};
    PartitionRecord parts[16]{};
    alignas(16) uint16_t p0[256], p1[256];
    alignas(16) uint8_t ref[16 * 16];
    alignas(16) int16_t residual[256];
    alignas(16) uint8_t dst[18 * 32];
    bool withResidual = true;
    WeightedInputs() { ctx.predState = ps.get(); }
    void Fill(std::mt19937& rng, Input input, int i) {
        uint8_t bytes[512];
        FillSamples(bytes, sizeof bytes, rng, input);
        for (int k = 0; k < 256; ++k) {
            p0[k] = bytes[k];
            p1[k] = bytes[256 + k];
        }
        FillSamples(ref, sizeof ref, rng, input);
        for (int16_t& r : residual) {
            r = static_cast<int16_t>(input == Input::kWorstCase
                                         ? static_cast<int32_t>(rng())
                                         : static_cast<int32_t>(rng() % 601) - 300);
        }
        std::memset(dst, 0x5A, sizeof dst);
        withResidual = i % 3 != 0;
        WeightedPredTable& t = ps->weights;
        t = WeightedPredTable{};
        const int mode = i % 4;
        t.uniFlag = mode == 1;
        t.biMode = mode == 2 ? 1 : mode == 3 ? 2 : 0;
        t.lumaLog2WD = rng() % 8;
        t.chromaLog2WD = mode == 3 ? 5 : rng() % 8;
        if (mode == 3) t.lumaLog2WD = 5;
        t.lumaRound = t.lumaLog2WD ? 1u << (t.lumaLog2WD - 1) : 0;
        t.chromaRound = t.chromaLog2WD ? 1u << (t.chromaLog2WD - 1) : 0;
        t.lumaBiRound = 1u << t.lumaLog2WD;
        t.chromaBiRound = 1u << t.chromaLog2WD;
        const bool extreme = input == Input::kWorstCase;
        for (int l = 0; l < 2; ++l) {
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 3; ++c) {
                    t.weight[l][r][c] = extreme ? (rng() & 1 ? 127 : -128)
                                                : static_cast<int32_t>(rng() % 256) - 128;
                    t.offset[l][r][c] = mode == 3 ? 0 : static_cast<int32_t>(rng() % 256) - 128;
                    t.pairWeightL0[r][l][c] = static_cast<int32_t>(rng() % 193) - 64;
                    t.pairWeightL1[r][l][c] = 64 - t.pairWeightL0[r][l][c];
                }
            }
        }
        for (PartitionRecord& p : parts) {
            p.predCode = static_cast<uint8_t>(kPredL0 + rng() % 3);
            p.refIdxL0 = static_cast<uint8_t>(rng() % 4);
            p.refIdxL1 = static_cast<uint8_t>(rng() % 2);
        }
    }
    const int16_t* res() const { return withResidual ? residual : nullptr; }
    std::vector<Region> Regions() { return {RegionOf("dst", dst, sizeof dst, 32)}; }
};

struct WeightedUniFixture : WeightedInputs {
    using Fn = WpUniFn;
    static constexpr int kIterations = 32;
    void Run(Fn fn) { fn(p0, dst + 32, 32, res(), residual, 1 + draw % 4, &ctx, parts, 3); }
    uint32_t draw = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        WeightedInputs::Fill(rng, input, i);
        draw = static_cast<uint32_t>(i);
    }
};
struct WeightedUniFixedFixture : WeightedInputs {
    using Fn = WpUniFixedFn;
    static constexpr int kIterations = 32;
    void Run(Fn fn) { fn(p0, dst + 32, 32, res(), residual, &ctx, parts, 3); }
};
struct WeightedBiFixture : WeightedInputs {
    using Fn = WpBiFn;
    static constexpr int kIterations = 32;
    void Run(Fn fn) { fn(p0, p1, dst + 32, 32, res(), residual, 1 + draw % 4, &ctx, parts, 5); }
    uint32_t draw = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        WeightedInputs::Fill(rng, input, i);
        draw = static_cast<uint32_t>(i);
    }
};
struct WeightedBiFixedFixture : WeightedInputs {
    using Fn = WpBiFixedFn;
    static constexpr int kIterations = 32;
    void Run(Fn fn) { fn(p0, p1, dst + 32, 32, res(), residual, &ctx, parts, 5); }
};
struct WeightedMbResidualFixture : WeightedInputs {
    using Fn = WpMbResidualFn;
    static constexpr int kIterations = 32;
    void Run(Fn fn) { fn(ref, 16, dst + 32, 32, residual, &ctx, parts, 7); }
};
struct WeightedMbFixture : WeightedInputs {
    using Fn = WpMbFn;
    static constexpr int kIterations = 32;
    void Run(Fn fn) { fn(ref, 16, dst + 32, 32, &ctx, parts, 7); }
};

}  // namespace zx::test
