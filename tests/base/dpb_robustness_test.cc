// Hostile slice-header sequences through picture start, list building, marking and output:
// random frame_num jumps, fields, memory management operations naming anything, list
// modifications past the list. Every call must return a status and leave the buffer usable.
#include <gtest/gtest.h>

#include <random>

#include "base/dpb.h"
#include "tests/base/dpb_fixture.h"

namespace zx {
namespace {

using test::MakeSlice;
using test::MakeSps;

// Runs 1500 pseudo-random slice headers per parameter set through the decoded picture buffer and
// checks that it stays consistent, not that its output is right. When Start yields a picture, its
// lists are built and Finish completes it, while Drain takes output at random moments. Error
// statuses are accepted, but the state they leave must still serve the next header. The parameters
// are the order count type, frame-only coding and permission for gaps, 12 combinations in all.
class RobustnessTest : public test::DpbFixture,
                       public ::testing::WithParamInterface<std::tuple<int, bool, bool>> {};

TEST_P(RobustnessTest, RandomSequencesNeverBreakTheBuffer) {
    const auto [pocType, frameMbsOnly, gaps] = GetParam();
    SpsRecord sps = MakeSps(pocType, 3, frameMbsOnly);
    sps.gaps_in_frame_num_value_allowed_flag = gaps;
    sps.num_ref_frames_in_pic_order_cnt_cycle = 3;
    sps.offset_for_ref_frame[0] = 2;
    sps.offset_for_ref_frame[1] = -7;
    // Two cycles with this offset already pass the 32-bit range in type 1.
    sps.offset_for_ref_frame[2] = 1 << 30;
    UseSps(sps);
    // Each combination gets its own seed, 0 to 11, so a failure can be repeated from its
    // parameters.
    std::mt19937 rng(static_cast<uint32_t>(pocType * 4 + frameMbsOnly * 2 + gaps));
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    int frameNum = 0;
    for (uint32_t id = 0; id < 1500; ++id) {
        const bool idr = pick(40) == 0;
        SliceHeader h = MakeSlice(idr ? 2 : pick(3), idr ? 1 : pick(2), 0, pick(64), idr);
        // Mostly the number stays or advances by one modulo 16; one time in eight it jumps
        // anywhere, which creates gaps.
        frameNum = idr ? 0 : (pick(8) == 0 ? pick(16) : (frameNum + pick(2)) % 16);
        h.frame_num = frameNum;
        if (!frameMbsOnly && pick(2)) {
            h.field_pic_flag = 1;
            h.bottom_field_flag = pick(2);
        }
        h.delta_pic_order_cnt0 = pick(5) - 2;
        h.delta_pic_order_cnt_bottom = pick(3) - 1;
        h.long_term_reference_flag = idr && pick(4) == 0;
        // Only non-IDR reference pictures carry these operations; an IDR picture has
        // long_term_reference_flag instead.
        if (!idr && h.nal_ref_idc && pick(4) == 0) {
            h.adaptive_ref_pic_marking_mode_flag = 1;
            const int n = 1 + pick(4);
            for (int k = 0; k < n; ++k) {
                h.memory_management_control_operation[k] = 1 + pick(7);  // 7 is unknown
                // Up to 39, well past the 16 frame numbers, so many operations name no picture.
                h.difference_of_pic_nums_minus1[k] = pick(40);
                h.long_term_pic_num_mmco[k] = pick(5);
                h.long_term_frame_idx[k] = pick(5);
                h.max_long_term_frame_idx_plus1[k] = pick(5);
            }
        }
        h.num_ref_idx_l0_active_minus1 = pick(6);
        h.num_ref_idx_l1_active_minus1 = pick(6);
        for (int x = 0; x < 2; ++x) {
            if (pick(3) == 0) {
                (x == 0 ? h.ref_pic_list_reordering_flag_l0 : h.ref_pic_list_reordering_flag_l1) =
                    1;
                const int n = pick(6);
                for (int k = 0; k < n; ++k) {
                    // A 3 ends the commands early and 4 is not a frame or field command.
                    h.reordering_of_pic_nums_idc[x][k] = pick(5);
                    h.abs_diff_pic_num_minus1[x][k] = pick(40);
                    h.long_term_pic_num[x][k] = pick(5);
                }
                h.reordering_of_pic_nums_idc[x][n] = 3;
            }
        }
        Picture* p = nullptr;
        const Status s = Start(h, id, &p);
        if (s == Status::kOk && p) {
            RefListBlock block{};
            const Status lists = BuildRefPicLists(&h, dpb_.get(), &block, p);
            // A failed build skips only these checks; the picture still goes to Finish.
            if (lists == Status::kOk && !test::IsIntraSliceType(h.slice_type)) {
                const bool b = h.slice_type == 1;
                for (int i = 0; i <= h.num_ref_idx_l0_active_minus1; ++i) {
                    ASSERT_NE(block.list0[i], nullptr);
                    ASSERT_EQ(block.list0[i]->inUse, 1) << "a listed picture was released";
                }
                for (int i = 0; b && i <= h.num_ref_idx_l1_active_minus1; ++i) {
                    ASSERT_NE(block.list1[i], nullptr);
                }
            }
            (void)Finish(p, h);
        }
        // Draining only half the time lets pictures waiting for output pile up.
        if (pick(2)) Drain();
        // Every picture a state lists is held, and partners point back.
        for (const DpbState& st : dpb_->states) {
            // Checked before the loop, which uses count to index the array.
            ASSERT_LE(st.count, kDpbStatePictures);
            for (uint32_t i = 0; i < st.count; ++i) {
                const Picture* q = st.pictures[i];
                ASSERT_NE(q, nullptr);
                ASSERT_EQ(q->inUse, 1);
                if (q->fieldPartner) {
                    ASSERT_EQ(q->fieldPartner->inUse, 1);
                }
            }
        }
    }
    // Pictures must be reused: the total stays bounded however many headers were played.
    EXPECT_LE(pool_.total, kPicturePoolMax);
}

INSTANTIATE_TEST_SUITE_P(Dpb, RobustnessTest,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Bool(),
                                            ::testing::Bool()));

}  // namespace
}  // namespace zx
