// Picture order count of types 0, 1 and 2 on hand-worked sequences of slice headers.
#include <gtest/gtest.h>

#include <climits>

#include "base/dpb.h"
#include "tests/base/dpb_fixture.h"

namespace zx {
namespace {

using test::FieldSlice;
using test::MakeSlice;
using test::MakeSps;

// Feeds hand-built slice headers to DpbComputePoc and compares the counts it leaves in DpbState
// with values worked out by hand. RunSequence plays a table of steps against one state, so a step
// builds on the previous-picture fields left by the one before it and the rows must stay in
// decoding order. Wraps and error paths are reached by presetting those fields directly, then
// checking both the status and what the state holds afterwards.
struct Step {
    int sliceType, refIdc, frameNum, lsb;
    bool idr;
    // Expected results. A frame's count is the smaller of its two fields: top 6 and bottom 5 give
    // 5.
    int32_t poc, top, bottom;
};

// The state is not reset here, so a second call continues the sequence of the first. A failed
// ASSERT leaves only this helper; the calling test goes on.
void RunSequence(const SpsRecord& sps, std::initializer_list<Step> steps, DpbState* st,
                 int deltaBottom = 0) {
    int n = 0;
    for (const Step& s : steps) {
        SliceHeader h = MakeSlice(s.sliceType, s.refIdc, s.frameNum, s.lsb, s.idr);
        h.delta_pic_order_cnt_bottom = deltaBottom;
        ASSERT_EQ(DpbComputePoc(&sps, &h, st), Status::kOk) << "step " << n;
        EXPECT_EQ(st->poc, s.poc) << "step " << n;
        EXPECT_EQ(st->topPoc, s.top) << "step " << n;
        EXPECT_EQ(st->bottomPoc, s.bottom) << "step " << n;
        ++n;
    }
}

TEST(PocType0, FramesWithWrapAndNonReferencePictures) {
    SpsRecord sps = MakeSps(0);
    // Half the range is 8. The rise from 0 to 8 is exactly half and keeps the msb, as only a rise
    // of more than half lowers it.
    sps.MaxPicOrderCntLsb = 16;
    DpbState st{};
    RunSequence(sps,
                {
                    {2, 1, 0, 0, true, 0, 0, 0},
                    {0, 1, 1, 8, false, 8, 8, 8},
                    {1, 0, 2, 4, false, 4, 4, 4},  // non-reference: the previous stays 8
                    {0, 1, 2, 14, false, 14, 14, 14},
                    {0, 1, 3, 2, false, 18, 18, 18},   // lsb 14 -> 2: msb 16
                    {1, 0, 4, 14, false, 14, 14, 14},  // 2 -> 14 exceeds half: msb back to 0
                },
                &st);
    // From lsb 2, lsb 14 is a rise of 12, more than 8, so the msb drops from 0 to -16 and the
    // count is -16 + 14 = -2.
    DpbState back{};
    back.prevPocLsb = 2;
    SliceHeader h = MakeSlice(0, 1, 1, 14);
    ASSERT_EQ(DpbComputePoc(&sps, &h, &back), Status::kOk);
    EXPECT_EQ(back.poc, -2);
    EXPECT_EQ(back.prevPocMsb, -16);
}

TEST(PocType0, BottomDeltaFieldsAndIdrChecks) {
    const SpsRecord sps = MakeSps(0);
    DpbState st{};
    RunSequence(sps, {{2, 1, 0, 0, true, 0, 0, 3}}, &st, 3);
    // Top 6, bottom 6 - 1 = 5.
    RunSequence(sps, {{0, 1, 1, 6, false, 5, 6, 5}}, &st, -1);  // the bottom field comes first
    // Fields: the other field's count is absent.
    SliceHeader top = FieldSlice(MakeSlice(0, 1, 2, 10), false);
    ASSERT_EQ(DpbComputePoc(&sps, &top, &st), Status::kOk);
    EXPECT_EQ(st.poc, 10);
    EXPECT_EQ(st.bottomPoc, kPocAbsent);
    SliceHeader bottom = FieldSlice(MakeSlice(0, 1, 2, 11), true);
    ASSERT_EQ(DpbComputePoc(&sps, &bottom, &st), Status::kOk);
    EXPECT_EQ(st.poc, 11);
    EXPECT_EQ(st.topPoc, kPocAbsent);

    DpbState bad{};
    // An IDR picture must have frame_num 0. The refusal leaves poc at 0, but lsb 7 has already
    // been stored as the previous one.
    SliceHeader idr = MakeSlice(2, 1, 3, 7, true);
    EXPECT_EQ(DpbComputePoc(&sps, &idr, &bad), Status::kBadData);
    EXPECT_EQ(bad.poc, 0);
    EXPECT_EQ(bad.prevPocLsb, 7);
    idr.frame_num = 0;
    idr.pic_order_cnt_lsb = 1;
    // Top 1 and bottom 1 - 2 = -1 make the count of the frame negative, which is refused.
    idr.delta_pic_order_cnt_bottom = -2;
    EXPECT_EQ(DpbComputePoc(&sps, &idr, &bad), Status::kBadData);
    // A bottom-field-first IDR frame: top 1, bottom 0.
    DpbState bff{};
    RunSequence(sps, {{2, 1, 0, 1, true, 0, 1, 0}, {0, 1, 1, 5, false, 4, 5, 4}}, &bff, -1);
}

// Some encoders give their IDR pictures a non-zero lsb and count the pictures after each from
// it: the counts keep their order and distances (from 0 they would wrap below the IDR's).
TEST(PocType0, AnIdrWithANonZeroLsbCountsFromIt) {
    SpsRecord sps = MakeSps(0);
    sps.MaxPicOrderCntLsb = 128;
    DpbState st{};
    // Leftovers of an earlier sequence, which the IDR picture must discard: kept, they would make
    // its count 256 + 72 = 328.
    st.prevPocMsb = 256;
    st.prevPocLsb = 40;
    // Counted from a previous lsb of 0, 78 would exceed half of 128 and become 78 - 128 = -50. At
    // the end, 126 to 2 is a fall of 124, so the msb rises to 128 and the count is 130.
    RunSequence(sps,
                {
                    {2, 1, 0, 72, true, 72, 72, 73},
                    {0, 1, 1, 78, false, 78, 78, 79},
                    {1, 0, 2, 74, false, 74, 74, 75},
                    {0, 1, 2, 126, false, 126, 126, 127},
                    {0, 1, 3, 2, false, 130, 130, 131},
                },
                &st, 1);
    EXPECT_EQ(st.prevPocMsb, 128);
}

TEST(PocType0, AfterOperation5TheNextPictureCountsFromIt) {
    const SpsRecord sps = MakeSps(0);
    DpbState st{};
    st.prevPocMsb = 64;
    st.prevPocLsb = 20;
    // The count still extends the stored msb: 64 + 24 = 88. The state then keeps the whole 88 as
    // the lsb with msb 0, and clears the flag so that it acts on one picture.
    st.mmco5Seen = 1;
    SliceHeader h = MakeSlice(0, 1, 5, 24);
    ASSERT_EQ(DpbComputePoc(&sps, &h, &st), Status::kOk);
    EXPECT_EQ(st.poc, 88);
    EXPECT_EQ(st.prevPocMsb, 0);
    EXPECT_EQ(st.prevPocLsb, 88);
    EXPECT_EQ(st.mmco5Seen, 0u);
}

// One cycle adds 4 + 6 = 10, so reference frames 1, 2 and 3 count 4, 10 and 14.
SpsRecord Type1Sps() {
    SpsRecord sps = MakeSps(1);
    sps.num_ref_frames_in_pic_order_cnt_cycle = 2;
    sps.offset_for_ref_frame[0] = 4;
    sps.offset_for_ref_frame[1] = 6;
    sps.offset_for_non_ref_pic = -5;
    sps.offset_for_top_to_bottom_field = 1;
    return sps;
}

TEST(PocType1, CycleOffsetsNonReferenceAndWrap) {
    const SpsRecord sps = Type1Sps();
    DpbState st{};
    RunSequence(sps,
                {
                    {2, 1, 0, 0, true, 0, 0, 1},
                    {0, 1, 1, 0, false, 4, 4, 5},
                    {1, 0, 2, 0, false, -1, -1, 0},  // absFrameNum 1, plus the non-reference offset
                    {0, 1, 2, 0, false, 10, 10, 11},
                    {0, 1, 3, 0, false, 14, 14, 15},
                },
                &st);
    // frame_num 0 after 15 adds 16 to the offset. Of absFrameNum 16, (16 - 1) / 2 = 7 cycles are
    // complete and the eighth contributes both its offsets, 4 + 6.
    st.prevFrameNum = 15;
    st.prevFrameNumOffset = 0;
    SliceHeader h = MakeSlice(0, 1, 0, 0);  // frame_num wrapped: offset 16, absFrameNum 16
    ASSERT_EQ(DpbComputePoc(&sps, &h, &st), Status::kOk);
    EXPECT_EQ(st.poc, 7 * 10 + 10);
    EXPECT_EQ(st.prevFrameNumOffset, 16);
    // A bottom field adds the top-to-bottom offset to delta_pic_order_cnt[0].
    SliceHeader b = FieldSlice(MakeSlice(0, 1, 1, 0), true);
    // absFrameNum 17 completes 8 cycles and adds 4, which makes 84; the field then adds 1 and 2
    // for 87.
    b.delta_pic_order_cnt0 = 2;
    ASSERT_EQ(DpbComputePoc(&sps, &b, &st), Status::kOk);
    EXPECT_EQ(st.poc, 7 * 10 + 14 + 1 + 2);
    EXPECT_EQ(st.topPoc, kPocAbsent);
}

TEST(PocType1, EmptyCycleIdrErrorsAndHostileOffsets) {
    SpsRecord sps = Type1Sps();
    // The cycle length is a divisor, so 0 needs its own path: the expected count is 0 whatever the
    // frame_num, and the non-reference offset leaves -5.
    sps.num_ref_frames_in_pic_order_cnt_cycle = 0;
    DpbState st{};
    SliceHeader h = MakeSlice(1, 0, 9, 0);
    ASSERT_EQ(DpbComputePoc(&sps, &h, &st), Status::kOk);
    EXPECT_EQ(st.poc, -5);

    DpbState idr{};
    SliceHeader i = MakeSlice(2, 1, 4, 0, true);
    EXPECT_EQ(DpbComputePoc(&sps, &i, &idr), Status::kBadData);
    EXPECT_EQ(idr.poc, 0);
    i.frame_num = 0;
    i.delta_pic_order_cnt0 = 3;  // an IDR picture whose count is not 0
    EXPECT_EQ(DpbComputePoc(&sps, &i, &idr), Status::kBadData);
    EXPECT_EQ(idr.poc, 3);

    // Extreme offsets wrap instead of overflowing.
    sps.num_ref_frames_in_pic_order_cnt_cycle = 255;
    for (int k = 0; k < 255; ++k) sps.offset_for_ref_frame[k] = INT_MAX;
    sps.offset_for_non_ref_pic = INT_MIN;
    sps.offset_for_top_to_bottom_field = INT_MAX;
    DpbState big{};
    // The wrapped frame_num adds 16, giving INT_MAX - 4, so the number of cycles is huge too.
    // Signed overflow is undefined in C++; the status alone is checked here.
    big.prevFrameNumOffset = INT_MAX - 20;
    big.prevFrameNum = 15;
    SliceHeader x = MakeSlice(1, 0, 3, 0);
    x.delta_pic_order_cnt0 = INT_MIN;
    x.delta_pic_order_cnt1 = INT_MAX;
    EXPECT_EQ(DpbComputePoc(&sps, &x, &big), Status::kOk);
}

// The count is twice the frame number, less one for a non-reference picture: 3 gives 6, and
// non-reference 4 gives 8 - 1 = 7.
TEST(PocType2, ReferenceEvenNonReferenceOddAndErrors) {
    const SpsRecord sps = MakeSps(2);
    DpbState st{};
    RunSequence(sps,
                {
                    {2, 1, 0, 0, true, 0, 0, 0},
                    {0, 1, 1, 0, false, 2, 2, 2},
                    {0, 1, 3, 0, false, 6, 6, 6},
                    {1, 0, 4, 0, false, 7, 7, 7},
                },
                &st);
    SliceHeader f = FieldSlice(MakeSlice(0, 1, 5, 0), false);
    ASSERT_EQ(DpbComputePoc(&sps, &f, &st), Status::kOk);
    EXPECT_EQ(st.poc, 10);
    EXPECT_EQ(st.bottomPoc, kPocAbsent);

    DpbState idr{};
    // The same non-zero frame_num in an IDR picture is kUnsupported here, where types 0 and 1
    // report kBadData.
    SliceHeader i = MakeSlice(2, 1, 2, 0, true);
    EXPECT_EQ(DpbComputePoc(&sps, &i, &idr), Status::kUnsupported);
    SpsRecord other = sps;
    other.pic_order_cnt_type = 3;
    DpbState untouched{};
    // A marker value: an unknown type must be refused before poc is written.
    untouched.poc = 77;
    EXPECT_EQ(DpbComputePoc(&other, &f, &untouched), Status::kGeneral);
    EXPECT_EQ(untouched.poc, 77);
}

}  // namespace
}  // namespace zx
