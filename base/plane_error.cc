/*
 * Measures how far two runs of bytes differ, as squared differences summed separately for even and
 * odd offsets. SquaredError clears a pair of totals, has SquaredErrorEvenOdd run the selected
 * kernel, and adds the two. The kernels add to the caller's totals, so several rows can be
 * accumulated into one pair, which must be initialised first.
 */
#include "base/plane_error.h"

#include <algorithm>

namespace zx {

void SquaredErrorEvenOddPlain(const uint8_t* a, const uint8_t* b, size_t n, uint64_t out[2]) {
    uint64_t s[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) {
        const int d = int{a[i]} - int{b[i]};
        // The difference lies within -255 to 255, so its square is at most 65025 and the cast
        // loses nothing.
        s[i & 1] += static_cast<uint32_t>(d * d);
    }
    out[0] += s[0];
    out[1] += s[1];
}

void SquaredErrorEvenOddSse2(const uint8_t* a, const uint8_t* b, size_t n, uint64_t out[2]) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    const __m128i zero = _mm_setzero_si128();
    // 64-bit lanes: even low, even high, odd low, odd high.
    __m128i even64 = zero, odd64 = zero;
    size_t i = 0;
    // For n = 200000 the first pass takes 131072 bytes and the second the remaining 68928. Below
    // 16 bytes the loop is skipped and the plain form does everything.
    while (i + 16 <= n) {
        // A 32-bit lane takes two squares (at most 130050) per 16 bytes: 8192 blocks keep it
        // under 2^31 before it is widened.
        const size_t end = i + 16 * std::min<size_t>((n - i) / 16, 8192);
        __m128i even32 = zero, odd32 = zero;
        for (; i < end; i += 16) {
            const __m128i va = simd::Load16(a + i), vb = simd::Load16(b + i);
            const __m128i de = _mm_sub_epi16(_mm_and_si128(va, low), _mm_and_si128(vb, low));
            const __m128i dodd = _mm_sub_epi16(_mm_srli_epi16(va, 8), _mm_srli_epi16(vb, 8));
            // The multiply-add squares eight signed differences and sums neighbours into four
            // 32-bit lanes.
            even32 = _mm_add_epi32(even32, _mm_madd_epi16(de, de));
            odd32 = _mm_add_epi32(odd32, _mm_madd_epi16(dodd, dodd));
        }
        // Interleaving with zero widens the non-negative 32-bit sums to 64 bits.
        even64 = _mm_add_epi64(even64, _mm_add_epi64(_mm_unpacklo_epi32(even32, zero),
                                                     _mm_unpackhi_epi32(even32, zero)));
        odd64 = _mm_add_epi64(
            odd64, _mm_add_epi64(_mm_unpacklo_epi32(odd32, zero), _mm_unpackhi_epi32(odd32, zero)));
    }
    alignas(16) uint64_t e[2], o[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(e), even64);
    _mm_store_si128(reinterpret_cast<__m128i*>(o), odd64);
    out[0] += e[0] + e[1];
    out[1] += o[0] + o[1];
    // i is even here: the tail keeps its offsets' parity.
    SquaredErrorEvenOddPlain(a + i, b + i, n - i, out);
}

void SquaredErrorEvenOdd(const uint8_t* a, const uint8_t* b, size_t n, uint64_t out[2]) {
    Pick(kSquaredErrorEvenOddPair)(a, b, n, out);
}

uint64_t SquaredError(const uint8_t* a, const uint8_t* b, size_t n) {
    uint64_t s[2] = {0, 0};
    SquaredErrorEvenOdd(a, b, n, s);
    return s[0] + s[1];
}

}  // namespace zx
