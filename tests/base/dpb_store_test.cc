// The decoded picture buffer's store: ring steps, insertion limits, output order across states,
// queries by id, stale release and clearing.
#include <gtest/gtest.h>

#include <vector>

#include "base/dpb.h"
#include "tests/base/dpb_fixture.h"

namespace zx {
namespace {

using StoreTest = test::DpbFixture;

TEST_F(StoreTest, EmptyBufferAnswersNone) {
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(DpbFindPicture(1, dpb_.get(), 0, 0, 0), nullptr);
    EXPECT_EQ(DpbPendingOutputDepth(dpb_.get()), 0u);
    EXPECT_EQ(DpbClear(dpb_.get()), Status::kGeneral);
}

TEST_F(StoreTest, RingStepsAndForeignPointers) {
    DpbState* s = nullptr;
    ASSERT_EQ(DpbNextRingState(&s, dpb_->states, kDpbStates), Status::kOk);
    EXPECT_EQ(s, &dpb_->states[0]);
    s = &dpb_->states[29];
    ASSERT_EQ(DpbNextRingState(&s, dpb_->states, kDpbStates), Status::kOk);
    EXPECT_EQ(s, &dpb_->states[0]);
    DpbState foreign{};
    s = &foreign;
    EXPECT_EQ(DpbNextRingState(&s, dpb_->states, kDpbStates), Status::kBadData);
    EXPECT_EQ(s, nullptr);
}

TEST_F(StoreTest, SmallestPocFirstTiesInListOrderAndOnlyWhenReady) {
    Picture* a = AddPicture(0, 8);
    Picture* b = AddPicture(1, 4);
    Picture* c = AddPicture(2, 4);
    b->decoded = 0;  // the smallest is not decoded yet: nothing, even though c could go
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), nullptr);
    b->decoded = 1;
    b->ready = 0;
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(DpbPendingOutputDepth(dpb_.get()), 2u);
    b->ready = 1;
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), b);
    // Output is marked by the caller, never by the query.
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), b);
    b->outputDone = 1;
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), c);
    c->outputDone = 1;
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), a);
}

TEST_F(StoreTest, OlderStateIsOutputFirstAndRetiredWhenDone) {
    Picture* old1 = AddPicture(0, 6);
    Picture* old2 = AddPicture(1, 2);
    ASSERT_EQ(DpbAdvanceWriteState(1, dpb_.get(), 0, 0), Status::kOk);  // an IDR picture
    Picture* fresh = AddPicture(0, 0);
    EXPECT_NE(dpb_->readState, dpb_->writeState);
    EXPECT_EQ(DpbPendingOutputDepth(dpb_.get()), kPendingDepthOlderState);
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), old2);
    old2->outputDone = 1;
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), old1);
    old1->outputDone = 1;
    EXPECT_EQ(old1->inUse, 1);
    // This call retires the old state and then answers from the new one.
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), fresh);
    EXPECT_EQ(old1->inUse, 0);
    EXPECT_EQ(old2->inUse, 0);
    EXPECT_EQ(dpb_->readState, dpb_->writeState);
}

TEST_F(StoreTest, FullStateDropsNonReferencesOrRefuses) {
    for (uint32_t i = 0; i < kDpbStatePictures; ++i) ASSERT_NE(AddPicture(i, i, i != 5), nullptr);
    Picture* extra = FindFreePicture(&pool_, 1);
    ASSERT_EQ(DpbInsertPicture(extra, dpb_.get()), Status::kOk);  // picture 5 made room
    EXPECT_EQ(W()->count, kDpbStatePictures);
    Picture* more = FindFreePicture(&pool_, 1);
    extra->usedForReference = 1;
    EXPECT_EQ(DpbInsertPicture(more, dpb_.get()), Status::kGeneral);
    EXPECT_EQ(more->inUse, 0);
}

// A host that draws late (several pictures in flight) fills the state with pictures still due
// besides pictures already drawn that a field stream's output put back to waiting: the drawn
// ones go first, a frame's two fields together, and nothing due is lost, also when references
// fill what the largest picture buffer holds (16 field pairs) besides the due pictures.
TEST_F(StoreTest, FullStateDropsDrawnPicturesBeforeDueOnes) {
    auto [top, bottom] = AddFieldPair(0, 0, 1);
    top->usedForReference = bottom->usedForReference = 0;
    top->drawn = 1;  // drawn with a field of another frame; its own bottom field is still due
    auto [shownTop, shownBottom] = AddFieldPair(1, 2, 3);
    shownTop->usedForReference = shownBottom->usedForReference = 0;
    shownTop->drawn = shownBottom->drawn = 1;
    std::vector<Picture*> due;
    while (W()->count < kDpbShownPictures) {
        Picture* p =
            AddPicture(static_cast<int32_t>(W()->count), static_cast<int32_t>(W()->count), false);
        ASSERT_NE(p, nullptr);
        p->drawn = 0;
        due.push_back(p);
    }
    Picture* extra = FindFreePicture(&pool_, 1);
    ASSERT_EQ(DpbInsertPicture(extra, dpb_.get()), Status::kOk);
    EXPECT_EQ(W()->count, kDpbShownPictures - 1);
    EXPECT_EQ(shownTop->inUse, 0);
    EXPECT_EQ(shownBottom->inUse, 0);
    EXPECT_EQ(top->inUse, 1);
    EXPECT_EQ(bottom->inUse, 1);
    for (int i = 0; i < 16; ++i) AddFieldPair(100 + i, 400 + 2 * i, 401 + 2 * i);
    while (W()->count < kDpbStatePictures) {
        Picture* p = AddPicture(200, static_cast<int32_t>(W()->count), false);
        ASSERT_NE(p, nullptr);
        p->drawn = 0;
        due.push_back(p);
    }
    EXPECT_EQ(top->inUse, 1);
    EXPECT_EQ(bottom->inUse, 1);
    for (const Picture* p : due) EXPECT_EQ(p->inUse, 1);
    // Put back into the queue by the host, a drawn picture is due again.
    top->pictureId = bottom->pictureId = 40;
    ASSERT_EQ(DpbMarkForOutputById(dpb_.get(), 40), top);
    EXPECT_EQ(top->drawn, 0);
}

TEST_F(StoreTest, FindByIdMarkForOutputAndSuppressedPictures) {
    Picture* p = AddPicture(0, 0);
    p->pictureId = 7;
    auto [t, b] = AddFieldPair(1, 2, 3);
    t->pictureId = b->pictureId = 9;
    EXPECT_EQ(DpbFindPicture(7, dpb_.get(), 0, 0, 1), p);  // a frame matches either parity
    EXPECT_EQ(DpbFindPicture(9, dpb_.get(), 0, 0, 1), b);
    EXPECT_EQ(DpbFindPicture(9, dpb_.get(), 1, 0, 1), t);  // kinds 1 and 3: frames and top fields
    t->ready = 0;
    EXPECT_EQ(DpbFindPicture(9, dpb_.get(), 0, 0, 0), nullptr);
    t->ready = 1;
    t->outputDone = b->outputDone = 1;
    EXPECT_EQ(DpbMarkForOutputById(dpb_.get(), 9), t);
    EXPECT_EQ(t->outputDone, 0);
    EXPECT_EQ(b->outputDone, 0);
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 9, 1, 0, 0, 1), b);

    p->outputSuppressed = 1;
    p->ready = 0;
    p->decoded = 1;
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 7, 1, 0, 0, 0), nullptr);  // not ready
    p->ready = 1;
    t->outputSuppressed = 1;
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), p);
    EXPECT_EQ(p->outputDone, 1);
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), t);
    EXPECT_EQ(b->outputDone, 1);  // the suppressed field takes its partner along
}

TEST_F(StoreTest, StaleReleaseMarksPicturesMoreThan32Behind) {
    Picture* lag33 = AddPicture(0, 0);
    Picture* lag32 = AddPicture(1, 2);
    Picture* ahead = AddPicture(2, 4);  // decoded after the current picture, not yet output
    Picture* wrapped = AddPicture(3, 6);
    lag33->pictureId = 67;
    lag32->pictureId = 68;
    ahead->pictureId = 104;
    wrapped->pictureId = 0xFFFFFFF0u;  // 116 behind 100 across the wrap of the id
    EXPECT_EQ(DpbReleaseStalePictures(dpb_.get(), 0, 100), Status::kGeneral);
    EXPECT_EQ(lag33->outputDone, 0);
    ASSERT_EQ(DpbReleaseStalePictures(dpb_.get(), 1, 100), Status::kOk);
    EXPECT_EQ(lag33->outputDone, 1);
    EXPECT_EQ(lag32->outputDone, 0);
    EXPECT_EQ(ahead->outputDone, 0);
    EXPECT_EQ(wrapped->outputDone, 1);
    // An older state with one waiting picture gives it up entirely.
    ASSERT_EQ(DpbAdvanceWriteState(1, dpb_.get(), 0, 0), Status::kOk);
    ASSERT_EQ(DpbReleaseStalePictures(dpb_.get(), 1, 100), Status::kOk);
    EXPECT_EQ(lag32->usedForReference, 0);
    EXPECT_EQ(lag32->inUse, 1);  // several pictures: only the output, unreferenced one goes
    EXPECT_EQ(ahead->inUse, 1);
    EXPECT_EQ(lag33->inUse, 0);
}

TEST_F(StoreTest, WrappedRingReleasesWhatItOverwrites) {
    // Thirty IDR pictures nobody outputs: the ring wraps onto the oldest state, whose pictures
    // would otherwise stay held for ever.
    Picture* first = AddPicture(0, 0);
    for (int i = 0; i < kDpbStates; ++i) {
        ASSERT_EQ(DpbAdvanceWriteState(1, dpb_.get(), 0, 0), Status::kOk);
        if (i == kDpbStates - 1) {
            EXPECT_EQ(first->inUse, 0);
        }
        AddPicture(0, 0);
    }
    EXPECT_EQ(pool_.total, static_cast<uint32_t>(kDpbStates));  // the released picture came back
    EXPECT_EQ(dpb_->readState, &dpb_->states[1]);
    EXPECT_EQ(DpbClear(dpb_.get()), Status::kOk);
    EXPECT_EQ(W()->count, 0u);
}

TEST_F(StoreTest, AuxiliaryModesOpenStatesForPrimaryIdrPicturesOnly) {
    ASSERT_EQ(DpbAdvanceWriteState(0, dpb_.get(), 1, 0), Status::kOk);  // the first picture
    DpbState* first = W();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(DpbAdvanceWriteState(1, dpb_.get(), 1, 1), Status::kOk);
    EXPECT_EQ(W(), first);
    ASSERT_EQ(DpbAdvanceWriteState(0, dpb_.get(), 3, 0), Status::kOk);
    EXPECT_EQ(W(), first);
    ASSERT_EQ(DpbAdvanceWriteState(1, dpb_.get(), 3, 0), Status::kOk);
    EXPECT_NE(W(), first);
}

}  // namespace
}  // namespace zx
