// Packed 4:2:2 output: layout, row pairing, the luma table, the dither walk and the entry
// points' region, field and form choices.
#include "base/output_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "base/picture_buffer.h"

namespace zx {
namespace {

// Random source planes in the layout the converters read: one byte per luma sample and interleaved
// Cb and Cr bytes. The two strides differ from each other and from the width, so a converter that
// mixes them up reads wrong samples. The vectors are sized from the strides, which works because
// the strides are declared, and so initialised, first.
struct Planes {
    uint32_t width, rows, lumaStride, chromaStride;
    std::vector<uint8_t> luma, chroma;
    Planes(uint32_t w, uint32_t r, uint32_t seed)
        : width(w),
          rows(r),
          lumaStride(w + 16),
          chromaStride(w + 32),
          luma(static_cast<size_t>(lumaStride) * r),
          chroma(static_cast<size_t>(chromaStride) * r) {
        std::mt19937 rng(seed);
        for (auto& v : luma) v = static_cast<uint8_t>(rng());
        for (auto& v : chroma) v = static_cast<uint8_t>(rng());
    }
};

// Turns a pattern byte into the amount to add: 0 gives 0, 1 gives 1 - 0 = +1, and 2 gives 0 - 1 =
// -1.
int Offset(uint8_t d) { return (d & 1) - (d >> 1); }
uint8_t Clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The conversion written from the block rule of the dither (whole 16-pixel blocks only).
std::vector<uint8_t> Reference(const Planes& p, uint32_t rows, const uint8_t* lut, bool dither,
                               uint32_t dstStride) {
    // The fill stays visible in the gap between the end of a row and the stride, so comparing
    // whole buffers also catches writes past the row.
    std::vector<uint8_t> out(static_cast<size_t>(dstStride) * rows, 0xEE);
    // Only the first row pair takes its index straight from a seed. With seed 1340 the walk starts
    // at pattern byte 1340; later pairs depend on the samples before them.
    uint32_t index = DitherRowSeeds[0] & 0xFFF;
    for (uint32_t rp = 0; rp < rows / 2; ++rp) {
        // The sum begins with the seed of the row pair that follows, because it becomes that
        // pair's index. The seeds repeat after 32 row pairs.
        uint32_t sum = DitherRowSeeds[(rp + 1) % 32];
        for (uint32_t i = 0; i < p.width / 2; ++i) {
            uint8_t y[2][2];
            for (int r = 0; r < 2; ++r) {
                for (int k = 0; k < 2; ++k) {
                    const uint8_t v = p.luma[(2 * rp + r) * p.lumaStride + 2 * i + k];
                    y[r][k] = lut ? lut[v] : v;
                }
            }
            uint8_t cb = p.chroma[rp * p.chromaStride + 2 * i];
            uint8_t cr = p.chroma[rp * p.chromaStride + 2 * i + 1];
            // Must come after the table lookup and before the dither: the next index depends on
            // mapped but undithered samples. Each row's two luma bytes and the Cb/Cr pair count as
            // 16-bit words, low byte first. Overflow does no harm, as only the low 12 bits are
            // kept.
            sum += y[0][0] + 256u * y[0][1] + y[1][0] + 256u * y[1][1] + cb + 256u * cr;
            if (dither) {
                const uint32_t j = i % 8;
                // Sixteen pixels use 48 pattern bytes: 16 for the upper luma row, 16 for the lower
                // and 16 for chroma. Only the block's start wraps at 4096, so a block starting at
                // 4095 reads on to byte 4142, which the 48 repeated bytes at the table's end make
                // valid.
                const uint8_t* pat = DitherPattern.data() + ((index + 48 * (i / 8)) & 0xFFF);
                for (int r = 0; r < 2; ++r) {
                    for (int k = 0; k < 2; ++k) {
                        y[r][k] = Clip(y[r][k] + Offset(pat[16 * r + 2 * j + k]));
                    }
                }
                cb = Clip(cb + Offset(pat[32 + 2 * j]));
                cr = Clip(cr + Offset(pat[33 + 2 * j]));
            }
            // Both output rows get the same Cb and Cr, dithered once, since 4:2:0 has one chroma
            // row for two luma rows.
            for (int r = 0; r < 2; ++r) {
                uint8_t* d = &out[(2 * rp + r) * dstStride + 4 * i];
                d[0] = cb;
                d[1] = y[r][0];
                d[2] = cr;
                d[3] = y[r][1];
            }
        }
        index = sum & 0xFFF;
    }
    return out;
}

TEST(DitherTables, PatternHasItsCountsFirstBlockAndRepeat) {
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < 4096; ++i) ++counts[DitherPattern[i]];
    // The three counts add up to 4096, so the pattern holds no other value in its main part.
    EXPECT_EQ(counts[0], 1362);
    EXPECT_EQ(counts[1], 1394);
    EXPECT_EQ(counts[2], 1340);
    const uint8_t first[16] = {1, 0, 2, 1, 0, 0, 2, 0, 1, 1, 0, 2, 2, 0, 2, 1};
    const uint8_t chroma[16] = {2, 1, 0, 1, 2, 0, 0, 1, 1, 1, 0, 0, 2, 2, 0, 0};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(DitherPattern[i], first[i]);
        EXPECT_EQ(DitherPattern[32 + i], chroma[i]);
    }
    // The repeat lets a 48-byte block start near the end of the pattern without wrapping inside
    // the block.
    for (int i = 0; i < 48; ++i) EXPECT_EQ(DitherPattern[4096 + i], DitherPattern[i]);
    EXPECT_EQ(DitherRowSeeds[0], 1340u);
    EXPECT_EQ(DitherRowSeeds[31], 2388u);
}

TEST(ConvertToPacked422, LayoutAndRowPairs) {
    Planes p(4, 3, 1);
    // Four pixels make two pairs of 4 bytes, so a packed row fills its 8-byte stride exactly and
    // an overrun would land in the next row.
    std::vector<uint8_t> out(3 * 8, 0xEE);
    ConvertToPacked422Plain(p.luma.data(), p.chroma.data(), 4, 0, 3, p.lumaStride, p.chromaStride,
                            out.data(), 8);
    for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < 2; ++i) {
            // The chroma index has no row term: rows 0 and 1 form one pair and share chroma row 0.
            EXPECT_EQ(out[r * 8 + 4 * i], p.chroma[2 * i]);
            EXPECT_EQ(out[r * 8 + 4 * i + 1], p.luma[r * p.lumaStride + 2 * i]);
            EXPECT_EQ(out[r * 8 + 4 * i + 2], p.chroma[2 * i + 1]);
            EXPECT_EQ(out[r * 8 + 4 * i + 3], p.luma[r * p.lumaStride + 2 * i + 1]);
        }
    }
    // The odd third row is not converted.
    for (int i = 16; i < 24; ++i) EXPECT_EQ(out[i], 0xEE);
    // A single row makes no pair, so the call must leave the destination untouched.
    std::vector<uint8_t> one(8, 0xEE);
    ConvertToPacked422Plain(p.luma.data(), p.chroma.data(), 4, 0, 1, p.lumaStride, p.chromaStride,
                            one.data(), 8);
    EXPECT_EQ(one, std::vector<uint8_t>(8, 0xEE));
}

TEST(ConvertToPacked422, PlainFormsMatchTheBlockRule) {
    std::vector<uint8_t> lut(256);
    // An inverting table shows the order of the steps: mapping after the dither would turn each +1
    // into -1.
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(255 - i);
    // The widths are whole blocks (1, 4 and 11 of them), as the reference needs. Twelve rows give
    // six row pairs, so an error in carrying the index forward reaches later rows.
    for (const uint32_t width : {16u, 64u, 176u}) {
        Planes p(width, 12, width);
        const uint32_t ds = 2 * width + 8;
        for (const bool dither : {false, true}) {
            for (const bool table : {false, true}) {
                std::vector<uint8_t> out(static_cast<size_t>(ds) * 12, 0xEE);
                const uint8_t* l = p.luma.data();
                const uint8_t* c = p.chroma.data();
                if (dither && table) {
                    ConvertToPacked422DitherLutPlain(l, c, width, 0, 12, p.lumaStride,
                                                     p.chromaStride, out.data(), ds, lut.data());
                } else if (dither) {
                    ConvertToPacked422DitherPlain(l, c, width, 0, 12, p.lumaStride, p.chromaStride,
                                                  out.data(), ds);
                } else if (table) {
                    ConvertToPacked422LutPlain(l, c, width, 0, 12, p.lumaStride, p.chromaStride,
                                               out.data(), ds, lut.data());
                } else {
                    ConvertToPacked422Plain(l, c, width, 0, 12, p.lumaStride, p.chromaStride,
                                            out.data(), ds);
                }
                EXPECT_EQ(out, Reference(p, 12, table ? lut.data() : nullptr, dither, ds))
                    << "width " << width << " dither " << dither << " table " << table;
            }
        }
    }
}

TEST(ConvertToPacked422, DitherClipsAtTheEnds) {
    for (const uint8_t v : {uint8_t{0}, uint8_t{255}}) {
        // Flat planes at the two ends of the range: stored without clipping, 255 + 1 would wrap to
        // 0 and 0 - 1 to 255.
        Planes p(64, 4, 0);
        std::fill(p.luma.begin(), p.luma.end(), v);
        std::fill(p.chroma.begin(), p.chroma.end(), v);
        std::vector<uint8_t> out(128 * 4);
        ConvertToPacked422DitherPlain(p.luma.data(), p.chroma.data(), 64, 0, 4, p.lumaStride,
                                      p.chromaStride, out.data(), 128);
        EXPECT_EQ(out, Reference(p, 4, nullptr, true, 128));
        // The first pattern byte is 1 (+1): 255 stays 255; byte 2 is 2 (-1): 0 stays 0.
        EXPECT_EQ(out[1], v == 255 ? 255 : 1);
        EXPECT_EQ(out[3], v);
    }
}

TEST(ConvertToPacked422, DitherOfARowPairFollowsThePreviousRowPair) {
    Planes p(32, 4, 7);
    std::vector<uint8_t> a(64 * 4), b(64 * 4);
    ConvertToPacked422DitherPlain(p.luma.data(), p.chroma.data(), 32, 0, 4, p.lumaStride,
                                  p.chromaStride, a.data(), 64);
    p.luma[4] ^= 0x40;  // a Y0 sample of the first row pair: the next index moves by 0x40
    ConvertToPacked422DitherPlain(p.luma.data(), p.chroma.data(), 32, 0, 4, p.lumaStride,
                                  p.chromaStride, b.data(), 64);
    // Byte 128 is the start of the second row pair (2 rows of 64 bytes). Its source samples are
    // the same in both runs, so a difference there can come only from the carried index.
    EXPECT_FALSE(std::equal(a.begin() + 128, a.end(), b.begin() + 128));
    EXPECT_EQ(b, Reference(p, 4, nullptr, true, 64));
}

TEST(ConvertToPacked422, PlainWalkOfAPartialRowPlacesBlocksFromTheEnd) {
    // Ten pairs: pairs 0 and 1 start the walk, pairs 2 to 9 form the next 48-byte block.
    Planes p(20, 2, 3);
    // With every sample at 100, far from both clipping ends, each output byte minus 100 is the
    // dither offset itself.
    std::fill(p.luma.begin(), p.luma.end(), 100);
    std::fill(p.chroma.begin(), p.chroma.end(), 100);
    std::vector<uint8_t> out(40 * 2);
    ConvertToPacked422DitherPlain(p.luma.data(), p.chroma.data(), 20, 0, 2, p.lumaStride,
                                  p.chromaStride, out.data(), 40);
    const uint32_t start = 1340;
    // The index moves 2 per pair and 32 more where eight pairs are left, giving 1340, 1342, then
    // 1376 to 1390. A walk counting blocks from the row's start would jump only before pair 8 and
    // read 1344 for pair 2.
    const uint32_t idx[10] = {start,      start + 2,  start + 36, start + 38, start + 40,
                              start + 42, start + 44, start + 46, start + 48, start + 50};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(out[4 * i + 1], 100 + Offset(DitherPattern[idx[i]])) << i;
        // The offset 17 is 16 for the lower luma row plus 1 for the second sample of the pair; 32
        // below reaches the Cb byte of the chroma part.
        EXPECT_EQ(out[40 + 4 * i + 3], 100 + Offset(DitherPattern[idx[i] + 17])) << i;
        EXPECT_EQ(out[4 * i], 100 + Offset(DitherPattern[idx[i] + 32])) << i;
    }
}

// Gives each test its own 64x32 frame of random samples, with 32 luma rows and 16 rows of
// interleaved chroma. Tests may change the picture's fields freely, since it is allocated again
// for the next one.
class OutputEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test reads planes that
        // were not allocated.
        ASSERT_EQ(AllocPictureBuffer(64, 32, &pic_, kStructureFrame), Status::kOk);
        std::mt19937 rng(5);
        for (uint32_t r = 0; r < 32; ++r) {
            for (uint32_t x = 0; x < 64; ++x) {
                pic_.lumaOrigin[r * pic_.lumaStride + x] = static_cast<uint8_t>(rng());
            }
        }
        for (uint32_t r = 0; r < 16; ++r) {
            for (uint32_t x = 0; x < 64; ++x) {
                pic_.chromaOrigin[r * pic_.chromaStride + x] = static_cast<uint8_t>(rng());
            }
        }
    }
    void TearDown() override { FreePictureBuffer(&pic_); }
    uint8_t Y(uint32_t r, uint32_t x) const { return pic_.lumaOrigin[r * pic_.lumaStride + x]; }
    // The column counts bytes: an even one is Cb, the odd one after it is Cr.
    uint8_t C(uint32_t r, uint32_t x) const { return pic_.chromaOrigin[r * pic_.chromaStride + x]; }
    PictureBuffer pic_{};
};

TEST_F(OutputEntryTest, CropsTheRegionAndMapsLuma) {
    std::vector<uint8_t> lut(256);
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(i / 2);
    // A region 20 wide and 6 high, starting at column 4 and row 2. Output row 5 therefore comes
    // from luma row 7 and chroma row 1 + 5 / 2 = 3.
    const OutputDesc desc{20, 6, 4, 2};
    std::vector<uint8_t> out(48 * 8, 0xEE);
    OutputPicturePacked422(&pic_, &desc, out.data(), 48, 0, 0, lut.data(), 0, 0);
    for (uint32_t r = 0; r < 6; ++r) {
        for (uint32_t i = 0; i < 10; ++i) {
            // Compared without the table: the lookup applies to luma only.
            ASSERT_EQ(out[r * 48 + 4 * i], C(1 + r / 2, 4 + 2 * i));
            ASSERT_EQ(out[r * 48 + 4 * i + 1], lut[Y(2 + r, 4 + 2 * i)]);
            ASSERT_EQ(out[r * 48 + 4 * i + 3], lut[Y(2 + r, 5 + 2 * i)]);
        }
        EXPECT_EQ(out[r * 48 + 40], 0xEE);  // width 20 ends at byte 40
    }
    EXPECT_EQ(out[6 * 48], 0xEE);
}

TEST_F(OutputEntryTest, BottomFieldGoesToOddRows) {
    // Presents the frame's memory as its bottom field, 16 rows high. The plane origins are still
    // those of the frame, so the entry point has to find the odd rows itself.
    pic_.fieldView = 1;
    pic_.decoderOwned = 1;
    pic_.bottomField = 1;
    pic_.alignedHeight = 16;
    const OutputDesc desc{64, 16, 0, 0};
    std::vector<uint8_t> out(128 * 32, 0xEE);
    OutputPicturePacked422Dither(&pic_, &desc, out.data(), 128, 0, 0, nullptr, 0, 1);
    for (uint32_t r = 0; r < 32; ++r) {
        if (r % 2 == 0) {
            // Even rows belong to the other field and must keep their old content.
            EXPECT_EQ(out[r * 128 + 5], 0xEE) << r;
        } else {
            // Field row (r - 1) / 2 is frame row r; dithering moves a sample by at most 1.
            EXPECT_LE(std::abs(out[r * 128 + 1] - Y(r, 0)), 1) << r;
        }
    }
}

TEST_F(OutputEntryTest, EveryFormGivesTheSameBytes) {
    // Aligned destinations take the SSE2 converters when the switch is on, a misaligned one the
    // plain converters; both give the same picture.
    const OutputDesc desc{64, 32, 0, 0};
    // The switch is global, so it is put back at the end for later tests. The checks in between
    // are EXPECT, not ASSERT, because an early return would skip that.
    const int32_t saved = UseSimdKernels;
    UseSimdKernels = 1;
    std::vector<uint8_t> lut(256);
    // The XOR maps every value to a different one, so a wrong lookup cannot give the right byte by
    // chance.
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(i ^ 0x55);
    for (const bool dither : {false, true}) {
        for (const uint8_t* table :
             {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(lut.data())}) {
            // The 16 spare bytes give the picture room to start one byte in, which is what makes
            // the second destination misaligned.
            alignas(16) static uint8_t a[128 * 32 + 16], b[128 * 32 + 16];
            const auto run = dither ? OutputPicturePacked422Dither : OutputPicturePacked422;
            run(&pic_, &desc, a, 128, 0, 0, table, 0, 0);
            run(&pic_, &desc, b + 1, 128, 0, 0, table, 0, 0);
            EXPECT_TRUE(std::equal(a, a + 128 * 32, b + 1)) << dither;
        }
    }
    UseSimdKernels = saved;
}

TEST_F(OutputEntryTest, PlanarFormHoldsThePackedSamples) {
    // Cropped and whole regions, plain and dithered (SSE2 and plain walks): the planar rows are
    // the packed picture's luma, and its chroma from every other row, with nothing written past
    // the region's bytes.
    const int32_t saved = UseSimdKernels;
    for (const int32_t simd : {0, 1})
        for (const bool dither : {false, true})
            for (const OutputDesc desc :
                 {OutputDesc{64, 32, 0, 0}, OutputDesc{34, 10, 6, 4}, OutputDesc{48, 20, 16, 2}}) {
                SCOPED_TRACE(testing::Message() << "simd " << simd << " dither " << dither);
                UseSimdKernels = simd;
                std::vector<uint8_t> packed(128 * 32, 0xEE);
                (dither ? OutputPicturePacked422Dither : OutputPicturePacked422)(
                    &pic_, &desc, packed.data(), 128, 0, 0, nullptr, 0, 0);
                const size_t w = desc.visibleWidth, h = desc.visibleHeight;
                // Luma takes w * h bytes and the two chroma planes a quarter of that each: 34x10
                // needs 510 bytes. The 16 bytes after them are a guard.
                std::vector<uint8_t> planar(w * h * 3 / 2 + 16, 0xEE);
                (dither ? OutputPicturePlanar420Dither : OutputPicturePlanar420)(&pic_, &desc,
                                                                                 planar.data());
                std::vector<uint8_t> expected;
                for (size_t r = 0; r < h; ++r)
                    for (size_t x = 0; x < w; ++x) expected.push_back(packed[r * 128 + 2 * x + 1]);
                // Byte 0 of each packed group is Cb and byte 2 is Cr, so the whole Cb plane comes
                // first and then the whole Cr plane.
                for (const size_t plane : {size_t{0}, size_t{2}})
                    for (size_t r = 0; r < h; r += 2)
                        for (size_t x = 0; x < w / 2; ++x)
                            expected.push_back(packed[r * 128 + 4 * x + plane]);
                // Extends the expected bytes with the fill value, so the comparison below covers
                // the guard too.
                expected.resize(planar.size(), 0xEE);
                EXPECT_EQ(planar, expected) << desc.visibleWidth;
            }
    UseSimdKernels = saved;
}

}  // namespace
}  // namespace zx
