// The coding format of an SPS for every profile_idc family: the parser reads the chroma format,
// bit depth and transform bypass fields where the profile carries them and refuses what the
// decoder does not take; zxhost reads the same fields and names the format.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bitstream/parameter_sets.h"
#include "tests/support/bit_builder.h"
#include "tests/support/sample_framing.h"
#include "tools/zx264/status_text.h"

namespace zx::test {
namespace {

// An expected result as well as an input: SpsOf writes the SPS from these values, and the test
// then compares both readers' output with the same values. A row must therefore hold what a reader
// reports even for fields that are not sent.
struct FormatRow {
    uint32_t profile;
    // Sent as 0x10 in the constraint byte. It changes the expected name, as in the two rows for
    // 110: High 10 without it, High 10 Intra with it.
    bool intra;       // constraint_set3_flag
    // False for 66, 77 and 88. Their rows still need chroma 1 and zeros after it, the values
    // inferred when the fields are absent.
    bool fields;      // the profile carries the format fields
    uint32_t chroma;  // chroma_format_idc
    // separate is sent only when chroma is 3, so it must be 0 in other rows. The depths are
    // offsets from 8: 2 means 10-bit.
    uint32_t separate, lumaMinus8, chromaMinus8, bypass;
    // kOk goes with chroma 0 or 1, both depths 8-bit and no bypass, whatever the profile. The same
    // value is the expected answer of SpsFormatSupported.
    Status parsed;
    const char* text;
};

// One row per profile_idc family, the ones the decoder takes among them.
constexpr FormatRow kRows[] = {
    {66, false, false, 1, 0, 0, 0, 0, Status::kOk, "Baseline profile (66), 4:2:0, 8-bit"},
    {77, false, false, 1, 0, 0, 0, 0, Status::kOk, "Main profile (77), 4:2:0, 8-bit"},
    {88, false, false, 1, 0, 0, 0, 0, Status::kOk, "Extended profile (88), 4:2:0, 8-bit"},
    {100, false, true, 1, 0, 0, 0, 0, Status::kOk, "High profile (100), 4:2:0, 8-bit"},
    {100, false, true, 0, 0, 0, 0, 0, Status::kOk, "High profile (100), monochrome, 8-bit"},
    {100, false, true, 1, 0, 7, 0, 0, Status::kBadData,
     "High profile (100), 4:2:0, 15-bit luma, 8-bit chroma"},
    {110, false, true, 1, 0, 2, 2, 0, Status::kBadData, "High 10 profile (110), 4:2:0, 10-bit"},
    {110, true, true, 1, 0, 0, 0, 0, Status::kOk, "High 10 Intra profile (110), 4:2:0, 8-bit"},
    {122, false, true, 2, 0, 0, 0, 0, Status::kBadData, "High 4:2:2 profile (122), 4:2:2, 8-bit"},
    {244, false, true, 1, 0, 0, 0, 0, Status::kOk,
     "High 4:4:4 Predictive profile (244), 4:2:0, 8-bit"},
    {244, false, true, 1, 0, 0, 0, 1, Status::kBadData,
     "High 4:4:4 Predictive profile (244), 4:2:0, 8-bit, lossless"},
    {244, false, true, 3, 0, 0, 0, 0, Status::kBadData,
     "High 4:4:4 Predictive profile (244), 4:4:4, 8-bit"},
    {244, false, true, 3, 1, 0, 0, 0, Status::kBadData,
     "High 4:4:4 Predictive profile (244), 4:4:4 in separate planes, 8-bit"},
    {244, true, true, 3, 0, 2, 4, 1, Status::kBadData,
     "High 4:4:4 Intra profile (244), 4:4:4, 10-bit luma, 12-bit chroma, lossless"},
    {44, true, true, 3, 0, 0, 0, 1, Status::kBadData,
     "CAVLC 4:4:4 Intra profile (44), 4:4:4, 8-bit, lossless"},
    {44, true, true, 1, 0, 0, 0, 0, Status::kOk, "CAVLC 4:4:4 Intra profile (44), 4:2:0, 8-bit"},
    {83, false, true, 1, 0, 0, 0, 0, Status::kOk, "Scalable Baseline profile (83), 4:2:0, 8-bit"},
    {86, false, true, 2, 0, 0, 0, 0, Status::kBadData, "Scalable High profile (86), 4:2:2, 8-bit"},
    {118, false, true, 1, 0, 0, 0, 0, Status::kOk, "Multiview High profile (118), 4:2:0, 8-bit"},
    {128, false, true, 1, 0, 2, 2, 0, Status::kBadData, "Stereo High profile (128), 4:2:0, 10-bit"},
    {134, false, true, 1, 0, 0, 0, 0, Status::kOk, "MFC High profile (134), 4:2:0, 8-bit"},
    {135, false, true, 0, 0, 0, 0, 0, Status::kOk,
     "MFC Depth High profile (135), monochrome, 8-bit"},
    {138, false, true, 1, 0, 0, 0, 0, Status::kOk,
     "Multiview Depth High profile (138), 4:2:0, 8-bit"},
    {139, false, true, 1, 0, 0, 0, 1, Status::kBadData,
     "Enhanced Multiview Depth High profile (139), 4:2:0, 8-bit, lossless"},
    {144, false, true, 3, 0, 0, 0, 0, Status::kBadData, "High 4:4:4 profile (144), 4:4:4, 8-bit"},
};

// The row's SPS: the format fields, a scaling matrix with its first 4x4 list sent, then a
// 352x288 frame sequence.
Bytes SpsOf(const FormatRow& row) {
    BitBuilder b;
    b.u(8, 0x67).u(8, row.profile).u(8, row.intra ? 0x10 : 0).u(8, 30).ue(0);
    if (row.fields) {
        b.ue(row.chroma);
        if (row.chroma == 3) b.u(1, row.separate);
        b.ue(row.lumaMinus8).ue(row.chromaMinus8).u(1, row.bypass);
        b.u(1, 1).u(1, 1);
        // Each value is a delta from the previous entry, starting from 8: 8 + 8 = 16, then fifteen
        // steps of 1 end at 31.
        for (int j = 0; j < 16; ++j) b.se(j == 0 ? 8 : 1);  // 16, 17, ... 31
        // The other seven list flags, for eight lists in all. 4:4:4 has twelve lists, so an
        // accepted row with chroma 3 would need four more flags here for the later fields to line
        // up.
        for (int i = 1; i < 8; ++i) b.u(1, 0);
    }
    // Picture order count type 2 adds no fields of its own, so the reference frame count follows
    // directly. The size is in macroblocks minus one: (21 + 1) * 16 = 352 and (17 + 1) * 16 = 288.
    b.ue(0).ue(2).ue(1).u(1, 0).ue(21).ue(17).u(1, 1).u(1, 1).u(1, 0).u(1, 0);
    return b.Rbsp();
}

TEST(SpsFormat, EveryProfileFamilyIsReadAndNamed) {
    for (const FormatRow& row : kRows) {
        SCOPED_TRACE(row.text);
        const Bytes sps = SpsOf(row);
        // A new record for each row, so no field can pass on a value left by the row before.
        auto record = std::make_unique<SpsRecord>();
        BitReader r = ReaderOver(sps);
        EXPECT_EQ(ParseSps(&r, record.get()), row.parsed);
        EXPECT_EQ(record->profile_idc, static_cast<int32_t>(row.profile));
        // Compared for refused rows too, so ParseSps must store the chroma format and plane flag
        // before it returns kBadData.
        EXPECT_EQ(record->chroma_format_idc, row.chroma);
        EXPECT_EQ(record->separate_colour_plane_flag, row.separate);
        // Bit depths beyond 14 are refused as soon as they are read.
        if (row.lumaMinus8 <= 6 && row.chromaMinus8 <= 6) {
            // The 10-bit rows reach this although they are refused: the parser has to read on
            // through the bypass flag first. The 15-bit row is skipped.
            EXPECT_EQ(record->bit_depth_luma_minus8, row.lumaMinus8);
            EXPECT_EQ(record->bit_depth_chroma_minus8, row.chromaMinus8);
            EXPECT_EQ(record->qpprime_y_zero_transform_bypass_flag, row.bypass);
        }
        if (row.parsed == Status::kOk) {
            // The fields after the format fields are read where they lie.
            EXPECT_EQ(record->seq_scaling_matrix_present_flag, row.fields ? 1 : 0);
            if (row.fields) {
                EXPECT_EQ(record->seq_scaling_list_present_flag[0], 1);
                // The last entry depends on all sixteen deltas, and it sits at index 15 in zigzag
                // and raster order alike.
                EXPECT_EQ(record->ScalingList4x4[0][15], 31);
            }
            EXPECT_EQ(record->pic_width_in_mbs_minus1, 21);
            EXPECT_EQ(record->pic_height_in_map_units_minus1, 17);
            EXPECT_EQ(record->frame_mbs_only_flag, 1);
        }

        zxhost::SpsFormat f;
        // Must succeed for refused formats as well, 15-bit luma included, since they still have to
        // be named. A failure here ends the whole test, leaving later rows unchecked.
        ASSERT_TRUE(zxhost::ReadSpsFormat(sps.data(), sps.size(), &f));
        EXPECT_EQ(f.profile, static_cast<int32_t>(row.profile));
        EXPECT_EQ(f.chromaFormat, row.chroma);
        EXPECT_EQ(f.separatePlanes, row.separate != 0);
        EXPECT_EQ(f.lumaDepth, 8 + row.lumaMinus8);
        EXPECT_EQ(f.chromaDepth, 8 + row.chromaMinus8);
        EXPECT_EQ(f.lossless, row.bypass != 0);
        // Ties the two readers together: a change to what ParseSps accepts needs the same change
        // in SpsFormatSupported.
        EXPECT_EQ(zxhost::SpsFormatSupported(f), row.parsed == Status::kOk);
        EXPECT_EQ(zxhost::DescribeSpsFormat(f), row.text);
    }
}

}  // namespace
}  // namespace zx::test
