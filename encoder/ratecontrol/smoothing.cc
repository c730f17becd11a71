// Picture smoothing: the gradient weights, the row filter in plain and SSE2 forms, and the
// one-sweep pipeline that runs every pass a few rows behind the one before.
#include "encoder/ratecontrol/smoothing.h"

#include <cstdlib>
#include <cstring>

namespace zx {

namespace {

// A product rounded to a multiple of 256.
inline uint32_t Round256(uint32_t v) { return (v + 128) & ~0xFFu; }

// Column k's weight sum and rounded weighted sample sum.
struct ColumnTerms {
    uint32_t s;
    uint32_t t;
};
inline ColumnTerms Column(const uint16_t* wA, const uint16_t* wC, const uint16_t* wB,
                          const uint8_t* a, const uint8_t* c, const uint8_t* b, uint32_t k) {
    return {uint32_t{wA[k]} + wC[k] + wB[k], Round256(uint32_t{wA[k]} * a[k]) +
                                                 Round256(uint32_t{wC[k]} * c[k]) +
                                                 Round256(uint32_t{wB[k]} * b[k])};
}

inline uint8_t FilterOutput(uint32_t sumT, uint32_t sumS, uint8_t centre) {
    return static_cast<uint8_t>((sumT + 16384 + Round256((32768 - sumS) * centre)) >> 15);
}

// 32-bit products of eight u16 lanes, each rounded to a multiple of 256.
inline void RoundedProducts(__m128i w, __m128i s, __m128i& lo, __m128i& hi) {
    const __m128i pl = _mm_mullo_epi16(w, s);
    const __m128i ph = _mm_mulhi_epu16(w, s);
    const __m128i bias = _mm_set1_epi32(128);
    const __m128i mask = _mm_set1_epi32(static_cast<int32_t>(0xFFFFFF00u));
    lo = _mm_and_si128(_mm_add_epi32(_mm_unpacklo_epi16(pl, ph), bias), mask);
    hi = _mm_and_si128(_mm_add_epi32(_mm_unpackhi_epi16(pl, ph), bias), mask);
}

}  // namespace

void SmoothRowGradientWeights(const uint8_t* a, const uint8_t* c, const uint8_t* b,
                              uint16_t* weights, uint32_t width) {
    for (uint32_t x = 1; x + 1 < width; ++x) {
        const int32_t gx =
            (a[x + 1] + 2 * c[x + 1] + b[x + 1]) - (a[x - 1] + 2 * c[x - 1] + b[x - 1]);
        const int32_t gy = (a[x - 1] + 2 * a[x] + a[x + 1]) - (b[x - 1] + 2 * b[x] + b[x + 1]);
        weights[x] = GradientWeightTable[static_cast<uint32_t>(std::abs(gx) + std::abs(gy))];
    }
    weights[0] = weights[1];
    weights[width - 1] = weights[width - 2];
}

void FillWeightRow(uint16_t strength, uint16_t* weights, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) weights[x] = strength;
}

void SmoothRowFilterPlain(const uint16_t* wA, const uint16_t* wC, const uint16_t* wB,
                          const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                          uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t sumS = 0, sumT = 0;
        // Columns outside the row are left out of the window, not replaced.
        const uint32_t first = x > 0 ? x - 1 : 0;
        const uint32_t last = x + 1 < width ? x + 1 : x;
        for (uint32_t k = first; k <= last; ++k) {
            const ColumnTerms t = Column(wA, wC, wB, a, c, b, k);
            sumS += t.s;
            sumT += t.t;
        }
        out[x] = FilterOutput(sumT, sumS, c[x]);
    }
}

// The row in chunks: the column terms of a chunk (and one column either side, zero outside the
// row, which leaves a missing column out of the window) go to small arrays, eight columns at a
// time; the outputs then add three neighbouring terms with unaligned loads.
void SmoothRowFilterSse2(const uint16_t* wA, const uint16_t* wC, const uint16_t* wB,
                         const uint8_t* a, const uint8_t* c, const uint8_t* b, uint8_t* out,
                         uint32_t width) {
    constexpr uint32_t kChunk = 256;
    uint32_t terms[kChunk + 2];
    uint16_t sums[kChunk + 2];
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t x0 = 0; x0 < width; x0 += kChunk) {
        const uint32_t n = width - x0 < kChunk ? width - x0 : kChunk;
        // Entry i holds column x0 - 1 + i.
        uint32_t i = 0;
        if (x0 == 0) {
            terms[0] = 0;
            sums[0] = 0;
            i = 1;
        }
        const uint32_t end = x0 + n < width ? n + 2 : n + 1;
        for (; i + 8 <= end; i += 8) {
            const uint32_t k = x0 - 1 + i;
            const __m128i wa = simd::Load16(wA + k), wc = simd::Load16(wC + k),
                          wb = simd::Load16(wB + k);
            __m128i l0, h0, l1, h1, l2, h2;
            RoundedProducts(wa, simd::WidenLo(simd::Load8(a + k)), l0, h0);
            RoundedProducts(wc, simd::WidenLo(simd::Load8(c + k)), l1, h1);
            RoundedProducts(wb, simd::WidenLo(simd::Load8(b + k)), l2, h2);
            simd::Store16(terms + i, _mm_add_epi32(_mm_add_epi32(l0, l1), l2));
            simd::Store16(terms + i + 4, _mm_add_epi32(_mm_add_epi32(h0, h1), h2));
            simd::Store16(sums + i, _mm_add_epi16(_mm_add_epi16(wa, wc), wb));
        }
        for (; i < end; ++i) {
            const ColumnTerms t = Column(wA, wC, wB, a, c, b, x0 - 1 + i);
            terms[i] = t.t;
            sums[i] = static_cast<uint16_t>(t.s);
        }
        if (end == n + 1) {
            terms[n + 1] = 0;
            sums[n + 1] = 0;
        }
        const __m128i half = _mm_set1_epi32(16384);
        const __m128i whole = _mm_set1_epi16(static_cast<int16_t>(0x8000));
        uint32_t j = 0;
        for (; j + 8 <= n; j += 8) {
            const __m128i s =
                _mm_add_epi16(_mm_add_epi16(simd::Load16(sums + j), simd::Load16(sums + j + 1)),
                              simd::Load16(sums + j + 2));
            const __m128i tLo =
                _mm_add_epi32(_mm_add_epi32(simd::Load16(terms + j), simd::Load16(terms + j + 1)),
                              simd::Load16(terms + j + 2));
            const __m128i tHi = _mm_add_epi32(
                _mm_add_epi32(simd::Load16(terms + j + 4), simd::Load16(terms + j + 5)),
                simd::Load16(terms + j + 6));
            __m128i rLo, rHi;
            RoundedProducts(_mm_sub_epi16(whole, s), simd::WidenLo(simd::Load8(c + x0 + j)), rLo,
                            rHi);
            const __m128i oLo = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(tLo, half), rLo), 15);
            const __m128i oHi = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(tHi, half), rHi), 15);
            simd::Store8(out + x0 + j, _mm_packus_epi16(_mm_packs_epi32(oLo, oHi), zero));
        }
        for (; j < n; ++j) {
            const uint32_t sumS = uint32_t{sums[j]} + sums[j + 1] + sums[j + 2];
            const uint32_t sumT = terms[j] + terms[j + 1] + terms[j + 2];
            out[x0 + j] = FilterOutput(sumT, sumS, c[x0 + j]);
        }
    }
}

void SmoothPicturePasses(SmoothScratch* scratch, uint8_t* src, uint16_t width, uint16_t height,
                         uint16_t srcStride, uint8_t gradientPasses, const uint16_t* strengths) {
    uint32_t constantPasses = 0;
    if (strengths) {
        while (strengths[constantPasses] >= kSmoothStrengthMin &&
               strengths[constantPasses] <= kSmoothStrengthMax)
            ++constantPasses;
    }
    const uint32_t passes = gradientPasses + constantPasses;
    const uint32_t w = width, h = height;
    if (passes == 0 || w < 3 || h < 4 || !src || !scratch || !scratch->weights ||
        !scratch->planeA || !scratch->planeB)
        return;
    const SmoothRowFilterFn filter = Pick(kSmoothRowFilterPair);
    uint8_t* const planes[2] = {scratch->planeA, scratch->planeB};
    const auto input = [&](uint32_t p, uint32_t row) -> const uint8_t* {
        return p == 0 ? src + size_t{row} * srcStride : planes[(p - 1) & 1] + size_t{row} * w;
    };
    // The last of two or more passes writes the picture: by then the first pass is at least
    // three rows further down. A single pass goes through planeA and is copied back.
    const auto output = [&](uint32_t p, uint32_t row) -> uint8_t* {
        return p + 1 == passes && passes > 1 ? src + size_t{row} * srcStride
                                             : planes[p & 1] + size_t{row} * w;
    };
    const auto weights = [&](uint32_t row) { return scratch->weights + size_t{row} * w; };
    // Output row y of pass p from sample rows (sa, sc, sb) and weight rows (wa, wc, wb).
    const auto filterRow = [&](uint32_t p, uint32_t y, uint32_t sa, uint32_t sc, uint32_t sb,
                               uint32_t wa, uint32_t wc, uint32_t wb) {
        filter(weights(wa), weights(wc), weights(wb), input(p, sa), input(p, sc), input(p, sb),
               output(p, y), w);
    };
    // Step t runs stage s on row t - s: stage 2p the weights of pass p, stage 2p + 1 its output.
    const uint32_t steps = h + 2 * passes - 3;
    for (uint32_t t = 1; t <= steps; ++t) {
        const uint32_t stages = 2 * passes < t ? 2 * passes : t;
        for (uint32_t s = 0; s < stages; ++s) {
            const uint32_t y = t - s;
            if (y > h - 2) continue;
            const uint32_t p = s / 2;
            if (s % 2 == 0) {
                if (p < gradientPasses) {
                    SmoothRowGradientWeights(input(p, y - 1), input(p, y), input(p, y + 1),
                                             weights(y), w);
                } else {
                    FillWeightRow(strengths[p - gradientPasses], weights(y), w);
                }
                continue;
            }
            if (y == 1) {
                filterRow(p, 0, 0, 0, 1, 1, 1, 1);
                filterRow(p, 1, 0, 1, 2, 1, 1, 2);
            } else if (y == h - 2) {
                filterRow(p, y, y - 1, y, y + 1, y - 1, y, y);
            } else {
                filterRow(p, y, y - 1, y, y + 1, y - 1, y, y + 1);
            }
            if (y == h - 2) filterRow(p, h - 1, h - 2, h - 1, h - 1, h - 2, h - 2, h - 2);
        }
    }
    if (passes == 1) {
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(src + size_t{y} * srcStride, planes[0] + size_t{y} * w, w);
    }
}

}  // namespace zx
