// The macroblock homogeneity classifier in its plain and SSE2 forms.
#include "encoder/mb/homogeneity.h"

#include <cstdlib>

namespace zx {

namespace {

// Selects what each sample is compared with: the mean, the top sample of its column or the left
// sample of its row.
enum class Reference { kDc, kFirstRow, kFirstColumn };

// Averages 32 values, with the corner counted twice and the result rounded down: a row of 100s
// above a column of 50s gives 2450 >> 5 = 76.
uint32_t MbDc(const uint8_t* luma, uint32_t stride) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 16; ++i) sum += luma[i] + luma[size_t{i} * stride];
    return sum >> 5;
}

// True when every 4x4 block's deviation from the reference stays within threshold.
bool AllBlocksPassPlain(const uint8_t* luma, uint32_t stride, int32_t threshold, Reference ref,
                        uint32_t dc) {
    for (uint32_t by = 0; by < 16; by += 4) {
        for (uint32_t bx = 0; bx < 16; bx += 4) {
            int32_t a = 0;
            for (uint32_t y = by; y < by + 4; ++y) {
                for (uint32_t x = bx; x < bx + 4; ++x) {
                    const int32_t r = ref == Reference::kDc         ? static_cast<int32_t>(dc)
                                      : ref == Reference::kFirstRow ? luma[x]
                                                                    : luma[size_t{y} * stride];
                    a += std::abs(luma[size_t{y} * stride + x] - r);
                }
            }
            // The shift drops the remainder, so with threshold 3 a sum of 63 passes and 64 fails.
            if ((a >> 4) > threshold) return false;
        }
    }
    return true;
}

// The four 4x4 block sums of each band of four rows in 32-bit lanes, compared with the
// threshold: |s - r| per byte, widened and summed down the band, then pairs of columns by
// madd and pairs of pairs by a shuffle.
bool AllBlocksPassSse2(const uint8_t* luma, uint32_t stride, int32_t threshold, Reference ref,
                       uint32_t dc) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i limit = _mm_set1_epi32(threshold);
    const __m128i firstRow = simd::Load16(luma);
    // The mean of byte samples is at most 255, so it fits the byte lanes.
    const __m128i dcBytes = _mm_set1_epi8(static_cast<char>(dc));
    __m128i fail = zero;
    for (uint32_t by = 0; by < 16; by += 4) {
        __m128i lo = zero, hi = zero;
        for (uint32_t y = by; y < by + 4; ++y) {
            const uint8_t* row = luma + size_t{y} * stride;
            const __m128i s = simd::Load16(row);
            const __m128i r = ref == Reference::kDc ? dcBytes
                              : ref == Reference::kFirstRow
                                  ? firstRow
                                  : _mm_set1_epi8(static_cast<char>(row[0]));
            // One of the two saturating differences is zero in each byte, so the OR gives the
            // absolute difference without widening.
            const __m128i d = _mm_or_si128(_mm_subs_epu8(s, r), _mm_subs_epu8(r, s));
            // Four rows add up to at most 4 * 255 = 1020, well inside a signed 16-bit lane, as
            // madd requires.
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(d, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(d, zero));
        }
        const __m128i pairsLo = _mm_madd_epi16(lo, ones);  // columns 0+1, 2+3, 4+5, 6+7
        const __m128i pairsHi = _mm_madd_epi16(hi, ones);  // columns 8+9 ... 14+15
        // even takes columns 0+1, 4+5, 8+9 and 12+13, odd the pairs next to them; their sum has
        // one 4x4 block per lane, from left to right.
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(
            _mm_castsi128_ps(pairsLo), _mm_castsi128_ps(pairsHi), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(
            _mm_castsi128_ps(pairsLo), _mm_castsi128_ps(pairsHi), _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i blocks = _mm_add_epi32(even, odd);
        // Failures gather over all four bands without an early exit. The signed comparison makes a
        // negative threshold fail every block, as in the plain form.
        fail = _mm_or_si128(fail, _mm_cmpgt_epi32(_mm_srli_epi32(blocks, 4), limit));
    }
    return _mm_movemask_epi8(fail) == 0;
}

// Both forms share this one sequence of tests, so they can differ only in how a single test is
// computed.
template <bool Sse2>
uint32_t Classify(const uint8_t* luma, uint32_t stride, int32_t threshold) {
    const uint32_t dc = MbDc(luma, stride);
    const auto pass = [&](Reference ref) {
        if constexpr (Sse2) {
            return AllBlocksPassSse2(luma, stride, threshold, ref, dc);
        } else {
            return AllBlocksPassPlain(luma, stride, threshold, ref, dc);
        }
    };
    // The order matters: a uniform macroblock passes all three tests and must come out as flat.
    if (pass(Reference::kDc)) return kHomogeneityFlat;
    if (pass(Reference::kFirstRow)) return kHomogeneityVertical;
    if (pass(Reference::kFirstColumn)) return kHomogeneityHorizontal;
    return kHomogeneityNone;
}

}  // namespace

uint32_t ClassifyMbHomogeneityPlain(const uint8_t* luma, uint32_t stride, int32_t threshold) {
    return Classify<false>(luma, stride, threshold);
}

uint32_t ClassifyMbHomogeneitySse2(const uint8_t* luma, uint32_t stride, int32_t threshold) {
    return Classify<true>(luma, stride, threshold);
}

uint32_t ClassifyMbHomogeneity(const uint8_t* luma, uint32_t stride, int32_t threshold) {
    return ClassifyMbHomogeneitySse2(luma, stride, threshold);
}

}  // namespace zx
