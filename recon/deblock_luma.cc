// Luma edge filtering of one macroblock (H.264 clauses 8.7.1, 8.7.2.2 to 8.7.2.4, luma case):
// the plain kernel with the mixed frame/field edges of MBAFF pictures, and the SSE2 kernel for
// frame and field pictures, which filters all 16 lines of an edge at once.
#include <cstdlib>
#include <cstring>

#include "base/simd.h"
#include "recon/deblock.h"
#include "recon/deblock_internal.h"

namespace zx {

void FilterLumaEdge(uint8_t* q0p, int32_t step, uint32_t bS, uint32_t alpha, uint32_t beta,
                    uint32_t tc0) {
    const int p0 = q0p[-step], p1 = q0p[-2 * step], p2 = q0p[-3 * step], p3 = q0p[-4 * step];
    const int q0 = q0p[0], q1 = q0p[step], q2 = q0p[2 * step], q3 = q0p[3 * step];
    const int a = static_cast<int>(alpha), b = static_cast<int>(beta);
    if (!(std::abs(p0 - q0) < a && std::abs(p1 - p0) < b && std::abs(q1 - q0) < b)) return;
    const bool apSmall = std::abs(p2 - p0) < b;
    const bool aqSmall = std::abs(q2 - q0) < b;
    if (bS < 4) {
        const int c0 = static_cast<int>(tc0);
        const int tc = c0 + apSmall + aqSmall;
        const int delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        q0p[-step] = static_cast<uint8_t>(Clip3(0, 255, p0 + delta));
        q0p[0] = static_cast<uint8_t>(Clip3(0, 255, q0 - delta));
        if (apSmall) {
            q0p[-2 * step] = static_cast<uint8_t>(
                p1 + Clip3(-c0, c0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
        }
        if (aqSmall) {
            q0p[step] = static_cast<uint8_t>(
                q1 + Clip3(-c0, c0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
        }
        return;
    }
    const bool small = std::abs(p0 - q0) < ((a >> 2) + 2);
    if (apSmall && small) {
        q0p[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q0p[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
        q0p[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        q0p[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aqSmall && small) {
        q0p[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q0p[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
        q0p[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        q0p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

namespace {

// Filters `lines` lines of one edge: line k starts at first + k * lineStep and crosses the edge
// with `step`; line k takes its strength from entries[k / linesPerEntry].
void FilterLumaLines(uint8_t* first, int32_t lineStep, int32_t step, int lines, int linesPerEntry,
                     const uint8_t* entries, const EdgeThresholds& t) {
    for (int k = 0; k < lines; ++k) {
        const uint32_t bS = entries[k / linesPerEntry] & 7;
        if (bS) FilterLumaEdge(first + k * lineStep, step, bS, t.alpha, t.beta, t.tc0[bS & 3]);
    }
}

}  // namespace

void FilterLumaMbC(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t mbX, uint32_t mbY,
                   uint32_t stride, const MbEdgeStrength* rec, uint32_t topMixed,
                   uint32_t leftMixed) {
    const int32_t s = static_cast<int32_t>(stride);
    if (src != dst) {
        for (int y = 0; y < 16; ++y) std::memcpy(dst + y * s, src + y * s, 16);
    }
    const uint32_t cols = ctx->mbCols;
    const uint32_t i = mbY * cols + mbX;
    const SliceFilterInfo& slice = SliceRecord(ctx, ctx->mbSliceIndex[i]);
    const int offA = slice.filterOffsetA, offB = slice.filterOffsetB;
    const int qp = ctx->mbQpY[i];
    const EdgeThresholds inner = MakeThresholds(qp, offA, offB);
    const uint8_t* e = rec->entry;

    if (e[0] < kDirectionOff) {
        if (mbX > 0 && e[0] < kEdgeOff) {
            if (leftMixed == 0) {
                const EdgeThresholds t =
                    MakeThresholds((qp + ctx->mbQpY[i - 1] + 1) >> 1, offA, offB);
                FilterLumaLines(dst, s, 1, 16, 4, e, t);
            } else {
                const uint32_t top = (mbY & ~1u) * cols + mbX - 1;
                const uint32_t bottom = (mbY | 1u) * cols + mbX - 1;
                const EdgeThresholds tTop =
                    MakeThresholds((qp + ctx->mbQpY[top] + 1) >> 1, offA, offB);
                const EdgeThresholds tBottom =
                    MakeThresholds((qp + ctx->mbQpY[bottom] + 1) >> 1, offA, offB);
                if (leftMixed == 1) {
                    // Frame macroblock: even lines meet the top field, odd lines the bottom one.
                    FilterLumaLines(dst, 2 * s, 1, 8, 2, e, tTop);
                    FilterLumaLines(dst + s, 2 * s, 1, 8, 2, e + 32, tBottom);
                } else {
                    // Field macroblock: lines 0..7 meet the top frame macroblock, 8..15 the bottom.
                    FilterLumaLines(dst, s, 1, 8, 2, e, tTop);
                    FilterLumaLines(dst + 8 * s, s, 1, 8, 2, e + 32, tBottom);
                }
            }
        }
        for (int edge = 1; edge < 4; ++edge) {
            if (e[4 * edge] >= kEdgeOff) continue;
            FilterLumaLines(dst + 4 * edge, s, 1, 16, 4, e + 4 * edge, inner);
        }
    }

    if (e[16] < kDirectionOff) {
        if (mbY > 0 && e[16] < kEdgeOff) {
            if (topMixed) {
                // Frame macroblock under a field pair: two field passes at twice the pitch.
                const EdgeThresholds tTop =
                    MakeThresholds((qp + ctx->mbQpY[i - 2 * cols] + 1) >> 1, offA, offB);
                FilterLumaLines(dst, 1, 2 * s, 16, 4, e + 16, tTop);
                if (e[36] < kEdgeOff) {
                    const EdgeThresholds tBottom =
                        MakeThresholds((qp + ctx->mbQpY[i - cols] + 1) >> 1, offA, offB);
                    FilterLumaLines(dst + s, 1, 2 * s, 16, 4, e + 36, tBottom);
                }
            } else {
                const uint32_t above = NeighbourAbove(ctx, i, mbY);
                const EdgeThresholds t =
                    MakeThresholds((qp + ctx->mbQpY[above] + 1) >> 1, offA, offB);
                FilterLumaLines(dst, 1, s, 16, 4, e + 16, t);
            }
        }
        for (int edge = 1; edge < 4; ++edge) {
            if (e[16 + 4 * edge] >= kEdgeOff) continue;
            FilterLumaLines(dst + 4 * edge * s, 1, s, 16, 4, e + 16 + 4 * edge, inner);
        }
    }
}

namespace {

// ---- SSE2 form ----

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
        const __m128i tcBytes =
            _mm_add_epi8(_mm_andnot_si128(off, v.tc0),
                         _mm_add_epi8(_mm_andnot_si128(apOff, one), _mm_andnot_si128(aqOff, one)));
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
[[gnu::always_inline]] inline void FilterLumaRows(uint8_t* q0, ptrdiff_t pitch,
                                                  const LumaEdgeVectors& v, bool strong) {
    __m128i x[8];
    if (strong) {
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

// Vertical edge: columns q0 - 4 .. q0 + 3 of 16 lines transposed into eight lane vectors (a
// 16x8 transpose), filtered, and the changed columns transposed back when any lane changed.
[[gnu::always_inline]] inline void FilterLumaColumns(uint8_t* q0, ptrdiff_t pitch,
                                                     const LumaEdgeVectors& v, bool strong) {
    uint8_t* const base = q0 - 4;
    __m128i a[8], b[8], c[8], x[8];
    for (int k = 0; k < 8; ++k) {
        a[k] = _mm_unpacklo_epi8(simd::Load8(base + 2 * k * pitch),
                                 simd::Load8(base + (2 * k + 1) * pitch));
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
        x[2 * j] = _mm_unpacklo_epi64(c[j], c[4 + j]);
        x[2 * j + 1] = _mm_unpackhi_epi64(c[j], c[4 + j]);
    }
    if (!FilterLumaVectors(x, v, strong)) return;
    if (!strong) {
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

// The edges of a direction worth loading; none when the direction is off.
inline uint32_t ActiveEdges(const uint8_t* e) {
    return e[0] >= kDirectionOff ? 0 : FilteringEdges(e);
}

// Thresholds of one class of edges (the left, the top or the internal ones) in vectors:
// alpha and beta broadcast, tcK the tC0 of bS K broadcast.
struct LumaEdgeClass {
    __m128i alpha, beta, tc1, tc2, tc3;
};

LumaEdgeClass MakeEdgeClass(int qpAv, int offA, int offB) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&FilterRow(qpAv, offA)));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&FilterRow(qpAv, offB)));
    // Word k of a doubled row: byte k twice (alpha 0, beta 1, tC0 of bS 1..3 at 3..5).
    const __m128i aa = _mm_unpacklo_epi8(a, a), bb = _mm_unpacklo_epi8(b, b);
    return {SpreadWord<0>(aa), SpreadWord<1>(bb), SpreadWord<3>(aa), SpreadWord<4>(aa),
            SpreadWord<5>(aa)};
}

// Per-lane alpha (0 where bS is 0) and tc0 of an edge: entry k covers lanes 4k..4k+3.
LumaEdgeVectors EdgeVectors(const uint8_t* e, const LumaEdgeClass& c) {
    uint32_t bs;
    std::memcpy(&bs, e, 4);
    const __m128i lanes = SpreadBytesBy4(bs & 0x07070707u);
    LumaEdgeVectors v;
    v.alpha = _mm_andnot_si128(_mm_cmpeq_epi8(lanes, _mm_setzero_si128()), c.alpha);
    v.beta = c.beta;
    v.tc0 = PickByStrength(lanes, c.tc1, c.tc2, c.tc3);
    return v;
}

}  // namespace

// The scratch block is not needed: vertical edges are transposed in registers.
int32_t FilterLumaMbSse2(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t mbX,
                         uint32_t mbY, uint32_t stride, const MbEdgeStrength* rec,
                         uint8_t* /*scratch*/) {
    const uint32_t cols = ctx->mbCols;
    const uint32_t i = mbY * cols + mbX;
    const SliceFilterInfo& slice = SliceRecord(ctx, ctx->mbSliceIndex[i]);
    const int offA = slice.filterOffsetA, offB = slice.filterOffsetB;
    const int qp = ctx->mbQpY[i];
    const uint8_t* e = rec->entry;
    const size_t s = stride;

    // Vertical edges in place in dst, left to right: each edge reads what the one before wrote.
    if (src != dst) {
        for (int y = 0; y < 16; ++y) {
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * s),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(src + y * s)));
        }
    }
    const uint32_t vertical = ActiveEdges(e), horizontal = ActiveEdges(e + 16);
    if ((vertical | horizontal) == 0) return 0;
    // Internal edges share the macroblock's own thresholds.
    LumaEdgeClass inner{};
    if ((vertical | horizontal) & 0xEu) inner = MakeEdgeClass(qp, offA, offB);
    if (vertical & 1) {
        const int leftQp = ctx->mbQpY[mbX > 0 ? i - 1 : i];
        const LumaEdgeClass left = MakeEdgeClass((qp + leftQp + 1) >> 1, offA, offB);
        FilterLumaColumns(dst, static_cast<ptrdiff_t>(s), EdgeVectors(e, left), e[0] == 4);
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

    if (horizontal & 1) {
        const int topQp = ctx->mbQpY[mbY > 0 ? i - cols : i];
        const LumaEdgeClass top = MakeEdgeClass((qp + topQp + 1) >> 1, offA, offB);
        FilterLumaRows(dst, static_cast<ptrdiff_t>(s), EdgeVectors(e + 16, top), e[16] == 4);
    }
    for (uint32_t rest = horizontal & 0xEu; rest; rest &= rest - 1) {
        const int edge = __builtin_ctz(rest);
        const uint8_t* ee = e + 16 + 4 * edge;
        FilterLumaRows(dst + 4 * edge * s, static_cast<ptrdiff_t>(s), EdgeVectors(ee, inner),
                       ee[0] == 4);
    }
    return 0;
}

}  // namespace zx
