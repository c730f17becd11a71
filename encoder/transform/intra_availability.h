// Which intra prediction modes a block may use, from the availability of its neighbours: a mode
// that would read a missing neighbour sample is never predicted, priced or coded. Only the
// above-right samples of 4x4 and 8x8 blocks are substituted (by the last top sample).
#pragma once

#include <cstdint>

namespace zx {

// The neighbour availability bytes of one 4x4 or 8x8 block, each 0 or 1: left, top,
// top-right, top-left (the order the decoder's block predictors read, recon/intra_pred.h
// IntraAvailIndex), a byte that is always 1, and left and top and top-left together.
struct IntraAvailability {
    uint8_t bytes[6];
    uint8_t left() const { return bytes[0]; }
    uint8_t top() const { return bytes[1]; }
    uint8_t topRight() const { return bytes[2]; }
    uint8_t topLeft() const { return bytes[3]; }
};
inline constexpr int kAvailAlways = 4;
inline constexpr int kAvailLeftTopCorner = 5;

// The six bytes from the four neighbour flags.
IntraAvailability MakeIntraAvailability(uint32_t left, uint32_t top, uint32_t topRight,
                                        uint32_t topLeft);

// Per Intra 4x4 / 8x8 mode 0..8, the index of the availability byte that must be 1.
extern const uint32_t Intra4x4ModeAvailIndex[9];

// 1 when the Intra 4x4 / 8x8 mode may be used (the top-right byte plays no part), else 0.
uint32_t Intra4x4ModeAvailable(uint8_t mode, const IntraAvailability* availability);
// Intra 16x16: vertical -> top, horizontal -> left (the arguments themselves, any non-zero value
// meaning usable), DC -> 1, plane -> 1 when all three are non-zero; modes above 3 -> 0.
uint32_t Intra16x16ModeAvailable(uint8_t mode, uint32_t topAvailable, uint32_t leftAvailable,
                                 uint32_t topLeftAvailable);

}  // namespace zx
