#include "decoder/sse2_inter/luma_qpel.h"

#include <emmintrin.h>

#include <array>
#include <utility>

namespace zx {

namespace {

// ---- Plain form: H.264 8.4.2.2.1 sample by sample.

inline int32_t Clip1(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// The 6-tap sum over p[-2 step] .. p[3 step], neither rounded nor clipped.
inline int32_t Tap6(const uint8_t* p, ptrdiff_t step) {
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

// One sample of position `pos` for the integer sample at s.
int32_t SamplePlain(const uint8_t* s, ptrdiff_t stride, QpelSample which) {
    switch (which) {
        case QpelSample::kFullG:
            return s[0];
        case QpelSample::kFullH:
            return s[1];
        case QpelSample::kFullM:
            return s[stride];
        case QpelSample::kHalfB:
            return Clip1((Tap6(s, 1) + 16) >> 5);
        case QpelSample::kHalfS:
            return Clip1((Tap6(s + stride, 1) + 16) >> 5);
        case QpelSample::kHalfH:
            return Clip1((Tap6(s, stride) + 16) >> 5);
        case QpelSample::kHalfM:
            return Clip1((Tap6(s + 1, stride) + 16) >> 5);
        case QpelSample::kHalfJ: {
            // The vertical sums of columns -2 .. 3, filtered across (the two passes commute).
            int32_t v[6];
            for (int k = 0; k < 6; ++k) v[k] = Tap6(s + k - 2, stride);
            const int32_t j1 = v[0] - 5 * v[1] + 20 * v[2] + 20 * v[3] - 5 * v[4] + v[5];
            return Clip1((j1 + 512) >> 10);
        }
        case QpelSample::kNone:
            break;
    }
    return 0;
}

void BlockPlain(uint16_t* dst, ptrdiff_t dstPitch, const uint8_t* src, ptrdiff_t stride, int w,
                int h, QpelCase pos) {
    const QpelCaseInfo& c = kQpelCases[static_cast<int>(pos)];
    for (int y = 0; y < h; ++y) {
        uint16_t* row = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(dst) + y * dstPitch);
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = src + y * stride + x;
            const int32_t a = SamplePlain(s, stride, c.first);
            row[x] = static_cast<uint16_t>(c.second == QpelSample::kNone
                                               ? a
                                               : (a + SamplePlain(s, stride, c.second) + 1) >> 1);
        }
    }
}

template <int W, int H, QpelCase P, bool Fixed>
void LumaQpelPlain(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch) {
    BlockPlain(dst, Fixed ? 2 * W : dstPitch, src, srcPitch, W, H, P);
}

QpelCase DiagonalCase(int32_t rowSelect, int32_t columnSelect) {
    const bool s = rowSelect == 3;
    const bool m = columnSelect == 3;
    return s ? (m ? QpelCase::kR : QpelCase::kP) : (m ? QpelCase::kG : QpelCase::kE);
}

// ---- SSE2 form.

// How a strip's rows are read, relative to G: kWide 16 bytes from column -2 (columns -2..13);
// kNarrow 8 bytes from column -2 and 8 from column -1 (columns -2..6); kTiny 4 bytes from
// column 0 (columns 0..3).
enum class Reach { kWide, kNarrow, kTiny };

struct RawRow {
    __m128i a;
    __m128i b;
};

template <Reach R>
inline RawRow LoadRow(const uint8_t* g) {
    if constexpr (R == Reach::kWide) {
        return {simd::Load16(g - 2), _mm_setzero_si128()};
    } else if constexpr (R == Reach::kNarrow) {
        return {simd::Load8(g - 2), simd::Load8(g - 1)};
    } else {
        return {simd::Load4(g), _mm_setzero_si128()};
    }
}

// Samples of columns 0.. (G) and 1.. (the right neighbours) widened to 16 bits.
template <Reach R>
inline __m128i Cols0(const RawRow& r) {
    if constexpr (R == Reach::kTiny) {
        return simd::WidenLo(r.a);
    } else {
        return simd::WidenLo(_mm_srli_si128(r.a, 2));
    }
}
template <Reach R>
inline __m128i Cols1(const RawRow& r) {
    static_assert(R != Reach::kTiny);
    if constexpr (R == Reach::kWide) {
        return simd::WidenLo(_mm_srli_si128(r.a, 3));
    } else {
        return simd::WidenLo(_mm_srli_si128(r.b, 2));
    }
}

// (a0 + a5) - 5 (a1 + a4) + 20 (a2 + a3) on signed 16-bit lanes (exact for 8-bit input).
inline __m128i Tap6(__m128i a0, __m128i a1, __m128i a2, __m128i a3, __m128i a4, __m128i a5) {
    __m128i t = _mm_sub_epi16(_mm_slli_epi16(_mm_add_epi16(a2, a3), 2), _mm_add_epi16(a1, a4));
    t = _mm_add_epi16(t, _mm_slli_epi16(t, 2));
    return _mm_add_epi16(t, _mm_add_epi16(a0, a5));
}

// Clip1((t + 16) >> 5).
inline __m128i HalfFromSum(__m128i t) {
    const __m128i v = _mm_srai_epi16(_mm_add_epi16(t, _mm_set1_epi16(16)), 5);
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// Horizontal half samples of one row read wide.
inline __m128i HalfB(const RawRow& r) {
    const __m128i v = r.a;
    return HalfFromSum(
        Tap6(simd::WidenLo(v), simd::WidenLo(_mm_srli_si128(v, 1)),
             simd::WidenLo(_mm_srli_si128(v, 2)), simd::WidenLo(_mm_srli_si128(v, 3)),
             simd::WidenLo(_mm_srli_si128(v, 4)), simd::WidenLo(_mm_srli_si128(v, 5))));
}

// Lanes k .. k + 7 of the sixteen lanes lo:hi.
template <int K>
inline __m128i Lanes(__m128i lo, __m128i hi) {
    if constexpr (K == 0) {
        return lo;
    } else {
        return _mm_or_si128(_mm_srli_si128(lo, 2 * K), _mm_slli_si128(hi, 16 - 2 * K));
    }
}

// (j1 + 512) >> 10 of the 6-tap across six vectors of unrounded sums (each -2550..10710), in
// 16-bit lanes, before the clip. With a = v0 + v5, b = v1 + v4, c = v2 + v3, j1 = a - 5b + 20c,
// and the floors taken in steps: (j1 + 512) >> 10 = ((t >> 2) + c + 32) >> 6 where
// t = ((a - b) >> 2) + c - b. Only t can leave 16 bits, and only where c is so large (or so
// small) that the result clips to 255 (or 0) whatever t is: its sum saturates.
inline __m128i HalfJUnclipped(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i v4,
                              __m128i v5) {
    const __m128i a = _mm_add_epi16(v0, v5);
    const __m128i b = _mm_add_epi16(v1, v4);
    const __m128i c = _mm_add_epi16(v2, v3);
    const __m128i t = _mm_adds_epi16(_mm_srai_epi16(_mm_sub_epi16(a, b), 2), _mm_sub_epi16(c, b));
    const __m128i u = _mm_add_epi16(_mm_add_epi16(_mm_srai_epi16(t, 2), c), _mm_set1_epi16(32));
    return _mm_srai_epi16(u, 6);
}

// Clip1((j1 + 512) >> 10).
inline __m128i HalfJ(__m128i v0, __m128i v1, __m128i v2, __m128i v3, __m128i v4, __m128i v5) {
    const __m128i j = HalfJUnclipped(v0, v1, v2, v3, v4, v5);
    return _mm_min_epi16(_mm_max_epi16(j, _mm_setzero_si128()), _mm_set1_epi16(255));
}

template <QpelSample S>
constexpr bool Uses(QpelCase p) {
    return kQpelCases[static_cast<int>(p)].first == S ||
           kQpelCases[static_cast<int>(p)].second == S;
}

// Rows y - 2 .. y + 3 widened once as they enter the window: c0 columns 0.., c1 columns 1..
// (for h and m), lo and hi the widened reads (for j).
struct WidenedRows {
    __m128i c0[6];
    __m128i c1[6];
    __m128i lo[6];
    __m128i hi[6];
};

// The samples S of one output row from the raw rows y - 2 .. y + 3 in win[0..5].
template <QpelSample S, Reach R>
[[gnu::always_inline]] inline __m128i SampleOf(const RawRow* win, const WidenedRows& w) {
    if constexpr (S == QpelSample::kFullG) {
        return Cols0<R>(win[2]);
    } else if constexpr (S == QpelSample::kFullH) {
        return Cols1<R>(win[2]);
    } else if constexpr (S == QpelSample::kFullM) {
        return Cols0<R>(win[3]);
    } else if constexpr (S == QpelSample::kHalfB) {
        static_assert(R == Reach::kWide);
        return HalfB(win[2]);
    } else if constexpr (S == QpelSample::kHalfS) {
        static_assert(R == Reach::kWide);
        return HalfB(win[3]);
    } else if constexpr (S == QpelSample::kHalfH) {
        return HalfFromSum(Tap6(w.c0[0], w.c0[1], w.c0[2], w.c0[3], w.c0[4], w.c0[5]));
    } else if constexpr (S == QpelSample::kHalfM) {
        return HalfFromSum(Tap6(w.c1[0], w.c1[1], w.c1[2], w.c1[3], w.c1[4], w.c1[5]));
    } else {
        static_assert(S == QpelSample::kHalfJ && R != Reach::kTiny);
        if constexpr (R == Reach::kWide) {
            // Unrounded vertical sums of columns -2..5 and 6..13.
            const auto lo = [&](int k) { return w.lo[k]; };
            const auto hi = [&](int k) { return w.hi[k]; };
            const __m128i vl = Tap6(lo(0), lo(1), lo(2), lo(3), lo(4), lo(5));
            const __m128i vh = Tap6(hi(0), hi(1), hi(2), hi(3), hi(4), hi(5));
            return HalfJ(Lanes<0>(vl, vh), Lanes<1>(vl, vh), Lanes<2>(vl, vh), Lanes<3>(vl, vh),
                         Lanes<4>(vl, vh), Lanes<5>(vl, vh));
        } else {
            // Columns -2..5 from the first load, -1..6 from the second.
            const auto a = [&](int k) { return w.lo[k]; };
            const auto b = [&](int k) { return w.hi[k]; };
            const __m128i va = Tap6(a(0), a(1), a(2), a(3), a(4), a(5));
            const __m128i vb = Tap6(b(0), b(1), b(2), b(3), b(4), b(5));
            return HalfJ(va, vb, _mm_srli_si128(va, 4), _mm_srli_si128(vb, 4),
                         _mm_srli_si128(va, 8), _mm_srli_si128(vb, 8));
        }
    }
}

// One strip of L lanes (8, or 4 for 4-wide blocks) and `rows` rows of position P, stored as
// 16-bit samples or, when Bytes, as bytes (the values are 0..255 either way).
template <int L, QpelCase P, Reach R, bool Bytes>
[[gnu::always_inline]] inline void Strip(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src,
                                         ptrdiff_t stride, int rows) {
    constexpr QpelCaseInfo kCase = kQpelCases[static_cast<int>(P)];
    constexpr bool kJ = Uses<QpelSample::kHalfJ>(P);
    constexpr bool kH = Uses<QpelSample::kHalfH>(P);
    constexpr bool kM = Uses<QpelSample::kHalfM>(P);
    constexpr bool kVertical = kJ || kH || kM;
    // Raw rows y - 2 .. y + 3 (only y and y + 1 for the horizontal positions). Not cleared:
    // every member a position reads is loaded first, and the window moves only those.
    RawRow win[6];
    WidenedRows wide;
    const auto widen = [&](int k) {
        if constexpr (kH) wide.c0[k] = Cols0<R>(win[k]);
        if constexpr (kM) wide.c1[k] = Cols1<R>(win[k]);
        if constexpr (kJ) {
            wide.lo[k] = simd::WidenLo(win[k].a);
            wide.hi[k] = R == Reach::kWide ? simd::WidenHi(win[k].a) : simd::WidenLo(win[k].b);
        }
    };
    if constexpr (kVertical) {
        for (int k = 0; k < 5; ++k) {
            win[k] = LoadRow<R>(src + (k - 2) * stride);
            widen(k);
        }
    }
    for (int y = 0; y < rows; ++y) {
        const uint8_t* g = src + y * stride;
        if constexpr (kVertical) {
            win[5] = LoadRow<R>(g + 3 * stride);
            widen(5);
        } else {
            win[2] = LoadRow<R>(g);
            if constexpr (Uses<QpelSample::kFullM>(P) || Uses<QpelSample::kHalfS>(P)) {
                win[3] = LoadRow<R>(g + stride);
            }
        }
        __m128i out = SampleOf<kCase.first, R>(win, wide);
        if constexpr (kCase.second != QpelSample::kNone) {
            out = _mm_avg_epu16(out, SampleOf<kCase.second, R>(win, wide));
        }
        uint8_t* d = dst + y * dstPitch;
        if constexpr (Bytes) {
            if constexpr (L == 8) {
                simd::Store8(d, simd::PackU8(out, out));
            } else {
                simd::Store4(d, simd::PackU8(out, out));
            }
        } else if constexpr (L == 8) {
            simd::Store16(d, out);
        } else {
            simd::Store8(d, out);
        }
        if constexpr (kVertical) {
            for (int k = 0; k < 5; ++k) {
                win[k] = win[k + 1];
                if constexpr (kH) wide.c0[k] = wide.c0[k + 1];
                if constexpr (kM) wide.c1[k] = wide.c1[k + 1];
                if constexpr (kJ) {
                    wide.lo[k] = wide.lo[k + 1];
                    wide.hi[k] = wide.hi[k + 1];
                }
            }
        }
    }
}

// ---- Eight- and sixteen-sample rows as bytes (the byte form of 8- and 16-wide blocks).
//
// The horizontal filter takes its six taps from six unaligned loads and filters a whole row at
// once; the centre position filters rows first and then down the columns (the two passes of
// the unrounded sums commute), so that its window holds one row's sums per row and the
// horizontal half samples of the same rows come with it. W is 16 or 8: 8-wide rows use the low
// halves only.

// Unrounded 6-tap sums of a row, as two 8-lane halves (hi unused for 8-wide rows).
struct Sums16 {
    __m128i lo;
    __m128i hi;
};

// W bytes at p.
template <int W>
[[gnu::always_inline]] inline __m128i LoadBytesRow(const uint8_t* p) {
    if constexpr (W == 16) {
        return simd::Load16(p);
    } else {
        return simd::Load8(p);
    }
}

// The horizontal sums of columns 0..W-1 of the row at p (reads columns -2..W+2).
template <int W>
[[gnu::always_inline]] inline Sums16 RowSums(const uint8_t* p) {
    const __m128i z = _mm_setzero_si128();
    __m128i l[6], h[6];
    for (int k = 0; k < 6; ++k) {
        const __m128i v = LoadBytesRow<W>(p + k - 2);
        l[k] = _mm_unpacklo_epi8(v, z);
        if constexpr (W == 16) h[k] = _mm_unpackhi_epi8(v, z);
    }
    const __m128i lo = Tap6(l[0], l[1], l[2], l[3], l[4], l[5]);
    if constexpr (W == 16) return {lo, Tap6(h[0], h[1], h[2], h[3], h[4], h[5])};
    return {lo, lo};
}

// The vertical sums of six rows of W bytes.
template <int W>
[[gnu::always_inline]] inline Sums16 ColumnSums(const __m128i* r) {
    const __m128i z = _mm_setzero_si128();
    __m128i l[6], h[6];
    for (int k = 0; k < 6; ++k) {
        l[k] = _mm_unpacklo_epi8(r[k], z);
        if constexpr (W == 16) h[k] = _mm_unpackhi_epi8(r[k], z);
    }
    const __m128i lo = Tap6(l[0], l[1], l[2], l[3], l[4], l[5]);
    if constexpr (W == 16) return {lo, Tap6(h[0], h[1], h[2], h[3], h[4], h[5])};
    return {lo, lo};
}

// Clip1((t + 16) >> 5) of a row's sums as bytes: the pack saturates to 0..255.
template <int W>
[[gnu::always_inline]] inline __m128i HalfBytes(const Sums16& s) {
    const __m128i round = _mm_set1_epi16(16);
    const __m128i lo = _mm_srai_epi16(_mm_add_epi16(s.lo, round), 5);
    if constexpr (W == 16) {
        return _mm_packus_epi16(lo, _mm_srai_epi16(_mm_add_epi16(s.hi, round), 5));
    }
    return _mm_packus_epi16(lo, lo);
}

// The window of a strip, rows y - 2 .. y + 3: for j the horizontal sums of the rows as their
// low and high halves in lo and hi, and the raw rows at the vertical filter's column (0 for h,
// 1 for m) in rows; without j the vertical filter's rows widened as they enter, in lo and hi
// (each row is widened once, not once per output row). Plain vector arrays moved vector by
// vector, so that the window stays in registers (a copy of a pair-of-vectors record goes
// through memory).
struct Window16 {
    __m128i rows[6];
    __m128i lo[6];
    __m128i hi[6];
    Sums16 Sums(int k) const { return {lo[k], hi[k]}; }
    void SetSums(int k, const Sums16& s) {
        lo[k] = s.lo;
        hi[k] = s.hi;
    }
};

template <int W, QpelSample S, QpelCase P>
[[gnu::always_inline]] inline __m128i SampleBytes(const uint8_t* g, ptrdiff_t stride,
                                                  const Window16& w) {
    constexpr bool kJ = Uses<QpelSample::kHalfJ>(P);
    if constexpr (S == QpelSample::kFullG) {
        return LoadBytesRow<W>(g);
    } else if constexpr (S == QpelSample::kFullH) {
        return LoadBytesRow<W>(g + 1);
    } else if constexpr (S == QpelSample::kFullM) {
        return LoadBytesRow<W>(g + stride);
    } else if constexpr (S == QpelSample::kHalfB) {
        return HalfBytes<W>(kJ ? w.Sums(2) : RowSums<W>(g));
    } else if constexpr (S == QpelSample::kHalfS) {
        return HalfBytes<W>(kJ ? w.Sums(3) : RowSums<W>(g + stride));
    } else if constexpr (S == QpelSample::kHalfH || S == QpelSample::kHalfM) {
        if constexpr (kJ) return HalfBytes<W>(ColumnSums<W>(w.rows));
        const __m128i lo = Tap6(w.lo[0], w.lo[1], w.lo[2], w.lo[3], w.lo[4], w.lo[5]);
        if constexpr (W == 16) {
            return HalfBytes<W>({lo, Tap6(w.hi[0], w.hi[1], w.hi[2], w.hi[3], w.hi[4], w.hi[5])});
        }
        return HalfBytes<W>({lo, lo});
    } else {
        static_assert(S == QpelSample::kHalfJ);
        // The pack clips to 0..255.
        const __m128i lo = HalfJUnclipped(w.lo[0], w.lo[1], w.lo[2], w.lo[3], w.lo[4], w.lo[5]);
        if constexpr (W == 16) {
            return _mm_packus_epi16(
                lo, HalfJUnclipped(w.hi[0], w.hi[1], w.hi[2], w.hi[3], w.hi[4], w.hi[5]));
        }
        return _mm_packus_epi16(lo, lo);
    }
}

// The unrounded vertical 6-tap sums of columns -2 .. 21 of Rows rows into sums (24 a row),
// strip by strip of eight columns down a window of six widened rows held in registers (the
// row loop unrolled, so that the window moves by renaming). Shared by i and k.
template <int Rows>
[[gnu::noinline]] void ColumnSums24(int16_t (*sums)[24], const uint8_t* src, ptrdiff_t stride) {
    const __m128i z = _mm_setzero_si128();
    for (int v = 0; v < 3; ++v) {
        const uint8_t* g = src - 2 + 8 * v;
        __m128i w[6];
        for (int k = 0; k < 5; ++k) w[k] = _mm_unpacklo_epi8(simd::Load8(g + (k - 2) * stride), z);
#pragma GCC unroll 16
        for (int y = 0; y < Rows; ++y) {
            w[5] = _mm_unpacklo_epi8(simd::Load8(g + (y + 3) * stride), z);
            _mm_store_si128(reinterpret_cast<__m128i*>(sums[y] + 8 * v),
                            Tap6(w[0], w[1], w[2], w[3], w[4], w[5]));
            for (int k = 0; k < 5; ++k) w[k] = w[k + 1];
        }
    }
}

// `rows` rows (at most 16) of W bytes of i or k (the centre sample averaged with the vertical
// half sample at column 0 or 1), columns first and in two passes: the unrounded vertical sums of
// columns -2 .. W + 5 of every row into a block, then the horizontal 6-tap of the stored sums
// from unaligned loads (the passes commute) for the centre sample, one of those loads rounded for
// the vertical half sample. Shifting the sums across lanes in registers took three instructions a
// tap; the block lets a load do it, and the second pass reads rows the first wrote long before.
// The loops of the narrow blocks stay rolled: unrolled, their code costs more than it saves.
template <int W, QpelCase P>
[[gnu::always_inline]] inline void StripColumnsFirst(uint8_t* dst, ptrdiff_t dstPitch,
                                                     const uint8_t* src, ptrdiff_t stride,
                                                     int rows) {
    constexpr int kColumn = Uses<QpelSample::kHalfM>(P) ? 1 : 0;
    constexpr int kVectors = W / 8 + 1;  // 8-lane vectors of sums a row: columns -2 .. W + 5
    const __m128i z = _mm_setzero_si128(), round = _mm_set1_epi16(16);
    alignas(16) int16_t sums[16][8 * kVectors];
    if constexpr (W == 16) {
        if (rows == 16) {
            ColumnSums24<16>(sums, src, stride);
        } else {
            ColumnSums24<8>(sums, src, stride);
        }
    } else {
        // Row by row from six 16-byte rows.
#pragma GCC unroll 1
        for (int y = 0; y < rows; ++y) {
            const uint8_t* g = src + y * stride - 2;
            __m128i a[6], b[6];
            for (int k = 0; k < 6; ++k) {
                const __m128i v = simd::Load16(g + (k - 2) * stride);
                a[k] = _mm_unpacklo_epi8(v, z);
                b[k] = _mm_unpackhi_epi8(v, z);
            }
            auto* out = reinterpret_cast<__m128i*>(sums[y]);
            _mm_store_si128(out, Tap6(a[0], a[1], a[2], a[3], a[4], a[5]));
            _mm_store_si128(out + 1, Tap6(b[0], b[1], b[2], b[3], b[4], b[5]));
        }
    }
    // Eight outputs from the sums of columns x - 2 .. x + 10 (x the first output column).
    const auto eight = [&](const int16_t* s, __m128i* j, __m128i* h) {
        __m128i t[6];
        for (int k = 0; k < 6; ++k) t[k] = simd::Load16(s + k);
        *j = HalfJUnclipped(t[0], t[1], t[2], t[3], t[4], t[5]);
        *h = _mm_srai_epi16(_mm_add_epi16(t[2 + kColumn], round), 5);
    };
#pragma GCC unroll 1
    for (int y = 0; y < rows; ++y) {
        __m128i jl, hl;
        eight(sums[y], &jl, &hl);
        if constexpr (W == 16) {
            __m128i jh, hh;
            eight(sums[y] + 8, &jh, &hh);
            simd::Store16(dst + y * dstPitch,
                          _mm_avg_epu8(_mm_packus_epi16(jl, jh), _mm_packus_epi16(hl, hh)));
        } else {
            simd::Store8(dst + y * dstPitch,
                         _mm_avg_epu8(_mm_packus_epi16(jl, jl), _mm_packus_epi16(hl, hl)));
        }
    }
}

// `rows` rows (at most 16) of W bytes of j, f or q in two passes: the horizontal sums of rows
// -2 .. rows + 2 into a block, then the vertical filter down its columns with the sums read
// from memory, and b (f) or s (q) from the same sums. A window of the sums held in registers
// would take more than the sixteen a 16-wide row leaves, and move every row.
template <int W, QpelCase P>
[[gnu::always_inline]] inline void StripCentreTwoPass(uint8_t* dst, ptrdiff_t dstPitch,
                                                      const uint8_t* src, ptrdiff_t stride,
                                                      int rows) {
    constexpr QpelCaseInfo kCase = kQpelCases[static_cast<int>(P)];
    __m128i lo[16 + 5], hi[16 + 5];
    for (int k = 0; k < rows + 5; ++k) {
        const Sums16 t = RowSums<W>(src + (k - 2) * stride);
        lo[k] = t.lo;
        if constexpr (W == 16) hi[k] = t.hi;
    }
    // Rolled: the compiler unrolled the narrow blocks' loop, whose code then missed the
    // instruction cache more than the loop saved.
#pragma GCC unroll 1
    for (int y = 0; y < rows; ++y) {
        const __m128i* l = lo + y;
        const __m128i jl = HalfJUnclipped(l[0], l[1], l[2], l[3], l[4], l[5]);
        __m128i out;
        if constexpr (W == 16) {
            const __m128i* h = hi + y;
            out = _mm_packus_epi16(jl, HalfJUnclipped(h[0], h[1], h[2], h[3], h[4], h[5]));
        } else {
            out = _mm_packus_epi16(jl, jl);
        }
        if constexpr (kCase.second == QpelSample::kHalfS) {
            out = _mm_avg_epu8(out, HalfBytes<W>({lo[y + 3], W == 16 ? hi[y + 3] : lo[y + 3]}));
        } else if constexpr (kCase.first == QpelSample::kHalfB) {
            out = _mm_avg_epu8(HalfBytes<W>({lo[y + 2], W == 16 ? hi[y + 2] : lo[y + 2]}), out);
        }
        if constexpr (W == 16) {
            simd::Store16(dst + y * dstPitch, out);
        } else {
            simd::Store8(dst + y * dstPitch, out);
        }
    }
}

// Rows rows of the horizontal half samples of 16-byte rows (b of the rows at src).
template <int Rows>
[[gnu::noinline]] void RowHalves16(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src,
                                   ptrdiff_t stride) {
#pragma GCC unroll 1
    for (int y = 0; y < Rows; ++y) {
        simd::Store16(dst + y * dstPitch, HalfBytes<16>(RowSums<16>(src + y * stride)));
    }
}

// The vertical half samples (h of the columns at src) of two strips of eight columns, each
// down a window of six widened rows held in registers (the row loop unrolled, so that the
// window moves by renaming), averaged into the Rows 16-byte rows at dst.
template <int Rows>
[[gnu::noinline]] void AverageColumnHalves16(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src,
                                             ptrdiff_t stride) {
    const __m128i z = _mm_setzero_si128(), round = _mm_set1_epi16(16);
    for (int v = 0; v < 2; ++v) {
        const uint8_t* g = src + 8 * v;
        uint8_t* d = dst + 8 * v;
        __m128i w[6];
        for (int k = 0; k < 5; ++k) w[k] = _mm_unpacklo_epi8(simd::Load8(g + (k - 2) * stride), z);
#pragma GCC unroll 16
        for (int y = 0; y < Rows; ++y) {
            w[5] = _mm_unpacklo_epi8(simd::Load8(g + (y + 3) * stride), z);
            const __m128i h =
                _mm_srai_epi16(_mm_add_epi16(Tap6(w[0], w[1], w[2], w[3], w[4], w[5]), round), 5);
            uint8_t* o = d + y * dstPitch;
            simd::Store8(o, _mm_avg_epu8(_mm_packus_epi16(h, h), simd::Load8(o)));
            for (int k = 0; k < 5; ++k) w[k] = w[k + 1];
        }
    }
}

// `rows` rows (16 or 8) of 16 bytes of e, g, p or r (a horizontal half sample averaged with a
// vertical one) in two passes: the horizontal half samples (b, or s of the row below) into the
// destination, then the vertical ones (h, or m of the column to the right) averaged into it.
// Both filters of a 16-wide row in one loop held more than sixteen registers and spilled. The
// passes are shared by the four positions, so that their unrolled code is there once.
template <QpelCase P>
[[gnu::always_inline]] inline void StripDiagonal16(uint8_t* dst, ptrdiff_t dstPitch,
                                                   const uint8_t* src, ptrdiff_t stride, int rows) {
    const uint8_t* rowSrc = src + (Uses<QpelSample::kHalfS>(P) ? stride : 0);
    const uint8_t* columnSrc = src + (Uses<QpelSample::kHalfM>(P) ? 1 : 0);
    if (rows == 16) {
        RowHalves16<16>(dst, dstPitch, rowSrc, stride);
        AverageColumnHalves16<16>(dst, dstPitch, columnSrc, stride);
    } else {
        RowHalves16<8>(dst, dstPitch, rowSrc, stride);
        AverageColumnHalves16<8>(dst, dstPitch, columnSrc, stride);
    }
}

// `rows` rows of W bytes of position P.
template <int W, QpelCase P>
[[gnu::always_inline]] inline void StripBytes(uint8_t* dst, ptrdiff_t dstPitch, const uint8_t* src,
                                              ptrdiff_t stride, int rows) {
    constexpr QpelCaseInfo kCase = kQpelCases[static_cast<int>(P)];
    constexpr bool kJ = Uses<QpelSample::kHalfJ>(P);
    constexpr bool kV = Uses<QpelSample::kHalfH>(P) || Uses<QpelSample::kHalfM>(P);
    constexpr int kColumn = Uses<QpelSample::kHalfM>(P) ? 1 : 0;
    constexpr bool kHorizontal = Uses<QpelSample::kHalfB>(P) || Uses<QpelSample::kHalfS>(P);
    if constexpr (kJ && kV) {
        return StripColumnsFirst<W, P>(dst, dstPitch, src, stride, rows);
    } else if constexpr (W == 16 && kHorizontal && kV) {
        return StripDiagonal16<P>(dst, dstPitch, src, stride, rows);
    } else if constexpr (kJ) {
        return StripCentreTwoPass<W, P>(dst, dstPitch, src, stride, rows);
    }
    Window16 w;  // not cleared: the members the position reads are loaded first
    // The vertical filter's rows: raw beside j's sums, widened otherwise.
    const auto enter = [&](int k, const uint8_t* row) {
        const __m128i v = LoadBytesRow<W>(row + kColumn);
        if constexpr (kJ) {
            w.rows[k] = v;
        } else {
            w.lo[k] = simd::WidenLo(v);
            if constexpr (W == 16) w.hi[k] = simd::WidenHi(v);
        }
    };
    if constexpr (kV) {
        for (int k = 0; k < 5; ++k) enter(k, src + (k - 2) * stride);
    }
    if constexpr (kJ) {
        for (int k = 0; k < 5; ++k) w.SetSums(k, RowSums<W>(src + (k - 2) * stride));
    }
    // Rolled, as the centre passes.
#pragma GCC unroll 1
    for (int y = 0; y < rows; ++y) {
        const uint8_t* g = src + y * stride;
        if constexpr (kV) enter(5, g + 3 * stride);
        if constexpr (kJ) w.SetSums(5, RowSums<W>(g + 3 * stride));
        __m128i out = SampleBytes<W, kCase.first, P>(g, stride, w);
        if constexpr (kCase.second != QpelSample::kNone) {
            out = _mm_avg_epu8(out, SampleBytes<W, kCase.second, P>(g, stride, w));
        }
        if constexpr (W == 16) {
            simd::Store16(dst + y * dstPitch, out);
        } else {
            simd::Store8(dst + y * dstPitch, out);
        }
        for (int k = 0; k < 5; ++k) {
            if constexpr (kV && kJ) w.rows[k] = w.rows[k + 1];
            if constexpr (kV || kJ) {
                w.lo[k] = w.lo[k + 1];
                if constexpr (W == 16) w.hi[k] = w.hi[k + 1];
            }
        }
    }
}

// The reach of a 4-wide block: the narrowest that covers its samples.
constexpr Reach ReachOf4(QpelCase p) {
    switch (p) {
        case QpelCase::kFull:
        case QpelCase::kD:
        case QpelCase::kH:
        case QpelCase::kN:
            return Reach::kTiny;
        case QpelCase::kI:
        case QpelCase::kK:
        case QpelCase::kJ:
            return Reach::kNarrow;
        default:
            return Reach::kWide;
    }
}

template <int W, QpelCase P, bool Bytes = false>
[[gnu::always_inline]] inline void Block(void* dst, ptrdiff_t dstPitch, const uint8_t* src,
                                         ptrdiff_t stride, int rows) {
    uint8_t* d = static_cast<uint8_t*>(dst);
    if constexpr (W >= 8 && Bytes) {
        StripBytes<W, P>(d, dstPitch, src, stride, rows);
    } else if constexpr (W == 4) {
        Strip<4, P, ReachOf4(P), Bytes>(d, dstPitch, src, stride, rows);
    } else {
        for (int s = 0; s < W / 8; ++s) {
            Strip<8, P, Reach::kWide, Bytes>(d + (Bytes ? 8 : 16) * s, dstPitch, src + 8 * s,
                                             stride, rows);
        }
    }
}

template <int W, int H, QpelCase P, bool Fixed>
void LumaQpel(uint16_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch) {
    Block<W, P>(dst, Fixed ? 2 * W : dstPitch, src, srcPitch, H);
}

template <int W, int H, QpelCase P>
void LumaBlock(uint16_t* dst, const uint8_t* src, int32_t srcPitch) {
    Block<W, P>(dst, 2 * W, src, srcPitch, H);
}
template <int W, int H, QpelCase P>
void LumaBlockPlain(uint16_t* dst, const uint8_t* src, int32_t srcPitch) {
    BlockPlain(dst, 2 * W, src, srcPitch, W, H, P);
}

template <int W, int H, QpelCase P>
void LumaBlockBytes(uint8_t* dst, const uint8_t* src, int32_t srcPitch) {
    Block<W, P, true>(dst, W, src, srcPitch, H);
}
template <int W, int H, QpelCase P>
void LumaBlockBytesPlain(uint8_t* dst, const uint8_t* src, int32_t srcPitch) {
    uint16_t wide[W * H];
    BlockPlain(wide, 2 * W, src, srcPitch, W, H, P);
    for (int k = 0; k < W * H; ++k) dst[k] = static_cast<uint8_t>(wide[k]);
}

// The 16 quarter-sample positions' kernels of one block size, as a table: kernel(c) gives the
// kernel of position c (a std::integral_constant).
template <class Fn, class Kernel, size_t... I>
constexpr std::array<Fn, 16> PositionTable(Kernel kernel, std::index_sequence<I...>) {
    return {kernel(std::integral_constant<int, static_cast<int>(I)>{})...};
}
template <class Fn, class Kernel>
constexpr std::array<Fn, 16> PositionTable(Kernel kernel) {
    return PositionTable<Fn>(kernel, std::make_index_sequence<16>());
}

template <int W, int H>
constexpr std::array<LumaBytesFn, 16> kBytesTable = PositionTable<LumaBytesFn>([](auto c) {
    return &LumaBlockBytes<W, H, static_cast<QpelCase>(c.value)>;
});
template <int W, int H>
constexpr std::array<LumaBytesFn, 16> kBytesPlainTable = PositionTable<LumaBytesFn>([](auto c) {
    return &LumaBlockBytesPlain<W, H, static_cast<QpelCase>(c.value)>;
});
template <int W, int H>
constexpr std::array<LumaBlockFn, 16> kTable = PositionTable<LumaBlockFn>([](auto c) {
    return &LumaBlock<W, H, static_cast<QpelCase>(c.value)>;
});
template <int W, int H>
constexpr std::array<LumaBlockFn, 16> kPlainTable = PositionTable<LumaBlockFn>([](auto c) {
    return &LumaBlockPlain<W, H, static_cast<QpelCase>(c.value)>;
});

template <int W>
void Diagonal(uint16_t* dst, const uint8_t* src, int32_t stride, int32_t rows, int32_t rowSelect,
              int32_t columnSelect) {
    if (rows <= 0) return;
    switch (DiagonalCase(rowSelect, columnSelect)) {
        case QpelCase::kE:
            return Block<W, QpelCase::kE>(dst, 2 * W, src, stride, rows);
        case QpelCase::kG:
            return Block<W, QpelCase::kG>(dst, 2 * W, src, stride, rows);
        case QpelCase::kP:
            return Block<W, QpelCase::kP>(dst, 2 * W, src, stride, rows);
        default:
            return Block<W, QpelCase::kR>(dst, 2 * W, src, stride, rows);
    }
}

template <int W>
void DiagonalPlain(uint16_t* dst, const uint8_t* src, int32_t stride, int32_t rows,
                   int32_t rowSelect, int32_t columnSelect) {
    if (rows <= 0) return;
    BlockPlain(dst, 2 * W, src, stride, W, rows, DiagonalCase(rowSelect, columnSelect));
}

using QC = QpelCase;

}  // namespace

void LumaQpel4x4A(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kA, false>(d, dp, s, sp);
}
void LumaQpel4x4B(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kB, false>(d, dp, s, sp);
}
void LumaQpel4x4C(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kC, false>(d, dp, s, sp);
}
void LumaQpel4x4D(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kD, true>(d, dp, s, sp);
}
void LumaQpel4x4E(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kE, false>(d, dp, s, sp);
}
void LumaQpel4x4F(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kF, false>(d, dp, s, sp);
}
void LumaQpel4x4G(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kG, false>(d, dp, s, sp);
}
void LumaQpel4x4H(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kH, true>(d, dp, s, sp);
}
void LumaQpel4x4I(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kI, false>(d, dp, s, sp);
}
void LumaQpel4x4J(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kJ, true>(d, dp, s, sp);
}
void LumaQpel4x4K(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kK, false>(d, dp, s, sp);
}
void LumaQpel4x4N(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kN, true>(d, dp, s, sp);
}
void LumaQpel4x4P(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kP, false>(d, dp, s, sp);
}
void LumaQpel4x4Q(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kQ, false>(d, dp, s, sp);
}
void LumaQpel4x4R(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<4, 4, QC::kR, false>(d, dp, s, sp);
}
void LumaQpel8x4J(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<8, 4, QC::kJ, true>(d, dp, s, sp);
}
void LumaQpel8x8I(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<8, 8, QC::kI, false>(d, dp, s, sp);
}
void LumaQpel8x8F(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<8, 8, QC::kF, false>(d, dp, s, sp);
}
void LumaQpel8x8J(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<8, 8, QC::kJ, false>(d, dp, s, sp);
}
void LumaQpel8x8Q(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<8, 8, QC::kQ, false>(d, dp, s, sp);
}
void LumaQpel8x8K(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<8, 8, QC::kK, false>(d, dp, s, sp);
}
void LumaQpel8x16I(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<8, 16, QC::kI, false>(d, dp, s, sp);
}
void LumaQpel8x16F(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<8, 16, QC::kF, false>(d, dp, s, sp);
}
void LumaQpel8x16J(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<8, 16, QC::kJ, false>(d, dp, s, sp);
}
void LumaQpel8x16Q(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<8, 16, QC::kQ, false>(d, dp, s, sp);
}
void LumaQpel8x16K(uint16_t* d, int32_t dp, const uint8_t* s, int32_t sp) {
    LumaQpel<8, 16, QC::kK, false>(d, dp, s, sp);
}

void LumaQpelDiag8(uint16_t* d, int32_t, const uint8_t* s, int32_t sp, int32_t rows, int32_t rs,
                   int32_t cs) {
    Diagonal<8>(d, s, sp, rows, rs, cs);
}
void LumaQpelDiag16(uint16_t* d, int32_t, const uint8_t* s, int32_t sp, int32_t rows, int32_t rs,
                    int32_t cs) {
    Diagonal<16>(d, s, sp, rows, rs, cs);
}
void LumaQpelDiag8Plain(uint16_t* d, int32_t, const uint8_t* s, int32_t sp, int32_t rows,
                        int32_t rs, int32_t cs) {
    DiagonalPlain<8>(d, s, sp, rows, rs, cs);
}
void LumaQpelDiag16Plain(uint16_t* d, int32_t, const uint8_t* s, int32_t sp, int32_t rows,
                         int32_t rs, int32_t cs) {
    DiagonalPlain<16>(d, s, sp, rows, rs, cs);
}

// clang-format off
const LumaQpelKernel kLumaQpelKernels[kLumaQpelKernelCount] = {
    {"LumaQpel4x4A", 4, 4, QC::kA, 0, -2, 13, 0, 3, LumaQpel4x4A, LumaQpelPlain<4, 4, QC::kA, false>},
    {"LumaQpel4x4B", 4, 4, QC::kB, 0, -2, 13, 0, 3, LumaQpel4x4B, LumaQpelPlain<4, 4, QC::kB, false>},
    {"LumaQpel4x4C", 4, 4, QC::kC, 0, -2, 13, 0, 3, LumaQpel4x4C, LumaQpelPlain<4, 4, QC::kC, false>},
    {"LumaQpel4x4D", 4, 4, QC::kD, 1, 0, 3, -2, 6, LumaQpel4x4D, LumaQpelPlain<4, 4, QC::kD, true>},
    {"LumaQpel4x4H", 4, 4, QC::kH, 1, 0, 3, -2, 6, LumaQpel4x4H, LumaQpelPlain<4, 4, QC::kH, true>},
    {"LumaQpel4x4N", 4, 4, QC::kN, 1, 0, 3, -2, 6, LumaQpel4x4N, LumaQpelPlain<4, 4, QC::kN, true>},
    {"LumaQpel4x4E", 4, 4, QC::kE, 0, -2, 13, -2, 6, LumaQpel4x4E, LumaQpelPlain<4, 4, QC::kE, false>},
    {"LumaQpel4x4G", 4, 4, QC::kG, 0, -2, 13, -2, 6, LumaQpel4x4G, LumaQpelPlain<4, 4, QC::kG, false>},
    {"LumaQpel4x4P", 4, 4, QC::kP, 0, -2, 13, -2, 6, LumaQpel4x4P, LumaQpelPlain<4, 4, QC::kP, false>},
    {"LumaQpel4x4R", 4, 4, QC::kR, 0, -2, 13, -2, 6, LumaQpel4x4R, LumaQpelPlain<4, 4, QC::kR, false>},
    {"LumaQpel4x4F", 4, 4, QC::kF, 0, -2, 13, -2, 6, LumaQpel4x4F, LumaQpelPlain<4, 4, QC::kF, false>},
    {"LumaQpel4x4Q", 4, 4, QC::kQ, 0, -2, 13, -2, 6, LumaQpel4x4Q, LumaQpelPlain<4, 4, QC::kQ, false>},
    {"LumaQpel4x4I", 4, 4, QC::kI, 0, -2, 6, -2, 6, LumaQpel4x4I, LumaQpelPlain<4, 4, QC::kI, false>},
    {"LumaQpel4x4K", 4, 4, QC::kK, 0, -2, 6, -2, 6, LumaQpel4x4K, LumaQpelPlain<4, 4, QC::kK, false>},
    {"LumaQpel4x4J", 4, 4, QC::kJ, 1, -2, 6, -2, 6, LumaQpel4x4J, LumaQpelPlain<4, 4, QC::kJ, true>},
    {"LumaQpel8x4J", 8, 4, QC::kJ, 1, -2, 13, -2, 6, LumaQpel8x4J, LumaQpelPlain<8, 4, QC::kJ, true>},
    {"LumaQpel8x8I", 8, 8, QC::kI, 0, -2, 13, -2, 10, LumaQpel8x8I, LumaQpelPlain<8, 8, QC::kI, false>},
    {"LumaQpel8x8F", 8, 8, QC::kF, 0, -2, 13, -2, 10, LumaQpel8x8F, LumaQpelPlain<8, 8, QC::kF, false>},
    {"LumaQpel8x8J", 8, 8, QC::kJ, 0, -2, 13, -2, 10, LumaQpel8x8J, LumaQpelPlain<8, 8, QC::kJ, false>},
    {"LumaQpel8x8Q", 8, 8, QC::kQ, 0, -2, 13, -2, 10, LumaQpel8x8Q, LumaQpelPlain<8, 8, QC::kQ, false>},
    {"LumaQpel8x8K", 8, 8, QC::kK, 0, -2, 13, -2, 10, LumaQpel8x8K, LumaQpelPlain<8, 8, QC::kK, false>},
    {"LumaQpel8x16I", 8, 16, QC::kI, 0, -2, 13, -2, 18, LumaQpel8x16I, LumaQpelPlain<8, 16, QC::kI, false>},
    {"LumaQpel8x16F", 8, 16, QC::kF, 0, -2, 13, -2, 19, LumaQpel8x16F, LumaQpelPlain<8, 16, QC::kF, false>},
    {"LumaQpel8x16J", 8, 16, QC::kJ, 0, -2, 13, -2, 19, LumaQpel8x16J, LumaQpelPlain<8, 16, QC::kJ, false>},
    {"LumaQpel8x16Q", 8, 16, QC::kQ, 0, -2, 13, -2, 19, LumaQpel8x16Q, LumaQpelPlain<8, 16, QC::kQ, false>},
    {"LumaQpel8x16K", 8, 16, QC::kK, 0, -2, 13, -2, 18, LumaQpel8x16K, LumaQpelPlain<8, 16, QC::kK, false>},
};
// clang-format on

namespace {

// The table of a shape among the per-shape tables T<W, H>.
template <template <int, int> class T>
auto ShapeTable(Shape shape) {
    switch (shape) {
        case Shape::k16x16:
            return T<16, 16>::Get();
        case Shape::k16x8:
            return T<16, 8>::Get();
        case Shape::k8x16:
            return T<8, 16>::Get();
        case Shape::k8x8:
            return T<8, 8>::Get();
        case Shape::k8x4:
            return T<8, 4>::Get();
        case Shape::k4x8:
            return T<4, 8>::Get();
        case Shape::k4x4:
            break;
    }
    return T<4, 4>::Get();
}
template <int W, int H>
struct BytesTableOf {
    static const LumaBytesFn* Get() { return kBytesTable<W, H>.data(); }
};
template <int W, int H>
struct BytesPlainTableOf {
    static const LumaBytesFn* Get() { return kBytesPlainTable<W, H>.data(); }
};

}  // namespace

const std::array<std::array<LumaBytesFn, 16>, kShapeCount> kLumaBytesByShape = {
    kBytesTable<16, 16>, kBytesTable<16, 8>, kBytesTable<8, 16>, kBytesTable<8, 8>,
    kBytesTable<8, 4>,   kBytesTable<4, 8>,  kBytesTable<4, 4>};

const LumaBytesFn* LumaPredictBytesTable(Shape shape) { return ShapeTable<BytesTableOf>(shape); }
const LumaBytesFn* LumaPredictBytesTablePlain(Shape shape) {
    return ShapeTable<BytesPlainTableOf>(shape);
}

const LumaBlockFn* LumaPredictTable(Shape shape) {
    switch (shape) {
        case Shape::k16x16:
            return kTable<16, 16>.data();
        case Shape::k16x8:
            return kTable<16, 8>.data();
        case Shape::k8x16:
            return kTable<8, 16>.data();
        case Shape::k8x8:
            return kTable<8, 8>.data();
        case Shape::k8x4:
            return kTable<8, 4>.data();
        case Shape::k4x8:
            return kTable<4, 8>.data();
        case Shape::k4x4:
            break;
    }
    return kTable<4, 4>.data();
}

const LumaBlockFn* LumaPredictTablePlain(Shape shape) {
    switch (shape) {
        case Shape::k16x16:
            return kPlainTable<16, 16>.data();
        case Shape::k16x8:
            return kPlainTable<16, 8>.data();
        case Shape::k8x16:
            return kPlainTable<8, 16>.data();
        case Shape::k8x8:
            return kPlainTable<8, 8>.data();
        case Shape::k8x4:
            return kPlainTable<8, 4>.data();
        case Shape::k4x8:
            return kPlainTable<4, 8>.data();
        case Shape::k4x4:
            break;
    }
    return kPlainTable<4, 4>.data();
}

void LumaQpelBlock(const uint8_t* src, int32_t stride, int32_t phase, int32_t w, int32_t h,
                   uint16_t* out) {
    for (int s = 0; s < kShapeCount; ++s) {
        if (kShapeWidth[s] == w && kShapeHeight[s] == h) {
            if (phase >= 0 && phase < 16)
                LumaPredictTable(static_cast<Shape>(s))[phase](out, src, stride);
            return;
        }
    }
}

}  // namespace zx
