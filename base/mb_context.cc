// Neighbour derivation over the row buffers of macroblock context records, and their resets.
#include "base/mb_context.h"

#include <cstring>

#include "base/picture.h"
#include "base/simd.h"

namespace zx {
namespace {

// Addresses are compared in signed arithmetic: mbAddr - widthMbs is negative in the first row.
bool InSlice(int64_t addr, uint32_t sliceFirst) { return addr >= static_cast<int64_t>(sliceFirst); }

// Which neighbours of a macroblock outside MBAFF frames lie in the picture and the slice.
struct RowNeighbours {
    bool left, top, topRight, topLeft, previous;
};

RowNeighbours AvailableInRow(uint32_t sliceFirst, const SliceMbContext* ctx) {
    const uint32_t x = ctx->mbX;
    const int64_t w = ctx->widthMbs;
    const int64_t a = ctx->mbAddr;
    return {x > 0 && InSlice(a - 1, sliceFirst), InSlice(a - w, sliceFirst),
            x + 1 < w && InSlice(a - w + 1, sliceFirst), x > 0 && InSlice(a - w - 1, sliceFirst),
            InSlice(a - 1, sliceFirst)};
}

// The per-macroblock reset that every neighbour derivation ends with.
void ResetCurrentRecord(SliceMbContext* ctx) {
    MacroblockContextRecord* const rec = ctx->curRecord;
    std::memset(rec->blockCounts, 0, sizeof(rec->blockCounts));
    std::memset(rec->intraModes, kIntraModeResetByte, sizeof(rec->intraModes));
    std::memset(rec->intraModes2, kIntraModeResetByte, sizeof(rec->intraModes2));
    if (ctx->cabac && !ctx->cabacNoReset) ResetMbMotionFields(&rec->cabac);
}

// Of a neighbouring pair: its bottom record when it is a frame pair, else its top record.
MacroblockContextRecord* TopOrBottomByPairMode(MacroblockContextRecord* pairTop) {
    return pairTop->cabac.fieldMb ? pairTop : pairTop + 1;
}

}  // namespace

void ResetMbMotionFields(MbCabacFields* f) {
    f->skipped = 0;
    f->mbClass = 255;
    f->mbType = 255;
    f->intraChromaPredMode = 255;
    f->lumaCbp = 255;
    f->chromaCbp = 255;
    f->cbfMask = 0;
    // Vector stores: the string store a 128-byte memset becomes costs more to start than this.
    simd::ZeroBytes<sizeof(f->mvd)>(f->mvd);
    static_assert(sizeof(f->refIdx) == 32);
    const __m128i unused = _mm_set1_epi8(static_cast<char>(kRefIdxUnused));
    simd::Store16(f->refIdx[0], unused);
    simd::Store16(f->refIdx[1], unused);
    f->cabacMotion = nullptr;
    f->mbQpDelta = 0;
}

void ResetMbMotionToIntra(MacroblockContextRecord* rec) {
    ResetMbMotionFields(&rec->cabac);
    rec->cabac.cabacMotion = rec->motion;
}

void ResetMbContextRecord(int resetMotion, MacroblockContextRecord* rec) {
    std::memset(rec->blockCounts, 0, sizeof(rec->blockCounts));
    std::memset(rec->intraModes, kIntraModeResetByte, sizeof(rec->intraModes));
    std::memset(rec->intraModes2, kIntraModeResetByte, sizeof(rec->intraModes2));
    if (resetMotion) ResetMbMotionToIntra(rec);
}

void ResetMbContextRecords(uint32_t count, MacroblockContextRecord* first) {
    // motion is cleared first so that cabacMotion does not keep a list of an earlier slice.
    for (uint32_t i = 0; i < count; ++i) {
        first[i].motion = nullptr;
        ResetMbContextRecord(1, &first[i]);
    }
}

void SetMbNeighbours(uint32_t sliceFirst, MacroblockContextRecord* aboveRow,
                     MacroblockContextRecord* curRow, SliceMbContext* ctx) {
    // CurrMbAddr - k is in the slice when CurrMbAddr >= sliceFirst + k (64-bit: no wrap-around).
    const uint32_t x = ctx->mbX;
    const uint32_t w = ctx->widthMbs;
    const uint64_t a = ctx->mbAddr;
    const uint64_t first = sliceFirst;
    SliceMbContextNeighbours& nb = ctx->nb;
    nb.leftPairOther = nullptr;
    if (x > 0 && x + 1 < w && a >= first + w + 1) {
        // Most macroblocks: inside the row, with the row above in the slice from x - 1 on.
        nb.left = &curRow[x - 1];
        nb.top = &aboveRow[x];
        nb.topRight = &aboveRow[x + 1];
        nb.topLeft = &aboveRow[x - 1];
        nb.previous = nb.left;
        ResetCurrentRecord(ctx);
        return;
    }
    const bool previous = a >= first + 1;
    const bool hasLeft = x > 0;
    nb.left = hasLeft && previous ? &curRow[x - 1] : nullptr;
    nb.top = a >= first + w ? &aboveRow[x] : nullptr;
    nb.topRight = x + 1 < w && a + 1 >= first + w ? &aboveRow[x + 1] : nullptr;
    nb.topLeft = hasLeft && a >= first + w + 1 ? &aboveRow[x - 1] : nullptr;
    nb.previous = hasLeft ? nb.left : (previous ? &aboveRow[w - 1] : nullptr);
    ResetCurrentRecord(ctx);
}

void SetMbNeighboursMbaff(uint32_t sliceFirst, MacroblockContextRecord* aboveRow,
                          MacroblockContextRecord* curRow, SliceMbContext* ctx, uint32_t r) {
    const int64_t p = 2 * static_cast<int64_t>(ctx->widthMbs);
    const int64_t a = ctx->mbAddr;
    const int64_t first = sliceFirst;
    const uint32_t pairRec = r & ~1u;  // record of the current pair's top macroblock
    const bool bottom = (a & 1) != 0;

    // Most pairs lie inside the picture with every neighbouring pair in the slice. A frame pair
    // (coded so, or of unknown mode with a frame pair on its left) next to a frame pair has the
    // neighbours of a frame picture's macroblocks: whatever the pairs above are, the top
    // macroblock meets their bottom macroblocks, the bottom one its own pair's top.
    if (pairRec >= 2 && pairRec + 2 < p && (a & ~int64_t{1}) >= first + p + 2) {
        MacroblockContextRecord* const leftPair = &curRow[pairRec - 2];
        const uint8_t given = ctx->fieldMode;
        if (!leftPair->cabac.fieldMb &&
            (given == 1 || (given == 0 && (!bottom || ctx->inferredFieldMode == 1)))) {
            SliceMbContextNeighbours& nb = ctx->nb;
            ctx->inferredFieldMode = given == 0 ? 1 : 0;
            ctx->bottomField = 0;
            MacroblockContextRecord* const own = &curRow[pairRec];
            if (!bottom) {
                MacroblockContextRecord* const up = &aboveRow[pairRec];
                nb.left = leftPair;
                nb.leftPairOther = leftPair + 1;
                nb.top = up + 1;
                nb.topRight = up + 3;
                nb.topLeft = up - 1;
                nb.previous = own - 1;
            } else {
                nb.left = leftPair + 1;
                nb.leftPairOther = nullptr;
                nb.top = own;
                nb.topRight = nullptr;
                nb.topLeft = leftPair;
                nb.previous = own;
            }
            ResetCurrentRecord(ctx);
            return;
        }
    }

    MacroblockContextRecord* const above = a >= first + p ? &aboveRow[pairRec] : nullptr;
    MacroblockContextRecord* const aboveRight =
        (r < p - 2 && a >= first + p - 2) ? &aboveRow[pairRec + 2] : nullptr;
    MacroblockContextRecord* const aboveLeft =
        (r >= 2 && a >= first + p + 2) ? &aboveRow[pairRec - 2] : nullptr;
    const bool leftAvail = bottom ? (r > 2 && a > first + 2) : (r > 1 && a > first);
    MacroblockContextRecord* const left = leftAvail ? &curRow[pairRec - 2] : nullptr;

    uint8_t mode = ctx->fieldMode;
    if (mode != 0) {
        ctx->inferredFieldMode = 0;
    } else {
        if (!bottom) {
            uint8_t inferred = 1;
            if (left)
                inferred = static_cast<uint8_t>(1 + left->cabac.fieldMb);
            else if (above)
                inferred = static_cast<uint8_t>(1 + above->cabac.fieldMb);
            ctx->inferredFieldMode = inferred;
        }
        mode = ctx->inferredFieldMode;
    }
    const bool fieldPair = mode == 2;
    ctx->bottomField = (bottom && fieldPair) ? 1 : 0;

    SliceMbContextNeighbours& nb = ctx->nb;
    nb.leftPairOther = nullptr;
    if (!bottom) {
        nb.left = left;
        nb.leftPairOther = left ? left + 1 : nullptr;
        if (fieldPair) {
            nb.top = above ? TopOrBottomByPairMode(above) : nullptr;
            nb.topRight = aboveRight ? TopOrBottomByPairMode(aboveRight) : nullptr;
            nb.topLeft = aboveLeft ? TopOrBottomByPairMode(aboveLeft) : nullptr;
        } else {
            nb.top = above ? above + 1 : nullptr;
            nb.topRight = aboveRight ? aboveRight + 1 : nullptr;
            nb.topLeft = aboveLeft ? aboveLeft + 1 : nullptr;
        }
        if (!InSlice(a - 1, sliceFirst))
            nb.previous = nullptr;
        else
            nb.previous = r > 0 ? &curRow[r - 1] : &aboveRow[p - 1];
    } else {
        nb.previous = &curRow[pairRec];
        // The left pair's top serves the rows of both its macroblocks when its frame/field
        // mode differs from ours.
        const bool leftModeDiffers = left && (left->cabac.fieldMb != 0) != fieldPair;
        if (!left) {
            nb.left = nullptr;
        } else if (leftModeDiffers) {
            nb.left = left;
            nb.leftPairOther = left + 1;
        } else {
            nb.left = left + 1;
        }
        if (fieldPair) {
            nb.top = above ? above + 1 : nullptr;
            nb.topRight = aboveRight ? aboveRight + 1 : nullptr;
            nb.topLeft = aboveLeft ? aboveLeft + 1 : nullptr;
        } else {
            nb.top = &curRow[pairRec];
            nb.topRight = nullptr;
            nb.topLeft = left ? (left->cabac.fieldMb ? left + 1 : left) : nullptr;
        }
    }
    ResetCurrentRecord(ctx);
}

void SetEncoderMbNeighbours(uint32_t sliceFirst, MacroblockContextRecord* row,
                            SliceMbContext* ctx) {
    const uint32_t x = ctx->mbX;
    const uint32_t w = ctx->widthMbs;
    const RowNeighbours in = AvailableInRow(sliceFirst, ctx);
    SliceMbContextNeighbours& nb = ctx->nb;
    nb.left = in.left ? &row[x - 1] : nullptr;
    nb.top = in.top ? &row[x] : nullptr;
    nb.topRight = in.topRight ? &row[x + 1] : nullptr;
    nb.topLeft = in.topLeft ? &row[w] : nullptr;  // the saved record above the left neighbour
    if (in.previous)
        nb.previous = x > 0 ? &row[x - 1] : &row[w - 1];
    else
        nb.previous = nullptr;
    ResetCurrentRecord(ctx);
    if (ctx->cabac) ctx->curRecord->cabac.cabacMotion = ctx->curRecord->motion;
}

void LinkNeighbourContexts(uint32_t sliceFirst, MacroblockContextRecord scratch[4],
                           SliceMbContext* ctx) {
    const int64_t w = ctx->widthMbs;
    const int64_t a = ctx->mbAddr;
    const RowNeighbours in = AvailableInRow(sliceFirst, ctx);
    PartitionRecord* const* grid = ctx->picture->motion.motionGrid;
    const auto link = [&](int i, bool available, int64_t addr) -> MacroblockContextRecord* {
        if (!available) return nullptr;
        scratch[i].motion = grid[addr];
        return &scratch[i];
    };
    // `left` is set in every case: a link kept from the previous macroblock would make the last
    // macroblock of the row above the left neighbour of a row's first one.
    SliceMbContextNeighbours& nb = ctx->nb;
    nb.left = link(0, in.left, a - 1);
    nb.topLeft = link(3, in.topLeft, a - w - 1);
    nb.top = link(1, in.top, a - w);
    nb.topRight = link(2, in.topRight, a - w + 1);
}

void LinkUpperMbMotionInfo(uint32_t mbAddr, MacroblockContextRecord* records,
                           const SliceMbContext* ctx, uint32_t index, MbCabacFields* out[2]) {
    const uint64_t reach = static_cast<uint64_t>(mbAddr) + 2ull * ctx->widthMbs;
    out[1] = reach <= ctx->mbAddr ? &records[index].cabac : nullptr;
}

void SetMbContextPointers(MbInfo* info, MbPredState* pred, MacroblockContextRecord* rec,
                          MbCoeffLevels* coeffLevels, SliceMbContext* ctx) {
    ctx->mbInfo = info;
    ctx->predState = pred;
    ctx->curRecord = rec;
    ctx->coeffLevels = coeffLevels;
}

void ResetSliceMbContext(uint32_t ignored, uint32_t widthMbs, SliceMbContext* ctx) {
    (void)ignored;
    ctx->widthMbs = widthMbs;
    ctx->picture = nullptr;
    ctx->storagePartner = nullptr;
    ctx->deblockGrid = nullptr;
    ctx->refIdxMap = nullptr;
    ctx->refList0 = nullptr;
    ctx->refList1 = nullptr;
    ctx->refViews[0] = ctx->refViews[1] = nullptr;
    ctx->refMarking = nullptr;
    ctx->sliceType = 0;
    ctx->fieldPic = 0;
    ctx->bottomField = 0;
    ctx->fieldMode = 0;
    ctx->inferredFieldMode = 0;
    ctx->mbaffFrame = 0;
    ctx->entropyCodingMode = 0;
    ctx->cabac = 0;
    ctx->cabacNoReset = 0;
    ctx->mbInfo = nullptr;
    ctx->predState = nullptr;
    ctx->cabacDecoder = nullptr;
    std::memset(ctx->levelWeights, 16, sizeof(ctx->levelWeights));
    ctx->sliceStartWords[0] = 0;
    ctx->sliceStartWords[1] = kSliceStartMark;
    ctx->sliceStartWords[2] = 0;
}

}  // namespace zx
