/*
 * Derives reference indices, vectors and prediction codes for direct partitions. PrepareDirectMb
 * runs first for each macroblock and fills a DirectMbRefs, which the later calls read and also use
 * to cache results between partitions. DeriveDirectPartition then selects the co-located block and
 * follows either the spatial or the temporal path. The selection leaves ctx->colMotion pointing at
 * the co-located records, and the derivations read that pointer, so a selection for another block
 * must not come between the two. SpatialColZeroMask runs the spatial zero test for a whole
 * macroblock at once.
 */
#include "inter/direct.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/atomics.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/ref_index_map.h"
#include "base/ref_marking.h"

namespace zx {

namespace {

static_assert(kPoolNumberEntries == 256, "every 8-bit picture id has a table entry");
constexpr uint32_t kRefPicIdsList1 = 33;
constexpr uint32_t kRefListSlots = 34;

// Motion of a co-located macroblock that has none (intra, outside the grid, no picture).
struct IntraRecord {
    PartitionRecord record;
    IntraRecord() : record{} {
        record.refIdxL0 = kRefIdxUnused;
        record.refIdxL1 = kRefIdxUnused;
        record.shapeCode = kShapeCodeDefault;
    }
};
// One shared record with both reference indices unused. MotionAt returns it in place of null, so
// callers can read entry 0 without a test.
const IntraRecord kIntraMotion;

bool FieldCoded(const Picture* p) { return p && p->pictureBuffer.fieldBaseHeights; }
uint8_t FieldParity(const Picture* p) { return p ? p->pictureBuffer.ownParity : 0; }
// Unlike the two helpers above, this one reads p without a null test, so the caller must have
// checked the picture.
int32_t FieldPoc(const Picture* p, uint32_t bottom) { return bottom ? p->bottomPoc : p->topPoc; }

const PartitionRecord* MotionAt(const Picture* pic, uint32_t mbAddr) {
    if (!pic) return &kIntraMotion.record;
    const MbArenaSet& m = pic->motion;
    if (!m.motionGrid || mbAddr >= m.mbCount || !m.motionGrid[mbAddr]) return &kIntraMotion.record;
    return m.motionGrid[mbAddr];
}

uint8_t FieldCodeAt(const Picture* pic, uint32_t mbAddr) {
    return MotionAt(pic, mbAddr)[0].fieldCode;
}

// The co-located record covering block b of a macroblock's list.
const PartitionRecord& RecordOfBlock(const PartitionRecord* list, uint32_t b) {
    // The shape in entry 0 describes the whole macroblock and selects the table row that maps a
    // 4x4 block to its partition's record. A shape code outside the table falls back to the first
    // record.
    const uint16_t shape = list[0].shapeCode;
    if (shape >= kShapeCodeCount) return list[0];
    return list[PartitionShapeTable[shape].partIndex[b & 15]];
}

Picture* RefAt(Picture* const* list, uint32_t i) {
    return (list && i < kRefListSlots) ? list[i] : nullptr;
}

uint8_t PictureIdOf(const SliceMbContext* ctx, uint32_t list, uint32_t refIdx) {
    if (!ctx->refIdxMap) return 0;
    uint32_t i = refIdx;
    // Field macroblocks count fields, two for each map entry, so index 5 reads entry 2. The unused
    // index 32 is exempt, because halving would turn it into the valid entry 16. Each list has 33
    // entries, so the clamp keeps a large index in the last slot of its own list.
    if (ctx->fieldMode == 2 && i != kRefIdxUnused) i >>= 1;
    return ctx->refIdxMap[list * kRefPicIdsList1 + std::min<uint32_t>(i, kRefIdxUnused)];
}

// Division rounds -3 to -1, whereas an arithmetic right shift would give -2.
int16_t HalveTowardZero(int16_t v) { return static_cast<int16_t>(v / 2); }
// Doubling goes through the unsigned type so that a large vector wraps in 16 bits: 20000 becomes
// -25536.
int16_t Double16(int16_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v) * 2); }

void SplitMv(uint32_t word, int16_t mv[2]) { std::memcpy(mv, &word, 4); }

}  // namespace

const uint8_t DirectCornerBlock[16] = {0, 0, 0, 0, 5, 5, 5, 5, 10, 10, 10, 10, 15, 15, 15, 15};

void PrepareDirectMb(SliceMbContext* ctx, bool mbaff, DirectMbRefs* refs) {
    // These three resets drop what the previous macroblock left behind. The cached median and the
    // temporal memo depend on the macroblock, so keeping either would hand old motion to the new
    // one.
    refs->directZero = 0;
    refs->mvpReady = 0;
    refs->temporal.source = nullptr;
    // Temporal mode leaves refs->neighbours unwritten, so the spatial functions must not be called
    // with these refs.
    if (!ctx->predState->directSpatialMvPred) {
        refs->refL0 = 0;
        refs->refL1 = 0;
        return;
    }
    if (mbaff)
        GatherMvNeighboursMbaff(ctx, 0, 16, &refs->neighbours);
    else
        GatherMvNeighbours(ctx, 0, 16, &refs->neighbours);
    const PartitionRecord* e = refs->neighbours.entry;
    // MinPositive: unsigned comparison lets kRefIdxUnused lose to every real index.
    refs->refL0 = std::min({e[0].refIdxL0, e[1].refIdxL0, e[2].refIdxL0});
    refs->refL1 = std::min({e[0].refIdxL1, e[1].refIdxL1, e[2].refIdxL1});
    // No neighbour uses either list. The pair becomes (0, 0), which DirectPredCode reports as
    // bi-prediction, and directZero makes DeriveSpatialDirect keep both vectors at zero.
    if (refs->refL0 >= kRefIdxUnused && refs->refL1 >= kRefIdxUnused) {
        refs->refL0 = 0;
        refs->refL1 = 0;
        refs->directZero = 1;
    }
}

namespace {

// Frame macroblocks outside MBAFF pairs (Table 8-8's frame rows): one co-located macroblock
// for every block of the macroblock, and the block mapping of a field-coded co-located picture.
uint32_t FrameColocatedMb(const SliceMbContext* ctx, const Picture* col) {
    if (!FieldCoded(col)) return ctx->mbAddr;
    const uint32_t w = ctx->widthMbs;
    const uint32_t wd = std::max<uint32_t>(w, 1);
    // A field has half the macroblock rows of the frame, so two frame rows share one field row.
    // With w = 10, address 37 is row 3, column 7 and maps to 10 * (37 / 20) + 7 = 17, which is row
    // 1, column 7. wd keeps a zero width from dividing by zero.
    return w * (ctx->mbAddr / (2 * wd)) + ctx->mbAddr % wd;
}

uint32_t FrameColocatedBlock(const SliceMbContext* ctx, bool fieldColocated, uint32_t blk) {
    // The table has 16 entries for even macroblock rows followed by 16 for odd rows, since the two
    // rows cover different halves of the same field macroblock.
    return fieldColocated ? ColBlockFrameToField[(ctx->mbY & 1) * 16 + (blk & 15)] : blk;
}

}  // namespace

// Chooses by how the current macroblock and the co-located picture are coded. It starts from the
// same address and block and changes them where frame and field structure differ. By the tests
// below, fieldMode 1 is a frame macroblock and 2 a field macroblock of an MBAFF pair, and
// fieldCode classifies the co-located records in the same way.
ColocatedBlock SelectColocatedBlock(SliceMbContext* ctx, uint32_t blk) {
    blk &= 15;
    Picture* col = ctx->colPicture;
    const uint32_t mbAddr = ctx->mbAddr;
    const uint8_t mode = ctx->fieldMode;
    if (!ctx->fieldPic && mode == 0) {
        const ColocatedBlock out{col, FrameColocatedMb(ctx, col),
                                 FrameColocatedBlock(ctx, FieldCoded(col), blk)};
        ctx->colMotion = MotionAt(out.picture, out.mbAddr);
        return out;
    }
    const uint32_t w = ctx->widthMbs;
    const uint32_t lower = blk > 7 ? 1 : 0;
    const uint32_t frameToField = ColBlockFrameToField[(ctx->mbY & 1) * 16 + blk];
    // A field macroblock needs the co-located field of its own parity, given by the low address
    // bit. If that field is not the one at hand, its partner is used; without a partner the
    // picture stays as it is.
    if (mode == 2 && FieldCoded(col) && FieldParity(col) != (mbAddr & 1)) {
        if (Picture* partner = ColocatedPartner(ctx)) col = partner;
    }
    ColocatedBlock out{col, mbAddr, blk};
    const uint8_t f = FieldCodeAt(col, mbAddr);
    if (!col) {
        // No co-located picture: intra motion.
    } else if (ctx->fieldPic) {
        if (FieldCoded(col)) {
            // Field over field: same address and block.
        } else if (f == 0) {
            // A field macroblock spans two frame macroblock rows, and blocks 8 to 15 lie in the
            // lower one. With w = 10, address 13 (row 1, column 3) and block 9 give 20 * 1 + 3 +
            // 10 = 33, which is row 3, column 3.
            out.mbAddr = 2 * w * (mbAddr / std::max<uint32_t>(w, 1)) +
                         mbAddr % std::max<uint32_t>(w, 1) + w * lower;
            out.block = ColBlockFieldToFrame[blk];
        } else if (FieldCodeAt(col, 2 * mbAddr) == 1) {
            // In an MBAFF picture pair n holds addresses 2n and 2n + 1. For a pair of frame
            // macroblocks, the half of the field macroblock that holds the block decides which of
            // the two is read.
            out.mbAddr = 2 * mbAddr + lower;
            out.block = ColBlockFieldToFrame[blk];
        } else {
            // For a pair of field macroblocks, the current field's parity picks the member and the
            // block stays unchanged. The slice's own flag serves when no current picture is set.
            const uint32_t bottom =
                ctx->picture ? (ctx->picture->pictureBuffer.bottomField ? 1 : 0) : ctx->bottomField;
            out.mbAddr = 2 * mbAddr + bottom;
        }
    } else if (!FieldCoded(col)) {
        if (mode == 1 && f == 2) {
            // A frame macroblock over a field pair takes the field nearer in output order, and a
            // tie goes to the bottom field. With the current count 8, top 6 and bottom 9, the
            // distances are 2 and 1, so the bottom macroblock is chosen. The 64-bit operands keep
            // the differences from overflowing.
            const int64_t cur = ctx->currentPoc;
            const int64_t top = std::llabs(cur - col->topPoc);
            const int64_t bottom = std::llabs(cur - col->bottomPoc);
            out.mbAddr = (mbAddr & ~1u) + (top >= bottom ? 1 : 0);
            out.block = frameToField;
        } else if (mode == 2 && f == 1) {
            // The reverse case: a field macroblock covers both frame macroblocks of the pair,
            // upper blocks in the first and lower blocks in the second.
            out.mbAddr = (mbAddr & ~1u) + lower;
            out.block = ColBlockFieldToFrame[blk];
        }
    } else {
        // MBAFF over a field-coded picture: both members of pair n map to field macroblock n. A
        // field macroblock keeps its block number, while a frame macroblock needs the mapping from
        // frame to field.
        out.mbAddr = mbAddr / 2;
        if (mode == 1) out.block = frameToField;
    }
    ctx->colMotion = MotionAt(out.picture, out.mbAddr);
    return out;
}

uint32_t FetchColocatedMotion(SliceMbContext* ctx, const Picture* colPic, uint32_t colBlock,
                              uint32_t* mvCol, uint8_t* refIdxCol, uint8_t* altRef0,
                              Picture** refPicCol, uint32_t colMbAddr, uint8_t currentIsField) {
    const PartitionRecord* list = ctx->colMotion ? ctx->colMotion : &kIntraMotion.record;
    const PartitionRecord& c = RecordOfBlock(list, colBlock);
    const uint8_t fc = list[0].fieldCode;
    uint8_t id;
    // List 0 has priority, and list 1 is read when the block has no list-0 reference. id names the
    // referenced picture in the numbering used by the tables below.
    if (c.refIdxL0 != kRefIdxUnused) {
        std::memcpy(mvCol, c.mvL0, 4);
        *refIdxCol = c.refIdxL0;
        id = c.refPicIdL0;
    } else if (c.refIdxL1 != kRefIdxUnused) {
        std::memcpy(mvCol, c.mvL1, 4);
        *refIdxCol = c.refIdxL1;
        id = c.refPicIdL1;
    } else {
        *mvCol = 0;
        *refIdxCol = 0;
        *altRef0 = 0;
        // An intra block gives a zero vector and list-0 position 0. The reported picture is the
        // first reference, or its partner when a bottom field macroblock finds a parity-0 field in
        // that place.
        Picture* first = RefAt(ctx->refList0, 0);
        Picture* firstPartner = RefPartner(ctx, 0, 0);
        if (first && ctx->fieldMode == 2 && (ctx->mbAddr & 1) && FieldParity(first) == 0 &&
            firstPartner)
            first = firstPartner;
        *refPicCol = first;
        return 0;
    }
    // The tables have an entry for every id (pool number). The id is the co-located picture's
    // numbering: a record restarted for another picture since then is not its reference
    // (which left the lists: a damaged stream).
    {
        Picture* named = ctx->picIdToPicture ? ctx->picIdToPicture[id] : nullptr;
        if (named && colPic && LoadRelaxed(colPic->refSerialByPoolNumber[id]) != named->serial) {
            *refPicCol = nullptr;
            return kRefIdxUnused;
        }
        if (ctx->picIdToPicture) *refPicCol = named;
        // An odd index from a field pair refers to the field of opposite parity, so the partner
        // table is consulted. FieldCoded accepts null, so an unnamed picture selects the frame
        // table.
        const bool partner = currentIsField && fc == 2 && (*refIdxCol & 1) &&
                             FieldCoded(*refPicCol) && (colMbAddr & 1) == 0;
        const uint8_t* alt = partner ? ctx->picIdToRef0Partner : ctx->picIdToRef0Frame;
        if (alt) *altRef0 = alt[id];
        if (ctx->picIdToRef0) return ctx->picIdToRef0[id];
    }
    if (ctx->refIdxMap) {
        // Without the direct table, list 0 is searched for the id and the lowest matching index
        // wins. The cap of 32 keeps the search inside list 0's part of the map.
        const uint32_t n = std::min<uint32_t>(ctx->refCount0, kRefIdxUnused);
        for (uint32_t i = 0; i < n; ++i) {
            if (ctx->refIdxMap[i] == id) return i;
        }
    }
    return kRefIdxUnused;
}

Status DeriveTemporalDirect(SliceMbContext* ctx, uint32_t partIndex, uint32_t colBlock,
                            int16_t mvOut[4], Picture* colPic, uint32_t colMbAddr) {
    const Picture* current = ctx->picture;
    const uint8_t currentIsField = current ? current->fieldFlag : ctx->fieldPic;
    uint32_t mvColWord = 0;
    uint8_t refIdxCol = 0;
    // 255 is above every usable index, so the altRef0 test further down fails unless the lookup
    // stored a value.
    uint8_t altRef0 = 255;
    Picture* refPicCol = nullptr;
    uint32_t r = FetchColocatedMotion(ctx, colPic, colBlock, &mvColWord, &refIdxCol, &altRef0,
                                      &refPicCol, colMbAddr, currentIsField);
    // A co-located reference missing from list 0 only comes from a damaged stream: predict
    // from the first reference instead of an empty list slot.
    if (r >= kRefIdxUnused) r = 0;
    const uint8_t fc = ctx->colMotion ? ctx->colMotion[0].fieldCode : 0;
    const uint8_t mode = ctx->fieldMode;
    const uint32_t bottomMb = ctx->mbAddr & 1;
    Picture* pic0 = RefAt(ctx->refList0, r);
    Picture* pic1 = RefAt(ctx->refList1, 0);
    // pic0Index stays the list position of pic0 for the long-term query. refIdxL0 may become a
    // field index, which has another scale.
    uint32_t pic0Index = r;

    uint32_t refIdxL0 = r;
    if (mode == 2 && (FieldCoded(colPic) || fc == 2)) {
        // Field macroblocks address fields, two per list entry. From a field pair the low bit of
        // refIdxCol carries over. From a field picture the bit is 0 if the reference has this
        // macroblock's parity and 1 otherwise, so r = 1 with opposite parity gives index 3.
        const uint32_t bit = fc == 2 ? (refIdxCol & 1u) : (FieldParity(refPicCol) != bottomMb);
        refIdxL0 = 2 * r + bit;
    } else if (mode == 2 && fc == 1) {
        refIdxL0 = 2 * r;
    } else if (currentIsField && fc == 2 && (refIdxCol & 1)) {
        if (!FieldCoded(refPicCol)) {
            refIdxL0 = r + 1;
        } else if (altRef0 < kRefIdxUnused) {
            refIdxL0 = altRef0;
            pic0 = RefAt(ctx->refList0, altRef0);
            pic0Index = altRef0;
        }
    }
    refIdxL0 &= 0xFF;

    int16_t mvCol[2];
    SplitMv(mvColWord, mvCol);
    // Only the vertical component is adjusted, because neighbouring lines of a field lie two frame
    // lines apart. A frame value of -3 becomes -1 in field units, and a field value of 5 becomes
    // 10 in frame units.
    if (ctx->colStructure == 1 && fc != 2) mvCol[1] = HalveTowardZero(mvCol[1]);
    if (ctx->colStructure == 2 && mode != 2) mvCol[1] = Double16(mvCol[1]);
    if (mode == 2 && fc == 1) mvCol[1] = HalveTowardZero(mvCol[1]);
    if (mode == 1 && fc == 2) mvCol[1] = Double16(mvCol[1]);

    // These values stand if a picture is absent, the list-0 reference is long-term or the two
    // references have equal order counts: list 0 takes the co-located vector unscaled and list 1
    // takes zero.
    int16_t mvL0[2] = {mvCol[0], mvCol[1]};
    int16_t mvL1[2] = {0, 0};
    if (pic0 && pic1) {
        int32_t td;
        int32_t tb;
        if (mode == 2) {
            // An even field index means the same parity as the current macroblock and an odd one
            // the opposite. A bottom macroblock with index 3 gives q = 0, the top field. The
            // list-1 index is 0, so that picture's field has the macroblock's own parity.
            const uint32_t q = bottomMb ^ (refIdxL0 & 1);
            const int32_t poc0 = FieldPoc(pic0, q);
            td = FieldPoc(pic1, bottomMb) - poc0;
            tb = CurrentFieldPoc(ctx, bottomMb) - poc0;
        } else {
            td = pic1->poc - pic0->poc;
            tb = ctx->currentPoc - pic0->poc;
        }
        // The td test guards the division below, and clamping cannot turn a nonzero td into 0.
        // With td = 8 and tb = 4, tx is 16388 / 8 = 2048 and scale is (8192 + 32) >> 6 = 128, or
        // one half. A component of 10 then gives 5 for list 0 and 5 - 10 = -5 for list 1.
        if (!RefIsLongTerm(ctx, 0, pic0Index) && td != 0) {
            td = std::clamp(td, -128, 127);
            tb = std::clamp(tb, -128, 127);
            const int32_t tx = (16384 + std::abs(td / 2)) / td;
            const int32_t scale = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
            for (int k = 0; k < 2; ++k) {
                mvL0[k] = static_cast<int16_t>((scale * mvCol[k] + 128) >> 8);
                mvL1[k] = static_cast<int16_t>(mvL0[k] - mvCol[k]);
            }
        }
    }

    PartitionRecord& part = ctx->predState->parts[partIndex & 15];
    part.refIdxL1 = 0;
    part.refIdxL0 = static_cast<uint8_t>(refIdxL0);
    // PictureIdOf halves a field index itself, so the index is passed here as stored.
    part.refPicIdL0 = PictureIdOf(ctx, 0, refIdxL0);
    part.refPicIdL1 = PictureIdOf(ctx, 1, 0);
    mvOut[0] = mvL0[0];
    mvOut[1] = mvL0[1];
    mvOut[2] = mvL1[0];
    mvOut[3] = mvL1[1];
    return Status::kOk;
}

namespace {

// colZeroFlag of block b of the co-located macroblock (refList1[0] short-term).
bool ColZeroAt(const PartitionRecord* colMotion, uint32_t b) {
    const PartitionRecord& c = RecordOfBlock(colMotion ? colMotion : &kIntraMotion.record, b);
    auto small = [](const int16_t mv[2]) {
        return mv[0] >= -1 && mv[0] <= 1 && mv[1] >= -1 && mv[1] <= 1;
    };
    // Once list 0 is used it alone decides: index 1 there gives false even if list 1 has index 0.
    // Both components must lie in -1..1, so (1, -1) passes and (2, 0) does not.
    if (c.refIdxL0 == 0) return small(c.mvL0);
    if (c.refIdxL0 == kRefIdxUnused && c.refIdxL1 == 0) return small(c.mvL1);
    return false;
}

// The (corner) block whose co-located block stands for direct partition p.
uint32_t DirectBlockOf(const MbPredState* ps, uint32_t p) {
    // The shape is read from partition 0, so it must be set before any direct partition is
    // derived. With 8x8 inference the first block moves to its quadrant's corner, for example 6 to
    // 5.
    const uint16_t shape = ps->parts[0].shapeCode;
    const uint32_t blk =
        PartitionShapeTable[shape < kShapeCodeCount ? shape : 0].firstBlock[p & 15] & 15;
    return ps->direct8x8Inference ? DirectCornerBlock[blk] : blk;
}

}  // namespace

const int16_t* SpatialDirectMvp(SliceMbContext* ctx, uint32_t partIndex, DirectMbRefs& refs,
                                MvMedianFn median) {
    if (!refs.mvpReady) {
        PartitionRecord& part = ctx->predState->parts[partIndex & 15];
        // The reference indices go in before the median call because it predicts for the pair
        // stored in the partition. The vectors are cleared first, and later partitions get the
        // kept result without another call.
        part.refIdxL0 = refs.refL0;
        part.refIdxL1 = refs.refL1;
        refs.mvp[0] = refs.mvp[1] = refs.mvp[2] = refs.mvp[3] = 0;
        median(ctx, partIndex, refs.neighbours.available, refs.neighbours, refs.mvp, 0, 0);
        refs.mvpReady = 1;
    }
    return refs.mvp;
}

void DeriveSpatialDirect(SliceMbContext* ctx, uint32_t partIndex, uint32_t colBlock,
                         DirectMbRefs& refs, MvMedianFn median, int16_t mvOut[4]) {
    PartitionRecord& part = ctx->predState->parts[partIndex & 15];
    part.refIdxL0 = refs.refL0;
    part.refIdxL1 = refs.refL1;
    mvOut[0] = mvOut[1] = mvOut[2] = mvOut[3] = 0;
    if (refs.directZero) return;
    // The long-term test comes first, so the co-located motion is not read when the list-1 picture
    // is long-term. DeriveDirectPartition relies on this, as it makes no selection in that case.
    const bool colZero = !RefIsLongTerm(ctx, 1, 0) && ColZeroAt(ctx->colMotion, colBlock);
    // A zero co-located block suppresses the vector for reference index 0 alone; index 1 still
    // takes the median. Skipped lists keep the zeros written above, and when both are skipped the
    // median is not computed.
    const bool skipL0 = refs.refL0 >= kRefIdxUnused || (refs.refL0 == 0 && colZero);
    const bool skipL1 = refs.refL1 >= kRefIdxUnused || (refs.refL1 == 0 && colZero);
    if (skipL0 && skipL1) return;
    // The median predicts each list from the macroblock's neighbours and pair alone.
    const int16_t* mvp = SpatialDirectMvp(ctx, partIndex, refs, median);
    if (!skipL0) std::memcpy(mvOut, mvp, 4);
    if (!skipL1) std::memcpy(mvOut + 2, mvp + 2, 4);
}

uint32_t SpatialColZeroMask(SliceMbContext* ctx, uint32_t n) {
    if (RefIsLongTerm(ctx, 1, 0)) return 0;
    const MbPredState* ps = ctx->predState;
    n = n < 16 ? n : 16;
    uint32_t mask = 0;
    if (ctx->fieldPic || ctx->fieldMode != 0) {
        for (uint32_t p = 0; p < n; ++p) {
            // Here the co-located macroblock can change from block to block, so each partition
            // makes its own selection. colMotion must be tested before the next pass replaces it.
            const ColocatedBlock col = SelectColocatedBlock(ctx, DirectBlockOf(ps, p));
            mask |= static_cast<uint32_t>(ColZeroAt(ctx->colMotion, col.block)) << p;
        }
        return mask;
    }
    // A frame macroblock outside MBAFF pairs: one co-located macroblock, and one test when
    // that macroblock is a single partition.
    const Picture* col = ctx->colPicture;
    const PartitionRecord* m = MotionAt(col, FrameColocatedMb(ctx, col));
    ctx->colMotion = m;
    // One record covers all blocks, so a single test fills the mask: n = 4 gives binary 1111. n is
    // at most 16, which keeps the shift in range.
    if (m[0].shapeCode == kShapeCode16x16 || m[0].shapeCode >= kShapeCodeDefault)
        return ColZeroAt(m, 0) ? (1u << n) - 1 : 0;
    const bool fieldColocated = FieldCoded(col);
    for (uint32_t p = 0; p < n; ++p) {
        const uint32_t b = FrameColocatedBlock(ctx, fieldColocated, DirectBlockOf(ps, p));
        mask |= static_cast<uint32_t>(ColZeroAt(m, b)) << p;
    }
    return mask;
}

uint8_t DirectPredCode(const DirectMbRefs& refs) {
    // Relies on PrepareDirectMb having replaced a pair with both lists unused by (0, 0); otherwise
    // such a pair would be reported as list 1.
    if (refs.refL0 >= kRefIdxUnused) return kPredL1;
    if (refs.refL1 >= kRefIdxUnused) return kPredL0;
    return kPredBi;
}

void DeriveDirectPartition(SliceMbContext* ctx, uint32_t partIndex, DirectMbRefs& refs,
                           MvMedianFn median, int16_t mvOut[4]) {
    MbPredState* ps = ctx->predState;
    if (ps->directSpatialMvPred) {
        // With a long-term first list-1 picture colZeroFlag is 0 (H.264 clause 8.4.1.2.2): the
        // co-located motion is not read, and nothing waits for it (another picture in flight
        // may still be writing it).
        const uint32_t colBlock =
            RefIsLongTerm(ctx, 1, 0)
                ? 0
                : SelectColocatedBlock(ctx, DirectBlockOf(ps, partIndex)).block;
        DeriveSpatialDirect(ctx, partIndex, colBlock, refs, median, mvOut);
    } else {
        const ColocatedBlock col = SelectColocatedBlock(ctx, DirectBlockOf(ps, partIndex));
        const PartitionRecord* source =
            &RecordOfBlock(ctx->colMotion ? ctx->colMotion : &kIntraMotion.record, col.block);
        TemporalDirectMemo& memo = refs.temporal;
        PartitionRecord& part = ps->parts[partIndex & 15];
        // The record address is not enough as a key, because kIntraMotion serves many macroblocks.
        // Picture and address must match too. On a hit the partition still needs its own indices
        // and ids, which DeriveTemporalDirect would have written.
        if (memo.source == source && memo.picture == col.picture && memo.mbAddr == col.mbAddr) {
            part.refIdxL1 = 0;
            part.refIdxL0 = memo.refIdxL0;
            part.refPicIdL0 = memo.refPicIdL0;
            part.refPicIdL1 = memo.refPicIdL1;
            std::memcpy(mvOut, memo.mv, sizeof memo.mv);
        } else {
            (void)DeriveTemporalDirect(ctx, partIndex, col.block, mvOut, col.picture, col.mbAddr);
            memo.source = source;
            memo.picture = col.picture;
            memo.mbAddr = col.mbAddr;
            std::memcpy(memo.mv, mvOut, sizeof memo.mv);
            memo.refIdxL0 = part.refIdxL0;
            memo.refPicIdL0 = part.refPicIdL0;
            memo.refPicIdL1 = part.refPicIdL1;
        }
    }
    ps->parts[partIndex & 15].predCode = DirectPredCode(refs);
}

}  // namespace zx
