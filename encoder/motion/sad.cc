// SAD and averaging kernels of the motion searches, plain and SSE2 forms side by side.
#include "encoder/motion/sad.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/simd.h"

namespace zx {

namespace {

// The block arrays the SAD kernels and their bounds fill (search_tables.h: kSadArrayCount).
constexpr uint32_t kSadArrayCountForBounds = 41;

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

void AverageBlocks16Plain(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint16_t size) {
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

void AverageBlocks16Sse2(uint8_t* dst, const uint8_t* a, const uint8_t* b, uint16_t size) {
    const int w = size & 0xFF, h = size >> 8;
    for (int r = 0; r < h; ++r) {
        const int i = 16 * r;
        if (w == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                             _mm_avg_epu8(Load(a + i), Load(b + i)));
        } else if (w == 8) {
            const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i));
            const __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_avg_epu8(x, y));
        } else {
            int32_t x, y;
            std::memcpy(&x, a + i, 4);
            std::memcpy(&y, b + i, 4);
            const int32_t m =
                _mm_cvtsi128_si32(_mm_avg_epu8(_mm_cvtsi32_si128(x), _mm_cvtsi32_si128(y)));
            std::memcpy(dst + i, &m, 4);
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

void SadBlocksX8Plain(const uint8_t* const blocks[8], uint32_t pitch, const uint8_t* contiguous,
                      uint16_t* out, size_t stride) {
    for (int j = 0; j < 8; ++j) {
        int16_t s[16];
        SadSubblocks16x16C(blocks[j], pitch, contiguous, s);
        const auto at = [&](int a) -> uint16_t& { return out[a * stride + j]; };
        const auto v = [&](int k) { return static_cast<uint32_t>(s[k]); };
        uint32_t b8[4];
        for (int q = 0; q < 4; ++q) {
            for (int k = 0; k < 4; ++k) at(25 + 4 * q + k) = static_cast<uint16_t>(v(4 * q + k));
            at(9 + 2 * q) = static_cast<uint16_t>(v(4 * q) + v(4 * q + 1));
            at(10 + 2 * q) = static_cast<uint16_t>(v(4 * q + 2) + v(4 * q + 3));
            at(17 + 2 * q) = static_cast<uint16_t>(v(4 * q) + v(4 * q + 2));
            at(18 + 2 * q) = static_cast<uint16_t>(v(4 * q + 1) + v(4 * q + 3));
            b8[q] = v(4 * q) + v(4 * q + 1) + v(4 * q + 2) + v(4 * q + 3);
            at(5 + q) = static_cast<uint16_t>(b8[q]);
        }
        at(0) = static_cast<uint16_t>(b8[0] + b8[1] + b8[2] + b8[3]);
        at(1) = static_cast<uint16_t>(b8[0] + b8[1]);
        at(2) = static_cast<uint16_t>(b8[2] + b8[3]);
        at(3) = static_cast<uint16_t>(b8[0] + b8[2]);
        at(4) = static_cast<uint16_t>(b8[1] + b8[3]);
    }
}

namespace {

// The four 4x4 SADs of rows 4b to 4b + 3 of one block as 32-bit words: columns 0, 8, 4, 12.
template <int kBand>
inline __m128i BandSads(const uint8_t* p, ptrdiff_t pitch, const __m128i* lo, const __m128i* hi) {
    const uint8_t* r = p + 4 * kBand * pitch;
    const __m128i r0 = Load(r), r1 = Load(r + pitch), r2 = Load(r + 2 * pitch),
                  r3 = Load(r + 3 * pitch);
    const __m128i a = _mm_add_epi32(_mm_sad_epu8(_mm_unpacklo_epi32(r0, r1), lo[2 * kBand]),
                                    _mm_sad_epu8(_mm_unpacklo_epi32(r2, r3), lo[2 * kBand + 1]));
    const __m128i b = _mm_add_epi32(_mm_sad_epu8(_mm_unpackhi_epi32(r0, r1), hi[2 * kBand]),
                                    _mm_sad_epu8(_mm_unpackhi_epi32(r2, r3), hi[2 * kBand + 1]));
    return _mm_or_si128(a, _mm_slli_epi64(b, 32));
}

// The 41 arrays of eight points from their sixteen 4x4 arrays s (block order): the 4x4 (25..40),
// 8x4 and 4x8 (9..24) arrays only when sub8x8, the latter through putPair; 8x8 (5..8) and
// larger through put.
template <typename Put, typename PutPair>
inline void PutArraysFrom4x4(const __m128i s[16], bool sub8x8, Put put, PutPair putPair) {
    __m128i q[4];
    for (int j = 0; j < 4; ++j) {
        const __m128i top = _mm_add_epi16(s[4 * j], s[4 * j + 1]);
        const __m128i bottom = _mm_add_epi16(s[4 * j + 2], s[4 * j + 3]);
        if (sub8x8) {
            for (int k = 0; k < 4; ++k) put(25 + 4 * j + k, s[4 * j + k]);
            putPair(9 + 2 * j, top);
            putPair(10 + 2 * j, bottom);
            putPair(17 + 2 * j, _mm_add_epi16(s[4 * j], s[4 * j + 2]));
            putPair(18 + 2 * j, _mm_add_epi16(s[4 * j + 1], s[4 * j + 3]));
        }
        q[j] = _mm_add_epi16(top, bottom);
        put(5 + j, q[j]);
    }
    const __m128i upper = _mm_add_epi16(q[0], q[1]), lower = _mm_add_epi16(q[2], q[3]);
    put(0, _mm_add_epi16(upper, lower));
    put(1, upper);
    put(2, lower);
    put(3, _mm_add_epi16(q[0], q[2]));
    put(4, _mm_add_epi16(q[1], q[3]));
}

}  // namespace

namespace {

// Rows 2q and 2q + 1 of the source interleaved by 4 bytes: each 8-byte SAD lane then covers two
// rows of one 4x4 block (columns 0 and 4 in lo, 8 and 12 in hi).
inline void InterleaveSource(const uint8_t* contiguous, __m128i lo[8], __m128i hi[8]) {
    for (int q = 0; q < 8; ++q) {
        const __m128i a = LoadAligned(contiguous + 32 * q),
                      b = LoadAligned(contiguous + 32 * q + 16);
        lo[q] = _mm_unpacklo_epi32(a, b);
        hi[q] = _mm_unpackhi_epi32(a, b);
    }
}

// The sixteen 4x4 SADs of each of eight blocks against the interleaved source: x[j] holds block
// j's 4x4 blocks 0, 4, 1, 5, 2, 6, 3, 7 and y[j] its 8, 12, 9, 13, 10, 14, 11, 15 (bands of four
// rows, columns 0, 8, 4, 12 within each).
inline void SubblockSadsX8(const uint8_t* const blocks[8], uint32_t pitch, const __m128i lo[8],
                           const __m128i hi[8], __m128i x[8], __m128i y[8]) {
    const auto rows = static_cast<ptrdiff_t>(pitch);
    for (int j = 0; j < 8; ++j) {
        const uint8_t* p = blocks[j];
        x[j] = _mm_packs_epi32(BandSads<0>(p, rows, lo, hi), BandSads<1>(p, rows, lo, hi));
        y[j] = _mm_packs_epi32(BandSads<2>(p, rows, lo, hi), BandSads<3>(p, rows, lo, hi));
    }
}

// The sixteen 4x4 arrays (block order; lane j for block j) from SubblockSadsX8's x and y.
inline void ArraysOfSubblockSads(__m128i x[8], __m128i y[8], __m128i s[16]) {
    static constexpr int kX[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    simd::Transpose8x8(x);
    simd::Transpose8x8(y);
    for (int m = 0; m < 8; ++m) {
        s[kX[m]] = x[m];
        s[8 + kX[m]] = y[m];
    }
}

}  // namespace

void SadBlocksX8Sse2(const uint8_t* const blocks[8], uint32_t pitch, const uint8_t* contiguous,
                     uint16_t* out, size_t stride) {
    __m128i lo[8], hi[8];
    InterleaveSource(contiguous, lo, hi);
    __m128i x[8], y[8], s[16];
    SubblockSadsX8(blocks, pitch, lo, hi, x, y);
    ArraysOfSubblockSads(x, y, s);
    const auto put = [&](int a, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + a * stride), v);
    };
    PutArraysFrom4x4(s, true, put, put);
}

void SadBlocksRowPlain(const uint8_t* row, uint32_t pitch, const uint8_t* contiguous, uint32_t cols,
                       uint16_t* out, size_t stride, uint16_t* rowMin) {
    for (uint32_t g = 0; g < cols; g += 8) {
        const uint8_t* blocks[8];
        for (uint32_t j = 0; j < 8; ++j) blocks[j] = row + g + j;
        SadBlocksX8Plain(blocks, pitch, contiguous, out + g, stride);
    }
    ArrayRowMinPlain(out, stride, 1, cols, rowMin);
    ArrayRowMinPlain(out + 25 * stride, stride, 16, cols, rowMin + 25);
    RowMinsFrom4x4(rowMin);
}

namespace {

// Arrays 0 to 8 of eight blocks whose samples sample(j, offset) gives (offset y x pitch + x).
template <typename Sample>
void LargeBlocksX8Plain(Sample sample, uint32_t pitch, const uint8_t* contiguous, uint16_t* out,
                        size_t stride) {
    for (int j = 0; j < 8; ++j) {
        uint32_t q[4];
        for (int k = 0; k < 4; ++k) {
            const int y0 = 8 * (k / 2), x0 = 8 * (k % 2);
            uint32_t sum = 0;
            for (int y = y0; y < y0 + 8; ++y)
                for (int x = x0; x < x0 + 8; ++x)
                    sum += AbsDiff(sample(j, ptrdiff_t{y} * pitch + x), contiguous[16 * y + x]);
            q[k] = sum;
            out[(5 + k) * stride + j] = static_cast<uint16_t>(sum);
        }
        out[j] = static_cast<uint16_t>(q[0] + q[1] + q[2] + q[3]);
        out[stride + j] = static_cast<uint16_t>(q[0] + q[1]);
        out[2 * stride + j] = static_cast<uint16_t>(q[2] + q[3]);
        out[3 * stride + j] = static_cast<uint16_t>(q[0] + q[2]);
        out[4 * stride + j] = static_cast<uint16_t>(q[1] + q[3]);
    }
}

// Arrays 0 to 8 from quadrant k of the eight blocks in qk.
inline void PutLargeArraysFromQuadrants(__m128i q0, __m128i q1, __m128i q2, __m128i q3,
                                        uint16_t* out, size_t stride) {
    const auto put = [&](int a, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + a * stride), v);
    };
    const __m128i upper = _mm_add_epi16(q0, q1), lower = _mm_add_epi16(q2, q3);
    put(0, _mm_add_epi16(upper, lower));
    put(1, upper);
    put(2, lower);
    put(3, _mm_add_epi16(q0, q2));
    put(4, _mm_add_epi16(q1, q3));
    put(5, q0);
    put(6, q1);
    put(7, q2);
    put(8, q3);
}

// Arrays 0 to 8 from each block's quadrant SADs, x[j] holding block j's quadrants 0, 2, 1, 3 as
// its low four 16-bit values.
inline void PutLargeArrays(const __m128i x[8], uint16_t* out, size_t stride) {
    // Quadrant k of every block together: a transpose of the low halves.
    const __m128i a0 = _mm_unpacklo_epi16(x[0], x[1]), a1 = _mm_unpacklo_epi16(x[2], x[3]);
    const __m128i a2 = _mm_unpacklo_epi16(x[4], x[5]), a3 = _mm_unpacklo_epi16(x[6], x[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi32(a2, a3), b3 = _mm_unpackhi_epi32(a2, a3);
    const __m128i q0 = _mm_unpacklo_epi64(b0, b2), q2 = _mm_unpackhi_epi64(b0, b2);
    const __m128i q1 = _mm_unpacklo_epi64(b1, b3), q3 = _mm_unpackhi_epi64(b1, b3);
    PutLargeArraysFromQuadrants(q0, q1, q2, q3, out, stride);
}

// The same in SSE2, row(j, r) the 16 samples of row r of block j, block by block (two pointers
// per block held at a time, for rows of two operands). The sums (at most 16320) are added with
// unsigned saturation, which never saturates and keeps the compiler from re-associating them
// into a tree that spills.
template <typename RowOf>
void LargeBlocksByBlockX8Sse2(RowOf row, const uint8_t* contiguous, uint16_t* out, size_t stride) {
    // Per block: its quadrants 0, 2, 1, 3 as the low four 16-bit values of x[j].
    __m128i x[8];
    for (int j = 0; j < 8; ++j) {
        __m128i top = _mm_setzero_si128(), bottom = _mm_setzero_si128();
        for (int r = 0; r < 8; ++r) {
            top = _mm_adds_epu16(top, _mm_sad_epu8(row(j, r), LoadAligned(contiguous + 16 * r)));
            bottom = _mm_adds_epu16(
                bottom, _mm_sad_epu8(row(j, r + 8), LoadAligned(contiguous + 16 * r + 128)));
        }
        const __m128i w = _mm_or_si128(top, _mm_slli_epi64(bottom, 32));
        x[j] = _mm_packs_epi32(w, w);
    }
    PutLargeArrays(x, out, stride);
}

// Arrays 0 to 8 from the two halves' sums, top[i] holding quadrants 0 and 1 of blocks 2i and
// 2i + 1 as dwords 0 to 3, bottom[i] their quadrants 2 and 3 (see MergeBlockPairs).
inline void PutLargeArraysFromHalves(const __m128i top[4], const __m128i bottom[4], uint16_t* out,
                                     size_t stride) {
    __m128i w[4];
    for (int i = 0; i < 4; ++i) w[i] = _mm_packs_epi32(top[i], bottom[i]);
    // Dword i of w[k]: quadrant i of blocks 2k and 2k + 1.
    const __m128i l0 = _mm_unpacklo_epi32(w[0], w[1]), l1 = _mm_unpacklo_epi32(w[2], w[3]);
    const __m128i h0 = _mm_unpackhi_epi32(w[0], w[1]), h1 = _mm_unpackhi_epi32(w[2], w[3]);
    const __m128i q0 = _mm_unpacklo_epi64(l0, l1), q1 = _mm_unpackhi_epi64(l0, l1);
    const __m128i q2 = _mm_unpacklo_epi64(h0, h1), q3 = _mm_unpackhi_epi64(h0, h1);
    PutLargeArraysFromQuadrants(q0, q1, q2, q3, out, stride);
}

// Block pairs' sums in half the registers: each block's sums sit in the low 32 bits of a 64-bit
// lane, as the SAD instruction leaves them, so the odd block's go into the even one's upper bits.
inline void MergeBlockPairs(const __m128i acc[8], __m128i merged[4]) {
    for (int i = 0; i < 4; ++i)
        merged[i] = _mm_or_si128(acc[2 * i], _mm_slli_epi64(acc[2 * i + 1], 32));
}

// The same row by row: one source row is held against the eight blocks' rows, eight sums at a
// time. row(j, r) is called in order of r, then of j.
template <typename RowOf>
void LargeBlocksX8Sse2(RowOf row, const uint8_t* contiguous, uint16_t* out, size_t stride) {
    const auto half = [&](int h, __m128i merged[4]) {
        __m128i acc[8];
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            const __m128i s = LoadAligned(contiguous + 16 * (8 * h + r));
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) {
                const __m128i d = _mm_sad_epu8(row(j, 8 * h + r), s);
                acc[j] = r ? _mm_adds_epu16(acc[j], d) : d;
            }
        }
        MergeBlockPairs(acc, merged);
    };
    __m128i top[4], bottom[4];
    half(0, top);
    half(1, bottom);
    PutLargeArraysFromHalves(top, bottom, out, stride);
}

}  // namespace

void SadLargeBlocksX8Plain(const uint8_t* const blocks[8], uint32_t pitch,
                           const uint8_t* contiguous, uint16_t* out, size_t stride) {
    LargeBlocksX8Plain([&](int j, ptrdiff_t o) { return blocks[j][o]; }, pitch, contiguous, out,
                       stride);
}

void SadLargeBlocksX8Sse2(const uint8_t* const blocks[8], uint32_t pitch, const uint8_t* contiguous,
                          uint16_t* out, size_t stride) {
    const auto rows = static_cast<ptrdiff_t>(pitch);
    LargeBlocksX8Sse2([&](int j, int r) { return Load(blocks[j] + r * rows); }, contiguous, out,
                      stride);
}

void SadLargeBlocksRowX8Plain(const uint8_t* row, uint32_t pitch, const uint8_t* contiguous,
                              uint16_t* out, size_t stride) {
    LargeBlocksX8Plain([&](int j, ptrdiff_t o) { return row[j + o]; }, pitch, contiguous, out,
                       stride);
}

void SadLargeBlocksRowX8Sse2(const uint8_t* row, uint32_t pitch, const uint8_t* contiguous,
                             uint16_t* out, size_t stride) {
    // The blocks sit one sample apart: a row of all eight from one pointer at constant offsets,
    // stepped a row on after the last block (rows are taken in order), so a row costs one add.
    const auto one = static_cast<ptrdiff_t>(pitch);
    const uint8_t* p = row;
    LargeBlocksX8Sse2(
        [&](int j, int) {
            const __m128i v = Load(p + j);
            if (j == 7) p += one;
            return v;
        },
        contiguous, out, stride);
}

void SadLargeBlocksAvgX8Plain(const uint8_t* const a[8], const uint8_t* const b[8], uint32_t pitch,
                              const uint8_t* contiguous, uint16_t* out, size_t stride) {
    LargeBlocksX8Plain(
        [&](int j, ptrdiff_t o) { return static_cast<uint8_t>((a[j][o] + b[j][o] + 1) >> 1); },
        pitch, contiguous, out, stride);
}

void SadLargeBlocksAvgX8Sse2(const uint8_t* const a[8], const uint8_t* const b[8], uint32_t pitch,
                             const uint8_t* contiguous, uint16_t* out, size_t stride) {
    const auto rows = static_cast<ptrdiff_t>(pitch);
    LargeBlocksByBlockX8Sse2(
        [&](int j, int r) { return _mm_avg_epu8(Load(a[j] + r * rows), Load(b[j] + r * rows)); },
        contiguous, out, stride);
}

void SumBlocks4x4WindowPlain(const uint8_t* ref, uint32_t stride, uint32_t cols, uint32_t rows,
                             uint16_t* out, uint32_t outPitch) {
    const uint32_t padded = (cols + 7) & ~7u;
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < padded; ++x) {
            uint32_t sum = 0;
            if (x < cols) {
                for (uint32_t i = 0; i < 4; ++i)
                    for (uint32_t j = 0; j < 4; ++j) sum += ref[ptrdiff_t{y + i} * stride + x + j];
            }
            out[size_t{y} * outPitch + x] = static_cast<uint16_t>(sum);
        }
    }
}

namespace {

// The sums of one strip of n outputs (13 <= n, n + 3 <= kSumStripMaxWidth): writes exactly
// out[y x outPitch + x] for x < n, the last vector ending at n.
constexpr uint32_t kSumStripMaxWidth = 256;

void SumBlocks4x4StripSse2(const uint8_t* ref, uint32_t stride, uint32_t n, uint32_t rows,
                           uint16_t* out, uint32_t outPitch) {
    // Per row: the vertical sums of four rows over the n + 3 columns read (16 at a time, the
    // last 16 ending at the last column), then four neighbouring vertical sums per output.
    const uint32_t width = n + 3;
    alignas(16) uint16_t v[kSumStripMaxWidth];
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* r = ref + ptrdiff_t{y} * stride;
        for (uint32_t o = 0; o < width; o += 16) {
            const uint32_t at = o + 16 <= width ? o : width - 16;
            __m128i lo = zero, hi = zero;
            for (uint32_t i = 0; i < 4; ++i) {
                const __m128i b = Load(r + ptrdiff_t{i} * stride + at);
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(b, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(b, zero));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + at), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + at + 8), hi);
        }
        uint16_t* o = out + size_t{y} * outPitch;
        const auto at = [&](uint32_t x) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
        };
        for (uint32_t x = 0; x < n; x += 8) {
            const uint32_t c = x + 8 <= n ? x : n - 8;
            const __m128i sum =
                _mm_add_epi16(_mm_add_epi16(at(c), at(c + 1)), _mm_add_epi16(at(c + 2), at(c + 3)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + c), sum);
        }
    }
}

}  // namespace

void SumBlocks4x4WindowSse2(const uint8_t* ref, uint32_t stride, uint32_t cols, uint32_t rows,
                            uint16_t* out, uint32_t outPitch) {
    // Strips of at most kStrip outputs; a short last strip starts further left (recomputing
    // some of the previous one's) so that each strip reads at least 16 columns.
    constexpr uint32_t kStrip = kSumStripMaxWidth - 16;
    if (cols < 13) return SumBlocks4x4WindowPlain(ref, stride, cols, rows, out, outPitch);
    for (uint32_t x = 0; x < cols; x += kStrip) {
        const uint32_t n = cols - x < kStrip ? cols - x : kStrip;
        const uint32_t from = n >= 13 ? x : cols - 13;
        SumBlocks4x4StripSse2(ref + from, stride, x + n - from, rows, out + from, outPitch);
    }
    // Lanes past cols up to the next multiple of 8: zero, as the plain form writes them.
    const uint32_t padded = (cols + 7) & ~7u;
    for (uint32_t y = 0; y < rows && cols < padded; ++y)
        for (uint32_t x = cols; x < padded; ++x) out[size_t{y} * outPitch + x] = 0;
}

void SumSource4x4Plain(const uint8_t* block, uint16_t out[16]) {
    for (uint32_t k = 0; k < 16; ++k) {
        uint32_t sum = 0;
        const uint8_t* b = block + 64 * (k / 4) + 4 * (k % 4);
        for (uint32_t i = 0; i < 4; ++i)
            for (uint32_t j = 0; j < 4; ++j) sum += b[16 * i + j];
        out[k] = static_cast<uint16_t>(sum);
    }
}

void SumSource4x4Sse2(const uint8_t* block, uint16_t out[16]) {
    // Per band of four rows: the SADs against zero of each row's even and odd groups of four
    // (the others masked off) give columns 0 and 2, and 1 and 3, in the quad words' low words.
    const __m128i even = _mm_set_epi32(0, -1, 0, -1), zero = _mm_setzero_si128();
    __m128i bands[4];
    for (uint32_t band = 0; band < 4; ++band) {
        __m128i a = zero, b = zero;
        for (uint32_t i = 0; i < 4; ++i) {
            const __m128i row =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * (4 * band + i)));
            a = _mm_add_epi64(a, _mm_sad_epu8(_mm_and_si128(row, even), zero));
            b = _mm_add_epi64(b, _mm_sad_epu8(_mm_andnot_si128(even, row), zero));
        }
        bands[band] = _mm_or_si128(a, _mm_slli_epi64(b, 32));  // columns 0 .. 3 as double words
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(bands[0], bands[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_packs_epi32(bands[2], bands[3]));
}

void SumBlocks8x8FromSumsPlain(const uint16_t* sums, uint32_t pitch, uint32_t cols, uint32_t rows,
                               uint16_t* out) {
    for (uint32_t y = 0; y < rows; ++y) {
        const uint16_t* t = sums + size_t{y} * pitch;
        const uint16_t* b = t + 4 * size_t{pitch};
        uint16_t* o = out + size_t{y} * pitch;
        for (uint32_t x = 0; x < cols; ++x)
            o[x] = static_cast<uint16_t>(t[x] + t[x + 4] + b[x] + b[x + 4]);
    }
}

void SumBlocks8x8FromSumsSse2(const uint16_t* sums, uint32_t pitch, uint32_t cols, uint32_t rows,
                              uint16_t* out) {
    if (cols < 8) return SumBlocks8x8FromSumsPlain(sums, pitch, cols, rows, out);
    const auto load = [](const uint16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    for (uint32_t y = 0; y < rows; ++y) {
        const uint16_t* t = sums + size_t{y} * pitch;
        const uint16_t* b = t + 4 * size_t{pitch};
        uint16_t* o = out + size_t{y} * pitch;
        // The last vector ends at cols, writing some of the previous one's again.
        for (uint32_t x = 0; x < cols; x += 8) {
            const uint32_t at = x + 8 <= cols ? x : cols - 8;
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(load(t + at), load(t + at + 4)),
                                              _mm_add_epi16(load(b + at), load(b + at + 4)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + at), sum);
        }
    }
}

namespace {

// The 4x4 blocks of a macroblock in luma4x4BlkIdx order: raster position 4 ky + kx.
constexpr uint8_t kRasterOfBlock[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

}  // namespace

namespace {

void SadBoundRowPlain(const uint16_t* sums, uint32_t sumPitch, const uint16_t src[16],
                      uint32_t cols, uint32_t arrays, uint16_t* out, size_t stride,
                      uint16_t* rowMin) {
    const uint32_t padded = (cols + 7) & ~7u;
    for (uint32_t a = 0; a < arrays; ++a) rowMin[a] = 0xFFFF;
    for (uint32_t j = 0; j < padded; ++j) {
        uint32_t s[16];
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t k = kRasterOfBlock[i];
            const uint32_t ref = sums[4 * (k / 4) * sumPitch + 4 * (k % 4) + j];
            s[i] = ref > src[k] ? ref - src[k] : src[k] - ref;
        }
        uint32_t v[kSadArrayCountForBounds];
        uint32_t b8[4];
        for (uint32_t q = 0; q < 4; ++q) {
            b8[q] = s[4 * q] + s[4 * q + 1] + s[4 * q + 2] + s[4 * q + 3];
            v[5 + q] = b8[q];
            v[9 + 2 * q] = s[4 * q] + s[4 * q + 1];
            v[10 + 2 * q] = s[4 * q + 2] + s[4 * q + 3];
            v[17 + 2 * q] = s[4 * q] + s[4 * q + 2];
            v[18 + 2 * q] = s[4 * q + 1] + s[4 * q + 3];
            for (uint32_t k = 0; k < 4; ++k) v[25 + 4 * q + k] = s[4 * q + k];
        }
        v[0] = b8[0] + b8[1] + b8[2] + b8[3];
        v[1] = b8[0] + b8[1];
        v[2] = b8[2] + b8[3];
        v[3] = b8[0] + b8[2];
        v[4] = b8[1] + b8[3];
        for (uint32_t a = 0; a < arrays; ++a) {
            out[a * stride + j] = static_cast<uint16_t>(v[a]);
            if (j < cols && v[a] < rowMin[a]) rowMin[a] = static_cast<uint16_t>(v[a]);
        }
    }
    if (arrays > 9) BoundPairMinsFrom4x4(rowMin);
}

}  // namespace

void SadBoundRowsPlain(const uint16_t* sums, uint32_t sumPitch, const uint16_t src[16],
                       uint32_t cols, uint32_t rows, uint32_t arrays, uint16_t* out,
                       size_t outPitch, size_t stride, uint16_t* rowMin, size_t rowMinPitch,
                       const uint16_t*) {
    for (uint32_t r = 0; r < rows; ++r)
        SadBoundRowPlain(sums + size_t{r} * sumPitch, sumPitch, src, cols, arrays,
                         out + r * outPitch, stride, rowMin + r * rowMinPitch);
}

namespace {

inline __m128i AbsDiffU16(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}

// The eight lanes of a bound into the signed-offset minimum (lanes in `past` count as 65535).
inline __m128i MinInto(__m128i least, __m128i v, __m128i past, __m128i sign) {
    return _mm_min_epi16(least, _mm_xor_si128(_mm_or_si128(v, past), sign));
}

// Halves, then dwords, then words swapped by shuffles, which need no copy of m.
inline uint16_t HorizontalMin(__m128i m) {
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, 0x4E));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, 0xB1));
    m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, 0xB1));
    return static_cast<uint16_t>(_mm_cvtsi128_si32(m) ^ 0x8000);
}

// Lane kLane (0 .. 7) of v in every lane.
template <int kLane>
inline __m128i BroadcastLane(__m128i v) {
    constexpr int kWord = (kLane & 3) * 0x55;
    if constexpr (kLane < 4) return _mm_shuffle_epi32(_mm_shufflelo_epi16(v, kWord), 0x00);
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, kWord), 0xAA);
}

// One row's walk over its groups of eight points: the quadrants' rows of sums (upper, lower)
// and 8x8 sums, the nine arrays' outputs (arrays 0, 3 and 6, the others a stride or two past
// them), advanced a group at a time, and the nine running minima (the 16x16 sign-flipped).
struct BoundRowWalk {
    const uint16_t* upper;
    const uint16_t* lower;
    const uint16_t* upperEights;
    const uint16_t* lowerEights;
    uint16_t* out0;
    uint16_t* out3;
    uint16_t* out6;
    __m128i least[9];
};

// A quadrant's bound at eight points: 2 sum(max(a, s)) - sum(a) - sum(s) over its four 4x4
// blocks, the reference sums' sum read as the 8x8 sum.
[[gnu::always_inline]] inline __m128i QuadrantBound(const uint16_t* b, size_t rowStep,
                                                    const __m128i* s, const uint16_t* eight,
                                                    __m128i srcQuad) {
    const auto load = [](const uint16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    // Added and subtracted with unsigned saturation, which they never reach (the sum at most
    // 32640, 2 sum(max(a, s)) - sum(s) at least sum(a)): the compiler keeps this order of
    // two-operand steps, one vector live a quadrant.
    __m128i m = _mm_max_epi16(load(b), s[0]);
    m = _mm_adds_epu16(m, _mm_max_epi16(load(b + 4), s[1]));
    m = _mm_adds_epu16(m, _mm_max_epi16(load(b + rowStep), s[4]));
    m = _mm_adds_epu16(m, _mm_max_epi16(load(b + rowStep + 4), s[5]));
    return _mm_subs_epu16(_mm_subs_epu16(_mm_adds_epu16(m, m), srcQuad), load(eight));
}

// The nine bounds of one group of eight points, stored and taken into the minima. In the last
// group the lanes in `past` count as 0xFFFF for the 16x16 and 0x7FFF for
// the others (no other bound reaches it).
[[gnu::always_inline]] inline void BoundGroup9(BoundRowWalk* w, const __m128i sv[16],
                                               const __m128i srcQuad[4], size_t rowStep,
                                               size_t stride, __m128i sign, bool last, __m128i past,
                                               bool first = false) {
    const auto put = [](uint16_t* at, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
    };
    const __m128i small = _mm_srli_epi16(past, 1);
    const auto take = [&](uint32_t a, __m128i v) {
        w->least[a] = first ? v : _mm_min_epi16(w->least[a], last ? _mm_or_si128(v, small) : v);
    };
    // In an order that keeps few vectors live beside the nine minima: each bound stored and
    // taken as soon as it is made, a quadrant's bound dropped once its sums with the others are.
    const __m128i q0 = QuadrantBound(w->upper, rowStep, sv, w->upperEights, srcQuad[0]);
    put(w->out3 + 2 * stride, q0);
    take(5, q0);
    const __m128i q2 = QuadrantBound(w->lower, rowStep, sv + 8, w->lowerEights, srcQuad[2]);
    put(w->out6 + stride, q2);
    take(7, q2);
    const __m128i left = _mm_add_epi16(q0, q2);
    put(w->out3, left);
    take(3, left);
    const __m128i q1 = QuadrantBound(w->upper + 8, rowStep, sv + 2, w->upperEights + 8, srcQuad[1]);
    put(w->out6, q1);
    take(6, q1);
    const __m128i top = _mm_add_epi16(q0, q1);
    put(w->out0 + stride, top);
    take(1, top);
    const __m128i q3 =
        QuadrantBound(w->lower + 8, rowStep, sv + 10, w->lowerEights + 8, srcQuad[3]);
    put(w->out6 + 2 * stride, q3);
    take(8, q3);
    const __m128i right = _mm_add_epi16(q1, q3);
    put(w->out3 + stride, right);
    take(4, right);
    const __m128i bottom = _mm_add_epi16(q2, q3);
    put(w->out0 + 2 * stride, bottom);
    take(2, bottom);
    __m128i whole = _mm_add_epi16(top, bottom);
    put(w->out0, whole);
    if (last) whole = _mm_or_si128(whole, past);
    whole = _mm_xor_si128(whole, sign);
    w->least[0] = first ? whole : _mm_min_epi16(w->least[0], whole);
    w->upper += 8;
    w->lower += 8;
    w->upperEights += 8;
    w->lowerEights += 8;
    w->out0 += 8;
    w->out3 += 8;
    w->out6 += 8;
}

// The 8x8 and larger arrays, row after row with the source sums broadcast once: 9 running
// minima kept in registers. A quadrant's bound is summed as 2 sum(max(a, s)) - sum(a) - sum(s)
// (|a - s| = 2 max(a, s) - a - s; exact in 16 bits, every term at most 4 x 4080 and the bound in
// 0 .. 16320): its source sum is a constant and its reference sums' sum an 8x8 sum, read from
// the plane of them when given, else made once per row of points and read by that row and the
// one 8 above. The 8x8, 16x8 and 8x16 bounds
// stay below 32768 and take the signed minimum as they are, the 16x16 ones sign-flipped; only a
// row's last group masks its lanes past cols.
void SadBoundRows9Sse2(const uint16_t* rowSums, uint32_t sumPitch, const uint16_t src[16],
                       uint32_t cols, uint32_t rows, uint16_t* rowOut, size_t outPitch,
                       size_t stride, uint16_t* rowMins, size_t rowMinPitch,
                       const uint16_t* eightSums) {
    constexpr uint32_t kChunk = 16;        // rows of points a pass
    constexpr uint32_t kEightPitch = 264;  // 8x8 sums a row: columns 0 .. padded + 7
    const uint32_t padded = (cols + 7) & ~7u;
    if (padded + 8 > kEightPitch)
        return SadBoundRowsPlain(rowSums, sumPitch, src, cols, rows, 9, rowOut, outPitch, stride,
                                 rowMins, rowMinPitch, eightSums);
    const __m128i sign = _mm_set1_epi16(-32768);
    // The source sums and their quadrants' sums broadcast from two vectors by shuffles.
    const __m128i srcLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i srcHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
    alignas(16) __m128i sv[16];
    [&]<int... kLane>(std::integer_sequence<int, kLane...>) {
        ((sv[kLane] = BroadcastLane<kLane>(srcLo), sv[kLane + 8] = BroadcastLane<kLane>(srcHi)),
         ...);
    }
    (std::make_integer_sequence<int, 8>{});
    // A half's two rows of sums added by column, then neighbouring columns: lanes 0 and 2 hold
    // its two quadrants' sums (at most 16320).
    const auto quads = [](__m128i v) {
        const __m128i pairs = _mm_add_epi16(v, _mm_srli_si128(v, 8));
        return _mm_add_epi16(pairs, _mm_srli_si128(pairs, 2));
    };
    const __m128i quadLo = quads(srcLo), quadHi = quads(srcHi);
    const __m128i srcQuad[4] = {BroadcastLane<0>(quadLo), BroadcastLane<2>(quadLo),
                                BroadcastLane<0>(quadHi), BroadcastLane<2>(quadHi)};
    const uint32_t whole = cols & ~7u;
    const __m128i lastPast =
        _mm_cmpgt_epi16(_mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0),
                        _mm_set1_epi16(static_cast<int16_t>(cols - whole - 1)));
    const size_t rowStep = 4 * size_t{sumPitch};
    const auto load = [](const uint16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    alignas(16) uint16_t eights[kChunk + 8][kEightPitch];
    for (uint32_t r0 = 0; r0 < rows; r0 += eightSums ? rows : kChunk) {
        // Given a plane of 8x8 sums, the whole call is one pass that reads them in place.
        const uint32_t n = eightSums ? rows : rows - r0 < kChunk ? rows - r0 : kChunk;
        const uint16_t* eightBase = eightSums ? eightSums : eights[0];
        const size_t eightPitch = eightSums ? sumPitch : kEightPitch;
        // Else the 8x8 sums of rows r0 + i that rows of points of the pass read (as their upper
        // or lower quadrants).
        for (uint32_t i = 0; i < n + 8 && !eightSums; ++i) {
            if (i >= n && i < 8) continue;
            const uint16_t* t = rowSums + size_t{r0 + i} * sumPitch;
            for (uint32_t x = 0; x < padded + 8; x += 8) {
                const __m128i sum =
                    _mm_add_epi16(_mm_add_epi16(load(t + x), load(t + x + 4)),
                                  _mm_add_epi16(load(t + rowStep + x), load(t + rowStep + x + 4)));
                _mm_store_si128(reinterpret_cast<__m128i*>(eights[i] + x), sum);
            }
        }
        for (uint32_t row = r0; row < r0 + n; ++row) {
            const uint16_t* sums = rowSums + size_t{row} * sumPitch;
            const uint16_t* upperEights = eightBase + (row - r0) * eightPitch;
            const uint16_t* lowerEights = upperEights + 8 * eightPitch;
            uint16_t* out = rowOut + row * outPitch;
            uint16_t* rowMin = rowMins + row * rowMinPitch;
            BoundRowWalk w{sums, sums + 2 * rowStep, upperEights,      lowerEights,
                           out,  out + 3 * stride,   out + 6 * stride, {}};
            const auto group = [&](bool last, __m128i past, bool first = false) {
                BoundGroup9(&w, sv, srcQuad, rowStep, stride, sign, last, past, first);
            };
            if (whole == 32) {
                // The usual square of side 33: its four groups straight, no loop-carried copies,
                // the first group's bounds the minima's start.
                group(false, _mm_setzero_si128(), true);
                group(false, _mm_setzero_si128());
                group(false, _mm_setzero_si128());
                group(false, _mm_setzero_si128());
            } else {
                for (__m128i& l : w.least) l = _mm_set1_epi16(32767);
                for (uint32_t c = 0; c < whole; c += 8) group(false, _mm_setzero_si128());
            }
            if (whole < padded) group(true, lastPast);
            const __m128i l0 = w.least[0], l1 = w.least[1], l2 = w.least[2], l3 = w.least[3],
                          l4 = w.least[4], l5 = w.least[5], l6 = w.least[6], l7 = w.least[7],
                          l8 = w.least[8];
            rowMin[0] = HorizontalMin(l0);
            // The least of each of l1 .. l8 at once: lanes interleaved pairwise, by words, then
            // double words, then quad words, halving the candidates at each step.
            const auto pairMin = [](__m128i a, __m128i b, auto lo, auto hi) {
                return _mm_min_epi16(lo(a, b), hi(a, b));
            };
            const auto lo16 = [](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); };
            const auto hi16 = [](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); };
            const auto lo32 = [](__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); };
            const auto hi32 = [](__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); };
            const auto lo64 = [](__m128i a, __m128i b) { return _mm_unpacklo_epi64(a, b); };
            const auto hi64 = [](__m128i a, __m128i b) { return _mm_unpackhi_epi64(a, b); };
            const __m128i m1234 =
                pairMin(pairMin(l1, l2, lo16, hi16), pairMin(l3, l4, lo16, hi16), lo32, hi32);
            const __m128i m5678 =
                pairMin(pairMin(l5, l6, lo16, hi16), pairMin(l7, l8, lo16, hi16), lo32, hi32);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rowMin + 1),
                             pairMin(m1234, m5678, lo64, hi64));
        }
    }
}

// All 41 arrays.
void SadBoundRowAllSse2(const uint16_t* sums, uint32_t sumPitch, const uint16_t src[16],
                        uint32_t cols, uint32_t arrays, uint16_t* out, size_t stride,
                        uint16_t* rowMin) {
    const uint32_t padded = (cols + 7) & ~7u;
    // Minima as signed numbers offset by 32768; lanes past cols count as 65535.
    const __m128i sign = _mm_set1_epi16(-32768);
    __m128i least[kSadArrayCountForBounds];
    for (uint32_t a = 0; a < arrays; ++a) least[a] = _mm_set1_epi16(32767);
    __m128i srcv[16];
    for (uint32_t k = 0; k < 16; ++k) srcv[k] = _mm_set1_epi16(static_cast<int16_t>(src[k]));
    for (uint32_t c = 0; c < padded; c += 8) {
        __m128i s[16];
        for (uint32_t i = 0; i < 16; ++i) {
            const uint32_t k = kRasterOfBlock[i];
            const __m128i ref = _mm_loadu_si128(
                reinterpret_cast<const __m128i*>(sums + 4 * (k / 4) * sumPitch + 4 * (k % 4) + c));
            s[i] = AbsDiffU16(ref, srcv[k]);
        }
        const __m128i past =
            c + 8 <= cols ? _mm_setzero_si128()
                          : _mm_cmpgt_epi16(_mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0),
                                            _mm_set1_epi16(static_cast<int16_t>(cols - c - 1)));
        const auto store = [&](uint32_t a, __m128i v) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + a * stride + c), v);
        };
        const auto put = [&](uint32_t a, __m128i v) {
            store(a, v);
            least[a] = MinInto(least[a], v, past, sign);
        };
        PutArraysFrom4x4(s, arrays > 9, put, store);
    }
    for (uint32_t a = 0; a < arrays; ++a) {
        if (a >= 9 && a < 25) continue;
        rowMin[a] = HorizontalMin(least[a]);
    }
    if (arrays > 9) BoundPairMinsFrom4x4(rowMin);
}

}  // namespace

void SadBoundRowsSse2(const uint16_t* sums, uint32_t sumPitch, const uint16_t src[16],
                      uint32_t cols, uint32_t rows, uint32_t arrays, uint16_t* out, size_t outPitch,
                      size_t stride, uint16_t* rowMin, size_t rowMinPitch, const uint16_t* eights) {
    if (arrays <= 9)
        return SadBoundRows9Sse2(sums, sumPitch, src, cols, rows, out, outPitch, stride, rowMin,
                                 rowMinPitch, eights);
    for (uint32_t r = 0; r < rows; ++r)
        SadBoundRowAllSse2(sums + size_t{r} * sumPitch, sumPitch, src, cols, arrays,
                           out + r * outPitch, stride, rowMin + r * rowMinPitch);
}

void MergeColumnBoundsPlain(const uint16_t* const from[9], uint32_t rows, uint16_t* bounds,
                            size_t rowPitch, size_t cellStride, uint16_t* rowMin,
                            size_t rowMinPitch) {
    for (uint32_t r = 0; r < rows; ++r) {
        uint16_t* mins = rowMin + r * rowMinPitch;
        for (uint32_t a = 0; a < 9; ++a) {
            const uint16_t v = from[a][r];
            bounds[r * rowPitch + a * cellStride] = v;
            if (v < mins[a]) mins[a] = v;
        }
    }
}

namespace {

// Row i of a block of eight rows in MergeColumnBoundsSse2: its nine bounds (lane i of x[a]) into
// its row of the table, three cells a stride apart from each of the three pointers, and its
// array 8 minimum lowered to lane i of x[8].
template <int kI>
[[gnu::always_inline]] inline void MergeColumnRow(const __m128i x[9], uint16_t* const row[3],
                                                  size_t cellStride, uint16_t* mins) {
    for (uint32_t k = 0; k < 3; ++k) {
        uint16_t* at = row[k];
        at[0] = static_cast<uint16_t>(_mm_extract_epi16(x[3 * k], kI));
        at[cellStride] = static_cast<uint16_t>(_mm_extract_epi16(x[3 * k + 1], kI));
        at[2 * cellStride] = static_cast<uint16_t>(_mm_extract_epi16(x[3 * k + 2], kI));
    }
    const auto v = static_cast<uint16_t>(_mm_extract_epi16(x[8], kI));
    if (v < mins[8]) mins[8] = v;
}

template <int... kI>
[[gnu::always_inline]] inline void MergeColumnRows(std::integer_sequence<int, kI...>,
                                                   const __m128i x[9], uint16_t* bounds,
                                                   size_t rowPitch, size_t cellStride,
                                                   uint16_t* rowMin, size_t rowMinPitch) {
    uint16_t* row[3] = {bounds, bounds + 3 * cellStride, bounds + 6 * cellStride};
    const auto one = [&](auto i) {
        MergeColumnRow<decltype(i)::value>(x, row, cellStride, rowMin);
        for (uint16_t*& r : row) r += rowPitch;
        rowMin += rowMinPitch;
    };
    (one(std::integral_constant<int, kI>{}), ...);
}

}  // namespace

void MergeColumnBoundsSse2(const uint16_t* const from[9], uint32_t rows, uint16_t* bounds,
                           size_t rowPitch, size_t cellStride, uint16_t* rowMin,
                           size_t rowMinPitch) {
    const auto load = [](const uint16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    // Eight rows at a time: each bound taken from its lane into the table, then arrays 0 .. 7
    // transposed to one vector a row, whose lanes lower the row's first eight minima at once.
    uint32_t r0 = 0;
    for (; r0 + 8 <= rows; r0 += 8) {
        __m128i x[9];
        for (uint32_t a = 0; a < 9; ++a) x[a] = load(from[a] + r0);
        MergeColumnRows(std::make_integer_sequence<int, 8>{}, x, bounds + r0 * rowPitch, rowPitch,
                        cellStride, rowMin + r0 * rowMinPitch, rowMinPitch);
        __m128i t[8], u[8];
        for (uint32_t k = 0; k < 4; ++k) {
            t[2 * k] = _mm_unpacklo_epi16(x[2 * k], x[2 * k + 1]);
            t[2 * k + 1] = _mm_unpackhi_epi16(x[2 * k], x[2 * k + 1]);
        }
        for (uint32_t k = 0; k < 2; ++k) {
            u[4 * k] = _mm_unpacklo_epi32(t[4 * k], t[4 * k + 2]);
            u[4 * k + 1] = _mm_unpackhi_epi32(t[4 * k], t[4 * k + 2]);
            u[4 * k + 2] = _mm_unpacklo_epi32(t[4 * k + 1], t[4 * k + 3]);
            u[4 * k + 3] = _mm_unpackhi_epi32(t[4 * k + 1], t[4 * k + 3]);
        }
        // Row 2k + h's vector of arrays 0 .. 7 lowers its minima (unsigned: m - max(m - v, 0)).
        for (uint32_t k = 0; k < 4; ++k) {
            for (uint32_t h = 0; h < 2; ++h) {
                const __m128i v =
                    h ? _mm_unpackhi_epi64(u[k], u[k + 4]) : _mm_unpacklo_epi64(u[k], u[k + 4]);
                uint16_t* mins = rowMin + (r0 + 2 * k + h) * rowMinPitch;
                const __m128i m = load(mins);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(mins),
                                 _mm_sub_epi16(m, _mm_subs_epu16(m, v)));
            }
        }
    }
    if (r0 < rows) {
        const uint16_t* const rest[9] = {from[0] + r0, from[1] + r0, from[2] + r0,
                                         from[3] + r0, from[4] + r0, from[5] + r0,
                                         from[6] + r0, from[7] + r0, from[8] + r0};
        MergeColumnBoundsPlain(rest, rows - r0, bounds + r0 * rowPitch, rowPitch, cellStride,
                               rowMin + r0 * rowMinPitch, rowMinPitch);
    }
}

void ArrayRowMinPlain(const uint16_t* cells, size_t stride, uint32_t arrays, uint32_t cols,
                      uint16_t* rowMin) {
    for (uint32_t a = 0; a < arrays; ++a) {
        uint16_t least = 65535;
        for (uint32_t c = 0; c < cols; ++c) least = std::min(least, cells[a * stride + c]);
        rowMin[a] = least;
    }
}

void ArrayRowMinSse2(const uint16_t* cells, size_t stride, uint32_t arrays, uint32_t cols,
                     uint16_t* rowMin) {
    const __m128i sign = _mm_set1_epi16(-32768);
    const uint32_t whole = cols & ~7u;
    // Lanes of the last vector past cols count as 65535.
    const __m128i past = _mm_cmpgt_epi16(_mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0),
                                         _mm_set1_epi16(static_cast<int16_t>(cols - whole - 1)));
    for (uint32_t a = 0; a < arrays; ++a) {
        const uint16_t* row = cells + a * stride;
        __m128i least = _mm_set1_epi16(32767);
        for (uint32_t c = 0; c < whole; c += 8)
            least = _mm_min_epi16(
                least,
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c)), sign));
        if (whole < cols)
            least = MinInto(least, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + whole)),
                            past, sign);
        rowMin[a] = HorizontalMin(least);
    }
}

void SadBlocksRowSse2(const uint8_t* row, uint32_t pitch, const uint8_t* contiguous, uint32_t cols,
                      uint16_t* out, size_t stride, uint16_t* rowMin) {
    __m128i lo[8], hi[8];
    InterleaveSource(contiguous, lo, hi);
    // The row's least 4x4 SADs, taken per block before the transpose (lane m of leastX and
    // leastY as SubblockSadsX8 orders them; 4x4 SADs fit a signed lane), and the least 16x16
    // SAD by lane (lanes past cols count as 65535).
    __m128i leastX = _mm_set1_epi16(32767), leastY = leastX;
    __m128i least = _mm_set1_epi16(-1);
    for (uint32_t g = 0; g < cols; g += 8) {
        const uint8_t* blocks[8];
        for (uint32_t j = 0; j < 8; ++j) blocks[j] = row + g + j;
        __m128i x[8], y[8], s[16];
        SubblockSadsX8(blocks, pitch, lo, hi, x, y);
        const uint32_t valid = cols - g < 8 ? cols - g : 8;
        for (uint32_t j = 0; j < valid; ++j) {
            leastX = _mm_min_epi16(leastX, x[j]);
            leastY = _mm_min_epi16(leastY, y[j]);
        }
        ArraysOfSubblockSads(x, y, s);
        __m128i all = _mm_setzero_si128();
        const auto put = [&](int a, __m128i v) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + a * stride + g), v);
            if (a == 0) all = v;
        };
        PutArraysFrom4x4(s, true, put, put);
        if (valid < 8)
            all =
                _mm_or_si128(all, _mm_cmpgt_epi16(_mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0),
                                                  _mm_set1_epi16(static_cast<int16_t>(valid - 1))));
        least = _mm_sub_epi16(least, _mm_subs_epu16(least, all));  // unsigned minimum
    }
    const __m128i sign = _mm_set1_epi16(-32768);
    rowMin[0] = HorizontalMin(_mm_xor_si128(least, sign));
    static constexpr int kX[8] = {0, 4, 1, 5, 2, 6, 3, 7};
    alignas(16) uint16_t mx[8], my[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(mx), leastX);
    _mm_store_si128(reinterpret_cast<__m128i*>(my), leastY);
    for (int m = 0; m < 8; ++m) {
        rowMin[25 + kX[m]] = mx[m];
        rowMin[33 + kX[m]] = my[m];
    }
    RowMinsFrom4x4(rowMin);
}

namespace {

// bits x lambda16 >> 16 by lane as bits x hi + (bits x lo >> 16) (below 65536 by the callers).
struct MotionCost16 {
    __m128i hi, lo;
    explicit MotionCost16(uint32_t lambda16)
        : hi(_mm_set1_epi16(static_cast<int16_t>(lambda16 >> 16))),
          lo(_mm_set1_epi16(static_cast<int16_t>(lambda16 & 0xFFFF))) {}
    __m128i operator()(__m128i bits) const {
        return _mm_add_epi16(_mm_mullo_epi16(bits, hi), _mm_mulhi_epu16(bits, lo));
    }
};

}  // namespace

uint32_t PointCostLeastPlain(const uint16_t* sads, size_t stride, uint32_t n, const uint16_t* bits,
                             uint32_t extra, uint32_t lambda16, uint16_t* costs) {
    uint32_t lead = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t cost = sads[i * stride] + ((uint64_t{bits[i]} + extra) * lambda16 >> 16);
        costs[i] = static_cast<uint16_t>(cost < 65535 ? cost : 65535);
        if (costs[i] < costs[lead]) lead = i;
    }
    return lead;
}

uint32_t PointCostLeastSse2(const uint16_t* sads, size_t stride, uint32_t n, const uint16_t* bits,
                            uint32_t extra, uint32_t lambda16, uint16_t* costs) {
    const MotionCost16 motion(lambda16);
    const __m128i sign = _mm_set1_epi16(-32768);
    const __m128i ex = _mm_set1_epi16(static_cast<int16_t>(extra));
    __m128i least = _mm_set1_epi16(32767);
    const auto add = [&](uint32_t i, __m128i s, __m128i past) {
        const __m128i b =
            _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + i)), ex);
        const __m128i v = _mm_adds_epu16(s, motion(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(costs + i), v);
        least = _mm_min_epi16(least, _mm_xor_si128(_mm_or_si128(v, past), sign));
    };
    uint32_t i = 0;
    // Two row pointers four strides apart, each stepped eight strides a group.
    const uint16_t* s = sads;
    const uint16_t* s4 = sads + 4 * stride;
    const ptrdiff_t s2 = static_cast<ptrdiff_t>(2 * stride),
                    s3 = static_cast<ptrdiff_t>(3 * stride);
    const auto one = static_cast<ptrdiff_t>(stride), eight = static_cast<ptrdiff_t>(8 * stride);
    for (; i + 8 <= n; i += 8, s += eight, s4 += eight) {
        __m128i v = _mm_cvtsi32_si128(s[0]);
        v = _mm_insert_epi16(v, s[one], 1);
        v = _mm_insert_epi16(v, s[s2], 2);
        v = _mm_insert_epi16(v, s[s3], 3);
        v = _mm_insert_epi16(v, s4[0], 4);
        v = _mm_insert_epi16(v, s4[one], 5);
        v = _mm_insert_epi16(v, s4[s2], 6);
        v = _mm_insert_epi16(v, s4[s3], 7);
        add(i, v, _mm_setzero_si128());
    }
    if (i < n) {
        // The lanes past n read nothing and count as 65535.
        alignas(16) uint16_t rest[8] = {};
        for (uint32_t k = 0; k < n - i; ++k) rest[k] = sads[(i + k) * stride];
        add(i, _mm_load_si128(reinterpret_cast<const __m128i*>(rest)),
            _mm_cmpgt_epi16(_mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0),
                            _mm_set1_epi16(static_cast<int16_t>(n - i - 1))));
    }
    // The first cost at the least (it is among the first n).
    const __m128i target = _mm_set1_epi16(static_cast<int16_t>(HorizontalMin(least)));
    for (i = 0;; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(costs + i));
        const auto eq = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, target)));
        if (eq) return i + static_cast<uint32_t>(__builtin_ctz(eq)) / 2;
    }
}

uint32_t PointCostRowBoundsPlain(const uint16_t* bounds, uint32_t cols, const uint16_t* colBits,
                                 uint32_t rowBits, uint32_t lambda16, uint32_t limit,
                                 uint16_t* motion, uint16_t* groupMin, uint64_t* atMost) {
    uint32_t lead = 0;
    *atMost = 0;
    for (uint32_t g = 0; 8 * g < cols; ++g) {
        uint32_t least = 65535;
        for (uint32_t c = 8 * g; c < 8 * g + 8; ++c) {
            motion[c] = static_cast<uint16_t>((uint64_t{colBits[c]} + rowBits) * lambda16 >> 16);
            least = c < cols ? std::min(least, std::min(65535u, uint32_t{bounds[c]} + motion[c]))
                             : least;
        }
        groupMin[g] = static_cast<uint16_t>(least);
        if (least < groupMin[lead]) lead = g;
        if (least <= limit) *atMost |= uint64_t{1} << g;
    }
    return lead;
}

uint32_t PointCostRowBoundsSse2(const uint16_t* bounds, uint32_t cols, const uint16_t* colBits,
                                uint32_t rowBits, uint32_t lambda16, uint32_t limit,
                                uint16_t* motion, uint16_t* groupMin, uint64_t* atMost) {
    const MotionCost16 motionOf(lambda16);
    const __m128i sign = _mm_set1_epi16(-32768);
    const __m128i rb = _mm_set1_epi16(static_cast<int16_t>(rowBits));
    // Compared as signed numbers offset by 32768; a limit past 65535 admits every group.
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(std::min(limit, 65535u) ^ 0x8000));
    // The bound costs of the group at column c.
    const auto raw = [&](uint32_t c) {
        const __m128i m = motionOf(
            _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colBits + c)), rb));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(motion + c), m);
        return _mm_adds_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bounds + c)), m);
    };
    // Offset by the sign for a signed minimum; the last group's lanes past cols at most.
    const auto costs = [&](uint32_t c) { return _mm_xor_si128(raw(c), sign); };
    const auto last = [&](uint32_t c) {
        const __m128i past = _mm_cmpgt_epi16(_mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0),
                                             _mm_set1_epi16(static_cast<int16_t>(cols - c - 1)));
        return _mm_xor_si128(_mm_or_si128(raw(c), past), sign);
    };
    const __m128i none = _mm_set1_epi16(32767);
    uint64_t mask = 0;
    uint32_t lead = 0;
    int32_t best = 32768;
    // Four groups from g (n of them real, the rest all at most): their minima in the four low
    // lanes of one vector, each group's two halves, then its pairs of lanes, then its lanes.
    const auto four = [&](uint32_t g, uint32_t n, __m128i a, __m128i b, __m128i c, __m128i d) {
        const __m128 ab =
            _mm_castsi128_ps(_mm_min_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)));
        const __m128 cd =
            _mm_castsi128_ps(_mm_min_epi16(_mm_unpacklo_epi64(c, d), _mm_unpackhi_epi64(c, d)));
        __m128i m = _mm_min_epi16(_mm_castps_si128(_mm_shuffle_ps(ab, cd, 0x88)),
                                  _mm_castps_si128(_mm_shuffle_ps(ab, cd, 0xDD)));
        m = _mm_min_epi16(m, _mm_srli_epi32(m, 16));
        const __m128i mins = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(m, 16), 16), none);
        const __m128i out = _mm_xor_si128(mins, sign);
        if (n == 4) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(groupMin + g), out);
        } else {
            alignas(16) uint16_t rest[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(rest), out);
            for (uint32_t k = 0; k < n; ++k) groupMin[g + k] = rest[k];
        }
        const __m128i over = _mm_cmpgt_epi16(mins, top);
        const auto overBits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(over, over)));
        mask |= uint64_t{~overBits & ((1u << n) - 1)} << g;
        __m128i h = _mm_min_epi16(mins, _mm_srli_epi64(mins, 32));
        h = _mm_min_epi16(h, _mm_srli_epi64(h, 16));
        const auto least = static_cast<int16_t>(_mm_cvtsi128_si32(h));
        if (least < best) {
            // The first of the four at it (the groups past the last are after every real one).
            best = least;
            const __m128i eq = _mm_cmpeq_epi16(mins, _mm_shufflelo_epi16(h, 0));
            lead = g + static_cast<uint32_t>(__builtin_ctz(
                           static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(eq, eq)))));
        }
    };
    uint32_t g = 0;
    for (; 8 * g + 32 <= cols; g += 4) {
        const uint32_t c = 8 * g;
        four(g, 4, costs(c), costs(c + 8), costs(c + 16), costs(c + 24));
    }
    const uint32_t rest = (cols - 8 * g + 7) / 8, c = 8 * g;
    if (rest == 1) {
        const auto least = static_cast<uint32_t>(HorizontalMin(last(c)));
        groupMin[g] = static_cast<uint16_t>(least);
        mask |= uint64_t{least <= limit} << g;
        if (static_cast<int32_t>(least) - 32768 < best) lead = g;
    } else if (rest == 2) {
        four(g, 2, costs(c), last(c + 8), none, none);
    } else if (rest == 3) {
        four(g, 3, costs(c), costs(c + 8), last(c + 16), none);
    } else if (rest == 4) {
        four(g, 4, costs(c), costs(c + 8), costs(c + 16), last(c + 24));
    }
    *atMost = mask;
    return lead;
}

uint32_t PointCostGroupLeastPlain(const uint16_t* sads, const uint16_t* motion, uint32_t n,
                                  uint32_t* at) {
    uint32_t least = 65535, mask = 0;
    for (uint32_t c = 0; c < n; ++c) {
        const uint32_t cost = std::min(65535u, uint32_t{sads[c]} + motion[c]);
        if (cost < least) mask = 0;
        if (cost <= least) mask |= 1u << c;
        least = std::min(least, cost);
    }
    *at = mask;
    return least;
}

uint32_t PointCostGroupLeastSse2(const uint16_t* sads, const uint16_t* motion, uint32_t n,
                                 uint32_t* at) {
    const __m128i sign = _mm_set1_epi16(-32768);
    const __m128i v = _mm_adds_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sads)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(motion)));
    // Lanes past n at most, then offset by the sign for a signed minimum.
    const __m128i s =
        _mm_xor_si128(_mm_or_si128(v, _mm_cmpgt_epi16(_mm_set_epi16(7, 6, 5, 4, 3, 2, 1, 0),
                                                      _mm_set1_epi16(static_cast<int16_t>(n - 1)))),
                      sign);
    __m128i m = _mm_min_epi16(s, _mm_srli_si128(s, 8));
    m = _mm_min_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_min_epi16(m, _mm_srli_si128(m, 2));
    m = _mm_shuffle_epi32(_mm_shufflelo_epi16(m, 0), 0);
    const __m128i eq = _mm_packs_epi16(_mm_cmpeq_epi16(s, m), _mm_setzero_si128());
    *at = static_cast<uint32_t>(_mm_movemask_epi8(eq)) & ((1u << n) - 1);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(m) & 0xFFFF) ^ 0x8000;
}

void PointCostAtMostPlain(const uint16_t* costs, uint32_t n, uint32_t limit, uint64_t* words) {
    for (uint32_t w = 0; 64 * w < n; ++w) words[w] = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (costs[i] <= limit) words[i / 64] |= uint64_t{1} << (i % 64);
}

void PointCostAtMostSse2(const uint16_t* costs, uint32_t n, uint32_t limit, uint64_t* words) {
    // Compared as signed numbers offset by 32768; a limit past 65535 admits every cost.
    const __m128i sign = _mm_set1_epi16(-32768);
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(std::min(limit, 65535u) ^ 0x8000));
    const auto above = [&](uint32_t i) {
        return _mm_cmpgt_epi16(
            _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(costs + i)), sign), top);
    };
    const uint32_t padded = (n + 7) & ~7u;
    for (uint32_t w = 0; 64 * w < n; ++w) {
        const uint32_t end = std::min(padded, 64 * w + 64);
        uint64_t bits = 0;
        uint32_t i = 64 * w;
        // Sixteen costs to one mask of sixteen bits, then a last eight.
        for (; i + 16 <= end; i += 16) {
            const auto over =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(above(i), above(i + 8))));
            bits |= uint64_t{~over & 0xFFFF} << (i % 64);
        }
        if (i < end) {
            const auto over = static_cast<uint32_t>(
                _mm_movemask_epi8(_mm_packs_epi16(above(i), _mm_setzero_si128())));
            bits |= uint64_t{~over & 0xFF} << (i % 64);
        }
        // Bits past n clear.
        if (n < 64 * w + 64) bits &= (uint64_t{1} << (n % 64)) - 1;
        words[w] = bits;
    }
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
