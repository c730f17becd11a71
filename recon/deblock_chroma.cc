// Chroma edge filtering of one macroblock on the interleaved CbCr plane (H.264 clause 8.7.2,
// chromaEdgeFlag 1, chromaStyleFilteringFlag 1): two vertical and two horizontal edges, Cb and
// Cr with one boundary strength and thresholds of their own. The SSE2 kernel's edge code is in
// deblock_sse2_impl.h.
#include <cstdlib>
#include <cstring>

#include "base/simd.h"
#include "recon/deblock.h"
#include "recon/deblock_internal.h"
#include "recon/deblock_sse2_impl.h"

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

// The left edge of a macroblock whose left pair has the other frame/field mode: each half of
// the lines meets one macroblock of that pair with its own entries (0..3 and 32..35) and QPs.
void FilterChromaLeftMixed(const LoopFilterContext* ctx, uint8_t* dst, ptrdiff_t s, uint32_t mbX,
                           uint32_t mbY, const uint8_t* e, uint32_t leftMixed, int offA, int offB) {
    const uint32_t cols = ctx->mbCols;
    const uint32_t i = mbY * cols + mbX;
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
                FilterChromaLeftMixed(ctx, dst, s, mbX, mbY, e, leftMixed, offA, offB);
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

// The thresholds are built per macroblock from the index rows, for the edge classes in use:
// the cache is not needed.
int32_t FilterChromaMbSse2(LoopFilterContext* ctx, const uint8_t* source, uint8_t* destination,
                           uint32_t mbX, uint32_t mbY, uint32_t stride,
                           const MbEdgeStrength* record, ChromaThresholdCache* /*cache*/) {
    if (ctx->mbSliceIndex[mbY * ctx->mbCols + mbX] >= kMaxSseSliceIndex) return -1;
    const ptrdiff_t s = stride;
    const deblock_sse2::MbEdges m = deblock_sse2::ReadMbEdges(ctx, mbX, mbY, record);
    // Every edge is filtered in place in the destination.
    if (source != destination) {
        for (int y = 0; y < 8; ++y) {
            _mm_store_si128(reinterpret_cast<__m128i*>(destination + y * s),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(source + y * s)));
        }
    }
    if (((m.vertical | m.horizontal) & 5u) == 0) return 0;
    deblock_sse2::FilterChromaEdges(ctx, m, destination, mbX, mbY, s, record->entry);
    return 0;
}

// Macroblocks of MBAFF pictures, as FilterLumaMbMbaffSse2: SSE2 edges at the macroblock's own
// pitch, a left edge to a pair of the other mode line by line, and the top edge of a frame
// macroblock under a field pair as two field passes.
void FilterChromaMbMbaffSse2(LoopFilterContext* ctx, const uint8_t* source, uint8_t* destination,
                             uint32_t mbX, uint32_t mbY, uint32_t stride,
                             const MbEdgeStrength* record, uint32_t topMixed, uint32_t leftMixed) {
    const ptrdiff_t s = stride;
    if (source != destination) {
        for (int y = 0; y < 8; ++y) std::memcpy(destination + y * s, source + y * s, 16);
    }
    uint8_t* const dst = destination;
    deblock_sse2::MbEdges m = deblock_sse2::ReadMbEdges(ctx, mbX, mbY, record);
    const uint8_t* e = record->entry;
    const uint32_t i = m.index;
    if (mbX == 0) m.vertical &= ~1u;
    if (mbY == 0) m.horizontal &= ~1u;
    if (leftMixed) {
        m.vertical &= ~1u;
        if (mbX > 0 && e[0] < kEdgeOff) {
            FilterChromaLeftMixed(ctx, dst, s, mbX, mbY, e, leftMixed, m.offA, m.offB);
        }
    }
    const deblock_sse2::ChromaEdgeClass inner = deblock_sse2::InnerChromaClass(ctx, m);
    deblock_sse2::FilterChromaVerticalEdges(ctx, m, dst, i - (mbX > 0), s, e, inner);
    if (topMixed) {
        m.horizontal &= ~1u;
        if (mbY > 0 && e[16] < kEdgeOff) {
            // Even rows meet the top field, odd rows the bottom field.
            deblock_sse2::FilterChromaRows(
                dst, 2 * s, e + 16, deblock_sse2::AcrossChromaClass(ctx, m, i - 2 * ctx->mbCols));
            if (e[36] < kEdgeOff) {
                deblock_sse2::FilterChromaRows(
                    dst + s, 2 * s, e + 36,
                    deblock_sse2::AcrossChromaClass(ctx, m, i - ctx->mbCols));
            }
        }
    }
    deblock_sse2::FilterChromaHorizontalEdges(ctx, m, dst, NeighbourAbove(ctx, i, mbY), s, e,
                                              inner);
}

}  // namespace zx
