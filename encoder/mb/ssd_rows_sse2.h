// The sum of squared differences of rows of 16 bytes in SSE2, the rows given by the caller.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace zx {

// rows(y, &a, &b) gives row y of both sides. |a - b| per byte from two saturating differences,
// widened and squared in pairs into 32-bit lanes; two rows per step into two sums, folded once.
// kRows is even.
template <int kRows, typename Rows>
inline uint32_t SsdRowsSse2(Rows rows) {
    const __m128i zero = _mm_setzero_si128();
    const auto row = [&](int y) {
        __m128i va, vb;
        rows(y, &va, &vb);
        const __m128i d = _mm_or_si128(_mm_subs_epu8(va, vb), _mm_subs_epu8(vb, va));
        const __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
        return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
    };
    __m128i acc0 = zero, acc1 = zero;
    for (int y = 0; y < kRows; y += 2) {
        acc0 = _mm_add_epi32(acc0, row(y));
        acc1 = _mm_add_epi32(acc1, row(y + 1));
    }
    __m128i acc = _mm_add_epi32(acc0, acc1);
    acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 8));
    acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
}

}  // namespace zx
