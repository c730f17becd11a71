// Slice header parsing (H.264 clauses 7.3.3, 7.3.3.1 to 7.3.3.3). SP and SI slices and slice
// groups are not supported.
#include "bitstream/slice_header.h"

#include <cstring>

namespace zx {
namespace {

constexpr uint32_t kMaxRefIdxMinus1 = 31;
constexpr uint32_t kMaxFrameRefIdxMinus1 = 15;
constexpr uint32_t kMaxWeightDenom = 7;
constexpr uint32_t kMaxIdrPicId = 65535;
constexpr uint32_t kMaxRedundantPicCnt = 127;
constexpr uint32_t kMaxCabacInitIdc = 2;
constexpr uint32_t kMaxDisableDeblockingIdc = 2;
constexpr int32_t kMaxSliceQp = 51;
constexpr int32_t kMaxFilterOffsetDiv2 = 6;
constexpr int32_t kMinWeight = -128;
constexpr int32_t kMaxWeight = 127;

bool WeightInRange(int32_t v) { return v >= kMinWeight && v <= kMaxWeight; }

// ref_pic_list_modification() of one list. Each command is stored at the next index; the
// closing 3 is stored too. abs_diff_pic_num_minus1 must stay below MaxPicNum (clause 7.4.3.1).
Status ParseListModification(BitCursor& c, SliceHeader* h, int list, int32_t numRefIdxMinus1,
                             uint64_t maxPicNum) {
    for (int32_t i = 0;; ++i) {
        if (i >= kMaxRefListCommands) return NoteRefusal(PictureRefusal::kListModification);
        const uint32_t idc = ReadUe(c);
        if (idc > 3) return NoteRefusal(PictureRefusal::kListModification);
        h->reordering_of_pic_nums_idc[list][i] = static_cast<int32_t>(idc);
        if (idc == 3) return Status::kOk;
        if (idc < 2) {
            const uint32_t diff = ReadUe(c);
            if (diff >= maxPicNum) return Status::kBadData;
            h->abs_diff_pic_num_minus1[list][i] = static_cast<int32_t>(diff);
        } else {
            h->long_term_pic_num[list][i] = static_cast<int32_t>(ReadUe(c));
        }
        if (i > numRefIdxMinus1) return NoteRefusal(PictureRefusal::kListModification);
    }
}

// max_long_term_frame_idx_plus1 lies in 0..max_num_ref_frames (clause 7.4.3.3).
Status ParseMarking(BitCursor& c, SliceHeader* h, uint32_t numRefFrames) {
    if (h->nal_unit_type == 5) {
        h->no_output_of_prior_pics_flag = static_cast<int32_t>(ReadFlag(c));
        h->long_term_reference_flag = static_cast<int32_t>(ReadFlag(c));
        return Status::kOk;
    }
    h->adaptive_ref_pic_marking_mode_flag = static_cast<int32_t>(ReadFlag(c));
    if (!h->adaptive_ref_pic_marking_mode_flag) return Status::kOk;
    for (int i = 0;; ++i) {
        const uint32_t op = ReadUe(c);
        if (op == 0) {
            if (i < kMaxMmcoOps) h->memory_management_control_operation[i] = 0;
            return Status::kOk;
        }
        if (op > 6 || i >= kMaxMmcoOps) return Status::kBadData;
        h->memory_management_control_operation[i] = static_cast<int32_t>(op);
        if (op == 1 || op == 3) {
            h->difference_of_pic_nums_minus1[i] = static_cast<int32_t>(ReadUe(c));
        }
        if (op == 2) h->long_term_pic_num_mmco[i] = static_cast<int32_t>(ReadUe(c));
        if (op == 3 || op == 6) h->long_term_frame_idx[i] = static_cast<int32_t>(ReadUe(c));
        if (op == 4) {
            const uint32_t plus1 = ReadUe(c);
            if (plus1 > numRefFrames) return Status::kBadData;
            h->max_long_term_frame_idx_plus1[i] = static_cast<int32_t>(plus1);
        }
    }
}

Status ParseWeightList(BitCursor& c, SliceHeader* h, int list, int32_t numRefIdxMinus1,
                       bool chroma) {
    if (numRefIdxMinus1 < 0 || static_cast<uint32_t>(numRefIdxMinus1) > kMaxRefIdxMinus1) {
        return NoteRefusal(PictureRefusal::kRefIdxCount);
    }
    const int32_t lumaDefault = 1 << h->luma_log2_weight_denom;
    const int32_t chromaDefault = 1 << h->chroma_log2_weight_denom;
    for (int32_t i = 0; i <= numRefIdxMinus1; ++i) {
        int32_t* w = h->weights[list][i];
        int32_t* o = h->offsets[list][i];
        w[0] = lumaDefault;
        o[0] = 0;
        // Transmitted weights and offsets lie in -128..127 (clause 7.4.3.2); the weighted
        // sample arithmetic is sized for that. The inferred weight 2^denom may be 128.
        if (ReadFlag(c)) {
            w[0] = ReadSe(c);
            o[0] = ReadSe(c);
            if (!WeightInRange(w[0]) || !WeightInRange(o[0])) return Status::kBadData;
        }
        w[1] = w[2] = chromaDefault;
        o[1] = o[2] = 0;
        if (chroma && ReadFlag(c)) {
            for (int k = 1; k <= 2; ++k) {
                w[k] = ReadSe(c);
                o[k] = ReadSe(c);
                if (!WeightInRange(w[k]) || !WeightInRange(o[k])) return Status::kBadData;
            }
        }
    }
    return Status::kOk;
}

}  // namespace

Status ParsePredWeightTable(BitReader* reader, SliceHeader* header, const PpsRecord* pps,
                            const SpsRecord* sps) {
    BitCursor c = OpenCursor(*reader);
    const uint32_t lumaDenom = ReadUe(c);
    const uint32_t chromaDenom = ReadUe(c);
    // Outside 0..7 (clause 7.4.3.2) the default weight 2^denom would not be representable.
    if (lumaDenom > kMaxWeightDenom || chromaDenom > kMaxWeightDenom) {
        return NoteRefusal(PictureRefusal::kWeightTable);
    }
    header->luma_log2_weight_denom = static_cast<int32_t>(lumaDenom);
    header->chroma_log2_weight_denom = static_cast<int32_t>(chromaDenom);
    const bool chroma = sps->chroma_format_idc != 0;
    if (Status s = ParseWeightList(c, header, 0, header->num_ref_idx_l0_active_minus1, chroma);
        s != Status::kOk) {
        return s;
    }
    if (IsBSlice(header->slice_type) && pps->weighted_bipred_idc == 1) {
        if (Status s = ParseWeightList(c, header, 1, header->num_ref_idx_l1_active_minus1, chroma);
            s != Status::kOk) {
            return s;
        }
    }
    SaveCursor(c, reader);
    return Status::kOk;
}

namespace {

// The NAL header, first_mb_in_slice, slice_type and the parameter sets the slice names (made
// the store's active ones); the alpha road's auxiliary pictures become intra slices of their
// primary picture here.
Status ParseSliceStart(BitCursor& c, ParameterSetStore* store, SliceHeader& h, uint32_t alphaMode,
                       uint32_t* auxSeen, uint32_t keepAuxType, uint32_t* primaryIsIdr,
                       PpsRecord** ppsOut, SpsRecord** spsOut) {
    const uint32_t nalHeader = ReadBits(c, 8);
    if (nalHeader & 0x80) return Status::kBadData;
    h.nal_ref_idc = static_cast<int32_t>((nalHeader >> 5) & 3);
    h.nal_unit_type = static_cast<int32_t>(nalHeader & 0x1F);
    if (h.nal_unit_type != 1 && h.nal_unit_type != 5 && h.nal_unit_type != 19) {
        return Status::kBadData;
    }

    const uint32_t firstMb = ReadUe(c);
    h.first_mb_in_slice = static_cast<int32_t>(firstMb);
    const uint32_t sliceType = ReadUe(c);
    if (sliceType > 9) return Status::kBadData;
    h.slice_type = static_cast<int32_t>(sliceType);
    const uint32_t ppsId = ReadUe(c);
    h.pic_parameter_set_id = static_cast<int32_t>(ppsId);

    PpsRecord* pps = nullptr;
    SpsRecord* sps = nullptr;
    if (Status s = FindPps(store, ppsId, &pps); s != Status::kOk) return s;
    if (Status s = FindSps(store, static_cast<uint32_t>(pps->seq_parameter_set_id), &sps);
        s != Status::kOk) {
        return s;
    }
    *ppsOut = pps;
    *spsOut = sps;
    // Slices of one picture are parsed on several threads; after the first they only read.
    if (store->activeSpsId != sps->seq_parameter_set_id) {
        store->activeSpsId = sps->seq_parameter_set_id;
    }
    if (!store->spsActivated) store->spsActivated = 1;

    if (alphaMode == 1 || alphaMode == 3) {
        if (h.nal_unit_type == 19 && keepAuxType == 0) {
            h.slice_type = 7;
            if (alphaMode == 1) {
                h.nal_unit_type = 5;
            } else {
                h.nal_unit_type = (primaryIsIdr && *primaryIsIdr) ? 5 : 1;
            }
            if (auxSeen) *auxSeen = 1;
        } else {
            if (primaryIsIdr) *primaryIsIdr = h.nal_unit_type == 5 ? 1 : 0;
            if (auxSeen) *auxSeen = 0;
        }
    }
    const int32_t type = h.slice_type;
    // An IDR picture predicts from nothing: a P, B or SP slice in one is damage, refused here
    // before its lists or motion are read, so that every road conceals it alike.
    if (h.nal_unit_type == 5 && (IsPSlice(type) || IsBSlice(type) || type == 3 || type == 8)) {
        return Status::kBadData;
    }
    return Status::kOk;
}

// The address of the slice's first macroblock: first_mb_in_slice counts macroblock pairs in
// MBAFF frames (clause 7.4.3).
uint64_t FirstMbAddress(const SliceHeader& h, const SpsRecord& sps) {
    const bool mbaffFrame = sps.mb_adaptive_frame_field_flag && !h.field_pic_flag;
    const auto firstMb = static_cast<uint32_t>(h.first_mb_in_slice);
    return mbaffFrame ? uint64_t{firstMb} * 2 : firstMb;
}

// frame_num, the field flags, idr_pic_id, the order-count fields and redundant_pic_cnt.
Status ParsePictureIdentity(BitCursor& c, const SpsRecord& sps, const PpsRecord& pps,
                            SliceHeader& h) {
    h.frame_num = static_cast<int32_t>(ReadBits(c, sps.log2_max_frame_num_minus4 + 4));
    if (!sps.frame_mbs_only_flag) {
        h.field_pic_flag = static_cast<int32_t>(ReadFlag(c));
        if (h.field_pic_flag) h.bottom_field_flag = static_cast<int32_t>(ReadFlag(c));
    }
    h.firstMbAddr = static_cast<int32_t>(FirstMbAddress(h, sps));
    if (h.nal_unit_type == 5) {
        const uint32_t idrPicId = ReadUe(c);
        if (idrPicId > kMaxIdrPicId) return Status::kBadData;
        h.idr_pic_id = static_cast<int32_t>(idrPicId);
    }

    const bool bottomDeltaPresent = pps.pic_order_present_flag && !h.field_pic_flag;
    if (sps.pic_order_cnt_type == 0) {
        h.pic_order_cnt_lsb =
            static_cast<int32_t>(ReadBits(c, sps.log2_max_pic_order_cnt_lsb_minus4 + 4));
        if (bottomDeltaPresent) h.delta_pic_order_cnt_bottom = ReadSe(c);
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        h.delta_pic_order_cnt0 = ReadSe(c);
        if (bottomDeltaPresent) h.delta_pic_order_cnt1 = ReadSe(c);
    }
    if (pps.redundant_pic_cnt_present_flag) {
        const uint32_t count = ReadUe(c);
        if (count > kMaxRedundantPicCnt) return Status::kBadData;
        h.redundant_pic_cnt = static_cast<int32_t>(count);
    }
    return Status::kOk;
}

// direct_spatial_mv_pred_flag and the active reference counts of a predicted slice.
Status ParseReferenceCounts(BitCursor& c, const PpsRecord& pps, SliceHeader& h) {
    const int32_t type = h.slice_type;
    if (IsBSlice(type)) h.direct_spatial_mv_pred_flag = static_cast<int32_t>(ReadFlag(c));
    if (!IsPSlice(type) && !IsBSlice(type) && type != 3 && type != 8) return Status::kOk;
    h.num_ref_idx_active_override_flag = static_cast<int32_t>(ReadFlag(c));
    if (h.num_ref_idx_active_override_flag) {
        h.num_ref_idx_l0_active_minus1 = static_cast<int32_t>(ReadUe(c));
        if (IsBSlice(type)) h.num_ref_idx_l1_active_minus1 = static_cast<int32_t>(ReadUe(c));
    } else {
        h.num_ref_idx_l0_active_minus1 = pps.num_ref_idx_l0_default_active_minus1;
        h.num_ref_idx_l1_active_minus1 = pps.num_ref_idx_l1_default_active_minus1;
    }
    // Reference lists hold at most 32 entries (clause 7.4.3); larger counts would index
    // past every per-reference table downstream.
    if (static_cast<uint32_t>(h.num_ref_idx_l0_active_minus1) > kMaxRefIdxMinus1 ||
        static_cast<uint32_t>(h.num_ref_idx_l1_active_minus1) > kMaxRefIdxMinus1) {
        return NoteRefusal(PictureRefusal::kRefIdxCount);
    }
    // A frame slice has at most 16 (its field macroblocks address twice as many fields).
    if (!h.field_pic_flag &&
        (static_cast<uint32_t>(h.num_ref_idx_l0_active_minus1) > kMaxFrameRefIdxMinus1 ||
         static_cast<uint32_t>(h.num_ref_idx_l1_active_minus1) > kMaxFrameRefIdxMinus1)) {
        return Status::kBadData;
    }
    return Status::kOk;
}

// ref_pic_list_modification() of both lists of a slice that is not intra.
Status ParseListModifications(BitCursor& c, const SpsRecord& sps, SliceHeader& h) {
    const int32_t type = h.slice_type;
    if (IsIntraSlice(type)) return Status::kOk;
    const uint64_t maxPicNum = (uint64_t{1} << (sps.log2_max_frame_num_minus4 + 4))
                               << (h.field_pic_flag ? 1 : 0);
    h.ref_pic_list_reordering_flag_l0 = static_cast<int32_t>(ReadFlag(c));
    if (h.ref_pic_list_reordering_flag_l0) {
        if (Status s = ParseListModification(c, &h, 0, h.num_ref_idx_l0_active_minus1, maxPicNum);
            s != Status::kOk) {
            return s;
        }
    }
    if (IsBSlice(type)) {
        h.ref_pic_list_reordering_flag_l1 = static_cast<int32_t>(ReadFlag(c));
        if (h.ref_pic_list_reordering_flag_l1) {
            if (Status s =
                    ParseListModification(c, &h, 1, h.num_ref_idx_l1_active_minus1, maxPicNum);
                s != Status::kOk) {
                return s;
            }
        }
    }
    return Status::kOk;
}

// pred_weight_table() when the slice is weighted explicitly, then dec_ref_pic_marking() of a
// reference slice. The weight table reads through the reader, so the cursor is handed over.
Status ParseWeightsAndMarking(BitCursor& c, BitReader* reader, const SpsRecord& sps,
                              const PpsRecord& pps, SliceHeader& h) {
    const int32_t type = h.slice_type;
    const bool weighted = (pps.weighted_pred_flag && IsPSlice(type)) ||
                          (pps.weighted_bipred_idc == 1 && IsBSlice(type));
    if (weighted) {
        SaveCursor(c, reader);
        if (ReaderOverrun(*reader)) return Status::kBadData;
        if (Status s = ParsePredWeightTable(reader, &h, &pps, &sps); s != Status::kOk) return s;
        c = OpenCursor(*reader);
    }
    if (h.nal_ref_idc != 0) {
        if (Status s = ParseMarking(c, &h, static_cast<uint32_t>(sps.num_ref_frames));
            s != Status::kOk) {
            return s;
        }
    }
    h.weightedPredInUse = weighted ? 1 : 0;
    return Status::kOk;
}

// cabac_init_idc, slice_qp_delta and the deblocking filter fields; SP and SI slices are
// refused once their QP is known to be in range.
Status ParseQpAndDeblocking(BitCursor& c, const PpsRecord& pps, SliceHeader& h,
                            uint8_t requireDeblockingOff) {
    const int32_t type = h.slice_type;
    if (pps.entropy_coding_mode_flag && !IsIntraSlice(type)) {
        const uint32_t idc = ReadUe(c);
        if (idc > kMaxCabacInitIdc) return Status::kBadData;
        h.cabac_init_idc = static_cast<int32_t>(idc);
    }
    h.slice_qp_delta = ReadSe(c);
    // SliceQPY = 26 + pic_init_qp_minus26 + slice_qp_delta lies in 0..51 (clause 7.4.3).
    const int64_t sliceQp = int64_t{26} + pps.pic_init_qp_minus26 + h.slice_qp_delta;
    if (sliceQp < 0 || sliceQp > kMaxSliceQp) return Status::kBadData;
    if (IsSwitchingSlice(type)) return Status::kUnsupported;

    if (pps.deblocking_filter_control_present_flag) {
        const uint32_t idc = ReadUe(c);
        if (idc > kMaxDisableDeblockingIdc) return Status::kBadData;
        h.disable_deblocking_filter_idc = static_cast<int32_t>(idc);
        if (h.disable_deblocking_filter_idc != 1) {
            h.slice_alpha_c0_offset_div2 = ReadSe(c);
            h.slice_beta_offset_div2 = ReadSe(c);
            // Both offsets lie in -6..6 (clause 7.4.3); the filter doubles them.
            const auto inRange = [](int32_t v) {
                return v >= -kMaxFilterOffsetDiv2 && v <= kMaxFilterOffsetDiv2;
            };
            if (!inRange(h.slice_alpha_c0_offset_div2) || !inRange(h.slice_beta_offset_div2)) {
                return Status::kBadData;
            }
        }
    }
    if (requireDeblockingOff) {
        if (h.disable_deblocking_filter_idc != 1) return Status::kBadData;
        h.disable_deblocking_filter_idc = 0;
    }
    return Status::kOk;
}

// The slice against its sequence as the store holds it now: a field slice needs a sequence
// that codes fields, and the first macroblock must lie in the picture.
Status CheckSliceInSequence(ParameterSetStore* store, const SliceHeader& h, uint64_t firstMbAddr) {
    PpsRecord* pps = nullptr;
    SpsRecord* sps = nullptr;
    if (FindPps(store, static_cast<uint32_t>(h.pic_parameter_set_id), &pps) != Status::kOk ||
        FindSps(store, static_cast<uint32_t>(pps->seq_parameter_set_id), &sps) != Status::kOk) {
        return Status::kBadData;
    }
    if (sps->frame_mbs_only_flag && h.field_pic_flag) return Status::kBadData;
    const uint64_t mapUnits = uint64_t(sps->pic_height_in_map_units_minus1) + 1;
    const uint64_t frameHeightInMbs =
        (sps->frame_mbs_only_flag || h.field_pic_flag) ? mapUnits : 2 * mapUnits;
    const uint64_t picSizeInMbs = (uint64_t(sps->pic_width_in_mbs_minus1) + 1) * frameHeightInMbs;
    return firstMbAddr >= picSizeInMbs ? Status::kBadData : Status::kOk;
}

}  // namespace

Status ParseSliceHeader(BitReader* reader, ParameterSetStore* store, SliceHeader* header,
                        uint32_t alphaMode, uint32_t* auxSeen, uint32_t keepAuxType,
                        uint32_t* primaryIsIdr, uint8_t requireDeblockingOff, uint8_t* entropyOut) {
    std::memset(header, 0, sizeof(*header));
    SliceHeader& h = *header;
    BitCursor c = OpenCursor(*reader);
    PpsRecord* pps = nullptr;
    SpsRecord* sps = nullptr;
    if (Status s =
            ParseSliceStart(c, store, h, alphaMode, auxSeen, keepAuxType, primaryIsIdr, &pps, &sps);
        s != Status::kOk) {
        return s;
    }
    if (Status s = ParsePictureIdentity(c, *sps, *pps, h); s != Status::kOk) return s;
    if (Status s = ParseReferenceCounts(c, *pps, h); s != Status::kOk) return s;
    if (Status s = ParseListModifications(c, *sps, h); s != Status::kOk) return s;
    if (Status s = ParseWeightsAndMarking(c, reader, *sps, *pps, h); s != Status::kOk) return s;

    h.entropyCodingModeFlag = pps->entropy_coding_mode_flag ? 1 : 0;
    h.numRefFrames = static_cast<uint8_t>(sps->num_ref_frames);
    if (entropyOut) *entropyOut = h.entropyCodingModeFlag;
    if (Status s = ParseQpAndDeblocking(c, *pps, h, requireDeblockingOff); s != Status::kOk) {
        return s;
    }
    if (Status s = CheckSliceInSequence(store, h, FirstMbAddress(h, *sps)); s != Status::kOk) {
        return s;
    }
    SaveCursor(c, reader);
    return ReaderOverrun(*reader) ? Status::kBadData : Status::kOk;
}

}  // namespace zx
