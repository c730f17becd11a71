#include "base/concealment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/picture_buffer.h"
#include "base/rounding.h"

namespace zx {
namespace {

struct Pic {
    PictureBuffer b{};
    Pic(uint32_t w, uint32_t h, uint8_t fill = 0) {
        EXPECT_EQ(AllocPictureBuffer(w, h, &b, kStructureFrame), Status::kOk);
        std::memset(b.buffer, fill, b.bufferSize);
    }
    ~Pic() { FreePictureBuffer(&b); }
    uint8_t& Y(uint32_t x, uint32_t y) { return b.lumaOrigin[y * b.lumaStride + x]; }
    uint8_t& C(uint32_t x, uint32_t y) { return b.chromaOrigin[y * b.chromaStride + x]; }
    // Every luma and chroma byte of macroblock (column, row) equals v.
    bool MbIs(uint32_t col, uint32_t row, uint8_t v) {
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                if (Y(col * 16 + x, row * 16 + y) != v) return false;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                if (C(col * 16 + x, row * 8 + y) != v) return false;
        return true;
    }
};

TEST(Concealment, GreyRunCoversExactlyItsMacroblocks) {
    Pic p(64, 48, 3);  // four columns, three rows
    ConcealMbRunGrey(5, 7, 4, &p.b);
    for (uint32_t row = 0; row < 3; ++row) {
        for (uint32_t col = 0; col < 4; ++col) {
            const bool painted = row == 1 && col >= 1;
            EXPECT_TRUE(p.MbIs(col, row, painted ? 128 : 3)) << col << "," << row;
        }
    }
    EXPECT_EQ(p.b.lumaOrigin[-1], 3);
}

TEST(Concealment, RunsOutsideThePictureAreSkipped) {
    Pic p(32, 32, 3);
    std::vector<uint8_t> before(p.b.buffer, p.b.buffer + p.b.bufferSize);
    ConcealMbRunGrey(3, 2, 2, &p.b);    // empty run
    ConcealMbRunGrey(-5, -1, 2, &p.b);  // negative addresses
    ConcealMbRunGrey(4, 100, 2, &p.b);  // below the last row
    ConcealMbRunGrey(0, 10, 0, &p.b);   // no width
    ConcealMbRunGrey(0, 0, -3, &p.b);
    ConcealMbRunGrey(2147483600, 2147483647, 1, &p.b);  // far outside: returns at once
    ConcealMbRunCopy(-2147483647 - 1, -1, 2, &p.b, &p.b);
    EXPECT_EQ(std::memcmp(before.data(), p.b.buffer, p.b.bufferSize), 0);
    ConcealMbRunGrey(1, 1, 4, &p.b);  // column 1 of a run four wide lies inside, 2 and 3 not
    EXPECT_TRUE(p.MbIs(1, 0, 128));
    ConcealMbRunGrey(2, 3, 4, &p.b);
    EXPECT_TRUE(p.MbIs(0, 1, 3));
}

// A field of a decoder's frame store (a field picture, or a frame in a field view) is concealed
// on its own lines: the copy reads the source field's lines and writes the destination field's,
// and the other field of each store keeps its samples.
TEST(Concealment, FieldViewsTakeEveryOtherLineOfTheirParity) {
    Pic from(32, 64);
    Pic to(32, 64, 5);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 32; ++x) from.Y(x, y) = static_cast<uint8_t>(y);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) from.C(x, y) = static_cast<uint8_t>(100 + y);
    const auto fieldView = [](PictureBuffer& b, uint8_t bottom) {
        b.fieldView = b.decoderOwned = 1;
        b.bottomField = bottom;
        b.alignedHeight /= 2;
        b.chromaAlignedHeight /= 2;
    };
    fieldView(from.b, 0);
    fieldView(to.b, 1);
    ConcealMbRunCopy(1, 3, 2, &from.b, &to.b);  // field macroblocks 1 to 3: frame lines 0-63
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            const uint32_t fieldMb = (y / 2) / 16 * 2 + x / 16;
            const bool copied = (y & 1) && fieldMb >= 1;
            // Bottom line y = 2k + 1 takes the top field's line k of the same field row: 2k.
            ASSERT_EQ(to.Y(x, y), copied ? y - 1 : 5) << x << "," << y;
        }
    }
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t x = 0; x < 32; ++x) {
            const bool copied = (y & 1) && ((y / 2) / 8 * 2 + x / 16) >= 1;
            ASSERT_EQ(to.C(x, y), copied ? 100 + y - 1 : 5) << x << "," << y;
        }
    }
    // Grey over a top field: its lines only.
    Pic grey(32, 32, 9);
    fieldView(grey.b, 0);
    ConcealMbRunGrey(0, 1, 2, &grey.b);
    for (uint32_t y = 0; y < 32; ++y) EXPECT_EQ(grey.Y(7, y), (y & 1) ? 9 : 128) << y;
}

// A source of the other structure is read in the destination's: a frame takes each line of a
// field twice (whatever the store's other lines hold), a field its own parity's lines of a
// frame; a macroblock the source does not have is grey, never left as the memory was.
TEST(Concealment, SourcesOfTheOtherStructureAreReadInTheDestinations) {
    Pic field(32, 64);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 32; ++x) field.Y(x, y) = static_cast<uint8_t>(y);
    field.b.fieldView = field.b.decoderOwned = 1;
    field.b.bottomField = 1;
    field.b.alignedHeight = 16;  // a field of 16 lines: frame rows 2 and 3 lie beyond it
    Pic frame(32, 64, 5);
    frame.b.decoderOwned = 1;
    ConcealMbRunCopy(0, 7, 2, &field.b, &frame.b);
    for (uint32_t y = 0; y < 64; ++y) {
        // Frame line y reads the bottom field's line y / 2: store line 2 (y / 2) + 1.
        ASSERT_EQ(frame.Y(3, y), y < 32 ? 2 * (y / 2) + 1 : 128) << y;
    }
    Pic bottom(32, 64, 5);
    bottom.b.fieldView = bottom.b.decoderOwned = 1;
    bottom.b.bottomField = 1;
    bottom.b.alignedHeight = 32;
    Pic source(32, 64);
    source.b.decoderOwned = 1;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 32; ++x) source.Y(x, y) = static_cast<uint8_t>(y);
    ConcealMbRunCopy(0, 3, 2, &source.b, &bottom.b);
    for (uint32_t y = 0; y < 64; ++y) ASSERT_EQ(bottom.Y(20, y), (y & 1) ? y : 5) << y;
}

TEST(Concealment, CopyUsesEachPicturesOwnStrides) {
    Pic from(64, 32);
    Pic to(96, 32, 5);  // wider: another stride
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) from.Y(x, y) = static_cast<uint8_t>(x + 3 * y);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 64; ++x) from.C(x, y) = static_cast<uint8_t>(200 - x - y);
    ConcealMbRunCopy(1, 2, 4, &from.b, &to.b);
    for (uint32_t y = 0; y < 16; ++y) {
        for (uint32_t x = 0; x < 96; ++x) {
            const bool copied = x >= 16 && x < 48;
            ASSERT_EQ(to.Y(x, y), copied ? from.Y(x, y) : 5) << x << "," << y;
        }
    }
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 96; ++x) {
            const bool copied = x >= 16 && x < 48;
            ASSERT_EQ(to.C(x, y), copied ? from.C(x, y) : 5) << x << "," << y;
        }
    }
    EXPECT_TRUE(to.MbIs(1, 1, 5));
    // Macroblock 5 of a six-wide run lies beyond the source's last column: grey, not left as
    // the memory was.
    ConcealMbRunCopy(5, 5, 6, &from.b, &to.b);
    EXPECT_TRUE(to.MbIs(5, 0, 128));
}

TEST(Concealment, FillPictureGreyLeavesTheMargins) {
    Pic p(40, 24, 3);  // aligned 48 x 32
    FillPictureGrey(&p.b);
    for (uint32_t y = 0; y < 32; ++y) {
        ASSERT_EQ(p.Y(0, y), 128);
        ASSERT_EQ(p.Y(47, y), 128);
        ASSERT_EQ(p.Y(48, y), 3);
    }
    for (uint32_t y = 0; y < 16; ++y) {
        ASSERT_EQ(p.C(47, y), 128);
        ASSERT_EQ(p.C(48, y), 3);
    }
    EXPECT_EQ(p.Y(0, 32), 3);
    EXPECT_EQ(p.C(0, 16), 3);
    EXPECT_EQ(p.b.lumaOrigin[-static_cast<int>(p.b.lumaStride)], 3);
}

TEST(Psnr, IdenticalAndKnownDifferentPlanes) {
    Pic a(64, 32, 100);
    Pic b(64, 32, 100);
    // Every plane gives 999; the combination passes through the 1/1024 rounding once more.
    EXPECT_EQ(ComputePicturePsnr(&a.b, &b.b), RoundTo1024th(999.0));
    EXPECT_NEAR(ComputePicturePsnr(&a.b, &b.b), 999.0, 1e-5);

    // Luma differs by 1 everywhere: 10 log10(65025) = 48.1308...
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) b.Y(x, y) = 101;
    const double y1 = RoundTo1024th(10.0 * std::log10(65025.0));
    EXPECT_NEAR(y1, 48.1308, 1e-3);
    EXPECT_EQ(ComputePicturePsnr(&a.b, &b.b), RoundTo1024th((4 * y1 + 999.0 + 999.0) / 6));

    // Cb differs by 2 in every pair, Cr in one byte of 512 by 16.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 64; x += 2) b.C(x, y) = 102;
    b.C(1, 0) = 116;
    const double cb = RoundTo1024th(10.0 * std::log10(65025.0 / 4));
    const double cr = RoundTo1024th(10.0 * std::log10(65025.0 * 512 / 256));
    EXPECT_EQ(ComputePicturePsnr(&a.b, &b.b), RoundTo1024th((4 * y1 + cb + cr) / 6));
    // The margins take no part.
    a.b.lumaOrigin[64] = 0;
    a.b.chromaOrigin[-1] = 0;
    EXPECT_EQ(ComputePicturePsnr(&a.b, &b.b), RoundTo1024th((4 * y1 + cb + cr) / 6));
}

TEST(Psnr, MaximalDifferenceOfALargePictureDoesNotWrap) {
    // 1920x1088 samples at 255^2 each sum to about 1.4e11: the PSNR is 0, not a wrapped value.
    Pic a(1920, 1088, 0);
    Pic b(1920, 1088, 255);
    EXPECT_EQ(ComputePicturePsnr(&a.b, &b.b), 0.0);
}

TEST(Psnr, StatisticsRestartAtFrameOneAndSplitByType) {
    Pic a(32, 32, 10);
    Pic b(32, 32, 10);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) b.Y(x, y) = 11;
    const double y1 = RoundTo1024th(10.0 * std::log10(65025.0));
    double combined = 0, ySum = 7, cbSum = 7, crSum = 7, pSum = 7, bSum = 7;
    uint32_t bits = 7, pBits = 7, bBits = 7;
    auto update = [&](uint8_t type, uint32_t codedBits, uint32_t frame) {
        UpdatePsnrStatistics(0, 0, type, codedBits, 0, 0, &a.b, &b.b, frame, &combined, &ySum,
                             &cbSum, &crSum, &bits, 0, &pSum, &pBits, 0, &bSum, &bBits);
    };
    update(2, 1000, 1);  // I: restarts every sum
    EXPECT_EQ(combined, RoundTo1024th((4 * y1 + 1998.0) / 6));
    EXPECT_EQ(ySum, y1);
    EXPECT_EQ(cbSum, RoundTo1024th(999.0));
    EXPECT_EQ(bits, 1000u);
    EXPECT_EQ(pSum, 0.0);
    EXPECT_EQ(pBits, 0u);
    EXPECT_EQ(bBits, 0u);
    update(5, 300, 2);  // P
    update(6, 200, 3);  // B
    update(1, 100, 4);  // B
    update(0, 50, 5);   // P
    EXPECT_EQ(bits, 1650u);
    EXPECT_EQ(pBits, 350u);
    EXPECT_EQ(bBits, 300u);
    EXPECT_NEAR(ySum, 5 * y1, 1e-2);
    EXPECT_NEAR(pSum, 2 * y1, 1e-2);
    EXPECT_NEAR(bSum, 2 * y1, 1e-2);
    update(2, 10, 1);
    EXPECT_EQ(bits, 10u);
    EXPECT_EQ(pSum, 0.0);
}

}  // namespace
}  // namespace zx
