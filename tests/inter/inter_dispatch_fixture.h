// A 48x48 frame being decoded and one reference picture, with macroblock (1, 1) predicted as
// one 16x16 list-0 partition, for the inter-macroblock dispatch tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/thread.h"

namespace zx::test {

// Owns a 48x48 picture with random bytes throughout its buffer, borders included. The same seed
// gives the same content, which lets two separate fixtures be compared byte for byte.
struct DispatchPicture {
    Picture pic{};
    explicit DispatchPicture(uint32_t seed) {
        EXPECT_EQ(AllocPictureBuffer(48, 48, &pic.pictureBuffer, kStructureFrame), Status::kOk);
        pic.pictureBuffer.decoderOwned = 1;
        std::mt19937 rng(seed);
        for (uint32_t i = 0; i < pic.pictureBuffer.bufferSize; ++i)
            pic.pictureBuffer.buffer[i] = static_cast<uint8_t>(rng());
        // Marked complete up front, because no other thread advances the rows that a waiting
        // driver would wait for.
        pic.rowProgress.value = kRowsComplete;
    }
    ~DispatchPicture() {
        FreePictureBuffer(&pic.pictureBuffer);
        RowProgressDestroy(&pic.rowProgress);
    }
    // Bytes of macroblock (1, 1): 16 luma rows, then 8 CbCr rows.
    std::vector<uint8_t> Mb() const {
        const PictureBuffer& b = pic.pictureBuffer;
        std::vector<uint8_t> out;
        for (int r = 0; r < 16; ++r) {
            const uint8_t* p = b.lumaOrigin + 16 + (16 + r) * b.lumaStride;
            out.insert(out.end(), p, p + 16);
        }
        for (int r = 0; r < 8; ++r) {
            const uint8_t* p = b.chromaOrigin + 16 + (8 + r) * b.chromaStride;
            out.insert(out.end(), p, p + 16);
        }
        return out;
    }
};

// ctx holds plain pointers to the sibling members, so a fixture has to stay where it was
// constructed. The two pictures use different seeds, so that a prediction copied from ref differs
// from what cur held before.
struct DispatchFixture {
    DispatchPicture cur{1};
    DispatchPicture ref{2};
    MbInfo info{};
    std::unique_ptr<MbPredState> ps = std::make_unique<MbPredState>();
    MacroblockContextRecord rec{};
    alignas(16) PartitionRecord motion[16]{};
    alignas(16) MbCoeffLevels levels{};
    alignas(16) MbResidual residual{};
    Picture* list0[34]{};
    Picture* list1[34]{};
    SliceMbContext ctx{};

    DispatchFixture() {
        // Every list entry is the same picture, so whichever index is looked up leads to ref.
        for (auto& l : list0) l = &ref.pic;
        for (auto& l : list1) l = &ref.pic;
        ctx.picture = &cur.pic;
        ctx.mbInfo = &info;
        ctx.predState = ps.get();
        ctx.curRecord = &rec;
        ctx.coeffLevels = &levels;
        ctx.residual = residual.sample;
        ctx.refList0 = list0;
        ctx.refList1 = list1;
        ctx.mbX = 1;
        ctx.mbY = 1;
        // The address follows from the position: mbY * widthMbs + mbX = 1 * 3 + 1 = 4.
        ctx.mbAddr = 4;
        ctx.widthMbs = 3;
        rec.motion = motion;
        info.mbClass = kMbP;
        info.qpY = 28;
        PartitionRecord& p = ps->parts[0];
        p.predCode = kPredL0;
        p.refIdxL0 = 0;
        p.refIdxL1 = kRefIdxUnused;
        p.shapeCode = kShapeCode16x16;
        ps->partCount = 1;
        // This is a copy, so a test that alters the partition afterwards has to change both
        // ps->parts[0] and motion[0].
        motion[0] = p;
        // A DC level in the first luma block and in Cb, so that a residual shows.
        levels.level[kLumaLevels] = 40;
        levels.level[kCbDcLevels] = 40;
    }
};

}  // namespace zx::test
