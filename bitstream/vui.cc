// vui_parameters() and hrd_parameters() (H.264 clauses E.1.1, E.1.2) and the values inferred
// when an SPS carries no VUI, with the level limits of Table A-1.
#include <algorithm>

#include "bitstream/parameter_sets.h"

namespace zx {
namespace {

// Rows stand in ascending levelIdc order, which the fallback search in LevelRow needs. Levels 1b
// and 1.1 both carry 11, so levelIdc alone doesn't pick out one row.
struct LevelLimits {
    int32_t levelIdc;
    double maxBr;   // 1000 bits/s
    double maxCpb;  // 1000 bits
    double maxDpb;  // 1024 bytes
};

// clang-format off
constexpr LevelLimits kLevelLimits[] = {
    {10, 64, 175, 148.5},         {11, 128, 350, 148.5},      // 1, 1b
    {11, 192, 500, 337.5},        {12, 384, 1000, 891.0},     // 1.1, 1.2
    {13, 768, 2000, 891.0},       {20, 2000, 2000, 891.0},    // 1.3, 2
    {21, 4000, 4000, 1782.0},     {22, 4000, 4000, 3037.5},   // 2.1, 2.2
    {30, 10000, 10000, 3037.5},   {31, 14000, 14000, 6750.0}, // 3, 3.1
    {32, 20000, 20000, 7680.0},   {40, 20000, 25000, 12288.0},
    {41, 50000, 62500, 12288.0},  {42, 50000, 62500, 12288.0},
    {50, 135000, 135000, 41400.0}, {51, 240000, 240000, 69120.0},
};
// clang-format on
constexpr int kLevel1bRow = 1;
// The count follows the table when rows are added, but kLevel1bRow is a fixed index and must move
// if a row goes in ahead of level 1b.
constexpr int kLevelRows = sizeof(kLevelLimits) / sizeof(kLevelLimits[0]);

// The table's last matching row; level 1.1 with constraint_set3_flag is level 1b. level_idc 9
// (level 1b of the High profiles) takes the 1b row; any other level outside the table takes the
// last row below it (the first row below level 1).
const LevelLimits& LevelRow(int32_t levelIdc, int32_t constraintSet3) {
    // No early exit: for 11 the scan passes row 1 (level 1b) and ends on row 2 (level 1.1), so 1.1
    // is the answer unless the constraint flag says otherwise.
    int match = -1;
    for (int i = 0; i < kLevelRows; ++i) {
        if (kLevelLimits[i].levelIdc == levelIdc) match = i;
    }
    if (match >= 0) {
        if (levelIdc == 11 && constraintSet3 == 1) match = kLevel1bRow;
        return kLevelLimits[match];
    }
    if (levelIdc == 9) return kLevelLimits[kLevel1bRow];
    // Works only because the table is ascending: the last smaller levelIdc is also the nearest
    // one. A level_idc of 33 ends on the row for 32, 60 on the row for 51, and 5 stays at row 0.
    int below = 0;
    for (int i = 0; i < kLevelRows; ++i) {
        if (kLevelLimits[i].levelIdc < levelIdc) below = i;
    }
    return kLevelLimits[below];
}

// Reads one hrd_parameters() set into the shared fields of v. The coded count is one less than the
// number of entries, so a count of 0 still reads one bit rate, one buffer size and one cbr flag.
Status ParseHrd(BitCursor& c, VuiParameters* v) {
    const uint32_t count = ReadUe(c);
    v->cpb_cnt_minus1 = static_cast<int32_t>(count);
    v->bit_rate_scale = static_cast<int32_t>(ReadBits(c, 4));
    v->cpb_size_scale = static_cast<int32_t>(ReadBits(c, 4));
    // Has to come before the loop: it keeps each index below kMaxCpbCount. By then cpb_cnt_minus1
    // already holds the refused value, so v must not be used after kBadData.
    if (count >= kMaxCpbCount) return Status::kBadData;
    for (uint32_t i = 0; i <= count; ++i) {
        v->bit_rate_value_minus1[i] = static_cast<int32_t>(ReadUe(c));
        v->cpb_size_value_minus1[i] = static_cast<int32_t>(ReadUe(c));
        v->cbr_flag[i] = static_cast<int32_t>(ReadFlag(c));
    }
    v->initial_cpb_removal_delay_length_minus1 = static_cast<int32_t>(ReadBits(c, 5));
    v->cpb_removal_delay_length_minus1 = static_cast<int32_t>(ReadBits(c, 5));
    v->dpb_output_delay_length_minus1 = static_cast<int32_t>(ReadBits(c, 5));
    v->time_offset_length = static_cast<int32_t>(ReadBits(c, 5));
    return Status::kOk;
}

// Reads the syntax elements strictly in bitstream order; one read too many or too few shifts
// everything after it. Elements whose presence flag is 0 are not written, so their fields keep
// what the caller had in v.
Status ParseVuiBody(BitCursor& c, VuiParameters* v) {
    v->aspect_ratio_info_present_flag = static_cast<int32_t>(ReadFlag(c));
    if (v->aspect_ratio_info_present_flag) {
        v->aspect_ratio_idc = static_cast<int32_t>(ReadBits(c, 8));
        // 255 is Extended_SAR, the one aspect_ratio_idc followed by an explicit width and height.
        if (v->aspect_ratio_idc == 255) {
            v->sar_width = static_cast<int32_t>(ReadBits(c, 16));
            v->sar_height = static_cast<int32_t>(ReadBits(c, 16));
        }
    }
    v->overscan_info_present_flag = static_cast<int32_t>(ReadFlag(c));
    if (v->overscan_info_present_flag) {
        v->overscan_appropriate_flag = static_cast<int32_t>(ReadFlag(c));
    }
    v->video_signal_type_present_flag = static_cast<int32_t>(ReadFlag(c));
    if (v->video_signal_type_present_flag) {
        v->video_format = static_cast<int32_t>(ReadBits(c, 3));
        v->video_full_range_flag = static_cast<int32_t>(ReadFlag(c));
        v->colour_description_present_flag = static_cast<int32_t>(ReadFlag(c));
        if (v->colour_description_present_flag) {
            v->colour_primaries = static_cast<int32_t>(ReadBits(c, 8));
            v->transfer_characteristics = static_cast<int32_t>(ReadBits(c, 8));
            v->matrix_coefficients = static_cast<int32_t>(ReadBits(c, 8));
        }
    }
    v->chroma_loc_info_present_flag = static_cast<int32_t>(ReadFlag(c));
    if (v->chroma_loc_info_present_flag) {
        v->chroma_sample_loc_type_top_field = static_cast<int32_t>(ReadUe(c));
        v->chroma_sample_loc_type_bottom_field = static_cast<int32_t>(ReadUe(c));
    }
    v->timing_info_present_flag = static_cast<int32_t>(ReadFlag(c));
    if (v->timing_info_present_flag) {
        v->num_units_in_tick = ReadBitsLong(c, 32);
        v->time_scale = ReadBitsLong(c, 32);
        v->fixed_frame_rate_flag = static_cast<int32_t>(ReadFlag(c));
    }
    v->nal_hrd_parameters_present_flag = static_cast<int32_t>(ReadFlag(c));
    if (v->nal_hrd_parameters_present_flag) {
        if (Status s = ParseHrd(c, v); s != Status::kOk) return s;
    }
    v->vcl_hrd_parameters_present_flag = static_cast<int32_t>(ReadFlag(c));
    // The NAL and VCL sets go into the same fields. When both are present the VCL values replace
    // the NAL ones, and entries past the VCL count keep their NAL values.
    if (v->vcl_hrd_parameters_present_flag) {
        if (Status s = ParseHrd(c, v); s != Status::kOk) return s;
    }
    // Coded once after both sets, and only if at least one of them was present.
    if (v->nal_hrd_parameters_present_flag || v->vcl_hrd_parameters_present_flag) {
        v->low_delay_hrd_flag = static_cast<int32_t>(ReadFlag(c));
    }
    v->pic_struct_present_flag = static_cast<int32_t>(ReadFlag(c));
    v->bitstream_restriction_flag = static_cast<int32_t>(ReadFlag(c));
    if (!v->bitstream_restriction_flag) return Status::kOk;
    v->motion_vectors_over_pic_boundaries_flag = static_cast<int32_t>(ReadFlag(c));
    v->max_bytes_per_pic_denom = static_cast<int32_t>(ReadUe(c));
    v->max_bits_per_mb_denom = static_cast<int32_t>(ReadUe(c));
    v->log2_max_mv_length_horizontal = static_cast<int32_t>(ReadUe(c));
    v->log2_max_mv_length_vertical = static_cast<int32_t>(ReadUe(c));
    v->num_reorder_frames = static_cast<int32_t>(ReadUe(c));
    v->max_dec_frame_buffering = static_cast<int32_t>(ReadUe(c));
    return Status::kOk;
}

}  // namespace

// The cursor is saved back even when parsing fails, so the reader then stands where the parse
// stopped, not at the start of the VUI.
Status ParseVui(BitReader* reader, VuiParameters* vui) {
    BitCursor c = OpenCursor(*reader);
    const Status s = ParseVuiBody(c, vui);
    SaveCursor(c, reader);
    return s;
}

// Clears the whole of vui before filling it in, so anything parsed earlier is lost; it can't be
// run after ParseVui to fill gaps.
void InferVuiDefaults(const SpsRecord* sps, VuiParameters* vui) {
    const LevelLimits& level = LevelRow(sps->level_idc, sps->constraint_set3_flag);
    *vui = VuiParameters{};
    // In H.264, 5 here and 2 in the three colour fields below are the "unspecified" codes.
    vui->video_format = 5;
    vui->colour_primaries = 2;
    vui->transfer_characteristics = 2;
    vui->matrix_coefficients = 2;
    vui->motion_vectors_over_pic_boundaries_flag = 1;
    vui->max_bytes_per_pic_denom = 2;
    vui->max_bits_per_mb_denom = 1;
    vui->log2_max_mv_length_horizontal = 16;
    vui->log2_max_mv_length_vertical = 16;
    // The minus1 fields hold 23 for a length of 24 bits, whereas time_offset_length is stored as
    // the length itself.
    vui->initial_cpb_removal_delay_length_minus1 = 23;
    vui->cpb_removal_delay_length_minus1 = 23;
    vui->dpb_output_delay_length_minus1 = 23;
    vui->time_offset_length = 24;

    const double widthInMbs = sps->pic_width_in_mbs_minus1 + 1.0;
    // A map unit covers two macroblock rows of the frame when frame_mbs_only_flag is 0, hence the
    // factor 2 - flag.
    const double frameHeightInMbs =
        (2 - sps->frame_mbs_only_flag) * (sps->pic_height_in_map_units_minus1 + 1.0);
    // A macroblock takes 256 * 1.5 = 384 bytes in 8-bit 4:2:0. For 120 x 68 macroblocks at level
    // 4, 1024 * 12288 / 3133440 is about 4.02, which the cast below cuts to 4 frames. Small
    // pictures would give far more, so 16 is the cap.
    const double frames =
        std::min(1024.0 * level.maxDpb / (widthInMbs * frameHeightInMbs * 256 * 1.5), 16.0);
    vui->max_dec_frame_buffering = static_cast<int32_t>(frames);
    // Without a VUI nothing limits reordering, so the full buffer depth is assumed.
    vui->num_reorder_frames = vui->max_dec_frame_buffering;
    // With bit_rate_scale 0 the rate is coded in units of 64 bits/s, less one. Level 3 gives 10000
    // * 1000 / 64 - 1 = 156249; adding 0.5 makes the cast round instead of truncate.
    vui->bit_rate_value_minus1[0] = static_cast<int32_t>(level.maxBr * 1000 / 64 - 1 + 0.5);
    vui->cpb_size_value_minus1[0] = static_cast<int32_t>(level.maxCpb * 200 / 16 - 1 + 0.5);
}

}  // namespace zx
