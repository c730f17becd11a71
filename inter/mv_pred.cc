#include "inter/mv_pred.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/partition_setup.h"
#include "base/shape.h"
#include "base/simd.h"

namespace zx {

namespace {

enum class NeighbourKind { kLeft, kTop, kTopLeft };

// Block containing the sample (x + dx, y + dy) of block b, the position taken modulo 16 when it
// lies in a neighbouring macroblock.
constexpr MvNeighbourBlock NeighbourOf(int b, int dx, int dy) {
    const int x = kBlock4x4PelX[b] + dx;
    const int y = kBlock4x4PelY[b] + dy;
    const bool inside = x >= 0 && y >= 0;
    return {static_cast<uint8_t>(Block4x4Index(((x + 16) % 16) / 4, ((y + 16) % 16) / 4)),
            static_cast<uint8_t>(inside ? 1 : 0)};
}

constexpr std::array<MvNeighbourBlock, 16> MakeNeighbourTable(int dx, int dy) {
    std::array<MvNeighbourBlock, 16> t{};
    for (int b = 0; b < 16; ++b) t[b] = NeighbourOf(b, dx, dy);
    return t;
}

constexpr auto kLeftTable = MakeNeighbourTable(-1, 0);
constexpr auto kTopTable = MakeNeighbourTable(0, -1);
constexpr auto kTopLeftTable = MakeNeighbourTable(-1, -1);

// The entry of an unavailable neighbour, as a record to copy from: the copy is then one load
// and store whether or not the neighbour is there.
constexpr PartitionRecord MakeUnavailableEntry() {
    PartitionRecord r{};
    r.refIdxL0 = kRefIdxUnused;
    r.refIdxL1 = kRefIdxUnused;
    return r;
}
alignas(16) constexpr PartitionRecord kUnavailableEntry = MakeUnavailableEntry();

const PartitionShapeRecord& ShapeOf(uint16_t shapeCode) {
    return PartitionShapeTable[shapeCode < kShapeCodeCount ? shapeCode : kShapeCode16x16];
}

// The record of a neighbouring macroblock that covers `block`, or null when the macroblock is
// not available or has no motion.
const PartitionRecord* RecordOfMb(const MacroblockContextRecord* mb, uint32_t block) {
    if (!mb || !mb->motion) return nullptr;
    const PartitionRecord* list = mb->motion;
    return &list[ShapeOf(list[0].shapeCode).partIndex[block & 15]];
}

struct CurrentMb {
    const PartitionRecord* parts;
    const PartitionShapeRecord* shape;
    uint32_t partition;

    // The current macroblock's record covering `block` when it belongs to an earlier partition.
    const PartitionRecord* Earlier(uint32_t block) const {
        const uint32_t q = shape->partIndex[block & 15];
        return q < partition ? &parts[q] : nullptr;
    }
};

// Equations 8-214 to 8-217: an entry of a macroblock coded the other way (frame/field).
void RescaleEntry(PartitionRecord* e, bool currentField, bool neighbourField) {
    if (currentField == neighbourField) return;
    auto ref = [&](uint8_t& r) {
        if (r != kRefIdxUnused) r = static_cast<uint8_t>(currentField ? r * 2 : r >> 1);
    };
    auto vertical = [&](int16_t& y) {
        y = static_cast<int16_t>(currentField ? y / 2 : static_cast<uint16_t>(y) * 2);
    };
    ref(e->refIdxL0);
    ref(e->refIdxL1);
    vertical(e->mvL0[1]);
    vertical(e->mvL1[1]);
}

// One entry: the current macroblock's earlier partition, or macroblock `mb`'s block.
struct Found {
    const PartitionRecord* record;
    const MacroblockContextRecord* mb;  // null for the current macroblock
};

template <bool kMbaff>
struct Gatherer {
    const SliceMbContext* ctx;
    CurrentMb cur;
    MbaffLeftPairing pairing;
    bool currentField;

    Found Outside(const MacroblockContextRecord* mb, uint32_t block) const {
        return {RecordOfMb(mb, block), mb};
    }

    Found Left(uint32_t f) const {
        const MvNeighbourBlock n = kLeftTable[f];
        if (n.inside) return {cur.Earlier(n.block), nullptr};
        const SliceMbContextNeighbours& nb = ctx->nb;
        if constexpr (kMbaff) {
            const uint32_t row = kBlock4x4Y[f];
            const uint8_t block = MbaffLeftNeighbourBlock[static_cast<int>(pairing)][0][row];
            const bool other = pairing == MbaffLeftPairing::kFieldFrame && f >= 8;
            return Outside(other ? nb.leftPairOther : nb.left, block);
        }
        return Outside(nb.left, n.block);
    }

    Found Top(uint32_t f) const {
        const MvNeighbourBlock n = kTopTable[f];
        if (n.inside) return {cur.Earlier(n.block), nullptr};
        return Outside(ctx->nb.top, n.block);
    }

    Found TopLeft(uint32_t f) const {
        const MvNeighbourBlock n = kTopLeftTable[f];
        if (n.inside) return {cur.Earlier(n.block), nullptr};
        const SliceMbContextNeighbours& nb = ctx->nb;
        const uint32_t x = kBlock4x4PelX[f];
        const uint32_t y = kBlock4x4PelY[f];
        if (y == 0 && x > 0) return Outside(nb.top, n.block);
        if (y == 0) {
            if constexpr (kMbaff) {
                return Outside(nb.topLeft,
                               MbaffLeftNeighbourBlock[static_cast<int>(pairing)][1][0]);
            }
            return Outside(nb.topLeft, n.block);
        }
        // x == 0, y > 0: the left macroblock (pair).
        if constexpr (kMbaff) {
            const uint32_t row = y / 4;
            const uint8_t block = MbaffLeftNeighbourBlock[static_cast<int>(pairing)][1][row];
            bool other = false;
            switch (pairing) {
                case MbaffLeftPairing::kFieldFrame:
                    other = f == 10;
                    break;
                case MbaffLeftPairing::kFrameTopField:
                case MbaffLeftPairing::kFrameBottomField:
                    other = true;
                    break;
                case MbaffLeftPairing::kSame:
                    break;
            }
            return Outside(other ? nb.leftPairOther : nb.left, block);
        }
        return Outside(nb.left, n.block);
    }

    // C at (x + w, y - 1).
    Found TopRight(uint32_t f, uint32_t w) const {
        const uint32_t x = kBlock4x4PelX[f];
        const uint32_t y = kBlock4x4PelY[f];
        const uint32_t xc = x + w;
        if (y == 0) {
            if (xc < 16) return Outside(ctx->nb.top, RasterToScanBlock[12 + xc / 4]);
            return Outside(ctx->nb.topRight, 10);
        }
        if (xc >= 16) return {nullptr, nullptr};
        return {cur.Earlier(RasterToScanBlock[((y - 1) / 4) * 4 + xc / 4]), nullptr};
    }

    void Put(const Found& found, PartitionRecord* out, uint32_t* available) const {
        simd::Store16(out, simd::Load16(found.record ? found.record : &kUnavailableEntry));
        *available = found.record ? 1 : 0;
        if constexpr (kMbaff) {
            if (found.record && found.mb)
                RescaleEntry(out, currentField, found.mb->cabac.fieldMb != 0);
        }
    }

    void Run(uint32_t predPartWidth, MvNeighbourSet* set) const {
        const uint32_t f = cur.shape->firstBlock[cur.partition] & 15;
        Put(Left(f), &set->entry[0], &set->available[0]);
        Put(Top(f), &set->entry[1], &set->available[1]);
        const Found c = TopRight(f, predPartWidth);
        if (c.record) {
            Put(c, &set->entry[2], &set->available[2]);
        } else {
            uint32_t ignored;
            Put(TopLeft(f), &set->entry[2], &ignored);
            set->available[2] = 0;
        }
    }
};

MbaffLeftPairing PairingOf(const SliceMbContext* ctx) {
    const MacroblockContextRecord* left = ctx->nb.left;
    if (!left || ctx->fieldMode == 0) return MbaffLeftPairing::kSame;
    const bool leftField = left->cabac.fieldMb != 0;
    if (ctx->fieldMode == 2)
        return leftField ? MbaffLeftPairing::kSame : MbaffLeftPairing::kFieldFrame;
    if (!leftField) return MbaffLeftPairing::kSame;
    return (ctx->mbAddr & 1) ? MbaffLeftPairing::kFrameBottomField
                             : MbaffLeftPairing::kFrameTopField;
}

// Record r (or the unavailable entry for null) into entry e of the set.
void PutRecord(const PartitionRecord* r, MvNeighbourSet* set, int e) {
    simd::Store16(&set->entry[e], simd::Load16(r ? r : &kUnavailableEntry));
    set->available[e] = r ? 1 : 0;
}

// A partition of the macroblock's full width at its top-left block (16x16, the 16x8 top and
// the spatial direct set) outside MBAFF: A is block 5 of the left macroblock, B block 10 of the
// top one, C block 10 of the top-right one, else D block 15 of the top-left one.
void GatherWholeTop(const SliceMbContext* ctx, MvNeighbourSet* set) {
    const SliceMbContextNeighbours& nb = ctx->nb;
    PutRecord(RecordOfMb(nb.left, 5), set, 0);
    PutRecord(RecordOfMb(nb.top, 10), set, 1);
    const PartitionRecord* c = RecordOfMb(nb.topRight, 10);
    PutRecord(c ? c : RecordOfMb(nb.topLeft, 15), set, 2);
    set->available[2] = c ? 1 : 0;
}

template <bool kMbaff>
void Gather(const SliceMbContext* ctx, uint32_t partition, uint32_t predPartWidth,
            MvNeighbourSet* set) {
    const PartitionRecord* parts = ctx->predState->parts;
    if constexpr (!kMbaff) {
        if (predPartWidth == 16 && (partition & 15) == 0) {
            GatherWholeTop(ctx, set);
            return;
        }
    }
    Gatherer<kMbaff> g{ctx,
                       {parts, &ShapeOf(parts[0].shapeCode), partition & 15},
                       kMbaff ? PairingOf(ctx) : MbaffLeftPairing::kSame,
                       ctx->fieldMode == 2};
    g.Run(predPartWidth, set);
}

// ---- Predictors ----------------------------------------------------------------------------

bool IsBClass(const SliceMbContext* ctx) {
    const uint8_t c = ctx->mbInfo->mbClass;
    return c == kMbB || c == kMbBSkip;
}

const int16_t* MvOf(const PartitionRecord& r, int list) { return list ? r.mvL1 : r.mvL0; }
uint8_t RefOf(const PartitionRecord& r, int list) { return list ? r.refIdxL1 : r.refIdxL0; }

void CopyMv(int16_t* out, const int16_t* mv) {
    out[0] = mv[0];
    out[1] = mv[1];
}

int16_t Median3(int16_t a, int16_t b, int16_t c) {
    return std::min(std::max(std::min(a, b), c), std::max(a, b));
}

// The entries A, B and C (or D) by reference: a set's copies, or records read in place.
struct EntryView {
    const PartitionRecord* p[3];
    explicit EntryView(const MvNeighbourSet& set)
        : p{&set.entry[0], &set.entry[1], &set.entry[2]} {}
    EntryView(const PartitionRecord* a, const PartitionRecord* b, const PartitionRecord* c)
        : p{a, b, c} {}
    const PartitionRecord& operator[](int n) const { return *p[n]; }
};

// Median of the three entries' vector pairs, both lists: out8 = L0 x, y, L1 x, y.
template <bool kSse2>
void MedianPairs(const EntryView& s, int16_t out8[4]) {
    if constexpr (kSse2) {
        const __m128i a = simd::Load8(&s[0]);
        const __m128i b = simd::Load8(&s[1]);
        const __m128i c = simd::Load8(&s[2]);
        const __m128i m = _mm_min_epi16(_mm_max_epi16(_mm_min_epi16(a, b), c), _mm_max_epi16(a, b));
        simd::Store8(out8, m);
    } else {
        for (int list = 0; list < 2; ++list) {
            for (int k = 0; k < 2; ++k) {
                out8[2 * list + k] =
                    Median3(MvOf(s[0], list)[k], MvOf(s[1], list)[k], MvOf(s[2], list)[k]);
            }
        }
    }
}

// Rules 4 and 5: the one neighbour with the partition's reference index, else the median.
// Selected by a mask, without branches: the matches are close to random.
void SingleMatchOrMedian(const EntryView& s, int list, uint8_t ref, const int16_t* median,
                         int16_t* out) {
    // 1 for a match: the difference of two bytes less one is negative only for equal bytes
    // (written so, the compiler keeps it arithmetic instead of branching on the comparison).
    const auto match = [&](int n) {
        return (static_cast<uint32_t>(RefOf(s[n], list) ^ ref) - 1) >> 31;
    };
    const uint32_t m0 = match(0);
    const uint32_t m1 = match(1);
    const uint32_t m2 = match(2);
    // The matching entry when exactly one matches (any entry of the three otherwise: entry 2
    // when B and C both match, so that the index stays inside the set).
    uint32_t single;
    uint32_t med;
    std::memcpy(&single, MvOf(s[m1 + 2 * m2 - (m1 & m2)], list), 4);
    std::memcpy(&med, median + 2 * list, 4);
    const uint32_t useSingle = 0u - static_cast<uint32_t>(m0 + m1 + m2 == 1);
    const uint32_t v = (single & useSingle) | (med & ~useSingle);
    std::memcpy(out, &v, 4);
}

bool AOnly(const uint32_t available[3]) {
    return available[0] == 1 && available[1] == 0 && available[2] == 0;
}

template <bool kSse2>
void DirectionalOn(SliceMbContext* ctx, uint32_t partition, const EntryView& s, bool aOnly,
                   int16_t out[4]) {
    const PartitionRecord* parts = ctx->predState->parts;
    const PartitionShapeRecord& shape = ShapeOf(parts[0].shapeCode);
    const uint32_t p = partition & 15;
    const uint32_t w = shape.size[p][0];
    const uint32_t h = shape.size[p][1];
    int16_t median[4];
    MedianPairs<kSse2>(s, median);
    const int lists = IsBClass(ctx) ? 2 : 1;
    for (int list = 0; list < lists; ++list) {
        const uint8_t ref = RefOf(parts[p], list);
        int16_t* o = out + 2 * list;
        int directional = -1;  // entry chosen by the 16x8 / 8x16 rules
        if (w == 8 && h == 16) {
            if (p == 0 && RefOf(s[0], list) == ref) directional = 0;
            if (p == 1 && RefOf(s[2], list) == ref) directional = 2;
        } else if (w == 16 && h == 8) {
            if (p == 0 && RefOf(s[1], list) == ref) directional = 1;
            if (p == 1 && RefOf(s[0], list) == ref) directional = 0;
        }
        if (directional >= 0) {
            CopyMv(o, MvOf(s[directional], list));
        } else if (aOnly) {
            CopyMv(o, MvOf(s[0], list));
        } else {
            SingleMatchOrMedian(s, list, ref, median, o);
        }
    }
}

template <bool kSse2>
void Directional(SliceMbContext* ctx, uint32_t partition, const uint32_t available[3],
                 const MvNeighbourSet& s, int16_t out[4]) {
    DirectionalOn<kSse2>(ctx, partition, EntryView(s), AOnly(available), out);
}

// Entry e's reference-index matches against the partition's, as word masks over the vector
// lanes of each list: words 0-1 from byte 8 (list 0), words 2-3 from byte 9 (list 1).
inline __m128i RefMatchLanes(const PartitionRecord& e, __m128i part) {
    const __m128i eq = _mm_cmpeq_epi8(simd::Load16(&e), part);
    const __m128i bytes = _mm_unpackhi_epi8(eq, eq);
    return _mm_unpacklo_epi16(bytes, bytes);
}

// Both lists in vector lanes, without branches on the matches: the single matching entry
// where exactly one matches, else the median; lanes of skipped lists, and of list 1 in P
// classes outside the A-only case, keep what `out` held.
[[gnu::always_inline]] inline void MedianOfEntriesSse2(
    const SliceMbContext* ctx, const PartitionRecord& part, const PartitionRecord& ea,
    const PartitionRecord& eb, const PartitionRecord& ec, bool aOnly, int16_t out[4],
    uint8_t skipL0, uint8_t skipL1) {
    const __m128i a = simd::Load8(&ea);
    __m128i result = a;
    if (!aOnly) {
        const __m128i b = simd::Load8(&eb);
        const __m128i c = simd::Load8(&ec);
        const __m128i median =
            _mm_min_epi16(_mm_max_epi16(_mm_min_epi16(a, b), c), _mm_max_epi16(a, b));
        const __m128i refs = simd::Load16(&part);
        const __m128i ma = RefMatchLanes(ea, refs);
        const __m128i mb = RefMatchLanes(eb, refs);
        const __m128i mc = RefMatchLanes(ec, refs);
        const __m128i one = _mm_andnot_si128(_mm_and_si128(_mm_and_si128(ma, mb), mc),
                                             _mm_xor_si128(_mm_xor_si128(ma, mb), mc));
        const __m128i single = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(ma, a), _mm_and_si128(mb, b)), _mm_and_si128(mc, c));
        result = _mm_or_si128(_mm_and_si128(one, single), _mm_andnot_si128(one, median));
    }
    const bool list1 = !skipL1 && (aOnly || IsBClass(ctx));
    const __m128i keep = _mm_set_epi32(0, 0, list1 ? 0 : -1, skipL0 ? -1 : 0);
    const __m128i old = simd::Load8(out);
    simd::Store8(out, _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, result)));
}

void MedianSse2(SliceMbContext* ctx, uint32_t partition, const uint32_t available[3],
                const MvNeighbourSet& s, int16_t out[4], uint8_t skipL0, uint8_t skipL1) {
    MedianOfEntriesSse2(ctx, ctx->predState->parts[partition & 15], s.entry[0], s.entry[1],
                        s.entry[2], AOnly(available), out, skipL0, skipL1);
}

template <bool kSse2>
void Median(SliceMbContext* ctx, uint32_t partition, const uint32_t available[3],
            const MvNeighbourSet& s, int16_t out[4], uint8_t skipL0, uint8_t skipL1) {
    if constexpr (kSse2) return MedianSse2(ctx, partition, available, s, out, skipL0, skipL1);
    const uint8_t skip[2] = {skipL0, skipL1};
    if (AOnly(available)) {
        for (int list = 0; list < 2; ++list) {
            if (!skip[list]) CopyMv(out + 2 * list, MvOf(s.entry[0], list));
        }
        return;
    }
    const PartitionRecord& part = ctx->predState->parts[partition & 15];
    int16_t median[4];
    MedianPairs<kSse2>(EntryView(s), median);
    const int lists = IsBClass(ctx) ? 2 : 1;
    for (int list = 0; list < lists; ++list) {
        if (!skip[list])
            SingleMatchOrMedian(EntryView(s), list, RefOf(part, list), median, out + 2 * list);
    }
}

}  // namespace

// clang-format off
const MvNeighbourBlock MvLeftNeighbourBlock[16] = {
    kLeftTable[0], kLeftTable[1], kLeftTable[2], kLeftTable[3], kLeftTable[4], kLeftTable[5],
    kLeftTable[6], kLeftTable[7], kLeftTable[8], kLeftTable[9], kLeftTable[10], kLeftTable[11],
    kLeftTable[12], kLeftTable[13], kLeftTable[14], kLeftTable[15]};
const MvNeighbourBlock MvTopNeighbourBlock[16] = {
    kTopTable[0], kTopTable[1], kTopTable[2], kTopTable[3], kTopTable[4], kTopTable[5],
    kTopTable[6], kTopTable[7], kTopTable[8], kTopTable[9], kTopTable[10], kTopTable[11],
    kTopTable[12], kTopTable[13], kTopTable[14], kTopTable[15]};
const MvNeighbourBlock MvTopLeftNeighbourBlock[16] = {
    kTopLeftTable[0], kTopLeftTable[1], kTopLeftTable[2], kTopLeftTable[3], kTopLeftTable[4],
    kTopLeftTable[5], kTopLeftTable[6], kTopLeftTable[7], kTopLeftTable[8], kTopLeftTable[9],
    kTopLeftTable[10], kTopLeftTable[11], kTopLeftTable[12], kTopLeftTable[13],
    kTopLeftTable[14], kTopLeftTable[15]};

const uint32_t RasterToScanBlock[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

const uint8_t MbaffLeftNeighbourBlock[4][2][4] = {
    {{5, 7, 13, 15}, {15, 5, 7, 13}},   // same kind
    {{5, 5, 7, 7}, {15, 5, 5, 7}},      // frame top, field pair
    {{13, 13, 15, 15}, {7, 13, 13, 15}},  // frame bottom, field pair
    {{5, 13, 5, 13}, {15, 7, 15, 7}},   // field, frame pair
};

const uint8_t ColBlockFieldToFrame[32] = {
    0, 1, 8, 9, 4, 5, 12, 13, 0, 1, 8, 9, 4, 5, 12, 13,
    2, 3, 10, 11, 6, 7, 14, 15, 2, 3, 10, 11, 6, 7, 14, 15};
const uint8_t ColBlockFrameToField[32] = {
    0, 1, 0, 1, 4, 5, 4, 5, 2, 3, 2, 3, 6, 7, 6, 7,
    8, 9, 8, 9, 12, 13, 12, 13, 10, 11, 10, 11, 14, 15, 14, 15};
// clang-format on

void GatherMvNeighbours(const SliceMbContext* ctx, uint32_t partition, uint32_t predPartWidth,
                        MvNeighbourSet* set) {
    Gather<false>(ctx, partition, predPartWidth, set);
}

void GatherMvNeighboursMbaff(const SliceMbContext* ctx, uint32_t partition, uint32_t predPartWidth,
                             MvNeighbourSet* set) {
    Gather<true>(ctx, partition, predPartWidth, set);
}

void PredictMvDirectional(SliceMbContext* ctx, uint32_t partition, const uint32_t available[3],
                          const MvNeighbourSet& entries, int16_t out[4]) {
    Directional<false>(ctx, partition, available, entries, out);
}

void PredictMvDirectionalSse2(SliceMbContext* ctx, uint32_t partition, const uint32_t available[3],
                              const MvNeighbourSet& entries, int16_t out[4]) {
    Directional<true>(ctx, partition, available, entries, out);
}

void PredictMvMedian(SliceMbContext* ctx, uint32_t partition, const uint32_t available[3],
                     const MvNeighbourSet& entries, int16_t out[4], uint8_t skipL0,
                     uint8_t skipL1) {
    Median<false>(ctx, partition, available, entries, out, skipL0, skipL1);
}

void PredictMvMedianSse2(SliceMbContext* ctx, uint32_t partition, const uint32_t available[3],
                         const MvNeighbourSet& entries, int16_t out[4], uint8_t skipL0,
                         uint8_t skipL1) {
    Median<true>(ctx, partition, available, entries, out, skipL0, skipL1);
}

void PredictMvWholeMbSse2(SliceMbContext* ctx, bool pSkip, int16_t out[4]) {
    // The neighbours as GatherWholeTop takes them, read in place instead of copied into a set.
    const SliceMbContextNeighbours& nb = ctx->nb;
    const PartitionRecord* a = RecordOfMb(nb.left, 5);
    const PartitionRecord* b = RecordOfMb(nb.top, 10);
    const PartitionRecord* c = RecordOfMb(nb.topRight, 10);
    const bool cAvailable = c != nullptr;
    if (!c) c = RecordOfMb(nb.topLeft, 15);
    if (pSkip) {
        // The P_Skip zero rule: A or B missing, or either with index 0 and a zero vector.
        const auto zeroRef0 = [](const PartitionRecord* r) {
            uint32_t mv;
            std::memcpy(&mv, r->mvL0, 4);
            return r->refIdxL0 == 0 && mv == 0;
        };
        if (!a || !b || zeroRef0(a) || zeroRef0(b)) return;
    }
    const bool aOnly = a && !b && !cAvailable;
    MedianOfEntriesSse2(ctx, ctx->predState->parts[0], a ? *a : kUnavailableEntry,
                        b ? *b : kUnavailableEntry, c ? *c : kUnavailableEntry, aOnly, out, 0, 0);
}

void PredictMvTwoPartitionsSse2(SliceMbContext* ctx, uint32_t partition, int16_t out[4]) {
    const PartitionRecord* parts = ctx->predState->parts;
    const uint16_t shape = parts[0].shapeCode;
    partition &= 15;
    if ((shape != kShapeCode16x8 && shape != kShapeCode8x16) || partition > 1) {
        alignas(16) MvNeighbourSet set;
        GatherMvNeighbours(ctx, partition, ShapeOf(shape).size[partition][0], &set);
        Directional<true>(ctx, partition, set.available, set, out);
        return;
    }
    // The blocks the gathering takes for these four partitions: A, B, C and D in the left,
    // top, top-right and top-left macroblocks or the first partition.
    const SliceMbContextNeighbours& nb = ctx->nb;
    const PartitionRecord *a, *b, *c;
    bool cAvailable = true;
    if (partition == 0) {
        a = RecordOfMb(nb.left, 5);
        b = RecordOfMb(nb.top, 10);
        c = shape == kShapeCode16x8 ? RecordOfMb(nb.topRight, 10) : RecordOfMb(nb.top, 14);
        if (!c) {
            cAvailable = false;
            c = RecordOfMb(nb.topLeft, 15);
        }
    } else if (shape == kShapeCode16x8) {
        a = RecordOfMb(nb.left, 13);
        b = &parts[0];
        cAvailable = false;  // C lies in the macroblock to the right, not yet decoded
        c = RecordOfMb(nb.left, 7);
    } else {
        a = &parts[0];
        b = RecordOfMb(nb.top, 14);
        c = RecordOfMb(nb.topRight, 10);
        if (!c) {
            cAvailable = false;
            c = RecordOfMb(nb.top, 11);
        }
    }
    const bool aOnly = a && !b && !cAvailable;
    const EntryView view(a ? a : &kUnavailableEntry, b ? b : &kUnavailableEntry,
                         c ? c : &kUnavailableEntry);
    DirectionalOn<true>(ctx, partition, view, aOnly, out);
}

bool PSkipPredictsZero(const MvNeighbourSet& set) {
    auto zeroRef0 = [](const PartitionRecord& r) {
        return r.refIdxL0 == 0 && r.mvL0[0] == 0 && r.mvL0[1] == 0;
    };
    return set.available[0] == 0 || set.available[1] == 0 || zeroRef0(set.entry[0]) ||
           zeroRef0(set.entry[1]);
}

uint8_t RemapBlockFieldToFrame(int32_t index) { return ColBlockFieldToFrame[index]; }

uint8_t RemapBlockFrameToField(int32_t parity, int32_t block) {
    return ColBlockFrameToField[(parity & 1) * 16 + block];
}

uint8_t RemapBlockFieldToFrameByFlag(int32_t flags, int32_t block) {
    return ColBlockFieldToFrame[((flags >> 1) & 1) * 16 + block];
}

uint8_t BlockOffsetYOf(int32_t block) { return kBlock4x4PelY[block]; }

}  // namespace zx
