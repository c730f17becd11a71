// seq_parameter_set_rbsp() and seq_parameter_set_extension_rbsp() (H.264 clause 7.3.2.1), the
// parameter-set store and the picture format of an SPS.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bitstream/parameter_sets.h"

namespace zx {
namespace {

// Bounds that keep every derived size and shift of an SPS in range. The first two and the
// reference count are the standard's (clause 7.4.2.1.1); the picture size bound only rules out
// sizes whose macroblock counts overflow 32-bit arithmetic.
constexpr uint32_t kMaxLog2Minus4 = 12;
constexpr uint32_t kMaxRefFrames = 16;
constexpr uint32_t kMaxSizeInMbsMinus1 = 65535;
// This is the limit of the syntax, not of the decoder: ParseSps refuses larger values as malformed
// and then refuses every depth other than 8 bits on its own.
constexpr uint32_t kMaxBitDepthMinus8 = 6;

// scaling_list() of H.264 clause 7.3.2.1.1.1.
void ReadScalingList(BitCursor& c, uint8_t* list, uint32_t n, uint8_t* useDefault) {
    // Each entry is coded as a difference from the one before it, modulo 256, and the first is
    // relative to 8. The sums are 64-bit so that an extreme delta cannot overflow. A very negative
    // delta leaves a negative remainder: -300 on 8 gives -36, which the cast to a byte stores as
    // 220, the same value modulo 256, and lastScale takes over that stored byte.
    int64_t lastScale = 8;
    int64_t nextScale = 8;
    for (uint32_t j = 0; j < n; ++j) {
        // Once nextScale is 0 no further deltas are read and the rest of the list repeats
        // lastScale. Deltas 8 and -16 give 16, then 0, so every entry is 16.
        if (nextScale != 0) {
            const int64_t delta = ReadSe(c);
            nextScale = (lastScale + delta + 256) % 256;
            // A zero at the very first entry (delta -8) selects the default matrix instead of a
            // coded one. The list itself is then filled with 8, so a user of it has to look at
            // this flag first.
            if (j == 0 && nextScale == 0) *useDefault = 1;
        }
        list[j] = static_cast<uint8_t>(nextScale == 0 ? lastScale : nextScale);
        lastScale = list[j];
    }
}

// The first of count records carrying id, or the caller's fall-back (see FindSps).
template <typename Record, int32_t Record::*kId>
Status FindRecord(Record* records, int32_t count, int32_t capacity, uint32_t id, Record** out) {
    // An empty store fails even when the caller has supplied a fall-back in *out.
    if (count <= 0) return Status::kBadData;
    for (int32_t i = 0; i < count && i < capacity; ++i) {
        if (static_cast<uint32_t>(records[i].*kId) == id) {
            *out = &records[i];
            return Status::kOk;
        }
    }
    // Without a match, *out still holds what the caller put there: a non-null record counts as
    // found, null means failure. Callers that need an exact match must therefore pass in a null
    // pointer.
    return *out ? Status::kOk : Status::kBadData;
}

// Replaces the record with the same id in place, or appends a new one, so an id occurs once among
// the stored records. The slot starts as null to rule out the fall-back of FindRecord, which would
// overwrite an unrelated record. A full table still accepts replacements; only a new id gets
// kParam.
template <typename Record, int32_t Record::*kId>
Status StoreRecord(Record* records, int32_t* count, int32_t capacity, const Record& record) {
    Record* slot = nullptr;
    const uint32_t id = static_cast<uint32_t>(record.*kId);
    if (FindRecord<Record, kId>(records, *count, capacity, id, &slot) != Status::kOk) {
        if (*count >= capacity) return Status::kParam;
        slot = &records[(*count)++];
    }
    *slot = record;
    return Status::kOk;
}

}  // namespace

// Reads one presence flag per list, followed by the list if the flag is set. Lists 0 to 5 are 4x4
// and the later ones 8x8, so index 6 lands in list8x8[0]. A list that is not present is left as
// the caller initialised it. The cursor does the reading; the reader is only brought up to date so
// that an overrun is noticed before a list is read, and it may lag behind the cursor on return.
Status ReadScalingMatrix(BitCursor& c, BitReader* reader, int lists, ScalingMatrixView m) {
    for (int i = 0; i < lists; ++i) {
        m.present[i] = static_cast<uint8_t>(ReadFlag(c));
        if (!m.present[i]) continue;
        SaveCursor(c, reader);
        if (ReaderOverrun(*reader)) return Status::kBadData;
        if (i < 6) {
            ReadScalingList(c, m.list4x4[i], 16, &m.useDefault[i]);
        } else {
            ReadScalingList(c, m.list8x8[i - 6], 64, &m.useDefault[i]);
        }
    }
    return Status::kOk;
}

// A recorded refusal wins over both a stored record with this id and the caller's fall-back, so a
// slice naming a refused SPS gets the reason for the refusal and is not decoded with an older set.
Status FindSps(ParameterSetStore* store, uint32_t id, SpsRecord** out) {
    if (id < static_cast<uint32_t>(kMaxSps) && store->spsRefusal[id] != 0) {
        return static_cast<Status>(store->spsRefusal[id]);
    }
    return FindRecord<SpsRecord, &SpsRecord::seq_parameter_set_id>(store->sps, store->spsCount,
                                                                   kMaxSps, id, out);
}

Status FindPps(ParameterSetStore* store, uint32_t id, PpsRecord** out) {
    if (id < static_cast<uint32_t>(kMaxPps) && store->ppsRefusal[id] != 0) {
        return static_cast<Status>(store->ppsRefusal[id]);
    }
    return FindRecord<PpsRecord, &PpsRecord::pic_parameter_set_id>(store->pps, store->ppsCount,
                                                                   kMaxPps, id, out);
}

// Copies only the records in use, to spare the unused part of both tables; whatever dst held
// beyond the counts stays there. At least one SPS record is copied even when the count is 0. The
// counts themselves are taken over unclamped.
void CopyParameterSetStore(ParameterSetStore* dst, const ParameterSetStore& src) {
    const auto sps = static_cast<size_t>(std::clamp(src.spsCount, 1, kMaxSps));
    const auto pps = static_cast<size_t>(std::clamp(src.ppsCount, 0, kMaxPps));
    dst->spsCount = src.spsCount;
    dst->ppsCount = src.ppsCount;
    std::memcpy(dst->sps, src.sps, sps * sizeof(SpsRecord));
    std::memcpy(dst->pps, src.pps, pps * sizeof(PpsRecord));
    // Everything behind the pps array is copied as one block, so a member added there is covered
    // automatically. A member placed ahead of the end of pps needs its own copy above.
    constexpr size_t kTail = offsetof(ParameterSetStore, pps) + sizeof(ParameterSetStore::pps);
    std::memcpy(reinterpret_cast<uint8_t*>(dst) + kTail,
                reinterpret_cast<const uint8_t*>(&src) + kTail, sizeof(ParameterSetStore) - kTail);
}

Status StoreSps(ParameterSetStore* store, const SpsRecord& sps) {
    const Status st = StoreRecord<SpsRecord, &SpsRecord::seq_parameter_set_id>(
        store->sps, &store->spsCount, kMaxSps, sps);
    const auto id = static_cast<uint32_t>(sps.seq_parameter_set_id);
    // A good SPS lifts an earlier refusal of its id; otherwise FindSps would go on reporting the
    // old status. If the store was full, the refusal stays.
    if (st == Status::kOk && id < static_cast<uint32_t>(kMaxSps)) store->spsRefusal[id] = 0;
    return st;
}

Status StorePps(ParameterSetStore* store, const PpsRecord& pps) {
    const Status st = StoreRecord<PpsRecord, &PpsRecord::pic_parameter_set_id>(
        store->pps, &store->ppsCount, kMaxPps, pps);
    const auto id = static_cast<uint32_t>(pps.pic_parameter_set_id);
    if (st == Status::kOk && id < static_cast<uint32_t>(kMaxPps)) store->ppsRefusal[id] = 0;
    return st;
}

// The stored record, if there is one, is not removed but hidden from FindSps until StoreSps
// accepts a new one. kOk is ignored, so a refusal cannot be lifted here.
void RefuseSps(ParameterSetStore* store, uint32_t id, Status status) {
    if (id < static_cast<uint32_t>(kMaxSps) && status != Status::kOk) {
        store->spsRefusal[id] = ToInt(status);
    }
}

void RefusePps(ParameterSetStore* store, uint32_t id, Status status) {
    if (id < static_cast<uint32_t>(kMaxPps) && status != Status::kOk) {
        store->ppsRefusal[id] = ToInt(status);
    }
}

// Works on the caller's record alone; entering it in the store is left to StoreSps. On failure the
// record keeps the fields read so far and zeros elsewhere.
Status ParseSps(BitReader* reader, SpsRecord* out) {
    std::memset(out, 0, sizeof(*out));
    SpsRecord& s = *out;
    BitCursor c = OpenCursor(*reader);

    const uint32_t header = ReadBits(c, 8);
    // The forbidden bit must be clear, nal_ref_idc non-zero and the type 7: 0x67 passes, while
    // 0x07 fails because its nal_ref_idc is 0.
    if ((header & 0x80) || (header & 0x60) == 0 || (header & 0x1F) != 7) return Status::kBadData;

    s.profile_idc = static_cast<int32_t>(ReadBits(c, 8));
    s.constraint_set0_flag = static_cast<int32_t>(ReadFlag(c));
    s.constraint_set1_flag = static_cast<int32_t>(ReadFlag(c));
    s.constraint_set2_flag = static_cast<int32_t>(ReadFlag(c));
    s.constraint_set3_flag = static_cast<int32_t>(ReadFlag(c));
    SkipBits(c, 4);
    s.level_idc = static_cast<int32_t>(ReadBits(c, 8));
    // The id is range-checked and stored only after the high-profile fields, so a record refused
    // among those still shows id 0.
    const uint32_t spsId = ReadUe(c);

    // Profiles that do not transmit the chroma format are 4:2:0 by inference.
    s.chroma_format_idc = 1;
    if (IsHighProfile(s.profile_idc)) {
        const uint32_t chroma = ReadUe(c);
        if (chroma > 3) return Status::kBadData;
        s.chroma_format_idc = static_cast<uint8_t>(chroma);
        if (chroma == 3) s.separate_colour_plane_flag = static_cast<uint8_t>(ReadFlag(c));
        const uint32_t lumaDepth = ReadUe(c);
        const uint32_t chromaDepth = ReadUe(c);
        if (lumaDepth > kMaxBitDepthMinus8 || chromaDepth > kMaxBitDepthMinus8) {
            return Status::kBadData;
        }
        s.bit_depth_luma_minus8 = static_cast<uint8_t>(lumaDepth);
        s.bit_depth_chroma_minus8 = static_cast<uint8_t>(chromaDepth);
        s.qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(ReadFlag(c));
        // The decoder takes 8-bit 4:2:0 and monochrome without transform bypass; the rest is
        // refused here, read far enough for its callers to name it.
        if (chroma > 1 || lumaDepth != 0 || chromaDepth != 0 ||
            s.qpprime_y_zero_transform_bypass_flag) {
            return Status::kBadData;
        }
        s.seq_scaling_matrix_present_flag = static_cast<uint8_t>(ReadFlag(c));
        if (s.seq_scaling_matrix_present_flag) {
            // The view points into the record, so the lists are written straight to their final
            // place. Eight lists suffice because 4:4:4, which has twelve, was refused above.
            const ScalingMatrixView m{s.seq_scaling_list_present_flag,
                                      s.useDefaultScalingMatrixFlag, s.ScalingList4x4,
                                      s.ScalingList8x8};
            if (Status st = ReadScalingMatrix(c, reader, 8, m); st != Status::kOk) return st;
        }
    }
    if (spsId > 31) return Status::kBadData;
    s.seq_parameter_set_id = static_cast<int32_t>(spsId);

    const uint32_t log2FrameNum = ReadUe(c);
    if (log2FrameNum > kMaxLog2Minus4) return Status::kBadData;
    s.log2_max_frame_num_minus4 = static_cast<int32_t>(log2FrameNum);
    const uint32_t pocType = ReadUe(c);
    s.pic_order_cnt_type = static_cast<int32_t>(pocType);
    if (pocType == 0) {
        const uint32_t log2Lsb = ReadUe(c);
        if (log2Lsb > kMaxLog2Minus4) return Status::kBadData;
        s.log2_max_pic_order_cnt_lsb_minus4 = static_cast<int32_t>(log2Lsb);
    } else if (pocType == 1) {
        s.delta_pic_order_always_zero_flag = static_cast<int32_t>(ReadFlag(c));
        s.offset_for_non_ref_pic = ReadSe(c);
        s.offset_for_top_to_bottom_field = ReadSe(c);
        const uint32_t cycle = ReadUe(c);
        // Checked ahead of the loop, which writes one array entry per count.
        if (cycle > 255) return Status::kBadData;
        s.num_ref_frames_in_pic_order_cnt_cycle = static_cast<int32_t>(cycle);
        for (uint32_t i = 0; i < cycle; ++i) s.offset_for_ref_frame[i] = ReadSe(c);
    }

    const uint32_t refFrames = ReadUe(c);
    if (refFrames > kMaxRefFrames) return Status::kBadData;
    s.num_ref_frames = static_cast<int32_t>(refFrames);
    s.gaps_in_frame_num_value_allowed_flag = static_cast<int32_t>(ReadFlag(c));
    const uint32_t widthMinus1 = ReadUe(c);
    const uint32_t heightMinus1 = ReadUe(c);
    if (widthMinus1 > kMaxSizeInMbsMinus1 || heightMinus1 > kMaxSizeInMbsMinus1) {
        return Status::kBadData;
    }
    s.pic_width_in_mbs_minus1 = static_cast<int32_t>(widthMinus1);
    s.pic_height_in_map_units_minus1 = static_cast<int32_t>(heightMinus1);
    s.frame_mbs_only_flag = static_cast<int32_t>(ReadFlag(c));
    if (!s.frame_mbs_only_flag) s.mb_adaptive_frame_field_flag = static_cast<int32_t>(ReadFlag(c));
    s.direct_8x8_inference_flag = static_cast<int32_t>(ReadFlag(c));
    s.frame_cropping_flag = static_cast<int32_t>(ReadFlag(c));
    if (s.frame_cropping_flag) {
        // Held in 64 bits so that the sums and products below cannot wrap, however large the coded
        // offsets are.
        const uint64_t left = ReadUe(c);
        const uint64_t right = ReadUe(c);
        const uint64_t top = ReadUe(c);
        const uint64_t bottom = ReadUe(c);
        // The cropped rectangle must not be empty (clause 7.4.2.1.1), in the crop units that
        // SpsToPictureFormat uses.
        const uint64_t width = 16 * (uint64_t{widthMinus1} + 1);
        const uint64_t height = (32 - 16 * uint64_t(s.frame_mbs_only_flag)) * (heightMinus1 + 1);
        const uint64_t mono = s.chroma_format_idc == 0 ? 1 : 0;
        const uint64_t unitY = (4 - 2 * uint64_t(s.frame_mbs_only_flag)) >> mono;
        // Equality is refused too, since it leaves no samples. For a 4:2:0 frame-only stream with
        // heightMinus1 67, the height is 16 * 68 = 1088 and unitY is 2; a bottom offset of 4
        // removes 8 rows and leaves 1080.
        if ((2 >> mono) * (left + right) >= width || unitY * (top + bottom) >= height) {
            return Status::kBadData;
        }
        s.frame_crop_left_offset = static_cast<int32_t>(left);
        s.frame_crop_right_offset = static_cast<int32_t>(right);
        s.frame_crop_top_offset = static_cast<int32_t>(top);
        s.frame_crop_bottom_offset = static_cast<int32_t>(bottom);
    }
    s.vui_parameters_present_flag = static_cast<int32_t>(ReadFlag(c));

    // ParseVui reads through the reader, so the cursor's position is handed over first and picked
    // up again afterwards.
    SaveCursor(c, reader);
    if (s.vui_parameters_present_flag) {
        if (ReaderOverrun(*reader)) return Status::kBadData;
        // A malformed VUI keeps what it read and does not fail the SPS.
        (void)ParseVui(reader, &s.vui);
    } else {
        InferVuiDefaults(&s, &s.vui);
    }
    c = OpenCursor(*reader);
    SkipTrailingBits(c);
    SaveCursor(c, reader);

    s.MaxFrameNum = 1 << (s.log2_max_frame_num_minus4 + 4);
    s.MaxPicOrderCntLsb = pocType == 0 ? 1 << (s.log2_max_pic_order_cnt_lsb_minus4 + 4) : 0;
    const int64_t mbs =
        (int64_t{s.pic_width_in_mbs_minus1} + 1) * (int64_t{s.pic_height_in_map_units_minus1} + 1);
    // The largest accepted size, 65536 by 65536, gives 2^32 - 1 and is clamped to INT32_MAX. The
    // count is in map units, so with frame_mbs_only_flag 0 it covers one field's height, not the
    // frame's.
    s.MaxMBAddress = static_cast<int32_t>(mbs - 1 > INT32_MAX ? INT32_MAX : mbs - 1);
    return Status::kOk;
}

Status ParseSpsExtension(BitReader* reader, ParameterSetStore* store) {
    BitCursor c = OpenCursor(*reader);
    const uint32_t header = ReadBits(c, 8);
    if ((header & 0x1F) != 13) return Status::kGeneral;
    const uint32_t spsId = ReadUe(c);
    if (spsId > 31) return Status::kGeneral;

    SpsRecord* target = nullptr;
    SpsRecord scratch;  // an extension without its SPS is read and not kept
    // This covers a refused SPS as well as an absent one. Otherwise the fields go directly into
    // the stored record, without a separate store step.
    if (FindSps(store, spsId, &target) != Status::kOk || target == nullptr) target = &scratch;

    const uint32_t auxFormat = ReadUe(c);
    target->aux_format_idc = static_cast<uint8_t>(auxFormat);
    if (auxFormat > 3) return Status::kGeneral;
    if (auxFormat != 0) {
        const uint32_t depth = ReadUe(c);
        target->bit_depth_aux_minus8 = static_cast<uint8_t>(depth);
        // Refused before the alpha values, whose width it gives, are read.
        if (depth > 4) return Status::kGeneral;
        target->alpha_incr_flag = static_cast<uint8_t>(ReadFlag(c));
        // The alpha values are one bit wider than the auxiliary samples: 9 bits at depth 0 and 13
        // at the maximum of 4, which fits the 16-bit fields.
        target->alpha_opaque_value = static_cast<uint16_t>(ReadBits(c, depth + 9));
        target->alpha_transparent_value = static_cast<uint16_t>(ReadBits(c, depth + 9));
    }
    target->additional_extension_flag = static_cast<uint8_t>(ReadFlag(c));
    SaveCursor(c, reader);
    return ReaderOverrun(*reader) ? Status::kBadData : Status::kOk;
}

// A non-zero frameHeight asks for the height of the whole frame, zero for that of the map units,
// which is a single field when frame_mbs_only_flag is 0. With 34 map units in such a sequence this
// gives 32 * 34 = 1088 rows and a crop unit of 4, or 544 rows and a unit of 2. Height and unit
// halve together, so the crop check made in ParseSps holds for both.
void SpsToPictureFormat(const SpsRecord* sps, PictureFormat* out, int32_t frameHeight) {
    const int32_t fmo = sps->frame_mbs_only_flag ? 1 : 0;
    PictureFormat& f = *out;
    f.codedWidth = 16 * (sps->pic_width_in_mbs_minus1 + 1);
    int32_t unitY = 2;
    if (frameHeight) {
        f.codedHeight = (32 - 16 * fmo) * (sps->pic_height_in_map_units_minus1 + 1);
        unitY = 4 - 2 * fmo;
    } else {
        f.codedHeight = 16 * (sps->pic_height_in_map_units_minus1 + 1);
    }
    // Crop units are luma samples of the chroma grid: a monochrome picture has none, its units
    // are single columns and half the rows.
    const int32_t mono = sps->chroma_format_idc == 0 ? 1 : 0;
    const int32_t unitX = 2 >> mono;
    unitY >>= mono;
    if (sps->frame_cropping_flag) {
        f.cropLeft = unitX * sps->frame_crop_left_offset;
        // The right and bottom edges are exclusive positions in the coded picture, not offsets: a
        // coded width of 1920 with a right offset of 4 in 4:2:0 gives 1912.
        f.cropRightEdge = f.codedWidth - unitX * sps->frame_crop_right_offset;
        f.cropTop = unitY * sps->frame_crop_top_offset;
        f.cropBottomEdge = f.codedHeight - unitY * sps->frame_crop_bottom_offset;
    } else {
        f.cropLeft = 0;
        f.cropRightEdge = f.codedWidth;
        f.cropTop = 0;
        f.cropBottomEdge = f.codedHeight;
    }
    // These are the values Annex E infers for absent fields. They stand unless the VUI carries the
    // group concerned.
    f.video_format = 5;
    f.video_full_range_flag = 0;
    f.colour_description_present_flag = 0;
    f.colour_primaries = 2;
    f.transfer_characteristics = 2;
    f.matrix_coefficients = 2;
    f.aspect_ratio_idc = 0;
    f.sar_width = 0;
    f.sar_height = 0;
    if (!sps->vui_parameters_present_flag) return;
    const VuiParameters& v = sps->vui;
    if (v.aspect_ratio_info_present_flag) {
        f.aspect_ratio_idc = v.aspect_ratio_idc;
        // Only aspect_ratio_idc 255 comes with an explicit ratio. For other values sar_width and
        // sar_height stay 0 and the ratio has to be derived from the idc.
        if (v.aspect_ratio_idc == 255) {
            f.sar_width = v.sar_width;
            f.sar_height = v.sar_height;
        }
    }
    if (v.video_signal_type_present_flag) {
        f.video_format = v.video_format;
        f.video_full_range_flag = v.video_full_range_flag;
        if (v.colour_description_present_flag) {
            f.colour_description_present_flag = 1;
            f.colour_primaries = v.colour_primaries;
            f.transfer_characteristics = v.transfer_characteristics;
            f.matrix_coefficients = v.matrix_coefficients;
        }
    }
}

}  // namespace zx
