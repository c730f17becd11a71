// The bit model of motion vectors and reference indices that every motion search prices its
// candidates with, the fast path's integer lambda per QP and the partition counts per type.
// Constant data shared by all threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zx {

inline constexpr int kMvCostRange = 2047;  // differences -2047..2047 quarter samples

// se(v) length of the difference i - 2047.
extern const std::array<uint8_t, 2 * kMvCostRange + 1> MvBitCostTable;
// Bits of a small reference number: entries 0 and 1 are 0, entry i >= 2 the ue(v) length of
// i - 1.
extern const std::array<uint8_t, 128> RefIdxBitCostTable;
// max(1, the integer nearest to 2^((q - 12) / 6)) for q = 0..51.
extern const std::array<uint32_t, 52> MotionLambdaTable;
// ue(v) length of codeNum k for k = 0..254.
extern const std::array<uint32_t, 255> UeCodeLengthTable;

// The bits of one vector component difference, clamped to the table.
inline uint32_t MvBitCost(int32_t d) {
    if (d < -kMvCostRange) d = -kMvCostRange;
    if (d > kMvCostRange) d = kMvCostRange;
    return MvBitCostTable[static_cast<size_t>(d + kMvCostRange)];
}
// The table read with the index clamped as an unsigned number: 51 and above, negatives
// included, read entry 51.
inline uint32_t MotionLambda(int32_t q) {
    const auto u = static_cast<uint32_t>(q);
    return MotionLambdaTable[u < 51 ? u : 51];
}
// ue(v) length of any codeNum, longer codes derived from the table.
inline uint32_t UeCodeLength(uint32_t k) {
    if (k < 255) return UeCodeLengthTable[k];
    const uint64_t x = uint64_t{k} + 1;
    if (x < 65536) return 16 + UeCodeLengthTable[(x >> 8) - 1];
    if (x < (uint64_t{1} << 24)) return 32 + UeCodeLengthTable[(x >> 16) - 1];
    return 48 + UeCodeLengthTable[(x >> 24) - 1];
}

namespace motion {
// Partitions of each partition type 0..6 (16x16, 16x8, 8x16, 8x8, 8x4, 4x8, 4x4); the
// sub-macroblock types count a whole macroblock. (The decoder's tables of the same name in
// base/mb_types.h describe mb_types.)
inline constexpr std::array<uint8_t, 7> PartitionTypeTables = {1, 2, 2, 4, 8, 8, 16};
}  // namespace motion

}  // namespace zx
