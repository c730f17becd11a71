// What the encoder's coding kernels share: the packed QP byte, the forward quantisation
// multipliers, the rounding offsets (dead zones), the 4x4 pair quantiser and the luma
// coefficient-cost table. The dequantisation tables, scans and pair offsets are the decoder's
// (recon/coeff_layout.h): reconstruction goes through the decoder's own kernels.
//
// Quantisation of a coefficient W with multiplier MF, offset f and shift qbits:
//   level = sign(W) * (((|W| as u16) * MF + f) >> qbits), product and sum in u32, cut to 16 bits.
// Legal domain: coefficients of residuals in -255..255 (|W| <= 9180 for 4x4 blocks, 16320 for
// 8x8); every form agrees bit for bit on any 16-bit input.
#pragma once

#include <array>
#include <cstdint>

#include "base/coeff_layout.h"
#include "recon/deblock.h"

namespace zx {

// Multipliers a b a b / b c b c for coefficient rows 0 and 1 of a 4x4 block; rows 2 and 3
// repeat them. One row per qp % 6.
extern const uint16_t QuantMf4x4[6][8];

namespace quant_detail {

// Position class of 8x8 raster position (i, j).
constexpr int Class8x8(int i, int j) {
    if (i % 4 == 0 && j % 4 == 0) return 0;
    if (i % 2 == 1 && j % 2 == 1) return 1;
    if (i % 4 == 2 && j % 4 == 2) return 2;
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) return 3;
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) return 4;
    return 5;
}

constexpr uint16_t kMf8x8ByClass[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640},
};

constexpr std::array<std::array<uint16_t, 64>, 6> MakeMf8x8() {
    std::array<std::array<uint16_t, 64>, 6> t{};
    for (int m = 0; m < 6; ++m) {
        for (int p = 0; p < 64; ++p) t[m][p] = kMf8x8ByClass[m][Class8x8(p / 8, p % 8)];
    }
    return t;
}

}  // namespace quant_detail

// 8x8 multipliers in raster order (8 row + column), one row per qp % 6.
inline constexpr std::array<std::array<uint16_t, 64>, 6> QuantMf8x8 = quant_detail::MakeMf8x8();

// Bit of SliceTypeFlags (recon/deblock.h, per slice_type 0..9) set for I and SI slices, whose
// intra blocks take the larger rounding offset.
inline constexpr uint8_t kSliceTypeIntraRounding = 0x20;

// The cost of a level of magnitude 1 by the number of zero levels before it in scan order.
extern const int32_t CoeffRunCost[16];
// A block cost that no cost rule keeps below its threshold (a level of magnitude 2 or more).
inline constexpr uint32_t kExpensiveBlock = 999999;

// qbits = 15 + qp / 6 of a packed QP; fI = floor(2^qbits / 3), fP = floor(fI / 2).
inline int QuantShift(uint8_t packedQp) { return 15 + PackedQpDiv6(packedQp); }
inline uint32_t IntraRounding(int qbits) { return (1u << qbits) / 3; }
inline uint32_t InterRounding(int qbits) { return IntraRounding(qbits) / 2; }
// True when blocks of this slice type take the intra offset (I and SI slices).
inline bool IntraRoundingSlice(uint8_t sliceType) {
    return sliceType < 10 && (SliceTypeFlags[sliceType] & kSliceTypeIntraRounding) != 0;
}

// The parameters of the 4x4 pair quantisers.
struct alignas(16) QuantParams4x4 {
    uint32_t shift[4];
    uint32_t rounding[4];
    uint16_t multipliers[8];
};

// shift qbits, the given rounding, the QuantMf4x4 row of the packed QP.
QuantParams4x4 MakeQuantParams4x4(uint8_t packedQp, uint32_t rounding);

// The flat dequantisation vector of a packed QP: LevelScale4x4 row << qp / 6.
void FlatDequant4x4(uint8_t packedQp, int16_t scale[8]);

// Quantises both blocks of a pair (coeff[0..15] block A, coeff[16..31] block B, each in raster
// order 4 row + column), writes each block's 16 levels in scan order (zig-zag, or field scan when
// fieldFlag is 1) to levelsOut[0..15] and [16..31], and sets flagsOut[k] to 1 when block k has
// a non-zero level. The dispatcher takes the SSE2 form when UseSimdKernels is 1.
using QuantizeScan4x4PairFn = void (*)(const int16_t coeff[32], const QuantParams4x4* params,
                                       int16_t levelsOut[32], uint8_t flagsOut[2],
                                       uint32_t fieldFlag);
void QuantizeScan4x4Pair(const int16_t coeff[32], const QuantParams4x4* params,
                         int16_t levelsOut[32], uint8_t flagsOut[2], uint32_t fieldFlag);
void QuantizeScan4x4PairPlain(const int16_t coeff[32], const QuantParams4x4* params,
                              int16_t levelsOut[32], uint8_t flagsOut[2], uint32_t fieldFlag);
void QuantizeScan4x4PairSse2(const int16_t coeff[32], const QuantParams4x4* params,
                             int16_t levelsOut[32], uint8_t flagsOut[2], uint32_t fieldFlag);

// Cost of one block's levels in scan order from index `first` (0 for luma, 1 for chroma AC):
// CoeffRunCost of every level of magnitude 1 by its run of zeros, kExpensiveBlock at the first
// larger level.
uint32_t BlockCoefficientCost(const int16_t* levels, int first);

}  // namespace zx
