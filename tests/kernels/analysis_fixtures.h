// Fixtures of the pre-analysis kernels: the macroblock homogeneity classifier and the row filter
// of the picture smoothing.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "base/picture_analysis.h"
#include "encoder/mb/homogeneity.h"
#include "encoder/ratecontrol/smoothing.h"
#include "encoder/ratecontrol/texture.h"
#include "tests/kernels/kernel_check.h"

namespace zx::test {

// A macroblock made of a flat, column or row pattern plus noise of a drawn amplitude, so that
// each test of the classifier lands on either side of the threshold; worst cases add extreme
// thresholds and 0/255 content.
struct HomogeneityFixture {
    using Fn = ClassifyMbHomogeneityFn;
    static constexpr int kIterations = 300;
    GuardedBytes plane;
    uint32_t stride = 16;
    int32_t threshold = 5;
    uint32_t result = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        stride = 16 + 16 * (rng() % 3) + (i % 2 ? 8 : 0);
        plane.Reset(size_t{stride} * 16, 64, rng);
        uint8_t* p = plane.data();
        if (input == Input::kWorstCase) {
            FillSamples(p, size_t{stride} * 16, rng, input);
            static constexpr int32_t kThresholds[] = {std::numeric_limits<int32_t>::min(), -1, 0,
                                                      255, std::numeric_limits<int32_t>::max()};
            threshold = kThresholds[rng() % std::size(kThresholds)];
            return;
        }
        const uint32_t pattern = rng() % 3;
        const int amplitude = static_cast<int>(rng() % (input == Input::kRandom ? 64 : 16));
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 16; ++x) {
                const int base = pattern == 0 ? 128 : pattern == 1 ? 13 * x + 20 : 11 * y + 30;
                const int v =
                    base +
                    (amplitude ? static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude : 0);
                p[y * stride + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
        threshold = static_cast<int32_t>(rng() % 16) - 2;
    }
    void Run(Fn fn) { result = fn(plane.data(), stride, threshold); }
    std::vector<Region> Regions() {
        return {RegionOf("class", &result, 1),
                RegionOf("plane", plane.bytes.data(), plane.bytes.size())};
    }
};

// One row of the smoothing filter over widths around the chunk and vector sizes, with weights
// anywhere in 0..2048 (random), at 0 and 2048 (worst case) or from the gradient table and the
// constant strengths (realistic); some draws pass one sample row or weight row twice.
struct SmoothRowFilterFixture {
    using Fn = SmoothRowFilterFn;
    static constexpr uint32_t kWidths[] = {3, 4, 7, 8, 9, 15, 16, 17, 255, 256, 257, 263, 720};
    static constexpr int kIterations = 4 * std::size(kWidths);
    static constexpr size_t kGuard = 32;
    GuardedBytes rows[3], out;
    std::vector<uint16_t> weights[3];
    uint32_t width = 0;
    bool sameRows = false, sameWeights = false;
    void FillWeights(std::vector<uint16_t>& w, std::mt19937& rng, Input input) {
        w.resize(width + 2 * kGuard);
        for (uint16_t& v : w) {
            switch (input) {
                case Input::kRandom:
                    v = static_cast<uint16_t>(rng() % (kSmoothStrengthMax + 1));
                    break;
                case Input::kWorstCase:
                    v = rng() % 2 ? kSmoothStrengthMax : 0;
                    break;
                case Input::kRealistic:
                    v = rng() % 4 ? GradientWeightTable[rng() % 1531]
                                  : static_cast<uint16_t>(kSmoothStrengthMin + rng() % 2039);
                    break;
            }
        }
    }
    void Fill(std::mt19937& rng, Input input, int i) {
        width = kWidths[i % std::size(kWidths)];
        for (GuardedBytes& r : rows) {
            r.Reset(width, kGuard, rng);
            FillSamples(r.data(), width, rng, input);
        }
        for (std::vector<uint16_t>& w : weights) FillWeights(w, rng, input);
        out.Reset(width, kGuard, rng);
        sameRows = i % 5 == 1;
        sameWeights = i % 3 == 2;
    }
    void Run(Fn fn) {
        const uint16_t* w[3] = {weights[0].data() + kGuard, weights[1].data() + kGuard,
                                weights[2].data() + kGuard};
        const uint8_t* s[3] = {rows[0].data(), rows[1].data(), rows[2].data()};
        if (sameRows) s[0] = s[1];
        if (sameWeights) w[2] = w[1];
        fn(w[0], w[1], w[2], s[0], s[1], s[2], out.data(), width);
    }
    std::vector<Region> Regions() {
        return {RegionOf("out", out.bytes.data(), out.bytes.size(), 0, kGuard)};
    }
};

// The lookahead's texture measure over pictures of a few macroblock geometries and strides, the
// plane ending at its last sample so that a read past the picture shows under a sanitizer; every
// array and figure of the statistics record is compared.
struct MeasureMbTextureFixture {
    using Fn = MeasureMbTextureFn;
    struct Geometry {
        uint16_t mbWidth, mbHeight;
        uint32_t extraStride;
    };
    static constexpr Geometry kGeometries[] = {{1, 1, 0}, {3, 2, 8}, {5, 7, 1}, {22, 18, 64}};
    static constexpr int kIterations = 3 * std::size(kGeometries);
    std::vector<uint8_t> plane;
    uint32_t stride = 16;
    MbStats stats{};
    std::vector<uint32_t> figures;
    MeasureMbTextureFixture() = default;
    MeasureMbTextureFixture(const MeasureMbTextureFixture&) = delete;
    MeasureMbTextureFixture& operator=(const MeasureMbTextureFixture&) = delete;
    ~MeasureMbTextureFixture() { MbStatsFree(&stats); }
    void Fill(std::mt19937& rng, Input input, int i) {
        const Geometry g = kGeometries[i % std::size(kGeometries)];
        stride = 16u * g.mbWidth + g.extraStride;
        plane.resize(size_t{stride} * 16 * g.mbHeight - g.extraStride);
        FillSamples(plane.data(), plane.size(), rng, input);
        MbStatsFree(&stats);
        stats = MbStats{};
        (void)MbStatsAlloc(&stats, g.mbHeight, g.mbWidth, 0);
    }
    void Run(Fn fn) {
        fn(&stats, plane.data(), stride);
        figures = {stats.meanTexture,       stats.totalTexture,    stats.meanLuma,
                   stats.neighbourContrast, stats.textureRootMean, stats.textureContrast};
    }
    std::vector<Region> Regions() {
        const size_t n = stats.count;
        return {RegionOf("mbTexture", stats.mbTexture, n),
                RegionOf("mbMean", stats.mbMean, n),
                RegionOf("mbTextureRoot", stats.mbTextureRoot, n),
                RegionOf("blockMean8x8", stats.blockMean8x8, 4 * n),
                RegionOf("blockVariance8x8", stats.blockVariance8x8, 4 * n),
                RegionOf("figures", figures.data(), figures.size())};
    }
};

// The normalised cross-correlation of two planes: widths that are multiples of eight (the only
// ones the SSE2 form takes), strides past the width.
struct NormalisedCrossCorrelationFixture {
    using Fn = NormalisedCrossCorrelationFn;
    struct Geometry {
        int32_t width, height, stride;
    };
    static constexpr Geometry kGeometries[] = {
        {8, 1, 8}, {16, 16, 16}, {64, 3, 72}, {352, 288, 416}};
    static constexpr int kIterations = 4 * std::size(kGeometries);
    std::vector<uint8_t> a, b;
    Geometry g{};
    float result = 0;
    void Fill(std::mt19937& rng, Input input, int i) {
        g = kGeometries[i % std::size(kGeometries)];
        a.resize(size_t(g.stride) * g.height);
        b.resize(a.size());
        FillSamples(a.data(), a.size(), rng, input);
        FillSamples(b.data(), b.size(), rng, i % 2 ? input : Input::kRandom);
    }
    void Run(Fn fn) { result = fn(a.data(), b.data(), g.width, g.height, g.stride); }
    std::vector<Region> Regions() { return {RegionOf("correlation", &result, 1)}; }
};

}  // namespace zx::test
