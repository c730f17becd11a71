// The reference-row wait's needed rows, and the views it waits through: a frame and a
// field-coded frame read as a frame, and how a reader's rows map onto the progress of pictures
// coded the other way.
#include "decoder/sse2_inter/ref_wait.h"

#include <gtest/gtest.h>

#include "base/picture.h"
#include "base/ref_view.h"
#include "base/row_progress.h"
#include "tests/support/inter_scenario.h"

namespace zx {
namespace {

struct NeededCase {
    int32_t mbY, mvY, height16, needed;
};

TEST(ReferenceWait, NeededRows) {
    const NeededCase cases[] = {
        {5, 0, 288, 5},     // the macroblock's own row
        {5, 3, 288, 5},     // integer part 0
        {5, 4, 288, 6},     // one line down reaches the next row
        {5, -4, 288, 5},    // (80 - 1 + 15) / 16
        {0, -100, 288, 0},  // x = -10: the division rounds toward zero
        // A block 32 lines above the first row still reads row 0 and the border above it:
        // the formula's -1 is raised to 0.
        {0, -128, 288, 0},
        {0, -4000, 288, 0},
        {40, 800, 720, 44},    // 200 lines below a 720-line picture: its last row
        {3, 32767, 1088, 67},  // a frame of 1088 lines, whatever the planes were allocated as
        {67, 0, 1088, 67},
    };
    for (const NeededCase& c : cases) {
        EXPECT_EQ(NeededReferenceRow(c.mbY, c.mvY, c.height16), c.needed)
            << c.mbY << " " << c.mvY << " " << c.height16;
    }
}

// The value a block waits for: the least one whose final lines (16 v + 27 in the record's
// addressing) hold its last line moved by the vector and the three below it.
TEST(ReferenceWait, ProgressForTheLinesABlockReads) {
    struct Case {
        ProgressUnit unit;
        int32_t mbY, mvY, height16, needed;
    } const cases[] = {
        {ProgressUnit::kSame, 0, 0, 288, 0},    // line 18
        {ProgressUnit::kSame, 5, 36, 288, 5},   // line 107: the last of value 5
        {ProgressUnit::kSame, 5, 40, 288, 6},   // line 108
        {ProgressUnit::kSame, 3, -1, 288, 3},   // line 63 - 1 + 3
        {ProgressUnit::kSame, 0, -80, 288, 0},  // above the picture
        {ProgressUnit::kSame, 0, -32768, 288, 0},
        {ProgressUnit::kSame, 16, 0, 288, 16},              // line 274, inside
        {ProgressUnit::kSame, 16, 52, 288, 17},             // line 287, the last
        {ProgressUnit::kSame, 16, 56, 288, kRowsComplete},  // line 288: the bottom border
        {ProgressUnit::kSame, 17, 0, 288, kRowsComplete},
        {ProgressUnit::kSame, 3, 32767, 288, kRowsComplete},
        // A frame reader of a field pair: frame line 108 is line 54 of its field.
        {ProgressUnit::kFieldOfFrame, 5, 40, 288, 2},
        {ProgressUnit::kFieldOfFrame, 5, 36, 288, 2},  // frame line 107, field line 53
        {ProgressUnit::kFieldOfFrame, 6, 40, 288, 3},  // field line 62 > 59
        // A field reader of a frame: field line 50 is frame line 101 at most.
        {ProgressUnit::kFrameOfField, 2, 0, 144, 5},
        {ProgressUnit::kFrameOfField, 8, 0, 144, kRowsComplete},
    };
    for (const Case& c : cases) {
        RefView v{};
        v.unit = c.unit;
        v.height16 = c.height16;
        EXPECT_EQ(ReferenceProgressFor(v, c.mbY, c.mvY), c.needed)
            << static_cast<int>(c.unit) << " " << c.mbY << " " << c.mvY;
    }
}

TEST(ReferenceWait, ProgressRowsAcrossCodings) {
    RefView v{};
    v.unit = ProgressUnit::kSame;
    EXPECT_EQ(ProgressRowFor(v, 7), 7);
    // Frame rows 0..r are field lines up to 8 r + 7 of each field.
    v.unit = ProgressUnit::kFieldOfFrame;
    EXPECT_EQ(ProgressRowFor(v, 0), 0);
    EXPECT_EQ(ProgressRowFor(v, 1), 0);
    EXPECT_EQ(ProgressRowFor(v, 2), 1);
    EXPECT_EQ(ProgressRowFor(v, 7), 3);
    // Field rows 0..r are frame lines up to 32 r + 31.
    v.unit = ProgressUnit::kFrameOfField;
    EXPECT_EQ(ProgressRowFor(v, 0), 1);
    EXPECT_EQ(ProgressRowFor(v, 3), 7);
}

// The frame view of a frame, and of the first field of a field pair: frame heights, the frame's
// line 0, and the progress of both fields.
TEST(ReferenceWait, FrameViews) {
    Picture* frame = test::NewScenarioPicture(48, 32);
    Picture* first = test::NewScenarioPicture(48, 32);
    Picture* second = test::NewScenarioPicture(48, 32);
    ASSERT_TRUE(frame && first && second);
    RefView v;
    ASSERT_TRUE(MakeFrameRefView(frame, &v));
    EXPECT_EQ(v.luma, frame->pictureBuffer.lumaOrigin);
    EXPECT_EQ(v.height16, 32);
    EXPECT_EQ(v.chromaHeight16, 16);
    EXPECT_EQ(v.width16, 48);
    EXPECT_EQ(v.unit, ProgressUnit::kSame);
    EXPECT_EQ(v.progressCount, 1);
    EXPECT_EQ(v.progress[0], &frame->rowProgress);

    // The fields of one frame: base heights of a field, the second sharing the first's planes.
    for (Picture* f : {first, second}) {
        f->pictureBuffer.fieldBaseHeights = 1;
        f->pictureBuffer.baseAlignedHeight = 16;
    }
    second->pictureBuffer.pairedSecond = 1;
    first->fieldPartner = second;
    second->fieldPartner = first;
    for (Picture* f : {first, second}) {
        ASSERT_TRUE(MakeFrameRefView(f, &v));
        EXPECT_EQ(v.luma, first->pictureBuffer.lumaOrigin);
        EXPECT_EQ(v.height16, 32);
        EXPECT_EQ(v.unit, ProgressUnit::kFieldOfFrame);
        ASSERT_EQ(v.progressCount, 2);
        EXPECT_EQ(v.progress[0], &first->rowProgress);
        EXPECT_EQ(v.progress[1], &second->rowProgress);
    }
    EXPECT_FALSE(MakeFrameRefView(nullptr, &v));
    EXPECT_EQ(v.luma, nullptr);
    for (Picture* p : {frame, first, second}) test::DeleteScenarioPicture(p);
}

// Field views: every second line from the field's own line 0, field heights, the parity the
// record was made for (not the view its buffer shows), and the progress of the field's record,
// or of the frame record, in frame rows, for both fields of a frame-coded picture.
TEST(ReferenceWait, FieldViews) {
    Picture* frame = test::NewScenarioPicture(48, 64);
    Picture* companion = test::NewScenarioPicture(48, 64);
    Picture* first = test::NewScenarioPicture(48, 64);
    Picture* second = test::NewScenarioPicture(48, 64);
    ASSERT_TRUE(frame && companion && first && second);
    const PictureBuffer& fb = frame->pictureBuffer;
    const PictureBuffer& pb = first->pictureBuffer;
    const auto pair = [](Picture* a, Picture* b) {
        b->pictureBuffer.pairedSecond = 1;
        b->pictureBuffer.fieldBaseHeights = 1;
        b->pictureBuffer.baseAlignedHeight = 32;
        b->pictureBuffer.ownParity = 1 - a->pictureBuffer.ownParity;
        a->fieldPartner = b;
        b->fieldPartner = a;
    };
    pair(frame, companion);
    companion->pictureBuffer.companion = 1;
    first->pictureBuffer.fieldBaseHeights = 1;
    first->pictureBuffer.baseAlignedHeight = 32;
    first->pictureBuffer.ownParity = 1;  // bottom field first
    pair(first, second);
    frame->pictureBuffer.bottomField = 1;  // a view flag the field view must not follow

    struct Case {
        Picture* record;
        const uint8_t* luma;
        const uint8_t* chroma;
        uint8_t bottom;
        ProgressUnit unit;
        Picture* progress;
    };
    const Case cases[] = {
        {frame, fb.lumaOrigin, fb.chromaOrigin, 0, ProgressUnit::kFrameOfField, frame},
        {companion, fb.lumaOrigin + fb.lumaStride, fb.chromaOrigin + fb.chromaStride, 1,
         ProgressUnit::kFrameOfField, frame},
        {first, pb.lumaOrigin + pb.lumaStride, pb.chromaOrigin + pb.chromaStride, 1,
         ProgressUnit::kSame, first},
        {second, pb.lumaOrigin, pb.chromaOrigin, 0, ProgressUnit::kSame, second},
    };
    for (const Case& c : cases) {
        RefView v;
        ASSERT_TRUE(MakeFieldRefView(c.record, &v));
        EXPECT_EQ(v.luma, c.luma);
        EXPECT_EQ(v.chroma, c.chroma);
        EXPECT_EQ(v.lumaPitch, 2 * static_cast<int32_t>(fb.lumaStride));
        EXPECT_EQ(v.chromaPitch, 2 * static_cast<int32_t>(fb.chromaStride));
        EXPECT_EQ(v.height16, 32);
        EXPECT_EQ(v.chromaHeight16, 16);
        EXPECT_EQ(v.width16, 48);
        EXPECT_EQ(v.bottomField, c.bottom);
        EXPECT_EQ(v.unit, c.unit);
        ASSERT_EQ(v.progressCount, 1);
        EXPECT_EQ(v.progress[0], &c.progress->rowProgress);
    }
    RefView v;
    EXPECT_FALSE(MakeFieldRefView(nullptr, &v));
    EXPECT_EQ(v.luma, nullptr);
    for (Picture* p : {frame, companion, first, second}) test::DeleteScenarioPicture(p);
}

}  // namespace
}  // namespace zx
