/*
 * Exercises the SPS, SPS extension and PPS code from both ends: bit strings built field by field
 * go into the parsers, and records filled by hand go through the writers and back. The helpers
 * supply the bits or fields that tests share, so that a test spells out just the part it varies.
 * Records given to a writer leave derived fields such as MaxFrameNum at zero, so round-trip tests
 * fill those into the expected record before comparing. A PPS can be parsed only against a store
 * that already holds the SPS it names, which is why its fixture stores two SPSs first.
 */
#include "bitstream/parameter_sets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/coeff_layout.h"
#include "bitstream/ps_writer.h"
#include "tests/support/bit_builder.h"

namespace zx {
namespace {

using test::BitBuilder;
using test::ReaderOver;
using Bytes = std::vector<uint8_t>;

// NAL header, profile, constraint flags, reserved bits, level and the SPS id.
BitBuilder SpsHead(uint32_t profile, uint32_t level = 30, uint32_t id = 0, uint32_t header = 0x67) {
    BitBuilder b;
    // The two 4-bit zeros share one byte, so the id code starts on a byte boundary. With the
    // defaults the bytes before it are 67, the profile, 00 and 1E.
    b.u(8, header).u(8, profile).u(4, 0).u(4, 0).u(8, level).ue(id);
    return b;
}

// The rest of a frame SPS after the profile-specific part: POC type 2, one reference.
void SpsTail(BitBuilder& b, uint32_t widthMinus1 = 39, uint32_t heightMinus1 = 29) {
    // POC type 2 carries no fields of its own, so num_ref_frames follows at once.
    b.ue(0).ue(2);    // log2_max_frame_num_minus4, pic_order_cnt_type
    b.ue(1).u(1, 0);  // num_ref_frames, gaps
    // Sizes are sent in macroblocks minus one: the defaults 39 and 29 mean 40x30 macroblocks, or
    // 640x480 pixels.
    b.ue(widthMinus1).ue(heightMinus1);
    // With frame_mbs_only at 1 the stream has no mb_adaptive_frame_field_flag. A 0 here would need
    // one more bit before direct_8x8_inference.
    b.u(1, 1).u(1, 1).u(1, 0);  // frame_mbs_only, direct_8x8_inference, frame_cropping
    b.u(1, 0);                  // vui_parameters_present_flag
}

// The reader lives only inside this call, so a temporary such as b.Rbsp() may be passed: it lasts
// until the calling expression ends.
Status Parse(const Bytes& bytes, SpsRecord* sps) {
    BitReader r = ReaderOver(bytes);
    return ParseSps(&r, sps);
}

Bytes Write(const SpsRecord& sps) {
    Bytes buf(4096);
    BitWriter w;
    BitWriterInit(buf.data(), &w);
    // EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and cannot stand in
    // a function that returns one.
    EXPECT_EQ(WriteSps(&sps, &w), Status::kOk);
    // The copy ends at w.cur, so it holds whole bytes only and relies on the writer finishing byte
    // aligned.
    return Bytes(buf.data(), w.cur);
}

// Describes the same 40x30 macroblock picture as the SpsTail defaults. MaxFrameNum and
// MaxMBAddress stay zero here; a test that compares a parsed record with this one must set them.
SpsRecord BaselineSps() {
    SpsRecord s{};
    s.profile_idc = 66;
    s.level_idc = 30;
    // Not sent for profile 66, but the parser infers 1 (4:2:0), so the record must hold 1 for a
    // round trip to compare equal.
    s.chroma_format_idc = 1;
    s.pic_order_cnt_type = 2;
    s.num_ref_frames = 1;
    s.pic_width_in_mbs_minus1 = 39;
    s.pic_height_in_map_units_minus1 = 29;
    s.frame_mbs_only_flag = 1;
    s.direct_8x8_inference_flag = 1;
    return s;
}

TEST(ParseSps, HeaderAndProfileChecks) {
    SpsRecord sps;
    {
        // 0x07 keeps NAL type 7 but clears the two nal_ref_idc bits that 0x67 sets.
        BitBuilder b = SpsHead(66, 30, 0, 0x07);  // nal_ref_idc 0
        SpsTail(b);
        EXPECT_EQ(Parse(b.Rbsp(), &sps), Status::kBadData);
    }
    {
        BitBuilder b = SpsHead(66, 30, 0, 0x68);  // a PPS header
        SpsTail(b);
        EXPECT_EQ(Parse(b.Rbsp(), &sps), Status::kBadData);
    }
    struct HighCase {
        uint32_t chroma, depthLuma, depthChroma, bypass;
        Status expected;
    };
    // Each refused row moves one field away from the accepted row {1, 0, 0, 0}, so a failure
    // points to that field.
    const HighCase cases[] = {
        {0, 0, 0, 0, Status::kOk},                                       // 4:0:0
        {1, 0, 0, 0, Status::kOk},      {2, 0, 0, 0, Status::kBadData},  // 4:2:2
        {1, 1, 0, 0, Status::kBadData}, {1, 0, 2, 0, Status::kBadData},
        {1, 0, 0, 1, Status::kBadData},  // lossless bypass
    };
    for (const HighCase& c : cases) {
        BitBuilder b = SpsHead(100);
        // The High profile fields sit between the SPS id and the common tail. The last bit is
        // seq_scaling_matrix_present_flag, here 0.
        b.ue(c.chroma).ue(c.depthLuma).ue(c.depthChroma).u(1, c.bypass).u(1, 0);
        SpsTail(b);
        EXPECT_EQ(Parse(b.Rbsp(), &sps), c.expected) << c.chroma << c.depthLuma << c.bypass;
        if (c.expected == Status::kOk) {
            // A sent 0 must survive and not be replaced by the 1 inferred for profiles that do not
            // send the field.
            EXPECT_EQ(sps.chroma_format_idc, c.chroma);
        }
    }
    // Ids run from 0 to 31, so 32 is the first one refused.
    BitBuilder badId = SpsHead(66, 30, 32);
    SpsTail(badId);
    EXPECT_EQ(Parse(badId.Rbsp(), &sps), Status::kBadData);
}

TEST(ParseSps, DerivedValues) {
    SpsRecord sps;
    BitBuilder b = SpsHead(77, 31, 5);
    SpsTail(b, 44, 35);
    ASSERT_EQ(Parse(b.Rbsp(), &sps), Status::kOk);
    EXPECT_EQ(sps.chroma_format_idc, 1);
    EXPECT_EQ(sps.seq_parameter_set_id, 5);
    // log2_max_frame_num_minus4 is 0, giving 1 << 4 = 16.
    EXPECT_EQ(sps.MaxFrameNum, 16);
    EXPECT_EQ(sps.MaxPicOrderCntLsb, 0);  // POC type 2
    // The sent values 44 and 35 are 45x36 macroblocks, 1620 in all, and the highest address is one
    // less.
    EXPECT_EQ(sps.MaxMBAddress, 45 * 36 - 1);

    BitBuilder t1 = SpsHead(77);
    // An SPS with POC type 1: the leading 2 gives MaxFrameNum 1 << 6 = 64, then come the
    // always-zero flag, the two offsets -3 and 4, and a cycle of three signed offsets.
    t1.ue(2).ue(1).u(1, 0).se(-3).se(4).ue(3).se(10).se(-20).se(30);
    // frame_mbs_only_flag is the first 0 after the sizes, so the next 0 is
    // mb_adaptive_frame_field_flag, a bit that SpsTail never sends.
    t1.ue(2).u(1, 0).ue(10).ue(8).u(1, 0).u(1, 0).u(1, 1).u(1, 0).u(1, 0);
    ASSERT_EQ(Parse(t1.Rbsp(), &sps), Status::kOk);
    EXPECT_EQ(sps.MaxFrameNum, 64);
    EXPECT_EQ(sps.offset_for_non_ref_pic, -3);
    EXPECT_EQ(sps.num_ref_frames_in_pic_order_cnt_cycle, 3);
    EXPECT_EQ(sps.offset_for_ref_frame[2], 30);
    EXPECT_EQ(sps.mb_adaptive_frame_field_flag, 0);
    EXPECT_EQ(sps.frame_mbs_only_flag, 0);

    BitBuilder cycle = SpsHead(77);
    // A cycle holds at most 255 offsets, so the count 256 is one too many.
    cycle.ue(0).ue(1).u(1, 0).se(0).se(0).ue(256);
    EXPECT_EQ(Parse(cycle.Rbsp(), &sps), Status::kBadData);
}

// Values whose derived sizes or shifts would overflow are refused.
TEST(ParseSps, OutOfRangeValuesRefused) {
    SpsRecord sps;
    // Builds a whole baseline SPS with cropping switched on, so each case below changes just the
    // numbers in question.
    auto tail = [](uint32_t log2FrameNum, uint32_t refFrames, uint32_t w, uint32_t h,
                   uint32_t cropLeft, uint32_t cropRight, uint32_t cropTop, uint32_t cropBottom) {
        BitBuilder b = SpsHead(66);
        b.ue(log2FrameNum).ue(2).ue(refFrames).u(1, 0).ue(w).ue(h).u(1, 1).u(1, 1).u(1, 1);
        b.ue(cropLeft).ue(cropRight).ue(cropTop).ue(cropBottom).u(1, 0);
        return b.Rbsp();
    };
    // The accepted upper ends: 12 + 4 = 16 bits of frame_num and 16 reference frames. The next two
    // cases go one past each.
    EXPECT_EQ(Parse(tail(12, 16, 9, 9, 0, 0, 0, 0), &sps), Status::kOk);
    EXPECT_EQ(Parse(tail(13, 1, 9, 9, 0, 0, 0, 0), &sps), Status::kBadData);
    EXPECT_EQ(Parse(tail(0, 17, 9, 9, 0, 0, 0, 0), &sps), Status::kBadData);
    EXPECT_EQ(Parse(tail(0, 1, 65536, 9, 0, 0, 0, 0), &sps), Status::kBadData);
    // Adding one and scaling by 16 to pixels would wrap in 32 bits, so this width must not get as
    // far as the size arithmetic.
    EXPECT_EQ(Parse(tail(0, 1, 0xFFFFFFFE, 9, 0, 0, 0, 0), &sps), Status::kBadData);
    // A single 16x16 macroblock with a crop unit of 2 columns: (3 + 4) * 2 = 14 are cut away.
    EXPECT_EQ(Parse(tail(0, 1, 0, 0, 3, 4, 0, 0), &sps), Status::kOk);       // 16 - 14 = 2 columns
    EXPECT_EQ(Parse(tail(0, 1, 0, 0, 4, 4, 0, 0), &sps), Status::kBadData);  // empty
    // The vertical counterpart: 8 * 2 = 16 rows cropped from the top leave no picture.
    EXPECT_EQ(Parse(tail(0, 1, 0, 0, 0, 0, 8, 0), &sps), Status::kBadData);
    // Doubled in 32 bits this offset wraps to 0xFFFFFFE0, or -32 when signed. A plain subtraction
    // would then widen the picture and not see the crop as too large.
    EXPECT_EQ(Parse(tail(0, 1, 0, 0, 0xFFFFFFF0, 0, 0, 0), &sps), Status::kBadData);
}

TEST(ParseSps, ScalingLists) {
    SpsRecord sps;
    BitBuilder b = SpsHead(100);
    b.ue(1).ue(0).ue(0).u(1, 0).u(1, 1);  // seq_scaling_matrix_present_flag
    // Deltas are added to a running value that starts at 8. A first delta of -8 brings it to 0,
    // which selects the default matrix.
    b.u(1, 1).se(-8);                     // list 0: the default matrix
    b.u(1, 1);                            // list 1: 8, 9, 10, then repeat 10
    // 8 + 0 = 8, then 9, then 10. The -10 gives 0 after the first entry, which ends the list and
    // repeats 10 to its end.
    b.se(0).se(1).se(1).se(-10);
    // An SPS list section has eight present flags, six for 4x4 and two for 8x8 lists. The
    // remaining six are sent as absent.
    for (int i = 2; i < 8; ++i) b.u(1, 0);
    SpsTail(b);
    ASSERT_EQ(Parse(b.Rbsp(), &sps), Status::kOk);
    EXPECT_EQ(sps.useDefaultScalingMatrixFlag[0], 1);
    // The flag is what marks the default matrix; the entries hold just the starting value 8.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(sps.ScalingList4x4[0][k], 8);
    EXPECT_EQ(sps.useDefaultScalingMatrixFlag[1], 0);
    EXPECT_EQ(sps.ScalingList4x4[1][0], 8);
    EXPECT_EQ(sps.ScalingList4x4[1][2], 10);
    EXPECT_EQ(sps.ScalingList4x4[1][15], 10);
    EXPECT_EQ(sps.ScalingList4x4[2][0], 0);  // not present: left zero

    // Lists running past the payload are refused at the next list's checkpoint.
    BitBuilder cut = SpsHead(100);
    cut.ue(1).ue(0).ue(0).u(1, 0).u(1, 1);
    for (int i = 0; i < 8; ++i) {
        // From list 2 on only flag bits follow. List 2 takes its own flag, reads the five later
        // ones as zero deltas, since a single 1 bit codes 0, and then runs out of payload.
        cut.u(1, 1);
        if (i < 2) {
            // The values climb from 9 to 24 and never reach 0, so both lists consume all sixteen
            // deltas.
            for (int k = 0; k < 16; ++k) cut.se(1);
        }
    }
    EXPECT_EQ(Parse(cut.Raw(), &sps), Status::kBadData);
}

TEST(FindSps, Fallback) {
    // make_unique value-initialises the store, which the lookup in an empty store depends on.
    auto store = std::make_unique<ParameterSetStore>();
    SpsRecord callers{};
    // FindSps takes the pointer as input and output: a non-null record is the fallback when the id
    // is not stored.
    SpsRecord* out = &callers;
    EXPECT_EQ(FindSps(store.get(), 0, &out), Status::kBadData);  // empty store
    SpsRecord sps = BaselineSps();
    sps.seq_parameter_set_id = 3;
    ASSERT_EQ(StoreSps(store.get(), sps), Status::kOk);
    EXPECT_EQ(FindSps(store.get(), 7, &out), Status::kOk);  // the caller's record stays
    EXPECT_EQ(out, &callers);
    SpsRecord* none = nullptr;
    // Same missing id, but without a record to fall back on the lookup fails.
    EXPECT_EQ(FindSps(store.get(), 7, &none), Status::kBadData);
    EXPECT_EQ(FindSps(store.get(), 3, &none), Status::kOk);
    // Id 3 was the first one stored and sits in slot 0: records are found by id, not by index.
    EXPECT_EQ(none, &store->sps[0]);
}

TEST(StoreSps, ReplaceAppendAndLimit) {
    auto store = std::make_unique<ParameterSetStore>();
    SpsRecord sps = BaselineSps();
    // Fills all 32 slots. Ids are stored in rising order, so here id and slot number agree, which
    // the check of sps[4] uses.
    for (int id = 0; id < 32; ++id) {
        sps.seq_parameter_set_id = id;
        ASSERT_EQ(StoreSps(store.get(), sps), Status::kOk);
    }
    sps.seq_parameter_set_id = 4;
    sps.level_idc = 51;
    ASSERT_EQ(StoreSps(store.get(), sps), Status::kOk);  // replaced in place
    EXPECT_EQ(store->spsCount, 32);
    EXPECT_EQ(store->sps[4].level_idc, 51);
    sps.seq_parameter_set_id = 99;  // a 33rd id
    EXPECT_EQ(StoreSps(store.get(), sps), Status::kParam);
    // A refused record must not change the count.
    EXPECT_EQ(store->spsCount, 32);

    PpsRecord pps{};
    for (int id = 0; id < 256; ++id) {
        pps.pic_parameter_set_id = id;
        ASSERT_EQ(StorePps(store.get(), pps), Status::kOk);
    }
    pps.pic_parameter_set_id = 256;
    EXPECT_EQ(StorePps(store.get(), pps), Status::kParam);
}

// A copy serves every lookup as the source would, and the fields after the records, whatever
// the destination held; a later copy of a store that lost nothing replaces what changed.
TEST(CopyParameterSetStore, LookupsSeeTheSource) {
    auto src = std::make_unique<ParameterSetStore>();
    auto dst = std::make_unique<ParameterSetStore>();
    // Fills counts, records and refusals with garbage, so the first copy cannot pass by relying on
    // a zeroed destination.
    std::memset(dst.get(), 0xA5, sizeof(ParameterSetStore));
    SpsRecord sps = BaselineSps();
    for (int id : {3, 7}) {
        sps.seq_parameter_set_id = id;
        // Ids 3 and 7 get levels 33 and 37, so a lookup that returned the wrong record would not
        // compare equal.
        sps.level_idc = 30 + id;
        ASSERT_EQ(StoreSps(src.get(), sps), Status::kOk);
    }
    PpsRecord pps{};
    for (int id : {0, 9, 200}) {
        pps.pic_parameter_set_id = id;
        pps.seq_parameter_set_id = 7;
        ASSERT_EQ(StorePps(src.get(), pps), Status::kOk);
    }
    // Id 5 has no PPS, just a recorded refusal. The lookup in the copy is expected to return that
    // status.
    RefusePps(src.get(), 5, Status::kBadData);
    src->activeSpsId = 7;
    src->pic_struct = 4;
    // The first round copies over garbage, the second over an earlier copy of the same store.
    for (int round = 0; round < 2; ++round) {
        CopyParameterSetStore(dst.get(), *src);
        EXPECT_EQ(dst->spsCount, 2);
        EXPECT_EQ(dst->ppsCount, 3);
        for (uint32_t id : {3u, 7u}) {
            SpsRecord* a = nullptr;
            SpsRecord* b = nullptr;
            ASSERT_EQ(FindSps(src.get(), id, &a), Status::kOk);
            ASSERT_EQ(FindSps(dst.get(), id, &b), Status::kOk);
            EXPECT_TRUE(*a == *b) << id;
        }
        for (uint32_t id : {0u, 9u, 200u}) {
            PpsRecord* a = nullptr;
            PpsRecord* b = nullptr;
            ASSERT_EQ(FindPps(src.get(), id, &a), Status::kOk);
            ASSERT_EQ(FindPps(dst.get(), id, &b), Status::kOk);
            EXPECT_TRUE(*a == *b) << id;
        }
        PpsRecord* none = nullptr;
        EXPECT_EQ(FindPps(dst.get(), 5, &none), Status::kBadData);
        EXPECT_EQ(dst->activeSpsId, 7);
        EXPECT_EQ(dst->pic_struct, 4);
        // The destination started as 0xA5 bytes, so a zero shows that the copy wrote this entry.
        EXPECT_EQ(dst->ppsRefusal[200], 0);
        // A replaced record reaches the next copy.
        sps.seq_parameter_set_id = 3;
        sps.level_idc = 51;
        ASSERT_EQ(StoreSps(src.get(), sps), Status::kOk);
    }
    // The level was set to 51 at the end of the first round, so the second copy is the one that
    // brought it here.
    SpsRecord* three = nullptr;
    ASSERT_EQ(FindSps(dst.get(), 3, &three), Status::kOk);
    EXPECT_EQ(three->level_idc, 51);
}

TEST(SpsToPictureFormat, Geometry) {
    SpsRecord sps = BaselineSps();
    // 120 and 68 macroblocks give 1920x1088. The bottom crop of 4 units of 2 rows removes 8 and
    // leaves 1080.
    sps.pic_width_in_mbs_minus1 = 119;
    sps.pic_height_in_map_units_minus1 = 67;
    sps.frame_cropping_flag = 1;
    sps.frame_crop_bottom_offset = 4;
    PictureFormat f;
    SpsToPictureFormat(&sps, &f, 1);
    EXPECT_EQ(f.codedWidth, 1920);
    EXPECT_EQ(f.codedHeight, 1088);
    EXPECT_EQ(f.cropLeft, 0);
    EXPECT_EQ(f.cropRightEdge, 1920);
    EXPECT_EQ(f.cropTop, 0);
    EXPECT_EQ(f.cropBottomEdge, 1080);
    // Without a VUI the colour fields take the standard's codes for unspecified: 5 for the video
    // format and 2 for the matrix.
    EXPECT_EQ(f.video_format, 5);
    EXPECT_EQ(f.matrix_coefficients, 2);

    sps.frame_mbs_only_flag = 0;
    // With frame_mbs_only_flag 0 a map unit covers two macroblock rows of the frame: 34 * 2 * 16 =
    // 1088. The crop unit doubles too, so 2 units remove 8 rows.
    sps.pic_height_in_map_units_minus1 = 33;
    sps.frame_crop_bottom_offset = 2;
    SpsToPictureFormat(&sps, &f, 1);
    EXPECT_EQ(f.codedHeight, 1088);
    EXPECT_EQ(f.cropBottomEdge, 1080);  // crop unit 4
    // A last argument of 0 asks for the size of one field: 34 * 16 = 544 rows, less 2 * 2 = 4.
    SpsToPictureFormat(&sps, &f, 0);
    EXPECT_EQ(f.codedHeight, 544);
    EXPECT_EQ(f.cropBottomEdge, 540);  // crop unit 2

    sps.vui_parameters_present_flag = 1;
    sps.vui.aspect_ratio_info_present_flag = 1;
    // 255 means that the ratio is sent explicitly, so sar_width and sar_height count.
    sps.vui.aspect_ratio_idc = 255;
    sps.vui.sar_width = 4;
    sps.vui.sar_height = 3;
    sps.vui.video_signal_type_present_flag = 1;
    sps.vui.video_format = 2;
    sps.vui.video_full_range_flag = 1;
    sps.vui.colour_description_present_flag = 1;
    sps.vui.colour_primaries = 1;
    sps.vui.transfer_characteristics = 1;
    sps.vui.matrix_coefficients = 1;
    SpsToPictureFormat(&sps, &f, 1);
    EXPECT_EQ(f.aspect_ratio_idc, 255);
    EXPECT_EQ(f.sar_width, 4);
    EXPECT_EQ(f.video_format, 2);
    EXPECT_EQ(f.video_full_range_flag, 1);
    EXPECT_EQ(f.colour_description_present_flag, 1);
    EXPECT_EQ(f.matrix_coefficients, 1);
}

TEST(InferVuiDefaults, LevelLimits) {
    SpsRecord sps;
    BitBuilder b = SpsHead(77, 30);
    SpsTail(b, 44, 35);  // 720x576
    ASSERT_EQ(Parse(b.Rbsp(), &sps), Status::kOk);
    // Level 3 allows 8100 macroblocks of decoded pictures, and 8100 / (45 * 36) = 5 frames.
    EXPECT_EQ(sps.vui.max_dec_frame_buffering, 5);
    EXPECT_EQ(sps.vui.num_reorder_frames, 5);
    // The rate is kept in units of 64 bit/s minus one: level 3 allows 10,000,000 bit/s, and
    // 10,000,000 / 64 = 156250.
    EXPECT_EQ(sps.vui.bit_rate_value_minus1[0], 156249);
    EXPECT_EQ(sps.vui.cpb_size_value_minus1[0], 124999);
    EXPECT_EQ(sps.vui.initial_cpb_removal_delay_length_minus1, 23);
    EXPECT_EQ(sps.vui.time_offset_length, 24);
    EXPECT_EQ(sps.vui.timing_info_present_flag, 0);

    VuiParameters v{};
    SpsRecord s = BaselineSps();
    s.level_idc = 11;
    InferVuiDefaults(&s, &v);
    EXPECT_EQ(v.bit_rate_value_minus1[0], 2999);  // level 1.1: 192 kbit/s
    // Level 11 with this flag set means level 1b, so the same level_idc now gives 128000 / 64 - 1
    // = 1999.
    s.constraint_set3_flag = 1;
    InferVuiDefaults(&s, &v);
    EXPECT_EQ(v.bit_rate_value_minus1[0], 1999);  // level 1b: 128 kbit/s
    s.level_idc = 51;
    // One-macroblock pictures would fit in the level 5.1 buffer in huge numbers, so this hits the
    // cap of 16 frames.
    s.pic_width_in_mbs_minus1 = s.pic_height_in_map_units_minus1 = 0;
    InferVuiDefaults(&s, &v);
    EXPECT_EQ(v.max_dec_frame_buffering, 16);
    s.level_idc = 9;  // level 1b of the High profiles
    InferVuiDefaults(&s, &v);
    EXPECT_EQ(v.bit_rate_value_minus1[0], 1999);
}

// A VUI from its first flag on, with the NAL and VCL HRD set as asked.
void VuiBits(BitBuilder& b, bool nal, bool vcl, bool restriction, uint32_t cpbCount = 0) {
    b.u(1, 1).u(8, 255).u(16, 16).u(16, 11);  // aspect 255 16:11
    b.u(1, 0);                                // overscan
    b.u(1, 1).u(3, 5).u(1, 0).u(1, 1).u(8, 1).u(8, 1).u(8, 1);
    b.u(1, 0);                                                             // chroma location
    // The 32-bit tick and time scale are written as 16-bit halves, making 0x12345678 and
    // 0x80000001. The second has its top bit set and would show a signed read.
    b.u(1, 1).u(16, 0x1234).u(16, 0x5678).u(16, 0x8000).u(16, 1).u(1, 1);  // timing
    auto hrd = [&](uint32_t rate) {
        b.ue(cpbCount).u(4, 1).u(4, 2);
        // The count is sent minus one, so 32 announces 33 schedules. The parser is expected to
        // stop there, and no schedules are written.
        if (cpbCount >= 32) return;
        // Each schedule gets its own rate, rate + i, so that an entry stored at the wrong index
        // shows up.
        for (uint32_t i = 0; i <= cpbCount; ++i) b.ue(rate + i).ue(rate * 2).u(1, 1);
        b.u(5, 23).u(5, 22).u(5, 21).u(5, 20);
    };
    b.u(1, nal);
    if (nal) hrd(1000);
    b.u(1, vcl);
    if (vcl) hrd(5000);
    // low_delay_hrd_flag is in the stream only when at least one of the two HRD sets is.
    if (nal || vcl) b.u(1, 1);
    b.u(1, 1).u(1, restriction);
    // In order: the motion vector flag, the two size limits, the two vector lengths, then
    // num_reorder_frames 3 and max_dec_frame_buffering 4.
    if (restriction) b.u(1, 1).ue(2).ue(1).ue(15).ue(14).ue(3).ue(4);
}

TEST(ParseVui, Fields) {
    SpsRecord sps;
    BitBuilder b = SpsHead(77);
    // Spelled out because SpsTail always ends with vui_parameters_present_flag 0, and here the VUI
    // must follow a 1.
    b.ue(0).ue(2).ue(1).u(1, 0).ue(10).ue(10).u(1, 1).u(1, 1).u(1, 0).u(1, 1);
    VuiBits(b, true, true, false);
    ASSERT_EQ(Parse(b.Rbsp(), &sps), Status::kOk);
    const VuiParameters& v = sps.vui;
    EXPECT_EQ(v.sar_width, 16);
    EXPECT_EQ(v.sar_height, 11);
    EXPECT_EQ(v.video_format, 5);
    EXPECT_EQ(v.num_units_in_tick, 0x12345678u);
    EXPECT_EQ(v.time_scale, 0x80000001u);
    EXPECT_EQ(v.nal_hrd_parameters_present_flag, 1);
    EXPECT_EQ(v.vcl_hrd_parameters_present_flag, 1);
    EXPECT_EQ(v.bit_rate_value_minus1[0], 5000);  // the VCL values replace the NAL ones
    EXPECT_EQ(v.low_delay_hrd_flag, 1);
    EXPECT_EQ(v.pic_struct_present_flag, 1);
    // Unlike an SPS with no VUI at all, where InferVuiDefaults fills these fields from the level.
    EXPECT_EQ(v.num_reorder_frames, 0);  // no restriction: nothing inferred
    EXPECT_EQ(v.max_dec_frame_buffering, 0);

    BitBuilder r = SpsHead(77);
    r.ue(0).ue(2).ue(1).u(1, 0).ue(10).ue(10).u(1, 1).u(1, 1).u(1, 0).u(1, 1);
    VuiBits(r, true, false, true, 2);
    ASSERT_EQ(Parse(r.Rbsp(), &sps), Status::kOk);
    EXPECT_EQ(sps.vui.cpb_cnt_minus1, 2);
    // The third schedule: 1000 + 2.
    EXPECT_EQ(sps.vui.bit_rate_value_minus1[2], 1002);
    EXPECT_EQ(sps.vui.num_reorder_frames, 3);
    EXPECT_EQ(sps.vui.max_dec_frame_buffering, 4);

    // 33 schedules: the VUI stops there, the SPS is still accepted.
    BitBuilder big = SpsHead(77);
    big.ue(0).ue(2).ue(1).u(1, 0).ue(10).ue(10).u(1, 1).u(1, 1).u(1, 0).u(1, 1);
    VuiBits(big, true, false, false, 32);
    ASSERT_EQ(Parse(big.Rbsp(), &sps), Status::kOk);
    EXPECT_EQ(sps.vui.cpb_cnt_minus1, 32);
}

TEST(ParseSpsExtension, StoresIntoItsSps) {
    auto store = std::make_unique<ParameterSetStore>();
    SpsRecord sps = BaselineSps();
    sps.seq_parameter_set_id = 2;
    ASSERT_EQ(StoreSps(store.get(), sps), Status::kOk);
    // Bit depth 0 means 8 bits, and alpha values are one bit wider than the depth, hence the two
    // 9-bit fields.
    Bytes ext = BitBuilder().u(8, 0x6D).ue(2).ue(1).ue(0).u(1, 1).u(9, 300).u(9, 7).u(1, 0).Rbsp();
    BitReader r = ReaderOver(ext);
    ASSERT_EQ(ParseSpsExtension(&r, store.get()), Status::kOk);
    // The extension names SPS id 2, which is in slot 0, and its fields are stored in that record.
    EXPECT_EQ(store->sps[0].aux_format_idc, 1);
    EXPECT_EQ(store->sps[0].alpha_incr_flag, 1);
    EXPECT_EQ(store->sps[0].alpha_opaque_value, 300);
    EXPECT_EQ(store->sps[0].alpha_transparent_value, 7);

    struct Case {
        Bytes bytes;
        Status expected;
    };
    const Case cases[] = {
        {BitBuilder().u(8, 0x67).ue(2).ue(0).u(1, 0).Rbsp(), Status::kGeneral},  // not type 13
        {BitBuilder().u(8, 0x6D).ue(32).ue(0).u(1, 0).Rbsp(), Status::kGeneral},
        {BitBuilder().u(8, 0x6D).ue(2).ue(4).u(1, 0).Rbsp(), Status::kGeneral},
        {BitBuilder().u(8, 0x6D).ue(2).ue(1).ue(5).Rbsp(), Status::kGeneral},  // depth 13 bits
        {BitBuilder().u(8, 0x6D).ue(9).ue(0).u(1, 1).Rbsp(), Status::kOk},     // no SPS 9: not kept
    };
    for (const Case& c : cases) {
        BitReader rc = ReaderOver(c.bytes);
        EXPECT_EQ(ParseSpsExtension(&rc, store.get()), c.expected);
    }
    // Neither the refused extensions nor the one naming SPS 9 may add a record.
    EXPECT_EQ(store->spsCount, 1);
}

SpsRecord RichSps() {
    SpsRecord s = BaselineSps();
    s.profile_idc = 100;
    s.level_idc = 40;
    s.constraint_set1_flag = 1;
    s.seq_parameter_set_id = 7;
    s.seq_scaling_matrix_present_flag = 1;
    s.seq_scaling_list_present_flag[1] = 1;
    s.seq_scaling_list_present_flag[6] = 1;
    // The values 6 to 51 are all different and never 0, so a swapped position shows and no entry
    // ends the list early. The 8x8 list, falling from 255 to 129, has the same property.
    for (int k = 0; k < 16; ++k) s.ScalingList4x4[1][k] = static_cast<uint8_t>(6 + 3 * k);
    for (int k = 0; k < 64; ++k) s.ScalingList8x8[0][k] = static_cast<uint8_t>(255 - 2 * k);
    s.log2_max_frame_num_minus4 = 5;
    s.pic_order_cnt_type = 0;
    s.log2_max_pic_order_cnt_lsb_minus4 = 6;
    s.num_ref_frames = 4;
    s.frame_mbs_only_flag = 0;
    s.mb_adaptive_frame_field_flag = 1;
    s.frame_cropping_flag = 1;
    s.frame_crop_left_offset = 1;
    s.frame_crop_right_offset = 3;
    s.frame_crop_top_offset = 2;
    s.frame_crop_bottom_offset = 1;
    s.vui_parameters_present_flag = 1;
    VuiParameters& v = s.vui;
    v.aspect_ratio_info_present_flag = 1;
    v.aspect_ratio_idc = 255;
    v.sar_width = 40;
    v.sar_height = 33;
    v.video_signal_type_present_flag = 1;
    v.video_format = 1;
    v.colour_description_present_flag = 1;
    v.colour_primaries = 6;
    v.transfer_characteristics = 6;
    v.matrix_coefficients = 6;
    v.chroma_loc_info_present_flag = 1;
    v.chroma_sample_loc_type_top_field = 2;
    v.chroma_sample_loc_type_bottom_field = 3;
    v.timing_info_present_flag = 1;
    v.num_units_in_tick = 0x80000E10u;  // all 32 bits written
    v.time_scale = 180000;
    v.fixed_frame_rate_flag = 1;
    v.nal_hrd_parameters_present_flag = 1;
    v.bit_rate_scale = 4;
    v.cpb_size_scale = 6;
    v.bit_rate_value_minus1[0] = 99999;
    v.cpb_size_value_minus1[0] = 0x7FFFFFFE;  // a 31-bit value: 61-bit code
    v.cbr_flag[0] = 1;
    v.initial_cpb_removal_delay_length_minus1 = 23;
    v.cpb_removal_delay_length_minus1 = 15;
    v.dpb_output_delay_length_minus1 = 4;
    v.time_offset_length = 24;
    v.low_delay_hrd_flag = 1;
    v.pic_struct_present_flag = 1;
    return s;
}

TEST(SpsRoundTrip, WithVuiHrdAndScalingLists) {
    const SpsRecord in = RichSps();
    SpsRecord out;
    ASSERT_EQ(Parse(Write(in), &out), Status::kOk);
    SpsRecord expected = in;
    // The parser keeps the 8x8 list as sent (zig-zag order); the writer takes it in raster.
    for (int k = 0; k < 64; ++k)
        expected.ScalingList8x8[0][k] = in.ScalingList8x8[0][kZigzag8x8[k]];
    // 1 << (5 + 4) = 512; the next line is 1 << (6 + 4) = 1024.
    expected.MaxFrameNum = 512;
    expected.MaxPicOrderCntLsb = 1024;
    // Counts the map units as sent: frame_mbs_only_flag 0 does not double the 30 rows.
    expected.MaxMBAddress = 40 * 30 - 1;
    EXPECT_TRUE(out == expected);
    EXPECT_EQ(out.vui, expected.vui);
    EXPECT_EQ(0, std::memcmp(out.ScalingList8x8, expected.ScalingList8x8, 128));

    // POC type 1 and no VUI: the parser infers the level defaults.
    SpsRecord t1 = BaselineSps();
    t1.pic_order_cnt_type = 1;
    t1.delta_pic_order_always_zero_flag = 1;
    t1.offset_for_non_ref_pic = -7;
    t1.offset_for_top_to_bottom_field = 9;
    t1.num_ref_frames_in_pic_order_cnt_cycle = 2;
    // A large negative offset, to take a long signed code through writer and parser.
    t1.offset_for_ref_frame[0] = -100000;
    t1.offset_for_ref_frame[1] = 3;
    ASSERT_EQ(Parse(Write(t1), &out), Status::kOk);
    SpsRecord t1Expected = t1;
    // The expected VUI comes from the same function the parser should apply, so this checks that
    // it is applied; its numbers are checked in the LevelLimits test.
    InferVuiDefaults(&t1, &t1Expected.vui);
    t1Expected.MaxFrameNum = 16;
    t1Expected.MaxMBAddress = 40 * 30 - 1;
    EXPECT_TRUE(out == t1Expected);
}

TEST(WriteSps, Bytes) {
    const Bytes baseline = Write(BaselineSps());
    // 27 42 00 1E, then ue 0, ue 0, ue 2, ue 1, 0, ue 39, ue 29, 1, 1, 0, 0 and the stop bit.
    const Bytes expected = {0x27, 0x42, 0x00, 0x1E, 0xDA, 0x02, 0x80, 0xF6, 0x40};
    EXPECT_EQ(baseline, expected);

    SpsRecord high = BaselineSps();
    high.profile_idc = 100;
    const Bytes h = Write(high);
    SpsRecord parsed;
    ASSERT_EQ(Parse(h, &parsed), Status::kOk);
    // The extra fields take 3 + 1 + 1 + 1 + 1 = 7 bits. After the four head bytes the baseline
    // needs 34 bits with the stop bit, so 5 bytes; 41 bits need 6.
    EXPECT_EQ(h.size(), baseline.size() + 1);  // chroma_format_idc, two bit depths, two flags

    Bytes buf(256, 0xEE);
    BitWriter w;
    // Each pass sets a single VUI flag that the writer cannot express, on a fresh record, so that
    // no refusal hides another.
    for (auto refuse : {&VuiParameters::overscan_info_present_flag,
                        &VuiParameters::vcl_hrd_parameters_present_flag,
                        &VuiParameters::bitstream_restriction_flag}) {
        SpsRecord s = BaselineSps();
        s.vui_parameters_present_flag = 1;
        s.vui.*refuse = 1;
        BitWriterInit(buf.data(), &w);
        EXPECT_EQ(WriteSps(&s, &w), Status::kUnsupported);
    }
    SpsRecord cpbs = RichSps();
    // RichSps itself can be written with its single schedule; a second one is refused.
    cpbs.vui.cpb_cnt_minus1 = 1;
    BitWriterInit(buf.data(), &w);
    EXPECT_EQ(WriteSps(&cpbs, &w), Status::kUnsupported);
}

TEST(WriteSpsExtension, AlphaValues) {
    SpsRecord s = BaselineSps();
    s.seq_parameter_set_id = 0;
    s.aux_format_idc = 1;
    s.alpha_opaque_value = 511;
    s.alpha_transparent_value = 0;
    Bytes buf(64);
    BitWriter w;
    BitWriterInit(buf.data(), &w);
    ASSERT_EQ(WriteSpsExtension(&s, &w), Status::kOk);
    // A zero bit offset means the last byte is complete, so the range up to w.cur holds the whole
    // unit.
    EXPECT_EQ(w.bitOffset, 0);
    // 2D | 1 010 1 0 111111111 000000000 0 | stop bit
    const Bytes expected = {0x2D, 0xAB, 0xFE, 0x00, 0x40};
    EXPECT_EQ(Bytes(buf.data(), w.cur), expected);
    auto store = std::make_unique<ParameterSetStore>();
    ASSERT_EQ(StoreSps(store.get(), s), Status::kOk);
    store->sps[0].aux_format_idc = 0;
    const Bytes written(buf.data(), w.cur);
    BitReader r = ReaderOver(written);
    ASSERT_EQ(ParseSpsExtension(&r, store.get()), Status::kOk);
    EXPECT_EQ(store->sps[0].alpha_opaque_value, 511);
}

class PpsTest : public testing::Test {
protected:
    // Stores a Main profile SPS as id 0 and a High profile one as id 1. The SPS that a PPS names
    // decides whether the parser looks for the 8x8 transform extension, so a test picks the path
    // by the id.
    void SetUp() override {
        store = std::make_unique<ParameterSetStore>();
        SpsRecord main = BaselineSps();
        main.profile_idc = 77;
        ASSERT_EQ(StoreSps(store.get(), main), Status::kOk);
        SpsRecord high = BaselineSps();
        high.profile_idc = 100;
        high.seq_parameter_set_id = 1;
        ASSERT_EQ(StoreSps(store.get(), high), Status::kOk);
    }
    // Everything up to redundant_pic_cnt_present_flag.
    static BitBuilder PpsBody(uint32_t spsId, int32_t chromaOffset = -2, uint32_t groups = 0) {
        BitBuilder b;
        // PPS id 3, the SPS id, CABAC on, no extra POC fields, then the slice group count minus
        // one.
        b.u(8, 0x68).ue(3).ue(spsId).u(1, 1).u(1, 0).ue(groups);
        b.ue(2).ue(1).u(1, 1).u(2, 2).se(-4).se(0).se(chromaOffset).u(1, 1).u(1, 0).u(1, 0);
        return b;
    }
    // Hides the free Parse within the fixture's tests and supplies the store that ParsePps needs
    // to find the SPS.
    Status Parse(const Bytes& bytes, PpsRecord* pps) {
        BitReader r = ReaderOver(bytes);
        return ParsePps(&r, store.get(), pps);
    }
    std::unique_ptr<ParameterSetStore> store;
};

TEST_F(PpsTest, Fields) {
    PpsRecord pps;
    ASSERT_EQ(Parse(PpsBody(0).Rbsp(), &pps), Status::kOk);
    EXPECT_EQ(pps.pic_parameter_set_id, 3);
    EXPECT_EQ(pps.entropy_coding_mode_flag, 1);
    EXPECT_EQ(pps.num_ref_idx_l0_default_active_minus1, 2);
    EXPECT_EQ(pps.weighted_bipred_idc, 2);
    EXPECT_EQ(pps.pic_init_qp_minus26, -4);
    EXPECT_EQ(pps.chroma_qp_index_offset, -2);
    EXPECT_EQ(pps.second_chroma_qp_index_offset, -2);  // Main profile: a copy
    EXPECT_EQ(pps.transform_8x8_mode_flag, 0);

    BitBuilder high = PpsBody(1);
    // The extension fields: 8x8 transform on, no scaling matrix, and a second chroma offset that
    // differs from the first.
    high.u(1, 1).u(1, 0).se(5);
    ASSERT_EQ(Parse(high.Rbsp(), &pps), Status::kOk);
    EXPECT_EQ(pps.transform_8x8_mode_flag, 1);
    EXPECT_EQ(pps.second_chroma_qp_index_offset, 5);
}

TEST_F(PpsTest, Refusals) {
    PpsRecord pps;
    EXPECT_EQ(Parse(PpsBody(4).Rbsp(), &pps), Status::kBadData);            // SPS 4 not stored
    EXPECT_EQ(Parse(PpsBody(32).Rbsp(), &pps), Status::kBadData);           // id out of range
    // A group count of 1 means two slice groups. That is valid syntax, so the status is
    // kUnsupported and not kBadData.
    EXPECT_EQ(Parse(PpsBody(0, 0, 1).Rbsp(), &pps), Status::kUnsupported);  // slice groups
    EXPECT_EQ(Parse(BitBuilder().u(8, 0x68).ue(256).ue(0).Rbsp(), &pps), Status::kBadData);
    EXPECT_EQ(Parse(BitBuilder().u(8, 0x08).ue(0).ue(0).Rbsp(), &pps), Status::kBadData);
    // High profile ending after redundant_pic_cnt_present_flag: the stop bit is read as
    // transform_8x8_mode_flag and the reads run past the end.
    EXPECT_EQ(Parse(PpsBody(1).Rbsp(), &pps), Status::kBadData);
    // Cut before its end.
    Bytes cut = PpsBody(0).Rbsp();
    // The three bytes left end exactly after weighted_pred_flag, so the next field,
    // weighted_bipred_idc, is already missing.
    cut.resize(3);
    EXPECT_EQ(Parse(cut, &pps), Status::kBadData);
}

TEST_F(PpsTest, ScalingLists) {
    PpsRecord pps;
    BitBuilder six = PpsBody(1);
    six.u(1, 0).u(1, 1);  // no 8x8 transform: six present flags
    // 8 + 8 = 16, and the zero deltas that follow hold that value through the last entry.
    six.u(1, 1).se(8);    // list 0 starts at 16
    for (int k = 1; k < 16; ++k) six.se(0);
    for (int i = 1; i < 6; ++i) six.u(1, 0);
    six.se(-1);
    ASSERT_EQ(Parse(six.Rbsp(), &pps), Status::kOk);
    EXPECT_EQ(pps.ScalingList4x4[0][15], 16);
    EXPECT_EQ(pps.second_chroma_qp_index_offset, -1);

    BitBuilder eight = PpsBody(1);
    // With the 8x8 transform on, two more present flags follow the six. Reading the wrong number
    // of flags would also shift second_chroma_qp_index_offset, which is checked after them.
    eight.u(1, 1).u(1, 1);
    for (int i = 0; i < 7; ++i) eight.u(1, 0);
    eight.u(1, 1).se(-8);  // list 7: default
    eight.se(3);
    ASSERT_EQ(Parse(eight.Rbsp(), &pps), Status::kOk);
    EXPECT_EQ(pps.pic_scaling_list_present_flag[7], 1);
    EXPECT_EQ(pps.useDefaultScalingMatrixFlag[7], 1);
    EXPECT_EQ(pps.ScalingList8x8[1][63], 8);
    EXPECT_EQ(pps.second_chroma_qp_index_offset, 3);
}

TEST_F(PpsTest, WriteThenParse) {
    PpsRecord in{};
    in.pic_parameter_set_id = 200;
    in.seq_parameter_set_id = 1;
    in.entropy_coding_mode_flag = 1;
    in.pic_order_present_flag = 1;
    in.num_ref_idx_l0_default_active_minus1 = 3;
    in.num_ref_idx_l1_default_active_minus1 = 1;
    in.weighted_pred_flag = 1;
    in.weighted_bipred_idc = 1;
    // The QP and chroma offsets sit at the ends of their ranges, -26, 25, 12 and -12, to take the
    // extreme signed values through.
    in.pic_init_qp_minus26 = -26;
    in.pic_init_qs_minus26 = 25;
    in.chroma_qp_index_offset = 12;
    in.deblocking_filter_control_present_flag = 1;
    in.constrained_intra_pred_flag = 1;
    in.transform_8x8_mode_flag = 1;
    in.second_chroma_qp_index_offset = -12;
    Bytes buf(256);
    for (uint32_t profile : {100u, 77u}) {
        BitWriter w;
        BitWriterInit(buf.data(), &w);
        ASSERT_EQ(WritePps(&in, 0, profile, &w), Status::kOk);
        EXPECT_EQ(w.bitOffset, 0);
        PpsRecord out;
        // The writer gets the profile as an argument, but the parser takes it from the stored SPS.
        // The id must therefore name the SPS with that profile, or the two would disagree about
        // the extension, and the unit is written again with it.
        in.seq_parameter_set_id = profile == 100 ? 1 : 0;
        BitWriterInit(buf.data(), &w);
        ASSERT_EQ(WritePps(&in, 0, profile, &w), Status::kOk);
        ASSERT_EQ(Parse(Bytes(buf.data(), w.cur), &out), Status::kOk);
        PpsRecord expected = in;
        if (profile == 77) {  // no extension written
            expected.transform_8x8_mode_flag = 0;
            // With no extension in the stream the parser copies chroma_qp_index_offset, so 12
            // comes back in place of -12.
            expected.second_chroma_qp_index_offset = 12;
        }
        EXPECT_TRUE(out == expected) << profile;
    }
    PpsRecord scaling = in;
    scaling.pic_scaling_matrix_present_flag = 1;
    BitWriter w;
    BitWriterInit(buf.data(), &w);
    EXPECT_EQ(WritePps(&scaling, 0, 100, &w), Status::kUnsupported);
    // Starts from the record that was written without trouble above, so the slice groups alone
    // cause the refusal.
    PpsRecord groups = in;
    groups.num_slice_groups_minus1 = 1;
    BitWriterInit(buf.data(), &w);
    EXPECT_EQ(WritePps(&groups, 0, 100, &w), Status::kUnsupported);
}

}  // namespace
}  // namespace zx
