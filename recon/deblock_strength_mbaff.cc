// Boundary strengths of MBAFF frames (H.264 clause 8.7.2.1 with MbaffFrameFlag 1): neighbour
// pairs per clause 6.4.12.2, mixed frame/field edges, and the second strength sets of a mixed
// left edge (entries 32..35) and of a frame macroblock under a field pair (entries 36..39).
#include <cstring>

#include "recon/deblock.h"
#include "recon/deblock_internal.h"
#include "recon/deblock_strength_internal.h"

namespace zx {
namespace {

struct MbaffMb {
    uint32_t r, c, idx;
    bool field;
    uint32_t coded;
};

// The 4x4 block record of block (x, y) of macroblock (r, c).
inline const PartitionRecord* BlockAt(const LoopFilterContext* ctx, uint32_t r, uint32_t c,
                                      uint32_t x, uint32_t y) {
    return BlockRecordAt(ctx->blockMotion, static_cast<size_t>(r) * ctx->mbCols + c, 4 * y + x);
}

inline uint32_t GridIndex(const LoopFilterContext* ctx, uint32_t r, uint32_t c) {
    return 2 * ((r / 2) * ctx->mbCols + c) + (r & 1);
}

inline bool CodedAt(uint32_t bits, uint32_t x, uint32_t y) { return (bits >> (4 * y + x)) & 1u; }

// Reference parities of a field macroblock's partitions differ (clause 8.7.2.1: different
// reference fields count as different reference pictures).
bool ParitiesDiffer(const PartitionRecord* q, const PartitionRecord* p, bool pSlice) {
    if (pSlice) return ((q->refIdxL0 ^ p->refIdxL0) & 1) != 0;
    const bool straight = q->refPicIdL0 == p->refPicIdL0 && q->refPicIdL1 == p->refPicIdL1 &&
                          ((q->refIdxL0 ^ p->refIdxL0) & 1) == 0 &&
                          ((q->refIdxL1 ^ p->refIdxL1) & 1) == 0;
    const bool crossed = q->refPicIdL0 == p->refPicIdL1 && q->refPicIdL1 == p->refPicIdL0 &&
                         ((q->refIdxL0 ^ p->refIdxL1) & 1) == 0 &&
                         ((q->refIdxL1 ^ p->refIdxL0) & 1) == 0;
    return !(straight || crossed);
}

// kSse2: the motion test compares the two records' vectors, reference indices and identifiers
// in one pass of 16-bit lanes; the plain form field by field. The same result.
template <bool kSse2>
uint8_t SegmentValue(const PartitionRecord* q, const PartitionRecord* p, bool coded, bool pSlice,
                     bool qField, bool mixed) {
    uint32_t v;
    if (coded) {
        v = 2;
    } else if (q == p) {
        v = 0;
    } else {
        v = (kSse2 ? MotionTestSse2 : MotionTestPlain)(q, p, qField ? 2 : 4, pSlice, qField, mixed);
    }
    if (v == 0 && qField && !mixed && ParitiesDiffer(q, p, pSlice)) v = 1;
    if (mixed && v < 1) v = 1;
    return static_cast<uint8_t>(v);
}

// Left macroblock edge against neighbour (nr, c - 1) into entries d[0..3]. pass 0 is the
// first set of a mixed edge (against the top macroblock of the left pair), pass 1 the second.
template <bool kSse2>
void LeftEdge(const LoopFilterContext* ctx, const MbArenaSet* motion, const MbaffMb& q, uint32_t nr,
              bool mixed, int pass, bool pSlice, uint8_t* d) {
    const uint32_t nc = q.c - 1;
    if (IsIntraMb(motion, GridIndex(ctx, nr, nc))) {
        std::memset(d, 4, 4);
        return;
    }
    const uint32_t nCoded = CodedBlocks(ctx, nr * ctx->mbCols + nc);
    for (uint32_t s = 0; s < 4; ++s) {
        uint32_t qy = s, py = s;
        if (mixed && !q.field) {
            py = ((q.r & 1) ? 2 : 0) + s / 2;  // field lines of the left pair
        } else if (mixed) {
            qy = 2 * pass + s / 2;  // frame macroblock rows meet field rows
        }
        const bool coded = CodedAt(q.coded, 0, qy) || CodedAt(nCoded, 3, py);
        d[s] = SegmentValue<kSse2>(BlockAt(ctx, q.r, q.c, 0, qy), BlockAt(ctx, nr, nc, 3, py),
                                   coded, pSlice, q.field, mixed);
    }
}

// Top macroblock edge against macroblock (nr, c) into entries d[0..3].
template <bool kSse2>
void TopEdge(const LoopFilterContext* ctx, const MbArenaSet* motion, const MbaffMb& q, uint32_t nr,
             bool mixed, bool pSlice, uint8_t* d) {
    if (IsIntraMb(motion, GridIndex(ctx, nr, q.c))) {
        std::memset(d, (q.field || mixed) ? 3 : 4, 4);
        return;
    }
    const uint32_t nCoded = CodedBlocks(ctx, nr * ctx->mbCols + q.c);
    for (uint32_t s = 0; s < 4; ++s) {
        const bool coded = CodedAt(q.coded, s, 0) || CodedAt(nCoded, s, 3);
        d[s] = SegmentValue<kSse2>(BlockAt(ctx, q.r, q.c, s, 0), BlockAt(ctx, nr, q.c, s, 3), coded,
                                   pSlice, q.field, mixed);
    }
}

// Internal edges 1..3 of one direction (dir 0 vertical).
template <bool kSse2>
void InternalEdges(const LoopFilterContext* ctx, const MbaffMb& q, int dir, bool t8, bool pSlice,
                   uint8_t* d) {
    for (uint32_t k = 1; k < 4; ++k) {
        if (t8 && (k & 1)) {
            d[4 * k] = kEdgeOff;
            continue;
        }
        for (uint32_t s = 0; s < 4; ++s) {
            const uint32_t qx = dir == 0 ? k : s, qy = dir == 0 ? s : k;
            const uint32_t px = dir == 0 ? k - 1 : s, py = dir == 0 ? s : k - 1;
            const bool coded = CodedAt(q.coded, qx, qy) || CodedAt(q.coded, px, py);
            d[4 * k + s] =
                SegmentValue<kSse2>(BlockAt(ctx, q.r, q.c, qx, qy), BlockAt(ctx, q.r, q.c, px, py),
                                    coded, pSlice, q.field, false);
        }
    }
}

template <bool kSse2>
void MbaffStrengthMb(LoopFilterContext* ctx, const MbArenaSet* motion, uint32_t r, uint32_t c) {
    const uint32_t cols = ctx->mbCols;
    const uint32_t idx = r * cols + c;
    uint8_t* e = ctx->edgeStrength[idx].entry;
    const bool t8 = ctx->mbTransform8x8[idx] != 0;
    const uint16_t sliceIdx = ctx->mbSliceIndex[idx];
    const SliceFilterInfo& slice = SliceRecord(ctx, sliceIdx);
    if (!BeginStrengthRecord(e, t8, slice)) return;
    auto isField = [ctx, cols](uint32_t row, uint32_t col) {
        return ctx->mbFieldMode[row * cols + col] == 2;
    };
    const MbaffMb q{r, c, idx, isField(r, c), 0};
    const bool bottom = (r & 1) != 0;

    const bool hasLeft = c > 0;
    const bool leftMixed = hasLeft && isField(r, c - 1) != q.field;
    const uint32_t leftRow = leftMixed ? (r & ~1u) : r;

    // Neighbour above (clause 6.4.12.2) and, for a frame macroblock under a field pair, the
    // second one (the bottom field macroblock).
    bool hasTop = false, frameUnderField = false;
    uint32_t topRow = 0;
    if (!q.field) {
        if (bottom) {
            hasTop = true;
            topRow = r - 1;
        } else if (r > 0) {
            hasTop = true;
            frameUnderField = isField(r - 1, c);
            topRow = frameUnderField ? r - 2 : r - 1;
        }
    } else if (!bottom) {
        if (r > 0) {
            hasTop = true;
            topRow = isField(r - 2, c) ? r - 2 : r - 1;
        }
    } else if (r > 1) {
        hasTop = true;
        topRow = r - 2;
    }
    const bool topMixedEdge = hasTop && isField(topRow, c) != q.field;

    const bool leftOtherSlice =
        slice.disableIdc == 2 && hasLeft && ctx->mbSliceIndex[leftRow * cols + c - 1] != sliceIdx;
    const bool topOtherSlice =
        slice.disableIdc == 2 && hasTop && ctx->mbSliceIndex[topRow * cols + c] != sliceIdx;

    if (ctx->forceIntraStrength || IsIntraMb(motion, GridIndex(ctx, r, c))) {
        SetIntraInternalEdges(e, t8);
        std::memset(e, hasLeft ? 4 : kEdgeOff, 4);
        if (leftMixed) std::memset(e + 32, 4, 4);
        const uint8_t top = (!q.field && hasTop && !isField(topRow, c)) ? 4 : 3;
        std::memset(e + 16, hasTop ? top : kEdgeOff, 4);
        std::memset(e + 36, top, 4);
        if (leftOtherSlice) e[0] = static_cast<uint8_t>(e[0] + kEdgeOff);
        if (topOtherSlice) e[16] = static_cast<uint8_t>(e[16] + kEdgeOff);
        return;
    }

    MbaffMb cur = q;
    cur.coded = CodedBlocks(ctx, idx);
    const uint16_t shape = motion->motionGrid[GridIndex(ctx, r, c)]->shapeCode;
    const bool pSlice = (SliceTypeFlags[slice.sliceType % 10] & 2) != 0;

    // Vertical edges.
    const bool vSplitFree = cur.coded == 0 && (shape == kShapeCode16x16 || shape == kShapeCode16x8);
    if (vSplitFree) std::memset(e + 4, kEdgeOff, 12);
    if (!hasLeft || leftOtherSlice) {
        e[0] = kEdgeOff;
    } else {
        LeftEdge<kSse2>(ctx, motion, cur, leftRow, leftMixed, 0, pSlice, e);
        if (leftMixed) LeftEdge<kSse2>(ctx, motion, cur, r | 1u, true, 1, pSlice, e + 32);
    }
    if (!vSplitFree && (cur.coded & 0xEEEE) != 0xEEEE) {
        InternalEdges<kSse2>(ctx, cur, 0, t8, pSlice, e);
    }

    // Horizontal edges.
    const bool hSplitFree = cur.coded == 0 && (shape == kShapeCode16x16 || shape == kShapeCode8x16);
    if (hSplitFree) std::memset(e + 20, kEdgeOff, 12);
    if (!hasTop || topOtherSlice) {
        e[16] = kEdgeOff;
    } else {
        TopEdge<kSse2>(ctx, motion, cur, topRow, topMixedEdge, pSlice, e + 16);
        if (frameUnderField) TopEdge<kSse2>(ctx, motion, cur, r - 1, true, pSlice, e + 36);
    }
    if (!hSplitFree && (cur.coded & 0xFFF0) != 0xFFF0) {
        InternalEdges<kSse2>(ctx, cur, 1, t8, pSlice, e + 16);
    }

    for (int dir = 0; dir < 2; ++dir) {
        uint8_t* d = e + 16 * dir;
        if (d[0] >= kEdgeOff && d[4] >= kEdgeOff && d[8] >= kEdgeOff && d[12] >= kEdgeOff) {
            d[0] = static_cast<uint8_t>(d[0] + kDirectionOff);
        }
    }
}

// Frame macroblocks whose left and upper neighbours are frame macroblocks (most of those of
// pictures coded as frames) take the frame-picture walk; the others the walk above.
template <bool kSse2>
int32_t StrengthRowsMbaff(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t rowFirst,
                          uint32_t rowEnd) {
    const uint32_t cols = ctx->mbCols;
    for (uint32_t r = rowFirst; r < rowEnd; ++r) {
        const uint8_t* mode = ctx->mbFieldMode + r * cols;
        // Field modes of the upper neighbours: the pair's own top for a bottom macroblock.
        const uint8_t* above = (r & 1) || r == 0 ? mode : mode - cols;
        uint32_t leftCoded = kNoCodedBlocks;
        bool leftField = false;
        for (uint32_t c = 0; c < cols; ++c) {
            const bool field = mode[c] == 2;
            if (!field && !leftField && above[c] != 2) {
                leftCoded = (kSse2 ? FramePairStrengthSse2 : FramePairStrengthPlain)(ctx, motion, r,
                                                                                     c, leftCoded);
            } else {
                MbaffStrengthMb<kSse2>(ctx, motion, r, c);
                leftCoded = kNoCodedBlocks;
            }
            leftField = field;
        }
    }
    return 0;
}

}  // namespace

int32_t ComputeBoundaryStrengthMbaffC(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t rowFirst,
                                      uint32_t rowEnd) {
    return StrengthRowsMbaff<false>(ctx, motion, rowFirst, rowEnd);
}

int32_t ComputeBoundaryStrengthMbaffSse2(LoopFilterContext* ctx, MbArenaSet* motion,
                                         uint32_t rowFirst, uint32_t rowEnd) {
    return StrengthRowsMbaff<true>(ctx, motion, rowFirst, rowEnd);
}

}  // namespace zx
