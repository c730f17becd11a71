// Luma reconstruction distortion, plain and SSE2 forms side by side.
#include "encoder/mb/recon_ssd.h"

#include <emmintrin.h>

namespace zx {

uint32_t ReconLumaSsdPlain(const uint8_t prediction[16][16], const int16_t residual[16][16],
                           const uint8_t* source) {
    uint32_t sum = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int v = prediction[y][x] + residual[y][x];
            const int d = source[16 * y + x] - (v < 0 ? 0 : v > 255 ? 255 : v);
            sum += static_cast<uint32_t>(d * d);
        }
    }
    return sum;
}

// The reconstruction as the picture's (a saturating add keeps every sum beyond 255 beyond it,
// the pack clips), then |source - reconstruction| per byte squared in pairs into 32-bit lanes.
uint32_t ReconLumaSsdSse2(const uint8_t prediction[16][16], const int16_t residual[16][16],
                          const uint8_t* source) {
    const __m128i zero = _mm_setzero_si128();
    const auto row = [&](int y) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction[y]));
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual[y]));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual[y] + 8));
        const __m128i rec = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(p, zero), r0),
                                             _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), r1));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * y));
        const __m128i d = _mm_or_si128(_mm_subs_epu8(s, rec), _mm_subs_epu8(rec, s));
        const __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
        return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
    };
    __m128i acc0 = zero, acc1 = zero;
    for (int y = 0; y < 16; y += 2) {
        acc0 = _mm_add_epi32(acc0, row(y));
        acc1 = _mm_add_epi32(acc1, row(y + 1));
    }
    __m128i acc = _mm_add_epi32(acc0, acc1);
    acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 8));
    acc = _mm_add_epi32(acc, _mm_srli_si128(acc, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
}

}  // namespace zx
