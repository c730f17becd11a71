// Source converters: gamma tables, ARGB to 4:2:0, and planar 4:2:0 to '2vuy' read back by the
// library's row-pair importer.
#include "encoder/source_convert.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/picture_buffer.h"
#include "base/picture_import.h"

namespace zx {
namespace {

class SourceConvertTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RgbToYuvTablesCreate(&t_), Status::kOk); }
    void TearDown() override { RgbToYuvTablesFree(t_); }
    RgbToYuvTables* t_ = nullptr;
};

TEST_F(SourceConvertTest, GammaTables) {
    EXPECT_EQ(RgbToYuvTablesCreate(nullptr), Status::kParam);
    EXPECT_EQ(BuildGammaTables(144179, nullptr, t_->gamma10), Status::kParam);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t_->gamma8[i], i);
    for (int i = 0; i < 1024; ++i) EXPECT_EQ(t_->gamma10[i], i);
    // A low gamma lifts the table; its last entries stay inside the 1024-entry coefficient
    // tables they index.
    ASSERT_EQ(BuildGammaTables(65536, t_->gamma8, t_->gamma10), Status::kOk);
    EXPECT_EQ(t_->gamma8[255], 255);
    EXPECT_EQ(t_->gamma10[1023], 1023);
    EXPECT_GT(t_->gamma8[64], 64);
}

TEST_F(SourceConvertTest, WhiteBlackAndAnOddColumn) {
    // 3 x 2 pixels: white, black, and a blue pixel in the odd column that pairs with itself.
    const uint8_t argb[] = {0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 255,
                            0, 255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 255};
    uint8_t y[4 * 2] = {}, cb[2] = {}, cr[2] = {};
    const uint32_t w = 3, h = 2;
    ConvertArgb32ToYuv420(argb, y, cb, cr, &w, &h, 4, 2, 12, t_);
    EXPECT_EQ(y[0], 234);  // the truncated coefficients sum to 254
    EXPECT_EQ(cb[0], 128);
    EXPECT_EQ(cr[0], 128);
    EXPECT_GT(cb[1], 200);  // blue
    // Black.
    const uint8_t black[16] = {};
    const uint32_t two = 2;
    ConvertArgb32ToYuv420(black, y, cb, cr, &two, &two, 2, 2, 8, t_);
    EXPECT_EQ(y[0], 16);
    EXPECT_EQ(cb[0], 128);
    EXPECT_EQ(cr[0], 128);
    // Saturated blue under a low gamma stays inside the range table.
    ASSERT_EQ(BuildGammaTables(30000, t_->gamma8, t_->gamma10), Status::kOk);
    const uint8_t blue[16] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    ConvertArgb32ToYuv420(blue, y, cb, cr, &two, &two, 2, 2, 8, t_);
    EXPECT_EQ(cb[0], 240);
}

TEST(UyvyTest, RowPairImportGivesThePlanarPictureBack) {
    std::mt19937 rng(7);
    for (const uint32_t w : {16u, 48u, 352u}) {
        const uint32_t h = w == 352 ? 288 : 32;
        std::vector<uint8_t> planar(w * h * 3 / 2);
        for (uint8_t& v : planar) v = static_cast<uint8_t>(rng());
        const uint32_t rowBytes = 2 * w;
        std::vector<uint8_t> packed(static_cast<size_t>(rowBytes) * h, 0xEE);
        Yuv420ToUyvy(planar.data(), w, h, packed.data(), rowBytes);
        // The second row of each pair carries no chroma.
        EXPECT_EQ(packed[rowBytes], 0xEE);
        PictureBuffer pic{};
        ASSERT_EQ(AllocPictureBuffer(w, h, &pic, kStructureEncoder), Status::kOk);
        ImportPictureRowPairs(&pic, packed.data(), rowBytes, h, w);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(pic.lumaOrigin[y * pic.lumaStride + x], planar[y * w + x])
                    << x << "," << y;
        const uint8_t* cbPlane = planar.data() + w * h;
        const uint8_t* crPlane = cbPlane + w * h / 4;
        for (uint32_t y = 0; y < h / 2; ++y) {
            for (uint32_t x = 0; x < w / 2; ++x) {
                ASSERT_EQ(pic.chromaOrigin[y * pic.chromaStride + 2 * x], cbPlane[y * w / 2 + x]);
                ASSERT_EQ(pic.chromaOrigin[y * pic.chromaStride + 2 * x + 1],
                          crPlane[y * w / 2 + x]);
            }
        }
        FreePictureBuffer(&pic);
    }
}

}  // namespace
}  // namespace zx
