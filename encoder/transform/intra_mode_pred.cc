// Most probable intra mode.
#include "encoder/transform/intra_mode_pred.h"

namespace zx {

// clang-format off
const uint8_t IntraMpmNeighbourTable[32] = {
    10, 1, 14, 5, 3, 9, 7, 13, 26, 17, 30, 21, 19, 25, 23, 29,
    20, 22, 1, 3, 28, 30, 9, 11, 5, 7, 17, 19, 13, 15, 25, 27,
};
// clang-format on

uint32_t PredIntra4x4Mode(uint32_t block4x4, uint32_t constrainedIntra,
                          const uint8_t* const modes[3]) {
    const uint32_t b = block4x4 & 15;
    const uint8_t e = IntraMpmNeighbourTable[b];
    const uint8_t f = IntraMpmNeighbourTable[16 + b];
    // Block 3 has e = 5 and f = 3, so it reads blocks 2 and 1 of the current array, which must
    // already hold their modes.
    const uint8_t* leftArray = (e & 1) ? modes[0] : modes[1];
    const uint8_t* upperArray = (f & 1) ? modes[0] : modes[2];
    // Only the arrays this block uses are tested, and one null forces DC whatever the other
    // neighbour holds.
    if (leftArray == nullptr || upperArray == nullptr) return 2;
    const uint8_t a = leftArray[e >> 1];
    const uint8_t u = upperArray[f >> 1];
    // Must precede the minimum: 0x22 beside mode 0 gives 2 here, but 0 when constrainedIntra is 0.
    if (constrainedIntra != 0 && ((a | u) & 0x20)) return 2;
    const uint32_t ma = a & 15u, mu = u & 15u;
    const uint32_t m = ma < mu ? ma : mu;
    // Mode bytes only ever hold 0..8 or a flagged DC; anything else predicts DC.
    return m > 8 ? 2 : m;
}

uint32_t PredIntra8x8Mode(uint32_t block8x8, uint32_t constrainedIntra,
                          const uint8_t* const modes[3]) {
    // Block 3 becomes 12, which reads bytes 9 and 6, so earlier 8x8 blocks need all four bytes
    // filled.
    return PredIntra4x4Mode(4 * (block8x8 & 3), constrainedIntra, modes);
}

}  // namespace zx
