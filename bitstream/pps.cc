// pic_parameter_set_rbsp() (H.264 clause 7.3.2.2). Slice groups are refused.
#include <cstring>

#include "bitstream/parameter_sets.h"

namespace zx {
namespace {

constexpr uint32_t kMaxRefIdxMinus1 = 31;
constexpr int32_t kMaxChromaQpOffset = 12;

}  // namespace

// Parses through a local cursor into a zeroed record, so fields the stream does not carry read as
// 0. The ids are stored before they are checked: after a failure *out may be partly filled, but it
// still shows the ids read so far.
Status ParsePps(BitReader* reader, ParameterSetStore* store, PpsRecord* out) {
    std::memset(out, 0, sizeof(*out));
    PpsRecord& p = *out;
    BitCursor c = OpenCursor(*reader);

    const uint32_t header = ReadBits(c, 8);
    // The forbidden bit must be 0, nal_ref_idc nonzero and the type 8: 0x28, 0x48 and 0x68 pass,
    // 0x08 does not.
    if ((header & 0x80) || (header & 0x60) == 0 || (header & 0x1F) != 8) return Status::kBadData;

    const uint32_t ppsId = ReadUe(c);
    p.pic_parameter_set_id = static_cast<int32_t>(ppsId);
    if (ppsId >= kMaxPps) return Status::kBadData;
    const uint32_t spsId = ReadUe(c);
    p.seq_parameter_set_id = static_cast<int32_t>(spsId);
    if (spsId >= kMaxSps) return Status::kBadData;
    SpsRecord* sps = nullptr;
    // The SPS has to be stored before its PPS, because its profile decides below which fields
    // follow. The status of the lookup is passed on unchanged.
    if (Status s = FindSps(store, spsId, &sps); s != Status::kOk) return s;

    p.entropy_coding_mode_flag = static_cast<int32_t>(ReadFlag(c));
    p.pic_order_present_flag = static_cast<int32_t>(ReadFlag(c));
    p.num_slice_groups_minus1 = static_cast<int32_t>(ReadUe(c));
    // A nonzero count would be followed by the slice group map, which is not parsed, so the fields
    // after it could not be located.
    if (p.num_slice_groups_minus1 != 0) return Status::kUnsupported;

    p.num_ref_idx_l0_default_active_minus1 = static_cast<int32_t>(ReadUe(c));
    p.num_ref_idx_l1_default_active_minus1 = static_cast<int32_t>(ReadUe(c));
    p.weighted_pred_flag = static_cast<int32_t>(ReadFlag(c));
    p.weighted_bipred_idc = static_cast<int32_t>(ReadBits(c, 2));
    p.pic_init_qp_minus26 = ReadSe(c);
    p.pic_init_qs_minus26 = ReadSe(c);
    p.chroma_qp_index_offset = ReadSe(c);
    // The ranges of clause 7.4.2.2: lists of at most 32 entries, weighted_bipred_idc 3 reserved,
    // initial QPs in 0..51 and chroma offsets in -12..12.
    const auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    // The unsigned casts turn a negative count into a huge one, so a single comparison covers both
    // ends of the range.
    if (static_cast<uint32_t>(p.num_ref_idx_l0_default_active_minus1) > kMaxRefIdxMinus1 ||
        static_cast<uint32_t>(p.num_ref_idx_l1_default_active_minus1) > kMaxRefIdxMinus1 ||
        p.weighted_bipred_idc > 2 || !within(p.pic_init_qp_minus26, -26, 25) ||
        !within(p.pic_init_qs_minus26, -26, 25) ||
        !within(p.chroma_qp_index_offset, -kMaxChromaQpOffset, kMaxChromaQpOffset)) {
        return Status::kBadData;
    }
    p.deblocking_filter_control_present_flag = static_cast<int32_t>(ReadFlag(c));
    p.constrained_intra_pred_flag = static_cast<int32_t>(ReadFlag(c));
    p.redundant_pic_cnt_present_flag = static_cast<int32_t>(ReadFlag(c));

    if (IsHighProfile(sps->profile_idc)) {
        p.transform_8x8_mode_flag = static_cast<uint8_t>(ReadFlag(c));
        p.pic_scaling_matrix_present_flag = static_cast<uint8_t>(ReadFlag(c));
        if (p.pic_scaling_matrix_present_flag) {
            const ScalingMatrixView m{p.pic_scaling_list_present_flag,
                                      p.useDefaultScalingMatrixFlag, p.ScalingList4x4,
                                      p.ScalingList8x8};
            // Six 4x4 lists, and the two 8x8 ones only with the 8x8 transform: 6 + 2 * 1 = 8.
            if (Status s = ReadScalingMatrix(c, reader, 6 + 2 * p.transform_8x8_mode_flag, m);
                s != Status::kOk) {
                return s;
            }
        }
        // Checked at full width before the narrowing: 260 cast to int8_t would become 4 and pass.
        const int32_t second = ReadSe(c);
        if (!within(second, -kMaxChromaQpOffset, kMaxChromaQpOffset)) return Status::kBadData;
        p.second_chroma_qp_index_offset = static_cast<int8_t>(second);
    } else {
        // Without the High profile fields the second chroma offset equals the first.
        p.second_chroma_qp_index_offset = static_cast<int8_t>(p.chroma_qp_index_offset);
    }

    SkipTrailingBits(c);
    SaveCursor(c, reader);
    // ReaderOverrun looks at the reader, not the cursor, so the cursor must be saved first. This
    // also catches a set that was cut short but whose values all passed the range checks.
    return ReaderOverrun(*reader) ? Status::kBadData : Status::kOk;
}

}  // namespace zx
