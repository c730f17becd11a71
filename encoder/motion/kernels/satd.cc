#include "encoder/motion/kernels/satd.h"

#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "base/simd.h"

namespace zx {

namespace {

inline void AssertAligned16(const void* p) {
    assert((reinterpret_cast<uintptr_t>(p) & 15) == 0);
    static_cast<void>(p);
}

inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// Four-point Hadamard butterfly over four vectors; the outputs are the four rows of H4 in an
// order and with signs that leave the sum of absolute values unchanged.
inline void Hadamard4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i s01 = _mm_add_epi16(a, b);
    const __m128i d01 = _mm_sub_epi16(a, b);
    const __m128i s23 = _mm_add_epi16(c, d);
    const __m128i d23 = _mm_sub_epi16(c, d);
    a = _mm_add_epi16(s01, s23);
    b = _mm_sub_epi16(s01, s23);
    c = _mm_add_epi16(d01, d23);
    d = _mm_sub_epi16(d01, d23);
}

// Horizontal pass of two 4x4 blocks side by side: x0..x3 hold rows of vertically transformed
// coefficients, block A in lanes 0-3 and block B in lanes 4-7. Returns HALF the absolute
// coefficients summed four to a lane (A in lanes 0-3, B in lanes 4-7; each lane at most 8160):
// the last butterfly is folded into |u + v| + |u - v| = 2 max(|u|, |v|).
inline __m128i HorizontalHalfAbsSum(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
    const __m128i t0 = _mm_unpacklo_epi16(x0, x1);
    const __m128i t1 = _mm_unpackhi_epi16(x0, x1);
    const __m128i t2 = _mm_unpacklo_epi16(x2, x3);
    const __m128i t3 = _mm_unpackhi_epi16(x2, x3);
    const __m128i a01 = _mm_unpacklo_epi32(t0, t2);  // A columns 0 and 1
    const __m128i a23 = _mm_unpackhi_epi32(t0, t2);  // A columns 2 and 3
    const __m128i b01 = _mm_unpacklo_epi32(t1, t3);
    const __m128i b23 = _mm_unpackhi_epi32(t1, t3);
    const __m128i c0 = _mm_unpacklo_epi64(a01, b01);
    const __m128i c1 = _mm_unpackhi_epi64(a01, b01);
    const __m128i c2 = _mm_unpacklo_epi64(a23, b23);
    const __m128i c3 = _mm_unpackhi_epi64(a23, b23);
    const __m128i s01 = Abs16(_mm_add_epi16(c0, c1));
    const __m128i d01 = Abs16(_mm_sub_epi16(c0, c1));
    const __m128i s23 = Abs16(_mm_add_epi16(c2, c3));
    const __m128i d23 = Abs16(_mm_sub_epi16(c2, c3));
    return _mm_add_epi16(_mm_max_epi16(s01, s23), _mm_max_epi16(d01, d23));
}

// Both passes over four rows of eight differences (two 4x4 blocks side by side); half sums as
// HorizontalHalfAbsSum.
inline __m128i Satd4x4PairHalf(__m128i r0, __m128i r1, __m128i r2, __m128i r3) {
    Hadamard4(r0, r1, r2, r3);
    return HorizontalHalfAbsSum(r0, r1, r2, r3);
}

// Sixteen-bit lanes (each at most 32767) summed into four 32-bit lanes.
inline __m128i Widen32(__m128i v) { return _mm_madd_epi16(v, _mm_set1_epi16(1)); }

inline uint32_t SumLanes32(__m128i v) {
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

inline __m128i DiffRow8(const uint8_t* a, const uint8_t* b) {
    return _mm_sub_epi16(simd::WidenLo(simd::Load8(a)), simd::WidenLo(simd::Load8(b)));
}

// Half the absolute coefficient sums of the four rows of 8 samples at a and b.
inline __m128i Satd4Rows8(const uint8_t* a, uint32_t pa, const uint8_t* b, uint32_t pb) {
    return Satd4x4PairHalf(DiffRow8(a, b), DiffRow8(a + pa, b + pb),
                           DiffRow8(a + 2 * pa, b + 2 * pb), DiffRow8(a + 3 * pa, b + 3 * pb));
}

// One packed block pair: the first butterfly pairs rows 0/1 and 2/3 of each block, which the
// layout places in groups two apart.
inline __m128i PackedPairHalf(const int16_t* p) {
    const __m128i* v = reinterpret_cast<const __m128i*>(p);
    const __m128i a02 = _mm_load_si128(v + 0);
    const __m128i b02 = _mm_load_si128(v + 1);
    const __m128i a13 = _mm_load_si128(v + 2);
    const __m128i b13 = _mm_load_si128(v + 3);
    const __m128i as = _mm_add_epi16(a02, a13);  // A: r0 + r1 | r2 + r3
    const __m128i ad = _mm_sub_epi16(a02, a13);  // A: r0 - r1 | r2 - r3
    const __m128i bs = _mm_add_epi16(b02, b13);
    const __m128i bd = _mm_sub_epi16(b02, b13);
    const __m128i au0 = _mm_unpacklo_epi64(as, ad);
    const __m128i au1 = _mm_unpackhi_epi64(as, ad);
    const __m128i bu0 = _mm_unpacklo_epi64(bs, bd);
    const __m128i bu1 = _mm_unpackhi_epi64(bs, bd);
    const __m128i av0 = _mm_add_epi16(au0, au1);  // two rows of A's vertical coefficients
    const __m128i av1 = _mm_sub_epi16(au0, au1);  // the other two
    const __m128i bv0 = _mm_add_epi16(bu0, bu1);
    const __m128i bv1 = _mm_sub_epi16(bu0, bu1);
    return HorizontalHalfAbsSum(_mm_unpacklo_epi64(av0, bv0), _mm_unpackhi_epi64(av0, bv0),
                                _mm_unpacklo_epi64(av1, bv1), _mm_unpackhi_epi64(av1, bv1));
}

// Half the absolute coefficient sum of a packed 8x8 residual, in 32-bit lanes.
inline __m128i PackedQuadrantSum(const int16_t* p) {
    return Widen32(_mm_add_epi16(PackedPairHalf(p), PackedPairHalf(p + 32)));
}

inline uint32_t Saturate16x16(uint32_t halfSum) { return std::min(halfSum, kSatd16x16Max); }

}  // namespace

uint32_t Satd8x8(const uint8_t* a, uint32_t pitchA, const uint8_t* b, uint32_t pitchB) {
    const __m128i top = Satd4Rows8(a, pitchA, b, pitchB);
    const __m128i bottom = Satd4Rows8(a + 4 * pitchA, pitchA, b + 4 * pitchB, pitchB);
    return SumLanes32(Widen32(_mm_add_epi16(top, bottom)));
}

uint32_t Satd16x16(const uint8_t* a, uint32_t pitchA, const uint8_t* b, uint32_t pitchB) {
    AssertAligned16(b);
    __m128i sum = _mm_setzero_si128();
    // Left eight columns, then the right eight, four rows at a time; b's rows are one aligned
    // 16-byte load each, of which a half is used.
    for (int half = 0; half < 2; ++half) {
        for (int r = 0; r < 16; r += 4) {
            __m128i d[4];
            for (int i = 0; i < 4; ++i) {
                const __m128i bRow = _mm_load_si128(
                    reinterpret_cast<const __m128i*>(b + static_cast<uintptr_t>(r + i) * pitchB));
                const __m128i bHalf = half ? simd::WidenHi(bRow) : simd::WidenLo(bRow);
                const uint8_t* aRow = a + static_cast<uintptr_t>(r + i) * pitchA + 8 * half;
                d[i] = _mm_sub_epi16(simd::WidenLo(simd::Load8(aRow)), bHalf);
            }
            sum = _mm_add_epi32(sum, Widen32(Satd4x4PairHalf(d[0], d[1], d[2], d[3])));
        }
    }
    return Saturate16x16(SumLanes32(sum));
}

uint32_t SatdResidual8x8(const int16_t* residual, uint32_t pitch) {
    AssertAligned16(residual);
    __m128i r[8];
    for (int i = 0; i < 8; ++i) {
        r[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(residual + i * pitch));
    }
    // Eight-point Hadamard: butterflies of elements 4, 2 and 1 apart down the columns, then
    // (after one transpose) along the rows, where the last stage is folded into
    // |u + v| + |u - v| = 2 max(|u|, |v|), which gives S / 2.
    auto butterflies = [&r](int lastSpan) {
        for (int span = 4; span >= lastSpan; span >>= 1) {
            for (int i = 0; i < 8; ++i) {
                if (i & span) continue;
                const __m128i s = _mm_add_epi16(r[i], r[i + span]);
                const __m128i d = _mm_sub_epi16(r[i], r[i + span]);
                r[i] = s;
                r[i + span] = d;
            }
        }
    };
    butterflies(1);
    simd::Transpose8x8(r);
    butterflies(2);
    __m128i sum = _mm_setzero_si128();
    for (int i = 0; i < 8; i += 4) {
        const __m128i m0 = _mm_max_epi16(Abs16(r[i]), Abs16(r[i + 1]));
        const __m128i m1 = _mm_max_epi16(Abs16(r[i + 2]), Abs16(r[i + 3]));
        sum = _mm_add_epi32(sum, Widen32(_mm_add_epi16(m0, m1)));
    }
    return (SumLanes32(sum) + 1) >> 1;
}

void SatdResidual4x4Pair(const int16_t* rows, uint32_t* first, uint32_t* second) {
    AssertAligned16(rows);
    const __m128i* v = reinterpret_cast<const __m128i*>(rows);
    const __m128i sums = Widen32(Satd4x4PairHalf(_mm_load_si128(v), _mm_load_si128(v + 1),
                                                 _mm_load_si128(v + 2), _mm_load_si128(v + 3)));
    // Lanes 0 and 1 hold the left block, lanes 2 and 3 the right one.
    const __m128i pairs = _mm_add_epi32(sums, _mm_srli_si128(sums, 4));
    *first = static_cast<uint32_t>(_mm_cvtsi128_si32(pairs));
    *second = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(pairs, 8)));
}

uint32_t SatdPackedResidual8x8(const int16_t* packed) {
    AssertAligned16(packed);
    return SumLanes32(PackedQuadrantSum(packed));
}

uint32_t SatdPackedResidual16x16(const int16_t* packed) {
    AssertAligned16(packed);
    __m128i sum = _mm_setzero_si128();
    for (int q = 0; q < 4; ++q) sum = _mm_add_epi32(sum, PackedQuadrantSum(packed + 64 * q));
    return Saturate16x16(SumLanes32(sum));
}

}  // namespace zx
