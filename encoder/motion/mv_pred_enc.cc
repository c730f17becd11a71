// Motion-vector prediction of the encoder's candidates.
#include "encoder/motion/mv_pred_enc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/motion_storage.h"
#include "base/partition_setup.h"
#include "base/picture.h"

namespace zx {

namespace {

constexpr uint32_t kListIds = 33;  // reference-index map entries per list

bool IsBClass(uint8_t c) { return c == kMbB || c == kMbBSkip; }

uint32_t PackMv(const int16_t v[2]) {
    return static_cast<uint32_t>(static_cast<uint16_t>(v[0])) |
           static_cast<uint32_t>(static_cast<uint16_t>(v[1])) << 16;
}

const PartitionShapeRecord& ShapeOf(uint16_t code) {
    return PartitionShapeTable[code < kShapeCodeCount ? code : 0];
}

// luma4x4BlkIdx of the 4x4 block in raster position 4 x row + column.
constexpr uint8_t kBlockOfRaster[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
constexpr bool BlockOfRasterHolds() {
    for (int i = 0; i < 16; ++i)
        if (kBlockOfRaster[i] != Block4x4Index(i & 3, i >> 2)) return false;
    return true;
}
static_assert(BlockOfRasterHolds());

// The record of a neighbouring macroblock covering its 4x4 block blk, or null.
inline const PartitionRecord* Outside(const MacroblockContextRecord* mb, uint32_t blk) {
    if (!mb || !mb->motion) return nullptr;
    const PartitionShapeRecord& s = ShapeOf(mb->motion[0].shapeCode);
    return &mb->motion[s.partIndex[blk] & 15];
}

// The record of the current macroblock covering its 4x4 block blk, or null when it is not one
// of the partitions before `current`.
inline const PartitionRecord* Inside(const SliceMbContext* ctx, const PartitionShapeRecord& s,
                                     uint32_t blk, uint32_t current) {
    const uint32_t part = s.partIndex[blk];
    if (part >= current || !ctx->curRecord || !ctx->curRecord->motion) return nullptr;
    return &ctx->curRecord->motion[part];
}

// The partition record covering the 4x4 block at sample (px, py) relative to the macroblock
// (px -1..16, py -1..15), or null when it is not available to partition `current`; s is the
// current layout's shape.
inline const PartitionRecord* Covering(const SliceMbContext* ctx, const PartitionShapeRecord& s,
                                       int32_t px, int32_t py, uint32_t current) {
    if (py < 0) {
        if (px < 0) return Outside(ctx->nb.topLeft, 15);
        if (px < 16) return Outside(ctx->nb.top, kBlockOfRaster[12 + px / 4]);
        return Outside(ctx->nb.topRight, 10);
    }
    if (px < 0) return Outside(ctx->nb.left, kBlockOfRaster[4 * (py / 4) + 3]);
    if (px >= 16) return nullptr;  // right of the macroblock, below its top row: not coded yet
    return Inside(ctx, s, kBlockOfRaster[4 * (py / 4) + px / 4], current);
}

// Copies a neighbour's two lists into slot n of the set: an unused list (or no neighbour)
// gives kRefIdxUnused and a zero vector.
inline void Take(const PartitionRecord* r, int n, MotionNeighbours* out) {
    uint32_t ref0 = kRefIdxUnused, ref1 = kRefIdxUnused, v0 = 0, v1 = 0;
    if (r) {
        ref0 = r->refIdxL0;
        ref1 = r->refIdxL1;
        std::memcpy(&v0, r->mvL0, 4);
        std::memcpy(&v1, r->mvL1, 4);
        if (ref0 == kRefIdxUnused) v0 = 0;
        if (ref1 == kRefIdxUnused) v1 = 0;
    }
    out->refIdx[2 * n] = ref0;
    out->refIdx[2 * n + 1] = ref1;
    std::memcpy(out->mv[2 * n], &v0, 4);
    std::memcpy(out->mv[2 * n + 1], &v1, 4);
}

// An outside neighbour's slot: as Take makes it, with its availability.
void TakeSlot(const PartitionRecord* r, OutsideMotionSlot* slot) {
    MotionNeighbours n;
    Take(r, 0, &n);
    slot->refIdx[0] = n.refIdx[0];
    slot->refIdx[1] = n.refIdx[1];
    std::memcpy(slot->mv, n.mv, sizeof slot->mv);
    slot->available = r != nullptr;
}

// Neighbour n of the set from the block at (px, py) (as Covering takes it): the macroblock's
// table where the block lies outside it. Whether the block is available.
inline bool TakeAt(const SliceMbContext* ctx, const OutsideMotion& t, const PartitionShapeRecord& s,
                   int32_t px, int32_t py, uint32_t current, int n, MotionNeighbours* out) {
    const OutsideMotionSlot* slot = nullptr;
    if (py < 0) {
        slot = px < 0 ? &t.topLeft : px < 16 ? &t.top[px / 4] : &t.topRight;
    } else if (px < 0) {
        slot = &t.left[py / 4];
    }
    if (slot) {
        std::memcpy(&out->refIdx[2 * n], slot->refIdx, sizeof slot->refIdx);
        std::memcpy(out->mv[2 * n], slot->mv, sizeof slot->mv);
        return slot->available != 0;
    }
    const PartitionRecord* r =
        px >= 16 ? nullptr : Inside(ctx, s, kBlockOfRaster[4 * (py / 4) + px / 4], current);
    Take(r, n, out);
    return r != nullptr;
}

// The P_Skip zero rule on A and B: one of them not available, or with reference 0 and a zero
// vector.
inline bool SkipZeroRule(const MotionNeighbours& n) {
    const auto zeroRef0 = [&](int k) {
        return n.refIdx[2 * k] == 0 && n.mv[2 * k][0] == 0 && n.mv[2 * k][1] == 0;
    };
    return !n.available[0] || !n.available[1] || zeroRef0(0) || zeroRef0(1);
}

uint8_t MappedId(const SliceMbContext* ctx, uint32_t list, uint32_t refIdx) {
    if (!ctx->refIdxMap) return 0;
    return ctx->refIdxMap[list * kListIds + std::min<uint32_t>(refIdx, kRefIdxUnused)];
}

// The lowest active list-0 index of picture id `id`, kRefIdxUnused when no active entry
// holds it. Only the active entries count: the list's array goes on past them (field
// pictures, a shortened list), but the stream names none of those.
uint32_t List0IndexOf(const SliceMbContext* ctx, uint8_t id) {
    const uint32_t n = std::min<uint32_t>(ctx->refCount0, kRefIdxUnused);
    if (id <= 40 && ctx->picIdToRef0) {
        const uint8_t r = ctx->picIdToRef0[id];
        if (r < n) return r;
    }
    if (ctx->refIdxMap) {
        for (uint32_t i = 0; i < n; ++i)
            if (ctx->refIdxMap[i] == id) return i;
    }
    return kRefIdxUnused;
}

// The size a partition's vector is predicted for: a direct partition counts as the
// macroblock.
inline void PredictionSize(const MbPredState& ps, uint32_t p, int32_t* w, int32_t* h) {
    *w = *h = 16;
    if (ps.parts[p].predCode == kPredDirect) return;
    const PartitionShapeRecord& s = ShapeOf(ps.parts[0].shapeCode);
    *w = s.size[p][0];
    *h = s.size[p][1];
}

// The layout predictors' save and restore.
struct LayoutSave {
    uint8_t count;
    PartitionRecord parts[2];
    uint32_t mbPredCode;
    uint8_t mbClass;
    uint8_t mbType;
};

LayoutSave SetLayout(SliceMbContext* ctx, uint16_t shape, uint8_t count, uint8_t pType,
                     uint8_t bType) {
    MbPredState& ps = *ctx->predState;
    MbInfo& info = *ctx->mbInfo;
    LayoutSave s{
        ps.partCount, {ps.parts[0], ps.parts[1]}, ps.mbPredCode, info.mbClass, info.mbType};
    const bool b = IsBClass(info.mbClass);
    info.mbClass = b ? kMbB : kMbP;
    info.mbType = b ? bType : pType;
    ps.partCount = count;
    ps.parts[0].shapeCode = shape;
    for (uint32_t i = 0; i < count; ++i) {
        ps.parts[i].predCode = b ? kPredBi : kPredL0;
        ps.parts[i].refIdxL0 = 0;
        ps.parts[i].refIdxL1 = 0;
    }
    return s;
}

void RestoreLayout(SliceMbContext* ctx, const LayoutSave& s) {
    MbPredState& ps = *ctx->predState;
    for (int i = 0; i < 2; ++i) {
        const uint8_t r0 = ps.parts[i].refIdxL0, r1 = ps.parts[i].refIdxL1;
        ps.parts[i] = s.parts[i];
        ps.parts[i].refIdxL0 = r0;
        ps.parts[i].refIdxL1 = r1;
    }
    ps.partCount = s.count;
    ps.mbPredCode = s.mbPredCode;
    ctx->mbInfo->mbClass = s.mbClass;
    ctx->mbInfo->mbType = s.mbType;
}

// Two partitions of shape `shape`: partition 0 predicted and stored, then partition 1.
void PredictTwo(SliceMbContext* ctx, uint16_t shape, uint8_t pType, uint8_t bType, int16_t first[4],
                int16_t second[4]) {
    const LayoutSave s = SetLayout(ctx, shape, 2, pType, bType);
    PredictPartitionMv(ctx, 0, first);
    const bool b = IsBClass(ctx->mbInfo->mbClass);
    StoreCodedMotion(ctx, PackMv(first), PackMv(first + 2), b ? kPredBi : kPredL0, 0, 0, 0);
    PredictPartitionMv(ctx, 1, second);
    RestoreLayout(ctx, s);
}

}  // namespace

void StoreCodedMotion(SliceMbContext* ctx, uint32_t mvL0, uint32_t mvL1, uint8_t predCode,
                      uint8_t refIdxL0, uint8_t refIdxL1, uint32_t partition) {
    StoreCodedPartitionMotion(ctx, mvL0, mvL1, predCode, refIdxL0, refIdxL1, partition);
}

void TakeOutsideMotion(const SliceMbContext* ctx, OutsideMotion* out) {
    for (uint32_t i = 0; i < 4; ++i) {
        TakeSlot(Outside(ctx->nb.left, kBlockOfRaster[4 * i + 3]), &out->left[i]);
        TakeSlot(Outside(ctx->nb.top, kBlockOfRaster[12 + i]), &out->top[i]);
    }
    TakeSlot(Outside(ctx->nb.topLeft, 15), &out->topLeft);
    TakeSlot(Outside(ctx->nb.topRight, 10), &out->topRight);
    // A, B and C (or D in its place) of the block at (0, 0) 16 wide, as the fetch takes them.
    MotionNeighbours& w = out->whole;
    const OutsideMotionSlot* const slots[3] = {
        &out->left[0], &out->top[0], out->topRight.available ? &out->topRight : &out->topLeft};
    for (int n = 0; n < 3; ++n) {
        std::memcpy(&w.refIdx[2 * n], slots[n]->refIdx, sizeof slots[n]->refIdx);
        std::memcpy(w.mv[2 * n], slots[n]->mv, sizeof slots[n]->mv);
    }
    w.available[0] = out->left[0].available != 0;
    w.available[1] = out->top[0].available != 0;
    w.available[2] = out->topRight.available != 0;
}

void FetchMotionNeighbours(SliceMbContext* ctx, uint32_t partition, MotionNeighbours* out,
                           uint32_t* skipZero) {
    const MbPredState& ps = *ctx->predState;
    const PartitionShapeRecord& s = ShapeOf(ps.parts[0].shapeCode);
    // The partition's first block and width; a direct partition counts as the macroblock.
    uint32_t p = partition & 15;
    int32_t x = 0, y = 0, w = 16;
    if (ps.parts[p].predCode != kPredDirect) {
        const uint32_t b = s.firstBlock[p] & 15;
        x = kBlock4x4PelX[b];
        y = kBlock4x4PelY[b];
        w = s.size[p][0];
    }
    const OutsideMotion* t = ctx->outsideMotion;
    if (t && (x | y) == 0 && w == 16) {
        // Every neighbour outside the macroblock: the set taken with the table. Where the
        // P_Skip rule holds, the callers read none of it.
        *out = t->whole;
        if (skipZero && ctx->mbInfo->mbClass == kMbPSkip && SkipZeroRule(*out)) *skipZero = 1;
        return;
    }
    if (ps.parts[p].predCode == kPredDirect) p = 0;
    // Neighbour n from the block at (px, py); whether it is available.
    const auto at = [&](int32_t px, int32_t py, int n) {
        if (t) return TakeAt(ctx, *t, s, px, py, p, n, out);
        const PartitionRecord* r = Covering(ctx, s, px, py, p);
        Take(r, n, out);
        return r != nullptr;
    };
    const bool a = at(x - 1, y, 0);
    const bool b = at(x, y - 1, 1);
    out->available[0] = a;
    out->available[1] = b;
    if (skipZero && ctx->mbInfo->mbClass == kMbPSkip && SkipZeroRule(*out)) {
        *skipZero = 1;
        return;
    }
    // C, or the above-left block in its place.
    out->available[2] = at(x + w, y - 1, 2);
    if (!out->available[2]) (void)at(x - 1, y - 1, 2);
}

void PredictMotionVector(SliceMbContext* ctx, uint32_t partition, const MotionNeighbours& n,
                         int16_t mvp[4]) {
    const uint32_t p = partition & 15;
    int32_t w, h;
    PredictionSize(*ctx->predState, p, &w, &h);
    const PartitionRecord& part = ctx->predState->parts[p];
    mvp[2] = mvp[3] = 0;
    PredictListMv(p, w, h, part.refIdxL0, n, 0, mvp);
    if (IsBClass(ctx->mbInfo->mbClass)) PredictListMv(p, w, h, part.refIdxL1, n, 1, mvp + 2);
}

void PredictPartitionMv(SliceMbContext* ctx, uint32_t partition, int16_t mvp[4]) {
    MotionNeighbours n;
    uint32_t skipZero = 0;
    FetchMotionNeighbours(ctx, partition, &n, &skipZero);
    if (skipZero) {
        mvp[0] = mvp[1] = mvp[2] = mvp[3] = 0;
        return;
    }
    PredictMotionVector(ctx, partition, n, mvp);
}

void PrepareDirectPrediction(SliceMbContext* ctx, DirectPredictionState* state) {
    const MbPredState& ps = *ctx->predState;
    state->directZero = 0;
    state->refIdxL0 = state->refIdxL1 = 0;
    if (!ps.directSpatialMvPred) return;
    uint32_t first = 0;
    while (first < ps.partCount && ps.parts[first].predCode != kPredDirect) ++first;
    FetchMotionNeighbours(ctx, first < 16 ? first : 0, &state->neighbours, nullptr);
    const MotionNeighbours& n = state->neighbours;
    uint32_t r[2];
    for (int l = 0; l < 2; ++l) r[l] = std::min({n.refIdx[l], n.refIdx[2 + l], n.refIdx[4 + l]});
    if (r[0] == kRefIdxUnused && r[1] == kRefIdxUnused) {
        r[0] = r[1] = 0;
        state->directZero = 1;
    }
    state->refIdxL0 = static_cast<uint8_t>(r[0]);
    state->refIdxL1 = static_cast<uint8_t>(r[1]);
    // Every direct partition is predicted as the whole macroblock with this pair: made once.
    state->mvp[0] = state->mvp[1] = state->mvp[2] = state->mvp[3] = 0;
    if (state->directZero) return;
    PredictListMv(0, 16, 16, state->refIdxL0, n, 0, state->mvp);
    if (IsBClass(ctx->mbInfo->mbClass))
        PredictListMv(0, 16, 16, state->refIdxL1, n, 1, state->mvp + 2);
}

Status PredictDirectMv(SliceMbContext* ctx, uint32_t partition, DirectPredictionState* state,
                       int16_t mv[4]) {
    MbPredState& ps = *ctx->predState;
    const uint32_t p = partition & 15;
    PartitionRecord& part = ps.parts[p];
    // The co-located block: partition p's first block at its place, or its quadrant's corner.
    const PartitionShapeRecord& s = ShapeOf(ps.parts[0].shapeCode);
    uint32_t blk = s.firstBlock[p] & 15;
    if (ps.direct8x8Inference) {
        static constexpr uint8_t kCorner[4] = {0, 5, 10, 15};
        blk = kCorner[blk / 4];
    }
    Picture* col = ctx->refList1 ? ctx->refList1[0] : nullptr;
    const PartitionRecord* colList = nullptr;
    if (col && col->motion.motionGrid && ctx->mbAddr < col->motion.mbCount)
        colList = col->motion.motionGrid[ctx->mbAddr];
    ctx->colMotion = colList;
    int16_t mvCol[2] = {0, 0};
    uint32_t refCol = kRefIdxUnused;
    uint8_t colId = 0;
    if (colList) {
        const PartitionRecord& c = colList[ShapeOf(colList[0].shapeCode).partIndex[blk] & 15];
        if (c.refIdxL0 != kRefIdxUnused) {
            mvCol[0] = c.mvL0[0], mvCol[1] = c.mvL0[1];
            refCol = c.refIdxL0;
            colId = c.refPicIdL0;
        } else if (c.refIdxL1 != kRefIdxUnused) {
            mvCol[0] = c.mvL1[0], mvCol[1] = c.mvL1[1];
            refCol = c.refIdxL1;
            colId = c.refPicIdL1;
        }
    }
    part.refIdxL0 = state->refIdxL0;
    part.refIdxL1 = state->refIdxL1;
    mv[0] = mv[1] = mv[2] = mv[3] = 0;
    if (ps.directSpatialMvPred) {
        int16_t own[4];
        const int16_t* mvp = state->mvp;
        if (part.predCode != kPredDirect) {
            PredictMotionVector(ctx, p, state->neighbours, own);
            mvp = own;
        }
        const bool colZero = col && !col->longTerm && refCol == 0 && std::abs(mvCol[0]) <= 1 &&
                             std::abs(mvCol[1]) <= 1;
        for (int l = 0; l < 2; ++l) {
            const uint32_t r = l ? part.refIdxL1 : part.refIdxL0;
            if (state->directZero || r == kRefIdxUnused || (r == 0 && colZero)) continue;
            mv[2 * l] = mvp[2 * l];
            mv[2 * l + 1] = mvp[2 * l + 1];
        }
    } else {
        const uint32_t r0 = refCol == kRefIdxUnused ? 0 : List0IndexOf(ctx, colId);
        // Temporal direct needs the co-located block's reference among the active list-0
        // entries; without it the mode cannot be coded (a decoder would predict from another
        // picture), and the partition has no direct motion.
        if (r0 == kRefIdxUnused) return Status::kGeneral;
        part.refIdxL0 = static_cast<uint8_t>(r0);
        part.refIdxL1 = 0;
        const Picture* pic0 = ctx->refList0 ? ctx->refList0[r0] : nullptr;
        const int32_t poc1 = col ? col->poc : 0;
        const int32_t poc0 = pic0 ? pic0->poc : 0;
        const int32_t td = std::clamp(poc1 - poc0, -128, 127);
        const int32_t tb = std::clamp(ctx->currentPoc - poc0, -128, 127);
        if ((pic0 && pic0->longTerm) || td == 0) {
            mv[0] = mvCol[0];
            mv[1] = mvCol[1];
        } else {
            const int32_t tx = (16384 + std::abs(td / 2)) / td;
            const int32_t scale = std::clamp((tb * tx + 32) >> 6, -1024, 1023);
            for (int k = 0; k < 2; ++k) {
                mv[k] = static_cast<int16_t>((scale * mvCol[k] + 128) >> 8);
                mv[2 + k] = static_cast<int16_t>(mv[k] - mvCol[k]);
            }
        }
        part.refPicIdL0 = MappedId(ctx, 0, r0);
        part.refPicIdL1 = MappedId(ctx, 1, 0);
    }
    const bool l0 = part.refIdxL0 != kRefIdxUnused, l1 = part.refIdxL1 != kRefIdxUnused;
    if (!l0 && !l1) return Status::kGeneral;
    part.predCode = l0 && l1 ? kPredBi : l0 ? kPredL0 : kPredL1;
    return Status::kOk;
}

Status PredictDirectPartitionMv(SliceMbContext* ctx, uint32_t partition, int16_t mv[4]) {
    DirectPredictionState state;
    PrepareDirectPrediction(ctx, &state);
    const Status s = PredictDirectMv(ctx, partition, &state, mv);
    CopyPartitionRefIdx(ctx, partition);
    return s;
}

Status NormalizeMbRefIndices(SliceMbContext* ctx) {
    MbPredState& ps = *ctx->predState;
    const uint8_t c = ctx->mbInfo->mbClass;
    const uint32_t n = std::min<uint32_t>(ps.partCount, 16);
    if (ctx->curRecord && ctx->curRecord->motion)
        ctx->curRecord->motion[0].shapeCode = ps.parts[0].shapeCode;
    if (c == kMbP || c == kMbPSkip) {
        const bool ref0 = c == kMbP && ctx->mbInfo->mbType == kMbTypeP8x8Ref0;
        if (ps.numRefIdxL0ActiveMinus1 == 0 || ref0)
            for (uint32_t i = 0; i < n; ++i) ps.parts[i].refIdxL0 = 0;
    } else if (IsBClass(c)) {
        for (uint32_t i = 0; i < n; ++i) {
            PartitionRecord& r = ps.parts[i];
            if (ps.numRefIdxL1ActiveMinus1 == 0 && (r.predCode == kPredL1 || r.predCode == kPredBi))
                r.refIdxL1 = 0;
            if (ps.numRefIdxL0ActiveMinus1 == 0 && (r.predCode == kPredL0 || r.predCode == kPredBi))
                r.refIdxL0 = 0;
        }
        Picture* col = ctx->refList1 ? ctx->refList1[0] : nullptr;
        ctx->colMotion = col && col->motion.motionGrid && ctx->mbAddr < col->motion.mbCount
                             ? col->motion.motionGrid[ctx->mbAddr]
                             : nullptr;
    }
    return Status::kOk;
}

Status PredictAndStoreMbMotion(SliceMbContext* ctx) {
    (void)NormalizeMbRefIndices(ctx);
    MbPredState& ps = *ctx->predState;
    const uint32_t n = std::min<uint32_t>(ps.partCount, 16);
    bool direct = false;
    for (uint32_t i = 0; i < n; ++i) direct |= ps.parts[i].predCode == kPredDirect;
    DirectPredictionState state;
    if (direct) PrepareDirectPrediction(ctx, &state);
    for (uint32_t p = 0; p < n; ++p) {
        PartitionRecord& part = ps.parts[p];
        int16_t mv[4];
        if (part.predCode == kPredDirect) {
            if (Status s = PredictDirectMv(ctx, p, &state, mv); s != Status::kOk) return s;
        } else {
            int16_t mvp[4];
            PredictPartitionMv(ctx, p, mvp);
            const int16_t d[4] = {part.mvL0[0], part.mvL0[1], part.mvL1[0], part.mvL1[1]};
            for (int k = 0; k < 4; ++k)
                mv[k] = static_cast<int16_t>(static_cast<uint16_t>(mvp[k]) +
                                             static_cast<uint16_t>(d[k]));
        }
        StoreCodedMotion(ctx, PackMv(mv), PackMv(mv + 2), part.predCode, part.refIdxL0,
                         part.refIdxL1, p);
    }
    return Status::kOk;
}

void PredictMv16x16Ref0(SliceMbContext* ctx, int16_t mvp[4]) {
    const LayoutSave s = SetLayout(ctx, kShapeCode16x16, 1, 0, 3);
    PredictPartitionMv(ctx, 0, mvp);
    RestoreLayout(ctx, s);
}

void PredictMv16x8Ref0(SliceMbContext* ctx, int16_t top[4], int16_t bottom[4]) {
    PredictTwo(ctx, kShapeCode16x8, 1, 20, top, bottom);
}

void PredictMv8x16Ref0(SliceMbContext* ctx, int16_t left[4], int16_t right[4]) {
    PredictTwo(ctx, kShapeCode8x16, 2, 21, left, right);
}

void PredictMv8x8Ref0(SliceMbContext* ctx, int16_t mvp[4]) {
    const LayoutSave s = SetLayout(ctx, kShapeCodeAll8x8, 4, kMbTypeP8x8, kMbTypeB8x8);
    PredictPartitionMv(ctx, 0, mvp);
    RestoreLayout(ctx, s);
}

}  // namespace zx
