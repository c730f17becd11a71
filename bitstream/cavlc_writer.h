// CAVLC residual writing (the inverse of residual_block_cavlc, H.264 clauses 7.3.5.3.2 and 9.2)
// and the fast CAVLC bit estimate of a block used by the encoder's rate-distortion decisions.
// The Exp-Golomb writers (WriteUe, WriteSe, PutUe, PutSe) live in bit_writer.h.
#pragma once

#include <cstdint>

#include "base/simd.h"
#include "bitstream/bit_writer.h"

namespace zx {

// coeff_token class of a chroma DC block (nC = -1).
inline constexpr uint32_t kCavlcClassChromaDc = 4;

// Writes one block: levels[0 .. maxNumCoeff - 1] in coded scan order (maxNumCoeff 16, 15 or 4;
// class 4 goes with 4). Stores TotalCoeff in *totalCoeff and returns the bits written.
uint32_t CavlcWriteResidualBlock(uint32_t nClass, const int16_t* levels, uint32_t maxNumCoeff,
                                 uint32_t* totalCoeff, BitWriter* writer);
// The bits CavlcWriteResidualBlock would write for the block, exactly, with nothing written
// (the trial writes of the mode decision).
uint32_t CavlcResidualBlockBits(uint32_t nClass, const int16_t* levels, uint32_t maxNumCoeff,
                                uint32_t* totalCoeff);
// As CavlcResidualBlockBits when the block takes fewer than `limit` bits. Otherwise some
// value of at least `limit`, found as soon as the coeff_token, the trailing ones' signs, one
// bit per other level, total_zeros and (blocks of 16 or 15) the run_befores reach it
// (*totalCoeff then unset): a trial that cannot win at `limit` bits is not counted out.
uint32_t CavlcResidualBlockBitsBelow(uint32_t nClass, const int16_t* levels, uint32_t maxNumCoeff,
                                     uint32_t limit, uint32_t* totalCoeff);

// Bit i set when levels[i] is not 0, for i below n (at most 16): the scan of a block by its
// coded levels. Reads levels[0 .. n - 1] only.
using NonZeroLevelMaskFn = uint32_t (*)(const int16_t* levels, uint32_t n);
uint32_t NonZeroLevelMaskPlain(const int16_t* levels, uint32_t n);
uint32_t NonZeroLevelMaskSse2(const int16_t* levels, uint32_t n);
inline constexpr KernelPair<NonZeroLevelMaskFn> kNonZeroLevelMaskPair{
    "NonZeroLevelMask", NonZeroLevelMaskPlain, NonZeroLevelMaskSse2};

// Estimated bits of a block of maxNumCoeff (4, 15 or 16) levels, coded as if nC were 0..1.
uint32_t CavlcEstimateResidualBits(const int16_t* levels, uint32_t maxNumCoeff);

}  // namespace zx
