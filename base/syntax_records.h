// The syntax records that the picture store, the decoder and the encoder share with the
// parsers and writers of the bitstream layer: sequence and picture parameter sets with their
// VUI, the parameter-set store, the picture format derived from an SPS, and the slice header
// (slice_header() of H.264 clause 7.3.3 with ref_pic_list_modification(), pred_weight_table()
// and dec_ref_pic_marking(), plus a few values copied from the active parameter sets).
#pragma once

#include <cstdint>

namespace zx {

constexpr int32_t kMaxSps = 32;
constexpr int32_t kMaxPps = 256;
constexpr int32_t kMaxCpbCount = 32;

// vui_parameters() of H.264 Annex E, with one hrd_parameters() record (VCL values replace the
// NAL values when both are present).
struct VuiParameters {
    int32_t aspect_ratio_info_present_flag;
    int32_t aspect_ratio_idc;
    int32_t sar_width;
    int32_t sar_height;
    int32_t overscan_info_present_flag;
    int32_t overscan_appropriate_flag;
    int32_t video_signal_type_present_flag;
    int32_t video_format;
    int32_t video_full_range_flag;
    int32_t colour_description_present_flag;
    int32_t colour_primaries;
    int32_t transfer_characteristics;
    int32_t matrix_coefficients;
    int32_t chroma_loc_info_present_flag;
    int32_t chroma_sample_loc_type_top_field;
    int32_t chroma_sample_loc_type_bottom_field;
    int32_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    int32_t fixed_frame_rate_flag;
    int32_t nal_hrd_parameters_present_flag;
    int32_t vcl_hrd_parameters_present_flag;
    int32_t low_delay_hrd_flag;
    int32_t pic_struct_present_flag;
    int32_t bitstream_restriction_flag;
    int32_t motion_vectors_over_pic_boundaries_flag;
    int32_t max_bytes_per_pic_denom;
    int32_t max_bits_per_mb_denom;
    int32_t log2_max_mv_length_horizontal;
    int32_t log2_max_mv_length_vertical;
    int32_t num_reorder_frames;
    int32_t max_dec_frame_buffering;
    // hrd_parameters()
    int32_t cpb_cnt_minus1;  // may exceed 31 after a failed parse; consumers check
    int32_t bit_rate_scale;
    int32_t cpb_size_scale;
    int32_t bit_rate_value_minus1[kMaxCpbCount];
    int32_t cpb_size_value_minus1[kMaxCpbCount];
    int32_t cbr_flag[kMaxCpbCount];
    int32_t initial_cpb_removal_delay_length_minus1;
    int32_t cpb_removal_delay_length_minus1;
    int32_t dpb_output_delay_length_minus1;
    int32_t time_offset_length;

    bool operator==(const VuiParameters&) const = default;
};

struct SpsRecord {
    int32_t profile_idc;
    int32_t level_idc;
    int32_t constraint_set0_flag;
    int32_t constraint_set1_flag;
    int32_t constraint_set2_flag;
    int32_t constraint_set3_flag;
    int32_t seq_parameter_set_id;
    uint8_t chroma_format_idc;
    uint8_t separate_colour_plane_flag;
    uint8_t bit_depth_luma_minus8;
    uint8_t bit_depth_chroma_minus8;
    uint8_t qpprime_y_zero_transform_bypass_flag;
    uint8_t seq_scaling_matrix_present_flag;
    uint8_t seq_scaling_list_present_flag[8];  // lists 0..5 are 4x4, 6..7 are 8x8
    uint8_t useDefaultScalingMatrixFlag[8];
    uint8_t ScalingList4x4[6][16];  // as transmitted (zig-zag order)
    uint8_t ScalingList8x8[2][64];
    // seq_parameter_set_extension_rbsp()
    uint8_t aux_format_idc;
    uint8_t bit_depth_aux_minus8;
    uint8_t alpha_incr_flag;
    uint8_t additional_extension_flag;
    uint16_t alpha_opaque_value;
    uint16_t alpha_transparent_value;
    int32_t log2_max_frame_num_minus4;
    int32_t pic_order_cnt_type;
    int32_t log2_max_pic_order_cnt_lsb_minus4;
    int32_t delta_pic_order_always_zero_flag;
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t num_ref_frames_in_pic_order_cnt_cycle;
    int32_t offset_for_ref_frame[255];
    int32_t num_ref_frames;
    int32_t gaps_in_frame_num_value_allowed_flag;
    int32_t pic_width_in_mbs_minus1;
    int32_t pic_height_in_map_units_minus1;
    int32_t frame_mbs_only_flag;
    int32_t mb_adaptive_frame_field_flag;
    int32_t direct_8x8_inference_flag;
    int32_t frame_cropping_flag;
    int32_t frame_crop_left_offset;
    int32_t frame_crop_right_offset;
    int32_t frame_crop_top_offset;
    int32_t frame_crop_bottom_offset;
    int32_t vui_parameters_present_flag;
    VuiParameters vui;
    int32_t MaxFrameNum;
    int32_t MaxPicOrderCntLsb;
    int32_t MaxMBAddress;

    bool operator==(const SpsRecord&) const = default;
};

struct PpsRecord {
    int32_t pic_parameter_set_id;
    int32_t seq_parameter_set_id;
    int32_t entropy_coding_mode_flag;
    int32_t pic_order_present_flag;
    int32_t num_slice_groups_minus1;
    // Slice-group parameters: slice groups are refused, so these stay 0.
    int32_t mb_slice_group_map_type;
    int32_t run_length_minus1[8];
    int32_t top_left[8];
    int32_t bottom_right[8];
    int32_t slice_group_change_direction_flag;
    int32_t slice_group_change_rate_minus1;
    int32_t pic_size_in_map_units_minus1;
    int32_t num_ref_idx_l0_default_active_minus1;
    int32_t num_ref_idx_l1_default_active_minus1;
    int32_t weighted_pred_flag;
    int32_t weighted_bipred_idc;
    int32_t pic_init_qp_minus26;
    int32_t pic_init_qs_minus26;
    int32_t chroma_qp_index_offset;
    int32_t deblocking_filter_control_present_flag;
    int32_t constrained_intra_pred_flag;
    int32_t redundant_pic_cnt_present_flag;
    uint8_t transform_8x8_mode_flag;
    uint8_t pic_scaling_matrix_present_flag;
    uint8_t pic_scaling_list_present_flag[8];
    int8_t second_chroma_qp_index_offset;
    uint8_t useDefaultScalingMatrixFlag[8];
    uint8_t ScalingList4x4[6][16];
    uint8_t ScalingList8x8[2][64];

    bool operator==(const PpsRecord&) const = default;
};

// Every parameter set met so far, in order of first arrival, and the results of the last SEI
// messages. Zero-initialised by its owner; records are found by the id they carry.
struct ParameterSetStore {
    int32_t spsCount;
    int32_t ppsCount;
    SpsRecord sps[kMaxSps];
    PpsRecord pps[kMaxPps];
    // recovery point
    int32_t recovery_frame_cnt;
    int32_t exact_match_flag;
    int32_t broken_link_flag;
    int32_t changing_slice_group_idc;
    // buffering period
    int32_t bp_seq_parameter_set_id;
    int32_t initial_cpb_removal_delay[kMaxCpbCount];
    int32_t initial_cpb_removal_delay_offset[kMaxCpbCount];
    // picture timing
    int32_t cpb_removal_delay;
    int32_t dpb_output_delay;
    int32_t pic_struct;
    int32_t clock_timestamp_flag[3];
    int32_t ct_type;
    int32_t nuit_field_based_flag;
    int32_t counting_type;
    int32_t full_timestamp_flag;
    int32_t discontinuity_flag;
    int32_t cnt_dropped_flag;
    int32_t n_frames;
    int32_t seconds_value;
    int32_t minutes_value;
    int32_t hours_value;
    int32_t seconds_flag;
    int32_t minutes_flag;
    int32_t hours_flag;
    int32_t time_offset;
    // the SPS activated by the last buffering period or slice header
    int32_t activeSpsId;
    int32_t spsActivated;  // set once, never cleared by the parsers
    // The status of the last refused parameter set of each id, 0 when none: a refused set
    // makes its id unusable (a lookup gives that status) until a valid one replaces it.
    int32_t spsRefusal[kMaxSps];
    int32_t ppsRefusal[kMaxPps];
};

// Coded size, cropping (luma samples, right and bottom edges exclusive) and the colour and
// aspect description of an SPS.
struct PictureFormat {
    int32_t codedWidth;
    int32_t codedHeight;
    int32_t cropLeft;
    int32_t cropRightEdge;
    int32_t cropTop;
    int32_t cropBottomEdge;
    int32_t video_format;
    int32_t video_full_range_flag;
    int32_t colour_description_present_flag;
    int32_t colour_primaries;
    int32_t transfer_characteristics;
    int32_t matrix_coefficients;
    int32_t aspect_ratio_idc;
    int32_t sar_width;
    int32_t sar_height;
};

constexpr int32_t kMaxRefListCommands = 33;  // 32 commands and the closing 3
constexpr int32_t kMaxMmcoOps = 8;

struct SliceHeader {
    int32_t nal_ref_idc;
    int32_t nal_unit_type;
    int32_t first_mb_in_slice;
    int32_t firstMbAddr;  // first_mb_in_slice x (1 + MbaffFrameFlag)
    int32_t slice_type;
    int32_t pic_parameter_set_id;
    int32_t frame_num;
    int32_t field_pic_flag;
    int32_t bottom_field_flag;
    int32_t idr_pic_id;
    int32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt0;
    int32_t delta_pic_order_cnt1;
    int32_t redundant_pic_cnt;
    int32_t direct_spatial_mv_pred_flag;
    int32_t num_ref_idx_active_override_flag;
    int32_t num_ref_idx_l0_active_minus1;
    int32_t num_ref_idx_l1_active_minus1;
    int32_t ref_pic_list_reordering_flag_l0;
    int32_t ref_pic_list_reordering_flag_l1;
    int32_t reordering_of_pic_nums_idc[2][kMaxRefListCommands];  // each list ends with 3
    int32_t abs_diff_pic_num_minus1[2][kMaxRefListCommands];
    int32_t long_term_pic_num[2][kMaxRefListCommands];
    int32_t luma_log2_weight_denom;
    int32_t chroma_log2_weight_denom;
    int32_t weights[2][32][3];  // list, reference, component (Y, Cb, Cr)
    int32_t offsets[2][32][3];
    int32_t adaptive_ref_pic_marking_mode_flag;
    int32_t memory_management_control_operation[kMaxMmcoOps];  // ends with 0 when fewer than 8
    int32_t difference_of_pic_nums_minus1[kMaxMmcoOps];
    int32_t long_term_pic_num_mmco[kMaxMmcoOps];
    int32_t long_term_frame_idx[kMaxMmcoOps];
    int32_t max_long_term_frame_idx_plus1[kMaxMmcoOps];
    int32_t no_output_of_prior_pics_flag;
    int32_t long_term_reference_flag;
    int32_t cabac_init_idc;  // 0..2, checked by the parser
    int32_t slice_qp_delta;  // the parser checks that the slice QP lies in 0..51
    int32_t disable_deblocking_filter_idc;
    int32_t slice_alpha_c0_offset_div2;
    int32_t slice_beta_offset_div2;
    uint8_t entropyCodingModeFlag;
    uint8_t numRefFrames;
    uint8_t weightedPredInUse;

    bool operator==(const SliceHeader&) const = default;
};

// slice_type (H.264 Table 7-6): 0..4, and 5..9 for the same types when every slice of the
// picture has that type.
enum SliceTypeCode : int32_t { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSp = 3, kSliceSi = 4 };
inline constexpr int32_t kSliceTypesAllAlike = 5;
inline constexpr int32_t kSliceTypeCount = 10;

constexpr bool IsSliceType(int32_t t, SliceTypeCode code) {
    return t == code || t == code + kSliceTypesAllAlike;
}
constexpr bool IsPSlice(int32_t t) { return IsSliceType(t, kSliceP); }
constexpr bool IsBSlice(int32_t t) { return IsSliceType(t, kSliceB); }
constexpr bool IsISlice(int32_t t) { return IsSliceType(t, kSliceI); }
// P or SP: predicted from list 0 only.
constexpr bool IsPOrSpSlice(int32_t t) { return IsPSlice(t) || IsSliceType(t, kSliceSp); }
// I or SI.
constexpr bool IsIntraSlice(int32_t t) { return IsISlice(t) || IsSliceType(t, kSliceSi); }
// SP or SI.
constexpr bool IsSwitchingSlice(int32_t t) {
    return IsSliceType(t, kSliceSp) || IsSliceType(t, kSliceSi);
}

}  // namespace zx
