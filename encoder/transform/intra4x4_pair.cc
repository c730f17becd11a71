// Paired-mode intra 4x4 residual.
#include "encoder/transform/intra4x4_pair.h"

#include <emmintrin.h>

#include "encoder/transform/intra_luma_pred.h"

namespace zx {

// Predicts one 4x4 block in two modes through the single-mode SSE2 predictor, then subtracts row
// by row so that each eight-lane row of out carries both residuals side by side. The source comes
// from sourcePair, already widened and doubled, so the residuals the predictor forms itself go to
// a scratch array and are dropped.
void PredictIntra4x4Residual(const uint8_t* block, uint32_t stride, const int16_t sourcePair[32],
                             int16_t out[32], const IntraAvailability* availability, uint32_t first,
                             uint32_t second) {
    // The zero fill matters when second is above 8: no second prediction is made then, and
    // subtracting zeros leaves the source in lanes 4..7.
    alignas(16) uint8_t pred[2][16] = {};
    alignas(16) int16_t unused[16];
    PredictIntra4x4ByModeSse2(block, stride, pred[0], unused, availability, first);
    if (second <= 8)
        PredictIntra4x4ByModeSse2(block, stride, pred[1], unused, availability, second);
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 4; ++r) {
        // Row r of both predictions: the first mode's four samples, then the second's.
        const int32_t a = static_cast<int32_t>(pred[0][4 * r] | pred[0][4 * r + 1] << 8 |
                                               pred[0][4 * r + 2] << 16 |
                                               static_cast<uint32_t>(pred[0][4 * r + 3]) << 24);
        const int32_t b = static_cast<int32_t>(pred[1][4 * r] | pred[1][4 * r + 1] << 8 |
                                               pred[1][4 * r + 2] << 16 |
                                               static_cast<uint32_t>(pred[1][4 * r + 3]) << 24);
        const __m128i p =
            _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)), zero);
        const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(sourcePair + 8 * r));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 8 * r), _mm_sub_epi16(s, p));
    }
}

}  // namespace zx
