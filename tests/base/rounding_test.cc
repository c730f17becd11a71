/*
 * Pins the rounding helpers to hand-worked values. The plain functions are checked at chosen
 * points, then the packed chroma form is compared with PackQp of the plain result over the whole
 * qp and offset grid, so it leans on the plain checks.
 */
#include "base/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zx {
namespace {

TEST(RoundTo1024th, Grid) {
    struct Case {
        double in, out;
    };
    // Apart from 0 and the huge inputs, a result is the nearest 1/1024 step pushed 1/512 of a step
    // away from zero, which is 1/524288.
    const Case cases[] = {
        {1.0, 1.0 + 1.0 / 524288},
        {-1.0, -(1.0 + 1.0 / 524288)},
        {0.0, 0.0},
        {1e16, 1e16},
        {-1e16, -1e16},
        {9e15, 9e15},
        {-9e15, -9e15},
        {0.00048828125, (1 + 1.0 / 512) / 1024},  // exactly 1/2048: half away from zero
        {-0.00048828125, -(1 + 1.0 / 512) / 1024},
        {0.0004, 1.0 / 524288},  // rounds to 0, then moves away from it
        {2.5, 2.5 + 1.0 / 524288},
    };
    for (const Case& c : cases) EXPECT_EQ(RoundTo1024th(c.in), c.out) << c.in;
    // Just inside the range: still on the grid.
    const double big = 8.9e15;
    EXPECT_NEAR(RoundTo1024th(big), big, 1.0);
    EXPECT_TRUE(std::isnan(RoundTo1024th(std::numeric_limits<double>::quiet_NaN())));
}

TEST(ChromaQp, TableEndsAndClipping) {
    // The sum is held to 0..51: 51 + 12 gives the same 39 as 51 + 0.
    EXPECT_EQ(ChromaQp(51, 12), 39);
    EXPECT_EQ(ChromaQp(0, -12), 0);
    EXPECT_EQ(ChromaQp(30, 0), 29);
    EXPECT_EQ(ChromaQp(29, 0), 29);
    EXPECT_EQ(ChromaQp(51, 0), 39);
    EXPECT_EQ(ChromaQp(40, 0), 36);
    for (int q = 0; q < 30; ++q) EXPECT_EQ(ChromaQp(static_cast<int8_t>(q), 0), q);
}

TEST(ChromaQp, PackedMatchesPlainEverywhere) {
    EXPECT_EQ(ChromaQpPacked(0, static_cast<uint32_t>(-12)), 0u);
    EXPECT_EQ(ChromaQpPacked(6, 0), 1u);
    EXPECT_EQ(ChromaQpPacked(1, 0), 32u);
    // Chroma qp 39 is 6 * 6 + 3, packed as remainder * 32 + quotient: 3 * 32 + 6 = 102.
    EXPECT_EQ(ChromaQpPacked(51, 12), 102u);
    for (int qp = 0; qp <= 51; ++qp) {
        for (int off = -12; off <= 12; ++off) {
            const int qpc = ChromaQp(static_cast<int8_t>(qp), off);
            EXPECT_EQ(ChromaQpPacked(qp, static_cast<uint32_t>(off)), PackQp(qpc)) << qp << off;
        }
    }
}

}  // namespace
}  // namespace zx
