// Picture start on hand-built slice headers: first pictures, suppression of leading pictures,
// frame_num gaps, field pairing, the grey substitute reference, frame_num wrap and the display
// order of a B-pyramid group of pictures.
#include <gtest/gtest.h>

#include <vector>

#include "base/dpb.h"
#include "base/memory.h"
#include "tests/base/dpb_fixture.h"

namespace zx {
namespace {

using test::FieldSlice;
using test::MakeSlice;
using test::MakeSps;

using StartTest = test::DpbFixture;

// The geometry in field order, so that a mismatch names its position.
std::vector<int32_t> Fields(const PictureGeometry& g) {
    return {g.codedWidth,       g.croppedWidth,   g.codedHeight,    g.ownCodedHeight,
            g.ownCroppedHeight, g.cropLeft,       g.cropRightEdge,  g.cropTop,
            g.cropBottomEdge,   g.mark,           g.packedRowBytes, g.fieldStorage,
            g.firstFieldParity, g.partnerStorage, g.secondField,    g.monochrome};
}

SpsRecord CroppedSps(bool frameMbsOnly, uint8_t chromaFormatIdc) {
    SpsRecord s = MakeSps(0, 4, frameMbsOnly);
    s.chroma_format_idc = chromaFormatIdc;
    s.frame_cropping_flag = 1;
    s.frame_crop_left_offset = 1;
    s.frame_crop_right_offset = 2;
    s.frame_crop_top_offset = 1;
    s.frame_crop_bottom_offset = 2;
    return s;
}

TEST_F(StartTest, WaitsForAnIntraPicture) {
    Picture* p = nullptr;
    EXPECT_EQ(Start(MakeSlice(0, 1, 3, 6), 1, &p), Status::kNoFirstPicture);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Start(MakeSlice(1, 0, 3, 6), 2, &p), Status::kNoFirstPicture);
    EXPECT_EQ(W(), nullptr);
    // Without a start request the call does nothing.
    const SliceHeader i = MakeSlice(7, 1, 3, 6);
    EXPECT_EQ(DpbStartPicture(StartOf(i, 3), &pool_, dpb_.get(), &p), Status::kOk);
    EXPECT_EQ(W(), nullptr);
    ASSERT_NE(Decode(i, 4), nullptr);
    EXPECT_EQ(dpb_->startedAtNonIdr, 1);
}

TEST_F(StartTest, LeadingPicturesOfANonIdrStartAreSuppressed) {
    Decode(MakeSlice(2, 1, 5, 20), 0);
    EXPECT_EQ(dpb_->firstPoc, 20);
    Picture* b1 = Decode(MakeSlice(1, 0, 6, 16), 2);
    Picture* b2 = Decode(MakeSlice(1, 0, 6, 18), 4);
    Picture* p = Decode(MakeSlice(0, 1, 6, 26), 6);
    EXPECT_EQ(b1->outputSuppressed, 1);
    EXPECT_EQ(b2->outputSuppressed, 1);
    EXPECT_EQ(p->outputSuppressed, 0);
    EXPECT_EQ(Drain(), (std::vector<int32_t>{20, 26}));
    // Even ids track the largest order count and the one before it.
    EXPECT_EQ(dpb_->largestPoc, 26);
    EXPECT_EQ(dpb_->largestPocId, 6u);
    EXPECT_EQ(dpb_->previousPoc, 20);
    EXPECT_EQ(dpb_->previousPocId, 0u);
}

TEST_F(StartTest, GapsAllowedInventShortTermReferences) {
    SpsRecord sps = MakeSps(0, 4);
    sps.gaps_in_frame_num_value_allowed_flag = 1;
    UseSps(sps);
    Decode(MakeSlice(2, 1, 0, 0, true), 0);
    for (int fn = 1; fn <= 3; ++fn) Decode(MakeSlice(0, 1, fn, 2 * fn), fn);
    Picture* p = Decode(MakeSlice(0, 1, 6, 12), 6);
    std::vector<uint32_t> invented, refs;
    for (uint32_t i = 0; i < W()->count; ++i) {
        const Picture* q = W()->pictures[i];
        if (q->outputSuppressed) {
            invented.push_back(q->frameNum);
            EXPECT_EQ(q->outputDone, 1);
            EXPECT_EQ(q->decoded, 1);
            // Nothing decodes it, yet a damaged stream may predict from it: grey to the
            // margins, and complete, so that no reader waits for its rows.
            EXPECT_EQ(RowProgressValue(&q->rowProgress), kRowsComplete);
            const PictureBuffer& b = q->pictureBuffer;
            if (b.buffer) {
                EXPECT_EQ(b.buffer[0], kGrey);
                EXPECT_EQ(b.buffer[b.bufferSize - 1], kGrey);
                EXPECT_EQ(b.lumaOrigin[b.lumaStride * (b.height - 1) + b.width - 1], kGrey);
            }
        }
        if (q->usedForReference) refs.push_back(q->frameNum);
    }
    EXPECT_EQ(invented, (std::vector<uint32_t>{4, 5}));
    // The window slid after each invented frame: 0, 1 and then 2 left the references.
    EXPECT_EQ(refs, (std::vector<uint32_t>{3, 4, 5, 6}));
    EXPECT_EQ(dpb_->refLists.list0[0]->frameNum, 5u);
    EXPECT_EQ(p->frameNum, 6u);
}

TEST_F(StartTest, GapWithoutMemoryForItsHeaderFails) {
    SpsRecord sps = MakeSps(0, 4);
    sps.gaps_in_frame_num_value_allowed_flag = 1;
    UseSps(sps);
    Decode(MakeSlice(2, 1, 0, 0, true), 0);
    const SliceHeader h = MakeSlice(0, 1, 5, 10);
    (void)FailAllocationAfterForTest(1);
    EXPECT_EQ(DpbHandleFrameNumGap(&h, &sps_, &pool_, dpb_.get()), Status::kNoMemory);
    (void)FailAllocationAfterForTest(0);
    EXPECT_EQ(W()->count, 1u);
}

TEST_F(StartTest, HugeGapInventsOnlyWhatTheWindowKeeps) {
    SpsRecord sps = MakeSps(2, 2);
    sps.gaps_in_frame_num_value_allowed_flag = 1;
    sps.log2_max_frame_num_minus4 = 12;
    sps.MaxFrameNum = 65536;
    UseSps(sps);
    Decode(MakeSlice(2, 1, 0, 0, true), 0);
    Decode(MakeSlice(0, 1, 60000, 0), 1);
    EXPECT_LE(pool_.total, 8u);
    EXPECT_EQ(dpb_->refLists.list0[0]->frameNum, 59999u);
    EXPECT_EQ(dpb_->refLists.list0[1]->frameNum, 59998u);
}

TEST_F(StartTest, GapsNotAllowedMakeANewStartingPoint) {
    Decode(MakeSlice(2, 1, 0, 0, true), 0);
    for (int fn = 1; fn <= 3; ++fn) Decode(MakeSlice(0, 1, fn, 2 * fn), fn);
    const uint32_t before = W()->count;
    Decode(MakeSlice(2, 1, 9, 30), 9);
    EXPECT_EQ(W()->count, before + 1);  // nothing invented
    EXPECT_EQ(dpb_->startedAtNonIdr, 1);
    EXPECT_EQ(dpb_->firstPoc, 30);
    Picture* b = Decode(MakeSlice(1, 0, 10, 28), 10);
    EXPECT_EQ(b->outputSuppressed, 1);
}

TEST_F(StartTest, SecondFieldPairsWithTheFirstAndSharesItsPlanes) {
    UseSps(MakeSps(0, 4, false));
    Picture* top = Decode(FieldSlice(MakeSlice(2, 1, 0, 0, true), false), 0);
    Picture* bottom = Decode(FieldSlice(MakeSlice(0, 1, 0, 1), true), 0);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->pictureBuffer.pairedSecond, 1);
    EXPECT_EQ(bottom->fieldPartner, top);
    EXPECT_EQ(top->fieldPartner, bottom);
    EXPECT_EQ(bottom->pictureBuffer.lumaOrigin, top->pictureBuffer.lumaOrigin);
    EXPECT_EQ(bottom->pictureBuffer.alignedHeight, 16u);
    EXPECT_EQ(bottom->bottomPoc, 1);
    EXPECT_EQ(bottom->topPoc, kPocAbsent);
    // A reference frame of a field-capable stream gets its companion bottom field.
    Picture* frame = Decode(MakeSlice(0, 1, 1, 4), 2);
    ASSERT_NE(frame->fieldPartner, nullptr);
    EXPECT_EQ(frame->fieldPartner->pictureBuffer.companion, 1);
    EXPECT_EQ(frame->fieldPartner->pictureBuffer.lumaOrigin, frame->pictureBuffer.lumaOrigin);
    EXPECT_EQ(dpb_->refLists.list0[0], top);  // the frame list takes the pair as one frame
    EXPECT_EQ(top->pictureBuffer.fieldView, 0);
    // Output: the field pair's records, then the frame; the companion is never output.
    EXPECT_EQ(Drain(), (std::vector<int32_t>{0, 1, 4}));
}

TEST_F(StartTest, FrameGeometryFollowsTheSpsCropping) {
    struct Case {
        const char* name;
        bool cropped;
        uint8_t chromaFormatIdc;
        std::vector<int32_t> want;
    };
    const Case cases[] = {
        {"uncropped 4:2:0", false, 1, {32, 32, 32, 32, 32, 0, 32, 0, 32, 99999, 64, 0, 0, 0, 0, 0}},
        // Crop units of a frame-only stream: 2 across, 2 down.
        {"cropped 4:2:0", true, 1, {32, 26, 32, 32, 26, 2, 28, 2, 28, 99999, 64, 0, 0, 0, 0, 0}},
        {"monochrome", false, 0, {32, 32, 32, 32, 32, 0, 32, 0, 32, 99999, 64, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SpsRecord sps = CroppedSps(true, c.chromaFormatIdc);
        sps.frame_cropping_flag = c.cropped ? 1 : 0;
        UseSps(sps);
        Picture* p = Decode(MakeSlice(2, 1, 0, 0, true), 0);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(Fields(p->geometry), c.want) << c.name;
    }
}

TEST_F(StartTest, FieldGeometryHalvesTheOwnHeightsAndMarksTheSecondField) {
    UseSps(CroppedSps(false, 1));
    // Field-capable stream: crop units 2 across and 4 down in the 32-row frame.
    Picture* top = Decode(FieldSlice(MakeSlice(2, 1, 0, 0, true), false), 0);
    Picture* bottom = Decode(FieldSlice(MakeSlice(0, 1, 0, 1), true), 0);
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(Fields(top->geometry),
              (std::vector<int32_t>{32, 26, 32, 16, 10, 2, 28, 4, 24, 99999, 64, 1, 0, 0, 0, 0}));
    EXPECT_EQ(Fields(bottom->geometry),
              (std::vector<int32_t>{32, 26, 32, 16, 10, 2, 28, 4, 24, 99999, 64, 1, 1, 1, 1, 0}));
    // A frame of the same stream: whole-frame heights, no field marks.
    Picture* frame = Decode(MakeSlice(0, 1, 1, 4), 2);
    EXPECT_EQ(Fields(frame->geometry),
              (std::vector<int32_t>{32, 26, 32, 32, 20, 2, 28, 4, 24, 99999, 64, 0, 0, 0, 0, 0}));
    // A bottom field that finds no first field is its own store.
    Picture* lone = Decode(FieldSlice(MakeSlice(0, 0, 2, 9), true), 3);
    EXPECT_EQ(lone->pictureBuffer.pairedSecond, 0);
    EXPECT_EQ(Fields(lone->geometry),
              (std::vector<int32_t>{32, 26, 32, 16, 10, 2, 28, 4, 24, 99999, 64, 1, 1, 0, 0, 0}));
}

TEST_F(StartTest, CodingBytesTakeTheDirectFlagOfTheFirstSlice) {
    UseSps(MakeSps(0, 4, false));
    // The reset value of the direct byte is 0xFF; an I picture's flag 0 replaces it.
    SliceHeader i = MakeSlice(2, 1, 0, 0, true);
    Picture* ip = Decode(i, 0);
    EXPECT_EQ(ip->coding2, 0);
    SliceHeader p = MakeSlice(0, 1, 1, 8);
    EXPECT_EQ(Decode(p, 2)->coding2, 0);
    SliceHeader b = MakeSlice(1, 0, 2, 4);
    b.direct_spatial_mv_pred_flag = 1;
    Picture* bp = Decode(b, 1);
    EXPECT_EQ(bp->coding1, 0);
    EXPECT_EQ(bp->coding2, 1);
    EXPECT_EQ(bp->coding3, 0);
    // The companion of a reference frame carries the frame's bytes.
    SliceHeader ref = MakeSlice(1, 1, 2, 6);
    ref.direct_spatial_mv_pred_flag = 1;
    Picture* rp = Decode(ref, 3);
    ASSERT_NE(rp->fieldPartner, nullptr);
    EXPECT_EQ(rp->fieldPartner->coding2, 1);
}

TEST_F(StartTest, EmptyList0GetsAGreySubstitute) {
    Decode(MakeSlice(7, 0, 0, 0), 10);  // a non-reference I picture starts the stream
    SliceHeader h = MakeSlice(0, 1, 1, 4);
    h.direct_spatial_mv_pred_flag = 1;
    Picture* p = StartOk(h, 11);
    ASSERT_NE(p, nullptr);
    Picture* grey = dpb_->refLists.list0[0];
    ASSERT_NE(grey, nullptr);
    EXPECT_NE(grey, p);
    EXPECT_EQ(grey->poc, 0);
    EXPECT_EQ(grey->pictureId, 10u);
    EXPECT_EQ(grey->pictureBuffer.lumaOrigin[5 * grey->pictureBuffer.lumaStride + 7], 128);
    // Set up as a frame of the stream, with the coding bytes of the picture that needs it.
    EXPECT_EQ(grey->geometry.mark, kPictureGeometryMark);
    EXPECT_EQ(grey->geometry.ownCodedHeight, 32);
    EXPECT_EQ(grey->coding2, 1);
    for (int i = 0; i < kRefListEntries; ++i) {
        EXPECT_EQ(dpb_->refLists.list0[i], grey);
        EXPECT_EQ(dpb_->refLists.list1[i], grey);
    }
}

TEST_F(StartTest, FrameNumWrapAndRetiredDuplicates) {
    Decode(MakeSlice(2, 1, 0, 0, true), 0);
    int lsb = 0;
    for (int fn = 1; fn <= 15; ++fn) Decode(MakeSlice(0, 1, fn, lsb += 2), fn);
    Picture* p = Decode(MakeSlice(0, 1, 0, lsb += 2), 16);
    std::vector<int32_t> wraps;
    for (uint32_t i = 0; i < W()->count; ++i) {
        const Picture* q = W()->pictures[i];
        if (q->usedForReference) wraps.push_back(q->frameNumWrap);
    }
    EXPECT_EQ(wraps, (std::vector<int32_t>{-3, -2, -1, 0}));
    EXPECT_EQ(dpb_->refLists.list0[0]->frameNumWrap, -1);
    // A reference picture repeating frame_num 0 replaces the picture that had it as a
    // reference; not yet output, that picture still waits for its output.
    Picture* again = Decode(MakeSlice(0, 1, 0, lsb += 2), 17);
    EXPECT_NE(again, p);
    EXPECT_EQ(p->inUse, 1);
    EXPECT_EQ(p->usedForReference, 0);
    EXPECT_EQ(p->outputDone, 0);
    EXPECT_EQ(Drain().size(), 18u);
    // Once output, a replaced picture leaves at once.
    Picture* third = Decode(MakeSlice(0, 1, 0, lsb += 2), 18);
    EXPECT_NE(third, again);
    EXPECT_EQ(again->inUse, 0);
    EXPECT_EQ(p->inUse, 0);
}

TEST_F(StartTest, BPyramidComesOutInDisplayOrder) {
    struct Pic {
        int type, ref, fn, poc;
    };
    const Pic gop[] = {{2, 1, 0, 0},  {0, 1, 1, 16}, {1, 1, 2, 8},  {1, 0, 3, 4}, {1, 0, 3, 12},
                       {0, 1, 3, 32}, {1, 1, 4, 24}, {1, 0, 5, 20}, {1, 0, 5, 28}};
    uint32_t id = 0;
    for (const Pic& g : gop) {
        ASSERT_NE(Decode(MakeSlice(g.type, g.ref, g.fn, g.poc, id == 0), id), nullptr);
        ++id;
    }
    // The B reference at 24 lists 16 and 8 before it and 32 after.
    EXPECT_EQ(Drain(), (std::vector<int32_t>{0, 4, 8, 12, 16, 20, 24, 28, 32}));
    Picture* next = Decode(MakeSlice(1, 0, 5, 30), 9);
    EXPECT_EQ(dpb_->refLists.list0[0]->poc, 24);
    EXPECT_EQ(dpb_->refLists.list1[0]->poc, 32);
    EXPECT_EQ(next->poc, 30);
}

TEST_F(StartTest, DeferredReadinessHoldsOutput) {
    dpb_->startRequested = 1;
    Picture* p = nullptr;
    const SliceHeader h = MakeSlice(2, 1, 0, 0, true);
    ASSERT_EQ(DpbStartPicture(StartOf(h, 0, 1), &pool_, dpb_.get(), &p), Status::kOk);
    ASSERT_EQ(Finish(p, h), Status::kOk);
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), nullptr);
    p->ready = 1;
    EXPECT_EQ(DpbNextOutputPicture(dpb_.get(), 0, 0, 0, 0, 0), p);
}

}  // namespace
}  // namespace zx
