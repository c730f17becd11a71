// Chroma edge filtering of one macroblock on the interleaved CbCr plane (H.264 clause 8.7.2,
// chromaEdgeFlag 1, chromaStyleFilteringFlag 1): two vertical and two horizontal edges, Cb and
// Cr with one boundary strength and thresholds of their own.
#include <cstdlib>
#include <cstring>

#include "base/simd.h"
#include "recon/deblock.h"
#include "recon/deblock_internal.h"

namespace zx {
namespace {

// One chroma sample position across an edge: p1 p0 at q0 - 2 step, q0 - step; q1 at q0 + step.
inline void FilterChromaPoint(uint8_t* q0p, ptrdiff_t step, uint32_t bS, int alpha, int beta,
                              int tc0) {
    const int p1 = q0p[-2 * step], p0 = q0p[-step], q0 = q0p[0], q1 = q0p[step];
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) {
        return;
    }
    if (bS < 4) {
        const int tc = tc0 + 1;
        const int delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        q0p[-step] = static_cast<uint8_t>(Clip3(0, 255, p0 + delta));
        q0p[0] = static_cast<uint8_t>(Clip3(0, 255, q0 - delta));
    } else {
        q0p[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        q0p[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

struct ChromaPairThresholds {
    EdgeThresholds cb;
    EdgeThresholds cr;
};

ChromaPairThresholds MakeChromaThresholds(const LoopFilterContext* ctx, uint32_t i,
                                          uint32_t neighbour, int offA, int offB) {
    const int cb = ctx->mbQpCb[i], cr = ctx->mbQpCr[i];
    return {MakeThresholds((cb + ctx->mbQpCb[neighbour] + 1) >> 1, offA, offB),
            MakeThresholds((cr + ctx->mbQpCr[neighbour] + 1) >> 1, offA, offB)};
}

// Rows `first`, first + rowStep, ... (count of them) across a vertical edge at byte `x`; row k
// takes the strength byte entries[k / rowsPerByte] (or 4 for all when allFour).
void FilterChromaVertical(uint8_t* dst, ptrdiff_t stride, int first, int rowStep, int count,
                          int rowsPerByte, int x, const uint8_t* entries,
                          const ChromaPairThresholds& t) {
    for (int k = 0; k < count; ++k) {
        const uint32_t bS = entries[k / rowsPerByte] & 7;
        FilterChromaEdge(dst + (first + k * rowStep) * stride + x, 1, bS,
                         static_cast<uint8_t>(t.cb.alpha), static_cast<uint8_t>(t.cb.beta),
                         t.cb.tc0[bS & 3], static_cast<uint8_t>(t.cr.alpha),
                         static_cast<uint8_t>(t.cr.beta), t.cr.tc0[bS & 3]);
    }
}

// The 16 bytes of a row across a horizontal edge whose q0 row is q0 and whose lines are `step`
// apart; bytes 4k..4k+3 take strength entries[k] (all 4 when the first is 4).
void FilterChromaHorizontal(uint8_t* q0, ptrdiff_t step, const uint8_t* entries,
                            const ChromaPairThresholds& t) {
    const bool allFour = (entries[0] & 7) == 4;
    for (int j = 0; j < 16; ++j) {
        const uint32_t bS = allFour ? 4 : entries[j >> 2] & 7;
        if (!bS) continue;
        const EdgeThresholds& c = (j & 1) ? t.cr : t.cb;
        FilterChromaPoint(q0 + j, step, bS, static_cast<int>(c.alpha), static_cast<int>(c.beta),
                          c.tc0[bS & 3]);
    }
}

}  // namespace

void FilterChromaEdge(uint8_t* q0, int32_t step, uint32_t bS, uint8_t alphaCb, uint8_t betaCb,
                      uint8_t tc0Cb, uint8_t alphaCr, uint8_t betaCr, uint8_t tc0Cr) {
    if (bS == 0) return;
    FilterChromaPoint(q0, 2 * step, bS, alphaCb, betaCb, tc0Cb);
    FilterChromaPoint(q0 + step, 2 * step, bS, alphaCr, betaCr, tc0Cr);
}

void FilterChromaMbC(LoopFilterContext* ctx, const uint8_t* source, uint8_t* destination,
                     uint32_t mbX, uint32_t mbY, uint32_t stride, const MbEdgeStrength* record,
                     uint32_t topMixed, uint32_t leftMixed) {
    const ptrdiff_t s = stride;
    if (source != destination) {
        for (int y = 0; y < 8; ++y) std::memcpy(destination + y * s, source + y * s, 16);
    }
    uint8_t* const dst = destination;
    const uint32_t cols = ctx->mbCols;
    const uint32_t i = mbY * cols + mbX;
    const SliceFilterInfo& slice = SliceRecord(ctx, ctx->mbSliceIndex[i]);
    const int offA = slice.filterOffsetA, offB = slice.filterOffsetB;
    const ChromaPairThresholds inner = MakeChromaThresholds(ctx, i, i, offA, offB);
    const uint8_t* e = record->entry;

    if (e[0] < kDirectionOff) {
        if (mbX > 0 && e[0] < kEdgeOff) {
            if (leftMixed == 0) {
                FilterChromaVertical(dst, s, 0, 1, 8, 2, 0, e,
                                     MakeChromaThresholds(ctx, i, i - 1, offA, offB));
            } else {
                const ChromaPairThresholds tTop =
                    MakeChromaThresholds(ctx, i, (mbY & ~1u) * cols + mbX - 1, offA, offB);
                const ChromaPairThresholds tBottom =
                    MakeChromaThresholds(ctx, i, (mbY | 1u) * cols + mbX - 1, offA, offB);
                if (leftMixed == 1) {
                    FilterChromaVertical(dst, s, 0, 2, 4, 1, 0, e, tTop);
                    FilterChromaVertical(dst, s, 1, 2, 4, 1, 0, e + 32, tBottom);
                } else {
                    FilterChromaVertical(dst, s, 0, 1, 4, 1, 0, e, tTop);
                    FilterChromaVertical(dst, s, 4, 1, 4, 1, 0, e + 32, tBottom);
                }
            }
        }
        if (e[8] < kEdgeOff) {
            const uint8_t four[4] = {4, 4, 4, 4};
            FilterChromaVertical(dst, s, 0, 1, 8, 2, 8, (e[8] & 7) == 4 ? four : e + 8, inner);
        }
    }

    if (e[16] < kDirectionOff) {
        if (mbY > 0 && e[16] < kEdgeOff) {
            if (topMixed) {
                // Frame macroblock under a field pair: even rows meet the top field, odd rows
                // the bottom field, each at twice the pitch.
                FilterChromaHorizontal(dst, 2 * s, e + 16,
                                       MakeChromaThresholds(ctx, i, i - 2 * cols, offA, offB));
                if (e[36] < kEdgeOff) {
                    FilterChromaHorizontal(dst + s, 2 * s, e + 36,
                                           MakeChromaThresholds(ctx, i, i - cols, offA, offB));
                }
            } else {
                FilterChromaHorizontal(
                    dst, s, e + 16,
                    MakeChromaThresholds(ctx, i, NeighbourAbove(ctx, i, mbY), offA, offB));
            }
        }
        if (e[24] < kEdgeOff) FilterChromaHorizontal(dst + 4 * s, s, e + 24, inner);
    }
}

namespace {

// The record of one edge slot: Cb at average QP cb, Cr at average QP cr, any values clipped.
ChromaThresholdRecord MakeChromaRecord(int cb, int cr, int offA, int offB) {
    const auto index = [](int qp, int off) { return Clip3(0, 51, qp + off); };
    const int aCb = index(cb, offA), aCr = index(cr, offA);
    const int bCb = index(cb, offB), bCr = index(cr, offB);
    ChromaThresholdRecord rec;
    rec.indexACb = static_cast<uint32_t>(aCb);
    rec.indexACr = static_cast<uint32_t>(aCr);
    const uint32_t alpha = uint32_t{FilterAlphaTable[aCb]} | uint32_t{FilterAlphaTable[aCr]} << 8;
    const uint32_t beta = uint32_t{FilterBetaTable[bCb]} | uint32_t{FilterBetaTable[bCr]} << 8;
    const uint32_t alpha4 = alpha | alpha << 16, beta4 = beta | beta << 16;
    std::memcpy(rec.alpha, &alpha4, 4);
    std::memcpy(rec.beta, &beta4, 4);
    // tc0 + 1 by bS, Cb in the low byte and Cr in the high one.
    for (int b = 0; b < 4; ++b) {
        rec.tcPair[b] =
            static_cast<uint16_t>((FilterTc0Table[aCb][b] + 1) | (FilterTc0Table[aCr][b] + 1) << 8);
    }
    return rec;
}

}  // namespace

int32_t ComputeChromaThresholds(LoopFilterContext* ctx, uint32_t sliceIndex,
                                ChromaThresholdCache* cache, uint32_t qpCb, uint32_t leftAvgCb,
                                uint32_t topAvgCb, uint32_t qpCr, uint32_t leftAvgCr,
                                uint32_t topAvgCr) {
    // Three distinct records: the left edge (slot 0), the top edge (slot 4) and the internal
    // edges (every other slot).
    const SliceFilterInfo& slice = SliceRecord(ctx, sliceIndex);
    const int offA = slice.filterOffsetA, offB = slice.filterOffsetB;
    const auto make = [&](uint32_t cb, uint32_t cr) {
        return MakeChromaRecord(static_cast<int>(cb), static_cast<int>(cr), offA, offB);
    };
    const ChromaThresholdRecord left = make(leftAvgCb, leftAvgCr);
    const ChromaThresholdRecord top = make(topAvgCb, topAvgCr);
    const ChromaThresholdRecord inner = make(qpCb, qpCr);
    for (int r = 0; r < 8; ++r) cache->record[r] = r == 0 ? left : (r == 4 ? top : inner);
    return 0;
}

namespace {

// ---- SSE2 form ----

// Thresholds of one class of edges (the left, the top or the internal ones) in vectors, Cb and
// Cr interleaved as the samples are: the alpha and beta pairs broadcast, tcK the pair of
// tC0 + 1 of bS K broadcast.
struct ChromaEdgeClass {
    __m128i alpha, beta, tc1, tc2, tc3;
};

// The class of edges at average QPs cb and cr: the QPs are bytes, so the index rows serve.
ChromaEdgeClass MakeChromaEdgeClass(int cb, int cr, int offA, int offB) {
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
    for (int k = 0; k < 4; ++k) {
        a[k] = _mm_unpacklo_epi16(simd::Load8(base + 2 * k * pitch),
                                  simd::Load8(base + (2 * k + 1) * pitch));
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

}  // namespace

// The thresholds are built per macroblock from the index rows, for the edge classes in use:
// the cache is not needed.
int32_t FilterChromaMbSse2(LoopFilterContext* ctx, const uint8_t* source, uint8_t* destination,
                           uint32_t mbX, uint32_t mbY, uint32_t stride,
                           const MbEdgeStrength* record, ChromaThresholdCache* /*cache*/) {
    const uint32_t cols = ctx->mbCols;
    const uint32_t i = mbY * cols + mbX;
    const uint32_t sliceIndex = ctx->mbSliceIndex[i];
    if (sliceIndex >= kMaxSseSliceIndex) return -1;
    const ptrdiff_t s = stride;
    const uint8_t* e = record->entry;

    // Chroma edges sit on luma edges 0 and 2 of each direction.
    const uint32_t vertical = e[0] < kDirectionOff ? FilteringEdges(e) & 5u : 0;
    const uint32_t horizontal = e[16] < kDirectionOff ? FilteringEdges(e + 16) & 5u : 0;
    // Every edge is filtered in place in the destination.
    if (source != destination) {
        for (int y = 0; y < 8; ++y) StoreA(destination + y * s, LoadA(source + y * s));
    }
    if ((vertical | horizontal) == 0) return 0;

    const SliceFilterInfo& slice = SliceRecord(ctx, sliceIndex);
    const int offA = slice.filterOffsetA, offB = slice.filterOffsetB;
    const int qpCb = ctx->mbQpCb[i], qpCr = ctx->mbQpCr[i];
    // The class of the edge to neighbour n.
    const auto across = [&](uint32_t n) {
        return MakeChromaEdgeClass((qpCb + ctx->mbQpCb[n] + 1) >> 1,
                                   (qpCr + ctx->mbQpCr[n] + 1) >> 1, offA, offB);
    };
    ChromaEdgeClass inner{};
    if ((vertical | horizontal) & 4) inner = MakeChromaEdgeClass(qpCb, qpCr, offA, offB);

    if (vertical == 5) {
        // Both edges from one transpose: the pairs -2..5 of the eight lines are p1 p0 q0 q1 of
        // the left edge and of the internal one, which do not overlap.
        uint8_t* const base = destination - 4;
        __m128i c[8];
        for (int k = 0; k < 8; ++k) c[k] = simd::Load16(base + k * s);
        simd::Transpose8x8(c);
        if (FilterChromaLanes(c[0], c[1], c[2], c[3], e, across(mbX > 0 ? i - 1 : i))) {
            StoreChromaP0Q0(destination - 2, s, c[1], c[2]);
        }
        if (FilterChromaLanes(c[4], c[5], c[6], c[7], e + 8, inner)) {
            StoreChromaP0Q0(destination + 6, s, c[5], c[6]);
        }
    } else if (vertical & 1) {
        FilterChromaColumns(destination, s, e, across(mbX > 0 ? i - 1 : i));
    } else if (vertical & 4) {
        FilterChromaColumns(destination + 8, s, e + 8, inner);
    }
    for (int k = 0; k < 2; ++k) {
        if (!(horizontal >> (2 * k) & 1)) continue;
        const uint8_t* ee = e + 16 + 8 * k;
        uint8_t* const q0 = destination + 4 * k * s;
        __m128i p1 = LoadA(q0 - 2 * s), p0 = LoadA(q0 - s), q0v = LoadA(q0), q1 = LoadA(q0 + s);
        if (!FilterChromaLanes(p1, p0, q0v, q1, ee, k ? inner : across(mbY > 0 ? i - cols : i))) {
            continue;
        }
        StoreA(q0 - s, p0);
        StoreA(q0, q0v);
    }
    return 0;
}

}  // namespace zx
