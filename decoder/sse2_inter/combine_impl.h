// The combine-and-store step of the SSE2 inter drivers, shared by the weighted kernels and the
// unweighted tails: one or two predictions, as 16-bit blocks (the named weighted kernels) or
// as 8-bit rows (the drivers' byte predictions, or reference rows at an integer position), are
// stored plainly, averaged ((p0 + p1 + 1) >> 1) or weighted (H.264 8.4.2.3); the residual is
// added as a 16-bit wrapping sum, and the result is saturated to 0..255 and stored. Included
// only by the files that instantiate it.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/mb_types.h"
#include "base/partition_setup.h"
#include "base/simd.h"

namespace zx::sse2_inter {

enum class Plane : uint8_t { kLuma, kChroma };
enum class Lists : uint8_t { kOne, kTwo };

// The weighting conditions: single-list predictions are weighted in weighted P slices and
// explicitly weighted B slices, bi-predictions under explicit and implicit weighting.
inline bool SingleListWeighted(const WeightedPredTable& t) {
    return t.uniFlag == 1 || t.biMode == 1;
}
inline bool BiWeighted(const WeightedPredTable& t) { return t.biMode == 1 || t.biMode == 2; }

// Weighting of one block as lane vectors: eight 16-bit weights per list (Cb on the even and Cr
// on the odd lanes for chroma), four 32-bit offsets and rounding terms in the same order, and
// the shift. on = 0: store the prediction, or the rounded average of two.
struct alignas(16) WpLanes {
    __m128i w0;
    __m128i w1;
    __m128i offset;
    __m128i round;
    __m128i shift;
    __m128i offset16;  // the offsets and the rounding term as 16-bit lanes (narrow)
    __m128i round16;
    bool on;
    bool narrow;  // the 16-bit form gives the same values (NarrowWeights)
};

inline uint32_t WeightIndex(uint32_t refIdx) { return std::min<uint32_t>(refIdx, 31); }
inline int32_t ShiftOf(uint32_t logWD) {
    return static_cast<int32_t>(std::min<uint32_t>(logWD, 31));
}

// Lane vector of the components' values: all luma, or Cb, Cr alternating.
inline __m128i Lanes16(Plane pl, const int32_t* byComponent) {
    const auto lo16 = [](int32_t v) { return static_cast<int16_t>(v); };
    if (pl == Plane::kLuma) return _mm_set1_epi16(lo16(byComponent[0]));
    const int16_t cb = lo16(byComponent[1]), cr = lo16(byComponent[2]);
    return _mm_set_epi16(cr, cb, cr, cb, cr, cb, cr, cb);
}
inline __m128i Lanes32(Plane pl, int32_t y, int32_t cb, int32_t cr) {
    return pl == Plane::kLuma ? _mm_set1_epi32(y) : _mm_set_epi32(cr, cb, cr, cb);
}

// Whether weights give back their predictions (samples 0..255) unchanged, so that the block
// is stored, or averaged, as unweighted: a single weight 2^shift with a rounding term below
// it, or two weights 2^(shift - 1) with the rounding term 2^(shift - 1) (the rounded average),
// and no offset, in every component of the plane.
inline bool SingleIsIdentity(Plane pl, const int32_t* w, const int32_t* o, int32_t round,
                             int32_t shift) {
    if (shift > 14 || round < 0 || round >= (1 << shift)) return false;
    for (int c = pl == Plane::kLuma ? 0 : 1; c < (pl == Plane::kLuma ? 1 : 3); ++c) {
        if (static_cast<int16_t>(w[c]) != (1 << shift) || o[c] != 0) return false;
    }
    return true;
}
inline bool BiIsIdentity(Plane pl, const int32_t* w0, const int32_t* w1, const int32_t* o,
                         int32_t round, int32_t shift) {
    if (shift < 1 || shift > 15 || round != (1 << (shift - 1))) return false;
    for (int c = pl == Plane::kLuma ? 0 : 1; c < (pl == Plane::kLuma ? 1 : 3); ++c) {
        const int32_t unit = 1 << (shift - 1);
        if (static_cast<int16_t>(w0[c]) != unit || static_cast<int16_t>(w1[c]) != unit ||
            o[c] != 0) {
            return false;
        }
    }
    return true;
}

// Whether a plane's weighting can run on 16-bit lanes for samples 0..255 with the same
// values as the 32-bit form: every weighted sum with its rounding term stays within 16 bits
// (255 times the positive weights of a component plus the rounding term, and 255 times its
// negative weights; each product then fits too), and the offset is a 16-bit value. The
// shift is then exact and the saturating offset add keeps the final clip.
inline bool NarrowWeights(Plane pl, const int32_t* w0, const int32_t* w1, const int32_t* o,
                          int32_t round) {
    if (round < 0) return false;
    for (int c = pl == Plane::kLuma ? 0 : 1; c < (pl == Plane::kLuma ? 1 : 3); ++c) {
        const int32_t a = static_cast<int16_t>(w0[c]);
        const int32_t b = w1 ? static_cast<int16_t>(w1[c]) : 0;
        const int64_t high = 255 * int64_t{std::max(a, 0) + std::max(b, 0)} + round;
        const int64_t low = 255 * int64_t{std::min(a, 0) + std::min(b, 0)};
        if (high > 32767 || low < -32768 || o[c] < -32768 || o[c] > 32767) return false;
    }
    return true;
}

// Single-list weights of the partition's list and reference index (always: whatever the
// table's flags say). Weights that change nothing leave the block unweighted.
inline WpLanes ResolveSingle(const WeightedPredTable& t, Plane pl, const PartitionRecord& r,
                             bool always = false) {
    WpLanes w{};
    w.on = always || SingleListWeighted(t);
    if (!w.on) return w;
    const uint32_t list = r.predCode == kPredL1 ? 1 : 0;
    const uint32_t i = WeightIndex(list ? r.refIdxL1 : r.refIdxL0);
    const int32_t* o = t.offset[list][i];
    const bool luma = pl == Plane::kLuma;
    const auto round = static_cast<int32_t>(luma ? t.lumaRound : t.chromaRound);
    const int32_t shift = ShiftOf(luma ? t.lumaLog2WD : t.chromaLog2WD);
    if (SingleIsIdentity(pl, t.weight[list][i], o, round, shift)) {
        w.on = false;
        return w;
    }
    w.w0 = Lanes16(pl, t.weight[list][i]);
    w.offset = Lanes32(pl, o[0], o[1], o[2]);
    w.round = _mm_set1_epi32(round);
    w.shift = _mm_cvtsi32_si128(shift);
    w.narrow = NarrowWeights(pl, t.weight[list][i], nullptr, o, round);
    if (w.narrow) {
        w.offset16 = Lanes16(pl, o);
        w.round16 = _mm_set1_epi16(static_cast<int16_t>(round));
    }
    return w;
}

// Bi-predictive weights w0 and w1 (per component) with the offsets of table entries i and j;
// weights that give the rounded average leave the block averaged.
inline WpLanes ResolveBiWeights(const WeightedPredTable& t, Plane pl, const int32_t* w0,
                                const int32_t* w1, uint32_t i, uint32_t j) {
    WpLanes w{};
    w.on = BiWeighted(t);
    if (!w.on) return w;
    const bool luma = pl == Plane::kLuma;
    int32_t o[3];
    for (int c = 0; c < 3; ++c) o[c] = (t.offset[0][i][c] + t.offset[1][j][c] + 1) >> 1;
    const auto round = static_cast<int32_t>(luma ? t.lumaBiRound : t.chromaBiRound);
    const int32_t shift = ShiftOf((luma ? t.lumaLog2WD : t.chromaLog2WD) + 1);
    if (BiIsIdentity(pl, w0, w1, o, round, shift)) {
        w.on = false;
        return w;
    }
    w.w0 = Lanes16(pl, w0);
    w.w1 = Lanes16(pl, w1);
    w.offset = Lanes32(pl, o[0], o[1], o[2]);
    w.round = _mm_set1_epi32(round);
    w.shift = _mm_cvtsi32_si128(shift);
    w.narrow = NarrowWeights(pl, w0, w1, o, round);
    if (w.narrow) {
        w.offset16 = Lanes16(pl, o);
        w.round16 = _mm_set1_epi16(static_cast<int16_t>(round));
    }
    return w;
}

// Bi-predictive weights of the partition's two reference indices.
inline WpLanes ResolveBi(const WeightedPredTable& t, Plane pl, const PartitionRecord& r) {
    const uint32_t i = WeightIndex(r.refIdxL0), j = WeightIndex(r.refIdxL1);
    return ResolveBiWeights(t, pl, t.pairWeightL0[i][j], t.pairWeightL1[i][j], i, j);
}

// Weighted value of eight lanes, saturated to 0..255.
inline __m128i WeighOne(__m128i x, const WpLanes& w) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(x, z), _mm_unpacklo_epi16(w.w0, z));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(x, z), _mm_unpackhi_epi16(w.w0, z));
    const __m128i l = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(lo, w.round), w.shift), w.offset);
    const __m128i h = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(hi, w.round), w.shift), w.offset);
    return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(l, h), z), _mm_set1_epi16(255));
}
inline __m128i WeighTwo(__m128i x0, __m128i x1, const WpLanes& w) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(x0, x1), _mm_unpacklo_epi16(w.w0, w.w1));
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(x0, x1), _mm_unpackhi_epi16(w.w0, w.w1));
    const __m128i l = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(lo, w.round), w.shift), w.offset);
    const __m128i h = _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(hi, w.round), w.shift), w.offset);
    return _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(l, h), z), _mm_set1_epi16(255));
}

// Where the predictions come from: 16-bit prediction blocks, or 8-bit rows (reference rows,
// or predictions kept as bytes).
enum class PredSrc : uint8_t { kBlock, kRef };

// Lane group g (eight lanes; four for 4-lane rows) of row r of a prediction.
template <int N, PredSrc Src>
[[gnu::always_inline]] inline __m128i LoadPred(const void* p, ptrdiff_t pitch, int r, int g) {
    const uint8_t* b = static_cast<const uint8_t*>(p) + r * pitch;
    if constexpr (Src == PredSrc::kRef) {
        if constexpr (N == 16) {
            const __m128i v = simd::Load16(b);
            return g == 0 ? simd::WidenLo(v) : simd::WidenHi(v);
        } else if constexpr (N == 8) {
            return simd::WidenLo(simd::Load8(b));
        } else {
            return simd::WidenLo(simd::Load4(b));
        }
    } else if constexpr (N == 4) {
        return simd::Load8(b);
    } else {
        return simd::Load16(b + 16 * g);
    }
}

// N bytes of an 8-bit row, and their store.
template <int N>
[[gnu::always_inline]] inline __m128i LoadBytes(const void* p) {
    if constexpr (N == 16) {
        return simd::Load16(p);
    } else if constexpr (N == 8) {
        return simd::Load8(p);
    } else {
        return simd::Load4(p);
    }
}
template <int N>
[[gnu::always_inline]] inline void StoreBytes(uint8_t* d, __m128i v) {
    if constexpr (N == 16) {
        simd::Store16(d, v);
    } else if constexpr (N == 8) {
        simd::Store8(d, v);
    } else {
        simd::Store4(d, v);
    }
}

// Residual row r (16 samples a row) added to the bytes v of an N-lane row, saturated to bytes.
template <int N>
[[gnu::always_inline]] inline __m128i AddResidualBytes(__m128i v, const int16_t* res, int r) {
    const int16_t* rr = res + 16 * r;
    const __m128i lo = _mm_add_epi16(simd::WidenLo(v), N == 4 ? simd::Load8(rr) : simd::Load16(rr));
    if constexpr (N == 16) {
        const __m128i hi = _mm_add_epi16(simd::WidenHi(v), simd::Load16(rr + 8));
        return simd::PackU8(lo, hi);
    } else {
        return simd::PackU8(lo, lo);
    }
}

// Unweighted rows from 8-bit predictions: the copy or the rounded average ((p0 + p1 + 1) >> 1
// is exactly the byte average), with the residual when res is not null.
template <int N, Lists L>
[[gnu::always_inline]] inline void PlainBytes(const uint8_t* p0, ptrdiff_t p0Pitch,
                                              const uint8_t* p1, ptrdiff_t p1Pitch, uint8_t* dst,
                                              ptrdiff_t pitch, const int16_t* res, int rows) {
    const auto row = [&](int r) {
        __m128i v = LoadBytes<N>(p0 + r * p0Pitch);
        if constexpr (L == Lists::kTwo) v = simd::AvgU8(v, LoadBytes<N>(p1 + r * p1Pitch));
        return v;
    };
    if (res) {
        for (int r = 0; r < rows; ++r) {
            StoreBytes<N>(dst + r * pitch, AddResidualBytes<N>(row(r), res, r));
        }
    } else {
        for (int r = 0; r < rows; ++r) StoreBytes<N>(dst + r * pitch, row(r));
    }
}

// Weighted rows from 8-bit predictions on 16-bit lanes (w.narrow), clipped before the residual.
template <int N, Lists L>
[[gnu::always_inline]] inline void NarrowBytes(const uint8_t* p0, ptrdiff_t p0Pitch,
                                               const uint8_t* p1, ptrdiff_t p1Pitch, uint8_t* dst,
                                               ptrdiff_t pitch, const int16_t* res, int rows,
                                               const WpLanes& w) {
    constexpr int kGroups = N == 16 ? 2 : 1;
    const __m128i w0 = w.w0, w1 = w.w1, round = w.round16, offset = w.offset16, shift = w.shift;
    const __m128i z = _mm_setzero_si128(), max = _mm_set1_epi16(255);
    for (int r = 0; r < rows; ++r) {
        const __m128i b0 = LoadBytes<N>(p0 + r * p0Pitch);
        __m128i b1 = z;
        if constexpr (L == Lists::kTwo) b1 = LoadBytes<N>(p1 + r * p1Pitch);
        __m128i v[kGroups];
        for (int g = 0; g < kGroups; ++g) {
            const __m128i x0 = g ? simd::WidenHi(b0) : simd::WidenLo(b0);
            __m128i s = _mm_mullo_epi16(x0, w0);
            if constexpr (L == Lists::kTwo) {
                const __m128i x1 = g ? simd::WidenHi(b1) : simd::WidenLo(b1);
                s = _mm_add_epi16(s, _mm_mullo_epi16(x1, w1));
            }
            v[g] = _mm_adds_epi16(_mm_sra_epi16(_mm_add_epi16(s, round), shift), offset);
            if (res) {
                const int16_t* rr = res + 16 * r + 8 * g;
                v[g] = _mm_min_epi16(_mm_max_epi16(v[g], z), max);
                v[g] = _mm_add_epi16(v[g], N == 4 ? simd::Load8(rr) : simd::Load16(rr));
            }
        }
        StoreBytes<N>(dst + r * pitch, simd::PackU8(v[0], v[kGroups - 1]));
    }
}

// Rows of N lanes (4, 8 or 16: luma samples or CbCr bytes) from one or two predictions,
// weighted when Weighted and w.on, with the residual (rows of 16 samples, 32 bytes apart) when
// res is not null. Prediction rows are p0Pitch and p1Pitch bytes apart.
template <int N, Lists L, bool Weighted, PredSrc Src = PredSrc::kBlock>
[[gnu::always_inline]] inline void CombineRows(const void* p0, ptrdiff_t p0Pitch, const void* p1,
                                               ptrdiff_t p1Pitch, uint8_t* dst, ptrdiff_t pitch,
                                               const int16_t* res, int rows, const WpLanes* w) {
    constexpr int kGroups = N == 16 ? 2 : 1;
    if constexpr (Src == PredSrc::kRef) {
        const auto* b0 = static_cast<const uint8_t*>(p0);
        const auto* b1 = static_cast<const uint8_t*>(p1);
        if (!Weighted || !w->on) {
            return PlainBytes<N, L>(b0, p0Pitch, b1, p1Pitch, dst, pitch, res, rows);
        }
        if (w->narrow) {
            return NarrowBytes<N, L>(b0, p0Pitch, b1, p1Pitch, dst, pitch, res, rows, *w);
        }
    } else if constexpr (Weighted) {
        // Blocks whose weights change nothing take the unweighted loop.
        if (!w->on) {
            return CombineRows<N, L, false, Src>(p0, p0Pitch, p1, p1Pitch, dst, pitch, res, rows,
                                                 w);
        }
    }
    // The weights held in registers across the stores.
    WpLanes k{};
    if constexpr (Weighted) k = *w;
    for (int r = 0; r < rows; ++r) {
        __m128i v[kGroups];
        for (int g = 0; g < kGroups; ++g) {
            const __m128i x0 = LoadPred<N, Src>(p0, p0Pitch, r, g);
            if constexpr (L == Lists::kTwo) {
                const __m128i x1 = LoadPred<N, Src>(p1, p1Pitch, r, g);
                v[g] = Weighted ? WeighTwo(x0, x1, k) : _mm_avg_epu16(x0, x1);
            } else {
                v[g] = Weighted ? WeighOne(x0, k) : x0;
            }
            if (res) {
                const int16_t* rr = res + 16 * r + 8 * g;
                v[g] = _mm_add_epi16(v[g], N == 4 ? simd::Load8(rr) : simd::Load16(rr));
            }
        }
        uint8_t* d = dst + r * pitch;
        if constexpr (N == 16) {
            simd::Store16(d, simd::PackU8(v[0], v[1]));
        } else if constexpr (N == 8) {
            simd::Store8(d, simd::PackU8(v[0], v[0]));
        } else {
            simd::Store4(d, simd::PackU8(v[0], v[0]));
        }
    }
}

}  // namespace zx::sse2_inter
