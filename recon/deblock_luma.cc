// Luma edge filtering of one macroblock (H.264 clauses 8.7.1, 8.7.2.2 to 8.7.2.4, luma case):
// the plain kernel with the mixed frame/field edges of MBAFF pictures, and the SSE2 kernel for
// frame and field pictures, which filters all 16 lines of an edge at once (its edge code, shared
// with the row driver, is in deblock_sse2_impl.h).
#include <cstdlib>
#include <cstring>

#include "base/simd.h"
#include "recon/deblock.h"
#include "recon/deblock_internal.h"
#include "recon/deblock_sse2_impl.h"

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

// The left edge of a macroblock whose left pair has the other frame/field mode: each half of
// the lines meets one macroblock of that pair with its own entries (0..3 and 32..35) and QP.
void FilterLumaLeftMixed(const LoopFilterContext* ctx, uint8_t* dst, int32_t s, uint32_t mbX,
                         uint32_t mbY, const uint8_t* e, uint32_t leftMixed, int offA, int offB) {
    const uint32_t cols = ctx->mbCols;
    const int qp = ctx->mbQpY[mbY * cols + mbX];
    const uint32_t top = (mbY & ~1u) * cols + mbX - 1;
    const uint32_t bottom = (mbY | 1u) * cols + mbX - 1;
    const EdgeThresholds tTop = MakeThresholds((qp + ctx->mbQpY[top] + 1) >> 1, offA, offB);
    const EdgeThresholds tBottom = MakeThresholds((qp + ctx->mbQpY[bottom] + 1) >> 1, offA, offB);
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
                FilterLumaLeftMixed(ctx, dst, s, mbX, mbY, e, leftMixed, offA, offB);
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

// The scratch block is not needed: vertical edges are transposed in registers.
int32_t FilterLumaMbSse2(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t mbX,
                         uint32_t mbY, uint32_t stride, const MbEdgeStrength* rec,
                         uint8_t* /*scratch*/) {
    const size_t s = stride;
    // Every edge is filtered in place in dst.
    if (src != dst) {
        for (int y = 0; y < 16; ++y) {
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * s),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(src + y * s)));
        }
    }
    const deblock_sse2::MbEdges m = deblock_sse2::ReadMbEdges(ctx, mbX, mbY, rec);
    if ((m.vertical | m.horizontal) == 0) return 0;
    deblock_sse2::FilterLumaEdges(ctx, m, dst, mbX, mbY, s, rec->entry);
    return 0;
}

// Macroblocks of MBAFF pictures: the edges between macroblocks of one frame/field mode take the
// SSE2 edge code at the macroblock's own pitch (field rows are two picture rows apart); a left
// edge to a pair of the other mode is filtered line by line in halves, and the top edge of a
// frame macroblock under a field pair is two field passes at twice the pitch.
void FilterLumaMbMbaffSse2(LoopFilterContext* ctx, uint8_t* src, uint8_t* dst, uint32_t mbX,
                           uint32_t mbY, uint32_t stride, const MbEdgeStrength* rec,
                           uint32_t topMixed, uint32_t leftMixed) {
    const size_t s = stride;
    if (src != dst) {
        for (int y = 0; y < 16; ++y) std::memcpy(dst + y * s, src + y * s, 16);
    }
    deblock_sse2::MbEdges m = deblock_sse2::ReadMbEdges(ctx, mbX, mbY, rec);
    const uint8_t* e = rec->entry;
    const uint32_t i = m.index;
    if (mbX == 0) m.vertical &= ~1u;
    if (mbY == 0) m.horizontal &= ~1u;
    const bool leftEdge = mbX > 0 && e[0] < kEdgeOff;
    const bool topEdge = mbY > 0 && e[16] < kEdgeOff;
    if (leftMixed) {
        m.vertical &= ~1u;
        if (leftEdge) {
            FilterLumaLeftMixed(ctx, dst, static_cast<int32_t>(s), mbX, mbY, e, leftMixed, m.offA,
                                m.offB);
        }
    }
    const deblock_sse2::LumaEdgeClass inner = deblock_sse2::InnerLumaClass(ctx, m);
    deblock_sse2::FilterLumaVerticalEdges(ctx, m, dst, i - (mbX > 0), s, e, inner);
    if (topMixed) {
        m.horizontal &= ~1u;
        if (topEdge) {
            const int qp = ctx->mbQpY[i];
            const auto across = [&](uint32_t n) {
                return deblock_sse2::MakeEdgeClass((qp + ctx->mbQpY[n] + 1) >> 1, m.offA, m.offB);
            };
            const ptrdiff_t fieldPitch = 2 * static_cast<ptrdiff_t>(s);
            deblock_sse2::FilterLumaRows(
                dst, fieldPitch, deblock_sse2::EdgeVectors(e + 16, across(i - 2 * ctx->mbCols)),
                e[16] == 4);
            if (e[36] < kEdgeOff) {
                deblock_sse2::FilterLumaRows(
                    dst + s, fieldPitch, deblock_sse2::EdgeVectors(e + 36, across(i - ctx->mbCols)),
                    e[36] == 4);
            }
        }
    }
    deblock_sse2::FilterLumaHorizontalEdges(ctx, m, dst, NeighbourAbove(ctx, i, mbY), s, e, inner);
}

}  // namespace zx
