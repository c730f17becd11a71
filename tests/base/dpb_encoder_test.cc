// The encoder's reorder and reference buffer: coding order from display order and waits,
// frame numbering with wrap, and its sliding window.
#include <gtest/gtest.h>

#include <vector>

#include "base/dpb.h"
#include "tests/base/dpb_fixture.h"

namespace zx {
namespace {

class EncoderDpbTest : public test::DpbFixture {
protected:
    void SetUp() override {
        DpbFixture::SetUp();
        (void)DpbDestroy(dpb_.get());
        *dpb_ = DecodedPictureBuffer{};
        ASSERT_EQ(DpbInitForEncoder(&sps_, 3, dpb_.get()), Status::kOk);
    }
    // A source picture; with `field` a field, the second of its frame when display is odd.
    Picture* Source(uint32_t display, uint8_t sliceType, bool reference, uint32_t waits,
                    bool idr = false, bool field = false) {
        Picture* p = FindFreePicture(&pool_, 0);
        EXPECT_NE(p, nullptr);
        if (field) {
            p->fieldFlag = 1;
            p->pictureBuffer.pairedSecond = display & 1;
        }
        SetEncoderDisplayNumber(p, display);
        SetEncoderRefsToWait(p, waits);
        p->sliceType = sliceType;
        p->usedForReference = reference;
        p->isIdr = idr;
        EXPECT_EQ(DpbStoreEncodedPicture(0, p, 0, dpb_.get()), Status::kOk);
        return p;
    }
    // Codes pictures until none can be chosen; returns their display numbers.
    std::vector<uint32_t> CodeAll(std::vector<uint32_t>* frameNums = nullptr) {
        std::vector<uint32_t> order;
        for (int guard = 0; guard < 20; ++guard) {
            Picture* p = DpbPrepareEncodePicture(dpb_.get());
            if (!p) break;
            order.push_back(EncoderDisplayNumber(p));
            if (frameNums) frameNums->push_back(p->frameNum);
            p->decoded = 1;
            EXPECT_EQ(DpbSlidingWindowEncoder(dpb_.get()), Status::kOk);
        }
        return order;
    }
};

TEST_F(EncoderDpbTest, ReferencesAreCodedBeforeThePicturesWaitingForThem) {
    Picture* i0 = Source(0, 2, true, 0, true);
    Source(1, 1, false, 1);
    Source(2, 1, false, 1);
    Source(3, 0, true, 0);
    EXPECT_EQ(i0->poc, 0);
    EXPECT_EQ(dpb_->encoderRefCount, 3u);
    std::vector<uint32_t> frameNums;
    EXPECT_EQ(CodeAll(&frameNums), (std::vector<uint32_t>{0, 3, 1, 2}));
    EXPECT_EQ(frameNums, (std::vector<uint32_t>{0, 1, 2, 2}));
    // The B pictures were given both neighbours as references.
    RefListBlock copy{};
    ASSERT_EQ(DpbCopyRefLists(0, dpb_.get(), &copy), Status::kOk);
    EXPECT_EQ(copy.size0, 2);
    EXPECT_EQ(copy.list0[0], i0);
    EXPECT_EQ(EncoderDisplayNumber(copy.list1[0]), 3u);
}

TEST_F(EncoderDpbTest, FrameNumbersWrapAndSecondFieldsKeepTheirNumber) {
    Source(0, 2, true, 0, true);
    EXPECT_EQ(CodeAll(), (std::vector<uint32_t>{0}));
    dpb_->lastRefFrameNum = 15;  // MaxFrameNum 16
    Picture* p = Source(1, 0, true, 0);
    Picture* first = W()->pictures[0];
    ASSERT_NE(first, p);
    ASSERT_EQ(DpbPrepareEncodePicture(dpb_.get()), p);
    EXPECT_EQ(p->frameNum, 0u);
    EXPECT_EQ(first->frameNumWrap, -16);
    p->decoded = 1;
    Picture* second = Source(2, 0, true, 0);
    second->pictureBuffer.pairedSecond = 1;
    ASSERT_EQ(DpbPrepareEncodePicture(dpb_.get()), second);
    EXPECT_EQ(second->frameNum, 0u);
}

// Field pictures: a pair of reference B fields waits for the next reference frame (both its
// fields), not for its own second field, so its first field is coded first and the two keep
// one frame number; the non-reference B fields follow.
TEST_F(EncoderDpbTest, ReferenceFieldPairsStayInOrder) {
    const auto field = [&](uint32_t display, uint8_t type, bool reference, uint32_t waits,
                           bool idr = false) {
        Source(display, type, reference, waits, idr, true);
    };
    field(0, 2, true, 0, true);
    field(1, 0, true, 0);
    field(2, 1, false, 1);  // B, waits for the pair 4/5
    field(3, 1, false, 1);
    field(4, 1, true, 1);  // reference B, waits for the pair 6/7
    field(5, 1, true, 1);
    field(6, 0, true, 0);
    field(7, 0, true, 0);
    std::vector<uint32_t> frameNums;
    EXPECT_EQ(CodeAll(&frameNums), (std::vector<uint32_t>{0, 1, 6, 7, 4, 5, 2, 3}));
    EXPECT_EQ(frameNums, (std::vector<uint32_t>{0, 0, 1, 1, 2, 2, 3, 3}));
}

TEST_F(EncoderDpbTest, SmallestPocAmongUncodedNonReferences) {
    Picture* a = Source(4, 1, false, 0);
    Picture* b = Source(2, 1, false, 0);
    Picture* c = Source(1, 0, true, 0);
    Picture* list[] = {a, b, c, nullptr};
    EXPECT_EQ(DpbSmallestPocPicture(4, list), b);
    b->decoded = 1;
    EXPECT_EQ(DpbSmallestPocPicture(3, list), a);
    EXPECT_EQ(DpbSmallestPocPicture(0, list), nullptr);
    EXPECT_EQ(DpbRewrapFrameNums(16, 4, list), Status::kGeneral);
}

// Order counts restart at each IDR picture: twice the display distance from it for frames,
// the distance itself for fields.
TEST_F(EncoderDpbTest, OrderCountsCountFromTheLatestIdrPicture) {
    Source(0, 2, true, 0, true);
    EXPECT_EQ(Source(5, 0, true, 0)->poc, 10);
    EXPECT_EQ(CodeAll(), (std::vector<uint32_t>{0, 5}));
    Picture* idr = Source(6, 2, true, 0, true);
    Picture* p = Source(9, 0, true, 0);
    Picture* b = Source(7, 1, false, 1);
    EXPECT_EQ(idr->poc, 0);
    EXPECT_EQ(p->poc, 6);
    EXPECT_EQ(b->poc, 2);
    Picture* top = FindFreePicture(&pool_, 0);
    ASSERT_NE(top, nullptr);
    top->fieldFlag = 1;
    SetEncoderDisplayNumber(top, 20);
    top->isIdr = 1;
    ASSERT_EQ(DpbStoreEncodedPicture(0, top, 0, dpb_.get()), Status::kOk);
    Picture* bottom = FindFreePicture(&pool_, 0);
    ASSERT_NE(bottom, nullptr);
    bottom->fieldFlag = 1;
    SetEncoderDisplayNumber(bottom, 21);
    ASSERT_EQ(DpbStoreEncodedPicture(0, bottom, 0, dpb_.get()), Status::kOk);
    EXPECT_EQ(top->poc, 0);
    EXPECT_EQ(bottom->poc, 1);
}

TEST_F(EncoderDpbTest, ClearEmptiesTheBufferBetweenPasses) {
    Picture* a = Source(0, 2, true, 0, true);
    Picture* b = Source(1, 0, true, 0, true);  // a second IDR opens a second state
    ASSERT_NE(dpb_->readState, dpb_->writeState);
    ASSERT_EQ(DpbClear(dpb_.get()), Status::kOk);
    EXPECT_EQ(a->inUse, 0);
    EXPECT_EQ(b->inUse, 0);
}

}  // namespace
}  // namespace zx
