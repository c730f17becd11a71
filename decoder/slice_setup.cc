// Slice context set-up, scaling lists, weighted prediction and the reference-index map.
#include "decoder/slice_setup.h"

#include <algorithm>
#include <cstring>

#include "base/block_pool.h"
#include "base/coeff_layout.h"
#include "base/implicit_weights.h"
#include "base/picture.h"
#include "base/ref_marking.h"
#include "base/ref_view.h"
#include "bitstream/scaling_lists.h"
#include "decoder/picture_decoder.h"

namespace zx {
namespace {

uint8_t* ListOf(LevelWeightSet& s, int i) { return i < 6 ? s.w4x4[i] : s.w8x8[i - 6]; }
int ListSize(int i) { return i < 6 ? 16 : 64; }

// Fall-back rules A and B of Table 7-2 for one level (SPS or PPS). fallback (the SPS result
// under rule B) or null (rule A).
void ResolveLevel(const uint8_t* present, const uint8_t* useDefault, const uint8_t (*l4)[16],
                  const uint8_t (*l8)[64], const LevelWeightSet* fallback, LevelWeightSet* out) {
    for (int i = 0; i < 8; ++i) {
        uint8_t* dst = ListOf(*out, i);
        const int n = ListSize(i);
        if (present[i]) {
            const uint8_t* src =
                useDefault[i] ? DefaultScalingList(i) : (i < 6 ? l4[i] : l8[i - 6]);
            std::memcpy(dst, src, static_cast<size_t>(n));
        } else if (i == 0 || i == 3 || i == 6 || i == 7) {
            const uint8_t* src = fallback ? ListOf(const_cast<LevelWeightSet&>(*fallback), i)
                                          : DefaultScalingList(i);
            std::memcpy(dst, src, static_cast<size_t>(n));
        } else {
            std::memcpy(dst, ListOf(*out, i - 1), static_cast<size_t>(n));
        }
    }
}

// Entry k of the field-scan list is the zig-zag entry of the coefficient at field position k.
void ToFieldScan(const LevelWeightSet& zz, LevelWeightSet* field) {
    for (int i = 0; i < 6; ++i) {
        uint8_t raster[16];
        for (int k = 0; k < 16; ++k) raster[kZigzag4x4[k]] = zz.w4x4[i][k];
        for (int k = 0; k < 16; ++k) field->w4x4[i][k] = raster[kFieldScan4x4[k]];
    }
    for (int i = 0; i < 2; ++i) {
        uint8_t raster[64];
        for (int k = 0; k < 64; ++k) raster[kZigzag8x8[k]] = zz.w8x8[i][k];
        for (int k = 0; k < 64; ++k) field->w8x8[i][k] = raster[kFieldScan8x8[k]];
    }
}

static_assert(kRefListEntries == static_cast<int>(kRefMarkingEntries),
              "one marking entry per list entry");

}  // namespace

void SetupScalingMatrices(const SpsRecord* sps, const PpsRecord* pps, const SliceHeader* sh,
                          SliceMbContext* ctx, uint8_t* scalingInUse, uint8_t* generalDequant) {
    const bool inUse = pps->pic_scaling_matrix_present_flag || sps->seq_scaling_matrix_present_flag;
    *scalingInUse = inUse ? 1 : 0;
    // Only scaling matrices make the parsers store weighted levels: with flat weights a legal
    // low-QP DC level times 16 does not fit the 16-bit level store.
    *generalDequant = inUse ? 1 : 0;
    ctx->weightedLevels = *generalDequant;
    const bool fieldLists = sh->field_pic_flag || sps->mb_adaptive_frame_field_flag;
    if (!inUse) {
        std::memset(&ctx->levelWeights[0], 16, sizeof(LevelWeightSet));
        if (fieldLists) std::memset(&ctx->levelWeights[1], 16, sizeof(LevelWeightSet));
        return;
    }
    LevelWeightSet seq;
    const LevelWeightSet* seqResult = nullptr;
    LevelWeightSet& zz = ctx->levelWeights[0];
    if (sps->seq_scaling_matrix_present_flag) {
        ResolveLevel(sps->seq_scaling_list_present_flag, sps->useDefaultScalingMatrixFlag,
                     sps->ScalingList4x4, sps->ScalingList8x8, nullptr, &seq);
        seqResult = &seq;
        zz = seq;
    }
    if (pps->pic_scaling_matrix_present_flag) {
        ResolveLevel(pps->pic_scaling_list_present_flag, pps->useDefaultScalingMatrixFlag,
                     pps->ScalingList4x4, pps->ScalingList8x8, seqResult, &zz);
    }
    if (fieldLists) ToFieldScan(zz, &ctx->levelWeights[1]);
}

// Exact comparisons, in 64 bits whatever values a hostile header gave. The pairs' mean offsets
// are only worked out when some offset is not 0.
void MarkUnchangedWeights(WeightedPredTable* t) {
    const bool single = t->uniFlag == 1 || t->biMode == 1;
    const bool bi = t->biMode == 1 || t->biMode == 2;
    const int64_t unit[3] = {int64_t{1} << t->lumaLog2WD, int64_t{1} << t->chromaLog2WD,
                             int64_t{1} << t->chromaLog2WD};
    const auto unitWeights = [&](const int32_t* w) {
        return w[0] == unit[0] && w[1] == unit[1] && w[2] == unit[2];
    };
    const auto noOffset = [](const int32_t* o) { return (o[0] | o[1] | o[2]) == 0; };
    bool offsets = false;
    for (int l = 0; l < 2; ++l) {
        uint32_t m = 0;
        for (int32_t i = 0; i < 32; ++i) {
            const bool none = noOffset(t->offset[l][i]);
            offsets = offsets || !none;
            if (!single || (none && unitWeights(t->weight[l][i]))) m |= 1u << i;
        }
        t->singleUnchanged[l] = m;
    }
    for (int32_t i = 0; i < 32; ++i) {
        uint32_t m = bi ? 0 : ~0u;
        for (int32_t j = 0; j < 32 && bi; ++j) {
            bool same = unitWeights(t->pairWeightL0[i][j]) && unitWeights(t->pairWeightL1[i][j]);
            for (int c = 0; c < 3 && same && offsets; ++c) {
                same = ((int64_t{t->offset[0][i][c]} + t->offset[1][j][c] + 1) >> 1) == 0;
            }
            if (same) m |= 1u << j;
        }
        t->pairUnchanged[i] = m;
    }
}

namespace {

void FillWeights(const PpsRecord* pps, const SliceHeader* sh, SliceMbContext* ctx) {
    WeightedPredTable& t = ctx->predState->weights;
    const bool b = IsBSlice(sh->slice_type);
    const int32_t nL0 = sh->num_ref_idx_l0_active_minus1;
    const int32_t nL1 = sh->num_ref_idx_l1_active_minus1;
    const bool implicit = b && pps->weighted_bipred_idc == 2;
    // Every index of the table is set, not only the active ones: a damaged slice may predict
    // from an index past its active count (a direct macroblock's list-0 index comes from the
    // whole list), and must not meet weights an earlier slice of the record left there. Past
    // the transmitted entries the weights are the inferred ones.
    const int32_t lumaDefault = 1 << t.lumaLog2WD;
    const int32_t chromaDefault = 1 << t.chromaLog2WD;
    for (int32_t i = 0; i < 32; ++i) {
        for (int l = 0; l < 2; ++l) {
            const bool sent = !implicit && i <= (l == 0 ? nL0 : nL1);
            for (int c = 0; c < 3; ++c) {
                t.weight[l][i][c] = sent ? sh->weights[l][i][c] : (c ? chromaDefault : lumaDefault);
                t.offset[l][i][c] = sent ? sh->offsets[l][i][c] : 0;
            }
        }
    }
    if (!b) return;
    const Picture* cur = ctx->picture;
    for (int32_t i = 0; i < 32; ++i) {
        for (int32_t j = 0; j < 32; ++j) {
            int32_t w0 = 32, w1 = 32;
            if (pps->weighted_bipred_idc == 1) {
                for (int c = 0; c < 3; ++c) {
                    t.pairWeightL0[i][j][c] = t.weight[0][i][c];
                    t.pairWeightL1[i][j][c] = t.weight[1][j][c];
                }
                continue;
            }
            if (pps->weighted_bipred_idc != 2) continue;
            const Picture* p0 = ctx->refList0 ? ctx->refList0[i] : nullptr;
            const Picture* p1 = ctx->refList1 ? ctx->refList1[j] : nullptr;
            // The counts and marking as the set-up took them.
            const RefListMarking* m = ctx->refMarking;
            const int32_t poc0 = m ? m->poc[0][i] : (p0 ? p0->poc : 0);
            const int32_t poc1 = m ? m->poc[1][j] : (p1 ? p1->poc : 0);
            const bool lt0 = m ? m->longTerm[0][i] != 0 : (p0 && p0->longTerm);
            const bool lt1 = m ? m->longTerm[1][j] != 0 : (p1 && p1->longTerm);
            const int32_t curPoc = m ? m->currentPoc : (cur ? cur->poc : 0);
            if (p0 && p1 && cur && !lt0 && !lt1) ImplicitWeightsOf(curPoc, poc0, poc1, &w0, &w1);
            for (int c = 0; c < 3; ++c) {
                t.pairWeightL0[i][j][c] = w0;
                t.pairWeightL1[i][j][c] = w1;
            }
        }
    }
}

// The inputs FillWeightedPredTable reads for this slice; false when they equal those the slot's
// table was last filled from (the table is then kept), else the key takes them.
bool WeightInputsChanged(const PpsRecord* pps, const SliceHeader* sh, const SliceMbContext* ctx,
                         SliceSetupMemo* memo) {
    const WeightedPredTable& t = ctx->predState->weights;
    WeightTableKey k;
    std::memset(&k, 0, sizeof(k));
    k.log2WD[0] = t.lumaLog2WD;
    k.log2WD[1] = t.chromaLog2WD;
    k.uniFlag = t.uniFlag;
    k.biMode = t.biMode;
    k.bipredIdc = static_cast<uint32_t>(pps->weighted_bipred_idc);
    const bool b = IsBSlice(sh->slice_type);
    k.bSlice = b ? 1 : 0;
    const bool implicit = b && pps->weighted_bipred_idc == 2;
    if (implicit) {
        const RefListMarking* m = ctx->refMarking;
        const Picture* cur = ctx->picture;
        k.hasCurrent = cur ? 1 : 0;
        k.currentPoc = m ? m->currentPoc : (cur ? cur->poc : 0);
        for (int l = 0; l < 2; ++l) {
            Picture* const* list = l == 0 ? ctx->refList0 : ctx->refList1;
            for (int i = 0; i < 32; ++i) {
                const Picture* p = list ? list[i] : nullptr;
                k.present[l][i] = p ? 1 : 0;
                k.poc[l][i] = m ? m->poc[l][i] : (p ? p->poc : 0);
                k.longTerm[l][i] = (m ? m->longTerm[l][i] != 0 : (p && p->longTerm)) ? 1 : 0;
            }
        }
    } else {
        k.activeMinus1[0] = sh->num_ref_idx_l0_active_minus1;
        k.activeMinus1[1] = sh->num_ref_idx_l1_active_minus1;
        for (int l = 0; l < 2; ++l) {
            const auto n = static_cast<size_t>(std::clamp(k.activeMinus1[l] + 1, 0, 32));
            std::memcpy(k.weights[l], sh->weights[l], n * sizeof(k.weights[l][0]));
            std::memcpy(k.offsets[l], sh->offsets[l], n * sizeof(k.offsets[l][0]));
        }
    }
    if (memo->weightsValid && std::memcmp(&k, &memo->weights, sizeof(k)) == 0) return false;
    memo->weights = k;
    memo->weightsValid = 1;
    return true;
}

}  // namespace

void FillWeightedPredTable(const PpsRecord* pps, const SliceHeader* sh, SliceMbContext* ctx) {
    FillWeights(pps, sh, ctx);
    MarkUnchangedWeights(&ctx->predState->weights);
}

bool WeightedPredChangesNothing(const WeightedPredTable& t) {
    if (t.uniFlag > 1 || t.biMode > 2) return false;
    if ((t.singleUnchanged[0] & t.singleUnchanged[1]) != ~0u) return false;
    for (const uint32_t m : t.pairUnchanged) {
        if (m != ~0u) return false;
    }
    return true;
}

void MakeSliceRefViews(SliceDecoderSlot* slot, bool fieldSlice) {
    const RefListBlock& l = slot->refLists;
    for (int i = 0; i < kRefListEntries; ++i) {
        if (fieldSlice) {
            (void)MakeFieldRefView(l.list0[i], &slot->refViews[0][i]);
            (void)MakeFieldRefView(l.list1[i], &slot->refViews[1][i]);
            continue;
        }
        (void)MakeFrameRefView(l.list0[i], &slot->refViews[0][i]);
        (void)MakeFrameRefView(l.list1[i], &slot->refViews[1][i]);
    }
}

void MakeSliceRefViewsOnce(const PictureDecoder* pd, SliceDecoderSlot* slot, bool fieldSlice) {
    RefViewKey& k = slot->memo.views;
    const uint32_t field = fieldSlice ? 1 : 0;
    const RefListBlock& l = slot->refLists;
    if (slot->memo.viewsValid && k.epoch == pd->pictureEpoch && k.field == field &&
        std::memcmp(k.lists[0], l.list0, sizeof(l.list0)) == 0 &&
        std::memcmp(k.lists[1], l.list1, sizeof(l.list1)) == 0) {
        return;
    }
    MakeSliceRefViews(slot, fieldSlice);
    k.epoch = pd->pictureEpoch;
    k.field = field;
    std::memcpy(k.lists[0], l.list0, sizeof(l.list0));
    std::memcpy(k.lists[1], l.list1, sizeof(l.list1));
    slot->memo.viewsValid = 1;
}

Status SetupSliceDecodeContext(SliceDecoderSlot* slot, PictureDecoder* pd, RefListBlock* lists,
                               Picture* picture, const SpsRecord* sps, const PpsRecord* pps,
                               const SliceHeader* sh, int32_t alphaMode, int32_t auxiliaryPass,
                               const RefListMarking* takenMarking) {
    SliceMbContext* ctx = &slot->mbContext;
    slot->loopFilter = pd->loopFilter;
    ctx->picture = picture;
    ctx->storagePartner = picture == pd->currentPicture ? pd->currentPartner : nullptr;
    ctx->refList0 = lists->list0;
    ctx->refList1 = lists->list1;
    ctx->fieldPic = static_cast<uint8_t>(sh->field_pic_flag != 0);
    const bool ownViews = lists == &slot->refLists;
    ctx->refViews[0] = ownViews ? slot->refViews[0] : nullptr;
    ctx->refViews[1] = ownViews ? slot->refViews[1] : nullptr;
    ctx->fieldMode = 0;
    ctx->inferredFieldMode = 0;
    ctx->colPicture = lists->colocated;
    // The marking of the lists as it is now (or as it was taken when the picture was
    // submitted): the slice may still be decoding while later pictures' marking changes the
    // pictures themselves.
    if (takenMarking) {
        slot->refMarking = *takenMarking;
    } else {
        TakeRefListMarking(lists->list0, lists->list1, lists->colocated, picture,
                           &slot->refMarking);
    }
    ctx->refMarking = &slot->refMarking;
    ctx->colStructure = 0;
    if (lists->colocated) {
        // How the co-located picture was coded (PicCodingStruct, H.264 Table 8-7), not the view
        // the reference lists left it in: a field pair is in its frame view for frame slices.
        const bool colField = slot->refMarking.colFieldCoded != 0;
        if (ctx->fieldPic && !colField) ctx->colStructure = 1;
        if (!ctx->fieldPic && colField) ctx->colStructure = 2;
    }
    const bool auxOnly = (alphaMode == 1 || alphaMode == 3) && auxiliaryPass;
    ctx->refCount0 = auxOnly ? 0 : static_cast<uint32_t>(std::max(lists->size0, 0));
    ctx->refCount1 = auxOnly ? 0 : static_cast<uint32_t>(std::max(lists->size1, 0));
    ctx->currentPoc = slot->refMarking.currentPoc;

    ctx->sliceType = static_cast<uint8_t>(sh->slice_type);
    ctx->bottomField = static_cast<uint8_t>(sh->bottom_field_flag != 0);
    ctx->entropyCodingMode = static_cast<uint8_t>(pps->entropy_coding_mode_flag != 0);
    ctx->cabac = ctx->entropyCodingMode;
    ctx->widthMbs = pd->widthMbs;
    MbPredState* ps = ctx->predState;
    ps->direct8x8Inference = static_cast<uint8_t>(sps->direct_8x8_inference_flag);
    ps->chromaFormat = sps->chroma_format_idc;
    CopySliceCodingFlags(pps, sh, ps);

    WeightedPredTable& w = ps->weights;
    const bool b = IsBSlice(sh->slice_type);
    if (b && pps->weighted_bipred_idc == 2) {
        w.lumaLog2WD = w.chromaLog2WD = 5;
        w.lumaBiRound = w.chromaBiRound = 32;
        w.lumaRound = w.chromaRound = 16;
    } else {
        w.lumaLog2WD = static_cast<uint32_t>(std::clamp(sh->luma_log2_weight_denom, 0, 7));
        w.chromaLog2WD = static_cast<uint32_t>(std::clamp(sh->chroma_log2_weight_denom, 0, 7));
        w.lumaBiRound = 1u << w.lumaLog2WD;
        w.chromaBiRound = 1u << w.chromaLog2WD;
        w.lumaRound = w.lumaLog2WD ? 1u << (w.lumaLog2WD - 1) : 0;
        w.chromaRound = w.chromaLog2WD ? 1u << (w.chromaLog2WD - 1) : 0;
    }
    w.uniFlag = IsPSlice(sh->slice_type) ? static_cast<uint32_t>(pps->weighted_pred_flag) : 0;
    w.biMode = b ? static_cast<uint32_t>(pps->weighted_bipred_idc) : 0;
    if (w.uniFlag || w.biMode) {
        if (WeightInputsChanged(pps, sh, ctx, &slot->memo)) FillWeightedPredTable(pps, sh, ctx);
        // Weights that change no prediction leave the slice to the unweighted drivers. Field
        // macroblocks of MBAFF frames derive implicit weights of their own.
        const bool mbaff = sps->mb_adaptive_frame_field_flag && !sh->field_pic_flag;
        if (!(mbaff && w.biMode == 2) && WeightedPredChangesNothing(w)) {
            w.uniFlag = 0;
            w.biMode = 0;
        }
    }

    ctx->mbInfo->cbQpOffset = static_cast<int8_t>(pps->chroma_qp_index_offset);
    ctx->mbInfo->crQpOffset = pps->second_chroma_qp_index_offset;
    ctx->transform8x8Mode = pps->transform_8x8_mode_flag;
    ctx->mbaffFrame =
        static_cast<uint8_t>(sps->mb_adaptive_frame_field_flag && !sh->field_pic_flag);
    // Only the general CABAC parser reads the records' motion fields; the decoder's parser keeps
    // its own, so their per-macroblock reset is skipped.
    ctx->cabacNoReset = ctx->cabac;
    SetupScalingMatrices(sps, pps, sh, ctx, &slot->scalingInUse, &slot->generalDequant);
    slot->pictureId = picture ? picture->pictureId : 0;
    slot->heightInMapUnits = pd->heightMbs;
    ctx->deblockGrid = nullptr;
    if (!ctx->entropyCodingMode) return Status::kOk;
    if (!slot->cabacEngine) return Status::kNoMemory;
    if (!slot->cabacRecord) return Status::kNoMemory;
    return Status::kOk;
}

namespace {

// The current record of column x in the context row of the given parity, its motion list
// reserved in the arena.
[[gnu::always_inline]] inline void PlaceContextRecord(SliceMbContext* ctx, uint32_t mbAddress,
                                                      uint32_t x, uint32_t recordIndex,
                                                      uint32_t rowParity, SliceDecoderSlot* slot,
                                                      uint32_t arenaIndex) {
    ctx->mbX = x;
    slot->currentRow = slot->contextRows[rowParity];
    slot->aboveRow = slot->contextRows[rowParity ^ 1];
    MacroblockContextRecord* rec = &slot->currentRow[recordIndex];
    ctx->curRecord = rec;
    Picture* pic = ctx->picture;
    rec->motion = nullptr;
    if (pic && arenaIndex < pic->motion.arenaCount && pic->motion.arenas) {
        rec->motion = static_cast<PartitionRecord*>(MbArenaReserve(pic->motion.arenas[arenaIndex]));
    }
    ctx->mbAddr = mbAddress;
    rec->cabac.skipped = 0;
    ctx->mbInfo->transformSize8x8 = 0;
}

}  // namespace

void SeekSliceStartMb(SliceMbContext* ctx, uint32_t mbAddress, uint32_t widthInMbs,
                      uint32_t pairRowLength, uint32_t* column, uint32_t* row,
                      SliceDecoderSlot* slot, uint32_t arenaIndex) {
    if (ctx->mbaffFrame) {
        const uint32_t pairRow = mbAddress / pairRowLength;
        const uint32_t c = mbAddress % pairRowLength;
        const uint32_t y = 2 * pairRow + (c & 1);
        *row = pairRow;
        *column = c;
        ctx->mbYMbaff = y;
        // A field macroblock works from its pair's top row.
        ctx->mbY = ctx->fieldMode == 2 ? 2 * pairRow : y;
        PlaceContextRecord(ctx, mbAddress, c / 2, c, pairRow & 1, slot, arenaIndex);
        return;
    }
    SeekRowMb(ctx, mbAddress, mbAddress % widthInMbs, mbAddress / widthInMbs, slot, arenaIndex);
    *row = mbAddress / widthInMbs;
    *column = mbAddress % widthInMbs;
}

void SeekRowMb(SliceMbContext* ctx, uint32_t mbAddress, uint32_t column, uint32_t row,
               SliceDecoderSlot* slot, uint32_t arenaIndex) {
    ctx->mbY = ctx->mbYMbaff = row;
    PlaceContextRecord(ctx, mbAddress, column, column, row & 1, slot, arenaIndex);
}

}  // namespace zx
