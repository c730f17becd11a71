// SSE2 edge filtering of one macroblock, luma and chroma, for the kernels of deblock_luma.cc and
// deblock_chroma.cc and for the row driver that filters both planes of a macroblock in one
// pass (what the two planes share is read from the record once). Included by those files only.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/simd.h"
#include "recon/deblock.h"
#include "recon/deblock_internal.h"

namespace zx {
namespace deblock_sse2 {

// ---- Luma ----

struct LumaEdgeVectors {
    __m128i alpha;  // per lane: 0 where bS is 0
    __m128i beta;   // broadcast
    __m128i tc0;    // per lane, bytes
};

// (a + b + c + d + 2) >> 2 per byte from ab = avg(a, b) and cd = avg(c, d) (rounding averages)
// and the xors a ^ b, c ^ d: the rounding average of ab and cd is one too high where a pair
// sum was odd and ab + cd is odd.
inline __m128i Avg4U8(__m128i ab, __m128i abXor, __m128i cd, __m128i cdXor, __m128i one) {
    const __m128i odd = _mm_and_si128(_mm_or_si128(abXor, cdXor), _mm_xor_si128(ab, cd));
    return _mm_sub_epi8(_mm_avg_epu8(ab, cd), _mm_and_si128(odd, one));
}

// One side of the bS 4 filter (clause 8.7.2.4) on 16 lanes: x3..x0 on this side, y0 y1 on the
// other; lanes of weak take the two-tap filter for x0 and keep x1 and x2, the others the
// three-sample filter. All
// on bytes (no widening, few live registers): every sum is split into averages whose rounding
// is taken back from the low bits it dropped.
[[gnu::always_inline]] inline void StrongSide(__m128i X3, __m128i X2, __m128i X1, __m128i X0,
                                              __m128i Y0, __m128i Y1, __m128i weak, __m128i& out2,
                                              __m128i& out1, __m128i& out0) {
    const __m128i one = _mm_set1_epi8(1);
    const __m128i b = _mm_avg_epu8(X0, Y0), bXor = _mm_xor_si128(X0, Y0);
    // x1' = (x2 + x1 + x0 + y0 + 2) >> 2
    const __m128i s1 = Avg4U8(_mm_avg_epu8(X2, X1), _mm_xor_si128(X2, X1), b, bXor, one);
    // x0' = (x2 + 2x1 + 2x0 + 2y0 + y1 + 4) >> 3 = (floor((x2 + y1) / 2) + x1 + x0 + y0 + 2) >> 2
    const __m128i h = FloorAvgU8(X2, Y1, one);
    const __m128i s0 = Avg4U8(_mm_avg_epu8(h, X1), _mm_xor_si128(h, X1), b, bXor, one);
    // x2' = (2x3 + 3x2 + x1 + x0 + y0 + 4) >> 3 = floor((h3 + x1' + j / 2) / 2), h3 =
    // floor((x3 + x2) / 2), j = 1 + (x3 + x2 odd) + bit 1 of (x2 + x1 + x0 + y0 + 2): the
    // floor average of h3 and x1' where j is 1, the rounding one otherwise. The wrapping byte
    // sum keeps the low bits.
    const __m128i h3Xor = _mm_xor_si128(X3, X2);
    const __m128i h3 = _mm_sub_epi8(_mm_avg_epu8(X3, X2), _mm_and_si128(h3Xor, one));
    const __m128i sum =
        _mm_add_epi8(_mm_add_epi8(_mm_add_epi8(X2, X1), _mm_add_epi8(X0, Y0)), _mm_set1_epi8(2));
    const __m128i roundUp = _mm_or_si128(h3Xor, _mm_srli_epi16(sum, 1));
    const __m128i s2 = _mm_sub_epi8(
        _mm_avg_epu8(h3, s1), _mm_and_si128(_mm_andnot_si128(roundUp, _mm_xor_si128(h3, s1)), one));
    const __m128i w0 = TwoTapU8(X1, X0, Y1, one);
    out0 = Select(weak, w0, s0);
    out1 = Select(weak, X1, s1);
    out2 = Select(weak, X2, s2);
}

// Filters one edge of 16 lanes held in lanes[0..7] = p3 p2 p1 p0 q0 q1 q2 q3; false (lanes
// unchanged) when no lane is filtered.
[[gnu::always_inline]] inline bool FilterLumaVectors(__m128i lanes[8], const LumaEdgeVectors& v,
                                                     bool strong) {
    const __m128i P3 = lanes[0], P2 = lanes[1], P1 = lanes[2], P0 = lanes[3];
    const __m128i Q0 = lanes[4], Q1 = lanes[5], Q2 = lanes[6], Q3 = lanes[7];
    const __m128i off = FilterSamplesOff(P1, P0, Q0, Q1, v.alpha, v.beta);
    if (_mm_movemask_epi8(off) == 0xFFFF) return false;
    // Lanes left alone, or whose p side (q side) is not smooth: ap (aq) not below beta.
    const __m128i apOff = _mm_or_si128(off, NotLessU8(AbsDiffU8(P2, P0), v.beta));
    const __m128i aqOff = _mm_or_si128(off, NotLessU8(AbsDiffU8(Q2, Q0), v.beta));

    if (!strong) {
        // Every lane left alone gets tc 0, so that no update moves it: p0 and q0 by delta
        // clipped to 0, p1 and q1 clipped to themselves.
        const __m128i one = _mm_set1_epi8(1);
        // tc0 + 2 less one for each side not smooth (its mask is -1 there).
        const __m128i tcBytes = _mm_andnot_si128(
            off, _mm_add_epi8(_mm_add_epi8(v.tc0, _mm_set1_epi8(2)), _mm_add_epi8(apOff, aqOff)));
        // p1 + Clip3(-c0, c0, (p2 + avg - 2 p1) >> 1) is Clip3(p1 - c0, p1 + c0,
        // (p2 + avg) >> 1), avg = (p0 + q0 + 1) >> 1: bytes throughout, the floor average
        // being the rounding one less the odd bit; the saturated bounds clip as the exact
        // ones do, the average lying in 0..255.
        const __m128i avg = _mm_avg_epu8(P0, Q0);
        const auto side = [&](__m128i x2, __m128i x1, __m128i c0) {
            const __m128i half = FloorAvgU8(x2, avg, one);
            return _mm_min_epu8(_mm_max_epu8(half, _mm_subs_epu8(x1, c0)), _mm_adds_epu8(x1, c0));
        };
        lanes[2] = side(P2, P1, _mm_andnot_si128(apOff, v.tc0));
        lanes[5] = side(Q2, Q1, _mm_andnot_si128(aqOff, v.tc0));
        ApplyDeltaBytes(P1, Q1, tcBytes, lanes[3], lanes[4]);
        return true;
    }
    // Clause 8.7.2.4.
    const __m128i notSmall =
        NotLessU8(AbsDiffU8(P0, Q0),
                  _mm_adds_epu8(_mm_and_si128(_mm_srli_epi16(v.alpha, 2), _mm_set1_epi8(0x3F)),
                                _mm_set1_epi8(2)));
    // The weak lanes include those left alone, whose p1, p2, q1 and q2 are then kept.
    __m128i outP0, outQ0;
    StrongSide(P3, P2, P1, P0, Q0, Q1, _mm_or_si128(apOff, notSmall), lanes[1], lanes[2], outP0);
    StrongSide(Q3, Q2, Q1, Q0, P0, P1, _mm_or_si128(aqOff, notSmall), lanes[6], lanes[5], outQ0);
    lanes[3] = Select(off, P0, outP0);
    lanes[4] = Select(off, Q0, outQ0);
    return true;
}

// Horizontal edge: the rows from q0 - 4 lines to q0 + 3 lines (q0 - 3 to q0 + 2 for bS < 4),
// the changed ones stored back when filtered.
template <bool kStrong>
[[gnu::always_inline]] inline void FilterLumaRowsOf(uint8_t* q0, ptrdiff_t pitch,
                                                    const LumaEdgeVectors& v) {
    __m128i x[8];
    if constexpr (kStrong) {
        for (int k = 0; k < 8; ++k) {
            x[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(q0 + (k - 4) * pitch));
        }
        if (!FilterLumaVectors(x, v, true)) return;
        for (int k = 1; k < 7; ++k) {
            _mm_store_si128(reinterpret_cast<__m128i*>(q0 + (k - 4) * pitch), x[k]);
        }
        return;
    }
    // The bS < 4 filter reads p2..q2 and changes p1..q1.
    x[0] = x[7] = _mm_setzero_si128();
    for (int k = 1; k < 7; ++k) {
        x[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(q0 + (k - 4) * pitch));
    }
    if (!FilterLumaVectors(x, v, false)) return;
    for (int k = 2; k < 6; ++k) {
        _mm_store_si128(reinterpret_cast<__m128i*>(q0 + (k - 4) * pitch), x[k]);
    }
}

// Few edges have bS 4 (intra macroblock edges): their filter is out of line, which keeps the
// row drivers' code small and the registers of the bS < 4 path free of the lanes it skips. It
// takes no tc0.
[[gnu::noinline]] inline void FilterLumaRowsStrong(uint8_t* q0, ptrdiff_t pitch, __m128i alpha,
                                                   __m128i beta) {
    FilterLumaRowsOf<true>(q0, pitch, {alpha, beta, _mm_setzero_si128()});
}

[[gnu::always_inline]] inline void FilterLumaRows(uint8_t* q0, ptrdiff_t pitch,
                                                  const LumaEdgeVectors& v, bool strong) {
    if (strong) {
        FilterLumaRowsStrong(q0, pitch, v.alpha, v.beta);
    } else {
        FilterLumaRowsOf<false>(q0, pitch, v);
    }
}

// Vertical edge: columns q0 - 4 .. q0 + 3 of 16 lines transposed into eight lane vectors (a
// 16x8 transpose), filtered, and the changed columns transposed back when any lane changed.
template <bool kStrong>
[[gnu::always_inline]] inline void FilterLumaColumnsOf(uint8_t* q0, ptrdiff_t pitch,
                                                       const LumaEdgeVectors& v) {
    uint8_t* const base = q0 - 4;
    __m128i a[8], b[8], c[8], x[8];
    {
        // Four lines a step from one pointer: base, pitch and three pitches address them all.
        const ptrdiff_t pitch3 = 3 * pitch;
        const uint8_t* line = base;
        for (int m = 0; m < 4; ++m, line += 4 * pitch) {
            a[2 * m] = _mm_unpacklo_epi8(simd::Load8(line), simd::Load8(line + pitch));
            a[2 * m + 1] =
                _mm_unpacklo_epi8(simd::Load8(line + 2 * pitch), simd::Load8(line + pitch3));
        }
    }
    // b[2m], b[2m + 1]: columns 0-3 and 4-7 of lines 4m..4m+3.
    for (int m = 0; m < 4; ++m) {
        b[2 * m] = _mm_unpacklo_epi16(a[2 * m], a[2 * m + 1]);
        b[2 * m + 1] = _mm_unpackhi_epi16(a[2 * m], a[2 * m + 1]);
    }
    // c[4h + j]: columns 2j and 2j + 1 of lines 8h..8h+7.
    for (int h = 0; h < 2; ++h) {
        const __m128i* bb = b + 4 * h;
        c[4 * h + 0] = _mm_unpacklo_epi32(bb[0], bb[2]);
        c[4 * h + 1] = _mm_unpackhi_epi32(bb[0], bb[2]);
        c[4 * h + 2] = _mm_unpacklo_epi32(bb[1], bb[3]);
        c[4 * h + 3] = _mm_unpackhi_epi32(bb[1], bb[3]);
    }
    for (int j = 0; j < 4; ++j) {
        // p3 and q3 only for bS 4.
        x[2 * j] = kStrong || j > 0 ? _mm_unpacklo_epi64(c[j], c[4 + j]) : _mm_setzero_si128();
        x[2 * j + 1] = kStrong || j < 3 ? _mm_unpackhi_epi64(c[j], c[4 + j]) : _mm_setzero_si128();
    }
    if (!FilterLumaVectors(x, v, kStrong)) return;
    if constexpr (!kStrong) {
        // The bS < 4 filter changes p1..q1 only: those four columns go back, four bytes a line.
        const __m128i p10Lo = _mm_unpacklo_epi8(x[2], x[3]), p10Hi = _mm_unpackhi_epi8(x[2], x[3]);
        const __m128i q01Lo = _mm_unpacklo_epi8(x[4], x[5]), q01Hi = _mm_unpackhi_epi8(x[4], x[5]);
        // quads[q]: lines 4q..4q+3.
        const __m128i quads[4] = {
            _mm_unpacklo_epi16(p10Lo, q01Lo), _mm_unpackhi_epi16(p10Lo, q01Lo),
            _mm_unpacklo_epi16(p10Hi, q01Hi), _mm_unpackhi_epi16(p10Hi, q01Hi)};
        uint8_t* line = q0 - 2;
        for (int q = 0; q < 4; ++q) {
            simd::Store4(line, quads[q]);
            simd::Store4(line + pitch, _mm_shuffle_epi32(quads[q], _MM_SHUFFLE(3, 2, 1, 1)));
            simd::Store4(line + 2 * pitch, _mm_unpackhi_epi64(quads[q], quads[q]));
            simd::Store4(line + 3 * pitch, _mm_shuffle_epi32(quads[q], _MM_SHUFFLE(3, 2, 1, 3)));
            line += 4 * pitch;
        }
        return;
    }
    // Back: d[2j] and d[2j + 1] hold columns 2j, 2j + 1 of lines 0-7 and of lines 8-15.
    __m128i d[8], e[8];
    for (int j = 0; j < 4; ++j) {
        d[2 * j] = _mm_unpacklo_epi8(x[2 * j], x[2 * j + 1]);
        d[2 * j + 1] = _mm_unpackhi_epi8(x[2 * j], x[2 * j + 1]);
    }
    // e[4g + q]: columns 4g..4g+3 of lines 4q..4q+3.
    for (int g = 0; g < 2; ++g) {
        const __m128i* dd = d + 4 * g;
        e[4 * g + 0] = _mm_unpacklo_epi16(dd[0], dd[2]);
        e[4 * g + 1] = _mm_unpackhi_epi16(dd[0], dd[2]);
        e[4 * g + 2] = _mm_unpacklo_epi16(dd[1], dd[3]);
        e[4 * g + 3] = _mm_unpackhi_epi16(dd[1], dd[3]);
    }
    for (int q = 0; q < 4; ++q) {
        // Lines 4q..4q+3, two to a register.
        const __m128i lo = _mm_unpacklo_epi32(e[q], e[4 + q]);
        const __m128i hi = _mm_unpackhi_epi32(e[q], e[4 + q]);
        uint8_t* line = base + 4 * q * pitch;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line), lo);
        simd::Store8(line + pitch, _mm_unpackhi_epi64(lo, lo));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + 2 * pitch), hi);
        simd::Store8(line + 3 * pitch, _mm_unpackhi_epi64(hi, hi));
    }
}

[[gnu::noinline]] inline void FilterLumaColumnsStrong(uint8_t* q0, ptrdiff_t pitch, __m128i alpha,
                                                      __m128i beta) {
    FilterLumaColumnsOf<true>(q0, pitch, {alpha, beta, _mm_setzero_si128()});
}

[[gnu::always_inline]] inline void FilterLumaColumns(uint8_t* q0, ptrdiff_t pitch,
                                                     const LumaEdgeVectors& v, bool strong) {
    if (strong) {
        FilterLumaColumnsStrong(q0, pitch, v.alpha, v.beta);
    } else {
        FilterLumaColumnsOf<false>(q0, pitch, v);
    }
}

// The edges of a direction worth loading; none when the direction is off. By mask: whether a
// direction is off is as good as random.
inline uint32_t ActiveEdges(const uint8_t* e) {
    return FilteringEdges(e) & (0u - static_cast<uint32_t>(e[0] < kDirectionOff));
}

// Thresholds of one class of edges (the left, the top or the internal ones) in vectors:
// alpha and beta broadcast, tcK the tC0 of bS K broadcast.
struct LumaEdgeClass {
    __m128i alpha, beta, tc1, tc2, tc3;
};

inline LumaEdgeClass MakeEdgeClass(int qpAv, int offA, int offB) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&FilterRow(qpAv, offA)));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&FilterRow(qpAv, offB)));
    // Word k of a doubled row: byte k twice (alpha 0, beta 1, tC0 of bS 1..3 at 3..5).
    const __m128i aa = _mm_unpacklo_epi8(a, a), bb = _mm_unpacklo_epi8(b, b);
    return {SpreadWord<0>(aa), SpreadWord<1>(bb), SpreadWord<3>(aa), SpreadWord<4>(aa),
            SpreadWord<5>(aa)};
}

// Per-lane alpha (0 where bS is 0) and tc0 of an edge: entry k covers lanes 4k..4k+3.
inline LumaEdgeVectors EdgeVectors(const uint8_t* e, const LumaEdgeClass& c) {
    uint32_t bs;
    std::memcpy(&bs, e, 4);
    const __m128i lanes = SpreadBytesBy4(bs & 0x07070707u);
    LumaEdgeVectors v;
    v.alpha = _mm_andnot_si128(_mm_cmpeq_epi8(lanes, _mm_setzero_si128()), c.alpha);
    v.beta = c.beta;
    v.tc0 = PickByStrength(lanes, c.tc1, c.tc2, c.tc3);
    return v;
}

// ---- Chroma ----

// Thresholds of one class of edges (the left, the top or the internal ones) in vectors, Cb and
// Cr interleaved as the samples are: the alpha and beta pairs broadcast, tcK the pair of
// tC0 + 1 of bS K broadcast.
struct ChromaEdgeClass {
    __m128i alpha, beta, tc1, tc2, tc3;
};

// The class of edges at average QPs cb and cr: the QPs are bytes, so the index rows serve.
inline ChromaEdgeClass MakeChromaEdgeClass(int cb, int cr, int offA, int offB) {
    const auto row = [](int qp, int off) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&FilterRow(qp, off)));
    };
    // Word k: byte k of the Cb row, then of the Cr row (alpha 0, beta 1, tC0 of bS 1..3 at
    // 3..5; tC0 is at most 25, so the added 1 carries into no other byte).
    const __m128i a = _mm_unpacklo_epi8(row(cb, offA), row(cr, offA));
    const __m128i b = _mm_unpacklo_epi8(row(cb, offB), row(cr, offB));
    const __m128i tc = _mm_add_epi8(a, _mm_set1_epi8(1));
    return {SpreadWord<0>(a), SpreadWord<1>(b), SpreadWord<3>(tc), SpreadWord<4>(tc),
            SpreadWord<5>(tc)};
}

// Filters 16 lanes (even lanes Cb, odd lanes Cr; lane j takes strength byte e[j / 4]) of one
// edge in place: p1 p0 q0 q1.
[[gnu::always_inline]] inline bool FilterChromaLanes(__m128i& P1, __m128i& P0, __m128i& Q0,
                                                     __m128i& Q1, const uint8_t* e,
                                                     const ChromaEdgeClass& c) {
    const bool strong = e[0] == 4;
    // Strength byte k covers lanes 4k..4k+3; a strong edge filters every lane. Lanes of bS 0
    // get alpha 0, which no difference is below.
    uint32_t bs;
    std::memcpy(&bs, e, 4);
    bs = strong ? 0x04040404u : bs & 0x07070707u;
    const __m128i bsLanes = SpreadBytesBy4(bs);
    const __m128i alpha = _mm_andnot_si128(_mm_cmpeq_epi8(bsLanes, _mm_setzero_si128()), c.alpha);
    const __m128i off = FilterSamplesOff(P1, P0, Q0, Q1, alpha, c.beta);
    if (_mm_movemask_epi8(off) == 0xFFFF) return false;
    if (!strong) {
        // tc0 + 1 per lane; 0 on the lanes left alone, whose delta is then clipped to 0.
        const __m128i tc = _mm_andnot_si128(off, PickByStrength(bsLanes, c.tc1, c.tc2, c.tc3));
        ApplyDeltaBytes(P1, Q1, tc, P0, Q0);
        return true;
    }
    const __m128i one = _mm_set1_epi8(1);
    const __m128i newP0 = TwoTapU8(P1, P0, Q1, one);
    const __m128i newQ0 = TwoTapU8(Q1, Q0, P1, one);
    P0 = Select(off, P0, newP0);
    Q0 = Select(off, Q0, newQ0);
    return true;
}

// Writes back the columns a chroma filter changes, p0 and q0 (a Cb/Cr pair each), of the 8
// lines of a vertical edge: four bytes a line from `at` (the p0 pair of line 0).
[[gnu::always_inline]] inline void StoreChromaP0Q0(uint8_t* at, ptrdiff_t pitch, __m128i p0,
                                                   __m128i q0) {
    const __m128i quads[2] = {_mm_unpacklo_epi16(p0, q0), _mm_unpackhi_epi16(p0, q0)};
    for (int h = 0; h < 2; ++h) {
        uint8_t* line = at + 4 * h * pitch;
        simd::Store4(line, quads[h]);
        simd::Store4(line + pitch, _mm_shuffle_epi32(quads[h], _MM_SHUFFLE(3, 2, 1, 1)));
        simd::Store4(line + 2 * pitch, _mm_unpackhi_epi64(quads[h], quads[h]));
        simd::Store4(line + 3 * pitch, _mm_shuffle_epi32(quads[h], _MM_SHUFFLE(3, 2, 1, 3)));
    }
}

// Vertical edge at q0 (a CbCr pair address): the pairs p1 p0 q0 q1 of 8 lines transposed into
// four vectors (one pair column of all 8 lines each), filtered, and the changed pairs written
// back when any lane changed.
[[gnu::always_inline]] inline void FilterChromaColumns(uint8_t* q0, ptrdiff_t pitch,
                                                       const uint8_t* e, const ChromaEdgeClass& t) {
    uint8_t* const base = q0 - 4;
    __m128i a[4], b[4];
    const ptrdiff_t pitch3 = 3 * pitch;
    for (int m = 0; m < 2; ++m) {
        const uint8_t* line = base + 4 * m * pitch;
        a[2 * m] = _mm_unpacklo_epi16(simd::Load8(line), simd::Load8(line + pitch));
        a[2 * m + 1] =
            _mm_unpacklo_epi16(simd::Load8(line + 2 * pitch), simd::Load8(line + pitch3));
    }
    // b[0], b[1]: pairs 0-1 and 2-3 of lines 0-3; b[2], b[3]: the same of lines 4-7.
    b[0] = _mm_unpacklo_epi32(a[0], a[1]);
    b[1] = _mm_unpackhi_epi32(a[0], a[1]);
    b[2] = _mm_unpacklo_epi32(a[2], a[3]);
    b[3] = _mm_unpackhi_epi32(a[2], a[3]);
    __m128i p1 = _mm_unpacklo_epi64(b[0], b[2]), p0 = _mm_unpackhi_epi64(b[0], b[2]);
    __m128i q0v = _mm_unpacklo_epi64(b[1], b[3]), q1 = _mm_unpackhi_epi64(b[1], b[3]);
    if (FilterChromaLanes(p1, p0, q0v, q1, e, t)) StoreChromaP0Q0(q0 - 2, pitch, p0, q0v);
}

inline __m128i LoadA(const uint8_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// Horizontal edge at row q0: p1 p0 q0 q1 loaded, and p0 q0 stored back when any lane changed.
[[gnu::always_inline]] inline void FilterChromaRows(uint8_t* q0, ptrdiff_t s, const uint8_t* e,
                                                    const ChromaEdgeClass& t) {
    __m128i p1 = LoadA(q0 - 2 * s), p0 = LoadA(q0 - s), q0v = LoadA(q0), q1 = LoadA(q0 + s);
    if (!FilterChromaLanes(p1, p0, q0v, q1, e, t)) return;
    StoreA(q0 - s, p0);
    StoreA(q0, q0v);
}

// ---- Macroblock ----

// What both planes take from a macroblock's strength record and slice: the luma edges to
// filter per direction (bit k for edge k; chroma edges sit on luma edges 0 and 2) and the
// filter offsets.
struct MbEdges {
    uint32_t index;
    uint32_t vertical;
    uint32_t horizontal;
    int offA;
    int offB;
};

// The edges of macroblock `index` with its slice's offsets given.
[[gnu::always_inline]] inline MbEdges ReadMbEdges(uint32_t index, const MbEdgeStrength* rec,
                                                  int offA, int offB) {
    const uint8_t* e = rec->entry;
    MbEdges m;
    m.index = index;
    m.vertical = ActiveEdges(e);
    m.horizontal = ActiveEdges(e + 16);
    m.offA = offA;
    m.offB = offB;
    return m;
}

[[gnu::always_inline]] inline MbEdges ReadMbEdges(const LoopFilterContext* ctx, uint32_t mbX,
                                                  uint32_t mbY, const MbEdgeStrength* rec) {
    const uint32_t index = mbY * ctx->mbCols + mbX;
    const SliceFilterInfo& slice = SliceRecord(ctx, ctx->mbSliceIndex[index]);
    return ReadMbEdges(index, rec, slice.filterOffsetA, slice.filterOffsetB);
}

// The thresholds of the internal luma edges of m (left unset when it has none).
[[gnu::always_inline]] inline LumaEdgeClass InnerLumaClass(const LoopFilterContext* ctx,
                                                           const MbEdges& m) {
    LumaEdgeClass inner{};
    if ((m.vertical | m.horizontal) & 0xEu)
        inner = MakeEdgeClass(ctx->mbQpY[m.index], m.offA, m.offB);
    return inner;
}

// The vertical luma edges of m in place at dst, left to right (each reads what the one before
// wrote); the left one against macroblock `left`.
[[gnu::always_inline]] inline void FilterLumaVerticalEdges(const LoopFilterContext* ctx,
                                                           const MbEdges& m, uint8_t* dst,
                                                           uint32_t left, size_t s,
                                                           const uint8_t* e,
                                                           const LumaEdgeClass& inner) {
    const uint32_t vertical = m.vertical;
    const int qp = ctx->mbQpY[m.index];
    if (vertical & 1) {
        const LumaEdgeClass l = MakeEdgeClass((qp + ctx->mbQpY[left] + 1) >> 1, m.offA, m.offB);
        FilterLumaColumns(dst, static_cast<ptrdiff_t>(s), EdgeVectors(e, l), e[0] == 4);
    }
    const uint32_t internal = vertical & 0xEu;
    if (internal & (internal - 1)) {
        // Two or three internal edges: the macroblock's 16 columns transposed once, each
        // edge filtered on eight consecutive column vectors, and transposed back when a
        // lane changed.
        __m128i c[16];
        for (int y = 0; y < 16; ++y) {
            c[y] = _mm_load_si128(reinterpret_cast<const __m128i*>(dst + y * s));
        }
        TransposeBytes16x16(c);
        bool changed = false;
        for (int edge = 1; edge < 4; ++edge) {
            if (!(internal >> edge & 1)) continue;
            const uint8_t* ee = e + 4 * edge;
            changed |= FilterLumaVectors(c + 4 * edge - 4, EdgeVectors(ee, inner), ee[0] == 4);
        }
        if (changed) {
            TransposeBytes16x16(c);
            for (int y = 0; y < 16; ++y) {
                _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * s), c[y]);
            }
        }
    } else if (internal) {
        const int edge = __builtin_ctz(internal);
        const uint8_t* ee = e + 4 * edge;
        FilterLumaColumns(dst + 4 * edge, static_cast<ptrdiff_t>(s), EdgeVectors(ee, inner),
                          ee[0] == 4);
    }
}

// The horizontal luma edges of m in place at dst, top to bottom; the top one against
// macroblock `above`.
[[gnu::always_inline]] inline void FilterLumaHorizontalEdges(const LoopFilterContext* ctx,
                                                             const MbEdges& m, uint8_t* dst,
                                                             uint32_t above, size_t s,
                                                             const uint8_t* e,
                                                             const LumaEdgeClass& inner) {
    const uint32_t horizontal = m.horizontal;
    if (horizontal & 1) {
        const int qp = ctx->mbQpY[m.index];
        const LumaEdgeClass top = MakeEdgeClass((qp + ctx->mbQpY[above] + 1) >> 1, m.offA, m.offB);
        FilterLumaRows(dst, static_cast<ptrdiff_t>(s), EdgeVectors(e + 16, top), e[16] == 4);
    }
#pragma GCC unroll 3
    for (int edge = 1; edge < 4; ++edge) {
        if (!(horizontal >> edge & 1)) continue;
        const uint8_t* ee = e + 16 + 4 * edge;
        FilterLumaRows(dst + 4 * edge * s, static_cast<ptrdiff_t>(s), EdgeVectors(ee, inner),
                       ee[0] == 4);
    }
}

// The luma edges of m in place at dst, vertical ones left to right, then horizontal ones top
// to bottom.
[[gnu::always_inline]] inline void FilterLumaEdges(const LoopFilterContext* ctx, const MbEdges& m,
                                                   uint8_t* dst, uint32_t mbX, uint32_t mbY,
                                                   size_t s, const uint8_t* e) {
    const uint32_t i = m.index;
    const LumaEdgeClass inner = InnerLumaClass(ctx, m);
    FilterLumaVerticalEdges(ctx, m, dst, mbX > 0 ? i - 1 : i, s, e, inner);
    FilterLumaHorizontalEdges(ctx, m, dst, mbY > 0 ? i - ctx->mbCols : i, s, e, inner);
}

// The class of the chroma edge between the macroblock of m and macroblock n.
[[gnu::always_inline]] inline ChromaEdgeClass AcrossChromaClass(const LoopFilterContext* ctx,
                                                                const MbEdges& m, uint32_t n) {
    const uint32_t i = m.index;
    return MakeChromaEdgeClass((ctx->mbQpCb[i] + ctx->mbQpCb[n] + 1) >> 1,
                               (ctx->mbQpCr[i] + ctx->mbQpCr[n] + 1) >> 1, m.offA, m.offB);
}

// The thresholds of the internal chroma edges of m (left unset when it has none).
[[gnu::always_inline]] inline ChromaEdgeClass InnerChromaClass(const LoopFilterContext* ctx,
                                                               const MbEdges& m) {
    ChromaEdgeClass inner{};
    if ((m.vertical | m.horizontal) & 4) {
        inner = MakeChromaEdgeClass(ctx->mbQpCb[m.index], ctx->mbQpCr[m.index], m.offA, m.offB);
    }
    return inner;
}

// The vertical chroma edges of m in place at dst (the interleaved CbCr plane), the left one
// against macroblock `left`.
[[gnu::always_inline]] inline void FilterChromaVerticalEdges(const LoopFilterContext* ctx,
                                                             const MbEdges& m, uint8_t* dst,
                                                             uint32_t left, ptrdiff_t s,
                                                             const uint8_t* e,
                                                             const ChromaEdgeClass& inner) {
    const uint32_t vertical = m.vertical & 5u;
    if (vertical == 5) {
        // Both edges from one transpose: the pairs -2..5 of the eight lines are p1 p0 q0 q1 of
        // the left edge and of the internal one, which do not overlap.
        uint8_t* const base = dst - 4;
        __m128i c[8];
        const ptrdiff_t s3 = 3 * s;
        for (int h = 0; h < 2; ++h) {
            const uint8_t* line = base + 4 * h * s;
            c[4 * h] = simd::Load16(line);
            c[4 * h + 1] = simd::Load16(line + s);
            c[4 * h + 2] = simd::Load16(line + 2 * s);
            c[4 * h + 3] = simd::Load16(line + s3);
        }
        simd::Transpose8x8(c);
        if (FilterChromaLanes(c[0], c[1], c[2], c[3], e, AcrossChromaClass(ctx, m, left))) {
            StoreChromaP0Q0(dst - 2, s, c[1], c[2]);
        }
        if (FilterChromaLanes(c[4], c[5], c[6], c[7], e + 8, inner)) {
            StoreChromaP0Q0(dst + 6, s, c[5], c[6]);
        }
    } else if (vertical & 1) {
        FilterChromaColumns(dst, s, e, AcrossChromaClass(ctx, m, left));
    } else if (vertical & 4) {
        FilterChromaColumns(dst + 8, s, e + 8, inner);
    }
}

// The horizontal chroma edges of m in place at dst, the top one against macroblock `above`.
[[gnu::always_inline]] inline void FilterChromaHorizontalEdges(const LoopFilterContext* ctx,
                                                               const MbEdges& m, uint8_t* dst,
                                                               uint32_t above, ptrdiff_t s,
                                                               const uint8_t* e,
                                                               const ChromaEdgeClass& inner) {
    const uint32_t horizontal = m.horizontal & 5u;
    if (horizontal & 1) FilterChromaRows(dst, s, e + 16, AcrossChromaClass(ctx, m, above));
    if (horizontal & 4) FilterChromaRows(dst + 4 * s, s, e + 24, inner);
}

// The chroma edges of m in place at dst (the interleaved CbCr plane).
[[gnu::always_inline]] inline void FilterChromaEdges(const LoopFilterContext* ctx, const MbEdges& m,
                                                     uint8_t* dst, uint32_t mbX, uint32_t mbY,
                                                     ptrdiff_t s, const uint8_t* e) {
    const uint32_t i = m.index;
    const ChromaEdgeClass inner = InnerChromaClass(ctx, m);
    FilterChromaVerticalEdges(ctx, m, dst, mbX > 0 ? i - 1 : i, s, e, inner);
    FilterChromaHorizontalEdges(ctx, m, dst, mbY > 0 ? i - ctx->mbCols : i, s, e, inner);
}

}  // namespace deblock_sse2
}  // namespace zx
