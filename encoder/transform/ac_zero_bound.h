// A bound that proves every AC level of a 4x4 block zero without its transform: each AC
// coefficient ignores a constant added to the residual (its basis sums to zero) and is at most
// m(u) m(v) (m = 1, 2, 1, 2) times the sum of absolute residuals about any constant; the block's
// rounded mean serves as that constant. Residuals are those of 8-bit video.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace zx {

// The largest such sum whose AC levels all quantise to zero at a packed QP with the intra or
// the inter rounding; -1 when no sum does.
int32_t AcZeroLevelSumBound(uint8_t packedQp, bool intraRounding);

namespace enc {

// Rows of a block pair (block A in words 0..3, B in 4..7): whether both blocks' sums of
// absolute residuals about their rounded means are within `bound` (32-bit lanes); the blocks'
// plain sums (their DC coefficients) go to *sumA and *sumB either way.
inline bool PairAcZeroSse2(const __m128i rows[4], __m128i bound, int32_t* sumA, int32_t* sumB) {
    const __m128i ones = _mm_set1_epi16(1), zero = _mm_setzero_si128();
    __m128i sum = _mm_madd_epi16(rows[0], ones);
    for (int y = 1; y < 4; ++y) sum = _mm_add_epi32(sum, _mm_madd_epi16(rows[y], ones));
    // Lanes 0 and 1 hold block A's sum, 2 and 3 block B's.
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    *sumA = _mm_cvtsi128_si32(sum);
    *sumB = _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
    const __m128i mean = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(8)), 4);
    const __m128i packed = _mm_packs_epi32(mean, mean);
    const __m128i k = _mm_shuffle_epi32(packed, _MM_SHUFFLE(1, 1, 0, 0));
    __m128i dev = zero;
    for (int y = 0; y < 4; ++y) {
        const __m128i d = _mm_sub_epi16(rows[y], k);
        dev = _mm_add_epi32(dev, _mm_madd_epi16(_mm_max_epi16(d, _mm_sub_epi16(zero, d)), ones));
    }
    dev = _mm_add_epi32(dev, _mm_shuffle_epi32(dev, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_movemask_epi8(_mm_cmpgt_epi32(dev, bound)) == 0;
}

}  // namespace enc
}  // namespace zx
