/*
 * Checks the slice header parser against the writer and against bit strings composed by hand.
 * SetUp stores three SPS and four PPS records; a test fills a SliceHeader, Write codes it with the
 * PPS it names and the SPS behind that, and Parse reads the bytes back through the same store.
 * RoundTrip joins both steps and compares the whole struct. The writer changes the header it is
 * given, so expected values must be taken after writing, not before. Hand-built streams cover what
 * the writer does not produce, such as a nonzero cabac_init_idc.
 */
#include "bitstream/slice_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitstream/header_writer.h"
#include "tests/support/bit_builder.h"

namespace zx {
namespace {

using test::BitBuilder;
using test::ReaderOver;
using Bytes = std::vector<uint8_t>;

// SPS 0: 20x15 frames, POC type 0 (6-bit lsb), 4-bit frame_num. SPS 1: the same as MBAFF.
// SPS 2: monochrome High profile. PPS 0: CAVLC on SPS 0; PPS 1: CABAC with explicit weights,
// deblocking control and bottom POC deltas on SPS 0; PPS 2: SPS 1; PPS 3: weights on SPS 2.
class SliceHeaderTest : public testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<ParameterSetStore>();
        SpsRecord s{};
        s.profile_idc = 77;
        s.chroma_format_idc = 1;
        // 2 + 4 gives the 6-bit lsb. The hand-built streams below depend on it, and on the 4-bit
        // frame_num, through their u(4, 0).u(6, 0).
        s.log2_max_pic_order_cnt_lsb_minus4 = 2;
        s.num_ref_frames = 4;
        s.pic_width_in_mbs_minus1 = 19;
        s.pic_height_in_map_units_minus1 = 14;
        s.frame_mbs_only_flag = 1;
        ASSERT_EQ(StoreSps(store.get(), s), Status::kOk);
        // s is reused, so SPS 1 and 2 inherit what is not set again. Eight map units give 16
        // macroblock rows while frame_mbs_only_flag is 0; SPS 2 keeps the eight but sets the flag
        // back to 1, so its frames are 8 rows high.
        s.seq_parameter_set_id = 1;
        s.frame_mbs_only_flag = 0;
        s.mb_adaptive_frame_field_flag = 1;
        s.pic_height_in_map_units_minus1 = 7;
        ASSERT_EQ(StoreSps(store.get(), s), Status::kOk);
        s.seq_parameter_set_id = 2;
        s.frame_mbs_only_flag = 1;
        s.mb_adaptive_frame_field_flag = 0;
        s.chroma_format_idc = 0;
        ASSERT_EQ(StoreSps(store.get(), s), Status::kOk);

        PpsRecord p{};
        // Three entries in list 0 and two in list 1 by default. PPS 1 and 3 inherit these counts,
        // as p is reused and then copied.
        p.num_ref_idx_l0_default_active_minus1 = 2;
        p.num_ref_idx_l1_default_active_minus1 = 1;
        ASSERT_EQ(StorePps(store.get(), p), Status::kOk);
        p.pic_parameter_set_id = 1;
        p.entropy_coding_mode_flag = 1;
        p.weighted_pred_flag = 1;
        p.weighted_bipred_idc = 1;
        p.deblocking_filter_control_present_flag = 1;
        p.pic_order_present_flag = 1;
        ASSERT_EQ(StorePps(store.get(), p), Status::kOk);
        PpsRecord mbaff{};
        mbaff.pic_parameter_set_id = 2;
        mbaff.seq_parameter_set_id = 1;
        ASSERT_EQ(StorePps(store.get(), mbaff), Status::kOk);
        PpsRecord mono = p;
        mono.pic_parameter_set_id = 3;
        mono.seq_parameter_set_id = 2;
        ASSERT_EQ(StorePps(store.get(), mono), Status::kOk);
    }

    const SpsRecord* Sps(int i) const { return &store->sps[i]; }
    const PpsRecord* Pps(int i) const { return &store->pps[i]; }

    // Writes the header (with trailing bits standing in for slice data).
    Bytes Write(SliceHeader* h, int nalType, uint32_t refFlag, Status expected = Status::kOk) {
        Bytes buf(8192);
        BitWriter w;
        BitWriterInit(buf.data(), &w);
        const PpsRecord* pps = Pps(h->pic_parameter_set_id);
        const SpsRecord* sps = Sps(pps->seq_parameter_set_id);
        // h is updated here: the writer sets nal_ref_idc and, without an override, takes the
        // active reference counts from the PPS. Trailing bits are added even after a refusal; the
        // tests that expect one ignore the bytes.
        EXPECT_EQ(WriteSliceHeader(h, sps, pps, nalType, refFlag, &w), expected);
        WriteRbspTrailingBits(&w);
        return Bytes(buf.data(), w.cur);
    }

    // Null pointers go with alphaMode 0. With alphaMode 3 the caller passes its own variables, and
    // primaryIsIdr is then both read and set by the parser.
    Status Parse(const Bytes& bytes, SliceHeader* h, uint32_t alphaMode = 0,
                 uint32_t* auxSeen = nullptr, uint32_t* primaryIsIdr = nullptr,
                 uint8_t requireDeblockingOff = 0) {
        BitReader r = ReaderOver(bytes);
        return ParseSliceHeader(&r, store.get(), h, alphaMode, auxSeen, 0, primaryIsIdr,
                                requireDeblockingOff, nullptr);
    }

    // Writes, parses and compares with what the parser derives on its own.
    void RoundTrip(SliceHeader in, int nalType, uint32_t refFlag) {
        // in is a copy that Write completes, so expected starts from the values really coded. The
        // assignments below add what the parser derives from the NAL type, the SPS and the PPS.
        const Bytes bytes = Write(&in, nalType, refFlag);
        SliceHeader out;
        ASSERT_EQ(Parse(bytes, &out), Status::kOk);
        const PpsRecord* pps = Pps(in.pic_parameter_set_id);
        const SpsRecord* sps = Sps(pps->seq_parameter_set_id);
        SliceHeader expected = in;
        expected.nal_unit_type = nalType;
        // In an MBAFF frame first_mb_in_slice counts macroblock pairs, so 10 becomes address 20.
        // In a field or a plain frame it is the address itself.
        expected.firstMbAddr = in.first_mb_in_slice *
                               ((sps->mb_adaptive_frame_field_flag && !in.field_pic_flag) ? 2 : 1);
        expected.entropyCodingModeFlag = static_cast<uint8_t>(pps->entropy_coding_mode_flag);
        expected.numRefFrames = static_cast<uint8_t>(sps->num_ref_frames);
        expected.weightedPredInUse =
            static_cast<uint8_t>((pps->weighted_pred_flag && IsPSlice(in.slice_type)) ||
                                 (pps->weighted_bipred_idc == 1 && IsBSlice(in.slice_type)));
        expected.cabac_init_idc = 0;  // always written as 0
        EXPECT_TRUE(out == expected);
        // Comparing raw bytes also catches a field that operator== might leave out. It covers
        // fields this slice type does not carry, so the parser must leave those with the same
        // values as the input.
        EXPECT_EQ(0, std::memcmp(&out, &expected, sizeof(out)))
            << "first difference at byte " << FirstDifference(out, expected);
    }

    static size_t FirstDifference(const SliceHeader& a, const SliceHeader& b) {
        const auto* pa = reinterpret_cast<const uint8_t*>(&a);
        const auto* pb = reinterpret_cast<const uint8_t*>(&b);
        // Ends at the offset of the first unequal byte, which can be matched with a field's
        // offset, or at sizeof(a) when both are equal.
        size_t i = 0;
        while (i < sizeof(a) && pa[i] == pb[i]) ++i;
        return i;
    }

    std::unique_ptr<ParameterSetStore> store;
};

SliceHeader Header(int type, int pps) {
    // Value initialisation zeroes the rest, and the round trips rely on it: a field that is not
    // coded must equal what the parser sets for it. 9 fits the 4-bit frame_num and 37 the 6-bit
    // lsb.
    SliceHeader h{};
    h.slice_type = type;
    h.pic_parameter_set_id = pps;
    h.frame_num = 9;
    h.pic_order_cnt_lsb = 37;
    h.slice_qp_delta = -3;
    return h;
}

TEST_F(SliceHeaderTest, RoundTripIdr) {
    SliceHeader h = Header(7, 0);
    h.idr_pic_id = 5;
    h.no_output_of_prior_pics_flag = 1;
    h.long_term_reference_flag = 1;
    RoundTrip(h, 5, 1);
    const Bytes bytes = Write(&h, 5, 1);
    // 0x25 is nal_ref_idc 1 (1 << 5) plus nal_unit_type 5.
    EXPECT_EQ(bytes[0], 0x25);
}

TEST_F(SliceHeaderTest, RoundTripPWithModificationWeightsAndMarking) {
    SliceHeader h = Header(0, 1);
    // The last macroblock of a 20x15 frame.
    h.first_mb_in_slice = 299;
    h.delta_pic_order_cnt_bottom = -1;
    h.num_ref_idx_active_override_flag = 1;
    h.num_ref_idx_l0_active_minus1 = 3;
    h.ref_pic_list_reordering_flag_l0 = 1;
    // Pairs of command and operand. Command 2 takes a long-term number, 0 and 1 a difference, and
    // 3 ends the list without an operand. Three commands stay within the four active entries.
    const int32_t cmds[][2] = {{0, 4}, {2, 7}, {1, 0}, {3, 0}};
    for (int i = 0; i < 4; ++i) {
        h.reordering_of_pic_nums_idc[0][i] = cmds[i][0];
        if (cmds[i][0] == 2) {
            h.long_term_pic_num[0][i] = cmds[i][1];
        } else if (cmds[i][0] != 3) {
            h.abs_diff_pic_num_minus1[0][i] = cmds[i][1];
        }
    }
    h.luma_log2_weight_denom = 5;
    h.chroma_log2_weight_denom = 3;
    for (int r = 0; r <= 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            // k is 0 for luma, 1 and 2 for chroma. The weights lie between 18 and 23, away from
            // the defaults 32 (2^5) and 8 (2^3), so none of them can be left to inference.
            h.weights[0][r][k] = 20 + r - k;
            h.offsets[0][r][k] = -r * k;
        }
    }
    h.adaptive_ref_pic_marking_mode_flag = 1;
    // Each operand below sits at the index of its command: 1 and 3 take a picture number
    // difference, 2 a long-term picture number, 3 and 6 a long-term frame index, 4 a maximum, and
    // 5 nothing. The slot after the six stays 0, which ends the list.
    const int32_t ops[] = {1, 2, 3, 4, 6, 5};
    for (int i = 0; i < 6; ++i) h.memory_management_control_operation[i] = ops[i];
    h.difference_of_pic_nums_minus1[0] = 3;
    h.long_term_pic_num_mmco[1] = 2;
    h.difference_of_pic_nums_minus1[2] = 1;
    h.long_term_frame_idx[2] = 1;
    h.max_long_term_frame_idx_plus1[3] = 3;
    h.long_term_frame_idx[4] = 2;
    h.disable_deblocking_filter_idc = 2;
    h.slice_alpha_c0_offset_div2 = -6;
    h.slice_beta_offset_div2 = 6;
    RoundTrip(h, 1, 1);
}

TEST_F(SliceHeaderTest, RoundTripB) {
    SliceHeader h = Header(6, 1);
    h.direct_spatial_mv_pred_flag = 1;
    h.num_ref_idx_active_override_flag = 1;
    // Three entries in list 0 and one in list 1. The weight loop covers two and one, as r stops at
    // 1 - list, and leaves entry 2 of list 0 for the default weight.
    h.num_ref_idx_l0_active_minus1 = 2;
    h.num_ref_idx_l1_active_minus1 = 0;
    h.ref_pic_list_reordering_flag_l1 = 1;
    h.reordering_of_pic_nums_idc[1][0] = 1;
    h.abs_diff_pic_num_minus1[1][0] = 2;
    h.reordering_of_pic_nums_idc[1][1] = 3;
    h.luma_log2_weight_denom = 7;
    h.chroma_log2_weight_denom = 7;
    for (int list = 0; list < 2; ++list) {
        for (int r = 0; r <= 1 - list; ++r) {
            for (int k = 0; k < 3; ++k) {
                h.weights[list][r][k] = 127 - list - r - k;
                h.offsets[list][r][k] = list - 127 + k;
            }
        }
    }
    // The default weight 128 of denominator 7 lies outside the transmitted range: the writer
    // leaves it to be inferred.
    for (int k = 0; k < 3; ++k) h.weights[0][2][k] = 128;
    // With 1 the two deblocking offsets are not sent, so they stay 0 on both sides.
    h.disable_deblocking_filter_idc = 1;
    RoundTrip(h, 1, 0);
    const Bytes bytes = Write(&h, 1, 0);
    EXPECT_EQ(bytes[0], 0x01);  // non-reference: no dec_ref_pic_marking
}

TEST_F(SliceHeaderTest, WriterSetsDerivedFields) {
    SliceHeader p = Header(5, 0);  // no override: the PPS defaults
    // Gets overwritten: without the override flag the writer takes both counts from the PPS, even
    // the list 1 count that a P slice does not use.
    p.num_ref_idx_l0_active_minus1 = 9;
    Write(&p, 1, 1);
    EXPECT_EQ(p.nal_ref_idc, 1);
    EXPECT_EQ(p.num_ref_idx_l0_active_minus1, 2);
    EXPECT_EQ(p.num_ref_idx_l1_active_minus1, 1);

    SliceHeader cabac = Header(0, 1);
    // The writer codes 0 whatever stands here, which is why RoundTrip expects 0.
    cabac.cabac_init_idc = 2;
    cabac.luma_log2_weight_denom = 0;
    const Bytes bytes = Write(&cabac, 1, 0);
    SliceHeader out;
    ASSERT_EQ(Parse(bytes, &out), Status::kOk);
    EXPECT_EQ(out.cabac_init_idc, 0);

    SliceHeader sp = Header(3, 0);
    Write(&sp, 1, 0, Status::kUnsupported);
    SliceHeader red = Header(2, 0);
    // Set directly in the stored PPS, which Write looks up again on its next call.
    store->pps[0].redundant_pic_cnt_present_flag = 1;
    Write(&red, 1, 0, Status::kUnsupported);
}

TEST_F(SliceHeaderTest, FirstMacroblockAddress) {
    SliceHeader h = Header(2, 2);  // MBAFF SPS: 20 x 16 frame macroblocks
    h.first_mb_in_slice = 10;
    SliceHeader out;
    ASSERT_EQ(Parse(Write(&h, 1, 0), &out), Status::kOk);
    EXPECT_EQ(out.firstMbAddr, 20);
    h.first_mb_in_slice = 160;  // pair 160 starts at macroblock 320: outside the frame
    EXPECT_EQ(Parse(Write(&h, 1, 0), &out), Status::kBadData);
    h.field_pic_flag = 1;  // a field has 20 x 8 macroblocks
    h.first_mb_in_slice = 159;
    ASSERT_EQ(Parse(Write(&h, 1, 0), &out), Status::kOk);
    // Not doubled: a field slice counts single macroblocks even when its SPS allows MBAFF.
    EXPECT_EQ(out.firstMbAddr, 159);

    SliceHeader f = Header(0, 0);
    f.first_mb_in_slice = 300;  // PicSizeInMbs
    EXPECT_EQ(Parse(Write(&f, 1, 0), &out), Status::kBadData);
    f.first_mb_in_slice = 299;
    ASSERT_EQ(Parse(Write(&f, 1, 0), &out), Status::kOk);
    EXPECT_EQ(out.field_pic_flag, 0);
    EXPECT_EQ(out.firstMbAddr, 299);
    EXPECT_EQ(out.disable_deblocking_filter_idc, 0);  // PPS 0 has no deblocking control
}

TEST_F(SliceHeaderTest, ListModificationRefusals) {
    SliceHeader h = Header(0, 0);
    h.num_ref_idx_active_override_flag = 1;
    h.num_ref_idx_l0_active_minus1 = 1;
    h.ref_pic_list_reordering_flag_l0 = 1;
    // The commands before the terminator may not outnumber the active entries. Two entries allow
    // two commands, so three must fail, and putting the terminator in place of the third must
    // pass.
    for (int i = 0; i < 3; ++i) h.reordering_of_pic_nums_idc[0][i] = 0;
    h.reordering_of_pic_nums_idc[0][3] = 3;
    SliceHeader out;
    EXPECT_EQ(Parse(Write(&h, 1, 0), &out), Status::kGeneral);  // three commands, two entries
    h.reordering_of_pic_nums_idc[0][2] = 3;
    EXPECT_EQ(Parse(Write(&h, 1, 0), &out), Status::kOk);

    // reordering_of_pic_nums_idc 4, by hand: P slice, PPS 0.
    const Bytes bad =
        BitBuilder().u(8, 0x21).ue(0).ue(0).ue(0).u(4, 0).u(6, 0).u(1, 0).u(1, 1).ue(4).Rbsp();
    EXPECT_EQ(Parse(bad, &out), Status::kGeneral);
    // 33 references give kGeneral, whereas 17 in a frame slice give kBadData in
    // FieldsOutsideTheirRanges: the two limits have different results.
    h.num_ref_idx_l0_active_minus1 = 32;
    h.ref_pic_list_reordering_flag_l0 = 0;
    EXPECT_EQ(Parse(Write(&h, 1, 0), &out), Status::kGeneral);  // more than 32 references
}

TEST_F(SliceHeaderTest, MarkingRefusals) {
    SliceHeader out;
    auto marking = [](std::initializer_list<uint32_t> ops) {
        BitBuilder b;
        b.u(8, 0x41).ue(0).ue(2).ue(0).u(4, 0).u(6, 0);  // I slice, nal_ref_idc 2
        b.u(1, 1);
        for (uint32_t op : ops) b.ue(op);
        b.se(0);
        return b.Rbsp();
    };
    EXPECT_EQ(Parse(marking({5, 5, 5, 5, 5, 5, 5, 5, 0}), &out), Status::kOk);
    EXPECT_EQ(out.memory_management_control_operation[7], 5);
    // Eight commands and the closing 0 fit, as shown above; a ninth command is refused.
    EXPECT_EQ(Parse(marking({5, 5, 5, 5, 5, 5, 5, 5, 5, 0}), &out), Status::kBadData);
    EXPECT_EQ(Parse(marking({7, 0}), &out), Status::kBadData);
    EXPECT_EQ(Parse(marking({5, 0}), &out), Status::kOk);
    // out was used for the longer lists above, so a 0 here shows that the closing command is
    // stored and no earlier 5 is left behind.
    EXPECT_EQ(out.memory_management_control_operation[1], 0);
}

TEST_F(SliceHeaderTest, WeightDefaultsAndBounds) {
    SliceHeader out;
    // P slice on PPS 1: denominators 5 and 1, reference 0 without luma weight, with chroma.
    BitBuilder b;
    // In order: NAL header, first macroblock, slice type, PPS id, frame_num, lsb, bottom delta, an
    // override to one reference, no list modification. The next line holds the denominators, luma
    // flag 0, chroma flag 1, then weight and offset for Cb (3, -1) and Cr (4, 2).
    b.u(8, 0x21).ue(0).ue(0).ue(1).u(4, 0).u(6, 0).se(0).u(1, 1).ue(0).u(1, 0);
    b.ue(5).ue(1).u(1, 0).u(1, 1).se(3).se(-1).se(4).se(2);
    b.u(1, 0).ue(0).se(0).ue(1);  // marking, cabac_init_idc, slice_qp_delta, deblocking off
    ASSERT_EQ(Parse(b.Rbsp(), &out), Status::kOk);
    // Inferred from the denominator: 2^5 = 32, with offset 0.
    EXPECT_EQ(out.weights[0][0][0], 32);
    EXPECT_EQ(out.offsets[0][0][0], 0);
    EXPECT_EQ(out.weights[0][0][1], 3);
    EXPECT_EQ(out.offsets[0][0][2], 2);
    EXPECT_EQ(out.weightedPredInUse, 1);

    BitBuilder denom;
    denom.u(8, 0x21).ue(0).ue(0).ue(1).u(4, 0).u(6, 0).se(0).u(1, 1).ue(0).u(1, 0).ue(8).ue(0);
    // The denominators end at 7, so a luma value of 8 is refused.
    EXPECT_EQ(Parse(denom.Rbsp(), &out), Status::kGeneral);

    // Monochrome (PPS 3 on SPS 2): no chroma_weight_l0_flag; a luma weight follows directly.
    BitBuilder mono;
    mono.u(8, 0x21).ue(0).ue(0).ue(3).u(4, 0).u(6, 0).se(0).u(1, 1).ue(0).u(1, 0);
    mono.ue(2).ue(2).u(1, 1).se(-5).se(7);
    mono.u(1, 0).ue(0).se(4).ue(1);
    ASSERT_EQ(Parse(mono.Rbsp(), &out), Status::kOk);
    EXPECT_EQ(out.weights[0][0][0], -5);
    EXPECT_EQ(out.weights[0][0][1], 4);  // default 2^2
    // Coded after the weights, so a parser that took a bit for the absent chroma flag would be out
    // of step and miss this 4.
    EXPECT_EQ(out.slice_qp_delta, 4);
}

TEST_F(SliceHeaderTest, OtherRefusals) {
    SliceHeader out;
    auto slice = [](uint32_t header, uint32_t type, uint32_t pps) {
        BitBuilder b;
        b.u(8, header).ue(0).ue(type).ue(pps).u(4, 0);
        if (header == 0x25) b.ue(0);
        b.u(6, 0);
        if (type != 2 && type != 7 && type != 4 && type != 9) b.u(1, 0).u(1, 0);
        // Of the calls below, the IDR one gets here; its two zero bits are
        // no_output_of_prior_pics_flag and long_term_reference_flag.
        if (header & 0x60) b.u(1, 0).u(1, 0);
        b.se(0).se(0);
        return b.Rbsp();
    };
    EXPECT_EQ(Parse(slice(0x01, 4, 0), &out), Status::kUnsupported);  // SI
    EXPECT_EQ(Parse(slice(0x01, 3, 0), &out), Status::kUnsupported);  // SP
    // slice_type ends at 9.
    EXPECT_EQ(Parse(slice(0x01, 10, 0), &out), Status::kBadData);
    EXPECT_EQ(Parse(slice(0x01, 0, 9), &out), Status::kBadData);  // PPS 9 not stored
    EXPECT_EQ(Parse(slice(0x81, 0, 0), &out), Status::kBadData);  // forbidden bit
    EXPECT_EQ(Parse(slice(0x07, 0, 0), &out), Status::kBadData);  // not a slice
    ASSERT_EQ(Parse(slice(0x25, 7, 0), &out), Status::kOk);
    EXPECT_EQ(out.nal_ref_idc, 1);
    EXPECT_EQ(store->spsActivated, 1);
    Bytes cut = slice(0x01, 0, 0);
    // Leaves just the NAL header byte, so the first field is already missing.
    cut.resize(1);
    EXPECT_EQ(Parse(cut, &out), Status::kBadData);
}

// Fields the standard bounds (clauses 7.4.3 to 7.4.3.3) are refused with -8969 just outside
// their range and accepted at its edge.
TEST_F(SliceHeaderTest, FieldsOutsideTheirRanges) {
    struct Case {
        const char* name;
        // A lambda without captures converts to this pointer. outside picks the refused value,
        // otherwise the setter stores one at the edge of the range.
        void (*set)(SliceHeader*, bool outside);
    };
    const Case cases[] = {
        {"slice_alpha_c0_offset_div2",
         [](SliceHeader* h, bool o) { h->slice_alpha_c0_offset_div2 = o ? 7 : 6; }},
        {"slice_alpha_c0_offset_div2 negative",
         [](SliceHeader* h, bool o) { h->slice_alpha_c0_offset_div2 = o ? -7 : -6; }},
        {"slice_beta_offset_div2",
         [](SliceHeader* h, bool o) { h->slice_beta_offset_div2 = o ? -1073741824 : -6; }},
        {"disable_deblocking_filter_idc",
         [](SliceHeader* h, bool o) { h->disable_deblocking_filter_idc = o ? 3 : 2; }},
        {"slice QP above 51", [](SliceHeader* h, bool o) { h->slice_qp_delta = o ? 26 : 25; }},
        {"slice QP below 0", [](SliceHeader* h, bool o) { h->slice_qp_delta = o ? -27 : -26; }},
        {"luma weight", [](SliceHeader* h, bool o) { h->weights[0][1][0] = o ? 128 : -128; }},
        {"chroma offset", [](SliceHeader* h, bool o) { h->offsets[0][0][2] = o ? -129 : 127; }},
        {"16 references in a frame slice",
         [](SliceHeader* h, bool o) { h->num_ref_idx_l0_active_minus1 = o ? 16 : 15; }},
        {"abs_diff_pic_num_minus1 of MaxPicNum",
         [](SliceHeader* h, bool o) {
             h->ref_pic_list_reordering_flag_l0 = 1;
             h->reordering_of_pic_nums_idc[0][0] = 1;
             // A 4-bit frame_num makes MaxPicNum 16 in a frame, so the minus1 field may reach 15.
             h->abs_diff_pic_num_minus1[0][0] = o ? 16 : 15;  // 4-bit frame_num
             h->reordering_of_pic_nums_idc[0][1] = 3;
         }},
        {"max_long_term_frame_idx_plus1 above num_ref_frames",
         [](SliceHeader* h, bool o) {
             h->adaptive_ref_pic_marking_mode_flag = 1;
             h->memory_management_control_operation[0] = 4;
             // SPS 0 has num_ref_frames 4, and the coded value may equal it but not pass it.
             h->max_long_term_frame_idx_plus1[0] = o ? 5 : 4;
         }},
    };
    for (const Case& c : cases) {
        for (const bool outside : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (outside ? " outside" : " at the edge"));
            // PPS 1 makes weights and deblocking fields part of the header, and two active
            // references give the luma weight case its entry 1. With denominator 0 the default
            // weight is 1, so 128 is really sent, unlike in RoundTripB. The slice QP starts from
            // 26: a delta of 25 gives 51, and 26 gives 52.
            SliceHeader h = Header(0, 1);
            h.num_ref_idx_active_override_flag = 1;
            h.num_ref_idx_l0_active_minus1 = 1;
            c.set(&h, outside);
            SliceHeader out;
            // refFlag 1 brings in the marking syntax that the last case needs. Write expects kOk
            // for the outside values too, so the refusal comes from the parser and not from the
            // writer.
            EXPECT_EQ(Parse(Write(&h, 1, 1), &out), outside ? Status::kBadData : Status::kOk);
        }
    }
    SliceHeader idr = Header(7, 0);
    // idr_pic_id ends at 65535.
    idr.idr_pic_id = 65536;
    SliceHeader out;
    EXPECT_EQ(Parse(Write(&idr, 5, 1), &out), Status::kBadData);
    // cabac_init_idc 3, by hand (the writer writes 0): P slice on PPS 1 without weights.
    BitBuilder b;
    // 0x01 means nal_ref_idc 0, so no marking bits stand between the weights and cabac_init_idc.
    b.u(8, 0x01).ue(0).ue(0).ue(1).u(4, 0).u(6, 0).se(0).u(1, 1).ue(0).u(1, 0);
    b.ue(0).ue(0).u(1, 0).u(1, 0);  // one reference without weights
    b.ue(3).se(0).ue(1);
    EXPECT_EQ(Parse(b.Rbsp(), &out), Status::kBadData);
}

TEST_F(SliceHeaderTest, DeblockingRequirementAndAlphaRoad) {
    SliceHeader h = Header(2, 1);
    h.disable_deblocking_filter_idc = 1;
    const Bytes off = Write(&h, 1, 0);
    SliceHeader out;
    ASSERT_EQ(Parse(off, &out, 0, nullptr, nullptr, 1), Status::kOk);
    // The requirement needs a coded 1, yet the parsed header reports 0. A coded 0 is refused
    // below.
    EXPECT_EQ(out.disable_deblocking_filter_idc, 0);
    h.disable_deblocking_filter_idc = 0;
    EXPECT_EQ(Parse(Write(&h, 1, 0), &out, 0, nullptr, nullptr, 1), Status::kBadData);

    // An auxiliary picture's slice is taken as an intra slice of the primary picture.
    SliceHeader aux = Header(0, 0);
    const Bytes auxBytes = Write(&aux, 19, 0);
    uint32_t auxSeen = 0;
    uint32_t primaryIdr = 1;
    // An auxiliary slice (nal_unit_type 19) does not tell whether its primary picture is IDR, so
    // primaryIdr brings that in: 1 gives type 5, and 0 gives type 1. The coded P type is replaced
    // by 7.
    ASSERT_EQ(Parse(auxBytes, &out, 3, &auxSeen, &primaryIdr), Status::kOk);
    EXPECT_EQ(out.slice_type, 7);
    EXPECT_EQ(out.nal_unit_type, 5);
    EXPECT_EQ(auxSeen, 1u);
    primaryIdr = 0;
    ASSERT_EQ(Parse(auxBytes, &out, 3, &auxSeen, &primaryIdr), Status::kOk);
    EXPECT_EQ(out.nal_unit_type, 1);
    SliceHeader idr = Header(7, 0);
    // For a primary slice the value flows the other way: nal_unit_type 5 sets primaryIdr to 1,
    // ready for a later auxiliary slice, and auxSeen goes back to 0.
    ASSERT_EQ(Parse(Write(&idr, 5, 1), &out, 3, &auxSeen, &primaryIdr), Status::kOk);
    EXPECT_EQ(primaryIdr, 1u);
    EXPECT_EQ(auxSeen, 0u);
}

}  // namespace
}  // namespace zx
