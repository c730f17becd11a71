// slice_header() (H.264 clause 7.3.3) with ref_pic_list_modification(), pred_weight_table() and
// dec_ref_pic_marking(), plus a few values copied from the active parameter sets.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "bitstream/bit_reader.h"
#include "bitstream/parameter_sets.h"

namespace zx {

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
    int32_t cabac_init_idc;  // not range-checked here: consumers bound it
    int32_t slice_qp_delta;  // not range-checked here: consumers bound it
    int32_t disable_deblocking_filter_idc;
    int32_t slice_alpha_c0_offset_div2;
    int32_t slice_beta_offset_div2;
    uint8_t entropyCodingModeFlag;
    uint8_t numRefFrames;
    uint8_t weightedPredInUse;

    bool operator==(const SliceHeader&) const = default;
};

// The reader stands at the NAL header; on success it is left at the first bit of slice_data().
// alphaMode 1 or 3 decodes auxiliary coded pictures (nal_unit_type 19) as intra slices of the
// primary picture unless keepAuxType is set. auxSeen, primaryIsIdr and entropyOut may be null.
Status ParseSliceHeader(BitReader* reader, ParameterSetStore* store, SliceHeader* header,
                        uint32_t alphaMode, uint32_t* auxSeen, uint32_t keepAuxType,
                        uint32_t* primaryIsIdr, uint8_t requireDeblockingOff, uint8_t* entropyOut);

// pred_weight_table(); weights of references whose flag is 0 get 2^denominator and offset 0.
// Chroma weights are absent for monochrome sequences (ChromaArrayType 0).
Status ParsePredWeightTable(BitReader* reader, SliceHeader* header, const PpsRecord* pps,
                            const SpsRecord* sps);

inline bool IsPSlice(int32_t t) { return t == 0 || t == 5; }
inline bool IsBSlice(int32_t t) { return t == 1 || t == 6; }
inline bool IsIntraSlice(int32_t t) { return t == 2 || t == 4 || t == 7 || t == 9; }
inline bool IsSwitchingSlice(int32_t t) { return t == 3 || t == 4 || t == 8 || t == 9; }

}  // namespace zx
