// Reference-index map and slice coding flags.
#include "base/ref_index_map.h"

#include <algorithm>
#include <cstring>

#include "base/atomics.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/ref_marking.h"
#include "base/syntax_records.h"

namespace zx {
namespace {

uint8_t PoolNumberOf(const PicturePool* pool, const Picture* p) {
    if (!p) return 0;
    for (uint32_t i = 0; pool && i < pool->total; ++i) {
        if (pool->all[i] == p) return static_cast<uint8_t>(i + 1);
    }
    return 255;
}

// Only the pictures the slice holds (its lists' entries and their partners) are named by
// number, with the serial each stood for recorded in the current picture: any other record
// may be restarted for another picture meanwhile, and a later picture that reads this one's
// motion tells the two apart by the serial (FetchColocatedMotion).
void NamePicturesHeld(SliceMbContext* ctx, const PicturePool* pool, RefIndexMapTables* t) {
    std::fill(t->pictureByPoolNumber, t->pictureByPoolNumber + kPoolNumberEntries, nullptr);
    const uint32_t total = pool ? pool->total : 0;
    Picture* current = ctx->picture;
    const auto name = [&](uint8_t number, bool numbersMotion) {
        if (number == 0 || number > total) return;
        Picture* p = pool->all[number - 1];
        t->pictureByPoolNumber[number] = p;
        if (numbersMotion && current)
            StoreIfChanged(current->refSerialByPoolNumber[number], p->serial);
    };
    for (int l = 0; l < 2; ++l) {
        const uint8_t* nums = t->refPoolNumbers + kRefIdxMapEntries * l;
        for (uint32_t i = 0; i < 32; ++i) name(nums[i], true);
    }
    const uint32_t n = std::min<uint32_t>(ctx->refCount0, 32);
    for (uint32_t i = 0; i < n && ctx->refList0; ++i) {
        if (ctx->refList0[i]) name(PoolNumberOf(pool, RefPartner(ctx, 0, i)), false);
    }
}

}  // namespace

void AttachRefIndexMap(SliceMbContext* ctx, RefIndexMapTables* t) {
    ctx->refIdxMap = t->refPoolNumbers;
    ctx->picIdToRef0 = t->list0IndexByPoolNumber;
    ctx->picIdToPicture = t->pictureByPoolNumber;
    ctx->picIdToRef0Frame = t->list0IndexByPoolNumberWithPartners;
    ctx->picIdToRef0Partner = t->list0IndexByPartnerPoolNumber;
}

void BuildRefIndexMap(SliceMbContext* ctx, const PicturePool* pool, RefIndexMapTables* t) {
    AttachRefIndexMap(ctx, t);
    for (int l = 0; l < 2; ++l) {
        uint8_t* nums = t->refPoolNumbers + kRefIdxMapEntries * l;
        Picture* const* list = l == 0 ? ctx->refList0 : ctx->refList1;
        const uint32_t n = std::min<uint32_t>(l == 0 ? ctx->refCount0 : ctx->refCount1, 32);
        nums[32] = 0;
        // Every index is numbered (the lists hold 34 entries), not only the list's own
        // entries: a slice whose active count is larger may code an index past them, which
        // names what the list was filled with there. A number left from an earlier slice of
        // the record would give that macroblock's motion and deblocking another picture.
        for (uint32_t i = 0; i < 32; ++i) {
            nums[i] = PoolNumberOf(pool, list ? list[i] : nullptr);
        }
        if (l == 1) break;
        // Each table gives the lowest list-0 index that references the picture (or the
        // frame or field pair containing it): a picture may stand in the list more than once.
        const auto lowest = [](uint8_t* table, uint32_t number, uint32_t i) {
            if (number < static_cast<uint32_t>(kPoolNumberEntries) && i < table[number]) {
                table[number] = static_cast<uint8_t>(i);
            }
        };
        std::memset(t->list0IndexByPoolNumber, kRefIdxUnused, kPoolNumberEntries);
        for (uint32_t i = 0; i < n; ++i) lowest(t->list0IndexByPoolNumber, nums[i], i);
        std::memset(t->list0IndexByPartnerPoolNumber, kRefIdxUnused, kPoolNumberEntries);
        std::memcpy(t->list0IndexByPoolNumberWithPartners, t->list0IndexByPoolNumber,
                    kPoolNumberEntries);
        t->list0IndexByPoolNumberWithPartners[0] = kRefIdxUnused;
        uint8_t* partnerTable = ctx->fieldPic ? t->list0IndexByPartnerPoolNumber
                                              : t->list0IndexByPoolNumberWithPartners;
        // The partners as the set-up took them (RefPartner).
        for (uint32_t i = 0; i < n; ++i) {
            const Picture* p = list ? list[i] : nullptr;
            const Picture* fp = p ? RefPartner(ctx, 0, i) : nullptr;
            if (!fp) continue;
            lowest(partnerTable, PoolNumberOf(pool, fp), i);
        }
        if (ctx->colStructure == 1) {
            for (uint32_t i = 0; i < n; ++i) {
                const Picture* p = list ? list[i] : nullptr;
                const Picture* fp = p ? RefPartner(ctx, 0, i) : nullptr;
                if (!fp) continue;
                const uint8_t own = nums[i];
                const uint8_t partner = PoolNumberOf(pool, fp);
                if (p->pictureBuffer.bottomField != ctx->bottomField) {
                    t->list0IndexByPoolNumber[own] = t->list0IndexByPoolNumber[partner];
                }
            }
        } else if (ctx->colStructure == 2) {
            for (uint32_t i = 0; i < n; ++i) {
                const Picture* p = list ? list[i] : nullptr;
                const Picture* fp = p ? RefPartner(ctx, 0, i) : nullptr;
                if (fp) lowest(t->list0IndexByPoolNumber, PoolNumberOf(pool, fp), i);
            }
        }
    }
    NamePicturesHeld(ctx, pool, t);
}

void CopySliceCodingFlags(const PpsRecord* pps, const SliceHeader* sh, MbPredState* dst) {
    dst->numRefIdxL0ActiveMinus1 = static_cast<uint8_t>(sh->num_ref_idx_l0_active_minus1);
    dst->numRefIdxL1ActiveMinus1 = static_cast<uint8_t>(sh->num_ref_idx_l1_active_minus1);
    dst->constrainedIntraPred = static_cast<uint8_t>(pps->constrained_intra_pred_flag);
    dst->directSpatialMvPred = static_cast<uint8_t>(sh->direct_spatial_mv_pred_flag);
}

}  // namespace zx
