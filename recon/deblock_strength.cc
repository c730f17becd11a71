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

// The Q side of motion tests against P records. Lanes of a record read as eight 16-bit words:
// mv0 x, y, mv1 x, y, reference indices, shape, identifiers, last word. A lane differs when
// |q - p| (unsigned) exceeds its threshold; 0xFFFF masks a lane off.
struct MotionSide {
    __m128i words;
    __m128i threshold;
    // Q's identifiers byte-swapped: a P record holding them matches only crossed. Out of the
    // 16-bit range in P slices, where the pairing is not looked at.
    uint32_t crossedIds;
};

[[gnu::always_inline]] inline MotionSide MakeMotionSide(const PartitionRecord* q, int32_t limitY,
                                                        bool pSlice) {
    MotionSide side;
    side.words = simd::Load16(q);
    const int16_t ly = static_cast<int16_t>(limitY - 1);
    if (pSlice) {
        side.threshold = _mm_setr_epi16(3, ly, -1, -1, -1, -1, 0, -1);
        side.crossedIds = 0x10000u;
    } else {
        // The vectors of a list q does not use are masked off: bytes 8 and 9 (the reference
        // indices) compared with kRefIdxUnused, widened over words 0-1 and 2-3.
        const __m128i unused =
            _mm_cmpeq_epi8(side.words, _mm_set1_epi8(static_cast<char>(kRefIdxUnused)));
        __m128i lists = _mm_unpackhi_epi8(unused, unused);
        lists = _mm_move_epi64(_mm_unpacklo_epi16(lists, lists));
        // Without a crossed match, identifiers that pair only crossed differ in the identifier
        // lane, which is then the answer (1): only the straight pairing is compared.
        side.threshold = _mm_or_si128(_mm_setr_epi16(3, ly, 3, ly, -1, -1, 0, -1), lists);
        side.crossedIds = static_cast<uint32_t>(q->refPicIdL1) | q->refPicIdL0 << 8;
    }
    return side;
}

// Motion part of the strength between q (whose side `side` is) and a different record p.
// fieldMb and mixedEdge reach EdgeStrengthFromMotion when both pairings are possible.
[[gnu::always_inline]] inline uint32_t MotionTestAgainst(const MotionSide& side,
                                                         const PartitionRecord* q,
                                                         const PartitionRecord* p, int32_t limitY,
                                                         uint32_t fieldMb = 0,
                                                         uint32_t mixedEdge = 0) {
    const uint32_t pIds = static_cast<uint32_t>(p->refPicIdL0) | p->refPicIdL1 << 8;
    if (pIds == side.crossedIds) return EdgeStrengthFromMotion(q, p, limitY, fieldMb, mixedEdge);
    const __m128i vp = simd::Load16(p);
    const __m128i diff =
        _mm_sub_epi16(_mm_max_epi16(side.words, vp), _mm_min_epi16(side.words, vp));
    const __m128i over = _mm_subs_epu16(diff, side.threshold);
    return _mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF;
}

// Motion part of the strength between two different records.
[[gnu::always_inline]] inline uint32_t MotionTestInline(const PartitionRecord* q,
                                                        const PartitionRecord* p, int32_t limitY,
                                                        bool pSlice) {
    return MotionTestAgainst(MakeMotionSide(q, limitY, pSlice), q, p, limitY);
}

template <bool kField, bool kSse2>
[[gnu::always_inline]] inline uint32_t SegmentStrength(const PartitionRecord* q,
                                                       const PartitionRecord* p, bool coded,
                                                       bool pSlice) {
    if (coded) return 2;
    if (q == p) return 0;
    constexpr int32_t lim = kField ? 2 : 4;
    if constexpr (kSse2) {
        return MotionTestInline(q, p, lim, pSlice);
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

// The slice record of the last macroblock's slice index, for the run of macroblocks of one slice:
// a record in use keeps its content while the picture is filtered, and a table replaced by a
// larger one stays allocated with the same records.
struct SliceCache {
    uint32_t index = 0xFFFFFFFFu;
    const SliceFilterInfo* slice = nullptr;
};

// Strength words of four segments: byte s is 2 when bit s (coded) is set, else 1 when bit 4 + s
// (motion) is set, else 0.
constexpr std::array<uint32_t, 256> MakeSegmentBytes() {
    std::array<uint32_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        for (int s = 0; s < 4; ++s) {
            const uint32_t b = (v >> s & 1) ? 2u : ((v >> (4 + s)) & 1) ? 1u : 0u;
            t[v] |= b << (8 * s);
        }
    }
    return t;
}
constexpr std::array<uint32_t, 256> kSegmentBytes = MakeSegmentBytes();

// A 4x4 bit matrix transposed: bit 4y + x to bit 4x + y (raster blocks to the segments of the
// vertical edges, bit 4k + s). Two exchanges: the off-diagonal 2x2 quadrants, then the
// off-diagonal bits inside each quadrant.
constexpr uint32_t TransposeBits4x4(uint32_t m) {
    uint32_t t = ((m >> 6) ^ m) & 0x00CCu;
    m ^= t ^ (t << 6);
    t = ((m >> 3) ^ m) & 0x0A0Au;
    return m ^ t ^ (t << 3);
}
static_assert(TransposeBits4x4(0x0002u) == 0x0010u && TransposeBits4x4(0x8421u) == 0x8421u &&
              TransposeBits4x4(0x000Fu) == 0x1111u && TransposeBits4x4(0x4000u) == 0x0800u);

// Motion bits (0..3) of the segments named by `need`, segment s between the records q[s * step]
// and p[s * step], one test per run of equal pairs.
template <bool kField>
[[gnu::noinline]] uint32_t MixedEdgeMotionSse2(PartitionRecord* const* q, PartitionRecord* const* p,
                                               ptrdiff_t qStep, ptrdiff_t step, uint32_t need,
                                               bool pSlice) {
    constexpr int32_t lim = kField ? 2 : 4;
    uint32_t bits = 0, result = 0;
    const PartitionRecord* mq = nullptr;
    const PartitionRecord* mp = nullptr;
    for (uint32_t s = 0; s < 4; ++s) {
        if (!((need >> s) & 1)) continue;
        const PartitionRecord* qs = q[s * qStep];
        const PartitionRecord* ps = p[s * step];
        if (qs != mq || ps != mp) {
            mq = qs;
            mp = ps;
            result = MotionTestInline(mq, mp, lim, pSlice);
        }
        bits |= result << s;
    }
    return bits;
}

// Motion bits (0..3) of the segments of one edge named by `need`: an edge meeting one record
// pair along its length is tested once. kInternal: both sides in this macroblock, where a
// segment inside one partition (the same record) gives 0 without a test; across macroblocks
// equal records are the same values, which the test gives 0 for as well.
template <bool kField, bool kQUniform, bool kInternal>
[[gnu::always_inline]] inline uint32_t EdgeMotionSse2(PartitionRecord* const* q,
                                                      PartitionRecord* const* p, ptrdiff_t step,
                                                      uint32_t need, bool pSlice) {
    constexpr int32_t lim = kField ? 2 : 4;
    const PartitionRecord* q0 = q[0];
    const PartitionRecord* p0 = p[0];
    const PartitionRecord* p1 = p[step];
    const PartitionRecord* p2 = p[2 * step];
    const PartitionRecord* p3 = p[3 * step];
    const auto bits = [](const PartitionRecord* x) { return reinterpret_cast<uintptr_t>(x); };
    uintptr_t spread = (bits(p1) ^ bits(p0)) | (bits(p2) ^ bits(p0)) | (bits(p3) ^ bits(p0));
    if constexpr (!kQUniform) {
        const PartitionRecord* q1 = q[step];
        const PartitionRecord* q2 = q[2 * step];
        const PartitionRecord* q3 = q[3 * step];
        spread |= (bits(q1) ^ bits(q0)) | (bits(q2) ^ bits(q0)) | (bits(q3) ^ bits(q0));
        if constexpr (kInternal) {
            need &= static_cast<uint32_t>(q0 != p0) | static_cast<uint32_t>(q1 != p1) << 1 |
                    static_cast<uint32_t>(q2 != p2) << 2 | static_cast<uint32_t>(q3 != p3) << 3;
        }
    }
    if (need == 0) return 0;
    if (spread == 0) return need & (0u - MotionTestInline(q0, p0, lim, pSlice));
    return MixedEdgeMotionSse2<kField>(q, p, kQUniform ? 0 : step, step, need, pSlice);
}

// Coded blocks of the bottom row of a macroblock (bits 0..3, left to right) from the high byte
// of its mask and its transform size, by table: the blocks of an 8x8 transform count together.
constexpr std::array<uint8_t, 512> MakeBottomRows() {
    std::array<uint8_t, 512> t{};
    for (int v = 0; v < 256; ++v) {
        // Raster bits 8 + j are bits 7 - j of the byte: row 3 is bits 3..0.
        int row = 0;
        for (int x = 0; x < 4; ++x) row |= ((v >> (3 - x)) & 1) << x;
        t[v] = static_cast<uint8_t>(row);
        const bool left = (v & 0xCC) != 0, right = (v & 0x33) != 0;
        t[256 + v] = static_cast<uint8_t>((left ? 0x3 : 0) | (right ? 0xC : 0));
    }
    return t;
}
constexpr std::array<uint8_t, 512> kBottomRows = MakeBottomRows();

// Where macroblock (r, c) and its left and upper neighbours sit in the motion grid: raster
// order, or (kPairs) the pair order of MBAFF frames, for a frame macroblock whose neighbours
// are frame macroblocks too.
struct MotionPlaces {
    uint32_t own, left, top;
};
template <bool kPairs>
[[gnu::always_inline]] inline MotionPlaces PlacesOf(uint32_t r, uint32_t c, uint32_t cols) {
    if constexpr (kPairs) {
        const uint32_t own = 2 * ((r / 2) * cols + c) + (r & 1);
        return {own, own - 2, (r & 1) ? own - 1 : own - 2 * cols + 1};
    } else {
        const uint32_t own = r * cols + c;
        return {own, own - 1, own - cols};
    }
}

// Both directions of an inter macroblock (SSE2 form): the coded and motion segments as bit
// masks, turned into entry words by table and stored once.
template <bool kField, bool kPairs>
[[gnu::always_inline]] inline uint32_t InterStrengthsSse2(LoopFilterContext* ctx,
                                                          const MbArenaSet* motion, uint32_t r,
                                                          uint32_t c, uint8_t* e, bool t8,
                                                          bool pSlice, bool leftOtherSlice,
                                                          bool topOtherSlice, uint32_t leftCoded) {
    constexpr int32_t lim = kField ? 2 : 4;
    constexpr uint32_t kTopIntra = kField ? 3 : 4;
    const uint32_t cols = ctx->mbCols;
    const uint32_t idx = r * cols + c;
    const uint32_t qCoded = CodedBlocks(ctx, idx);
    const MotionPlaces at = PlacesOf<kPairs>(r, c, cols);
    const uint16_t shape = motion->motionGrid[at.own]->shapeCode;
    const bool uniform = shape == kShapeCode16x16;
    constexpr ptrdiff_t stride = kBlockWindowPitch;
    // The block records as pointers, filled as far as they are read: a macroblock of one
    // partition reads only its first block, a neighbour's blocks are read for a motion test.
    BlockWindow window;
    PartitionRecord** const own = window.at + kBlockWindowPitch + 2;
    if (uniform) {
        own[0] = ctx->blockMotion.mbRecord[idx];
    } else {
        FillOwnBlocks<true>(own, ctx->blockMotion, idx);
    }
    const auto bits = [](const PartitionRecord* x) { return reinterpret_cast<uintptr_t>(x); };

    const auto direction = [&](auto dirTag) __attribute__((always_inline)) {
        constexpr int dir = decltype(dirTag)::value;
        const ptrdiff_t along = dir == 0 ? stride : 1, across = dir == 0 ? 1 : stride;
        const bool exists = dir == 0 ? c > 0 : r > 0;
        const bool otherSlice = dir == 0 ? leftOtherSlice : topOtherSlice;
        const uint32_t nIdx = dir == 0 ? idx - 1 : idx - cols;
        // Coded segments in raster order of block Q: internal edges, then edge 0 when the
        // neighbour is an inter macroblock of the same filtering.
        uint32_t raster =
            dir == 0 ? (qCoded | qCoded << 1) & 0xEEEEu : (qCoded | qCoded << 4) & 0xFFF0u;
        uint32_t w0, w1, w2, w3;
        // Segments whose entry is not 0 (coded or moving), and the edges that can filter.
        uint32_t marked, active = 0;
        bool intraEdge = false;
        if (otherSlice || !exists) {
            w0 = 0x02020220u;
            marked = dir == 0 ? TransposeBits4x4(raster) : raster;
        } else if ((dir == 1 || leftCoded == kNoCodedBlocks) &&
                   IsIntraMb(motion, dir == 0 ? at.left : at.top)) {
            // A left neighbour whose coded blocks came with it is an inter macroblock.
            w0 = (dir == 0 ? 4u : kTopIntra) * 0x01010101u;
            intraEdge = true;
            marked = dir == 0 ? TransposeBits4x4(raster) : raster;
        } else {
            if constexpr (dir == 0) {
                const uint32_t nCoded =
                    leftCoded != kNoCodedBlocks ? leftCoded : CodedBlocks(ctx, nIdx);
                raster |= (qCoded | nCoded >> 3) & 0x1111u;
            } else {
                raster |= (qCoded | kBottomRows[(ctx->mbTransform8x8[nIdx] ? 256u : 0u) |
                                                ctx->nonzeroMask[nIdx] >> 24]) &
                          0xFu;
            }
            marked = dir == 0 ? TransposeBits4x4(raster) : raster;
            const uint32_t c0 = marked & 0xFu, need = ~c0 & 0xFu;
            uint32_t m0 = 0;
            if (need) {
                // One test when the edge meets one record pair along its length.
                FillNeighbourBlocks(own, ctx->blockMotion, idx, cols, dir);
                PartitionRecord* const* p = own - across;
                const PartitionRecord* q0 = own[0];
                const PartitionRecord* p0 = p[0];
                uintptr_t spread = (bits(p[along]) ^ bits(p0)) | (bits(p[2 * along]) ^ bits(p0)) |
                                   (bits(p[3 * along]) ^ bits(p0));
                if (!uniform) {
                    spread |= (bits(own[along]) ^ bits(q0)) | (bits(own[2 * along]) ^ bits(q0)) |
                              (bits(own[3 * along]) ^ bits(q0));
                }
                if (spread == 0) {
                    // By mask: the test's outcome is as good as random.
                    m0 = need & (0u - MotionTestInline(q0, p0, lim, pSlice));
                } else {
                    m0 = MixedEdgeMotionSse2<kField>(own, p, uniform ? 0 : along, along, need,
                                                     pSlice);
                }
            }
            w0 = kSegmentBytes[c0 | m0 << 4];
            marked |= m0;
            active = 0xFu;
        }
        const uint32_t seg = marked;
        if (qCoded == 0 && (uniform || shape == (dir == 0 ? kShapeCode16x8 : kShapeCode8x16))) {
            // No internal edge: one partition across the direction and nothing coded.
            w1 = w2 = w3 = kEdgeOff * 0x01010101u;
        } else {
            // Inside one 16x16 partition, or with every internal segment coded, only the coded
            // blocks count.
            const bool allCoded = (seg | 0xFu) == 0xFFFFu;
            const bool motionFree = uniform || allCoded;
            const auto internal = [&](uint32_t k) __attribute__((always_inline)) {
                const uint32_t ck = (seg >> (4 * k)) & 0xFu;
                uint32_t mk = 0;
                if (!motionFree && !(t8 && (k & 1))) {
                    PartitionRecord* const* q = own + static_cast<ptrdiff_t>(k) * across;
                    mk = EdgeMotionSse2<kField, false, true>(q, q - across, along, ~ck & 0xFu,
                                                             pSlice);
                }
                marked |= mk << (4 * k);
                return kSegmentBytes[ck | mk << 4];
            };
            w1 = internal(1);
            w2 = internal(2);
            w3 = internal(3);
            if (t8) w1 = w3 = allCoded ? 0u : kEdgeOff;
            active |= t8 ? 0x0F00u : 0xFFF0u;
        }
        // A direction whose strengths are all 0 is off: macroblocks with both off (most
        // skipped ones) are passed over by the filters. An edge filters when it is not marked
        // off and has a segment not 0.
        if (!intraEdge && (marked & active) == 0) w0 |= kDirectionOff;
        return static_cast<uint64_t>(w1) << 32 | w0 |
               (static_cast<__uint128_t>(static_cast<uint64_t>(w3) << 32 | w2) << 64);
    };
    // Both directions before any store: stores through the record would make the compiler
    // reload every context field after them.
    const __uint128_t v = direction(std::integral_constant<int, 0>{});
    const __uint128_t h = direction(std::integral_constant<int, 1>{});
    std::memcpy(e, &v, 16);
    std::memcpy(e + 16, &h, 16);
    return qCoded;
}

template <bool kField, bool kSse2, bool kPairs = false>
[[gnu::always_inline]] inline uint32_t StrengthMb(LoopFilterContext* ctx, const MbArenaSet* motion,
                                                  const LoopFilterContext* live, uint32_t r,
                                                  uint32_t c, uint32_t leftCoded,
                                                  SliceCache& cache) {
    const uint32_t cols = ctx->mbCols;
    const uint32_t idx = r * cols + c;
    uint8_t* e = ctx->edgeStrength[idx].entry;
    const bool t8 = ctx->mbTransform8x8[idx] != 0;
    const uint16_t sliceIdx = ctx->mbSliceIndex[idx];
    if (sliceIdx != cache.index) {
        cache.index = sliceIdx;
        cache.slice = &SliceRecord(live, sliceIdx);
    }
    const SliceFilterInfo& slice = *cache.slice;
    const bool hasLeft = c > 0, hasTop = r > 0;
    const bool leftOtherSlice =
        slice.disableIdc == 2 && hasLeft && ctx->mbSliceIndex[idx - 1] != sliceIdx;
    const bool topOtherSlice =
        slice.disableIdc == 2 && hasTop && ctx->mbSliceIndex[idx - cols] != sliceIdx;
    constexpr uint8_t kTopIntra = kField ? 3 : 4;
    const MotionPlaces at = PlacesOf<kPairs>(r, c, cols);
    const bool intra = ctx->forceIntraStrength || IsIntraMb(motion, at.own);
    if constexpr (kSse2) {
        // The SSE2 form writes an inter macroblock's whole record itself.
        if (!intra && slice.disableIdc != 1) {
            return InterStrengthsSse2<kField, kPairs>(ctx, motion, r, c, e, t8,
                                                      kPSliceTypes[slice.sliceType], leftOtherSlice,
                                                      topOtherSlice, leftCoded);
        }
    }
    if (!BeginStrengthRecord(e, t8, slice)) return kNoCodedBlocks;

    if (intra) {
        SetIntraInternalEdges(e, t8);
        std::memset(e, hasLeft ? 4 : kEdgeOff, 4);
        std::memset(e + 16, hasTop ? kTopIntra : kEdgeOff, 4);
        if (leftOtherSlice) e[0] = static_cast<uint8_t>(e[0] + kEdgeOff);
        if (topOtherSlice) e[16] = static_cast<uint8_t>(e[16] + kEdgeOff);
        return kNoCodedBlocks;
    }

    const uint32_t qCoded = CodedBlocks(ctx, idx);
    const uint16_t shape = motion->motionGrid[at.own]->shapeCode;
    constexpr ptrdiff_t bstride = kBlockWindowPitch;
    // Block records of this macroblock: (x, y) at x + y * bstride.
    BlockWindow window;
    PartitionRecord** const own = window.at + kBlockWindowPitch + 2;
    FillOwnBlocks<kSse2>(own, ctx->blockMotion, idx);
    if (hasLeft && !leftOtherSlice) FillNeighbourBlocks(own, ctx->blockMotion, idx, cols, 0);
    if (hasTop && !topOtherSlice) FillNeighbourBlocks(own, ctx->blockMotion, idx, cols, 1);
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
                if (IsIntraMb(motion, dir == 0 ? at.left : at.top)) {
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
                             : EdgeStrengths<kField, kSse2>(own, own - acrossStep, alongStep, coded,
                                                            pSlice);
                }
            } else {
                setByte0(w0, kEdgeOff);
            }

            if (computeInternal) {
                const auto internal = [&](uint32_t k, uint32_t & word)
                    __attribute__((always_inline)) {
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
            if (!active ||
                !(WordFilters(w0) || WordFilters(w1) || WordFilters(w2) || WordFilters(w3))) {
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

// Motion bits (0..3) of edge 0 of a macroblock of one partition (side) against the four
// neighbour records along it: one test when they are one record, else one each.
template <int32_t kLimit>
[[gnu::always_inline]] inline uint32_t UniformEdgeMotion(const MotionSide& side,
                                                         const PartitionRecord* q,
                                                         PartitionRecord* const* p,
                                                         ptrdiff_t step) {
    const PartitionRecord* p0 = p[0];
    const PartitionRecord* p1 = p[step];
    const PartitionRecord* p2 = p[2 * step];
    const PartitionRecord* p3 = p[3 * step];
    if (p0 == p1 && p1 == p2 && p2 == p3)
        return 0xFu & (0u - MotionTestAgainst(side, q, p0, kLimit));
    return MotionTestAgainst(side, q, p0, kLimit) | MotionTestAgainst(side, q, p1, kLimit) << 1 |
           MotionTestAgainst(side, q, p2, kLimit) << 2 |
           MotionTestAgainst(side, q, p3, kLimit) << 3;
}

// The record of an inter macroblock of one 16x16 partition (most of them): inside the one
// partition only its coded blocks (qCoded, raster bits) give a strength, so only edges 0 take
// motion, both from one motion side. leftOff / topOff: the edge is at the picture border or at
// another slice's macroblock (filtering idc 2). Entry words as the general walk builds them.
// Returns qCoded.
template <bool kField>
[[gnu::always_inline]] inline uint32_t UniformStrengthsSse2(const LoopFilterContext* ctx,
                                                            const MbArenaSet* motion, uint32_t idx,
                                                            uint8_t* e, bool pSlice, bool t8,
                                                            bool leftOff, bool topOff,
                                                            uint32_t leftCoded) {
    constexpr int32_t lim = kField ? 2 : 4;
    constexpr uint32_t kTopIntra = kField ? 3 : 4;
    constexpr ptrdiff_t stride = kBlockWindowPitch;
    const uint32_t qCoded = (ctx->nonzeroMask[idx] >> 16) != 0 ? CodedBlocks(ctx, idx) : 0u;
    // Coded segments of the internal edges: bit 4k + s of edge k, segment s.
    const uint32_t vInner = TransposeBits4x4((qCoded | qCoded << 1) & 0xEEEEu);
    const uint32_t hInner = (qCoded | qCoded << 4) & 0xFFF0u;
    // Only the first own block (the one record) and the neighbours' edge blocks are read.
    BlockWindow window;
    PartitionRecord** const own = window.at + kBlockWindowPitch + 2;
    own[0] = ctx->blockMotion.mbRecord[idx];
    const PartitionRecord* q = own[0];
    const MotionSide side = MakeMotionSide(q, lim, pSlice);
    // Edge 0 from the coded blocks on either side of it (c0) and the motion of the others.
    const auto edge = [&](uint32_t c0, PartitionRecord* const* p, ptrdiff_t step)
        __attribute__((always_inline)) {
        const uint32_t m0 = c0 == 0xFu ? 0u : UniformEdgeMotion<lim>(side, q, p, step);
        return kSegmentBytes[c0 | m0 << 4] | ((c0 | m0) == 0 ? kDirectionOff : 0u);
    };
    // Edge 0 at a border: off, the other segments as coded.
    constexpr uint32_t kBorder = 0x02020202u - 2u + kEdgeOff + kDirectionOff;
    uint32_t wv = kBorder, wh = kBorder;
    if (!leftOff) {
        if (leftCoded == kNoCodedBlocks && IsIntraMb(motion, idx - 1)) {
            wv = 4u * 0x01010101u;
        } else {
            const uint32_t nCoded =
                leftCoded != kNoCodedBlocks ? leftCoded : CodedBlocks(ctx, idx - 1);
            FillNeighbourBlocks(own, ctx->blockMotion, idx, ctx->mbCols, 0);
            wv = edge(ColumnNibble(qCoded | nCoded >> 3, 0), own - 1, stride);
        }
    }
    if (!topOff) {
        const uint32_t nIdx = idx - ctx->mbCols;
        if (IsIntraMb(motion, nIdx)) {
            wh = kTopIntra * 0x01010101u;
        } else {
            const uint32_t c0 =
                (qCoded & 0xFu) |
                kBottomRows[(ctx->mbTransform8x8[nIdx] ? 256u : 0u) | ctx->nonzeroMask[nIdx] >> 24];
            FillNeighbourBlocks(own, ctx->blockMotion, idx, ctx->mbCols, 1);
            wh = edge(c0, own - stride, 1);
        }
    }
    if (qCoded == 0) {
        // Every internal edge off.
        const __m128i offEdges = _mm_set1_epi8(static_cast<char>(kEdgeOff));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(e),
            _mm_insert_epi16(_mm_insert_epi16(offEdges, static_cast<int>(wv & 0xFFFFu), 0),
                             static_cast<int>(wv >> 16), 1));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(e + 16),
            _mm_insert_epi16(_mm_insert_epi16(offEdges, static_cast<int>(wh & 0xFFFFu), 0),
                             static_cast<int>(wh >> 16), 1));
        return 0;
    }
    // The internal edges from their coded segments: under the 8x8 transform edges 1 and 3
    // are off (or 0 where every internal segment is coded, as the general walk leaves them).
    const auto words = [&](uint32_t w0, uint32_t inner, uint32_t * out)
        __attribute__((always_inline)) {
        uint32_t w1 = kSegmentBytes[inner >> 4 & 0xFu];
        const uint32_t w2 = kSegmentBytes[inner >> 8 & 0xFu];
        uint32_t w3 = kSegmentBytes[inner >> 12];
        const uint32_t active = t8 ? 0x0F00u : 0xFFF0u;
        if (t8) w1 = w3 = (inner | 0xFu) == 0xFFFFu ? 0u : kEdgeOff;
        // Coded internal segments keep the direction on.
        if (inner & active) w0 &= ~uint32_t{kDirectionOff};
        out[0] = w0;
        out[1] = w1;
        out[2] = w2;
        out[3] = w3;
    };
    uint32_t v[4], h[4];
    words(wv, vInner, v);
    words(wh, hInner, h);
    std::memcpy(e, v, 16);
    std::memcpy(e + 16, h, 16);
    return qCoded;
}

// One macroblock of the SSE2 frame or field walk off the common path: kept out of line, so
// that the walk's common case keeps its values in registers.
template <bool kField>
[[gnu::noinline]] uint32_t StrengthMbSse2(LoopFilterContext* ctx, const MbArenaSet* motion,
                                          const LoopFilterContext* live, uint32_t r, uint32_t c,
                                          uint32_t leftCoded, SliceCache& cache) {
    return StrengthMb<kField, true>(ctx, motion, live, r, c, leftCoded, cache);
}

// The SSE2 walk: inter macroblocks of one partition in a slice that filters take the short
// path, every other one the general one.
template <bool kField>
void StrengthRectSse2(LoopFilterContext* view, const MbArenaSet* motion,
                      const LoopFilterContext* live, uint32_t colFirst, uint32_t colEnd,
                      uint32_t rowFirst, uint32_t rowEnd) {
    SliceCache cache;
    const uint32_t cols = view->mbCols;
    const bool forceIntra = view->forceIntraStrength;
    for (uint32_t r = rowFirst; r < rowEnd; ++r) {
        uint32_t leftCoded = kNoCodedBlocks;
        for (uint32_t c = colFirst; c < colEnd; ++c) {
            const uint32_t idx = r * cols + c;
            const uint16_t sliceIdx = view->mbSliceIndex[idx];
            if (!forceIntra && sliceIdx == cache.index && !IsIntraMb(motion, idx) &&
                motion->motionGrid[idx]->shapeCode == kShapeCode16x16) {
                const SliceFilterInfo& slice = *cache.slice;
                if (slice.disableIdc == 0) {
                    leftCoded = UniformStrengthsSse2<kField>(
                        view, motion, idx, view->edgeStrength[idx].entry,
                        kPSliceTypes[slice.sliceType], view->mbTransform8x8[idx] != 0, c == 0,
                        r == 0, leftCoded);
                    continue;
                }
            }
            leftCoded = StrengthMbSse2<kField>(view, motion, live, r, c, leftCoded, cache);
        }
    }
}

template <bool kField, bool kSse2>
void StrengthRect(LoopFilterContext* ctx, const MbArenaSet* motion, uint32_t colFirst,
                  uint32_t colEnd, uint32_t rowFirst, uint32_t rowEnd) {
    if (colEnd > ctx->mbCols) colEnd = ctx->mbCols;
    // The geometry and array fields read from a copy: the record stores could alias the
    // context, and each would make them reload. Only fields that stay fixed while a picture is
    // filtered are copied; the slice table, which may be replaced meanwhile, is read from the
    // context itself.
    LoopFilterContext view{};
    view.blockMotion = ctx->blockMotion;
    view.mbCols = ctx->mbCols;
    view.nonzeroMask = ctx->nonzeroMask;
    view.mbSliceIndex = ctx->mbSliceIndex;
    view.mbTransform8x8 = ctx->mbTransform8x8;
    view.edgeStrength = ctx->edgeStrength;
    view.forceIntraStrength = ctx->forceIntraStrength;
    if constexpr (kSse2) {
        StrengthRectSse2<kField>(&view, motion, ctx, colFirst, colEnd, rowFirst, rowEnd);
        return;
    }
    SliceCache cache;
    for (uint32_t r = rowFirst; r < rowEnd; ++r) {
        uint32_t leftCoded = kNoCodedBlocks;
        for (uint32_t c = colFirst; c < colEnd; ++c) {
            leftCoded = StrengthMb<kField, kSse2>(&view, motion, ctx, r, c, leftCoded, cache);
        }
    }
}

}  // namespace

namespace {
template <bool kSse2>
uint32_t FramePairStrengthMb(LoopFilterContext* ctx, const MbArenaSet* motion, uint32_t r,
                             uint32_t c, uint32_t leftCoded) {
    SliceCache cache;
    return StrengthMb<false, kSse2, true>(ctx, motion, ctx, r, c, leftCoded, cache);
}
}  // namespace

uint32_t FramePairStrengthPlain(LoopFilterContext* ctx, const MbArenaSet* motion, uint32_t r,
                                uint32_t c, uint32_t leftCoded) {
    return FramePairStrengthMb<false>(ctx, motion, r, c, leftCoded);
}

uint32_t FramePairStrengthSse2(LoopFilterContext* ctx, const MbArenaSet* motion, uint32_t r,
                               uint32_t c, uint32_t leftCoded) {
    return FramePairStrengthMb<true>(ctx, motion, r, c, leftCoded);
}

uint32_t MotionTestSse2(const PartitionRecord* q, const PartitionRecord* p, int32_t limitY,
                        bool pSlice, uint32_t fieldMb, uint32_t mixedEdge) {
    return MotionTestAgainst(MakeMotionSide(q, limitY, pSlice), q, p, limitY, fieldMb, mixedEdge);
}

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
