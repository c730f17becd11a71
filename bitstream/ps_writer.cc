// SPS, VUI, PPS and SPS extension writing (H.264 clauses 7.3.2.1, 7.3.2.2, E.1).
#include "bitstream/ps_writer.h"

#include "base/coeff_layout.h"

namespace zx {
namespace {

// delta_scale in -128..127 (clause 7.4.2.1.1.1); the reader's modulo-256 sum gives it back.
int32_t WrapDelta(int32_t d) { return ((d + 128) & 255) - 128; }

// scaling_list() of the given entries. An entry 0 (not a valid scale) ends the list there:
// nextScale 0 makes the rest repeat the last entry, or at the first entry selects the default.
void PutScalingList(BitWriter& w, const uint8_t* entries, const uint8_t* order, uint32_t n) {
    // The predictor starts at 8, as in the reader. A flat list of 16 is therefore sent as one
    // delta of 8 and then zeros.
    int32_t last = 8;
    for (uint32_t j = 0; j < n; ++j) {
        // order maps the position in the scan to the index in entries; null means the entries
        // already lie in the order sent.
        const int32_t v = entries[order ? order[j] : j];
        // Wrapping keeps large steps in range: from 8 to 255 the difference 247 is sent as -9, and
        // the reader gets (8 - 9) modulo 256 = 255.
        PutSe(w, WrapDelta(v - last));
        // Tested after the delta is written, since that delta is what tells the reader that the
        // next scale is 0.
        if (v == 0) return;
        last = v;
    }
}

// Writes hrd_parameters() with exactly one schedule entry. More entries are refused, as only index
// 0 of the rate, size and CBR arrays is sent.
Status PutHrd(BitWriter& w, const VuiParameters& v) {
    PutUe(w, static_cast<uint32_t>(v.cpb_cnt_minus1));
    PutBits(w, 4, static_cast<uint32_t>(v.bit_rate_scale));
    PutBits(w, 4, static_cast<uint32_t>(v.cpb_size_scale));
    if (v.cpb_cnt_minus1 != 0) return Status::kUnsupported;
    PutUe(w, static_cast<uint32_t>(v.bit_rate_value_minus1[0]));
    PutUe(w, static_cast<uint32_t>(v.cpb_size_value_minus1[0]));
    PutFlag(w, static_cast<uint32_t>(v.cbr_flag[0]));
    // The first three are lengths minus 1, so 5 bits express 1 to 32. time_offset_length is sent
    // as it is, and 0 means that no offset is carried.
    PutBits(w, 5, static_cast<uint32_t>(v.initial_cpb_removal_delay_length_minus1));
    PutBits(w, 5, static_cast<uint32_t>(v.cpb_removal_delay_length_minus1));
    PutBits(w, 5, static_cast<uint32_t>(v.dpb_output_delay_length_minus1));
    PutBits(w, 5, static_cast<uint32_t>(v.time_offset_length));
    return Status::kOk;
}

// Writes vui_parameters() in syntax order, each presence flag before the fields it governs.
// Overscan, VCL HRD and bitstream restriction fields are not supported: their flag is already
// written when the call refuses, so the output must be dropped then. No trailing bits are added
// here, because in an SPS the VUI is followed by the SPS's own.
Status PutVui(BitWriter& w, const VuiParameters& v) {
    PutFlag(w, static_cast<uint32_t>(v.aspect_ratio_info_present_flag));
    if (v.aspect_ratio_info_present_flag) {
        PutBits(w, 8, static_cast<uint32_t>(v.aspect_ratio_idc));
        // 255 is Extended_SAR, the one code followed by an explicit width and height.
        if (v.aspect_ratio_idc == 255) {
            PutBits(w, 16, static_cast<uint32_t>(v.sar_width));
            PutBits(w, 16, static_cast<uint32_t>(v.sar_height));
        }
    }
    PutFlag(w, static_cast<uint32_t>(v.overscan_info_present_flag));
    if (v.overscan_info_present_flag) return Status::kUnsupported;
    PutFlag(w, static_cast<uint32_t>(v.video_signal_type_present_flag));
    if (v.video_signal_type_present_flag) {
        PutBits(w, 3, static_cast<uint32_t>(v.video_format));
        PutFlag(w, static_cast<uint32_t>(v.video_full_range_flag));
        PutFlag(w, static_cast<uint32_t>(v.colour_description_present_flag));
        if (v.colour_description_present_flag) {
            PutBits(w, 8, static_cast<uint32_t>(v.colour_primaries));
            PutBits(w, 8, static_cast<uint32_t>(v.transfer_characteristics));
            PutBits(w, 8, static_cast<uint32_t>(v.matrix_coefficients));
        }
    }
    PutFlag(w, static_cast<uint32_t>(v.chroma_loc_info_present_flag));
    if (v.chroma_loc_info_present_flag) {
        PutUe(w, static_cast<uint32_t>(v.chroma_sample_loc_type_top_field));
        PutUe(w, static_cast<uint32_t>(v.chroma_sample_loc_type_bottom_field));
    }
    PutFlag(w, static_cast<uint32_t>(v.timing_info_present_flag));
    if (v.timing_info_present_flag) {
        PutBitsLong(w, 32, v.num_units_in_tick);
        PutBitsLong(w, 32, v.time_scale);
        PutFlag(w, static_cast<uint32_t>(v.fixed_frame_rate_flag));
    }
    PutFlag(w, static_cast<uint32_t>(v.nal_hrd_parameters_present_flag));
    if (v.nal_hrd_parameters_present_flag) {
        if (Status s = PutHrd(w, v); s != Status::kOk) return s;
    }
    PutFlag(w, static_cast<uint32_t>(v.vcl_hrd_parameters_present_flag));
    if (v.vcl_hrd_parameters_present_flag) return Status::kUnsupported;
    // The syntax sends this flag when either kind of HRD is present. The VCL kind was refused just
    // above, so the NAL flag alone decides.
    if (v.nal_hrd_parameters_present_flag) PutFlag(w, static_cast<uint32_t>(v.low_delay_hrd_flag));
    PutFlag(w, static_cast<uint32_t>(v.pic_struct_present_flag));
    PutFlag(w, static_cast<uint32_t>(v.bitstream_restriction_flag));
    if (v.bitstream_restriction_flag) return Status::kUnsupported;
    return Status::kOk;
}

}  // namespace

// Writes the VUI fields alone, with no header byte, flush or trailing bits. The working copy goes
// back to the caller on failure too.
Status WriteVui(BitWriter* writer, const VuiParameters* vui) {
    BitWriter w = *writer;
    const Status s = PutVui(w, *vui);
    *writer = w;
    return s;
}

// Writes the fields in the order of the syntax through a local copy of the writer, which is stored
// back before the trailing bits are added. Which fields appear depends on values written earlier,
// so a change of order or condition here has to match what ParseSps reads.
Status WriteSps(const SpsRecord* sps, BitWriter* writer) {
    const SpsRecord& s = *sps;
    BitWriter w = *writer;
    FlushPending(w);
    // nal_ref_idc 1 and type 7: 0x27 = 1 << 5 | 7.
    PutBits(w, 8, 0x27);
    PutBits(w, 8, static_cast<uint32_t>(s.profile_idc));
    PutFlag(w, static_cast<uint32_t>(s.constraint_set0_flag));
    PutFlag(w, static_cast<uint32_t>(s.constraint_set1_flag));
    PutFlag(w, static_cast<uint32_t>(s.constraint_set2_flag));
    PutFlag(w, static_cast<uint32_t>(s.constraint_set3_flag));
    // Completes the byte between profile and level: four constraint flags, then four bits that go
    // out as 0 whatever the record holds.
    PutBits(w, 4, 0);
    PutBits(w, 8, static_cast<uint32_t>(s.level_idc));
    PutUe(w, static_cast<uint32_t>(s.seq_parameter_set_id));
    // The same profile test governs the PPS fields in ParsePps and WritePps. In other profiles the
    // chroma format, bit depths and scaling lists of the record are silently left out.
    if (IsHighProfile(s.profile_idc)) {
        PutUe(w, s.chroma_format_idc);
        if (s.chroma_format_idc == 3) PutFlag(w, s.separate_colour_plane_flag);
        PutUe(w, s.bit_depth_luma_minus8);
        PutUe(w, s.bit_depth_chroma_minus8);
        PutFlag(w, s.qpprime_y_zero_transform_bypass_flag);
        PutFlag(w, s.seq_scaling_matrix_present_flag);
        if (s.seq_scaling_matrix_present_flag) {
            for (int i = 0; i < 8; ++i) {
                PutFlag(w, s.seq_scaling_list_present_flag[i]);
                // An absent list costs just its flag; the reader then applies the fall-back rule.
                if (!s.seq_scaling_list_present_flag[i]) continue;
                if (i < 6) {
                    PutScalingList(w, s.ScalingList4x4[i], nullptr, 16);
                } else {
                    // Lists 6 and 7 are entries 0 and 1 of the 8x8 array. They are held in raster
                    // order, so the zig-zag table puts them into the order sent.
                    PutScalingList(w, s.ScalingList8x8[i - 6], kZigzag8x8, 64);
                }
            }
        }
    }
    PutUe(w, static_cast<uint32_t>(s.log2_max_frame_num_minus4));
    PutUe(w, static_cast<uint32_t>(s.pic_order_cnt_type));
    // Type 2 has no fields of its own and falls through both branches.
    if (s.pic_order_cnt_type == 0) {
        PutUe(w, static_cast<uint32_t>(s.log2_max_pic_order_cnt_lsb_minus4));
    } else if (s.pic_order_cnt_type == 1) {
        PutFlag(w, static_cast<uint32_t>(s.delta_pic_order_always_zero_flag));
        PutSe(w, s.offset_for_non_ref_pic);
        PutSe(w, s.offset_for_top_to_bottom_field);
        const int32_t cycle = s.num_ref_frames_in_pic_order_cnt_cycle;
        // Checked before it bounds the loop over offset_for_ref_frame; 255 is the largest cycle
        // the standard allows.
        if (cycle < 0 || cycle > 255) return Status::kUnsupported;
        PutUe(w, static_cast<uint32_t>(cycle));
        for (int32_t i = 0; i < cycle; ++i) PutSe(w, s.offset_for_ref_frame[i]);
    }
    PutUe(w, static_cast<uint32_t>(s.num_ref_frames));
    PutFlag(w, static_cast<uint32_t>(s.gaps_in_frame_num_value_allowed_flag));
    PutUe(w, static_cast<uint32_t>(s.pic_width_in_mbs_minus1));
    PutUe(w, static_cast<uint32_t>(s.pic_height_in_map_units_minus1));
    PutFlag(w, static_cast<uint32_t>(s.frame_mbs_only_flag));
    // The macroblock-adaptive flag exists only where field coding is possible, that is with
    // frame_mbs_only_flag 0.
    if (!s.frame_mbs_only_flag) PutFlag(w, static_cast<uint32_t>(s.mb_adaptive_frame_field_flag));
    PutFlag(w, static_cast<uint32_t>(s.direct_8x8_inference_flag));
    PutFlag(w, static_cast<uint32_t>(s.frame_cropping_flag));
    if (s.frame_cropping_flag) {
        PutUe(w, static_cast<uint32_t>(s.frame_crop_left_offset));
        PutUe(w, static_cast<uint32_t>(s.frame_crop_right_offset));
        PutUe(w, static_cast<uint32_t>(s.frame_crop_top_offset));
        PutUe(w, static_cast<uint32_t>(s.frame_crop_bottom_offset));
    }
    PutFlag(w, static_cast<uint32_t>(s.vui_parameters_present_flag));
    if (s.vui_parameters_present_flag) {
        if (Status st = PutVui(w, s.vui); st != Status::kOk) {
            *writer = w;
            return st;
        }
    }
    *writer = w;
    // Works on the caller's writer, so the local copy must have been stored back first; otherwise
    // the stop bit would land at the old position.
    WriteRbspTrailingBits(writer);
    return Status::kOk;
}

// profileIdc has to be the profile of the SPS this PPS refers to. A PPS does not carry it, and
// ParsePps takes it from that SPS to decide whether the last fields are present.
Status WritePps(const PpsRecord* pps, uint32_t /*reserved*/, uint32_t profileIdc,
                BitWriter* writer) {
    const PpsRecord& p = *pps;
    BitWriter w = *writer;
    FlushPending(w);
    // nal_ref_idc 1 and type 8, which the header test in ParsePps accepts.
    PutBits(w, 8, 0x28);
    PutUe(w, static_cast<uint32_t>(p.pic_parameter_set_id));
    PutUe(w, static_cast<uint32_t>(p.seq_parameter_set_id));
    PutFlag(w, static_cast<uint32_t>(p.entropy_coding_mode_flag));
    PutFlag(w, static_cast<uint32_t>(p.pic_order_present_flag));
    PutUe(w, static_cast<uint32_t>(p.num_slice_groups_minus1));
    // The group map that would have to follow is not written.
    if (p.num_slice_groups_minus1 > 0) {
        *writer = w;
        return Status::kUnsupported;
    }
    PutUe(w, static_cast<uint32_t>(p.num_ref_idx_l0_default_active_minus1));
    PutUe(w, static_cast<uint32_t>(p.num_ref_idx_l1_default_active_minus1));
    PutFlag(w, static_cast<uint32_t>(p.weighted_pred_flag));
    PutBits(w, 2, static_cast<uint32_t>(p.weighted_bipred_idc));
    PutSe(w, p.pic_init_qp_minus26);
    PutSe(w, p.pic_init_qs_minus26);
    PutSe(w, p.chroma_qp_index_offset);
    PutFlag(w, static_cast<uint32_t>(p.deblocking_filter_control_present_flag));
    PutFlag(w, static_cast<uint32_t>(p.constrained_intra_pred_flag));
    PutFlag(w, static_cast<uint32_t>(p.redundant_pic_cnt_present_flag));
    // In other profiles a differing second_chroma_qp_index_offset is lost: the reader gives it the
    // value of the first offset.
    if (IsHighProfile(static_cast<int32_t>(profileIdc))) {
        PutFlag(w, p.transform_8x8_mode_flag);
        PutFlag(w, p.pic_scaling_matrix_present_flag);
        // PPS scaling lists are not written, unlike those of an SPS, so a set flag ends the call.
        if (p.pic_scaling_matrix_present_flag) {
            *writer = w;
            return Status::kUnsupported;
        }
        PutSe(w, p.second_chroma_qp_index_offset);
    }
    *writer = w;
    WriteRbspTrailingBits(writer);
    return Status::kOk;
}

// Writes the extension as a NAL unit of its own, type 13 (0x2D = 1 << 5 | 13). It names its SPS by
// id, and the alpha fields are present only with a nonzero aux_format_idc.
Status WriteSpsExtension(const SpsRecord* sps, BitWriter* writer) {
    BitWriter w = *writer;
    FlushPending(w);
    PutBits(w, 8, 0x2D);
    PutUe(w, static_cast<uint32_t>(sps->seq_parameter_set_id));
    PutUe(w, sps->aux_format_idc);
    if (sps->aux_format_idc != 0) {
        if (sps->bit_depth_aux_minus8 > 4) return Status::kUnsupported;  // clause 7.4.2.1.2
        // The alpha values take one bit more than the samples: 8-bit auxiliary pictures give 0 + 9
        // = 9 bits, so 256 still fits. With the limit above the width is at most 13.
        const uint32_t bits = sps->bit_depth_aux_minus8 + 9u;
        PutUe(w, sps->bit_depth_aux_minus8);
        PutFlag(w, sps->alpha_incr_flag);
        PutBitsLong(w, bits, sps->alpha_opaque_value);
        PutBitsLong(w, bits, sps->alpha_transparent_value);
    }
    PutFlag(w, sps->additional_extension_flag);
    *writer = w;
    WriteRbspTrailingBits(writer);
    return Status::kOk;
}

}  // namespace zx
