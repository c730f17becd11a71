// Helpers shared by the fast search's source files (not a public header).
#pragma once

#include <cstdint>

#include "encoder/motion/fast_search.h"

namespace zx::fast {

inline int32_t MvX(uint32_t mv) { return static_cast<int16_t>(mv & 0xFFFFu); }
inline int32_t MvY(uint32_t mv) { return static_cast<int16_t>(mv >> 16); }
// Components wrap to 16 bits, as the search forms its vectors.
inline uint32_t PackMv(int32_t x, int32_t y) {
    return static_cast<uint32_t>(static_cast<uint16_t>(x)) |
           static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16;
}
inline uint32_t AddMv(uint32_t mv, int32_t dx, int32_t dy) {
    return PackMv(MvX(mv) + dx, MvY(mv) + dy);
}
inline uint32_t PackPair(const int16_t v[2]) { return PackMv(v[0], v[1]); }

// Entry d of a cost table. Every difference the search forms lies well inside the table; the
// clamp only keeps a read inside it whatever the vectors.
inline uint32_t CostAt(const uint32_t* table, int32_t d) {
    d = d < -kMvCostTableHalf ? -kMvCostTableHalf : d > kMvCostTableHalf ? kMvCostTableHalf : d;
    return table[d];
}

// First result slot, partition count, and partition origins and sizes of the four types.
inline constexpr uint32_t kFirstSlot[4] = {0, 4, 6, 8};
inline constexpr uint32_t kPartitionCount[4] = {1, 2, 2, 4};
inline constexpr uint8_t kOriginY[16] = {0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 8, 8};
inline constexpr uint8_t kOriginX[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 8};
inline constexpr uint8_t kTypeSize[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8},
                                            {8, 4},   {4, 8},  {4, 4}};

// The quarter-step order; the half-step order is the same offsets doubled.
inline constexpr int8_t kQuarterStep[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};

// Rounds of the quarter-sample SATD refinement around the working vector, at most `rounds` in
// all, each round but the first skipping the previous round's centre when `skipPrevious` is
// set. Returns whether the first round improved; the direction is the last round's.
bool QuarterSampleRounds(FastMotionSearchContext* c, uint32_t rounds, bool skipPrevious);

}  // namespace zx::fast
