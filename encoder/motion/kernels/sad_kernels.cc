// Whole-sample SAD kernels: the quadrant row-pair source copy, the explicit-position kernels
// (one, three or four candidate pointers) and the pattern kernels (hexagon and squares),
// which read each reference row of a pattern column once.
#include <emmintrin.h>

#include <cstdint>

#include "encoder/motion/kernels/search_kernels.h"
#include "encoder/motion/kernels/search_kernels_impl.h"

namespace zx {

using search::AddSad;
using search::FoldSad;
using search::LoadUnit;
using search::OnePlane;
using search::SadStream;
using search::SourceUnits;

namespace {

// Rows outer, candidates inner: each source unit is loaded once for all K candidates. Unrolled
// by two rows only: a fully unrolled body lets the compiler rebalance each candidate's chain of
// additions into a tree whose partial sums no longer fit the registers.
template <int W, int H, int K>
[[gnu::always_inline]] inline void SadPositions(const uint8_t* const* candidates,
                                                const SearchBlockDesc* d, uint16_t* results) {
    constexpr int kRows = search::kRowsPerUnit<W>;
    const SourceUnits<W> src(d);
    const intptr_t stride = d->stride;
    const uint8_t* p[K];
    __m128i acc[K];
    for (int i = 0; i < K; ++i) {
        p[i] = candidates[i];
        acc[i] = _mm_setzero_si128();
    }
#pragma GCC unroll 2
    for (int u = 0; u < H / kRows; ++u) {
        const __m128i s = src[u];
#pragma GCC unroll 4
        for (int i = 0; i < K; ++i) {
            acc[i] = AddSad(acc[i], LoadUnit<W>(p[i] + u * kRows * stride, stride), s);
        }
    }
    for (int i = 0; i < K; ++i) results[i] = FoldSad(acc[i]);
}

// Hexagon: the left column (entry 5) serves slots 5 and 0 (0 and 2 rows down), the middle
// (entry 4) slots 4 and 1 (0 and 4 rows), the right (entry 3) slots 3 and 2 (0 and 2 rows).
template <int W, int H>
void SadHexagon(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* results) {
    const SourceUnits<W> src(d);
    const intptr_t stride = d->stride;
    __m128i left[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    __m128i middle[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    __m128i right[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    SadStream<W, H, OnePlane<W>, 0, 2>(OnePlane<W>{c[5]}, stride, src, left);
    SadStream<W, H, OnePlane<W>, 0, 4>(OnePlane<W>{c[4]}, stride, src, middle);
    SadStream<W, H, OnePlane<W>, 0, 2>(OnePlane<W>{c[3]}, stride, src, right);
    results[0] = FoldSad(left[1]);
    results[1] = FoldSad(middle[1]);
    results[2] = FoldSad(right[1]);
    results[3] = FoldSad(right[0]);
    results[4] = FoldSad(middle[0]);
    results[5] = FoldSad(left[0]);
}

// Unit square: the left column (entry 4) serves slots 4, 2, 5 (0, 1 and 2 rows down), the
// middle (entry 0) slots 0, 1 (0 and 2 rows), the right (entry 6) slots 6, 3, 7.
template <int W, int H>
void SadSquare(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* results) {
    const SourceUnits<W> src(d);
    const intptr_t stride = d->stride;
    __m128i left[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    __m128i middle[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    __m128i right[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    SadStream<W, H, OnePlane<W>, 0, 1, 2>(OnePlane<W>{c[4]}, stride, src, left);
    SadStream<W, H, OnePlane<W>, 0, 2>(OnePlane<W>{c[0]}, stride, src, middle);
    SadStream<W, H, OnePlane<W>, 0, 1, 2>(OnePlane<W>{c[6]}, stride, src, right);
    results[0] = FoldSad(middle[0]);
    results[1] = FoldSad(middle[1]);
    results[2] = FoldSad(left[1]);
    results[3] = FoldSad(right[1]);
    results[4] = FoldSad(left[0]);
    results[5] = FoldSad(left[2]);
    results[6] = FoldSad(right[0]);
    results[7] = FoldSad(right[2]);
}

// A 16x16 square of half-side S in the unit square's slots, rows outer and the eight points
// inner: each source row is loaded once and each point's row is one load at a constant offset
// from the square's top, middle or bottom row (entry 0 is the top row's middle point).
template <int S>
[[gnu::always_inline]] inline void SadSquareRows(const uint8_t* const* c, const SearchBlockDesc* d,
                                                 uint16_t* results) {
    const SourceUnits<16> src(d);
    const intptr_t stride = d->stride;
    const uint8_t* top = c[0];
    const uint8_t* mid = top + S * stride;
    const uint8_t* bottom = mid + S * stride;
    constexpr int kRowOf[8] = {0, 2, 1, 1, 0, 2, 0, 2};  // top, middle or bottom row
    constexpr int kDx[8] = {0, 0, -S, S, -S, -S, S, S};
    __m128i acc[8];
    for (int i = 0; i < 8; ++i) acc[i] = _mm_setzero_si128();
#pragma GCC unroll 2
    for (int u = 0; u < 16; ++u) {
        const __m128i s = src[u];
        const intptr_t o = u * stride;
        const uint8_t* rows[3] = {top + o, mid + o, bottom + o};
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            acc[i] = AddSad(acc[i], LoadUnit<16>(rows[kRowOf[i]] + kDx[i], stride), s);
    }
    for (int i = 0; i < 8; ++i) results[i] = FoldSad(acc[i]);
}

}  // namespace

void LoadSearchSourcePairs(const uint8_t* block, uint8_t* pairs) {
    search::AssertAligned16(block);
    search::AssertAligned16(pairs);
    const __m128i* in = reinterpret_cast<const __m128i*>(block);
    __m128i* out = reinterpret_cast<__m128i*>(pairs);
    // Rows 2k and 2k + 1: their left halves make unit k & 3 of a left quadrant, their right
    // halves the same unit of the quadrant beside it.
    for (int k = 0; k < 8; ++k) {
        const __m128i even = _mm_load_si128(in + 2 * k);
        const __m128i odd = _mm_load_si128(in + 2 * k + 1);
        const int unit = (k < 4 ? 0 : 8) + (k & 3);
        _mm_store_si128(out + unit, _mm_unpacklo_epi64(even, odd));
        _mm_store_si128(out + unit + 4, _mm_unpackhi_epi64(even, odd));
    }
}

void Sad16x16x4Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadPositions<16, 16, 4>(c, d, r);
}
void Sad16x16x3Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadPositions<16, 16, 3>(c, d, r);
}
void Sad16x8x3Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadPositions<16, 8, 3>(c, d, r);
}
void Sad8x16x3Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadPositions<8, 16, 3>(c, d, r);
}
void Sad8x8x3Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadPositions<8, 8, 3>(c, d, r);
}
void Sad16x16x1Sse2(const uint8_t* c, const SearchBlockDesc* d, uint16_t* r) {
    SadPositions<16, 16, 1>(&c, d, r);
}

void Sad16x16x6Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadHexagon<16, 16>(c, d, r);
}
void Sad16x8x6Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadHexagon<16, 8>(c, d, r);
}
void Sad8x16x6Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadHexagon<8, 16>(c, d, r);
}
void Sad8x8x6Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadHexagon<8, 8>(c, d, r);
}

void Sad16x16x8Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadSquare<16, 16>(c, d, r);
}
void Sad16x8x8Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadSquare<16, 8>(c, d, r);
}
void Sad8x16x8Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadSquare<8, 16>(c, d, r);
}
void Sad8x8x8Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadSquare<8, 8>(c, d, r);
}
void Sad16x16Square1Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadSquareRows<1>(c, d, r);
}
void Sad16x16Square2Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadSquareRows<2>(c, d, r);
}
void Sad16x16Square4Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadSquareRows<4>(c, d, r);
}
void Sad16x16Square8Sse2(const uint8_t* const* c, const SearchBlockDesc* d, uint16_t* r) {
    SadSquareRows<8>(c, d, r);
}

}  // namespace zx
