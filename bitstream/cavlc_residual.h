// CAVLC residual decoding (H.264 clause 7.3.5.3.2 with the parsing of clause 9.2): one
// residual_block_cavlc, and the residual of a whole macroblock into its MbCoeffLevels.
#pragma once

#include <cstdint>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/status.h"
#include "bitstream/bit_reader.h"

namespace zx {

// Result of a malformed block.
inline constexpr int kCavlcBadBlock = 999;

// Decodes one block with coeff_token class nClass (0..3; maxNumCoeff 4 selects the chroma DC
// tables and needs class 0) into out[0 .. maxNumCoeff - 1], writing only the non-zero
// positions. Returns TotalCoeff, or kCavlcBadBlock.
int CavlcDecodeResidualBlock(BitReader* reader, uint32_t nClass, int16_t* out,
                             uint32_t maxNumCoeff);
// The same on a parser-local cursor.
int CavlcDecodeBlock(BitCursor& c, uint32_t nClass, int16_t* out, uint32_t maxNumCoeff);

// The residual of one macroblock. The counts are the 24 count bytes of the current, left and
// upper MacroblockContextRecord (null: not available). The level blocks the coded block
// patterns mark (Intra 16x16: the DC block too) are cleared and decoded; the others are left as
// they were. With alphaMode 1 or 3 and auxFlag set the macroblock has no chroma residual (its
// marked chroma blocks are cleared). On failure the reader stands inside the macroblock.
Status CavlcDecodeMbResidual(BitReader* reader, uint32_t intra16x16, uint32_t transform8x8,
                             const SliceMbContext* ctx, uint8_t* cur, const uint8_t* left,
                             const uint8_t* upper, uint32_t lumaCbp, uint32_t chromaCbp,
                             MbCoeffLevels* levels, uint32_t alphaMode, uint32_t auxFlag);

}  // namespace zx
