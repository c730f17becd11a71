/*
 * Holds the constant tables behind the header's inline cost functions; three are computed by
 * constexpr functions from one floor logarithm, and the lambdas are listed by value.
 */
#include "encoder/motion/cost_tables.h"

namespace zx {

namespace {

constexpr uint32_t FloorLog2(uint64_t v) {
    uint32_t n = 0;
    while (v >>= 1) ++n;
    return n;
}

constexpr auto MakeMvBitCost() {
    std::array<uint8_t, 2 * kMvCostRange + 1> t{};
    for (int i = 0; i < static_cast<int>(t.size()); ++i) {
        const int64_t d = i - kMvCostRange;
        // Signed differences map to code numbers, positive d to 2d - 1 and the others to -2d. So d
        // = 3 gives 5 and d = -3 gives 6, both 5 bits long, and the two ends of the table take 23
        // bits.
        const uint64_t k = d > 0 ? static_cast<uint64_t>(2 * d - 1) : static_cast<uint64_t>(-2 * d);
        t[static_cast<size_t>(i)] = static_cast<uint8_t>(2 * FloorLog2(k + 1) + 1);
    }
    return t;
}

constexpr auto MakeRefIdxBitCost() {
    std::array<uint8_t, 128> t{};
    for (uint32_t i = 2; i < t.size(); ++i) t[i] = static_cast<uint8_t>(2 * FloorLog2(i) + 1);
    return t;
}

constexpr auto MakeUeCodeLength() {
    std::array<uint32_t, 255> t{};
    for (uint32_t k = 0; k < t.size(); ++k) t[k] = 2 * FloorLog2(k + 1) + 1;
    return t;
}

}  // namespace

const std::array<uint8_t, 2 * kMvCostRange + 1> MvBitCostTable = MakeMvBitCost();
const std::array<uint8_t, 128> RefIdxBitCostTable = MakeRefIdxBitCost();
const std::array<uint32_t, 255> UeCodeLengthTable = MakeUeCodeLength();

// Written out: the rule needs pow, and no entry falls on a half.
const std::array<uint32_t, 52> MotionLambdaTable = {
    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  2,  2,
    2,  2,  3,  3,  3,  4,  4,  4,  5,  6,  6,  7,  8,  9,  10, 11, 13, 14,
    16, 18, 20, 23, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91,
};

}  // namespace zx
