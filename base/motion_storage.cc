/*
 * Moves a macroblock's partition records from the slice context into the picture's arena and
 * points the motion grid, and for partitioned macroblocks the deblocking grid, at the stored copy.
 * The commit entry points differ in which list they read, which row they use and whether a context
 * record is relinked, but they share CommitToPicture and, below it, StoreMotion. If the arena
 * cannot supply memory, the grids get a default record, so later readers still find valid motion.
 * The remaining functions fill or clear single records of a list before it is committed.
 */
#include "base/motion_storage.h"

#include <emmintrin.h>

#include <cstring>

#include "base/partition_setup.h"
#include "base/picture.h"

namespace zx {

namespace {

// Entries 0..31 serve reference indices and entry 32 serves kRefIdxUnused, so an unused list can
// be looked up without a special case. List 1 starts at entry 33.
constexpr uint32_t kRefIdxMapListEntries = 33;

template <bool kSse2>
void CopyPartitionRecords(PartitionRecord* dst, const PartitionRecord* src, uint32_t count) {
    // The decoder builds the list in the arena space it reserved: nothing to move.
    if (dst == src) return;
    if constexpr (kSse2) {
        for (uint32_t i = 0; i < count; ++i) simd::Store16(dst + i, simd::Load16(src + i));
    } else {
        std::memcpy(dst, src, count * sizeof(PartitionRecord));
    }
}

template <bool kSse2>
void CopyContextRecord(MacroblockContextRecord* dst, const MacroblockContextRecord* src) {
    if constexpr (kSse2) {
        auto* d = reinterpret_cast<uint8_t*>(dst);
        const auto* s = reinterpret_cast<const uint8_t*>(src);
        // The record size rounded down to 16 bytes; the memcpy below takes the tail. A 40-byte
        // record would go as two vectors and 8 bytes, so the record may change size without writes
        // past its end.
        constexpr size_t kWhole = sizeof(MacroblockContextRecord) & ~size_t{15};
        for (size_t i = 0; i < kWhole; i += 16) simd::Store16(d + i, simd::Load16(s + i));
        std::memcpy(d + kWhole, s + kWhole, sizeof(MacroblockContextRecord) - kWhole);
    } else {
        std::memcpy(dst, src, sizeof *dst);
    }
}

// Guards the index into defaultRecordByField: an unknown field code selects the default record of
// code 0.
uint8_t SafeFieldCode(uint8_t fieldCode) { return fieldCode < kFieldCodeCount ? fieldCode : 0; }

// Inlined into the per-macroblock commit, where most of its arguments are already in
// registers and the geometry checks fold into the caller's.
template <bool kSse2>
[[gnu::always_inline]] inline PartitionRecord* StoreMotion(
    MbArenaSet* m, uint32_t mbAddr, uint32_t mbX, uint32_t mbY, uint32_t arenaIndex,
    const PartitionRecord* parts, uint32_t count, const BlockMotionGrid* grid, uint8_t fieldCode) {
    // Geometry outside the picture touches nothing.
    if (count == 0 || count > kArenaMaxUnitsPerAlloc || mbAddr >= m->mbCount || mbX >= m->mbWidth ||
        (static_cast<uint64_t>(mbY) + 1) * m->mbWidth > m->mbCount) {
        // The row test is done in 64 bits so that a huge mbY cannot wrap. With mbWidth 120 and
        // mbCount 8160, row 67 passes (68 x 120 = 8160) and row 68 is rejected (8280).
        return nullptr;
    }
    // Stays null for an arena index out of range as well as for an exhausted arena, so both end in
    // the fallback below.
    PartitionRecord* stored = nullptr;
    if (arenaIndex < m->arenaCount) {
        MbArena* arena = m->arenas[arenaIndex];
        if constexpr (kSse2) {
            stored = static_cast<PartitionRecord*>(MbArenaReserve(arena));
            if (stored) {
                CopyPartitionRecords<true>(stored, parts, count);
                (void)MbArenaAlloc(arena, count);
            }
        } else {
            stored = static_cast<PartitionRecord*>(MbArenaAlloc(arena, count));
            if (stored) CopyPartitionRecords<false>(stored, parts, count);
        }
    }
    if (!stored) {
        // Nothing of the macroblock may point at a list that was not stored.
        PartitionRecord* fallback = m->defaultRecordByField[SafeFieldCode(fieldCode)];
        m->motionGrid[mbAddr] = fallback;
        LinkDeblockGridUniform(grid, m->mbWidth, mbX, mbY, fallback);
        // Null tells the caller that the list was not stored, although both grids now hold the
        // usable fallback.
        return nullptr;
    }
    // Set on the copy after the move, because the caller's list need not carry the field code. It
    // must come before the list is used through the grids.
    stored[0].fieldCode = fieldCode;
    m->motionGrid[mbAddr] = stored;
    const uint16_t shape = stored[0].shapeCode;
    // A single record covers all sixteen blocks whatever its shape code says. A code of 260 or
    // more would index past PartitionShapeTable, so it is linked uniformly too, to the first
    // record.
    if (count == 1 || shape >= kShapeCodeCount) {
        LinkDeblockGridUniform(grid, m->mbWidth, mbX, mbY, stored);
    } else {
        LinkDeblockGridShape(grid, m->mbWidth, mbX, mbY, stored,
                             PartitionShapeTable[shape].rasterOffset, count);
    }
    return stored;
}

// The motion of the current macroblock into the picture: the list, or the default record of
// the field-mode byte for a macroblock without partitions.
template <bool kSse2>
PartitionRecord* CommitToPicture(SliceMbContext* ctx, const PartitionRecord* list, uint32_t mbY,
                                 uint32_t arenaIndex, PartitionRecord** linked) {
    *linked = nullptr;
    // Null in *linked means no motion to point at; the return value separately reports whether the
    // commit succeeded.
    if (!ctx->picture) return nullptr;
    MbArenaSet* m = &ctx->picture->motion;
    const MbPredState* ps = ctx->predState;
    const uint32_t mbAddr = ctx->mbAddr;
    if (ps && ps->partCount) {
        PartitionRecord* r = StoreMotion<kSse2>(m, mbAddr, ctx->mbX, mbY, arenaIndex, list,
                                                ps->partCount, ctx->deblockGrid, ctx->fieldMode);
        // After an arena failure r is null but the grid entry already holds the default record, so
        // *linked takes it from there. The bounds test keeps that read inside the grid when
        // StoreMotion rejected mbAddr.
        if (mbAddr < m->mbCount) *linked = r ? r : m->motionGrid[mbAddr];
        return r;
    }
    // No partitions: one grid entry is set to a shared default record, and neither the arena nor
    // the deblocking grid is touched. Shared records must not be written through this pointer.
    if (mbAddr >= m->mbCount) return nullptr;
    PartitionRecord* r = m->defaultRecordByField[SafeFieldCode(ctx->fieldMode)];
    m->motionGrid[mbAddr] = r;
    *linked = r;
    return r;
}

// The CABAC part keeps its own copy of the motion pointer, so both have to change together or
// CABAC context derivation would read the old list.
void LinkRecordMotion(const SliceMbContext* ctx, MacroblockContextRecord* rec,
                      PartitionRecord* motion) {
    rec->motion = motion;
    if (ctx->cabac) rec->cabac.cabacMotion = motion;
}

// Prefers the list the current record points at, and falls back to the MbPredState list. Null is
// possible only without a predState, and CommitToPicture then takes the default path and never
// reads the list.
const PartitionRecord* CurrentList(const SliceMbContext* ctx) {
    if (ctx->curRecord && ctx->curRecord->motion) return ctx->curRecord->motion;
    return ctx->predState ? ctx->predState->parts : nullptr;
}

// The list is picked before the commit, since relinking replaces the record's motion pointer with
// the stored copy, the default record or null.
PartitionRecord* CommitAtRow(SliceMbContext* ctx, uint32_t mbY, uint32_t arenaIndex) {
    PartitionRecord* linked;
    PartitionRecord* r = CommitToPicture<false>(ctx, CurrentList(ctx), mbY, arenaIndex, &linked);
    if (ctx->curRecord) LinkRecordMotion(ctx, ctx->curRecord, linked);
    return r;
}

template <bool kSse2>
PartitionRecord* SaveRecord(SliceMbContext* ctx, MacroblockContextRecord* row,
                            uint32_t arenaIndex) {
    const uint32_t x = ctx->mbX;
    // row[x] still holds the macroblock above, which is the top-left neighbour of the next one, so
    // it is saved in the extra entry at row[widthMbs] before being overwritten. The row therefore
    // needs widthMbs + 1 entries.
    if (ctx->nb.top) CopyContextRecord<kSse2>(&row[ctx->widthMbs], &row[x]);
    // The current record may already live in the row, and then there is nothing to copy.
    if (ctx->curRecord != &row[x]) CopyContextRecord<kSse2>(&row[x], ctx->curRecord);
    const PartitionRecord* list =
        row[x].motion ? row[x].motion : (ctx->predState ? ctx->predState->parts : nullptr);
    PartitionRecord* linked;
    PartitionRecord* r = CommitToPicture<kSse2>(ctx, list, ctx->mbY, arenaIndex, &linked);
    // Only the row's record is relinked; a current record held elsewhere keeps its own motion
    // pointer.
    LinkRecordMotion(ctx, &row[x], linked);
    return r;
}

uint8_t MappedPictureId(const SliceMbContext* ctx, int list, uint8_t refIdx) {
    if (!ctx->refIdxMap) return 0;
    uint32_t i = refIdx;
    // In a field macroblock two field indices share one frame entry: list 1, index 5 gives 5 >> 1
    // = 2, entry 33 + 2 = 35. The unused index 32 is exempt, because halving it would land on the
    // real entry 16.
    if (ctx->fieldMode == 2 && i != kRefIdxUnused) i >>= 1;
    // Larger indices are clamped to the last entry, keeping the lookup inside its own list.
    if (i >= kRefIdxMapListEntries) i = kRefIdxMapListEntries - 1;
    return ctx->refIdxMap[list * kRefIdxMapListEntries + i];
}

// Writes both components at once; on x86 the low half lands in x, so 0xFFFC0008 gives x = 8, y =
// -4.
void SetMv(int16_t mv[2], uint32_t word) { std::memcpy(mv, &word, 4); }

}  // namespace

PartitionRecord* StoreMacroblockMotion(MbArenaSet* motion, uint32_t mbAddr, uint32_t mbX,
                                       uint32_t mbY, uint32_t arenaIndex,
                                       const PartitionRecord* parts, uint32_t count,
                                       const BlockMotionGrid* deblockGrid, uint8_t fieldCode) {
    return StoreMotion<false>(motion, mbAddr, mbX, mbY, arenaIndex, parts, count, deblockGrid,
                              fieldCode);
}

PartitionRecord* StoreMacroblockMotionEnc(MbArenaSet* motion, uint32_t mbAddr, uint32_t mbX,
                                          uint32_t mbY, uint32_t arenaIndex,
                                          const PartitionRecord* parts, uint32_t count,
                                          const BlockMotionGrid* deblockGrid, uint8_t fieldCode) {
    return StoreMacroblockMotion(motion, mbAddr, mbX, mbY, arenaIndex, parts, count, deblockGrid,
                                 fieldCode);
}

PartitionRecord* CommitMbMotion(SliceMbContext* ctx, uint32_t arenaIndex) {
    return CommitAtRow(ctx, ctx->mbY, arenaIndex);
}

PartitionRecord* CommitMbMotionMbaff(SliceMbContext* ctx, uint32_t arenaIndex) {
    return CommitAtRow(ctx, ctx->mbYMbaff, arenaIndex);
}

// Reads the MbPredState list even when the current record points at another one, and drops the
// linked pointer since no record is updated.
PartitionRecord* StoreMacroblockMotionFromContext(SliceMbContext* ctx, uint32_t /*ignored*/,
                                                  uint32_t arenaIndex) {
    PartitionRecord* linked;
    const PartitionRecord* list = ctx->predState ? ctx->predState->parts : nullptr;
    return CommitToPicture<false>(ctx, list, ctx->mbY, arenaIndex, &linked);
}

PartitionRecord* SaveMbContextRecordPlain(SliceMbContext* ctx, MacroblockContextRecord* row,
                                          uint32_t arenaIndex) {
    return SaveRecord<false>(ctx, row, arenaIndex);
}

PartitionRecord* SaveMbContextRecordSse2(SliceMbContext* ctx, MacroblockContextRecord* row,
                                         uint32_t arenaIndex) {
    return SaveRecord<true>(ctx, row, arenaIndex);
}

PartitionRecord* SaveMbContextRecord(SliceMbContext* ctx, MacroblockContextRecord* row,
                                     uint32_t arenaIndex) {
    return Pick(kSaveMbContextRecordPair)(ctx, row, arenaIndex);
}

// Leaves the prediction code and the vector of an unused list as they were, so readers must check
// the reference index before using a vector.
void StorePartitionMotion(SliceMbContext* ctx, uint32_t mvL0, uint32_t mvL1, uint8_t predCode,
                          uint8_t refIdxL0, uint8_t refIdxL1, uint32_t partition) {
    if (!ctx->curRecord || !ctx->curRecord->motion || partition >= 16) return;
    PartitionRecord& p = ctx->curRecord->motion[partition];
    switch (predCode) {
        case kPredL0:
            SetMv(p.mvL0, mvL0);
            p.refIdxL0 = refIdxL0;
            p.refIdxL1 = kRefIdxUnused;
            p.refPicIdL0 = MappedPictureId(ctx, 0, refIdxL0);
            p.refPicIdL1 = 0;
            break;
        case kPredL1:
            SetMv(p.mvL1, mvL1);
            p.refIdxL1 = refIdxL1;
            p.refIdxL0 = kRefIdxUnused;
            p.refPicIdL0 = 0;
            p.refPicIdL1 = MappedPictureId(ctx, 1, refIdxL1);
            break;
        case kPredBi:
            SetMv(p.mvL0, mvL0);
            SetMv(p.mvL1, mvL1);
            p.refIdxL0 = refIdxL0;
            p.refIdxL1 = refIdxL1;
            p.refPicIdL0 = MappedPictureId(ctx, 0, refIdxL0);
            p.refPicIdL1 = MappedPictureId(ctx, 1, refIdxL1);
            break;
        default:
            break;
    }
}

void StoreCodedPartitionMotion(SliceMbContext* ctx, uint32_t mvL0, uint32_t mvL1, uint8_t predCode,
                               uint8_t refIdxL0, uint8_t refIdxL1, uint32_t partition) {
    if (predCode < kPredL0 || predCode > kPredBi || !ctx->curRecord || !ctx->curRecord->motion)
        return;
    PartitionRecord& p = ctx->curRecord->motion[partition & 15];
    // The guard above admits only codes 4, 5 and 6, so "not L1" means L0 or Bi and "not L0" means
    // L1 or Bi. This relies on the three codes staying adjacent in PredCode.
    const bool l0 = predCode != kPredL1, l1 = predCode != kPredL0;
    if (partition < 16) {
        // One pass over the record: a list not used takes the unused index and picture id 0.
        p.refIdxL0 = l0 ? refIdxL0 : kRefIdxUnused;
        p.refIdxL1 = l1 ? refIdxL1 : kRefIdxUnused;
        p.refPicIdL0 = l0 ? MappedPictureId(ctx, 0, refIdxL0) : 0;
        p.refPicIdL1 = l1 ? MappedPictureId(ctx, 1, refIdxL1) : 0;
        SetMv(p.mvL0, l0 ? mvL0 : 0);
        SetMv(p.mvL1, l1 ? mvL1 : 0);
    } else {
        // Out of range: nothing stored, the unused list's vector cleared all the same.
        if (!l0) SetMv(p.mvL0, 0);
        if (!l1) SetMv(p.mvL1, 0);
    }
    p.predCode = predCode;
}

void CopyPartitionRefIdx(SliceMbContext* ctx, uint32_t partition) {
    if (!ctx->curRecord || !ctx->curRecord->motion || !ctx->predState || partition >= 16) return;
    const PartitionRecord& from = ctx->predState->parts[partition];
    PartitionRecord& to = ctx->curRecord->motion[partition];
    const uint8_t code = from.predCode;
    const bool pSkip = ctx->mbInfo && ctx->mbInfo->mbClass == kMbPSkip;
    // A P-skip macroblock takes its list 0 index whatever the prediction code says. Picture ids
    // are not copied here.
    if (pSkip || code == kPredL0 || code == kPredBi) to.refIdxL0 = from.refIdxL0;
    if (code == kPredL1 || code == kPredBi) to.refIdxL1 = from.refIdxL1;
}

void ClearPartitionRecords(PartitionRecord* parts, uint32_t first, uint32_t end) {
    // Saved first because the loop wipes record 0 when first is 0. parts[0] is read and written
    // back even for an empty range, so it must be valid.
    const uint16_t shape = parts[0].shapeCode;
    for (uint32_t i = first; i < end && i < 16; ++i) {
        // Value initialisation also sets the prediction code to kPredNone. The reference indices
        // need the explicit values after it, since zero would mean the first reference picture.
        parts[i] = PartitionRecord{};
        parts[i].refIdxL0 = kRefIdxUnused;
        parts[i].refIdxL1 = kRefIdxUnused;
    }
    parts[0].shapeCode = shape;
}

}  // namespace zx
