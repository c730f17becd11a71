// Template bodies shared by the residual kernels: lane types that let one butterfly expression
// serve the plain and the SSE2 forms, dequantisation words, and the 4x4 pair, 8x8 and DC cores.
// Included only by the recon/ residual .cc files.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/memory.h"
#include "base/row_records.h"
#include "base/simd.h"
#include "recon/residual.h"

namespace zx::residual {

enum class Scan : uint8_t { kZigzag, kField };
enum class Form : uint8_t { kPlain, kSse2 };

// How a level c meets its scale s:
//   kShift: d = ((c * s) kept to 16 bits) << leftShift, kept to 16 bits;
//   kRound: d = ((c * s) << leftShift + rounding) >> rightShift in 32 bits, saturated to 16
//   bits.
// With scaling matrices s is the weight times normAdjust (at most 255 * 58, a 16-bit value) and
// c the coded level, so the product c * w never passes through 16 bits.
enum class Dq : uint8_t { kShift, kRound };

struct DqWords {
    int leftShift;
    int rightShift;
    int32_t rounding;
};

inline int16_t Wrap16(int32_t v) { return static_cast<int16_t>(v); }
inline int16_t Sat16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// ---- Lane types. Every intermediate is kept in 16-bit two's complement, as the SSE2 lanes do.

struct S16 {
    int16_t v;
};
inline S16 operator+(S16 a, S16 b) { return {Wrap16(a.v + b.v)}; }
inline S16 operator-(S16 a, S16 b) { return {Wrap16(a.v - b.v)}; }
template <int N>
inline S16 Sra(S16 a) {
    return {static_cast<int16_t>(a.v >> N)};
}

struct V16 {
    __m128i v;
};
inline V16 operator+(V16 a, V16 b) { return {_mm_add_epi16(a.v, b.v)}; }
inline V16 operator-(V16 a, V16 b) { return {_mm_sub_epi16(a.v, b.v)}; }
template <int N>
inline V16 Sra(V16 a) {
    return {_mm_srai_epi16(a.v, N)};
}

// 32-bit lanes for the DC Hadamards, wrapping as the SSE2 lanes do.
struct S32 {
    int32_t v;
};
inline S32 operator+(S32 a, S32 b) {
    return {static_cast<int32_t>(static_cast<uint32_t>(a.v) + static_cast<uint32_t>(b.v))};
}
inline S32 operator-(S32 a, S32 b) {
    return {static_cast<int32_t>(static_cast<uint32_t>(a.v) - static_cast<uint32_t>(b.v))};
}

struct V32 {
    __m128i v;
};
inline V32 operator+(V32 a, V32 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline V32 operator-(V32 a, V32 b) { return {_mm_sub_epi32(a.v, b.v)}; }

// One pass of the 4x4 inverse transform (H.264 8-338..8-345).
template <class T>
inline void Idct4(T& x0, T& x1, T& x2, T& x3) {
    const T e0 = x0 + x2;
    const T e1 = x0 - x2;
    const T e2 = Sra<1>(x1) - x3;
    const T e3 = x1 + Sra<1>(x3);
    x0 = e0 + e3;
    x1 = e1 + e2;
    x2 = e1 - e2;
    x3 = e0 - e3;
}

// One pass of the 8x8 inverse transform (H.264 8-351..8-374).
template <class T>
inline void Idct8(T s[8]) {
    const T a0 = s[0] + s[4];
    const T a4 = s[0] - s[4];
    const T a2 = Sra<1>(s[2]) - s[6];
    const T a6 = s[2] + Sra<1>(s[6]);
    const T b0 = a0 + a6;
    const T b2 = a4 + a2;
    const T b4 = a4 - a2;
    const T b6 = a0 - a6;
    const T a1 = s[5] - s[3] - s[7] - Sra<1>(s[7]);
    const T a3 = s[1] + s[7] - s[3] - Sra<1>(s[3]);
    const T a5 = s[7] - s[1] + s[5] + Sra<1>(s[5]);
    const T a7 = s[3] + s[5] + s[1] + Sra<1>(s[1]);
    const T b1 = a1 + Sra<2>(a7);
    const T b7 = a7 - Sra<2>(a1);
    const T b3 = a3 + Sra<2>(a5);
    const T b5 = Sra<2>(a3) - a5;
    s[0] = b0 + b7;
    s[1] = b2 + b5;
    s[2] = b4 + b3;
    s[3] = b6 + b1;
    s[4] = b6 - b1;
    s[5] = b4 - b3;
    s[6] = b2 - b5;
    s[7] = b0 - b7;
}

// The 4-point Hadamard of H.264 8-320 (rows (1 1 1 1), (1 1 -1 -1), (1 -1 -1 1), (1 -1 1 -1)).
template <class T>
inline void Hadamard4(T& x0, T& x1, T& x2, T& x3) {
    const T a = x0 + x1;
    const T b = x2 + x3;
    const T c = x0 - x1;
    const T d = x2 - x3;
    x0 = a + b;
    x1 = a - b;
    x2 = c - d;
    x3 = c + d;
}

// ---- Scans.

constexpr const uint8_t* ScanTable4x4(Scan s) {
    return s == Scan::kZigzag ? kZigzag4x4 : kFieldScan4x4;
}
constexpr const uint8_t* ScanTable8x8(Scan s) {
    return s == Scan::kZigzag ? kZigzag8x8 : kFieldScan8x8;
}

// Scan position of each raster position.
template <Scan S, int N>
constexpr std::array<uint8_t, N> InverseScan() {
    std::array<uint8_t, N> inv{};
    const uint8_t* scan = N == 16 ? ScanTable4x4(S) : ScanTable8x8(S);
    for (int k = 0; k < N; ++k) inv[scan[k]] = static_cast<uint8_t>(k);
    return inv;
}

// ---- Dequantisation words of a macroblock.

struct Words4x4 {
    Dq mode;
    DqWords w;
    alignas(16) int16_t scale[16];  // raster order
};

// A 4x4 scale in raster order from rows 0-1 (rows 2-3 repeat them).
inline void ExpandScale8(const int16_t* scale8, int16_t scale16[16]) {
    for (int i = 0; i < 16; ++i) scale16[i] = scale8[i & 7];
}

// The scale of raster position p: the LevelScale4x4 row entry shifted by `shift`, times the
// scaling-list weight of p when weights (in the order of scan S) are given.
template <Scan S>
inline void Scale4x4(const int16_t* row, int shift, const uint8_t* weights, int16_t scale[16]) {
    const uint8_t* scan = ScanTable4x4(S);
    for (int k = 0; k < 16; ++k) {
        const int p = scan[k];
        const int w = weights != nullptr ? weights[k] : 1;
        scale[p] = Wrap16((row[((p >> 2) & 1) * 4 + (p & 3)] << shift) * w);
    }
}

// Luma 4x4 (and Intra 16x16 AC): flat levels carry the weight 16 implicitly, so the scale is
// the LevelScale4x4 row shifted by qp / 6; weighted levels use H.264 8-336/8-337 with the
// unshifted row times the weights (null: the levels already carry them).
template <Scan S>
inline Words4x4 Luma4x4Words(int q, bool weighted, const uint8_t* weights) {
    const int e = q / 6;
    Words4x4 r{};
    r.mode = weighted && e < 4 ? Dq::kRound : Dq::kShift;
    if (weighted) r.w = e >= 4 ? DqWords{e - 4, 0, 0} : DqWords{0, 4 - e, 1 << (3 - e)};
    Scale4x4<S>(LevelScale4x4[q % 6], weighted ? 0 : e, weighted ? weights : nullptr, r.scale);
    return r;
}

// Chroma AC: flat levels take the row shifted by QPc / 6. Weighted levels take H.264
// 8-336/8-337 in the round form at every QPc: the row times the weights (null: the levels
// carry them), shifted up by QPc / 6 - 4 or rounded down by 4 - QPc / 6.
template <Scan S>
inline Words4x4 ChromaAcWords(uint8_t packedQp, bool weighted, const uint8_t* weights) {
    const int e = PackedQpDiv6(packedQp);
    const int16_t* row = LevelScale4x4[PackedQpMod6(packedQp)];
    Words4x4 r{};
    if (!weighted) {
        r.mode = Dq::kShift;
        Scale4x4<S>(row, e, nullptr, r.scale);
        return r;
    }
    r.mode = Dq::kRound;
    r.w = e >= 4 ? DqWords{e - 4, 0, 0} : DqWords{0, 4 - e, 1 << (3 - e)};
    Scale4x4<S>(row, 0, weights, r.scale);
    return r;
}

// The words of the pair kernels' argument convention: flat (scalingFlag 0) takes the scale as
// given; the scaling-matrix form shifts up or rounds and shifts down.
inline Dq PairWords(uint32_t shiftUp, uint16_t leftShift, uint16_t rightShift, int16_t rounding,
                    uint32_t scalingFlag, DqWords* w) {
    if (!scalingFlag) {
        *w = {0, 0, 0};
        return Dq::kShift;
    }
    if (shiftUp) {
        *w = {std::min<int>(leftShift, 16), 0, 0};
        return Dq::kShift;
    }
    *w = {0, std::min<int>(rightShift, 31), rounding};
    return Dq::kRound;
}

// Luma 8x8: H.264 8-348/8-349; flat levels are the weighted rule with 16c in place of c.
inline DqWords Luma8x8Words(int q, bool weighted, Dq* mode) {
    const int e = q / 6;
    if (weighted) {
        *mode = e >= 6 ? Dq::kShift : Dq::kRound;
        return e >= 6 ? DqWords{e - 6, 0, 0} : DqWords{0, 6 - e, 1 << (5 - e)};
    }
    *mode = e >= 2 ? Dq::kShift : Dq::kRound;
    return e >= 2 ? DqWords{e - 2, 0, 0} : DqWords{0, 2 - e, 1 << (1 - e)};
}

// Intra 16x16 DC (H.264 8-326/8-327) as dcY = (((f * factor) << leftShift) + rounding) >>
// rightShift on the 32-bit Hadamard output f.
struct DcWords {
    int16_t factor;
    int leftShift;
    int rightShift;
    int32_t rounding;
};

// From the DC factor s (v_m0 << q for flat levels, v_m0 for weighted ones) and the shift words.
// Flat: s / 4 when s is a multiple of 4, else s with (x + 2) >> 2; this is H.264's rule with
// the flat weight 16.
inline DcWords LumaDcWordsFrom(int32_t s, bool shiftUp, bool weighted, int leftShift,
                               int rightShift) {
    if (!weighted) {
        if (s % 4 == 0) return {Wrap16(s / 4), 0, 0, 0};
        return {Wrap16(s), 0, 2, 2};
    }
    if (shiftUp) return {Wrap16(s), std::min(leftShift, 16), 0, 0};
    const int r = std::min(rightShift, 30);
    return {Wrap16(s), 0, r, (1 << r) >> 1};
}

// (p << leftShift) + rounding in wrapping 32 bits, then >> rightShift, saturated.
inline int16_t DcStepPlain(S32 p, const DcWords& w) {
    const uint32_t u =
        (static_cast<uint32_t>(p.v) << w.leftShift) + static_cast<uint32_t>(w.rounding);
    return Sat16(static_cast<int32_t>(u) >> w.rightShift);
}

// ---- Plain cores.

template <Dq M>
inline int16_t DequantPlain(int16_t c, int16_t s, const DqWords& w) {
    if constexpr (M == Dq::kShift) {
        return Wrap16(Wrap16(c * s) * (1 << w.leftShift));
    } else {
        return Sat16(((int64_t{c} * s) * (int64_t{1} << w.leftShift) + w.rounding) >> w.rightShift);
    }
}

// Inverse scan and dequantisation of one 4x4 block into raster order (scale16 raster too).
template <Scan S, Dq M>
inline void Dequant4x4Plain(const int16_t* levels, const int16_t* scale16, const DqWords& w,
                            int16_t coef[16]) {
    const uint8_t* scan = ScanTable4x4(S);
    for (int k = 0; k < 16; ++k) {
        const int p = scan[k];
        coef[p] = DequantPlain<M>(levels[k], scale16[p], w);
    }
}

// Rows, then columns, then >> 6; the rounding 32 is already in coef[0]. Sample (x, y) goes to
// dst[16 y + step x], so step 2 writes one component of the interleaved chroma rows.
inline void Idct4x4StorePlain(const int16_t coef[16], int16_t* dst, int step) {
    S16 m[16];
    for (int i = 0; i < 16; ++i) m[i] = {coef[i]};
    for (int r = 0; r < 4; ++r) Idct4(m[4 * r], m[4 * r + 1], m[4 * r + 2], m[4 * r + 3]);
    for (int c = 0; c < 4; ++c) Idct4(m[c], m[4 + c], m[8 + c], m[12 + c]);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) dst[16 * y + step * x] = Sra<6>(m[4 * y + x]).v;
    }
}

template <Scan S, Dq M>
inline void Block8x8Plain(const int16_t* levels, const int16_t* scale64, const DqWords& w,
                          int16_t* dst) {
    const uint8_t* scan = ScanTable8x8(S);
    S16 m[64];
    for (int k = 0; k < 64; ++k) {
        const int p = scan[k];
        m[p] = {DequantPlain<M>(levels[k], scale64[p], w)};
    }
    S16 t[8];
    for (int r = 0; r < 8; ++r) {
        std::copy(m + 8 * r, m + 8 * r + 8, t);
        Idct8(t);
        std::copy(t, t + 8, m + 8 * r);
    }
    for (int c = 0; c < 8; ++c) {
        for (int r = 0; r < 8; ++r) t[r] = m[8 * r + c];
        Idct8(t);
        for (int r = 0; r < 8; ++r) dst[16 * r + c] = Sra<6>(t[r] + S16{32}).v;
    }
}

// The sixteen Intra 16x16 DC values in luma4x4BlkIdx order. The products level * factor are
// exact in 32 bits; their sums wrap in 32 bits (only beyond what a conforming stream reaches,
// e.g. levels near 2^15 with a weighted factor), as in the SSE2 form.
template <Scan S>
inline void LumaDcPlain(const int16_t dcLevels[16], const DcWords& w, int16_t dcY[16]) {
    const uint8_t* scan = ScanTable4x4(S);
    S32 c[16];
    for (int k = 0; k < 16; ++k) c[scan[k]] = {int32_t{dcLevels[k]} * w.factor};
    for (int r = 0; r < 4; ++r) Hadamard4(c[4 * r], c[4 * r + 1], c[4 * r + 2], c[4 * r + 3]);
    for (int col = 0; col < 4; ++col) Hadamard4(c[col], c[4 + col], c[8 + col], c[12 + col]);
    for (int b = 0; b < 16; ++b) {
        const int row = 2 * (b / 8) + (b % 4) / 2;
        const int col = 2 * ((b / 4) % 2) + b % 2;
        dcY[b] = DcStepPlain(c[4 * row + col], w);
    }
}

// ---- SSE2 helpers.

inline __m128i Load(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The round form with the words wA for lanes 0-3 and wB for lanes 4-7 (Cb and Cr of a chroma
// pair may differ in QPc).
inline __m128i DequantRoundSse2(__m128i c, __m128i s, const DqWords& wA, const DqWords& wB) {
    const __m128i lo = _mm_mullo_epi16(c, s);
    const __m128i hi = _mm_mulhi_epi16(c, s);
    const __m128i p0 = _mm_sra_epi32(
        _mm_add_epi32(_mm_sll_epi32(_mm_unpacklo_epi16(lo, hi), _mm_cvtsi32_si128(wA.leftShift)),
                      _mm_set1_epi32(wA.rounding)),
        _mm_cvtsi32_si128(wA.rightShift));
    const __m128i p1 = _mm_sra_epi32(
        _mm_add_epi32(_mm_sll_epi32(_mm_unpackhi_epi16(lo, hi), _mm_cvtsi32_si128(wB.leftShift)),
                      _mm_set1_epi32(wB.rounding)),
        _mm_cvtsi32_si128(wB.rightShift));
    return _mm_packs_epi32(p0, p1);
}

template <Dq M>
inline __m128i DequantSse2(__m128i c, __m128i s, const DqWords& w) {
    if constexpr (M == Dq::kShift) {
        return _mm_sll_epi16(_mm_mullo_epi16(c, s), _mm_cvtsi32_si128(w.leftShift));
    } else {
        return DequantRoundSse2(c, s, w, w);
    }
}

// Pair layout: lanes 0-3 belong to block A, lanes 4-7 to block B. Q[g] holds scan positions
// 4g..4g+3 of both blocks; column C of both blocks (lane r = raster 4r + C) is assembled with
// word shuffles applied to both halves and lane masks, all fixed at compile time.
template <Scan S, int C, int G>
inline __m128i GatherGroup(__m128i q, __m128i acc) {
    static constexpr auto inv = InverseScan<S, 16>();
    constexpr int lanes = [] {
        int m = 0;
        for (int r = 0; r < 4; ++r) m |= (inv[4 * r + C] >> 2 == G) << r;
        return m;
    }();
    if constexpr (lanes == 0) {
        return acc;
    } else {
        constexpr int imm = [] {
            int v = 0;
            for (int r = 0; r < 4; ++r)
                v |= (inv[4 * r + C] >> 2 == G ? inv[4 * r + C] & 3 : 0) << 2 * r;
            return v;
        }();
        __m128i v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(q, imm), imm);
        if constexpr (lanes != 15) {
            const int16_t m0 = lanes & 1 ? -1 : 0, m1 = lanes & 2 ? -1 : 0;
            const int16_t m2 = lanes & 4 ? -1 : 0, m3 = lanes & 8 ? -1 : 0;
            v = _mm_and_si128(v, _mm_setr_epi16(m0, m1, m2, m3, m0, m1, m2, m3));
        }
        return _mm_or_si128(acc, v);
    }
}

template <Scan S, int C>
inline __m128i GatherColumn(const __m128i q[4]) {
    __m128i acc = _mm_setzero_si128();
    acc = GatherGroup<S, C, 0>(q[0], acc);
    acc = GatherGroup<S, C, 1>(q[1], acc);
    acc = GatherGroup<S, C, 2>(q[2], acc);
    return GatherGroup<S, C, 3>(q[3], acc);
}

// The scales of a pair by column: col[C] lane r is raster 4r + C of block A (lanes 0-3) and of
// block B (lanes 4-7).
struct PairScale {
    __m128i col[4];
};

inline PairScale PairScaleOf(const int16_t* scaleA, const int16_t* scaleB) {
    const auto cols = [](const int16_t* s, __m128i* c01, __m128i* c23) {
        const __m128i r01 = Load(s), r23 = Load(s + 8);
        const __m128i t = _mm_unpacklo_epi16(r01, _mm_srli_si128(r01, 8));  // rows 0, 1 by column
        const __m128i u = _mm_unpacklo_epi16(r23, _mm_srli_si128(r23, 8));  // rows 2, 3
        *c01 = _mm_unpacklo_epi32(t, u);
        *c23 = _mm_unpackhi_epi32(t, u);
    };
    __m128i a01, a23, b01, b23;
    cols(scaleA, &a01, &a23);
    cols(scaleB, &b01, &b23);
    return {{_mm_unpacklo_epi64(a01, b01), _mm_unpackhi_epi64(a01, b01),
             _mm_unpacklo_epi64(a23, b23), _mm_unpackhi_epi64(a23, b23)}};
}

template <Dq M>
inline __m128i DequantPairSse2(__m128i c, __m128i s, const DqWords& wA, const DqWords& wB) {
    if constexpr (M == Dq::kShift) {
        return DequantSse2<M>(c, s, wA);
    } else {
        return DequantRoundSse2(c, s, wA, wB);
    }
}

// Two 4x4 blocks side by side: inverse scan, dequantisation (scales sc, words wA for block A
// and wB for block B; the shift form takes wA for both),
// DC coefficients (lanes 0 and 4 of column 0) combined as (dc & dcKeep) + dcVec, transform and
// >> 6. Row r goes to dst + 16 r as A then B (8 samples), or interleaved A0 B0 A1 B1 ... when
// kInterleave (the Cb/Cr chroma rows).
template <Scan S, Dq M, bool kInterleave>
inline void Pair4x4Sse2(const int16_t* la, const int16_t* lb, const PairScale& sc,
                        const DqWords& wA, const DqWords& wB, __m128i dcKeep, __m128i dcVec,
                        int16_t* dst) {
    const __m128i a0 = Load(la), a1 = Load(la + 8), b0 = Load(lb), b1 = Load(lb + 8);
    const __m128i q[4] = {_mm_unpacklo_epi64(a0, b0), _mm_unpackhi_epi64(a0, b0),
                          _mm_unpacklo_epi64(a1, b1), _mm_unpackhi_epi64(a1, b1)};
    V16 c0{DequantPairSse2<M>(GatherColumn<S, 0>(q), sc.col[0], wA, wB)};
    V16 c1{DequantPairSse2<M>(GatherColumn<S, 1>(q), sc.col[1], wA, wB)};
    V16 c2{DequantPairSse2<M>(GatherColumn<S, 2>(q), sc.col[2], wA, wB)};
    V16 c3{DequantPairSse2<M>(GatherColumn<S, 3>(q), sc.col[3], wA, wB)};
    c0.v = _mm_add_epi16(_mm_and_si128(c0.v, dcKeep), dcVec);
    Idct4(c0, c1, c2, c3);  // horizontal: lanes are rows, registers columns
    const __m128i t0 = _mm_unpacklo_epi16(c0.v, c1.v), t1 = _mm_unpacklo_epi16(c2.v, c3.v);
    const __m128i t2 = _mm_unpackhi_epi16(c0.v, c1.v), t3 = _mm_unpackhi_epi16(c2.v, c3.v);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi32(t2, t3), u3 = _mm_unpackhi_epi32(t2, t3);
    V16 r[4] = {{_mm_unpacklo_epi64(u0, u2)},
                {_mm_unpackhi_epi64(u0, u2)},
                {_mm_unpacklo_epi64(u1, u3)},
                {_mm_unpackhi_epi64(u1, u3)}};
    Idct4(r[0], r[1], r[2], r[3]);  // vertical: registers are rows
    for (int y = 0; y < 4; ++y) {
        __m128i v = Sra<6>(r[y]).v;
        if constexpr (kInterleave) v = _mm_unpacklo_epi16(v, _mm_unpackhi_epi64(v, v));
        Store(dst + 16 * y, v);
    }
}

// Adds dc to the DC coefficient of both blocks.
inline void DcAddMask(int16_t dc, __m128i* keep, __m128i* vec) {
    *keep = _mm_set1_epi16(-1);
    *vec = _mm_setr_epi16(dc, 0, 0, 0, dc, 0, 0, 0);
}
// Replaces the DC coefficient of block A by dcA and of block B by dcB.
inline void DcReplaceMask(int16_t dcA, int16_t dcB, __m128i* keep, __m128i* vec) {
    *keep = _mm_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    *vec = _mm_setr_epi16(dcA, 0, 0, 0, dcB, 0, 0, 0);
}

// Dequantisation, both passes and >> 6 of a block gathered in column order. kLow: only the
// top-left 4x4 levels are nonzero, so the right half of the first pass and the lower half of
// the second are zeros the compiler folds away.
template <Dq M, bool kLow>
inline void Idct8x8ColumnsSse2(const int16_t* cols, const int16_t* scale64, const DqWords& w,
                               int16_t* dst) {
    constexpr int kCols = kLow ? 4 : 8;
    V16 v[8];
    for (int c = 0; c < 8; ++c) {
        // scale64 is in column order here: entry 8c + r scales raster position (r, c).
        v[c].v = c < kCols ? DequantSse2<M>(Load(cols + 8 * c), Load(scale64 + 8 * c), w)
                           : _mm_setzero_si128();
    }
    Idct8(v);  // horizontal
    __m128i t[8];
    for (int i = 0; i < 8; ++i) t[i] = v[i].v;
    simd::Transpose8x8<kLow>(t);
    for (int i = 0; i < 8; ++i) v[i].v = t[i];
    Idct8(v);  // vertical
    const V16 k32{_mm_set1_epi16(32)};
    for (int y = 0; y < 8; ++y) Store(dst + 16 * y, Sra<6>(v[y] + k32).v);
}

template <Scan S, Dq M>
inline void Block8x8Sse2(const int16_t* levels, const int16_t* scale64, const DqWords& w,
                         int16_t* dst) {
    // Column-major gather: element 8c + r is the level of raster position (r, c).
    static constexpr auto kGather = [] {
        constexpr auto inv = InverseScan<S, 64>();
        std::array<uint8_t, 64> g{};
        for (int c = 0; c < 8; ++c) {
            for (int r = 0; r < 8; ++r) g[8 * c + r] = inv[8 * r + c];
        }
        return g;
    }();
    // Scan positions outside the top-left 4x4.
    static constexpr uint64_t kOutsideLow = [] {
        uint64_t m = 0;
        for (int i = 0; i < 64; ++i) {
            if (i >= 32 || (i & 7) >= 4) m |= uint64_t{1} << kGather[i];
        }
        return m;
    }();
    // Most coded blocks hold levels in the top-left 4x4 alone: then only those sixteen are
    // gathered. Saturating packs keep a nonzero level nonzero.
    const __m128i zero = _mm_setzero_si128();
    uint64_t nz = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i b = _mm_packs_epi16(Load(levels + 16 * i), Load(levels + 16 * i + 8));
        const uint32_t m = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, zero)));
        nz |= static_cast<uint64_t>(m & 0xFFFF) << (16 * i);
    }
    alignas(16) int16_t cols[64];
    if ((nz & kOutsideLow) == 0) {
        for (int c = 0; c < 4; ++c) {
            Store(cols + 8 * c, zero);
            for (int r = 0; r < 4; ++r) cols[8 * c + r] = levels[kGather[8 * c + r]];
        }
        Idct8x8ColumnsSse2<M, true>(cols, scale64, w, dst);
    } else {
        for (int i = 0; i < 64; ++i) cols[i] = levels[kGather[i]];
        Idct8x8ColumnsSse2<M, false>(cols, scale64, w, dst);
    }
}

// Intra 16x16 DC: 32-bit products, Hadamard in 32-bit lanes with one transpose, then the
// shift and a saturating pack into luma4x4BlkIdx order.
template <Scan S>
inline void LumaDcSse2(const int16_t dcLevels[16], const DcWords& w, int16_t dcY[16]) {
    const uint8_t* scan = ScanTable4x4(S);
    alignas(16) int16_t raster[16];
    for (int k = 0; k < 16; ++k) raster[scan[k]] = dcLevels[k];
    const __m128i f = _mm_set1_epi16(w.factor);
    const __m128i x01 = Load(raster), x23 = Load(raster + 8);
    const __m128i lo01 = _mm_mullo_epi16(x01, f), hi01 = _mm_mulhi_epi16(x01, f);
    const __m128i lo23 = _mm_mullo_epi16(x23, f), hi23 = _mm_mulhi_epi16(x23, f);
    V32 p0{_mm_unpacklo_epi16(lo01, hi01)}, p1{_mm_unpackhi_epi16(lo01, hi01)};
    V32 p2{_mm_unpacklo_epi16(lo23, hi23)}, p3{_mm_unpackhi_epi16(lo23, hi23)};
    Hadamard4(p0, p1, p2, p3);  // across rows; lanes are columns
    const __m128i t0 = _mm_unpacklo_epi32(p0.v, p1.v), t1 = _mm_unpacklo_epi32(p2.v, p3.v);
    const __m128i t2 = _mm_unpackhi_epi32(p0.v, p1.v), t3 = _mm_unpackhi_epi32(p2.v, p3.v);
    V32 c0{_mm_unpacklo_epi64(t0, t1)}, c1{_mm_unpackhi_epi64(t0, t1)};
    V32 c2{_mm_unpacklo_epi64(t2, t3)}, c3{_mm_unpackhi_epi64(t2, t3)};
    Hadamard4(c0, c1, c2, c3);  // across columns; register j is column j, lanes rows
    const __m128i ls = _mm_cvtsi32_si128(w.leftShift), rs = _mm_cvtsi32_si128(w.rightShift);
    const __m128i rnd = _mm_set1_epi32(w.rounding);
    V32* cols[4] = {&c0, &c1, &c2, &c3};
    for (V32* c : cols) c->v = _mm_sra_epi32(_mm_add_epi32(_mm_sll_epi32(c->v, ls), rnd), rs);
    const __m128i k01 = _mm_packs_epi32(c0.v, c1.v);  // f(0..3, 0), f(0..3, 1)
    const __m128i k23 = _mm_packs_epi32(c2.v, c3.v);
    const __m128i x = _mm_unpacklo_epi16(k01, _mm_unpackhi_epi64(k01, k01));  // blocks 0-3, 8-11
    const __m128i y = _mm_unpacklo_epi16(k23, _mm_unpackhi_epi64(k23, k23));  // 4-7, 12-15
    Store(dcY, _mm_unpacklo_epi64(x, y));
    Store(dcY + 8, _mm_unpackhi_epi64(x, y));
}

// ---- What a macroblock's residual is made from, read once from either calling shape.

struct MbInputs {
    const int16_t* levels;  // MbCoeffLevels
    int lumaCbp;
    int chromaCbp;
    int qp;  // clamped to 0..51
    int cbQpOffset;
    int crQpOffset;
    bool weighted;
    // With weighted: the slice's weight sets by scan ([0] zig-zag, [1] field) and the
    // macroblock's first list (0 intra, 3 inter). Null: the levels carry their weights.
    const LevelWeightSet* weightSets;
    int listBase;

    template <Scan S>
    const LevelWeightSet* WeightsFor() const {
        return weighted && weightSets != nullptr ? &weightSets[S == Scan::kField ? 1 : 0] : nullptr;
    }
};

// The weights of 4x4 list i (0..5), or null.
inline const uint8_t* List4x4(const LevelWeightSet* ws, int i) {
    return ws != nullptr ? ws->w4x4[i] : nullptr;
}

inline MbInputs InputsOf(const SliceMbContext* ctx) {
    const MbInfo* mi = ctx->mbInfo;
    return {ctx->coeffLevels->level,    mi->lumaCbp,       mi->chromaCbp,
            std::min<int>(mi->qpY, 51), mi->cbQpOffset,    mi->crQpOffset,
            ctx->weightedLevels != 0,   ctx->levelWeights, mi->mbClass != kMbIntra ? 3 : 0};
}

inline MbInputs InputsOf(const DecoderMbRecord* rec, const MbRowWork* work) {
    return {rec->coeffLevels.level,      rec->lumaCbp,       rec->chromaCbp,
            std::min<int>(rec->qpY, 51), work->cbQpOffset,   work->crQpOffset,
            work->weightedLevels != 0,   work->levelWeights, work->interWeights ? 3 : 0};
}

// ---- Plain pair with the full argument set of the pair kernels.

template <Scan S, Dq M>
inline void PairPlain(const int16_t* la, const int16_t* lb, const int16_t* dcAdd,
                      const int16_t* replaceB, const int16_t* replaceMask, const int16_t* scale,
                      const DqWords& w, int16_t* dst) {
    int16_t ca[16], cb[16];
    Dequant4x4Plain<S, M>(la, scale, w, ca);
    Dequant4x4Plain<S, M>(lb, scale, w, cb);
    ca[0] = Wrap16(ca[0] + dcAdd[0]);
    cb[0] = Wrap16(cb[0] + dcAdd[0]);
    for (int k = 0; k < 8; ++k) {
        if (replaceMask[k]) {
            ca[k] = dcAdd[k];
            cb[k] = replaceB[k];
        }
    }
    Idct4x4StorePlain(ca, dst, 1);
    Idct4x4StorePlain(cb, dst + 4, 1);
}

template <Scan S, bool kInterleave>
inline void Pair4x4Sse2Mode(Dq mode, const int16_t* la, const int16_t* lb, const PairScale& sc,
                            const DqWords& wA, const DqWords& wB, __m128i dcKeep, __m128i dcVec,
                            int16_t* dst) {
    if (mode == Dq::kShift) {
        Pair4x4Sse2<S, Dq::kShift, kInterleave>(la, lb, sc, wA, wB, dcKeep, dcVec, dst);
    } else {
        Pair4x4Sse2<S, Dq::kRound, kInterleave>(la, lb, sc, wA, wB, dcKeep, dcVec, dst);
    }
}

inline void ZeroRows(int16_t* dst, int rows, int width) {
    for (int y = 0; y < rows; ++y) std::fill(dst + 16 * y, dst + 16 * y + width, int16_t{0});
}

// ---- DC-only fills: every sample of a block is its DC term >> 6.

inline void FillDcPair(int16_t termA, int16_t termB, int16_t* dst) {
    const int16_t a = static_cast<int16_t>(termA >> 6), b = static_cast<int16_t>(termB >> 6);
    for (int y = 0; y < 4; ++y) {
        std::fill(dst + 16 * y, dst + 16 * y + 4, a);
        std::fill(dst + 16 * y + 4, dst + 16 * y + 8, b);
    }
}

inline void FillDcPairSse2(int16_t termA, int16_t termB, int16_t* dst) {
    const __m128i v =
        _mm_srai_epi16(_mm_setr_epi16(termA, termA, termA, termA, termB, termB, termB, termB), 6);
    for (int y = 0; y < 4; ++y) Store(dst + 16 * y, v);
}

// ---- Luma 4x4 macroblock.

inline constexpr int16_t kDcRound[8] = {32, 0, 0, 0, 0, 0, 0, 0};
inline constexpr int16_t kNoReplace[8] = {};

template <Scan S, Form F>
inline void Luma4x4Mb(const MbInputs& in, int16_t* res) {
    if constexpr (F == Form::kPlain) {
        if (in.lumaCbp == 0) {
            gAllocatorConfig.clearCoeffHook(res, 16);
            return;
        }
    }
    const Words4x4 wd =
        Luma4x4Words<S>(in.qp, in.weighted, List4x4(in.WeightsFor<S>(), in.listBase));
    const int16_t* luma = in.levels + kLumaLevels;
    PairScale sc{};
    if constexpr (F == Form::kSse2) sc = PairScaleOf(wd.scale, wd.scale);
    for (int p = 0; p < 8; ++p) {
        int16_t* dst = res + Block4x4PairOffset[p];
        if (!((in.lumaCbp >> (p >> 1)) & 1)) {
            ZeroRows(dst, 4, 8);
            continue;
        }
        const int16_t* la = luma + 32 * p;
        if constexpr (F == Form::kPlain) {
            if (wd.mode == Dq::kShift) {
                PairPlain<S, Dq::kShift>(la, la + 16, kDcRound, kDcRound, kNoReplace, wd.scale,
                                         wd.w, dst);
            } else {
                PairPlain<S, Dq::kRound>(la, la + 16, kDcRound, kDcRound, kNoReplace, wd.scale,
                                         wd.w, dst);
            }
        } else {
            // A pair of 4x4 blocks with DC levels alone (or none) transforms to flat blocks.
            const __m128i noDc = _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1);
            const __m128i ac =
                _mm_or_si128(_mm_or_si128(_mm_and_si128(Load(la), noDc), Load(la + 8)),
                             _mm_or_si128(_mm_and_si128(Load(la + 16), noDc), Load(la + 24)));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(ac, _mm_setzero_si128())) == 0xFFFF) {
                const auto term = [&](int16_t c) {
                    const int16_t d = wd.mode == Dq::kShift
                                          ? DequantPlain<Dq::kShift>(c, wd.scale[0], wd.w)
                                          : DequantPlain<Dq::kRound>(c, wd.scale[0], wd.w);
                    return Wrap16(d + 32);
                };
                FillDcPairSse2(term(la[0]), term(la[16]), dst);
                continue;
            }
            __m128i keep, vec;
            DcAddMask(32, &keep, &vec);
            Pair4x4Sse2Mode<S, false>(wd.mode, la, la + 16, sc, wd.w, wd.w, keep, vec, dst);
        }
    }
}

// ---- Luma 8x8 macroblock.

template <Scan S, Form F, Dq M>
inline void Block8x8(const int16_t* levels, const int16_t* scale64, const DqWords& w,
                     int16_t* dst) {
    if constexpr (F == Form::kPlain) {
        Block8x8Plain<S, M>(levels, scale64, w, dst);
    } else {
        Block8x8Sse2<S, M>(levels, scale64, w, dst);
    }
}

template <Scan S, Form F>
inline void Luma8x8Mb(const MbInputs& in, int16_t* res) {
    static constexpr int kQuadrantOffset[4] = {0, 8, 128, 136};
    Dq mode;
    const DqWords w = Luma8x8Words(in.qp, in.weighted, &mode);
    const int16_t* scale64 = LevelScale8x8[in.qp % 6];  // symmetric: raster or column order
    alignas(16) int16_t weightedScale[64];
    if (const LevelWeightSet* ws = in.WeightsFor<S>()) {
        // Raster order for the plain form, column order for the SSE2 one.
        const uint8_t* scan = ScanTable8x8(S);
        const uint8_t* weights = ws->w8x8[in.listBase ? 1 : 0];
        for (int k = 0; k < 64; ++k) {
            const int p = scan[k];
            const int at = F == Form::kPlain ? p : (p & 7) * 8 + (p >> 3);
            weightedScale[at] = Wrap16(scale64[p] * weights[k]);
        }
        scale64 = weightedScale;
    }
    for (int b = 0; b < 4; ++b) {
        int16_t* dst = res + kQuadrantOffset[b];
        const int16_t* levels = in.levels + kLumaLevels + 64 * b;
        if (!((in.lumaCbp >> b) & 1)) {
            ZeroRows(dst, 8, 8);
        } else if (mode == Dq::kShift) {
            Block8x8<S, F, Dq::kShift>(levels, scale64, w, dst);
        } else {
            Block8x8<S, F, Dq::kRound>(levels, scale64, w, dst);
        }
    }
}

}  // namespace zx::residual
