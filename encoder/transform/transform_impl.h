// Bodies shared by the encoder's coding kernels: the forward 4- and 8-point butterflies written
// once for 32-bit scalars and 16-bit SSE2 lanes, the SSE2 pair transform and quantiser, and
// the scan tables of the pair layouts. Included only by the encoder/transform .cc files.
#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>

#include "base/coeff_layout.h"
#include "base/simd.h"
#include "encoder/transform/quant.h"
#include "recon/residual_impl.h"

namespace zx::enc {

using residual::V16;

template <int N>
inline int32_t Shr(int32_t v) {
    return v >> N;
}
template <int N>
inline V16 Shr(V16 v) {
    return residual::Sra<N>(v);
}

// The forward 4x4 core transform along one direction: rows (1 1 1 1), (2 1 -1 -2),
// (1 -1 -1 1), (1 -2 2 -1).
template <class T>
inline void Fdct4(T& x0, T& x1, T& x2, T& x3) {
    const T s03 = x0 + x3, d03 = x0 - x3, s12 = x1 + x2, d12 = x1 - x2;
    x0 = s03 + s12;
    x2 = s03 - s12;
    x1 = d03 + d03 + d12;
    x3 = d03 - d12 - d12;
}

// The forward 8x8 integer transform along one direction (the inverse of H.264 8.5.13.2).
template <class T>
inline void Fdct8(T p[8]) {
    const T a0 = p[0] + p[7], a1 = p[1] + p[6], a2 = p[2] + p[5], a3 = p[3] + p[4];
    const T b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
    const T a4 = p[0] - p[7], a5 = p[1] - p[6], a6 = p[2] - p[5], a7 = p[3] - p[4];
    const T b4 = a5 + a6 + (Shr<1>(a4) + a4);
    const T b5 = a4 - a7 - (Shr<1>(a6) + a6);
    const T b6 = a4 + a7 - (Shr<1>(a5) + a5);
    const T b7 = a5 - a6 + (Shr<1>(a7) + a7);
    p[0] = b0 + b1;
    p[1] = b4 + Shr<2>(b7);
    p[2] = b2 + Shr<1>(b3);
    p[3] = b5 + Shr<2>(b6);
    p[4] = b0 - b1;
    p[5] = b6 - Shr<2>(b5);
    p[6] = Shr<1>(b2) - b3;
    p[7] = Shr<2>(b4) - b7;
}

inline const uint8_t* Scan4x4(uint32_t fieldFlag) { return fieldFlag ? kFieldScan4x4 : kZigzag4x4; }
inline const uint8_t* Scan8x8(uint32_t fieldFlag) { return fieldFlag ? kFieldScan8x8 : kZigzag8x8; }

// ---- SSE2 pair layout: after ForwardPairSse2, register u holds the coefficients of horizontal
// frequency u, lanes 0-3 those of block A and lanes 4-7 those of block B, lane 4h + v for
// vertical frequency v; the coefficient (v, u) sits at raster position 4v + u.

// Rows [A row y | B row y] of a pair inside a residual with 16 values per row.
inline void LoadPairRows16(const int16_t* res, __m128i r[4]) {
    for (int y = 0; y < 4; ++y) r[y] = simd::Load16(res + 16 * y);
}
// Rows of two separate 4x4 blocks with 4 values per row.
inline void LoadPairRows4(const int16_t* a, const int16_t* b, __m128i r[4]) {
    for (int y = 0; y < 4; ++y)
        r[y] = _mm_unpacklo_epi64(simd::Load8(a + 4 * y), simd::Load8(b + 4 * y));
}

// Transposes both 4x4 blocks of a pair: lanes 0-3 of each register are block A, 4-7 block B.
inline void TransposePairSse2(V16& r0, V16& r1, V16& r2, V16& r3) {
    const __m128i t0 = _mm_unpacklo_epi16(r0.v, r1.v), t1 = _mm_unpacklo_epi16(r2.v, r3.v);
    const __m128i t2 = _mm_unpackhi_epi16(r0.v, r1.v), t3 = _mm_unpackhi_epi16(r2.v, r3.v);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi32(t2, t3), u3 = _mm_unpackhi_epi32(t2, t3);
    r0.v = _mm_unpacklo_epi64(u0, u2);
    r1.v = _mm_unpackhi_epi64(u0, u2);
    r2.v = _mm_unpacklo_epi64(u1, u3);
    r3.v = _mm_unpackhi_epi64(u1, u3);
}

inline void ForwardPairSse2(const __m128i rows[4], __m128i c[4]) {
    V16 h0{rows[0]}, h1{rows[1]}, h2{rows[2]}, h3{rows[3]};
    Fdct4(h0, h1, h2, h3);  // vertical: registers are rows
    TransposePairSse2(h0, h1, h2, h3);
    Fdct4(h0, h1, h2, h3);  // horizontal: registers are columns
    c[0] = h0.v;
    c[1] = h1.v;
    c[2] = h2.v;
    c[3] = h3.v;
}

// The quantisation rule on eight 16-bit lanes; f and the shift are 32-bit.
inline __m128i QuantLanesSse2(__m128i w, __m128i mf, __m128i f, __m128i shift) {
    const __m128i sign = _mm_srai_epi16(w, 15);
    const __m128i m = _mm_sub_epi16(_mm_xor_si128(w, sign), sign);
    const __m128i lo = _mm_mullo_epi16(m, mf), hi = _mm_mulhi_epu16(m, mf);
    __m128i p0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), f), shift);
    __m128i p1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), f), shift);
    // Keep the low 16 bits of each result (no saturation in the pack).
    p0 = _mm_srai_epi32(_mm_slli_epi32(p0, 16), 16);
    p1 = _mm_srai_epi32(_mm_slli_epi32(p1, 16), 16);
    const __m128i level = _mm_packs_epi32(p0, p1);
    return _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
}

// Scalar form of the same rule.
inline int16_t QuantScalar(int32_t w, uint32_t mf, uint32_t f, int shift) {
    const uint32_t m = static_cast<uint16_t>(w < 0 ? -w : w);
    const auto level = static_cast<int16_t>(static_cast<uint16_t>((m * mf + f) >> shift));
    return w < 0 ? static_cast<int16_t>(-level) : level;
}

// Quantises the four registers of a pair in the transposed layout.
inline void QuantPairSse2(const __m128i c[4], const QuantParams4x4& p, __m128i q[4]) {
    const __m128i mf = simd::Load16(p.multipliers);
    const __m128i mfEven = _mm_unpacklo_epi64(mf, mf), mfOdd = _mm_unpackhi_epi64(mf, mf);
    const __m128i f = _mm_set1_epi32(static_cast<int32_t>(p.rounding[0]));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(p.shift[0]));
    for (int u = 0; u < 4; ++u) q[u] = QuantLanesSse2(c[u], u & 1 ? mfOdd : mfEven, f, shift);
}

// The quantiser of a pair in registers for the rule on the products' 16-bit halves (shifts of
// 16 or more): with a shift s, (hi 2^16 + lo + f) >> s is (hi + (f >> 16) + carry of
// lo + (f & 0xffff)) >> (s - 16), and the 32-bit rule's wrap and its low 16 bits are those of
// the 16-bit sum. bound (biased by 0x8000) is the low half above which lo carries.
struct QuantHighSse2 {
    __m128i mfEven, mfOdd, fHigh, bound, shift;
};
inline QuantHighSse2 MakeQuantHighSse2(const QuantParams4x4& p) {
    const __m128i mf = simd::Load16(p.multipliers);
    const uint32_t f = p.rounding[0];
    return {_mm_unpacklo_epi64(mf, mf), _mm_unpackhi_epi64(mf, mf),
            _mm_set1_epi16(static_cast<int16_t>(f >> 16)),
            _mm_set1_epi16(static_cast<int16_t>((0xffffu - (f & 0xffffu)) ^ 0x8000u)),
            _mm_cvtsi32_si128(static_cast<int32_t>(p.shift[0]) - 16)};
}
inline void QuantPairHighSse2(const __m128i c[4], const QuantHighSse2& k, __m128i q[4]) {
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    for (int u = 0; u < 4; ++u) {
        const __m128i w = c[u], m0 = u & 1 ? k.mfOdd : k.mfEven;
        const __m128i sign = _mm_srai_epi16(w, 15);
        const __m128i m = _mm_sub_epi16(_mm_xor_si128(w, sign), sign);
        const __m128i lo = _mm_mullo_epi16(m, m0), hi = _mm_mulhi_epu16(m, m0);
        const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(lo, bias), k.bound);
        const __m128i level =
            _mm_srl_epi16(_mm_sub_epi16(_mm_add_epi16(hi, k.fHigh), carry), k.shift);
        q[u] = _mm_sub_epi16(_mm_xor_si128(level, sign), sign);
    }
}

// Element of a stored transposed pair (element 8u + 4h + v) for each scan position: entries
// 0..15 block A, 16..31 block B.
template <int kField>
constexpr std::array<uint8_t, 32> TransposedPairGather() {
    const uint8_t* scan = kField ? kFieldScan4x4 : kZigzag4x4;
    std::array<uint8_t, 32> g{};
    for (int h = 0; h < 2; ++h) {
        for (int k = 0; k < 16; ++k) {
            const int pos = scan[k];
            g[16 * h + k] = static_cast<uint8_t>(8 * (pos & 3) + 4 * h + (pos >> 2));
        }
    }
    return g;
}
inline constexpr std::array<uint8_t, 32> kTransposedGather[2] = {TransposedPairGather<0>(),
                                                                 TransposedPairGather<1>()};

// Stores quantised pair registers as two blocks of levels in scan order and returns the
// non-zero flags: bit 0 block A, bit 1 block B.
// The gather with the scan as a constant, unrolled to fixed offsets.
template <int kField>
inline void GatherPairLevels(const int16_t t[32], int16_t* levelsA, int16_t* levelsB) {
    constexpr std::array<uint8_t, 32> g = kTransposedGather[kField];
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) {
        levelsA[k] = t[g[k]];
        levelsB[k] = t[g[16 + k]];
    }
}

// The zig-zag order of one block from its columns interleaved in pairs: c01 holds words
// (c0 v0, c1 v0, c0 v1, c1 v1, ...) of columns 0 and 1, c23 those of columns 2 and 3. With words
// 3 and 4 of each swapped (p, q), the scan is p0..p4 q0..q2 p5..p7 q3..q7.
inline void ZigzagFromColumnPairsSse2(__m128i c01, __m128i c23, int16_t* levels) {
    const auto swap34 = [](__m128i x) {
        const int w3 = _mm_extract_epi16(x, 3), w4 = _mm_extract_epi16(x, 4);
        return _mm_insert_epi16(_mm_insert_epi16(x, w4, 3), w3, 4);
    };
    const __m128i p = swap34(c01), q = swap34(c23);
    const __m128i low5 = _mm_setr_epi16(-1, -1, -1, -1, -1, 0, 0, 0);
    const __m128i low3 = _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
    const __m128i lo = _mm_or_si128(_mm_and_si128(p, low5), _mm_slli_si128(q, 10));
    const __m128i hi = _mm_or_si128(_mm_srli_si128(p, 10), _mm_andnot_si128(low3, q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + 8), hi);
}

// An all-zero block is stored as zeros without the gather.
inline int StorePairLevelsSse2(const __m128i q[4], uint32_t fieldFlag, int16_t* levelsA,
                               int16_t* levelsB) {
    const __m128i any = _mm_or_si128(_mm_or_si128(q[0], q[1]), _mm_or_si128(q[2], q[3]));
    const int zero = _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128()));
    const int coded = ((zero & 0xff) != 0xff ? 1 : 0) | ((zero >> 8) != 0xff ? 2 : 0);
    if (coded == 0) {
        const __m128i z = _mm_setzero_si128();
        for (int16_t* l : {levelsA, levelsB}) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(l), z);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(l + 8), z);
        }
        return 0;
    }
    if (!fieldFlag) {
        ZigzagFromColumnPairsSse2(_mm_unpacklo_epi16(q[0], q[1]), _mm_unpacklo_epi16(q[2], q[3]),
                                  levelsA);
        ZigzagFromColumnPairsSse2(_mm_unpackhi_epi16(q[0], q[1]), _mm_unpackhi_epi16(q[2], q[3]),
                                  levelsB);
        return coded;
    }
    alignas(16) int16_t t[32];
    for (int u = 0; u < 4; ++u) _mm_store_si128(reinterpret_cast<__m128i*>(t + 8 * u), q[u]);
    GatherPairLevels<1>(t, levelsA, levelsB);
    return coded;
}

// ---- 8x8 inverse transform on coefficients that are already dequantised: the decoder's 8x8
// reconstruction with a unit scale.

inline constexpr std::array<int16_t, 64> kUnitScale64 = [] {
    std::array<int16_t, 64> s{};
    for (int16_t& v : s) v = 1;
    return s;
}();

// dq holds the dequantised coefficients in scan order (zig-zag, or field scan when fieldFlag
// is 1); 8 rows of 8 samples go to dst, 16 values per row.
template <residual::Form F>
inline void Idct8x8FromScan(const int16_t dq[64], uint32_t fieldFlag, int16_t* dst) {
    constexpr residual::DqWords kNone{0, 0, 0};
    if (fieldFlag) {
        residual::Block8x8<residual::Scan::kField, F, residual::Dq::kShift>(dq, kUnitScale64.data(),
                                                                            kNone, dst);
    } else {
        residual::Block8x8<residual::Scan::kZigzag, F, residual::Dq::kShift>(
            dq, kUnitScale64.data(), kNone, dst);
    }
}

}  // namespace zx::enc
