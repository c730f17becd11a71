// Reference pictures with random content and a slice context around one macroblock, for the
// tests of the encoder's inter prediction and motion search.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "encoder/mb/mode_decision.h"
#include "tests/inter/half_pel_cache_model.h"
#include "tests/support/mb_fixture.h"

namespace zx::enc_test {

// A frame picture of w x h samples with random (or extreme) content and a created cache.
struct RefPicture {
    Picture pic{};
    RefPicture(uint32_t w, uint32_t h, uint32_t seed, bool extremes = false) {
        EXPECT_EQ(AllocPictureBuffer(w, h, &pic.pictureBuffer, 0), Status::kOk);
        test::FillPlanes(&pic.pictureBuffer, pic.pictureBuffer.alignedHeight,
                         pic.pictureBuffer.chromaAlignedHeight, seed, extremes);
        EXPECT_EQ(EnsureHalfPelCacheCreated(pic.pictureBuffer.halfPelCache[0]), Status::kOk);
    }
    ~RefPicture() { FreePictureBuffer(&pic.pictureBuffer); }
    RefPicture(const RefPicture&) = delete;
    RefPicture& operator=(const RefPicture&) = delete;
    PictureBuffer& b() { return pic.pictureBuffer; }
};

using test::MbFixture;
using test::MbRecords;

// Shape codes with their partition counts: the three whole-macroblock layouts and every split of
// the four 8x8 blocks.
inline uint8_t ShapePartitionCount(uint16_t shape) {
    if (shape == kShapeCode16x16) return 1;
    if (shape == kShapeCode16x8 || shape == kShapeCode8x16) return 2;
    uint8_t n = 0;
    for (int q = 0; q < 4; ++q) {
        const uint32_t s = (shape >> (2 * q)) & 3;
        n = static_cast<uint8_t>(n + (s == kSubSplit8x8 ? 1 : s == kSubSplit4x4 ? 4 : 2));
    }
    return n;
}

// A picture whose luma is a smooth bowl around (40, 24) (gradients in every direction, so that a
// descent finds its way), moved by (shiftX, shiftY) samples, chroma flat, with its cache.
struct BowlPicture {
    Picture pic{};
    BowlPicture(uint32_t w, uint32_t h, int shiftX, int shiftY) {
        EXPECT_EQ(AllocPictureBuffer(w, h, &pic.pictureBuffer, 0), Status::kOk);
        PictureBuffer& b = pic.pictureBuffer;
        for (uint32_t y = 0; y < b.alignedHeight; ++y)
            for (uint32_t x = 0; x < b.alignedWidth; ++x) {
                const int u = static_cast<int>(x) + shiftX, v = static_cast<int>(y) + shiftY;
                const int value = ((u - 40) * (u - 40) + (v - 24) * (v - 24)) / 8;
                b.lumaOrigin[y * b.lumaStride + x] =
                    static_cast<uint8_t>(value > 255 ? 255 : value);
            }
        std::memset(b.chromaOrigin, 128, size_t{b.chromaStride} * b.chromaAlignedHeight);
        EXPECT_EQ(EnsureHalfPelCacheCreated(b.halfPelCache[0]), Status::kOk);
    }
    ~BowlPicture() { FreePictureBuffer(&pic.pictureBuffer); }
    BowlPicture(const BowlPicture&) = delete;
    BowlPicture& operator=(const BowlPicture&) = delete;
};

// The encoder's context of macroblock (mbX, mbY) of `cur` in a picture widthMbs macroblocks
// wide, without neighbours, with `ref0` (and `ref1`, which makes it a B macroblock) at index 0.
struct EncoderMbFixture : MbRecords {
    EncoderMbContext mb{};
    EncoderMbFixture(Picture* cur, Picture* ref0, Picture* ref1, uint32_t mbX, uint32_t mbY,
                     uint32_t widthMbs) {
        mb.mbInfo = &info;
        mb.predState = ps.get();
        mb.curRecord = &rec;
        mb.mbX = mbX;
        mb.mbY = mbY;
        mb.mbAddr = mbY * widthMbs + mbX;
        mb.widthMbs = widthMbs;
        mb.sliceType = ref1 ? 1 : 0;
        mb.picture = cur;
        list0[0] = ref0;
        list1[0] = ref1;
        mb.refList0 = list0;
        mb.refList1 = list1;
        mb.refCount0 = 1;
        mb.refCount1 = ref1 ? 1 : 0;
    }
};

}  // namespace zx::enc_test
