// SAD and averaging kernels of the motion searches, plain and SSE2 forms side by side.
#include "encoder/motion/sad.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstdlib>

namespace zx {

namespace {

inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i LoadAligned(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline uint32_t Lane(__m128i v, int i) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(i ? _mm_srli_si128(v, 8) : v));
}
inline uint32_t AbsDiff(uint8_t a, uint8_t b) { return a > b ? a - b : b - a; }

}  // namespace

uint32_t Sad16x16(const uint8_t* a, const uint8_t* b) {
    uint32_t sum = 0;
    for (int i = 0; i < 256; ++i) sum += AbsDiff(a[i], b[i]);
    return sum;
}

uint32_t Sad16x16Sse2(const uint8_t* a, const uint8_t* b) {
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r)
        acc = _mm_add_epi32(acc, _mm_sad_epu8(LoadAligned(a + 16 * r), LoadAligned(b + 16 * r)));
    return Lane(acc, 0) + Lane(acc, 1);
}

void AverageBlocks16(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint16_t size) {
    const int w = size & 0xFF, h = size >> 8;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; c += 4) {
            for (int k = c; k < c + 4 && k < w; ++k) {
                const int i = 16 * r + k;
                dst[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
            }
        }
    }
}

uint32_t SadMvCostC(const uint8_t* pitched, uint32_t pitch, const uint8_t* contiguous,
                    uint16_t size) {
    const int w = size & 0xFF, h = size >> 8;
    uint32_t sum = 0;
    for (int r = 0; r < h; r += 2) {
        for (int k = r; k < r + 2 && k < h; ++k) {
            const uint8_t* p = pitched + ptrdiff_t{k} * pitch;
            for (int c = 0; c < w; ++c) sum += AbsDiff(p[c], contiguous[16 * k + c]);
        }
    }
    return sum;
}

uint32_t SadMvCostSse2(const uint8_t* pitched, uint32_t pitch, const uint8_t* contiguous,
                       uint16_t size) {
    const int w = size & 0xFF, h = size >> 8;
    const __m128i mask = w == 4 ? _mm_cvtsi32_si128(-1) : _mm_set1_epi8(-1);
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < h; ++r) {
        const __m128i p = _mm_and_si128(Load(pitched + ptrdiff_t{r} * pitch), mask);
        const __m128i q = _mm_and_si128(LoadAligned(contiguous + 16 * r), mask);
        acc = _mm_add_epi32(acc, _mm_sad_epu8(p, q));
    }
    return w == 16 ? Lane(acc, 0) + Lane(acc, 1) : Lane(acc, 0);
}

void SadSubblocks16x16C(const uint8_t* pitched, uint32_t pitch, const uint8_t* contiguous,
                        int16_t out[16]) {
    for (int i = 0; i < 16; ++i) {
        const int y0 = 8 * (i / 8) + 4 * ((i / 2) % 2);
        const int x0 = 8 * ((i / 4) % 2) + 4 * (i % 2);
        uint32_t sum = 0;
        for (int y = y0; y < y0 + 4; ++y) {
            for (int x = x0; x < x0 + 4; ++x)
                sum += AbsDiff(pitched[ptrdiff_t{y} * pitch + x], contiguous[16 * y + x]);
        }
        out[i] = static_cast<int16_t>(sum);
    }
}

namespace {

template <bool kAligned>
void SadSubblocksSse2(const uint8_t* pitched, uint32_t pitch, const uint8_t* contiguous,
                      int16_t out[16]) {
    // Columns 0-3 with 8-11, and 4-7 with 12-15: each 8-byte SAD lane then sums one 4x4 block.
    const __m128i maskA = _mm_set_epi32(0, -1, 0, -1);
    const __m128i maskB = _mm_set_epi32(-1, 0, -1, 0);
    // Row band b (4 rows): the blocks at columns 0, 4, 8, 12 of that band.
    static constexpr int kSlot[4][4] = {
        {0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};
    alignas(16) int16_t v[16];
    for (int band = 0; band < 4; ++band) {
        __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
        for (int r = 4 * band; r < 4 * band + 4; ++r) {
            const auto* row = reinterpret_cast<const __m128i*>(pitched + ptrdiff_t{r} * pitch);
            const __m128i p = kAligned ? _mm_load_si128(row) : _mm_loadu_si128(row);
            const __m128i q = LoadAligned(contiguous + 16 * r);
            const __m128i d = _mm_or_si128(_mm_subs_epu8(p, q), _mm_subs_epu8(q, p));
            a = _mm_add_epi32(a, _mm_sad_epu8(_mm_and_si128(d, maskA), _mm_setzero_si128()));
            b = _mm_add_epi32(b, _mm_sad_epu8(_mm_and_si128(d, maskB), _mm_setzero_si128()));
        }
        v[kSlot[band][0]] = static_cast<int16_t>(Lane(a, 0));
        v[kSlot[band][1]] = static_cast<int16_t>(Lane(b, 0));
        v[kSlot[band][2]] = static_cast<int16_t>(Lane(a, 1));
        v[kSlot[band][3]] = static_cast<int16_t>(Lane(b, 1));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_load_si128(reinterpret_cast<__m128i*>(v)));
    _mm_store_si128(reinterpret_cast<__m128i*>(out + 8),
                    _mm_load_si128(reinterpret_cast<__m128i*>(v + 8)));
}

}  // namespace

void SadSubblocks16x16Sse2(const uint8_t* pitched, uint32_t pitch, const uint8_t* contiguous,
                           int16_t out[16]) {
    SadSubblocksSse2<true>(pitched, pitch, contiguous, out);
}

void SadSubblocks16x16UnalignedSse2(const uint8_t* pitched, uint32_t pitch,
                                    const uint8_t* contiguous, int16_t out[16]) {
    SadSubblocksSse2<false>(pitched, pitch, contiguous, out);
}

void QuadrantSad16x16(const uint8_t* a, const uint8_t* b, uint16_t out[4]) {
    for (int q = 0; q < 4; ++q) {
        const int y0 = 8 * (q / 2), x0 = 8 * (q % 2);
        uint32_t sum = 0;
        for (int y = y0; y < y0 + 8; ++y)
            for (int x = x0; x < x0 + 8; ++x) sum += AbsDiff(a[16 * y + x], b[16 * y + x]);
        out[q] = static_cast<uint16_t>(sum);
    }
}

}  // namespace zx
