// Reference-index map and slice coding flags.
#include "base/ref_index_map.h"

#include <algorithm>
#include <cstring>

#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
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

}  // namespace

void BuildRefIndexMap(SliceMbContext* ctx, const PicturePool* pool, RefIndexMapTables* t) {
    ctx->refIdxMap = t->refPoolNumbers;
    ctx->picIdToRef0 = t->list0IndexByPoolNumber;
    ctx->picIdToPicture = t->pictureByPoolNumber;
    ctx->picIdToRef0Frame = t->list0IndexByPoolNumberWithPartners;
    ctx->picIdToRef0Partner = t->list0IndexByPartnerPoolNumber;
    for (int l = 0; l < 2; ++l) {
        uint8_t* nums = t->refPoolNumbers + kRefIdxMapEntries * l;
        Picture* const* list = l == 0 ? ctx->refList0 : ctx->refList1;
        const uint32_t n = std::min<uint32_t>(l == 0 ? ctx->refCount0 : ctx->refCount1, 32);
        nums[32] = 0;
        for (uint32_t i = 0; i < n; ++i) nums[i] = PoolNumberOf(pool, list ? list[i] : nullptr);
        if (l == 1) break;
        for (int k = 0; k < kPoolNumberEntries; ++k) {
            t->list0IndexByPoolNumber[k] = kRefIdxUnused;
            for (uint32_t i = 0; i < n; ++i) {
                if (nums[i] == k) {
                    t->list0IndexByPoolNumber[k] = static_cast<uint8_t>(i);
                    break;
                }
            }
        }
        t->pictureByPoolNumber[0] = nullptr;
        for (int k = 1; k < kPoolNumberEntries; ++k) {
            const uint32_t idx = static_cast<uint32_t>(k - 1);
            t->pictureByPoolNumber[k] = pool && idx < pool->total ? pool->all[idx] : nullptr;
        }
        t->list0IndexByPoolNumberWithPartners[0] = kRefIdxUnused;
        t->list0IndexByPartnerPoolNumber[0] = kRefIdxUnused;
        std::memcpy(t->list0IndexByPoolNumberWithPartners + 1, t->list0IndexByPoolNumber + 1,
                    kPoolNumberEntries - 1);
        uint8_t* partnerTable = ctx->fieldPic ? t->list0IndexByPartnerPoolNumber
                                              : t->list0IndexByPoolNumberWithPartners;
        for (uint32_t i = 0; i < n; ++i) {
            const Picture* p = list ? list[i] : nullptr;
            if (!p || !p->fieldPartner) continue;
            const uint8_t pn = PoolNumberOf(pool, p->fieldPartner);
            if (pn < kPoolNumberEntries) partnerTable[pn] = static_cast<uint8_t>(i);
        }
        for (uint32_t i = 0; i < n && ctx->colStructure; ++i) {
            const Picture* p = list ? list[i] : nullptr;
            if (!p || !p->fieldPartner) continue;
            const uint8_t own = nums[i];
            const uint8_t partner = PoolNumberOf(pool, p->fieldPartner);
            if (own >= kPoolNumberEntries || partner >= kPoolNumberEntries) continue;
            if (ctx->colStructure == 1) {
                if (p->pictureBuffer.bottomField != ctx->bottomField) {
                    t->list0IndexByPoolNumber[own] = t->list0IndexByPoolNumber[partner];
                }
            } else {
                t->list0IndexByPoolNumber[partner] = static_cast<uint8_t>(i);
            }
        }
    }
}

void CopySliceCodingFlags(const PpsRecord* pps, const SliceHeader* sh, MbPredState* dst) {
    dst->numRefIdxL0ActiveMinus1 = static_cast<uint8_t>(sh->num_ref_idx_l0_active_minus1);
    dst->numRefIdxL1ActiveMinus1 = static_cast<uint8_t>(sh->num_ref_idx_l1_active_minus1);
    dst->constrainedIntraPred = static_cast<uint8_t>(pps->constrained_intra_pred_flag);
    dst->directSpatialMvPred = static_cast<uint8_t>(sh->direct_spatial_mv_pred_flag);
}

}  // namespace zx
