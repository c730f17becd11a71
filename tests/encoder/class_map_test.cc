// The homogeneity classifier and the macroblock class map on small hand-made pictures.
#include "encoder/motion/class_map.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <vector>

#include "base/memory.h"
#include "encoder/mb/homogeneity.h"

namespace zx {
namespace {

constexpr uint32_t kStride = 48;  // wider than a macroblock: rows are read at the stride

using SampleFn = std::function<uint8_t(uint32_t x, uint32_t y)>;

std::vector<uint8_t> Macroblock(const SampleFn& f) {
    std::vector<uint8_t> v(kStride * 16, 0xEE);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) v[y * kStride + x] = f(x, y);
    return v;
}

// 100 everywhere (so the DC is 100) except five samples of the block at (4..7, 4..7) that
// deviate by `total` in all.
uint8_t DeviatingBlock(uint32_t x, uint32_t y, uint32_t total) {
    if (x < 4 || x > 7 || y < 4 || y > 7) return 100;
    const uint32_t i = (y - 4) * 4 + (x - 4);
    if (i >= 5) return 100;
    const uint32_t share = total / 5 + (i < total % 5 ? 1 : 0);
    return static_cast<uint8_t>(100 + share);
}

TEST(ClassifyMbHomogeneity, Cases) {
    std::mt19937 rng(7);
    const std::vector<uint8_t> noise(kStride * 16, 0);
    struct Case {
        const char* name;
        SampleFn sample;
        int32_t threshold;
        uint32_t want;
    };
    const Case cases[] = {
        {"constant, threshold 0", [](uint32_t, uint32_t) { return uint8_t{77}; }, 0, 0},
        {"constant, threshold 1000", [](uint32_t, uint32_t) { return uint8_t{77}; }, 1000, 0},
        {"constant, negative threshold", [](uint32_t, uint32_t) { return uint8_t{77}; }, -1, 50},
        {"constant columns, large steps",
         [](uint32_t x, uint32_t) { return static_cast<uint8_t>(16 * x); }, 5, 2},
        {"constant rows, large steps",
         [](uint32_t, uint32_t y) { return static_cast<uint8_t>(16 * y); }, 5, 1},
        // Rows constant but a column step of 4 per row: the flat test fails, the vertical test
        // fails only at the blocks far enough down, the horizontal test passes.
        {"gentle rows", [](uint32_t, uint32_t y) { return static_cast<uint8_t>(100 + 4 * y); }, 5,
         1},
        {"deviations summing to 95 pass",
         [](uint32_t x, uint32_t y) { return DeviatingBlock(x, y, 95); }, 5, 0},
        {"deviations summing to 96 fail",
         [](uint32_t x, uint32_t y) { return DeviatingBlock(x, y, 96); }, 5, 50},
        {"checkerboard", [](uint32_t x, uint32_t y) { return uint8_t((x ^ y) & 1 ? 255 : 0); }, 5,
         50},
        {"noise", [&](uint32_t, uint32_t) { return static_cast<uint8_t>(rng()); }, 5, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> mb = Macroblock(c.sample);
        EXPECT_EQ(ClassifyMbHomogeneityPlain(mb.data(), kStride, c.threshold), c.want);
        EXPECT_EQ(ClassifyMbHomogeneitySse2(mb.data(), kStride, c.threshold), c.want);
    }
}

// A luma plane of mbWidth x mbHeight macroblocks, each filled by its own function.
struct Plane {
    uint32_t stride;
    std::vector<uint8_t> samples;
};
Plane MakePlane(uint32_t mbWidth, uint32_t mbHeight, const std::vector<SampleFn>& fills) {
    Plane p{16 * mbWidth + 16, {}};
    p.samples.assign(size_t{p.stride} * 16 * mbHeight, 0);
    for (uint32_t mb = 0; mb < mbWidth * mbHeight; ++mb) {
        const uint32_t mx = mb % mbWidth, my = mb / mbWidth;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                p.samples[(16 * my + y) * p.stride + 16 * mx + x] = fills[mb](x, y);
    }
    return p;
}

std::vector<uint8_t> Build(uint32_t mbWidth, uint32_t mbHeight, const Plane& plane, int8_t qp,
                           std::vector<uint32_t> activity) {
    MbClassMap* map = nullptr;
    EXPECT_EQ(MbClassMapAlloc(mbWidth, mbHeight, &map), Status::kOk);
    if (!map) return {};
    MbStats stats{};
    stats.mbWidth = static_cast<uint16_t>(mbWidth);
    stats.mbHeight = static_cast<uint16_t>(mbHeight);
    stats.count = mbWidth * mbHeight;
    stats.blockVariance8x8 = activity.data();
    MbClassMapBuild(map, plane.samples.data(), plane.stride, qp, &stats);
    std::vector<uint8_t> classes;
    for (uint32_t mb = 0; mb < stats.count; ++mb) {
        classes.push_back(MbClassMapClass(map, mb));
        // The 16 bytes after each class stay zero.
        for (uint32_t i = 1; i < kMbClassEntryBytes; ++i)
            EXPECT_EQ(map->classes[mb * kMbClassEntryBytes + i], 0) << "macroblock " << mb;
    }
    MbClassMapFree(map);
    return classes;
}

TEST(MbClassMap, ClassesByQpAndActivity) {
    const SampleFn grey = [](uint32_t, uint32_t) { return uint8_t{128}; };
    const SampleFn columns = [](uint32_t x, uint32_t) { return static_cast<uint8_t>(16 * x); };
    const SampleFn rows = [](uint32_t, uint32_t y) { return static_cast<uint8_t>(16 * y); };
    const SampleFn checker = [](uint32_t x, uint32_t y) {
        return static_cast<uint8_t>((x ^ y) & 1 ? 255 : 0);
    };
    const Plane mixed = MakePlane(2, 2, {grey, columns, rows, checker});
    const Plane allGrey = MakePlane(2, 2, {grey, grey, grey, grey});
    const std::vector<uint32_t> equal(16, 300);
    // Mean 151 (2424 / 16): at QP 35 the limit is
    // trunc(151 x 1.3125) = 198, at QP 51 trunc(151 x 6.3125) = 953.
    const std::vector<uint32_t> uneven = {100, 100, 100, 100, 120, 100, 100, 100,
                                          100, 100, 100, 700, 151, 151, 151, 151};
    // Mean 95 (1520 / 16): at QP 34 an activity of 96 is above it, at QP 35 the limit is
    // trunc(95 x 1.3125) = 124.
    const std::vector<uint32_t> unevenLimit = {95,  95, 95, 95, 96, 95, 95, 95,
                                               125, 95, 95, 95, 95, 95, 95, 64};
    struct Case {
        const char* name;
        const Plane& plane;
        int8_t qp;
        std::vector<uint32_t> activity;
        std::array<uint8_t, 4> want;
    };
    const Case cases[] = {
        // Equal activities: nothing is above the mean (greater, not greater or equal).
        {"equal activities, QP 30: texture classes", mixed, 30, equal, {0, 2, 1, 3}},
        {"uniform grey, QP 30", allGrey, 30, equal, {0, 0, 0, 0}},
        {"equal activities, QP 40", mixed, 40, equal, {5, 5, 5, 5}},
        {"uneven, QP 34: above the mean", allGrey, 34, uneven, {0, 0, 15, 0}},
        {"uneven, QP 35: scaled mean", allGrey, 35, uneven, {5, 5, 50, 5}},
        {"uneven, QP 51: scaled mean", allGrey, 51, uneven, {5, 5, 5, 5}},
        {"just above the mean, QP 34", allGrey, 34, unevenLimit, {0, 15, 15, 0}},
        {"just above the limit, QP 35", allGrey, 35, unevenLimit, {5, 5, 50, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> got = Build(2, 2, c.plane, c.qp, c.activity);
        EXPECT_EQ(got, std::vector<uint8_t>(c.want.begin(), c.want.end()));
    }
}

TEST(MbClassMap, AllocationFailuresAndLookups) {
    for (uint64_t n = 1; n <= 2; ++n) {
        FailAllocationAfterForTest(n);
        MbClassMap* map = reinterpret_cast<MbClassMap*>(1);
        EXPECT_EQ(MbClassMapAlloc(4, 3, &map), Status::kNoMemory) << "allocation " << n;
        EXPECT_EQ(map, nullptr);
        FailAllocationAfterForTest(0);
    }
    MbClassMap* map = nullptr;
    EXPECT_EQ(MbClassMapAlloc(0x10000, 0x10000, &map), Status::kNoMemory);
    ASSERT_EQ(MbClassMapAlloc(4, 3, &map), Status::kOk);
    EXPECT_EQ(MbClassMapClass(map, 11), 0);  // zeroed until built
    EXPECT_EQ(MbClassMapClass(map, 12), 50);
    EXPECT_EQ(MbClassMapClass(nullptr, 0), 50);
    // Statistics of fewer macroblocks than the map leave it alone.
    MbStats small{};
    std::vector<uint32_t> activity(4, 1);
    small.count = 1;
    small.blockVariance8x8 = activity.data();
    std::vector<uint8_t> luma(64 * 48, 0);
    MbClassMapBuild(map, luma.data(), 64, 40, &small);
    EXPECT_EQ(MbClassMapClass(map, 0), 0);
    MbClassMapFree(map);
    MbClassMapFree(nullptr);
}

}  // namespace
}  // namespace zx
