// Row completion of the macroblock loops: deblocking, packed output, border fill and row
// progress.
#include <gtest/gtest.h>

#include <vector>

#include "tests/decoder/row_completion_fixture.h"

namespace zx::test {
namespace {

// The 32 + width + 32 bytes of luma line y.
std::vector<uint8_t> LumaLine(const PictureBuffer& b, int32_t y) {
    const uint8_t* p = b.lumaOrigin + static_cast<ptrdiff_t>(y) * b.lumaStride - 32;
    return {p, p + b.width + 64};
}

TEST(FinishMacroblockRow, RowByRowEqualsDeblockingTheWholePicture) {
    const std::vector<uint8_t> want = FilteredByRectangles(5, 4, 71);
    ProgressPicture p(5, 4, 71);
    std::vector<int32_t> seen;
    for (uint32_t r = 1; r < 4; ++r) {
        ASSERT_EQ(FinishMacroblockRow(p.lf(), &p.pic, r, false), Status::kOk);
        seen.push_back(p.progress());
    }
    ASSERT_EQ(FinishMacroblockRow(p.lf(), &p.pic, 4, true), Status::kOk);
    seen.push_back(p.progress());
    EXPECT_EQ(seen, (std::vector<int32_t>{-1, 0, 1, kRowsComplete}));
    EXPECT_EQ(p.d.Planes(), want);
    // The finished lines went to the packed plane as they were completed.
    EXPECT_EQ(p.plane, p.d.Convert(64));
}

// The 16 + 2 * chroma width + 16 bytes of chroma line y.
std::vector<uint8_t> ChromaLine(const PictureBuffer& b, int32_t y) {
    const uint8_t* p = b.chromaOrigin + static_cast<ptrdiff_t>(y) * b.chromaStride - 16;
    return {p, p + b.chromaWidth + 32};
}

// What a published v promises readers: luma lines up to 16 v + 27 and chroma lines up to
// 8 v + 13, with their borders and the border above the picture, already hold what the
// complete picture holds.
TEST(FinishMacroblockRow, PublishedLinesAlreadyHoldTheirFinalSamples) {
    ProgressPicture whole(3, 6, 74);
    whole.CompleteAll();
    ProgressPicture p(3, 6, 74);
    const PictureBuffer& want = whole.d.pic;
    const PictureBuffer& b = p.d.pic;
    for (uint32_t r = 1; r < 6; ++r) {
        ASSERT_EQ(FinishMacroblockRow(p.lf(), &p.pic, r, false), Status::kOk);
        const int32_t v = p.progress();
        for (int32_t y = -20; y < 16 * (v + 1) + kFinalLinesBeyondRow; ++y) {
            ASSERT_EQ(LumaLine(b, y), LumaLine(want, y)) << "row " << r << " luma line " << y;
        }
        for (int32_t y = -8; y < 8 * (v + 1) + kFinalLinesBeyondRow / 2; ++y) {
            ASSERT_EQ(ChromaLine(b, y), ChromaLine(want, y)) << "row " << r << " chroma " << y;
        }
    }
}

TEST(FinishMacroblockRow, OneRowPictureCompletesOnlyAtTheEnd) {
    ProgressPicture p(3, 1, 72);
    ASSERT_EQ(FinishMacroblockRow(p.lf(), &p.pic, 1, true), Status::kOk);
    EXPECT_EQ(p.progress(), kRowsComplete);
    const PictureBuffer& b = p.d.pic;
    const std::vector<uint8_t> top = LumaLine(b, 0), bottom = LumaLine(b, 15);
    EXPECT_EQ(top[0], b.lumaOrigin[0]);
    EXPECT_EQ(top.back(), b.lumaOrigin[b.width - 1]);
    for (int32_t k = 1; k <= 20; ++k) {
        EXPECT_EQ(LumaLine(b, -k), top) << k;
        EXPECT_EQ(LumaLine(b, 15 + k), bottom) << k;
    }
}

TEST(FinishMacroblockRow, NonReferencePictureIsPublishedWithoutBorders) {
    ProgressPicture p(2, 2, 73, /*reference=*/false);
    const PictureBuffer& b = p.d.pic;
    std::memset(b.lumaOrigin - 20 * static_cast<ptrdiff_t>(b.lumaStride) - 32, 7,
                20 * b.lumaStride);
    b.lumaOrigin[-1] = 7;
    p.CompleteAll();
    EXPECT_EQ(p.progress(), kRowsComplete);
    EXPECT_EQ(LumaLine(b, -1), std::vector<uint8_t>(b.width + 64, 7));
    EXPECT_EQ(b.lumaOrigin[-1], 7);
}

TEST(FillReferenceBorderRows, BottomFieldFillsOnlyItsOwnLines) {
    ProgressPicture p(2, 2, 74);
    PictureBuffer& b = p.pic.pictureBuffer;
    // The bottom field of the 32-line frame store: 16 lines, every other frame line.
    p.pic.fieldFlag = 1;
    b.bottomField = 1;
    b.height = 16;
    b.chromaHeight = 8;
    const std::vector<uint8_t> evenBefore = LumaLine(b, 0);
    const std::vector<uint8_t> aboveBefore = LumaLine(b, -2);
    FillReferenceBorderRows(&p.pic, 0, 1);
    EXPECT_EQ(LumaLine(b, 0), evenBefore);  // top-field line untouched
    EXPECT_EQ(LumaLine(b, -2), aboveBefore);
    const std::vector<uint8_t> own = LumaLine(b, 1);
    EXPECT_EQ(own[0], b.lumaOrigin[b.lumaStride]);
    EXPECT_EQ(own.back(), b.lumaOrigin[b.lumaStride + b.width - 1]);
    for (int32_t k = 1; k <= 20; ++k) EXPECT_EQ(LumaLine(b, 1 - 2 * k), own) << k;
}

}  // namespace
}  // namespace zx::test
