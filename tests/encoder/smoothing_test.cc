// Picture smoothing: the gradient weights, the filter's edges, and the one-sweep pipeline against
// passes run one after another over whole planes, inside a plane whose border and neighbouring
// samples must stay untouched.
#include "encoder/ratecontrol/smoothing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace zx {
namespace {

// One pass over a whole W x H plane, written from the filter's definition: the window's
// columns inside the row, rows clamped to the picture, weight rows clamped to 1..H-2.
std::vector<uint8_t> ReferencePass(const std::vector<uint8_t>& in, uint32_t w, uint32_t h,
                                   bool gradient, uint16_t strength) {
    std::vector<uint16_t> weight(size_t{w} * h, 0);
    for (uint32_t y = 1; y + 1 < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            if (!gradient) {
                weight[y * w + x] = strength;
                continue;
            }
            const uint32_t cx = x == 0 ? 1 : x == w - 1 ? w - 2 : x;
            const auto s = [&](int dx, int dy) {
                return static_cast<int>(in[(y + dy) * w + cx + dx]);
            };
            const int gx = s(1, -1) + 2 * s(1, 0) + s(1, 1) - s(-1, -1) - 2 * s(-1, 0) - s(-1, 1);
            const int gy = s(-1, -1) + 2 * s(0, -1) + s(1, -1) - s(-1, 1) - 2 * s(0, 1) - s(1, 1);
            weight[y * w + x] = static_cast<uint16_t>(16384 / (std::abs(gx) + std::abs(gy) + 8));
        }
    }
    const auto r = [](uint32_t v) { return (v + 128) & ~0xFFu; };
    std::vector<uint8_t> out(in.size());
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t sumT = 0, sumS = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                const int sy = std::min<int>(std::max<int>(static_cast<int>(y) + dy, 0), h - 1);
                const int wy = std::min<int>(std::max<int>(sy, 1), h - 2);
                for (int dx = -1; dx <= 1; ++dx) {
                    const int sx = static_cast<int>(x) + dx;
                    if (sx < 0 || sx >= static_cast<int>(w)) continue;
                    const uint32_t wt = weight[wy * w + sx];
                    sumS += wt;
                    sumT += r(wt * in[sy * w + sx]);
                }
            }
            out[y * w + x] =
                static_cast<uint8_t>((sumT + 16384 + r((32768 - sumS) * in[y * w + x])) >> 15);
        }
    }
    return out;
}

// Weight rows: the table's row for output row y is row y clamped to 1..H-2, except row H-2,
// whose lower neighbour is row H-2 again; the clamp above gives exactly that.
std::vector<uint8_t> ReferencePasses(std::vector<uint8_t> plane, uint32_t w, uint32_t h,
                                     uint8_t gradientPasses,
                                     const std::vector<uint16_t>& strengths) {
    for (uint32_t p = 0; p < gradientPasses; ++p) plane = ReferencePass(plane, w, h, true, 0);
    for (uint16_t s : strengths) {
        if (s < 10 || s > 2048) break;
        plane = ReferencePass(plane, w, h, false, s);
    }
    return plane;
}

// A W x H luma area inside a plane with a border on every side, and a smoothing scratch.
struct Picture {
    static constexpr uint32_t kBorder = 8;
    uint32_t w, h, stride;
    std::vector<uint8_t> plane;
    std::vector<uint16_t> weights;
    std::vector<uint8_t> a, b;
    SmoothScratch scratch{};
    Picture(uint32_t width, uint32_t height, std::mt19937& rng, int kind)
        : w(width), h(height), stride(width + 2 * kBorder) {
        plane.resize(size_t{stride} * (h + 2 * kBorder));
        for (uint8_t& s : plane) s = static_cast<uint8_t>(rng());
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t& s = At(x, y);
                s = kind == 0   ? static_cast<uint8_t>(rng())
                    : kind == 1 ? static_cast<uint8_t>((x / 5 + y / 3) % 2 ? 230 : 20)
                                : static_cast<uint8_t>(60 + x * 3 + y * 2 + rng() % 9);
            }
        }
        weights.assign(size_t{w} * h, 0xBEEF);
        a.assign(size_t{w} * h, 0x5A);
        b.assign(size_t{w} * h, 0xA5);
        scratch = {weights.data(), a.data(), b.data()};
    }
    uint8_t& At(uint32_t x, uint32_t y) { return plane[(y + kBorder) * stride + kBorder + x]; }
    std::vector<uint8_t> Area() {
        std::vector<uint8_t> v;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) v.push_back(At(x, y));
        return v;
    }
    // The plane with the W x H area blanked: what smoothing must leave as it was.
    std::vector<uint8_t> Outside() {
        std::vector<uint8_t> v = plane;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) v[(y + kBorder) * stride + kBorder + x] = 0;
        return v;
    }
    void Smooth(uint8_t gradientPasses, const uint16_t* strengths) {
        SmoothPicturePasses(&scratch, &At(0, 0), static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                            static_cast<uint16_t>(stride), gradientPasses, strengths);
    }
};

TEST(GradientWeights, TableAndRowWeights) {
    const std::pair<uint32_t, uint16_t> table[] = {{0, 2048},  {1, 1820}, {2, 1638},  {8, 1024},
                                                   {24, 512},  {56, 256}, {120, 128}, {1020, 15},
                                                   {1530, 10}, {1535, 10}};
    for (const auto& [g, want] : table)
        EXPECT_EQ(GradientWeightTable[g], want) << "magnitude " << g;

    // Three 3x3 windows side by side in rows a, c, b (columns 0..2, 3..5, 6..8 of width 9, the
    // weight of each window's centre column): flat, a magnitude of 8 (gx 4, gy -4), and 255 in
    // the lower right corner only (|gx| = |gy| = 765).
    const uint8_t a[9] = {50, 50, 50, 10, 10, 10, 0, 0, 0};
    const uint8_t c[9] = {50, 50, 50, 10, 10, 10, 0, 0, 255};
    const uint8_t b[9] = {50, 50, 50, 10, 10, 14, 0, 255, 255};
    uint16_t w[9];
    SmoothRowGradientWeights(a, c, b, w, 9);
    EXPECT_EQ(w[1], 2048);
    EXPECT_EQ(w[4], 1024);
    EXPECT_EQ(w[7], 10);
    EXPECT_EQ(w[0], w[1]);
    EXPECT_EQ(w[8], w[7]);
}

TEST(SmoothRowFilter, EdgeColumnsWeighTwoColumns) {
    // Weights 2048 everywhere and one bright sample in column 0 of the centre row: column 0's
    // window has six weights (12288), the remaining 20480 go to the centre.
    const uint16_t w[4] = {2048, 2048, 2048, 2048};
    const uint8_t zero[4] = {0, 0, 0, 0};
    const uint8_t centre[4] = {255, 0, 0, 0};
    uint8_t out[4];
    SmoothRowFilterPlain(w, w, w, zero, centre, zero, out, 4);
    // out[0] = (R(2048 x 255) + 16384 + R(20480 x 255)) >> 15 = (522240 + 16384 + 5222400) >> 15
    EXPECT_EQ(out[0], 175);
    // out[1]: nine weights, the bright sample in its window once: (522240 + 16384 + 0) >> 15
    EXPECT_EQ(out[1], 16);
    EXPECT_EQ(out[2], 0);
}

TEST(SmoothPicturePasses, PassCounts) {
    std::mt19937 rng(11);
    struct Case {
        const char* name;
        uint8_t gradient;
        std::vector<uint16_t> strengths;  // empty: a null list
        bool changes;
    };
    const Case cases[] = {
        {"no passes, null list", 0, {}, false},
        {"strength under 10 ends the list", 0, {9, 100, 0}, false},
        {"zero ends the list", 0, {0, 100, 0}, false},
        {"one constant pass", 0, {100, 2049, 100, 0}, true},
        {"2048 is still a strength", 0, {2048, 0}, true},
        {"one gradient pass", 1, {0}, true},
        {"gradient then constant", 2, {300, 40, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture pic(32, 16, rng, 0);
        const std::vector<uint8_t> before = pic.Area();
        const std::vector<uint8_t> outside = pic.Outside();
        pic.Smooth(c.gradient, c.strengths.empty() ? nullptr : c.strengths.data());
        const std::vector<uint8_t> want = ReferencePasses(before, 32, 16, c.gradient, c.strengths);
        EXPECT_EQ(pic.Area(), want);
        EXPECT_EQ(pic.Area() != before, c.changes);
        EXPECT_EQ(pic.Outside(), outside);
    }
}

// The sweep against whole-plane passes for every small height and a range of pass mixes; the
// picture always ends with the last pass's output and nothing outside W x H changes.
TEST(SmoothPicturePasses, SweepEqualsPassByPass) {
    std::mt19937 rng(23);
    const uint32_t widths[] = {3, 16, 37};
    const std::pair<uint8_t, std::vector<uint16_t>> mixes[] = {
        {1, {0}},       {0, {500, 0}},          {2, {0}}, {1, {64, 0}}, {0, {10, 2048, 0}},
        {3, {1000, 0}}, {2, {100, 100, 100, 0}}};
    for (uint32_t h = 4; h <= 12; ++h) {
        for (uint32_t w : widths) {
            for (const auto& [g, strengths] : mixes) {
                const int kind = static_cast<int>((h + w) % 3);
                Picture pic(w, h, rng, kind);
                const std::vector<uint8_t> want = ReferencePasses(pic.Area(), w, h, g, strengths);
                const std::vector<uint8_t> outside = pic.Outside();
                pic.Smooth(g, strengths.data());
                ASSERT_EQ(pic.Area(), want) << w << "x" << h << ", " << int{g} << " gradient, "
                                            << strengths.size() - 1 << " constant";
                ASSERT_EQ(pic.Outside(), outside) << w << "x" << h;
            }
        }
    }
}

TEST(SmoothPicturePasses, ConstantPictureStaysConstant) {
    std::mt19937 rng(5);
    const uint16_t strengths[] = {2048, 700, 10, 0};
    for (uint8_t v : {uint8_t{0}, uint8_t{1}, uint8_t{128}, uint8_t{254}, uint8_t{255}}) {
        Picture pic(48, 32, rng, 0);
        for (uint32_t y = 0; y < 32; ++y)
            for (uint32_t x = 0; x < 48; ++x) pic.At(x, y) = v;
        pic.Smooth(4, strengths);
        EXPECT_EQ(pic.Area(), std::vector<uint8_t>(48 * 32, v)) << int{v};
    }
}

}  // namespace
}  // namespace zx
