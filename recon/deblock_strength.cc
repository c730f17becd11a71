// Boundary strengths of frame and field pictures (H.264 clause 8.7.2.1): intra coding, coded
// coefficients, transform size, references and motion, slice edges. One body serves the plain
// and the SSE2 forms; they differ in how two partition records are compared.
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/simd.h"
#include "recon/deblock.h"
#include "recon/deblock_internal.h"
#include "recon/deblock_strength_internal.h"

namespace zx {

namespace {

// Bit-reversed bytes: the mask holds the first block of each byte in its most significant bit.
constexpr std::array<uint8_t, 256> MakeReversedBytes() {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1) << (7 - b);
        t[v] = static_cast<uint8_t>(r);
    }
    return t;
}
constexpr std::array<uint8_t, 256> kReversedBytes = MakeReversedBytes();

}  // namespace

uint32_t CodedBlocks(const LoopFilterContext* ctx, uint32_t idx) {
    const uint32_t m = ctx->nonzeroMask[idx];
    uint32_t bits = kReversedBytes[(m >> 16) & 0xFF] | kReversedBytes[m >> 24] << 8;
    // An 8x8 block is coded when any of its four 4x4 blocks is: the quadrants' ORs gathered
    // on bits 0, 2, 8 and 10 and spread back over their blocks, without branches.
    uint32_t any = bits | bits >> 1;
    any = (any | any >> 4) & 0x0505u;
    any |= any << 1;
    any |= any << 4;
    return ctx->mbTransform8x8[idx] ? any : bits;
}

bool MotionDiffers(const int16_t a[2], const int16_t b[2], int32_t limitY) {
    return std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= limitY;
}

uint32_t EdgeStrengthFromMotion(const PartitionRecord* q, const PartitionRecord* p, int32_t limitY,
                                uint32_t fieldMb, uint32_t mixedEdge) {
    uint32_t a = p->refPicIdL0, b = p->refPicIdL1, d = q->refPicIdL0;
    if (fieldMb && !mixedEdge) {
        a |= (p->refIdxL0 & 1u) << 8;
        b |= (p->refIdxL1 & 1u) << 8;
        d |= (q->refIdxL0 & 1u) << 8;
    }
    const bool straight =
        MotionDiffers(q->mvL0, p->mvL0, limitY) || MotionDiffers(q->mvL1, p->mvL1, limitY);
    const bool crossed =
        MotionDiffers(q->mvL0, p->mvL1, limitY) || MotionDiffers(q->mvL1, p->mvL0, limitY);
    if (a == b) return straight && crossed;
    if (a != d) return crossed;
    return straight;
}

uint32_t MotionTestPlain(const PartitionRecord* q, const PartitionRecord* p, int32_t limitY,
                         bool pSlice, uint32_t fieldMb, uint32_t mixedEdge) {
    if (pSlice) {
        return MotionDiffers(q->mvL0, p->mvL0, limitY) || q->refPicIdL0 != p->refPicIdL0 ||
               q->refPicIdL1 != p->refPicIdL1;
    }
    if (q->refPicIdL0 == p->refPicIdL1 && q->refPicIdL1 == p->refPicIdL0) {
        return EdgeStrengthFromMotion(q, p, limitY, fieldMb, mixedEdge);
    }
    const bool straight = q->refPicIdL0 == p->refPicIdL0;
    const int16_t* partner0 = straight ? p->mvL0 : p->mvL1;
    const int16_t* partner1 = straight ? p->mvL1 : p->mvL0;
    const bool idsDiffer = straight
                               ? q->refPicIdL1 != p->refPicIdL1
                               : (q->refPicIdL0 != p->refPicIdL1 || q->refPicIdL1 != p->refPicIdL0);
    return idsDiffer ||
           (q->refIdxL0 != kRefIdxUnused && MotionDiffers(q->mvL0, partner0, limitY)) ||
           (q->refIdxL1 != kRefIdxUnused && MotionDiffers(q->mvL1, partner1, limitY));
}

namespace {

// Lanes of a record read as eight 16-bit words: mv0 x, y, mv1 x, y, reference indices, shape,
// identifiers, last word. A lane differs when |q - p| (unsigned) exceeds its threshold; 0xFFFF
// masks a lane off.
[[gnu::always_inline]] inline uint32_t MotionTestSse2(const PartitionRecord* q,
                                                      const PartitionRecord* p, int32_t limitY,
                                                      bool pSlice) {
    const __m128i vq = simd::Load16(q);
    __m128i vp = simd::Load16(p);
    const int16_t ly = static_cast<int16_t>(limitY - 1);
    __m128i threshold;
    if (pSlice) {
        threshold = _mm_setr_epi16(3, ly, -1, -1, -1, -1, 0, -1);
    } else {
        if (q->refPicIdL0 == p->refPicIdL1 && q->refPicIdL1 == p->refPicIdL0) {
            return EdgeStrengthFromMotion(q, p, limitY, 0, 0);
        }
        // The vectors of a list q does not use are masked off: bytes 8 and 9 (the reference
        // indices) compared with kRefIdxUnused, widened over words 0-1 and 2-3.
        const __m128i unused = _mm_cmpeq_epi8(vq, _mm_set1_epi8(static_cast<char>(kRefIdxUnused)));
        __m128i lists = _mm_unpackhi_epi8(unused, unused);
        lists = _mm_move_epi64(_mm_unpacklo_epi16(lists, lists));
        threshold = _mm_or_si128(_mm_setr_epi16(3, ly, 3, ly, -1, -1, 0, -1), lists);
        if (q->refPicIdL0 != p->refPicIdL0) {
            // Crossed pairing: swap p's two vectors and its two identifiers.
            vp = _mm_shufflelo_epi16(vp, _MM_SHUFFLE(1, 0, 3, 2));
            const __m128i swapped = _mm_or_si128(_mm_slli_epi16(vp, 8), _mm_srli_epi16(vp, 8));
            const __m128i idLane = _mm_setr_epi16(0, 0, 0, 0, 0, 0, -1, 0);
            vp = _mm_or_si128(_mm_and_si128(idLane, swapped), _mm_andnot_si128(idLane, vp));
        }
    }
    const __m128i diff = _mm_sub_epi16(_mm_max_epi16(vq, vp), _mm_min_epi16(vq, vp));
    const __m128i over = _mm_subs_epu16(diff, threshold);
    return _mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF;
}

template <bool kField, bool kSse2>
[[gnu::always_inline]] inline uint32_t SegmentStrength(const PartitionRecord* q,
                                                       const PartitionRecord* p, bool coded,
                                                       bool pSlice) {
    if (coded) return 2;
    if (q == p) return 0;
    constexpr int32_t lim = kField ? 2 : 4;
    if constexpr (kSse2) {
        return MotionTestSse2(q, p, lim, pSlice);
    } else {
        return MotionTestPlain(q, p, lim, pSlice);
    }
}

// Segment strengths of one edge, each a function of its two records and coding only: a
// segment over the same pair as the one before it takes its result.
template <bool kField, bool kSse2>
struct SegmentMemo {
    const PartitionRecord* q = nullptr;
    const PartitionRecord* p = nullptr;
    uint32_t result = 0;
    uint32_t Strength(const PartitionRecord* qs, const PartitionRecord* ps, bool coded,
                      bool pSlice) {
        if (coded) return 2;
        if (qs != q || ps != p) {
            q = qs;
            p = ps;
            result = SegmentStrength<kField, kSse2>(qs, ps, false, pSlice);
        }
        return result;
    }
};

// Bytes 0xFF of a 4-bit mask: bit s gives byte s.
constexpr std::array<uint32_t, 16> MakeNibbleBytes() {
    std::array<uint32_t, 16> t{};
    for (int n = 0; n < 16; ++n) {
        for (int b = 0; b < 4; ++b) {
            if (n >> b & 1) t[n] |= 0xFFu << (8 * b);
        }
    }
    return t;
}
constexpr std::array<uint32_t, 16> kNibbleBytes = MakeNibbleBytes();

// The four segment strengths of one edge as bytes 0..3 of a word: segment s between the
// records q[s * step] and p[s * step], coded when bit s of `coded` is set. Edges whose pairs
// all match (no motion difference) or that meet one record pair along their length (one
// motion test) are settled as a whole.
template <bool kField, bool kSse2, bool kQUniform = false>
[[gnu::always_inline]] inline uint32_t EdgeStrengths(PartitionRecord* const* q,
                                                     PartitionRecord* const* p, ptrdiff_t step,
                                                     uint32_t coded, bool pSlice) {
    if (coded == 0xF) return 0x02020202u;
    // A macroblock of one 16x16 partition: every block along the edge has Q's motion.
    const PartitionRecord* q0 = q[0];
    const PartitionRecord* q1 = kQUniform ? q0 : q[step];
    const PartitionRecord* q2 = kQUniform ? q0 : q[2 * step];
    const PartitionRecord* q3 = kQUniform ? q0 : q[3 * step];
    const PartitionRecord* p0 = p[0];
    const PartitionRecord* p1 = p[step];
    const PartitionRecord* p2 = p[2 * step];
    const PartitionRecord* p3 = p[3 * step];
    uint32_t motion;
    if (q0 == p0 && q1 == p1 && q2 == p2 && q3 == p3) {
        motion = 0;
    } else if (q0 == q1 && q1 == q2 && q2 == q3 && p0 == p1 && p1 == p2 && p2 == p3) {
        motion = SegmentStrength<kField, kSse2>(q0, p0, false, pSlice) * 0x01010101u;
    } else {
        SegmentMemo<kField, kSse2> memo;
        const PartitionRecord* qs[4] = {q0, q1, q2, q3};
        const PartitionRecord* ps[4] = {p0, p1, p2, p3};
        motion = 0;
        for (uint32_t s = 0; s < 4; ++s) {
            motion |= memo.Strength(qs[s], ps[s], (coded >> s) & 1u, pSlice) << (8 * s);
        }
    }
    const uint32_t mask = kNibbleBytes[coded];
    return (motion & ~mask) | (0x02020202u & mask);
}

// Bits k, k + 4, k + 8, k + 12 of a raster block mask (the segments of vertical edge k) as
// bits 0..3.
inline uint32_t ColumnNibble(uint32_t bits, uint32_t k) {
    // The multiplier moves bits 0, 4, 8 and 12 to bits 12..15; every other product bit lands
    // on a position of its own below or above them, so nothing carries into them.
    return (((bits >> k) & 0x1111u) * 0x1248u) >> 12 & 0xFu;
}

// Whether the edge whose four entries the word holds filters anything: a word not 0 whose
// first entry is below kEdgeOff.
inline bool WordFilters(uint32_t w) { return w != 0 && (w & 0xE0u) == 0; }

// P slices by stored slice type: slice_type 0 and 5, the types repeating every ten values as
// in SliceTypeFlags.
constexpr std::array<bool, 256> MakePSliceTypes() {
    std::array<bool, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = v % 10 == 0 || v % 10 == 5;
    return t;
}
constexpr std::array<bool, 256> kPSliceTypes = MakePSliceTypes();

inline constexpr uint32_t kNoCodedBlocks = 0xFFFFFFFFu;

// leftCoded: CodedBlocks of the macroblock to the left when the previous call computed them,
// else kNoCodedBlocks. Returns this macroblock's CodedBlocks, or kNoCodedBlocks.
template <bool kField, bool kSse2>
[[gnu::always_inline]] inline uint32_t StrengthMb(LoopFilterContext* ctx, const MbArenaSet* motion,
                                                  uint32_t r, uint32_t c, uint32_t leftCoded) {
    const uint32_t cols = ctx->mbCols;
    const uint32_t idx = r * cols + c;
    uint8_t* e = ctx->edgeStrength[idx].entry;
    const bool t8 = ctx->mbTransform8x8[idx] != 0;
    const uint16_t sliceIdx = ctx->mbSliceIndex[idx];
    const SliceFilterInfo& slice = SliceRecord(ctx, sliceIdx);
    if (!BeginStrengthRecord(e, t8, slice)) return kNoCodedBlocks;
    const bool hasLeft = c > 0, hasTop = r > 0;
    const bool leftOtherSlice =
        slice.disableIdc == 2 && hasLeft && ctx->mbSliceIndex[idx - 1] != sliceIdx;
    const bool topOtherSlice =
        slice.disableIdc == 2 && hasTop && ctx->mbSliceIndex[idx - cols] != sliceIdx;
    constexpr uint8_t kTopIntra = kField ? 3 : 4;

    if (ctx->forceIntraStrength || IsIntraMb(motion, idx)) {
        SetIntraInternalEdges(e, t8);
        std::memset(e, hasLeft ? 4 : kEdgeOff, 4);
        std::memset(e + 16, hasTop ? kTopIntra : kEdgeOff, 4);
        if (leftOtherSlice) e[0] = static_cast<uint8_t>(e[0] + kEdgeOff);
        if (topOtherSlice) e[16] = static_cast<uint8_t>(e[16] + kEdgeOff);
        return kNoCodedBlocks;
    }

    const uint32_t qCoded = CodedBlocks(ctx, idx);
    const uint16_t shape = motion->motionGrid[idx]->shapeCode;
    const size_t bstride = ctx->blockStride;
    // Block records of this macroblock: (x, y) at x + y * bstride.
    PartitionRecord* const* own = ctx->blockMotion + 4 * r * bstride + 4 * c;
    // The edges with the slice kind fixed: P slices compare list 0 only. Each direction's four
    // entry words are built in registers from the record's start (every entry 2, edges 1 and 3
    // 0 under the 8x8 transform) and stored once: reading back entries just written a word or
    // a byte at a time would wait for the stores to complete.
    const uint32_t oddStart = t8 ? 0u : 0x02020202u;
    const auto setByte0 = [](uint32_t& word, uint32_t v) { word = (word & ~0xFFu) | (v & 0xFFu); };
    const auto edges = [&](auto kind) __attribute__((always_inline)) {
        constexpr bool pSlice = decltype(kind)::value;
        for (int dir = 0; dir < 2; ++dir) {
            uint8_t* d = e + 16 * dir;
            // Four scalars, not an array: an array would be spilled and read back whole.
            uint32_t w0 = 0x02020202u, w1 = oddStart, w2 = 0x02020202u, w3 = oddStart;
            // Segment s of edge k: block Q at (k, s) vertically, (s, k) horizontally. Steps along
            // the edge and across it, in block records and in coded-block bits (bit 4y + x).
            const ptrdiff_t stride = static_cast<ptrdiff_t>(bstride);
            const ptrdiff_t alongStep = dir == 0 ? stride : 1, acrossStep = dir == 0 ? 1 : stride;
            const uint32_t acrossBit = dir == 0 ? 1 : 4;
            // Segments of edges 1..3 with a coded block on either side: bit of block Q.
            const uint32_t internalCoded = qCoded | qCoded << acrossBit;
            // Every internal segment has a coded block on one side.
            const bool allInternalCoded = dir == 0 ? (internalCoded & 0xEEEEu) == 0xEEEEu
                                                   : (internalCoded & 0xFFF0u) == 0xFFF0u;
            bool computeInternal = true;
            bool active = false;
            if (qCoded) {
                if (allInternalCoded) {
                    computeInternal = false;
                    active = true;
                }
            } else if (shape == kShapeCode16x16 ||
                       shape == (dir == 0 ? kShapeCode16x8 : kShapeCode8x16)) {
                w0 = 0x02020202u;
                w1 = w2 = w3 = kEdgeOff * 0x01010101u;
                computeInternal = false;
            }

            // Edge 0 against the left or upper neighbour.
            const bool exists = dir == 0 ? hasLeft : hasTop;
            const bool otherSlice = dir == 0 ? leftOtherSlice : topOtherSlice;
            if (otherSlice) {
                setByte0(w0, kEdgeOff);
            } else if (exists) {
                const uint32_t nIdx = dir == 0 ? idx - 1 : idx - cols;
                active = true;
                if (IsIntraMb(motion, nIdx)) {
                    w0 = (dir == 0 ? 4u : kTopIntra) * 0x01010101u;
                } else {
                    // Neighbour block P of segment s: the last column or row of the neighbour.
                    const uint32_t nCoded = dir == 0 && leftCoded != kNoCodedBlocks
                                                ? leftCoded
                                                : CodedBlocks(ctx, nIdx);
                    const uint32_t edgeCoded = qCoded | (dir == 0 ? nCoded >> 3 : nCoded >> 12);
                    const uint32_t coded =
                        dir == 0 ? ColumnNibble(edgeCoded, 0) : (edgeCoded & 0xFu);
                    w0 = shape == kShapeCode16x16
                             ? EdgeStrengths<kField, kSse2, true>(own, own - acrossStep, alongStep,
                                                                  coded, pSlice)
                             : EdgeStrengths<kField, kSse2>(own, own - acrossStep, alongStep,
                                                            coded, pSlice);
                }
            } else {
                setByte0(w0, kEdgeOff);
            }

            if (computeInternal) {
                const auto internal = [&](uint32_t k, uint32_t& word) __attribute__((always_inline)) {
                    if (t8 && (k & 1)) {
                        setByte0(word, kEdgeOff);
                        return;
                    }
                    active = true;
                    PartitionRecord* const* q = own + static_cast<ptrdiff_t>(k) * acrossStep;
                    const uint32_t coded = dir == 0 ? ColumnNibble(internalCoded, k)
                                                    : (internalCoded >> (4 * k)) & 0xFu;
                    // Inside one 16x16 partition only coded blocks give a strength.
                    word = shape == kShapeCode16x16
                               ? kNibbleBytes[coded] & 0x02020202u
                               : EdgeStrengths<kField, kSse2>(q, q - acrossStep, alongStep, coded,
                                                              pSlice);
                };
                internal(1, w1);
                internal(2, w2);
                internal(3, w3);
            }
            // A direction whose strengths are all 0 is off: macroblocks with both off (most
            // skipped ones) are passed over by the filters.
            if (!active || !(WordFilters(w0) || WordFilters(w1) || WordFilters(w2) ||
                             WordFilters(w3))) {
                setByte0(w0, (w0 & 0xFFu) + kDirectionOff);
            }
            std::memcpy(d, &w0, 4);
            std::memcpy(d + 4, &w1, 4);
            std::memcpy(d + 8, &w2, 4);
            std::memcpy(d + 12, &w3, 4);
        }
    };
    if (kPSliceTypes[slice.sliceType]) {
        edges(std::true_type{});
    } else {
        edges(std::false_type{});
    }
    return qCoded;
}

template <bool kField, bool kSse2>
void StrengthRect(LoopFilterContext* ctx, const MbArenaSet* motion, uint32_t colFirst,
                  uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd) {
    if (colEnd > ctx->mbCols) colEnd = ctx->mbCols;
    for (uint32_t r = rowFirst; r < rowEnd; ++r) {
        uint32_t leftCoded = kNoCodedBlocks;
        for (uint32_t c = colFirst; c < colEnd; ++c) {
            leftCoded = StrengthMb<kField, kSse2>(ctx, motion, r, c, leftCoded);
        }
    }
}

}  // namespace

void ComputeBoundaryStrengthSse2(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t colFirst,
                                 uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd) {
    if (ctx->fieldPicture) {
        StrengthRect<true, true>(ctx, motion, colFirst, colEnd, rowFirst, rowEnd);
    } else {
        StrengthRect<false, true>(ctx, motion, colFirst, colEnd, rowFirst, rowEnd);
    }
}

void ComputeBoundaryStrengthFastSse2(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t colFirst,
                                     uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd) {
    ComputeBoundaryStrengthSse2(ctx, motion, colFirst, colEnd, rowFirst, rowEnd);
}

void ComputeBoundaryStrengthFrameSse2(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t colFirst,
                                      uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd) {
    StrengthRect<false, true>(ctx, motion, colFirst, colEnd, rowFirst, rowEnd);
}

void ComputeBoundaryStrengthFrameFastSse2(LoopFilterContext* ctx, MbArenaSet* motion,
                                          uint32_t colFirst, uint32_t colEnd, uint32_t rowFirst,
                                          uint32_t rowEnd) {
    StrengthRect<false, true>(ctx, motion, colFirst, colEnd, rowFirst, rowEnd);
}

void ComputeBoundaryStrengthRangeC(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t colFirst,
                                   uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd,
                                   bool frameForm) {
    if (ctx->fieldPicture && !frameForm) {
        StrengthRect<true, false>(ctx, motion, colFirst, colEnd, rowFirst, rowEnd);
    } else {
        StrengthRect<false, false>(ctx, motion, colFirst, colEnd, rowFirst, rowEnd);
    }
}

int32_t ComputeBoundaryStrengthC(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t rowFirst,
                                 uint32_t rowEnd) {
    ComputeBoundaryStrengthRangeC(ctx, motion, 0, ctx->mbCols, rowFirst, rowEnd, false);
    return 0;
}

int32_t ComputeBoundaryStrengthFrameC(LoopFilterContext* ctx, MbArenaSet* motion, uint32_t rowFirst,
                                      uint32_t rowEnd) {
    ComputeBoundaryStrengthRangeC(ctx, motion, 0, ctx->mbCols, rowFirst, rowEnd, true);
    return 0;
}

}  // namespace zx
