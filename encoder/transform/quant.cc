// Quantiser tables and the 4x4 pair quantiser, plain and SSE2 forms side by side.
#include "encoder/transform/quant.h"

#include <emmintrin.h>

#include "base/simd.h"
#include "encoder/transform/transform_impl.h"

namespace zx {

// clang-format off
const uint16_t QuantMf4x4[6][8] = {
    {13107, 8066, 13107, 8066, 8066, 5243, 8066, 5243},
    {11916, 7490, 11916, 7490, 7490, 4660, 7490, 4660},
    {10082, 6554, 10082, 6554, 6554, 4194, 6554, 4194},
    {9362, 5825, 9362, 5825, 5825, 3647, 5825, 3647},
    {8192, 5243, 8192, 5243, 5243, 3355, 5243, 3355},
    {7282, 4559, 7282, 4559, 4559, 2893, 4559, 2893},
};
// clang-format on

const int32_t CoeffRunCost[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The rounding is stored as given, so the caller must derive it from the same QP. For qp / 6 = 2,
// qbits is 17 and the matching offsets are 43690 (intra) and 21845 (inter).
QuantParams4x4 MakeQuantParams4x4(uint8_t packedQp, uint32_t rounding) {
    QuantParams4x4 p{};
    const auto qbits = static_cast<uint32_t>(QuantShift(packedQp));
    const uint16_t* row = QuantMf4x4[PackedQpMod6(packedQp)];
    for (int i = 0; i < 4; ++i) {
        p.shift[i] = qbits;
        p.rounding[i] = rounding;
    }
    for (int i = 0; i < 8; ++i) p.multipliers[i] = row[i];
    return p;
}

void FlatDequant4x4(uint8_t packedQp, int16_t scale[8]) {
    const int16_t* row = LevelScale4x4[PackedQpMod6(packedQp)];
    const int e = PackedQpDiv6(packedQp);
    for (int i = 0; i < 8; ++i) scale[i] = static_cast<int16_t>(row[i] << e);
}

// Levels are written while coefficients are still being read in scan order, so coeff and levelsOut
// must not overlap.
void QuantizeScan4x4PairPlain(const int16_t coeff[32], const QuantParams4x4* params,
                              int16_t levelsOut[32], uint8_t flagsOut[2], uint32_t fieldFlag) {
    const uint8_t* scan = enc::Scan4x4(fieldFlag);
    const int shift = static_cast<int>(params->shift[0]);
    for (int h = 0; h < 2; ++h) {
        const int16_t* c = coeff + 16 * h;
        int16_t* out = levelsOut + 16 * h;
        int any = 0;
        for (int k = 0; k < 16; ++k) {
            const int pos = scan[k];
            // Only the row's parity selects the multiplier half. Position 13 (row 3, column 1)
            // reads entry 5, the same as position 5.
            const uint32_t mf = params->multipliers[4 * ((pos >> 2) & 1) + (pos & 3)];
            out[k] = enc::QuantScalar(c[pos], mf, params->rounding[0], shift);
            // OR keeps the flag right for mixed signs, where a sum of 1 and -1 would cancel to
            // zero.
            any |= out[k];
        }
        flagsOut[h] = any != 0 ? 1 : 0;
    }
}

// Quantises in raster order, where one multiplier vector fits rows 0-1 and rows 2-3 alike, and
// only then reorders into scan order through q.
void QuantizeScan4x4PairSse2(const int16_t coeff[32], const QuantParams4x4* params,
                             int16_t levelsOut[32], uint8_t flagsOut[2], uint32_t fieldFlag) {
    const __m128i mf = simd::Load16(params->multipliers);
    const __m128i f = _mm_set1_epi32(static_cast<int32_t>(params->rounding[0]));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(params->shift[0]));
    alignas(16) int16_t q[32];
    __m128i any[2];
    for (int h = 0; h < 2; ++h) {
        const __m128i lo = enc::QuantLanesSse2(simd::Load16(coeff + 16 * h), mf, f, shift);
        const __m128i hi = enc::QuantLanesSse2(simd::Load16(coeff + 16 * h + 8), mf, f, shift);
        _mm_store_si128(reinterpret_cast<__m128i*>(q + 16 * h), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(q + 16 * h + 8), hi);
        any[h] = _mm_or_si128(lo, hi);
    }
    const uint8_t* scan = enc::Scan4x4(fieldFlag);
    for (int k = 0; k < 16; ++k) {
        levelsOut[k] = q[scan[k]];
        levelsOut[16 + k] = q[16 + scan[k]];
    }
    for (int h = 0; h < 2; ++h) {
        // The mask is 0xffff only if all eight lanes are zero; a single non-zero lane 0 gives
        // 0xfffc. Testing before the reorder is fine, as order does not affect the flag.
        const int zero = _mm_movemask_epi8(_mm_cmpeq_epi16(any[h], _mm_setzero_si128()));
        flagsOut[h] = zero != 0xffff ? 1 : 0;
    }
}

void QuantizeScan4x4Pair(const int16_t coeff[32], const QuantParams4x4* params,
                         int16_t levelsOut[32], uint8_t flagsOut[2], uint32_t fieldFlag) {
    if (SimdOn()) {
        QuantizeScan4x4PairSse2(coeff, params, levelsOut, flagsOut, fieldFlag);
    } else {
        QuantizeScan4x4PairPlain(coeff, params, levelsOut, flagsOut, fieldFlag);
    }
}

// Levels 0, 0, 1, -1 followed by zeros cost 2 + 3 = 5. Trailing zeros add nothing, and a lone 1
// after six or more zeros also costs 0, so a zero cost does not prove the block empty.
uint32_t BlockCoefficientCost(const int16_t* levels, int first) {
    uint32_t cost = 0;
    // The run starts at `first`, so with first = 1 the skipped entry neither costs nor lengthens a
    // run. It reaches at most 15, the last index of CoeffRunCost.
    int run = 0;
    for (int k = first; k < 16; ++k) {
        const int v = levels[k];
        if (v == 0) {
            ++run;
        } else if (v == 1 || v == -1) {
            cost += static_cast<uint32_t>(CoeffRunCost[run]);
            run = 0;
        } else {
            // Drops the cost gathered so far and returns the constant alone. Sixteen such blocks
            // still sum to 15999984, well within 32 bits.
            return kExpensiveBlock;
        }
    }
    return cost;
}

}  // namespace zx
