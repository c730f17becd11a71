// The macroblock layer of the first slices of the shared streams parses through to its end,
// with the slice's last macroblock exactly at the end of its data.
#include <gtest/gtest.h>

#include "tests/bitstream/mb_slice_driver.h"
#include "tests/support/stream_files.h"

namespace zx::test {
namespace {

// Each parameter row names a stream, the slice type to look for in it and the parser to run. The
// test passes WithFirstSlice a callback that first checks the row's parser against the stream's
// parameter sets and slice header, then runs ParseSlice. The outcome is kept outside the callback,
// so the checks on status and end position come after WithFirstSlice has returned.
struct StreamSlice {
    const char* stream;
    int sliceType;  // 0 P, 1 B, 2 I
    Parser parser;
};

class StreamSliceParse : public testing::TestWithParam<StreamSlice> {};

TEST_P(StreamSliceParse, EndsAtTheEndOfItsData) {
    ZX_NEEDS_SHARED();
    const StreamSlice p = GetParam();
    SliceParseOutcome out;
    // A failed ASSERT inside the lambda returns from the lambda only. ParseSlice is then skipped,
    // and the checks after the call see out as it was constructed.
    ASSERT_TRUE(WithFirstSlice(
        p.stream, p.sliceType,
        [&](ParameterSetStore*, const SpsRecord* sps, const PpsRecord* pps, const SliceHeader* h,
            BitReader* r) {
            // The sequence flag alone does not make a slice MBAFF: with the flag at 1 and
            // field_pic_flag at 1 the right side is false, and a kMbaff row fails here.
            ASSERT_EQ(p.parser == Parser::kMbaff,
                      sps->mb_adaptive_frame_field_flag && !h->field_pic_flag);
            // kMbaff serves both the mbaff_cabac and the mbaff_cavlc rows, so it says nothing
            // about the entropy coder. The other values do: kCavlc needs entropy_coding_mode_flag
            // 0, kOptCabac needs it set.
            if (p.parser != Parser::kMbaff) {
                ASSERT_EQ(p.parser == Parser::kCavlc, !pps->entropy_coding_mode_flag);
            }
            out = ParseSlice(p.parser, sps, pps, h, r);
        }));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.qpDeltaOutOfRange, 0);
    // A zero status alone would not show a parse that stopped early. The end address must also
    // reach the picture's macroblock count, so a row needs a slice that runs to the end of its
    // picture.
    EXPECT_EQ(out.endAddr, out.picSizeInMbs);
    EXPECT_TRUE(out.endsInLastByte) << "bytes left " << out.bytesLeft;
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamSliceParse,
                         testing::Values(StreamSlice{"p_cabac", 2, Parser::kOptCabac},
                                         StreamSlice{"p_cabac", 0, Parser::kOptCabac},
                                         StreamSlice{"b_cabac_spatial", 0, Parser::kOptCabac},
                                         StreamSlice{"b_cabac_spatial", 1, Parser::kOptCabac},
                                         StreamSlice{"b_cabac_temporal", 1, Parser::kOptCabac},
                                         StreamSlice{"high_8x8", 2, Parser::kOptCabac},
                                         StreamSlice{"high_8x8", 0, Parser::kOptCabac},
                                         StreamSlice{"high_8x8", 1, Parser::kOptCabac},
                                         StreamSlice{"cqm_jvt", 1, Parser::kOptCabac},
                                         StreamSlice{"intra_cavlc", 2, Parser::kCavlc},
                                         StreamSlice{"b_cavlc", 2, Parser::kCavlc},
                                         StreamSlice{"b_cavlc", 0, Parser::kCavlc},
                                         StreamSlice{"b_cavlc", 1, Parser::kCavlc},
                                         StreamSlice{"mbaff_cabac", 2, Parser::kMbaff},
                                         StreamSlice{"mbaff_cabac", 0, Parser::kMbaff},
                                         StreamSlice{"mbaff_cabac", 1, Parser::kMbaff},
                                         StreamSlice{"mbaff_cavlc", 2, Parser::kMbaff},
                                         StreamSlice{"mbaff_cavlc", 0, Parser::kMbaff},
                                         StreamSlice{"mbaff_cavlc", 1, Parser::kMbaff}),
                         [](const testing::TestParamInfo<StreamSlice>& i) {
                             // The slice type indexes the literal, so 0, 1 and 2 give P, B and I,
                             // as in high_8x8_B for type 1. gtest needs unique names, so a pair of
                             // stream and slice type may appear only once in the list.
                             return std::string(i.param.stream) + "_" + "PBI"[i.param.sliceType];
                         });

}  // namespace
}  // namespace zx::test
