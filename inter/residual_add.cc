/*
 * Adds a macroblock's residual to the prediction already in the destination, luma and interleaved
 * chroma separately. AddResidualMb picks the plain or SSE2 row kernel once for both planes, and
 * the two give identical samples.
 */
#include "inter/residual_add.h"

#include <emmintrin.h>

namespace zx {

namespace {

inline uint8_t AddClip(uint8_t p, int16_t d) {
    // The sum wraps before the clip, as _mm_add_epi16 does: 200 + 100 gives 255, but 1 + 32767
    // wraps to -32768 and gives 0.
    const int16_t s = static_cast<int16_t>(static_cast<uint16_t>(p + static_cast<uint16_t>(d)));
    return static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
}

inline void AddRowSse2(uint8_t* dst, const int16_t* residual, __m128i zero) {
    // The aligned load and store fault on a misaligned dst, so pitch must be a multiple of 16 too;
    // residual may be unaligned.
    const __m128i p = _mm_load_si128(reinterpret_cast<const __m128i*>(dst));
    const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(p, zero),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual)));
    const __m128i hi =
        _mm_add_epi16(_mm_unpackhi_epi8(p, zero),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8)));
    // Signed-to-unsigned saturation does the 0..255 clip of AddClip.
    _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(lo, hi));
}

}  // namespace

void AddResidualRows16Plain(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t rows) {
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* d = dst + r * pitch;
        // Residual rows are packed 16 apart, whatever the pitch.
        const int16_t* s = residual + 16 * r;
        for (int i = 0; i < 16; ++i) d[i] = AddClip(d[i], s[i]);
    }
}

void AddResidualRows16Sse2(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t rows) {
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t r = 0; r < rows; ++r) AddRowSse2(dst + r * pitch, residual + 16 * r, zero);
}

void AddResidualRows16(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t rows) {
    // An odd last row is left untouched: 7 rows process 6.
    AddResidualRows16Plain(dst, pitch, residual, 2 * (rows / 2));
}

void AddResidualMb(SliceMbContext* /*ctx*/, const int16_t* const residual[3],
                   const MbDestination* dst) {
    const bool simd = SimdOn();
    if (residual[0]) {
        (simd ? AddResidualRows16Sse2 : AddResidualRows16Plain)(dst->luma, dst->lumaPitch,
                                                                residual[0], 16);
    }
    if (residual[2]) {
        if (simd) {
            AddResidualRows16Sse2(dst->chroma, dst->chromaPitch, residual[2], 8);
        } else {
            AddResidualRows16(dst->chroma, dst->chromaPitch, residual[2], 8);
        }
    }
}

}  // namespace zx
