// Reference marking: the sliding window and every memory management control operation, with
// the companion and field-pair rules.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/dpb.h"
#include "base/dpb_util.h"
#include "tests/base/dpb_fixture.h"

namespace zx {
namespace {

class MarkingTest : public test::DpbFixture {
protected:
    // The current picture: in the write state, not decoded yet.
    Picture* Current(uint32_t frameNum, bool reference = true) {
        Picture* p = AddPicture(static_cast<int32_t>(frameNum), 100, reference);
        p->decoded = 0;
        return p;
    }
    int32_t Run(std::initializer_list<std::array<uint32_t, 5>> ops, uint32_t frameNum,
                Picture* current) {
        MmcoOps m{};
        int i = 0;
        for (const auto& o : ops) {
            m.op[i] = o[0];
            m.differenceOfPicNumsMinus1[i] = o[1];
            m.longTermPicNum[i] = o[2];
            m.longTermFrameIdx[i] = o[3];
            m.maxLongTermFrameIdxPlus1[i] = o[4];
            ++i;
        }
        return DpbExecuteMmco(&m, frameNum, &sps_, dpb_.get(), current);
    }
    // The two field records of a reference frame: a field pair, or a frame picture whose
    // companion record stands for its bottom field. Every flag is set, the pool reuses records.
    std::pair<Picture*, Picture*> AddFrameRecords(int32_t frameNumWrap, bool companion) {
        Picture* t = AddPicture(frameNumWrap, 0);
        Picture* b = AddPicture(frameNumWrap, 1);
        PictureBuffer& tb = t->pictureBuffer;
        PictureBuffer& bb = b->pictureBuffer;
        t->fieldFlag = tb.fieldView = tb.fieldBaseHeights = companion ? 0 : 1;
        tb.bottomField = tb.ownParity = tb.pairedSecond = tb.companion = 0;
        b->fieldFlag = bb.fieldView = bb.fieldBaseHeights = 1;
        bb.bottomField = bb.ownParity = bb.pairedSecond = 1;
        bb.companion = companion ? 1 : 0;
        for (Picture* p : {t, b}) {
            if (!p->pictureBuffer.fieldBaseHeights) continue;
            p->pictureBuffer.baseHeight = p->pictureBuffer.baseAlignedHeight = 16;
            p->pictureBuffer.baseChromaHeight = p->pictureBuffer.baseChromaAlignedHeight = 8;
        }
        b->topPoc = kPocAbsent;
        if (!companion) t->bottomPoc = kPocAbsent;
        t->fieldPartner = b;
        b->fieldPartner = t;
        return {t, b};
    }
    std::pair<Picture*, Picture*> AddLongTermFrame(int32_t idx, bool companion) {
        auto fields = AddFrameRecords(2, companion);
        for (Picture* p : {fields.first, fields.second}) {
            p->longTerm = 1;
            p->longTermIdx = idx;
        }
        return fields;
    }
    // An empty write state.
    void Fresh() {
        if (!W()) {
            ASSERT_EQ(DpbAdvanceWriteState(1, dpb_.get(), 0, 0), Status::kOk);
        }
        ASSERT_EQ(DpbClear(dpb_.get()), Status::kOk);
    }
    // The current picture as a field of the given parity.
    Picture* CurrentField(uint32_t frameNum, bool bottom) {
        Picture* cur = Current(frameNum);
        cur->fieldFlag = cur->pictureBuffer.fieldView = cur->pictureBuffer.fieldBaseHeights = 1;
        cur->pictureBuffer.bottomField = cur->pictureBuffer.ownParity = bottom ? 1 : 0;
        cur->pictureBuffer.pairedSecond = cur->pictureBuffer.companion = 0;
        return cur;
    }
};

constexpr const char* kFrameKinds[2] = {"field pair", "frame and companion"};

TEST_F(MarkingTest, SlidingWindowUnmarksTheSmallestFrameNumWrap) {
    dpb_->numRefFrames = 2;
    Picture* a = AddPicture(5, 0);
    Picture* b = AddPicture(6, 2);
    Picture* c = AddPicture(7, 4);
    a->outputDone = 1;
    ASSERT_EQ(DpbSlidingWindowMarking(dpb_.get()), Status::kOk);
    EXPECT_EQ(a->usedForReference, 0);
    EXPECT_EQ(a->inUse, 0);  // output and unreferenced: released
    EXPECT_EQ(b->usedForReference, 1);
    EXPECT_EQ(c->usedForReference, 1);
    // Two too many: one frame goes and the result is an error.
    AddPicture(8, 6);
    AddPicture(9, 8);
    EXPECT_EQ(DpbSlidingWindowMarking(dpb_.get()), Status::kBadData);
    EXPECT_EQ(b->usedForReference, 0);
    EXPECT_EQ(c->usedForReference, 1);
}

// The first field of a pair holds the planes of both: output (a host released its own id) and
// unreferenced, it stays while its second field still waits for output, and goes with it.
TEST_F(MarkingTest, FirstFieldStaysWhileItsSecondFieldIsDue) {
    dpb_->numRefFrames = 1;
    auto [t, b] = AddFieldPair(5, 0, 1);
    t->outputDone = 1;
    AddPicture(6, 2);
    ASSERT_EQ(DpbSlidingWindowMarking(dpb_.get()), Status::kOk);
    EXPECT_EQ(t->usedForReference, 0);
    EXPECT_EQ(b->usedForReference, 0);
    EXPECT_EQ(t->inUse, 1);
    EXPECT_EQ(b->inUse, 1);
    EXPECT_EQ(b->fieldPartner, t);
    b->outputDone = 1;
    ASSERT_EQ(DpbPruneState(0, W()), Status::kOk);
    EXPECT_EQ(t->inUse, 0);
    EXPECT_EQ(b->inUse, 0);
}

TEST_F(MarkingTest, FieldPairCountsOnceAndLongTermKeepsItsMarking) {
    dpb_->numRefFrames = 3;
    auto [t, b] = AddFieldPair(5, 0, 1);
    AddPicture(6, 2);
    AddPicture(7, 4);
    ASSERT_EQ(DpbSlidingWindowMarking(dpb_.get()), Status::kOk);
    EXPECT_EQ(t->usedForReference, 1);
    Picture* lt = AddPicture(5, 6);
    lt->longTerm = 1;
    lt->longTermIdx = 0;
    ASSERT_EQ(DpbSlidingWindowMarking(dpb_.get()), Status::kOk);
    EXPECT_EQ(t->usedForReference, 0);
    EXPECT_EQ(b->usedForReference, 0);
    EXPECT_EQ(lt->usedForReference, 1);
    // Only long-term references left above the limit: the window cannot slide.
    dpb_->numRefFrames = 0;
    ASSERT_EQ(DpbMmcoClearAll(dpb_.get()), Status::kOk);
    Picture* l2 = AddPicture(1, 0);
    l2->longTerm = 1;
    EXPECT_EQ(DpbSlidingWindowMarking(dpb_.get()), Status::kBadData);
}

TEST_F(MarkingTest, Operation1OnFramesAndOnFields) {
    Picture* f3 = AddPicture(3, 0);
    Picture* f4 = AddPicture(4, 2);
    Picture* cur = Current(5);
    EXPECT_EQ(Run({{1, 1, 0, 0, 0}}, 5, cur), 0);  // picNumX = 5 - 2 = 3
    EXPECT_EQ(f3->usedForReference, 0);
    EXPECT_EQ(f4->usedForReference, 1);
    EXPECT_EQ(Run({{1, 9, 0, 0, 0}}, 5, cur), 0);  // names nothing: nothing happens
    EXPECT_EQ(f4->usedForReference, 1);

    // A top field as current (frame_num 6, CurrPicNum 13): same-parity fields are 2f + 1.
    auto [t, b] = AddFieldPair(2, 4, 5);
    cur->fieldFlag = 1;
    EXPECT_EQ(Run({{1, 7, 0, 0, 0}}, 6, cur), 0);  // picNumX 5: top field of frame 2
    EXPECT_EQ(t->usedForReference, 0);
    EXPECT_EQ(b->usedForReference, 1);
    EXPECT_EQ(Run({{1, 8, 0, 0, 0}}, 6, cur), 0);  // picNumX 4: the other parity
    EXPECT_EQ(b->usedForReference, 0);
}

TEST_F(MarkingTest, Operation1OfAFrameTakesBothFieldsAndTheCompanion) {
    auto [t, b] = AddFieldPair(2, 0, 1);
    Picture* frame = AddPicture(3, 2);
    Picture* companion = AddPicture(3, 3);
    companion->pictureBuffer.companion = companion->pictureBuffer.pairedSecond = 1;
    frame->fieldPartner = companion;
    companion->fieldPartner = frame;
    Picture* cur = Current(4);
    EXPECT_EQ(Run({{1, 1, 0, 0, 0}, {1, 0, 0, 0, 0}}, 4, cur), 0);
    EXPECT_EQ(t->usedForReference, 0);
    EXPECT_EQ(b->usedForReference, 0);
    EXPECT_EQ(frame->usedForReference, 0);
    EXPECT_EQ(companion->usedForReference, 0);
    EXPECT_EQ(companion->outputDone, 1);
    EXPECT_EQ(frame->fieldPartner, nullptr);
}

TEST_F(MarkingTest, LongTermOperations) {
    Picture* a = AddPicture(1, 0);
    Picture* b = AddPicture(2, 2);
    Picture* c = AddPicture(3, 4);
    Picture* cur = Current(4);
    // 3: frame 2 (picNumX 4 - 2) becomes long-term 0, then frame 3 takes index 0 from it.
    EXPECT_EQ(Run({{3, 1, 0, 0, 0}}, 4, cur), 0);
    EXPECT_EQ(b->longTerm, 1);
    EXPECT_EQ(b->longTermIdx, 0);
    EXPECT_EQ(Run({{3, 0, 0, 0, 0}}, 4, cur), 0);
    EXPECT_EQ(b->usedForReference, 0);
    EXPECT_EQ(b->longTermIdx, -1);
    EXPECT_EQ(c->longTermIdx, 0);
    // 3 again to index 2, then 4 with a maximum index of 1 unmarks it.
    EXPECT_EQ(Run({{3, 2, 0, 2, 0}}, 4, cur), 0);
    EXPECT_EQ(a->longTermIdx, 2);
    EXPECT_EQ(Run({{4, 0, 0, 0, 2}}, 4, cur), 0);
    EXPECT_EQ(W()->maxLongTermFrameIdx, 1);
    EXPECT_EQ(a->usedForReference, 0);
    // 2 unmarks long-term picture 0.
    EXPECT_EQ(Run({{2, 0, 0, 0, 0}}, 4, cur), 0);
    EXPECT_EQ(c->usedForReference, 0);
    EXPECT_EQ(c->longTerm, 0);
    // 6 marks the current picture and raises the maximum index.
    EXPECT_EQ(Run({{6, 0, 0, 3, 0}}, 4, cur), 0);
    EXPECT_EQ(cur->longTerm, 1);
    EXPECT_EQ(cur->longTermIdx, 3);
    EXPECT_EQ(W()->maxLongTermFrameIdx, 3);
}

TEST_F(MarkingTest, Operation6OnTheSecondFieldKeepsTheFirstField) {
    auto [t, b] = AddFieldPair(2, 0, 1);
    b->decoded = 0;  // the second field is being decoded; the first already took index 1
    t->longTerm = 1;
    t->longTermIdx = 1;
    EXPECT_EQ(Run({{6, 0, 0, 1, 0}}, 2, b), 0);
    EXPECT_EQ(t->longTerm, 1);
    EXPECT_EQ(b->longTerm, 1);
    EXPECT_EQ(b->longTermIdx, 1);
}

// LongTermPicNum of a field is 2 x LongTermFrameIdx + 1 for the current parity and
// 2 x LongTermFrameIdx for the other; only the field named loses its marking.
TEST_F(MarkingTest, Operation2InAFieldUnmarksTheOneFieldItNames) {
    struct Case {
        bool currentBottom;
        uint32_t longTermPicNum;
        int unmarked;  // 0 top, 1 bottom, -1 neither
    };
    const Case cases[] = {
        {false, 3, 0}, {false, 2, 1},  {true, 3, 1},
        {true, 2, 0},  {false, 1, -1},  // the frame index itself names no field of index 1
        {true, 5, -1},
    };
    for (int kind = 0; kind < 2; ++kind) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kFrameKinds[kind]) + ", current " +
                         (c.currentBottom ? "bottom" : "top") + ", number " +
                         std::to_string(c.longTermPicNum));
            Fresh();
            auto [t, b] = AddLongTermFrame(1, kind == 1);
            Picture* cur = CurrentField(3, c.currentBottom);
            EXPECT_EQ(Run({{2, 0, c.longTermPicNum, 0, 0}}, 3, cur), 0);
            for (int f = 0; f < 2; ++f) {
                const Picture* p = f ? b : t;
                const bool kept = f != c.unmarked;
                EXPECT_EQ(p->usedForReference, kept) << "field " << f;
                EXPECT_EQ(p->longTerm, kept) << "field " << f;
                EXPECT_EQ(p->longTermIdx, kept ? 1 : -1) << "field " << f;
            }
            // The frame keeps its records linked (the bottom field lives in the top field's
            // planes) and counts once while one field is a reference.
            EXPECT_EQ(t->fieldPartner, b);
            EXPECT_EQ(b->fieldPartner, t);
            EXPECT_EQ(dpb::CountReferences(W()), 1u);
            if (c.unmarked < 0) continue;
            // The other field, named from the current picture, goes too.
            const bool otherSame = (c.unmarked == 0) == c.currentBottom;
            EXPECT_EQ(Run({{2, 0, otherSame ? 3u : 2u, 0, 0}}, 3, cur), 0);
            EXPECT_EQ(t->usedForReference, 0);
            EXPECT_EQ(b->usedForReference, 0);
            EXPECT_EQ(dpb::CountReferences(W()), 0u);
            if (kind == 1) {
                EXPECT_EQ(b->outputDone, 1);  // a companion is never output on its own
                EXPECT_EQ(t->fieldPartner, nullptr);
            }
        }
    }
}

// A frame with one long-term field left: no long-term frame for frame pictures, its field for
// field pictures, its records kept while that field is a reference, and the window slides
// with it counted once.
TEST_F(MarkingTest, ALongTermFrameWithOneFieldLeft) {
    RefListBlock block{};
    const auto list0 = [&] {
        return std::vector<Picture*>(block.list0, block.list0 + block.size0);
    };
    for (int kind = 0; kind < 2; ++kind) {
        for (int unmarked = 0; unmarked < 2; ++unmarked) {
            SCOPED_TRACE(std::string(kFrameKinds[kind]) + ", unmarked field " +
                         std::to_string(unmarked));
            Fresh();
            auto [st, sb] = AddFrameRecords(1, false);
            auto [t, b] = AddLongTermFrame(0, kind == 1);
            Picture* cur = CurrentField(3, false);
            // From a top field: the top field is LongTermPicNum 1, the bottom one 0.
            ASSERT_EQ(Run({{2, 0, unmarked ? 0u : 1u, 0, 0}}, 3, cur), 0);
            Picture* left = unmarked ? t : b;
            ASSERT_EQ(InitRefPicLists(&block, 0, cur, W(), 4, 15, nullptr), Status::kOk);
            EXPECT_EQ(list0(), (std::vector<Picture*>{st, sb, left}));
            cur->fieldFlag = cur->pictureBuffer.fieldBaseHeights = 0;
            ASSERT_EQ(InitRefPicLists(&block, 0, cur, W(), 4, 15, nullptr), Status::kOk);
            EXPECT_EQ(list0(), (std::vector<Picture*>{st}));
            // Output and one field unreferenced: nothing is released.
            for (Picture* p : {st, sb, t, b}) p->outputDone = 1;
            dpb_->numRefFrames = 2;
            ASSERT_EQ(DpbSlidingWindowMarking(dpb_.get()), Status::kOk);
            EXPECT_EQ(t->inUse + b->inUse, 2);
            EXPECT_EQ(W()->count, 5u);
            // One reference frame too many: the short-term frame goes, the long-term field stays.
            dpb_->numRefFrames = 1;
            ASSERT_EQ(DpbSlidingWindowMarking(dpb_.get()), Status::kOk);
            EXPECT_EQ(st->inUse + sb->inUse, 0);
            EXPECT_EQ(left->usedForReference, 1);
            EXPECT_EQ(t->inUse + b->inUse, 2);
            dpb_->numRefFrames = 4;
        }
    }
}

// The field left over goes with a later operation (4 here, a frame picture's), and then the
// frame's records go as one: a companion is done for output, both are released once output.
TEST_F(MarkingTest, TheFieldLeftGoesLaterAndTheFrameWithIt) {
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kFrameKinds[kind]);
        Fresh();
        auto [t, b] = AddLongTermFrame(0, kind == 1);
        Picture* cur = CurrentField(3, false);
        ASSERT_EQ(Run({{2, 0, 1, 0, 0}}, 3, cur), 0);  // the top field
        cur->fieldFlag = cur->pictureBuffer.fieldBaseHeights = 0;
        ASSERT_EQ(Run({{4, 0, 0, 0, 0}}, 3, cur), 0);  // no long-term index left
        EXPECT_EQ(b->usedForReference, 0);
        EXPECT_EQ(b->longTerm, 0);
        if (kind == 1) {
            EXPECT_EQ(b->outputDone, 1);
            EXPECT_EQ(t->fieldPartner, nullptr);
            EXPECT_EQ(b->fieldPartner, nullptr);
        }
        t->outputDone = b->outputDone = 1;
        ASSERT_EQ(DpbSlidingWindowMarking(dpb_.get()), Status::kOk);
        EXPECT_EQ(t->inUse + b->inUse, 0);
        EXPECT_EQ(W()->count, 1u);  // the current picture
    }
}

// Operations 1 and 3 in a field picture on a frame picture's records (frame and companion)
// touch the named field only.
TEST_F(MarkingTest, Operations1And3InAFieldTouchOneFieldOfAFrame) {
    auto [a, ac] = AddFrameRecords(1, true);
    auto [b, bc] = AddFrameRecords(2, true);
    Picture* cur = CurrentField(3, false);         // CurrPicNum 7
    EXPECT_EQ(Run({{3, 3, 0, 0, 0}}, 3, cur), 0);  // picNumX 3: top field of frame 1
    EXPECT_EQ(a->longTerm, 1);
    EXPECT_EQ(ac->longTerm, 0);
    EXPECT_EQ(ac->usedForReference, 1);
    EXPECT_EQ(Run({{1, 1, 0, 0, 0}}, 3, cur), 0);  // picNumX 5: top field of frame 2
    EXPECT_EQ(b->usedForReference, 0);
    EXPECT_EQ(bc->usedForReference, 1);
    EXPECT_EQ(bc->fieldPartner, b);
    EXPECT_EQ(dpb::CountReferences(W()), 2u);
}

TEST_F(MarkingTest, FailuresAndTooManyReferences) {
    dpb_->numRefFrames = 1;
    sps_.num_ref_frames = 1;
    AddPicture(1, 0);
    AddPicture(2, 2);
    Picture* cur = Current(3, false);
    EXPECT_EQ(Run({{6, 0, 0, 0, 0}}, 3, cur), ToInt(Status::kBadData));
    EXPECT_EQ(Run({{7, 0, 0, 0, 0}}, 3, cur), ToInt(Status::kBadData));
    EXPECT_EQ(Run({}, 3, cur), 1);  // two references with num_ref_frames 1
}

TEST_F(MarkingTest, Operation5MovesTheCurrentPictureIntoANewState) {
    Picture* a = AddPicture(1, 6);
    Picture* b = AddPicture(2, 4);
    DpbState* old = W();
    Picture* cur = Current(3);
    cur->poc = cur->topPoc = 10;
    cur->bottomPoc = 11;
    EXPECT_EQ(Run({{5, 0, 0, 0, 0}}, 3, cur), 0);
    EXPECT_NE(W(), old);
    ASSERT_EQ(W()->count, 1u);
    EXPECT_EQ(W()->pictures[0], cur);
    EXPECT_EQ(cur->poc, 0);
    EXPECT_EQ(cur->bottomPoc, 1);
    EXPECT_EQ(cur->frameNum, 0u);
    EXPECT_EQ(a->usedForReference, 0);
    EXPECT_EQ(old->count, 2u);
    cur->decoded = 1;
    // The old pictures still come out first, in their own order.
    EXPECT_EQ(Drain(), (std::vector<int32_t>{4, 6, 0}));
    EXPECT_EQ(b->inUse, 0);
}

}  // namespace
}  // namespace zx
