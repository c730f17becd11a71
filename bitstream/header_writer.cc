// Slice header (H.264 clause 7.3.3) and buffering period SEI (clause D.1.2) writing.
#include "bitstream/header_writer.h"

namespace zx {
namespace {

// The commands of one list up to and including the first 3; a list without its 3 cannot be
// written.
Status PutListModification(BitWriter& w, const SliceHeader& h, int list) {
    // The closing 3 must lie within the kMaxRefListCommands entries. The command number is put
    // before it is checked, so a failing list has already added bits to w.
    for (int i = 0; i < kMaxRefListCommands; ++i) {
        const int32_t idc = h.reordering_of_pic_nums_idc[list][i];
        PutUe(w, static_cast<uint32_t>(idc));
        if (idc == 3) return Status::kOk;
        if (idc == 0 || idc == 1) {
            PutUe(w, static_cast<uint32_t>(h.abs_diff_pic_num_minus1[list][i]));
        } else if (idc == 2) {
            PutUe(w, static_cast<uint32_t>(h.long_term_pic_num[list][i]));
        } else {
            return Status::kUnsupported;
        }
    }
    return Status::kUnsupported;
}

// Every weight and offset is written explicitly, except the default weight 128 of denominator 7
// with offset 0: it lies outside the transmitted range -128..127 and is only ever inferred, so its
// flag is written as 0.
void PutWeightList(BitWriter& w, const SliceHeader& h, int list, int32_t numRefIdxMinus1) {
    // The clamp keeps the loop to 32 entries; a negative count writes none.
    const int32_t n = numRefIdxMinus1 < 31 ? numRefIdxMinus1 : 31;
    const auto inferredOnly = [](const int32_t* weight, const int32_t* offset, int32_t denom) {
        return denom == 7 && *weight == 128 && *offset == 0;
    };
    for (int32_t i = 0; i <= n; ++i) {
        // Entry 0 is luma, entries 1 and 2 are the chroma components. With denominator 7, luma
        // weight 128 and offset 0 cost a single 0 flag, while weight 64 at denominator 6 is sent
        // in full although it is the default there.
        const int32_t* weights = h.weights[list][i];
        const int32_t* offsets = h.offsets[list][i];
        const bool luma = !inferredOnly(&weights[0], &offsets[0], h.luma_log2_weight_denom);
        PutFlag(w, luma ? 1 : 0);
        if (luma) {
            PutSe(w, weights[0]);
            PutSe(w, offsets[0]);
        }
        const int32_t chromaDenom = h.chroma_log2_weight_denom;
        const bool chroma = !inferredOnly(&weights[1], &offsets[1], chromaDenom) ||
                            !inferredOnly(&weights[2], &offsets[2], chromaDenom);
        PutFlag(w, chroma ? 1 : 0);
        if (chroma) {
            for (int k = 1; k <= 2; ++k) {
                PutSe(w, weights[k]);
                PutSe(w, offsets[k]);
            }
        }
    }
}

void PutPredWeightTable(BitWriter& w, const SliceHeader& h, const PpsRecord& pps) {
    PutUe(w, static_cast<uint32_t>(h.luma_log2_weight_denom));
    PutUe(w, static_cast<uint32_t>(h.chroma_log2_weight_denom));
    PutWeightList(w, h, 0, h.num_ref_idx_l0_active_minus1);
    // List 1 goes out only for explicit bi-prediction in B slices. Both active counts must be
    // final by now, since they decide how many entries are written.
    if (IsBSlice(h.slice_type) && pps.weighted_bipred_idc == 1) {
        PutWeightList(w, h, 1, h.num_ref_idx_l1_active_minus1);
    }
}

void PutMarking(BitWriter& w, const SliceHeader& h, bool idr) {
    // An IDR picture has no earlier references to manage, so two flags replace the list of
    // operations.
    if (idr) {
        PutFlag(w, static_cast<uint32_t>(h.no_output_of_prior_pics_flag));
        PutFlag(w, static_cast<uint32_t>(h.long_term_reference_flag));
        return;
    }
    PutFlag(w, static_cast<uint32_t>(h.adaptive_ref_pic_marking_mode_flag));
    if (h.adaptive_ref_pic_marking_mode_flag != 1) return;
    // Operands follow their operation in a fixed order: operation 3 writes the picture number
    // difference first and the frame index second. Operation 5 has no operand.
    for (int i = 0; i < kMaxMmcoOps; ++i) {
        const int32_t op = h.memory_management_control_operation[i];
        if (op == 0) break;
        PutUe(w, static_cast<uint32_t>(op));
        if (op == 1 || op == 3) PutUe(w, static_cast<uint32_t>(h.difference_of_pic_nums_minus1[i]));
        if (op == 2) PutUe(w, static_cast<uint32_t>(h.long_term_pic_num_mmco[i]));
        if (op == 3 || op == 6) PutUe(w, static_cast<uint32_t>(h.long_term_frame_idx[i]));
        if (op == 4) PutUe(w, static_cast<uint32_t>(h.max_long_term_frame_idx_plus1[i]));
    }
    // The ending 0 is written here for both ways out of the loop, so an array filled to
    // kMaxMmcoOps is terminated as well.
    PutUe(w, 0);
}

// Elements go out in syntax order, and many are present only because of earlier ones or of the
// parameter sets, so neither the order nor a condition can change without breaking the parse.
// Unsupported cases return midway, after the preceding elements have been put.
Status PutSliceHeader(BitWriter& w, SliceHeader& h, const SpsRecord& sps, const PpsRecord& pps,
                      int32_t nalUnitType) {
    const int32_t type = h.slice_type;
    const bool idr = nalUnitType == 5 || nalUnitType == 19;
    // The one-byte NAL unit header: nal_ref_idc 1 with type 5 gives 0x25.
    PutBits(w, 8, static_cast<uint32_t>((h.nal_ref_idc << 5) | (nalUnitType & 0x1F)));
    PutUe(w, static_cast<uint32_t>(h.first_mb_in_slice));
    PutUe(w, static_cast<uint32_t>(type));
    PutUe(w, static_cast<uint32_t>(h.pic_parameter_set_id));
    // The field width comes from the SPS: log2_max_frame_num_minus4 of 0 means 4 bits, for frame
    // numbers 0 to 15.
    PutBits(w, static_cast<uint32_t>(sps.log2_max_frame_num_minus4) + 4,
            static_cast<uint32_t>(h.frame_num));
    if (!sps.frame_mbs_only_flag) {
        PutFlag(w, static_cast<uint32_t>(h.field_pic_flag));
        if (h.field_pic_flag) PutFlag(w, static_cast<uint32_t>(h.bottom_field_flag));
    }
    if (idr) PutUe(w, static_cast<uint32_t>(h.idr_pic_id));
    if (sps.pic_order_cnt_type == 0) {
        PutBits(w, static_cast<uint32_t>(sps.log2_max_pic_order_cnt_lsb_minus4) + 4,
                static_cast<uint32_t>(h.pic_order_cnt_lsb));
        if (pps.pic_order_present_flag == 1 && h.field_pic_flag == 0) {
            PutSe(w, h.delta_pic_order_cnt_bottom);
        }
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        return Status::kUnsupported;
    }
    if (pps.redundant_pic_cnt_present_flag) return Status::kUnsupported;
    if (IsBSlice(type)) PutFlag(w, static_cast<uint32_t>(h.direct_spatial_mv_pred_flag));
    if (IsPSlice(type) || IsBSlice(type) || type == 3 || type == 8) {
        PutFlag(w, static_cast<uint32_t>(h.num_ref_idx_active_override_flag));
        if (h.num_ref_idx_active_override_flag) {
            PutUe(w, static_cast<uint32_t>(h.num_ref_idx_l0_active_minus1));
            if (IsBSlice(type)) PutUe(w, static_cast<uint32_t>(h.num_ref_idx_l1_active_minus1));
        } else {
            // Without an override the PPS defaults are copied into the caller's header.
            // PutWeightList takes its entry counts from there, so this has to happen before the
            // weight table.
            h.num_ref_idx_l0_active_minus1 = pps.num_ref_idx_l0_default_active_minus1;
            h.num_ref_idx_l1_active_minus1 = pps.num_ref_idx_l1_default_active_minus1;
        }
    }
    if (!IsIntraSlice(type)) {
        PutFlag(w, static_cast<uint32_t>(h.ref_pic_list_reordering_flag_l0));
        if (h.ref_pic_list_reordering_flag_l0) {
            if (Status s = PutListModification(w, h, 0); s != Status::kOk) return s;
        }
        if (IsBSlice(type)) {
            PutFlag(w, static_cast<uint32_t>(h.ref_pic_list_reordering_flag_l1));
            if (h.ref_pic_list_reordering_flag_l1) {
                if (Status s = PutListModification(w, h, 1); s != Status::kOk) return s;
            }
        }
    }
    if ((IsPSlice(type) && pps.weighted_pred_flag) ||
        (IsBSlice(type) && (pps.weighted_bipred_idc & 1))) {
        PutPredWeightTable(w, h, pps);
    }
    // The test for exactly 1 suffices because WriteSliceHeader reduces nal_ref_idc to 0 or 1
    // first.
    if (h.nal_ref_idc == 1) PutMarking(w, h, idr);
    // The cabac_init_idc element, fixed at 0; intra slices do not carry it.
    if (pps.entropy_coding_mode_flag == 1 && !IsIntraSlice(type)) PutUe(w, 0);
    if (IsSwitchingSlice(type)) return Status::kUnsupported;
    PutSe(w, h.slice_qp_delta);
    if (pps.deblocking_filter_control_present_flag == 1) {
        PutUe(w, static_cast<uint32_t>(h.disable_deblocking_filter_idc));
        // The value 1 turns the filter off for the slice, so the two offsets would have no meaning
        // and are not sent.
        if (h.disable_deblocking_filter_idc != 1) {
            PutSe(w, h.slice_alpha_c0_offset_div2);
            PutSe(w, h.slice_beta_offset_div2);
        }
    }
    return Status::kOk;
}

}  // namespace

// Changes *header as well as the writer: nal_ref_idc is set from the flag, and the active
// reference counts may be filled in. The local writer is stored back whatever the status, so a
// failed call still moves *writer on.
Status WriteSliceHeader(SliceHeader* header, const SpsRecord* sps, const PpsRecord* pps,
                        int32_t nalUnitType, uint32_t nalRefFlag, BitWriter* writer) {
    header->nal_ref_idc = nalRefFlag ? 1 : 0;
    BitWriter w = *writer;
    FlushPending(w);
    const Status s = PutSliceHeader(w, *header, *sps, *pps, nalUnitType);
    *writer = w;
    return s;
}

// Appends the table by itself, without the FlushPending call that the other two entry points make
// first.
void WritePredWeightTable(BitWriter* writer, const SliceHeader* header, const PpsRecord* pps) {
    BitWriter w = *writer;
    PutPredWeightTable(w, *header, *pps);
    *writer = w;
}

Status WriteBufferingPeriodSei(BufferingPeriodRecord* record, BitWriter* writer,
                               uint32_t* payloadSizeInOut) {
    BitWriter w = *writer;
    FlushPending(w);
    // The mask and the + 1 keep the width within 1 to 32 bits; such wide fields go through
    // PutBitsLong.
    const uint32_t delayBits =
        (static_cast<uint32_t>(record->initial_cpb_removal_delay_length_minus1) & 31) + 1;
    // The size byte precedes the payload, so it is chosen before the payload is measured: a
    // non-zero *payloadSizeInOut is used as given. The measured byte count replaces it at the end.
    const uint32_t size = *payloadSizeInOut != 0 ? *payloadSizeInOut : (2 * delayBits + 1) / 8;
    PutBits(w, 8, 0x06);
    PutBits(w, 8, static_cast<uint32_t>(record->payloadType));
    PutBits(w, 8, size);
    record->payloadSize = static_cast<int32_t>(size & 0xFF);
    const uint8_t* const payload = w.cur;
    PutUe(w, static_cast<uint32_t>(record->seq_parameter_set_id));
    PutBitsLong(w, delayBits, static_cast<uint32_t>(record->initial_cpb_removal_delay[0]));
    PutBitsLong(w, delayBits, static_cast<uint32_t>(record->initial_cpb_removal_delay_offset[0]));
    // Padding is a 1 bit and then zeros up to the byte boundary, and nothing if already aligned. A
    // one-bit id and two 24-bit delays make 49 bits; a 1 and six zeros bring them to 56, which is
    // 7 bytes.
    if (!WriterAligned(w)) {
        PutFlag(w, 1);
        if (!WriterAligned(w)) PutBits(w, 8 - w.bitOffset, 0);
    }
    *payloadSizeInOut = static_cast<uint32_t>(w.cur - payload);
    // The stop bit and its seven zeros close the NAL unit. They come after the measurement because
    // they are not part of the payload.
    PutBits(w, 8, 0x80);
    *writer = w;
    return Status::kOk;
}

}  // namespace zx
