// OptimizedCabacDecoder in MBAFF frames: the neighbour records of the macroblocks of a pair
// (H.264 clauses 6.4.10 and 6.4.12.2, Table 6-4), mb_skip_flag, mb_field_decoding_flag and the
// hand-over of a finished pair's records.
#include <cstring>

#include "bitstream/cabac_opt.h"

namespace zx {

namespace {

inline bool IsFieldPair(const OptCabacMbState* r) { return (r->flags & kOptMbFieldPair) != 0; }

// Vertical mvd magnitudes (high halves of the packed |x| | |y| << 16) as a macroblock of the
// other kind sees them: doubled for a frame macroblock beside a field one (held at 32767, so
// that two still sum without carry; the contexts only compare sums with 2 and 32), halved for
// a field macroblock beside a frame one.
inline uint32_t ScaleAbsMvd(uint32_t packed, bool toFrame) {
    const uint32_t y = packed >> 16;
    uint32_t v = toFrame ? 2 * y : y >> 1;
    if (v > 0x7FFF) v = 0x7FFF;
    return (packed & 0xFFFF) | v << 16;
}

// A frame macroblock's reference-index condition on a field neighbour is refIdx > 1: halved,
// the records' test refIdx > 0 gives it (-1 stays -1).
inline int8_t ScaleRefIdx(int8_t r) { return static_cast<int8_t>(r >> 1); }

// The bottom-row view of a neighbour above whose mode differs from the current macroblock's.
const OptCabacMbState* MapTop(OptCabacEngine* e, const OptCabacMbState* src, bool curField) {
    if (!(src->flags & kOptMbAvailable) || IsFieldPair(src) == curField) return src;
    OptCabacMbState& t = e->mappedTop;
    t = *src;
    for (int i = 0; i < 4; ++i) {
        for (int x = 0; x < 2; ++x) t.absMvd[i][x] = ScaleAbsMvd(src->absMvd[i][x], !curField);
    }
    if (!curField) {
        for (int q = 0; q < 2; ++q) {
            for (int x = 0; x < 2; ++x) t.refIdx[q][x] = ScaleRefIdx(src->refIdx[q][x]);
        }
    }
    return &t;
}

// The right-column view of a left pair whose mode differs: for each 4x4 row r of the current
// macroblock, the macroblock of the pair and its row that hold the left neighbour (luma; the
// chroma rows follow from rows 0 and 2).
struct LeftRows {
    uint8_t mb[4];
    uint8_t row[4];
};
// [0] field macroblock, frame pair; [1] top and [2] bottom frame macroblock, field pair.
constexpr LeftRows kLeftRows[3] = {
    {{0, 0, 1, 1}, {0, 2, 0, 2}},
    {{0, 0, 0, 0}, {0, 0, 1, 1}},
    {{0, 0, 0, 0}, {2, 2, 3, 3}},
};

// luma4x4BlkIdx of the right column's block in row r, and the chroma AC bit of row r (of 2)
// of component c.
constexpr uint8_t kRightColumnBlk[4] = {5, 7, 13, 15};
inline int ChromaRightBit(int c, int r) { return 4 * c + 1 + 2 * r; }

const OptCabacMbState* MapLeft(OptCabacEngine* e, uint32_t bottom, bool curField) {
    const OptCabacMbState* pair = e->pairLeft;
    if (!(pair[0].flags & kOptMbAvailable)) return &pair[0];
    const bool leftField = IsFieldPair(&pair[0]);
    if (leftField == curField) return &pair[bottom];
    const LeftRows& map = kLeftRows[curField ? 0 : 1 + bottom];
    OptCabacMbState& v = e->mappedLeft;
    // The macroblock-level values (flags, patterns of chroma and DC, transform size) are those
    // of the neighbour of row 0, the pair's top macroblock in each case.
    v = pair[0];
    uint32_t luma = 0;
    uint32_t chroma = pair[0].chromaCbf & 0x300u;
    uint32_t cbpCond = pair[0].cbpCond & ~0x0Au;
    for (int r = 0; r < 4; ++r) {
        const OptCabacMbState& s = pair[map.mb[r]];
        const int row = map.row[r];
        luma |= ((s.lumaCbf >> kRightColumnBlk[row]) & 1u) << kRightColumnBlk[r];
        for (int x = 0; x < 2; ++x) v.absMvd[r][x] = ScaleAbsMvd(s.absMvd[row][x], !curField);
        if (r % 2 == 0) {
            // Rows 0 and 2 start the 8x8 rows and the chroma rows.
            const int q = r / 2;
            const int sq = row / 2;
            for (int x = 0; x < 2; ++x) {
                const int8_t ref = s.refIdx[sq][x];
                v.refIdx[q][x] = curField ? ref : ScaleRefIdx(ref);
            }
            cbpCond |= ((s.cbpCond >> (1 + 2 * sq)) & 1u) << (1 + 2 * q);
            for (int c = 0; c < 2; ++c) {
                chroma |= ((s.chromaCbf >> ChromaRightBit(c, sq)) & 1u) << ChromaRightBit(c, q);
            }
        }
    }
    v.lumaCbf = static_cast<uint16_t>(luma);
    v.chromaCbf = static_cast<uint16_t>(chroma);
    v.cbpCond = static_cast<uint8_t>(cbpCond);
    return &v;
}

// The macroblock-level source of the top neighbour (6.4.10.1 over Table 6-4).
const OptCabacMbState* TopSource(const OptCabacEngine* e, uint32_t pairX, uint32_t bottom,
                                 bool field) {
    const OptCabacMbState* above = &e->pairAbove[2 * pairX];
    if (bottom) return field ? &above[1] : &e->pairDoneTop[0];
    if (!field) return &above[1];
    return IsFieldPair(&above[0]) ? &above[0] : &above[1];
}

inline uint32_t SkipCond(const OptCabacMbState* r) {
    return (r->flags & (kOptMbAvailable | kOptMbSkipped)) == kOptMbAvailable ? 1u : 0u;
}

}  // namespace

OptCabacNeighbours MbaffNeighbours(OptCabacEngine* e, uint32_t pairX, uint32_t bottom,
                                   uint32_t field, bool perBlock) {
    const OptCabacMbState* top = TopSource(e, pairX, bottom, field != 0);
    if (!perBlock) {
        const OptCabacMbState* pair = e->pairLeft;
        const bool sameMode = IsFieldPair(&pair[0]) == (field != 0);
        return {top, &pair[sameMode ? bottom : 0]};
    }
    return {MapTop(e, top, field != 0), MapLeft(e, bottom, field != 0)};
}

uint8_t DecodeMbSkipFlagMbaff(OptimizedCabacDecoder* d, uint32_t pairX, uint32_t bottom,
                              uint32_t field) {
    OptCabacEngine* e = d->state->engine;
    if (pairX >= e->widthInMbs) pairX = e->widthInMbs - 1;
    const OptCabacNeighbours nb = MbaffNeighbours(e, pairX, bottom, field, false);
    const uint32_t inc = SkipCond(nb.left) + SkipCond(nb.top);
    const uint32_t bin = optcabac::Decision(e, &e->contexts[e->skipCtxOffset + inc]);
    if (bin) {
        e->lastQpDelta = 0;
        OptCabacMbState skipped{};
        skipped.flags = kOptMbAvailable | kOptMbSkipped;
        skipped.cbpCond = 0x0F;
        e->pairDoneTop[bottom] = skipped;
        e->pairDoneLeft[bottom] = skipped;
    }
    return static_cast<uint8_t>(bin);
}

uint8_t DecodeMbFieldFlagMbaff(OptimizedCabacDecoder* d, uint32_t pairX) {
    OptCabacEngine* e = d->state->engine;
    if (pairX >= e->widthInMbs) pairX = e->widthInMbs - 1;
    const auto cond = [](const OptCabacMbState& r) {
        return (r.flags & (kOptMbAvailable | kOptMbFieldPair)) ==
                       (kOptMbAvailable | kOptMbFieldPair)
                   ? 1u
                   : 0u;
    };
    const uint32_t inc = cond(e->pairLeft[0]) + cond(e->pairAbove[2 * pairX]);
    return static_cast<uint8_t>(optcabac::Decision(e, &e->contexts[70 + inc]));
}

uint8_t InferMbFieldFlagMbaff(const OptimizedCabacDecoder* d, uint32_t pairX) {
    const OptCabacEngine* e = d->state->engine;
    if (pairX >= e->widthInMbs) pairX = e->widthInMbs - 1;
    const OptCabacMbState* r = &e->pairLeft[0];
    if (!(r->flags & kOptMbAvailable)) r = &e->pairAbove[2 * pairX];
    return IsFieldPair(r) ? 1 : 0;
}

void FinishMbaffPair(OptimizedCabacDecoder* d, uint32_t pairX, uint32_t field) {
    OptCabacEngine* e = d->state->engine;
    if (pairX >= e->widthInMbs) pairX = e->widthInMbs - 1;
    const uint8_t mode = field ? kOptMbFieldPair : 0;
    for (int b = 0; b < 2; ++b) {
        OptCabacMbState& t = e->pairDoneTop[b];
        OptCabacMbState& l = e->pairDoneLeft[b];
        t.flags = static_cast<uint8_t>((t.flags & ~kOptMbFieldPair) | mode);
        l.flags = static_cast<uint8_t>((l.flags & ~kOptMbFieldPair) | mode);
        e->pairAbove[2 * pairX + b] = t;
        e->pairLeft[b] = l;
    }
    if (pairX + 1 == e->widthInMbs) {
        e->pairLeft[0].flags = 0;
        e->pairLeft[1].flags = 0;
    }
}

}  // namespace zx
