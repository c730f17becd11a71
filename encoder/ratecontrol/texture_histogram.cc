/*
 * Measures how busy one 16x16 luma macroblock is for the two rate models, with one shared body per
 * form working on the common Tm5CoreState part of either state. The public entries only locate the
 * macroblock and choose whether the quadrant means are summed: model A passes its quadrantMeanSum,
 * model B a null pointer. The variances are overwritten by each macroblock, while the histogram
 * and the mean sum are only added to here, so the caller must clear them when a new picture
 * starts.
 */
#include "encoder/ratecontrol/texture_histogram.h"

#include <emmintrin.h>

#include "base/simd.h"

namespace zx {

namespace {

// Plain form: everything from the samples; meanSum (model A) gets the four quadrant means.
void MbTexturePlain(const uint8_t* mb, uint32_t stride, Tm5CoreState* s, double* meanSum) {
    uint8_t px[16][16];
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) px[r][c] = mb[static_cast<size_t>(r) * stride + c];
    for (int q = 0; q < 4; ++q) {
        const int r0 = 8 * (q >> 1), c0 = 8 * (q & 1);
        uint32_t sum = 0;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) sum += px[r0 + r][c0 + c];
        // Rounds to nearest: a sum of 6432 over 64 samples (100.5) gives (6432 + 32) >> 6 = 101.
        // The deviations are taken from this whole number, so the result can lie slightly above
        // the true variance.
        const int m = static_cast<int>((sum + 32) >> 6);
        uint32_t v = 0;
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                const int d = px[r0 + r][c0 + c] - m;
                v += static_cast<uint32_t>(d * d);
            }
        }
        s->quadrantVariance[q] = static_cast<float>((v + 32) >> 6);
        if (meanSum) *meanSum += m;
    }
    for (int b = 0; b < 16; ++b) {
        const int r0 = 4 * (b >> 2), c0 = 4 * (b & 3);
        uint32_t sum = 0;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) sum += px[r0 + r][c0 + c];
        const int m = static_cast<int>((sum + 8) >> 4);
        uint32_t v = 0;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                const int d = px[r0 + r][c0 + c] - m;
                v += static_cast<uint32_t>(d * d);
                // A deviation lies in -255..255, so the offset maps it to bins 0..510, and a
                // sample equal to its block's mean counts in bin 255.
                ++s->deviationHistogram[d + 255];
            }
        }
        s->blockVariance[b] = (v + 8) >> 4;
    }
}

// The four 4x4 blocks of rows stripRow .. stripRow + 3.
void StripSse2(const uint8_t* mb, uint32_t stride, Tm5CoreState* s, uint32_t stripRow) {
    const __m128i ones = _mm_set1_epi16(1);
    __m128i row[4];
    __m128i sumLo = _mm_setzero_si128(), sumHi = _mm_setzero_si128();
    __m128i sqLo = _mm_setzero_si128(), sqHi = _mm_setzero_si128();
    for (int r = 0; r < 4; ++r) {
        row[r] = simd::Load16(mb + static_cast<size_t>(stripRow + r) * stride);
        const __m128i lo = simd::WidenLo(row[r]);
        const __m128i hi = simd::WidenHi(row[r]);
        // Four rows of 8-bit samples add up to at most 1020 per column, which fits the 16-bit
        // lanes.
        sumLo = _mm_add_epi16(sumLo, lo);
        sumHi = _mm_add_epi16(sumHi, hi);
        sqLo = _mm_add_epi32(sqLo, _mm_madd_epi16(lo, lo));  // column pairs 0-1 .. 6-7
        sqHi = _mm_add_epi32(sqHi, _mm_madd_epi16(hi, hi));
    }
    alignas(16) int32_t sums[8];
    alignas(16) int32_t squares[8];
    // Multiplying by one and adding neighbours turns eight column sums into four pair sums, so
    // block c of the strip owns entries 2c and 2c + 1 of both arrays.
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), _mm_madd_epi16(sumLo, ones));
    _mm_store_si128(reinterpret_cast<__m128i*>(sums + 4), _mm_madd_epi16(sumHi, ones));
    _mm_store_si128(reinterpret_cast<__m128i*>(squares), sqLo);
    _mm_store_si128(reinterpret_cast<__m128i*>(squares + 4), sqHi);
    alignas(16) uint8_t samples[4][16];
    for (int r = 0; r < 4; ++r) _mm_store_si128(reinterpret_cast<__m128i*>(samples[r]), row[r]);
    for (int c = 0; c < 4; ++c) {
        const uint32_t sum = static_cast<uint32_t>(sums[2 * c] + sums[2 * c + 1]);
        const uint32_t sq = static_cast<uint32_t>(squares[2 * c] + squares[2 * c + 1]);
        // Must round exactly as the plain form does, or the histogram bins differ. Eight samples
        // of 10 and eight of 13 give sum 184, sq 2152 and m 12, so v = 2152 - 4416 + 2304 = 40.
        // The unsigned subtraction may wrap on the way, but the last term brings it back.
        const uint32_t m = (sum + 8) >> 4;
        // sum (x - m)^2 = sum x^2 - 2 m sum x + 16 m^2, exactly.
        const uint32_t v = sq - 2 * m * sum + 16 * m * m;
        // stripRow is also the index of the strip's first block: row 4 starts block 4, row 8 block
        // 8.
        s->blockVariance[stripRow + c] = (v + 8) >> 4;
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                ++s->deviationHistogram[samples[r][4 * c + k] - static_cast<int>(m) + 255];
    }
}

// Takes the quadrant figures from stats, four consecutive entries per macroblock, so stats must
// already be filled for this picture.
void MbTextureSse2(const uint8_t* mb, uint32_t stride, Tm5CoreState* s, uint32_t mbIndex,
                   const MbStats* stats, double* meanSum) {
    if (meanSum)
        for (int q = 0; q < 4; ++q) *meanSum += stats->blockMean8x8[4 * mbIndex + q];
    for (int q = 0; q < 4; ++q)
        s->quadrantVariance[q] = static_cast<float>(stats->blockVariance8x8[4 * mbIndex + q]);
    for (uint32_t strip = 0; strip < 16; strip += 4) StripSse2(mb, stride, s, strip);
}

const uint8_t* At(const uint8_t* plane, uint32_t stride, uint32_t y, uint32_t x) {
    return plane + static_cast<size_t>(y) * stride + x;
}

}  // namespace

// The unnamed parameter is the quadrant size; it is ignored because the bodies are written for 8.
void MbTextureHistogramA(const uint8_t* plane, uint32_t stride, uint32_t y, uint32_t x, uint32_t,
                         RateModelAState* state) {
    MbTexturePlain(At(plane, stride, y, x), stride, state, &state->quadrantMeanSum);
}

void MbTextureHistogramASse2(const uint8_t* plane, uint32_t stride, uint32_t y, uint32_t x,
                             uint32_t, RateModelAState* state, uint32_t mbIndex,
                             const MbStats* stats) {
    MbTextureSse2(At(plane, stride, y, x), stride, state, mbIndex, stats, &state->quadrantMeanSum);
}

void MbTextureHistogramB(const uint8_t* plane, uint32_t stride, uint32_t y, uint32_t x, uint32_t,
                         RateModelBState* state) {
    MbTexturePlain(At(plane, stride, y, x), stride, state, nullptr);
}

void MbTextureHistogramBSse2(const uint8_t* plane, uint32_t stride, uint32_t y, uint32_t x,
                             uint32_t, RateModelBState* state, uint32_t mbIndex,
                             const MbStats* stats) {
    MbTextureSse2(At(plane, stride, y, x), stride, state, mbIndex, stats, nullptr);
}

// Leaves the quadrant variances alone; a whole macroblock takes four calls, with stripRow 0, 4, 8
// and 12.
void TextureHistogram(const uint8_t* macroblock, uint32_t stride, RateModelBState* state,
                      uint32_t stripRow) {
    StripSse2(macroblock, stride, state, stripRow);
}

// Does not touch quadrantMeanSum, although the state is model A's.
void TextureHistogramA(const uint8_t* macroblock, uint32_t stride, RateModelAState* state,
                       uint32_t stripRow) {
    StripSse2(macroblock, stride, state, stripRow);
}

}  // namespace zx
