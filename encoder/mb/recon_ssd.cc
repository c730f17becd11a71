// Luma reconstruction distortion, plain and SSE2 forms side by side.
#include "encoder/mb/recon_ssd.h"

#include <emmintrin.h>

#include "encoder/mb/ssd_rows_sse2.h"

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
// the pack clips) against the source.
uint32_t ReconLumaSsdSse2(const uint8_t prediction[16][16], const int16_t residual[16][16],
                          const uint8_t* source) {
    const __m128i zero = _mm_setzero_si128();
    return SsdRowsSse2<16>([&](int y, __m128i* rec, __m128i* src) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction[y]));
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual[y]));
        const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual[y] + 8));
        *rec = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(p, zero), r0),
                                _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), r1));
        *src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * y));
    });
}

}  // namespace zx
