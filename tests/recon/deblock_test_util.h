// Test scenes for the deblocking filter: a loop-filter context with motion records, masks and
// slices set up per macroblock, and random picture content.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/output_convert.h"
#include "base/picture_buffer.h"
#include "recon/deblock.h"

namespace zx::test {

// Builds a macroblock grid that starts all intra, overwrites parts of it by hand or at random, and
// can add a picture whose samples are then filtered. DeblockScene holds the context and motion
// data, RandomiseScene fills it through the same setters a test would call, and DriverScene adds
// the planes and computes the strengths in its constructor. FilteredByRectangles runs that chain
// to the end and returns the filtered bytes. The context and the motion set hold raw pointers into
// the scene, so scenes cannot be copied. Strengths reflect the records as they were when computed,
// so all setters must run first.
inline uint32_t TestSeed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    // Text that does not start with a number parses as 0, which is still a fixed seed; the
    // constant applies only when the variable is unset.
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 20261227u;
}

// A picture of cols x rows macroblocks: context, motion grid and per-macroblock records.
struct DeblockScene {
    LoopFilterContext ctx{};
    MbArenaSet motion{};
    // Sized once in the constructor and never resized, because grid and blockMotion keep raw
    // pointers into it.
    std::vector<PartitionRecord> records;  // 16 per macroblock
    // One pointer per macroblock, in GridIndex order: either the shared default record or the
    // first of the macroblock's own 16 records.
    std::vector<PartitionRecord*> grid;
    // Affects only the order of the motion grid; the per-macroblock arrays of ctx are addressed in
    // raster order either way.
    bool mbaff = false;

    DeblockScene(uint32_t cols, uint32_t rows, bool mbaffPicture = false) : mbaff(mbaffPicture) {
        EXPECT_EQ(LoopFilterCreate(&ctx, cols, rows), Status::kOk);
        records.assign(cols * rows * 16, PartitionRecord{});
        grid.assign(cols * rows, nullptr);
        for (int f = 0; f < 3; ++f) {
            motion.defaultRecords[f] = PartitionRecord{};
            // Reference index 32 marks a list as unused, the same value Motion and RandomMotion
            // give to a list they leave out.
            motion.defaultRecords[f].refIdxL0 = motion.defaultRecords[f].refIdxL1 = 32;
            motion.defaultRecords[f].shapeCode = kShapeCodeDefault;
            motion.defaultRecordByField[f] = &motion.defaultRecords[f];
        }
        // Taken after grid.assign, since the assignment allocates the storage this pointer refers
        // to.
        motion.motionGrid = grid.data();
        motion.mbCount = cols * rows;
        motion.mbWidth = cols;
        // All four slices get neutral settings, so a test can put any index from 0 to 3 in
        // mbSliceIndex without calling SetSlice first.
        for (uint32_t s = 0; s < 4; ++s) {
            EXPECT_EQ(StoreSliceFilterInfo(&ctx, s, 0, 0, 0, 0), Status::kOk);
        }
        for (uint32_t i = 0; i < cols * rows; ++i) {
            ctx.mbSliceIndex[i] = 0;
            ctx.mbQpY[i] = ctx.mbQpCb[i] = ctx.mbQpCr[i] = 30;
            // With 5 columns, i = 7 is row 1, column 2. SetIntra finds its index through
            // ctx.mbCols, so the context has to be created before this loop.
            SetIntra(i / cols, i % cols);
        }
    }
    ~DeblockScene() { LoopFilterDestroy(&ctx); }
    DeblockScene(const DeblockScene&) = delete;
    DeblockScene& operator=(const DeblockScene&) = delete;

    uint32_t Index(uint32_t r, uint32_t c) const { return r * ctx.mbCols + c; }
    // In mbaff order the two macroblocks of a vertical pair are adjacent. With 4 columns, row 2
    // column 2 gives 2 * (4 + 2) + 0 = 12 and row 3 column 2 gives 13, where raster order would
    // give 10 and 14. The number of rows must be even, or the last row would index past the grid.
    uint32_t GridIndex(uint32_t r, uint32_t c) const {
        return mbaff ? 2 * ((r / 2) * ctx.mbCols + c) + (r & 1) : Index(r, c);
    }
    // perBlock: records of the list that starts at perBlock[0], raster order.
    void PointBlocks(uint32_t r, uint32_t c, PartitionRecord* const* perBlock) {
        const uint32_t mb = Index(r, c);
        // The first block's record is the base for the whole macroblock, so no other block may use
        // a record that lies before it.
        ctx.blockMotion.mbRecord[mb] = perBlock[0];
        for (uint32_t b = 0; b < 16; ++b) {
            const ptrdiff_t k = perBlock[b] - perBlock[0];
            ASSERT_TRUE(k >= 0 && k < 16);
            // Offsets count 16 per record and are stored in a byte. Record 15 gives 240, while
            // record 16 would give 256 and wrap to 0, which is why k is checked to stay below 16.
            ctx.blockMotion.blockOffset[16 * mb + b] = static_cast<uint8_t>(16 * k);
        }
    }
    void SetIntra(uint32_t r, uint32_t c) {
        PartitionRecord* d = &motion.defaultRecords[0];
        // The grid entry uses GridIndex while PointBlocks uses the raster index, so both views of
        // the macroblock must be updated together.
        grid[GridIndex(r, c)] = d;
        PartitionRecord* blocks[16];
        // All sixteen blocks share one default record, so every block offset becomes 0 and the
        // macroblock's own records stay untouched.
        for (auto& b : blocks) b = d;
        PointBlocks(r, c, blocks);
    }
    // Sets the macroblock's partitions: parts[k] is partition k, shape decides which blocks
    // it covers (256 one, 257 two side by side, 258 two stacked, 255 sixteen 4x4 in raster).
    void SetInter(uint32_t r, uint32_t c, uint16_t shape,
                  const std::vector<PartitionRecord>& parts) {
        // Each macroblock owns 16 consecutive records, so a longer parts list would run into the
        // next macroblock's records. A list shorter than the shape needs leaves blocks pointing at
        // whatever those records held before.
        PartitionRecord* base = &records[Index(r, c) * 16];
        for (size_t k = 0; k < parts.size(); ++k) base[k] = parts[k];
        // Written after the copy, which would otherwise overwrite it with the shapeCode of
        // parts[0]. Only the first record carries the shape.
        base[0].shapeCode = shape;
        PartitionRecord* blocks[16];
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 4; ++x) {
                // Stays 0 for a single 16x16 partition, so all blocks then use the first record.
                uint32_t k = 0;
                if (shape == kShapeCode8x16) k = x >= 2;
                if (shape == kShapeCode16x8) k = y >= 2;
                if (shape == kShapeCodeAll4x4) k = 4 * y + x;
                // Quadrants are numbered in raster order: block x = 3, y = 1 maps to 1, and x = 0,
                // y = 2 maps to 2.
                if (shape == kShapeCodeAll8x8) k = 2 * (y >= 2) + (x >= 2);
                blocks[4 * y + x] = base + k;
            }
        }
        grid[GridIndex(r, c)] = base;
        PointBlocks(r, c, blocks);
    }
    void SetCoded(uint32_t r, uint32_t c, uint32_t blkMask) {  // bits in luma4x4BlkIdx order
        alignas(16) uint8_t counts[16];
        // Each count is only 0 or 1. A mask of 0x5 marks blocks 0 and 2 as coded.
        for (int b = 0; b < 16; ++b) counts[b] = (blkMask >> b) & 1u;
        // The column goes before the row here, the reverse of the setters in this struct.
        BuildNonzeroMaskC(&ctx, c, r, counts);
    }
    // Changes the slice's settings only; a macroblock joins the slice through ctx.mbSliceIndex.
    void SetSlice(uint32_t index, uint8_t type, uint8_t disableIdc, int alphaDiv2 = 0,
                  int betaDiv2 = 0) {
        EXPECT_EQ(StoreSliceFilterInfo(&ctx, index, type, disableIdc, alphaDiv2, betaDiv2),
                  Status::kOk);
    }
    // Points into ctx, so it is valid only while the scene lives, and it holds results only after
    // a boundary strength pass has run.
    const uint8_t* Strength(uint32_t r, uint32_t c) const {
        return ctx.edgeStrength[Index(r, c)].entry;
    }
};

// The defaults describe prediction from list 0 alone: list 1 gets reference 32, picture id 0 and a
// zero vector. The shape code stays 0 until SetInter sets it.
inline PartitionRecord Motion(int mv0x, int mv0y, uint8_t ref0, uint8_t id0, int mv1x = 0,
                              int mv1y = 0, uint8_t ref1 = 32, uint8_t id1 = 0) {
    PartitionRecord p{};
    p.mvL0[0] = static_cast<int16_t>(mv0x);
    p.mvL0[1] = static_cast<int16_t>(mv0y);
    p.mvL1[0] = static_cast<int16_t>(mv1x);
    p.mvL1[1] = static_cast<int16_t>(mv1y);
    p.refIdxL0 = ref0;
    p.refIdxL1 = ref1;
    p.refPicIdL0 = id0;
    p.refPicIdL1 = id1;
    return p;
}

// A random partition record with small vectors, so that motion tests land on both sides.
inline PartitionRecord RandomMotion(std::mt19937& rng) {
    // Two components drawn from -6 to 6 differ by 0 to 12, which spans the H.264 limit of 4
    // quarter samples.
    std::uniform_int_distribution<int> mv(-6, 6), id(0, 2), ref(0, 3), use(0, 2);
    PartitionRecord p{};
    const int u = use(rng);  // 0 list 0, 1 list 1, 2 both
    // Vectors are drawn for both lists even when one is unused, so an unused list usually carries
    // a non-zero vector next to its reference index of 32.
    p.mvL0[0] = static_cast<int16_t>(mv(rng));
    p.mvL0[1] = static_cast<int16_t>(mv(rng));
    p.mvL1[0] = static_cast<int16_t>(mv(rng));
    p.mvL1[1] = static_cast<int16_t>(mv(rng));
    p.refIdxL0 = u != 1 ? static_cast<uint8_t>(ref(rng)) : 32;
    p.refIdxL1 = u != 0 ? static_cast<uint8_t>(ref(rng)) : 32;
    // Used lists get ids 1 to 3, which keeps 0 for an unused list. Id and index are drawn
    // independently, so equal indices can name different pictures.
    p.refPicIdL0 = u != 1 ? static_cast<uint8_t>(id(rng) + 1) : 0;
    p.refPicIdL1 = u != 0 ? static_cast<uint8_t>(id(rng) + 1) : 0;
    return p;
}

// Random content for every macroblock of a scene: intra or inter with a random shape, coded
// blocks, transform size, QPs and slices.
inline void RandomiseScene(DeblockScene& s, std::mt19937& rng, bool withSlices) {
    std::uniform_int_distribution<int> pct(0, 99), qp(0, 51), shapeSel(0, 4), type(0, 9), idc(0, 2),
        off(-6, 6);
    if (withSlices) {
        for (uint32_t k = 0; k < 4; ++k) {
            s.SetSlice(k, static_cast<uint8_t>(type(rng)), static_cast<uint8_t>(idc(rng)), off(rng),
                       off(rng));
        }
    }
    const uint32_t cols = s.ctx.mbCols, rows = s.ctx.mbRows;
    uint32_t slice = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t i = s.Index(r, c);
            // The index only rises, so each slice is one contiguous run in raster order, and it
            // stops at 3 because four slices are set up. Without slices the test short-circuits
            // and draws no number, so the same seed then gives different content.
            if (withSlices && pct(rng) < 8 && slice < 3) ++slice;
            s.ctx.mbSliceIndex[i] = static_cast<uint16_t>(slice);
            s.ctx.mbQpY[i] = static_cast<uint8_t>(qp(rng));
            s.ctx.mbQpCb[i] = static_cast<uint8_t>(qp(rng));
            s.ctx.mbQpCr[i] = static_cast<uint8_t>(qp(rng));
            s.ctx.mbTransform8x8[i] = pct(rng) < 25;
            const int coded = pct(rng);
            uint32_t mask = 0;
            if (coded < 30) {
                // Combining two draws with AND leaves each bit set with a chance of one in four,
                // about 4 coded blocks of 16. Overall about 30 percent of macroblocks get such a
                // mask, 5 percent a full one and the rest none.
                mask = static_cast<uint32_t>(rng()) & static_cast<uint32_t>(rng()) & 0xFFFF;
            } else if (coded < 35) {
                mask = 0xFFFF;
            }
            s.SetCoded(r, c, mask);
            if (pct(rng) < 20) {
                s.SetIntra(r, c);
                continue;
            }
            static constexpr uint16_t kShapes[5] = {kShapeCode16x16, kShapeCode8x16, kShapeCode16x8,
                                                    kShapeCodeAll8x8, kShapeCodeAll4x4};
            const uint16_t shape = kShapes[shapeSel(rng)];
            // All 16 partitions are filled whatever the shape, so every index SetInter can derive
            // has a valid record.
            std::vector<PartitionRecord> parts(16);
            parts[0] = RandomMotion(rng);
            for (int k = 1; k < 16; ++k) {
                // Neighbouring partitions often share their references.
                parts[k] = pct(rng) < 50 ? parts[k - 1] : RandomMotion(rng);
                // Copies inherit the raised value, so steps add up along a run: one step of 2
                // stays under the limit of 4 and two steps reach it.
                if (pct(rng) < 50) parts[k].mvL0[1] = static_cast<int16_t>(parts[k].mvL0[1] + 2);
            }
            s.SetInter(r, c, shape, parts);
        }
    }
}

// A frame picture buffer with smooth random content and strengths computed for it.
struct DriverScene {
    DeblockScene s;
    PictureBuffer pic{};
    uint32_t cols, rows;
    DriverScene(uint32_t c, uint32_t r, uint32_t seed) : s(c, r), cols(c), rows(r) {
        EXPECT_EQ(AllocPictureBuffer(16 * c, 16 * r, &pic, kStructureFrame), Status::kOk);
        pic.decoderOwned = 1;
        std::mt19937 rng(seed);
        RandomiseScene(s, rng, true);
        std::uniform_int_distribution<int> noise(-4, 4);
        for (uint32_t y = 0; y < 16 * r; ++y) {
            for (uint32_t x = 0; x < 16 * c; ++x) {
                // The base rises by 3 every 8 columns, with noise of up to 4 either way, so x = 16
                // gives 102 to 110. The sum fits a byte for pictures up to 25 macroblocks wide,
                // where the largest value is 100 + 49 * 3 + 4 = 251.
                pic.lumaOrigin[y * pic.lumaStride + x] =
                    static_cast<uint8_t>(100 + (x / 8) * 3 + noise(rng));
            }
        }
        // Chroma has half the luma rows but the same width in bytes, because both components share
        // each row.
        for (uint32_t y = 0; y < 8 * r; ++y) {
            for (uint32_t x = 0; x < 16 * c; ++x) {
                pic.chromaOrigin[y * pic.chromaStride + x] =
                    static_cast<uint8_t>(128 + (x / 8) * 2 + noise(rng));
            }
        }
        s.ctx.picture = &pic;
        // Has to follow RandomiseScene, since the strengths are derived from its records, masks
        // and slices.
        EXPECT_EQ(ComputeBoundaryStrengthFrameC(&s.ctx, &s.motion, 0, r), 0);
    }
    // This body runs before the members are destroyed, so the picture is freed while ctx still
    // points to it; the scene's own destructor follows.
    ~DriverScene() { FreePictureBuffer(&pic); }
    // Copies row by row without the stride padding, so results compare equal whatever the strides
    // are. The size is 384 bytes per macroblock: 256 luma and 128 chroma.
    std::vector<uint8_t> Planes() const {
        std::vector<uint8_t> out;
        for (uint32_t y = 0; y < 16 * rows; ++y)
            out.insert(out.end(), pic.lumaOrigin + y * pic.lumaStride,
                       pic.lumaOrigin + y * pic.lumaStride + 16 * cols);
        for (uint32_t y = 0; y < 8 * rows; ++y)
            out.insert(out.end(), pic.chromaOrigin + y * pic.chromaStride,
                       pic.chromaOrigin + y * pic.chromaStride + 16 * cols);
        return out;
    }
    std::vector<uint8_t> Convert(uint32_t visibleRows) const {
        // Packed 4:2:2 takes two bytes per pixel, hence 32 per macroblock column. The buffer
        // covers the full height and starts at zero, whatever visibleRows is.
        std::vector<uint8_t> out(32 * cols * 16 * rows, 0);
        ConvertToPacked422Plain(pic.lumaOrigin, pic.chromaOrigin, 16 * cols, 0, visibleRows,
                                pic.lumaStride, pic.chromaStride, out.data(), 32 * cols);
        return out;
    }
};

// Reference: the plain rectangle drivers over whole rows.
inline std::vector<uint8_t> FilteredByRectangles(uint32_t cols, uint32_t rows, uint32_t seed) {
    DriverScene d(cols, rows, seed);
    // Both passes use the strengths computed by the constructor. A DriverScene built with the same
    // size and seed starts from the same content, so its output can be compared with this result.
    EXPECT_EQ(DeblockLumaRows(&d.s.ctx, d.pic.lumaStride, 0, cols, 0, rows), 0);
    EXPECT_EQ(DeblockChromaRows(&d.s.ctx, d.pic.chromaStride, 0, cols, 0, rows), 0);
    return d.Planes();
}

}  // namespace zx::test
