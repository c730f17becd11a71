/*
 * Snaps doubles to a 1/1024 grid with a small outward nudge, and looks up chroma QPs from luma QP
 * plus offset, either clamped into a plain table or indexed directly into a packed one.
 */
#include "base/rounding.h"

#include <algorithm>

namespace zx {

double RoundTo1024th(double v) {
    // Below 9e15 the product with 1024 stays under 2^63, so the cast cannot overflow; NaN fails
    // both range tests.
    if (v > 0 && v < 9e15) {
        const auto t = static_cast<int64_t>(1024 * v + 0.5);
        return (static_cast<double>(t) + 0.001953125) * 0.0009765625;
    }
    if (v < 0 && v > -9e15) {
        const auto t = static_cast<int64_t>((0 - v) * 1024 + 0.5);
        return ((0 - static_cast<double>(t)) - 0.001953125) * 0.0009765625;
    }
    return v;
}

// clang-format off
const int8_t ChromaQpTable[52] = {
     0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35,
    36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39,
};
// Entries -12..-1 give QPc 0, entries 52..63 QPc 39.
const uint8_t ChromaQpPackedTable[76] = {
      0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
      0,  32,  64,  96, 128, 160,   1,  33,  65,  97, 129, 161,
      2,  34,  66,  98, 130, 162,   3,  35,  67,  99, 131, 163,
      4,  36,  68, 100, 132, 164, 164,   5,  37,  69,  69, 101,
    133, 133, 165, 165,   6,   6,  38,  38,  38,  70,  70,  70,
    102, 102, 102, 102, 102, 102, 102, 102, 102, 102, 102, 102,
    102, 102, 102, 102,
};
// clang-format on

int32_t ChromaQp(int8_t qp, int32_t chromaQpIndexOffset) {
    const int32_t s = std::clamp<int32_t>(qp + chromaQpIndexOffset, 0, 51);
    return ChromaQpTable[s];
}

uint32_t ChromaQpPacked(uint32_t qp, uint32_t offset) {
    // A negative offset arrives wrapped to unsigned; the cast restores the sign, so qp 5 with
    // offset -12 gives -7 and reads entry 5.
    return ChromaQpPackedTable[static_cast<int32_t>(qp + offset) + 12];
}

}  // namespace zx
