// Helpers shared by the deblocking source files (not part of the library interface).
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "base/atomics.h"
#include "recon/deblock.h"

namespace zx {

// The filter record of a slice. The table may be replaced by a larger one while passes run on
// other threads: replaced tables stay allocated until the context is destroyed, the capacity is
// published after the table, and an index beyond the table (which conforming producers never
// store) reads record 0 instead of memory past the table.
inline const SliceFilterInfo& SliceRecord(const LoopFilterContext* ctx, uint32_t sliceIndex) {
    const uint32_t capacity = LoadAcquire(ctx->sliceInfoCapacity);
    const SliceFilterInfo* table = LoadAcquire(ctx->sliceInfo);
    return table[sliceIndex < capacity ? sliceIndex : 0];
}

inline int Clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

// Clip3(0, 51, v) by table for every v = qpAv + offset a filter can form: an average of two
// 8-bit QPs (0..255) plus an 8-bit signed offset, biased by kIndexBias.
inline constexpr int kIndexBias = 128;
struct ClipIndexTable {
    uint8_t v[512];
};
constexpr ClipIndexTable MakeClipIndexTable() {
    ClipIndexTable t{};
    for (int i = 0; i < 512; ++i) {
        const int v = i - kIndexBias;
        t.v[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 51 ? 51 : v));
    }
    return t;
}
inline constexpr ClipIndexTable kClipIndex = MakeClipIndexTable();

// indexA or indexB of an average QP (0..255) and an offset (-128..127).
inline int FilterIndex(int qpAv, int offset) { return kClipIndex.v[qpAv + offset + kIndexBias]; }

// The thresholds of index Clip3(0, 51, i - kIndexBias) by i, as kClipIndex is indexed: one
// 8-byte load gives alpha and tC0 (row of indexA) or beta (row of indexB) of an edge.
struct alignas(8) FilterIndexRow {
    uint8_t alpha;
    uint8_t beta;
    uint8_t tc0[4];  // by bS 0..3
    uint8_t unused[2];
};
static_assert(sizeof(FilterIndexRow) == 8);
struct FilterRowTable {
    FilterIndexRow row[512];
};
extern const FilterRowTable kFilterRows;
inline const FilterIndexRow& FilterRow(int qpAv, int offset) {
    return kFilterRows.row[qpAv + offset + kIndexBias];
}

// alpha, beta and tC0 per bS of one edge (H.264 clause 8.7.2.2).
struct EdgeThresholds {
    uint32_t alpha;
    uint32_t beta;
    uint8_t tc0[4];
};

inline EdgeThresholds MakeThresholds(int qpAv, int offsetA, int offsetB) {
    EdgeThresholds t;
    const int indexA = FilterIndex(qpAv, offsetA);
    const int indexB = FilterIndex(qpAv, offsetB);
    t.alpha = FilterAlphaTable[indexA];
    t.beta = FilterBetaTable[indexB];
    for (int b = 0; b < 4; ++b) t.tc0[b] = FilterTc0Table[indexA][b];
    return t;
}

// Index of the macroblock above i whose samples meet i's top edge (plain kernels): in MBAFF
// pictures a field macroblock meets the same parity of a field pair above, else the bottom
// macroblock of the frame pair above. Returns i itself when there is none.
inline uint32_t NeighbourAbove(const LoopFilterContext* ctx, uint32_t i, uint32_t mbY) {
    const uint32_t cols = ctx->mbCols;
    if (ctx->mbFieldMode[i] != 2) return mbY > 0 ? i - cols : i;
    if (mbY < 2) return i;
    if (ctx->mbFieldMode[i - 2 * cols] == 2) return i - 2 * cols;
    return i - ((mbY & 1u) + 1) * cols;
}

// 16-bit word k of v (k < 8) in every word.
template <int k>
inline __m128i SpreadWord(__m128i v) {
    static_assert(k >= 0 && k < 8);
    if constexpr (k < 4) return _mm_shuffle_epi32(_mm_shufflelo_epi16(v, k * 0x55), 0);
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, (k - 4) * 0x55), 0xAA);
}

// Four bytes of a word, each repeated over four lanes: byte k of w fills lanes 4k..4k+3.
inline __m128i SpreadBytesBy4(uint32_t w) {
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(w));
    v = _mm_unpacklo_epi8(v, v);
    return _mm_unpacklo_epi16(v, v);
}

// Per lane, tc1, tc2 or tc3 where the lane's bS is 1, 2 or 3, and 0 elsewhere.
inline __m128i PickByStrength(__m128i bsLanes, __m128i tc1, __m128i tc2, __m128i tc3) {
    const auto pick = [bsLanes](char bS, __m128i tc) {
        return _mm_and_si128(_mm_cmpeq_epi8(bsLanes, _mm_set1_epi8(bS)), tc);
    };
    return _mm_or_si128(_mm_or_si128(pick(1, tc1), pick(2, tc2)), pick(3, tc3));
}

// |a - b| per unsigned byte.
inline __m128i AbsDiffU8(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Bit k set when edge k of the direction whose entries start at e (e[4k..4k+3]) filters
// anything: its first entry carries no flag and not all four entries are 0.
inline uint32_t FilteringEdges(const uint8_t* e) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
    const __m128i zeroWord = _mm_cmpeq_epi32(v, _mm_setzero_si128());
    const __m128i noFlag =
        _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(0xE0)), _mm_setzero_si128());
    return static_cast<uint32_t>(
        _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(zeroWord, noFlag))));
}

// floor((a + b) / 2) per unsigned byte: the rounding average less the odd bit.
inline __m128i FloorAvgU8(__m128i a, __m128i b, __m128i one) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
}

// The two-tap x0' = (2 x1 + x0 + y1 + 2) >> 2 per byte: floor((x1 + floor((x0 + y1) / 2) + 1) / 2).
inline __m128i TwoTapU8(__m128i x1, __m128i x0, __m128i y1, __m128i one) {
    return _mm_avg_epu8(x1, FloorAvgU8(x0, y1, one));
}

// 0xFF where a >= t (unsigned bytes).
inline __m128i NotLessU8(__m128i a, __m128i t) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(t, a), _mm_setzero_si128());
}

// Lanes that the edge filters leave unchanged (the complement of H.264 equation 8-460):
// |p0 - q0| >= alpha, |p1 - p0| >= beta or |q1 - q0| >= beta. A lane of bS 0 carries alpha 0,
// which no difference is below.
inline __m128i FilterSamplesOff(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i alpha,
                                __m128i beta) {
    const __m128i side = _mm_max_epu8(AbsDiffU8(p1, p0), AbsDiffU8(q1, q0));
    // Each margin below its threshold (t - a, saturated) is 0 exactly where a >= t.
    const __m128i margin =
        _mm_min_epu8(_mm_subs_epu8(alpha, AbsDiffU8(p0, q0)), _mm_subs_epu8(beta, side));
    return _mm_cmpeq_epi8(margin, _mm_setzero_si128());
}

// Delta of the bS < 4 filter on 16-bit lanes: Clip3(-tc, tc, ((q0 - p0) * 4 + p1 - q1 + 4) >> 3).
inline __m128i FilterDelta(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i tc) {
    __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
    return _mm_min_epi16(_mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), tc)), tc);
}

// The bS < 4 update of p0 and q0 on bytes: Clip3(0, 255, p0 + d) and Clip3(0, 255, q0 - d)
// with d = Clip3(-tc, tc, ((q0 - p0) * 4 + p1 - q1 + 4) >> 3), tc at most 127. The delta is
// (u + floor(v / 4) + 1) >> 1 with u = q0 - p0 and v = p1 - q1: u saturated to a signed byte
// and the saturated sum keep every result that the clip to tc does not replace; the delta
// runs biased by 128, clipped, and split into its positive and negative parts.
inline void ApplyDeltaBytes(__m128i p1, __m128i q1, __m128i tc, __m128i& p0, __m128i& q0) {
    const __m128i sign = _mm_set1_epi8(-128);
    const __m128i low7 = _mm_set1_epi8(0x7F);
    const __m128i u = _mm_subs_epi8(_mm_xor_si128(q0, sign), _mm_xor_si128(p0, sign));
    // (v + 256) >> 1, halved again: floor(v / 4) + 64.
    const __m128i half = _mm_avg_epu8(p1, _mm_xor_si128(q1, _mm_set1_epi8(-1)));
    const __m128i quarter = _mm_and_si128(_mm_srli_epi16(half, 1), low7);
    const __m128i sum = _mm_adds_epi8(u, _mm_sub_epi8(quarter, _mm_set1_epi8(63)));
    // floor(sum / 2) + 128.
    __m128i d = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(_mm_xor_si128(sum, sign), 1), low7),
                             _mm_set1_epi8(64));
    d = _mm_min_epu8(_mm_max_epu8(d, _mm_subs_epu8(sign, tc)), _mm_adds_epu8(sign, tc));
    const __m128i plus = _mm_subs_epu8(d, sign), minus = _mm_subs_epu8(sign, d);
    p0 = _mm_subs_epu8(_mm_adds_epu8(p0, plus), minus);
    q0 = _mm_subs_epu8(_mm_adds_epu8(q0, minus), plus);
}

// Transposes a 16x16 byte matrix held in 16 registers.
inline void TransposeBytes16x16(__m128i r[16]) {
    __m128i a[16], b[16];
    for (int k = 0; k < 8; ++k) {
        a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
        a[k + 8] = _mm_unpackhi_epi8(r[2 * k], r[2 * k + 1]);
    }
    for (int h = 0; h < 2; ++h) {
        for (int k = 0; k < 4; ++k) {
            b[8 * h + k] = _mm_unpacklo_epi16(a[8 * h + 2 * k], a[8 * h + 2 * k + 1]);
            b[8 * h + k + 4] = _mm_unpackhi_epi16(a[8 * h + 2 * k], a[8 * h + 2 * k + 1]);
        }
    }
    for (int q = 0; q < 4; ++q) {
        for (int k = 0; k < 2; ++k) {
            a[4 * q + k] = _mm_unpacklo_epi32(b[4 * q + 2 * k], b[4 * q + 2 * k + 1]);
            a[4 * q + k + 2] = _mm_unpackhi_epi32(b[4 * q + 2 * k], b[4 * q + 2 * k + 1]);
        }
    }
    for (int g = 0; g < 8; ++g) {
        r[2 * g] = _mm_unpacklo_epi64(a[2 * g], a[2 * g + 1]);
        r[2 * g + 1] = _mm_unpackhi_epi64(a[2 * g], a[2 * g + 1]);
    }
}

// Filters one MBAFF pair row in place with the form the kernel switch selects (see
// FilterMbaffPairRowPlain).
void FilterMbaffPairRow(LoopFilterContext* ctx, uint32_t colFirst, uint32_t colEnd,
                        uint32_t pairTop, bool withChroma);

}  // namespace zx
