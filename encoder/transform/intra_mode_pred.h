// The predicted (most probable) Intra 4x4 and Intra 8x8 mode of a block, H.264 8.3.1.1 and
// 8.3.2.1, for macroblocks of pictures without macroblock-adaptive frame/field coding.
//
// Mode arrays: 16 bytes per macroblock, one per 4x4 block in luma 4x4 block order; bits 0-3 the
// mode (2 for a macroblock that is not I_NxN), bit 0x20 set for an inter macroblock (reset value
// 0x22; an Intra 16x16 macroblock carries 0x12 in its 4x4 array and 0x22 in its 8x8 array). An
// 8x8-coded block's mode stands in all four of its bytes.
#pragma once

#include <cstdint>

namespace zx {

// Per 4x4 block the left neighbour (bytes 0..15) and the upper one (16..31), each
// (block << 1) | 1 when it lies in the current macroblock, (block << 1) when in the neighbour.
extern const uint8_t IntraMpmNeighbourTable[32];

// modes: {current, left neighbour, upper neighbour} mode arrays, a neighbour null when that
// macroblock is not available. constrainedIntra: constrained_intra_pred_flag.
uint32_t PredIntra4x4Mode(uint32_t block4x4, uint32_t constrainedIntra,
                          const uint8_t* const modes[3]);
// 8x8 block k reads the neighbours of its upper-left 4x4 block 4k.
uint32_t PredIntra8x8Mode(uint32_t block8x8, uint32_t constrainedIntra,
                          const uint8_t* const modes[3]);

}  // namespace zx
