// Reference list initialisation for P and B frames and fields, list modification and the
// co-located picture.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "base/dpb.h"
#include "tests/base/dpb_fixture.h"

namespace zx {
namespace {

using test::MakeSlice;

// Fills a small buffer by hand with AddPicture and AddFieldPair, then checks which pictures the
// reference lists name and in what order. InitRefPicLists sorts by frameNumWrap for P slices, by
// poc for B slices and by longTermIdx for long-term pictures, so those are the values the tests
// choose. BuildRefPicLists goes on to apply the slice header's modification commands and pick the
// co-located picture, while ModifyRefPicList is also called alone on local arrays. Calls within a
// test share block_, so a later one overwrites the lists of an earlier one.
class RefListTest : public test::DpbFixture {
protected:
    // The current picture sits in the same buffer as its references. Clearing decoded sets it
    // apart, and the expected lists never contain it.
    Picture* Current(int32_t frameNumWrap, int32_t poc) {
        Picture* p = AddPicture(frameNumWrap, poc);
        p->decoded = 0;
        return p;
    }
    // Copies the first n entries. The braces select the range constructor, since a pointer into
    // the list is not itself a list element.
    static std::vector<Picture*> List(Picture* const* l, int n) { return {l, l + n}; }
    static std::vector<uint32_t> Parities(const uint32_t* l, int n) { return {l, l + n}; }
    RefListBlock block_{};
};

TEST_F(RefListTest, PFrameShortTermDescendingThenLongTermAscending) {
    Picture* f1 = AddPicture(1, 0);
    Picture* f3 = AddPicture(3, 4);
    Picture* f2 = AddPicture(2, 2);
    Picture* lt2 = AddPicture(0, 6);
    lt2->longTerm = 1;
    lt2->longTermIdx = 2;
    Picture* lt0 = AddPicture(0, 8);
    lt0->longTerm = 1;
    lt0->longTermIdx = 0;
    Picture* lone = AddPicture(4, 9);  // a field without its second field
    // With frame number 4 this would lead the list, but a frame can only refer to complete frames,
    // so it must be left out.
    lone->pictureBuffer.fieldBaseHeights = 1;
    Picture* cur = Current(5, 10);
    // The lists are read from the block passed last, so this call also checks the copy made into
    // it; the other calls pass null there.
    ASSERT_EQ(InitRefPicLists(&dpb_->refLists, 0, cur, W(), 4, 15, &block_), Status::kOk);
    EXPECT_EQ(List(block_.list0, block_.size0), (std::vector<Picture*>{f3, f2, f1, lt0, lt2}));
    EXPECT_EQ(block_.initialSize0, 5);
    EXPECT_EQ(block_.size1, 0);
    EXPECT_EQ(block_.list0[33], f3);  // unused entries repeat the first
    // List 1 has size 0 and still starts with a picture, so an index past the size does not read
    // null here.
    EXPECT_EQ(block_.list1[0], f3);
    // An IDR I picture has no lists; a non-IDR I picture takes the P form.
    cur->isIdr = 1;
    ASSERT_EQ(InitRefPicLists(&block_, 2, cur, W(), 4, 15, nullptr), Status::kOk);
    EXPECT_EQ(block_.size0, 0);
}

TEST_F(RefListTest, PFieldAlternatesParitiesAndIncludesTheFirstField) {
    auto [t3, b3] = AddFieldPair(3, 6, 7);
    auto [t4, b4] = AddFieldPair(4, 8, 9);
    Picture* t5 = AddPicture(5, 10);  // first field of the current frame
    t5->fieldFlag = 1;
    t5->pictureBuffer.fieldView = t5->pictureBuffer.fieldBaseHeights = 1;
    Picture* cur = Current(5, 11);
    cur->fieldFlag = 1;
    cur->pictureBuffer.bottomField = cur->pictureBuffer.ownParity = 1;
    t5->fieldPartner = cur;
    cur->fieldPartner = t5;
    ASSERT_EQ(InitRefPicLists(&block_, 0, cur, W(), 4, 15, nullptr), Status::kOk);
    // Frames run 5, 4, 3 and the parities alternate from the current one, bottom. Frame 5 offers
    // no bottom field but the current picture, so b4 comes first, then t5, b3 and t4. With the
    // bottom fields used up, the remaining top field t3 follows.
    EXPECT_EQ(List(block_.list0, block_.size0), (std::vector<Picture*>{b4, t5, b3, t4, t3}));
    EXPECT_EQ(Parities(block_.parity0, block_.size0), (std::vector<uint32_t>{1, 0, 1, 0, 0}));
    EXPECT_EQ(t4->pictureBuffer.fieldView, 1);

    // Without same-parity fields the first field leads.
    for (Picture* p : {b3, b4}) p->usedForReference = 0;
    // Slice types 5 to 9 repeat 0 to 4, so 5 is again P, as 6 is again B in the next test.
    ASSERT_EQ(InitRefPicLists(&block_, 5, cur, W(), 4, 15, nullptr), Status::kOk);
    EXPECT_EQ(List(block_.list0, block_.size0), (std::vector<Picture*>{t5, t4, t3}));
}

TEST_F(RefListTest, BFrameOrdersByPocAndSwapsARepeatedList) {
    Picture* p8 = AddPicture(1, 8);
    Picture* p4 = AddPicture(2, 4);
    Picture* lt = AddPicture(3, 6);
    lt->longTerm = 1;
    lt->longTermIdx = 0;
    Picture* cur = Current(4, 10);
    ASSERT_EQ(InitRefPicLists(&block_, 1, cur, W(), 4, 15, nullptr), Status::kOk);
    EXPECT_EQ(List(block_.list0, block_.size0), (std::vector<Picture*>{p8, p4, lt}));
    // Nothing follows count 10, so list 1 would equal list 0. A repeated list of more than one
    // entry has its first two entries swapped.
    EXPECT_EQ(List(block_.list1, block_.size1), (std::vector<Picture*>{p4, p8, lt}));

    Picture* p12 = AddPicture(5, 12);
    Picture* p16 = AddPicture(6, 16);
    ASSERT_EQ(InitRefPicLists(&block_, 6, cur, W(), 4, 15, nullptr), Status::kOk);
    EXPECT_EQ(List(block_.list0, block_.size0), (std::vector<Picture*>{p8, p4, p12, p16, lt}));
    // With 12 and 16 present the lists differ and no swap takes place. The long-term picture stays
    // last in both, whatever its count.
    EXPECT_EQ(List(block_.list1, block_.size1), (std::vector<Picture*>{p12, p16, p8, p4, lt}));
}

TEST_F(RefListTest, BFieldListsRunBothDirectionsPerParity) {
    auto [ta, ba] = AddFieldPair(1, 4, 5);
    auto [tb, bb] = AddFieldPair(2, 12, 13);
    Picture* cur = Current(3, 10);
    cur->fieldFlag = 1;
    // Whole frames are sorted first, the earlier one leading list 0 and the later one list 1. Only
    // then are they split into fields, beginning with the current parity, top.
    ASSERT_EQ(InitRefPicLists(&block_, 1, cur, W(), 4, 15, nullptr), Status::kOk);
    EXPECT_EQ(List(block_.list0, block_.size0), (std::vector<Picture*>{ta, ba, tb, bb}));
    EXPECT_EQ(List(block_.list1, block_.size1), (std::vector<Picture*>{tb, bb, ta, ba}));
    EXPECT_EQ(Parities(block_.parity1, block_.size1), (std::vector<uint32_t>{0, 1, 0, 1}));
}

TEST_F(RefListTest, FieldPairsSwitchViewsBothWays) {
    auto [t, b] = AddFieldPair(1, 4, 5);
    // The frame view takes both counts from the pair and doubles the field height of 16 to 32;
    // splitting undoes both.
    ASSERT_EQ(DpbCombineFields(t), Status::kOk);
    EXPECT_EQ(t->poc, 4);
    EXPECT_EQ(t->bottomPoc, 5);
    EXPECT_EQ(t->pictureBuffer.alignedHeight, 32u);
    EXPECT_EQ(t->pictureBuffer.refHighBounds[0][2], 34);
    ASSERT_EQ(DpbSplitFields(t), Status::kOk);
    EXPECT_EQ(t->pictureBuffer.alignedHeight, 16u);
    EXPECT_EQ(t->bottomPoc, kPocAbsent);
    // A bottom field that leads its pair keeps its parity through a frame view.
    ASSERT_EQ(DpbCombineFields(b), Status::kOk);
    EXPECT_EQ(b->pictureBuffer.bottomField, 0);
    ASSERT_EQ(DpbSplitFields(b), Status::kOk);
    EXPECT_EQ(b->pictureBuffer.bottomField, 1);
    EXPECT_EQ(b->poc, 5);
    // Without a partner there is no second field to take the other count from.
    b->fieldPartner = t->fieldPartner = nullptr;
    EXPECT_EQ(DpbCombineFields(b), Status::kBadData);
    // A view the allocation cannot hold.
    Picture* big = AddPicture(2, 0);
    big->pictureBuffer.fieldView = 1;
    big->pictureBuffer.baseChromaAlignedHeight = 4096;
    EXPECT_EQ(DpbCombineFields(big), Status::kViewTooLarge);
}

// Before any command, the list for frame number 5 is f3_, f2_, f1_, lt_. Four active entries match
// it exactly, so a command that finds its picture leaves no gap.
class ModifyTest : public RefListTest {
protected:
    void SetUp() override {
        RefListTest::SetUp();
        f1_ = AddPicture(1, 0);
        f2_ = AddPicture(2, 2);
        f3_ = AddPicture(3, 4);
        lt_ = AddPicture(0, 6);
        lt_->longTerm = 1;
        lt_->longTermIdx = 4;
        cur_ = Current(5, 10);
        sh_ = MakeSlice(0, 1, 5, 0);
        sh_.num_ref_idx_l0_active_minus1 = 3;
        sh_.ref_pic_list_reordering_flag_l0 = 1;
    }
    // The operand goes into both arrays because the command decides which is read: 0 and 1 take
    // the difference, 2 the long-term number. The closing 3 hides whatever an earlier call left
    // behind it.
    void Commands(std::initializer_list<std::array<int32_t, 2>> cmds) {
        int i = 0;
        for (const auto& c : cmds) {
            sh_.reordering_of_pic_nums_idc[0][i] = c[0];
            sh_.abs_diff_pic_num_minus1[0][i] = c[1];
            sh_.long_term_pic_num[0][i] = c[1];
            ++i;
        }
        sh_.reordering_of_pic_nums_idc[0][i] = 3;
    }
    Picture *f1_, *f2_, *f3_, *lt_, *cur_;
    SliceHeader sh_{};
};

TEST_F(ModifyTest, ShortAndLongTermCommandsMovePicturesForward) {
    Commands({{0, 3}, {2, 4}});  // picNum 5 - 4 = 1, then long-term 4
    ASSERT_EQ(BuildRefPicLists(&sh_, dpb_.get(), &block_, cur_), Status::kOk);
    // Each command inserts at the next index and removes the picture's old entry; the untouched
    // f3_ and f2_ keep their order.
    EXPECT_EQ(List(block_.list0, block_.size0), (std::vector<Picture*>{f1_, lt_, f3_, f2_}));
    Commands({{1, 0}, {0, 1}});  // picNum 5 + 1 wraps to 6 - 16 = -10: absent
    EXPECT_EQ(BuildRefPicLists(&sh_, dpb_.get(), &block_, cur_), Status::kBadData);
}

TEST_F(ModifyTest, AbsentPicturesUnknownCommandsAndShortLists) {
    // 5 - 11 = -6, which no picture has.
    Commands({{0, 10}});  // names no picture of the list: an empty entry at index 0
    EXPECT_EQ(BuildRefPicLists(&sh_, dpb_.get(), &block_, cur_), Status::kBadData);
    Commands({{4, 0}});
    EXPECT_EQ(BuildRefPicLists(&sh_, dpb_.get(), &block_, cur_), Status::kBadData);
    // A modification of a list of four into five active entries leaves the fifth empty.
    Commands({{0, 0}});
    sh_.num_ref_idx_l0_active_minus1 = 4;
    EXPECT_EQ(BuildRefPicLists(&sh_, dpb_.get(), &block_, cur_), Status::kBadData);
    // 41 active entries exceed the syntax limit of 32.
    sh_.num_ref_idx_l0_active_minus1 = 40;
    EXPECT_EQ(BuildRefPicLists(&sh_, dpb_.get(), &block_, cur_), Status::kBadData);
}

TEST_F(ModifyTest, ModificationOfAFullListDropsTheLast) {
    // Every slot holds f2_ except index 5 and the last, so both the moved picture and the one
    // pushed off the end can be recognised.
    Picture* list[kRefListEntries];
    for (int i = 0; i < kRefListEntries; ++i) list[i] = f2_;
    list[kRefListEntries - 1] = f3_;
    int32_t size = kRefListEntries;
    const int32_t idc[2] = {0, 3};
    const int32_t diff[2] = {3, 0};
    const int32_t lt[2] = {0, 0};
    list[5] = f1_;
    ASSERT_EQ(ModifyRefPicList(list, nullptr, &sh_, 16, &size, 33, idc, diff, lt), Status::kOk);
    EXPECT_EQ(list[0], f1_);
    EXPECT_EQ(size, kRefListEntries - 1);  // f1 moved to the front, f3 fell off the end
}

// In a field a long-term field is named by 2 x LongTermFrameIdx + 1 for the current parity and
// 2 x LongTermFrameIdx for the other.
TEST_F(ModifyTest, LongTermFieldsByTheirFieldNumbers) {
    auto [t, b] = AddFieldPair(2, 4, 5);
    for (Picture* p : {t, b}) {
        p->longTerm = 1;
        p->longTermIdx = 1;
    }
    const int32_t idc[2] = {2, 3};
    const int32_t diff[2] = {0, 0};
    for (int bottom = 0; bottom < 2; ++bottom) {
        for (int32_t number : {2, 3}) {
            SCOPED_TRACE("bottom " + std::to_string(bottom) + ", number " + std::to_string(number));
            SliceHeader h = test::FieldSlice(sh_, bottom == 1);
            Picture* list[kRefListEntries] = {f3_, t, b};
            int32_t size = 3;
            const int32_t lt[2] = {number, 0};
            ASSERT_EQ(ModifyRefPicList(list, nullptr, &h, 16, &size, 2, idc, diff, lt),
                      Status::kOk);
            // With index 1 the numbers are 3 for the current parity and 2 for the other: in a
            // bottom field 3 names b and 2 names t, in a top field the reverse.
            Picture* named = (number == 3) == (bottom == 1) ? b : t;
            EXPECT_EQ(list[0], named);
            EXPECT_EQ(size, 3);
        }
    }
}

TEST_F(RefListTest, IdrSlicesAndTheCoLocatedField) {
    SliceHeader idr = MakeSlice(2, 1, 0, 0, true);
    // A stale size, which the IDR slice must clear. It needs no current picture, hence the null.
    block_.size0 = 3;
    ASSERT_EQ(BuildRefPicLists(&idr, dpb_.get(), &block_, nullptr), Status::kOk);
    EXPECT_EQ(block_.size0, 0);
    EXPECT_EQ(block_.colocated, nullptr);
    EXPECT_EQ(BuildRefPicLists(&idr, dpb_.get(), nullptr, nullptr), Status::kGeneral);

    AddPicture(1, 2);
    // Both counts lie after 6, so the pair heads list 1. The distances are 10 - 6 = 4 and 7 - 6 =
    // 1.
    auto [t, b] = AddFieldPair(2, 10, 7);
    Picture* cur = Current(3, 6);
    SliceHeader bs = MakeSlice(1, 0, 3, 0);
    ASSERT_EQ(BuildRefPicLists(&bs, dpb_.get(), &block_, cur), Status::kOk);
    ASSERT_EQ(block_.list1[0], t);
    EXPECT_EQ(block_.colocated, b);  // the bottom field (7) lies nearer to 6 than the top (10)
}

}  // namespace
}  // namespace zx
