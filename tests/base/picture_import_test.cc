// Picture import from packed 4:2:2 and planar 4:2:0 sources, luma-plane import and export, and
// whole-picture copies.
#include "base/picture_import.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "base/picture_buffer.h"

namespace zx {
namespace {

class ImportTest : public ::testing::Test {
protected:
    // ASSERT leaves only this helper, so a test carries on after a failed allocation.
    void Alloc(uint32_t w, uint32_t h) {
        ASSERT_EQ(AllocPictureBuffer(w, h, &pic_, kStructureEncoder), Status::kOk);
    }
    void TearDown() override { FreePictureBuffer(&pic_); }
    // The row comes first here, then the byte position within the row. For chroma, even positions
    // are Cb and odd ones Cr.
    uint8_t Y(uint32_t r, uint32_t x) const { return pic_.lumaOrigin[r * pic_.lumaStride + x]; }
    uint8_t C(uint32_t r, uint32_t x) const { return pic_.chromaOrigin[r * pic_.chromaStride + x]; }
    PictureBuffer pic_{};
};

TEST_F(ImportTest, RowPairsTakeLumaOfBothRowsAndChromaOfTheUpper) {
    Alloc(16, 16);
    // 4 x 2 pixels: Cb, Y0, Cr, Y1 per pair.
    const uint8_t src[2][8] = {{10, 1, 20, 2, 30, 3, 40, 4}, {50, 5, 60, 6, 70, 7, 80, 8}};
    // The source has 8 bytes per row for 4 pixels. Chroma bytes 50, 60, 70 and 80 of the lower row
    // must not reach the picture, since one chroma row serves both luma rows.
    ImportPictureRowPairs(&pic_, &src[0][0], 8, 2, 4);
    for (uint32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(Y(0, x), x + 1);
        EXPECT_EQ(Y(1, x), x + 5);
    }
    EXPECT_EQ(C(0, 0), 10);
    EXPECT_EQ(C(0, 1), 20);
    EXPECT_EQ(C(0, 2), 30);
    EXPECT_EQ(C(0, 3), 40);
}

TEST_F(ImportTest, PlanarSourceInterleavesCbAndCr) {
    Alloc(16, 16);
    std::vector<uint8_t> src(16 * 16 * 3 / 2);
    std::iota(src.begin(), src.end(), 0);  // wraps at 256: Cb starts at byte 256, Cr at 320
    ImportPictureRows(&pic_, src.data(), 16, 16, 16);
    EXPECT_EQ(Y(0, 0), 0);
    EXPECT_EQ(Y(15, 15), 255);
    EXPECT_EQ(C(0, 0), src[256]);
    EXPECT_EQ(C(0, 1), src[320]);
    // Row 7, pair 7 is the last sample of each 8 x 8 chroma plane: source bytes 319 and 383, with
    // values 63 and 127.
    EXPECT_EQ(C(7, 14), src[256 + 7 * 8 + 7]);
    EXPECT_EQ(C(7, 15), src[320 + 7 * 8 + 7]);
}

TEST_F(ImportTest, OddRowCountImportsTheLastUpperRowOnly) {
    Alloc(16, 16);
    std::vector<uint8_t> src(3 * 32, 9);  // three rows only: the lower partner of row 2 is absent
    // Row 3 is marked with 77 so that a write to the missing partner row would be seen.
    std::memset(pic_.lumaOrigin + 3 * pic_.lumaStride, 77, 16);
    ImportPictureRowPairs(&pic_, src.data(), 32, 3, 16);
    EXPECT_EQ(Y(2, 0), 9);
    EXPECT_EQ(Y(3, 0), 77);
}

TEST_F(ImportTest, LumaPlaneRoundTripAndWholePictureCopy) {
    Alloc(1920, 1080);
    std::vector<uint8_t> alpha(1920 * 1080);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = static_cast<uint8_t>(i * 7);
    const SourcePlaneDesc plane{alpha.data(), 1920, 1920, 1080};
    ImportLumaPlane(&pic_, &plane, pic_.lumaStride);
    // Room for 1090 rows, prefilled with 0xEE, shows where the export stops: it covers the aligned
    // height, not just the 1080 source rows.
    std::vector<uint8_t> out(1920 * 1090, 0xEE);
    uint8_t* dst[1] = {out.data()};
    ExportLumaPlane(&pic_, dst, 1920, 0);
    EXPECT_TRUE(std::equal(alpha.begin(), alpha.end(), out.begin()));
    EXPECT_NE(out[1920 * 1087], 0xEE);  // 1088 aligned rows are written
    EXPECT_EQ(out[1920 * 1088], 0xEE);

    PictureBuffer copy{};
    ASSERT_EQ(AllocPictureBuffer(1920, 1080, &copy, kStructureEncoder), Status::kOk);
    // Chroma row 543 lies below the 540 visible rows, so finding this byte in the copy proves that
    // the copy takes in the alignment padding.
    pic_.chromaOrigin[543 * pic_.chromaStride + 1919] = 42;
    CopyPictureSamples(&copy, &pic_, 0);
    EXPECT_EQ(copy.lumaOrigin[1079 * copy.lumaStride + 1919], Y(1079, 1919));
    EXPECT_EQ(copy.chromaOrigin[543 * copy.chromaStride + 1919], 42);
    FreePictureBuffer(&copy);
}

}  // namespace
}  // namespace zx
