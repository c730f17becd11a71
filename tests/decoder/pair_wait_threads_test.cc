// Reference waits of macroblock pairs: a decoding thread waits until another thread has
// published the reference rows a macroblock of a pair reads (for a field macroblock, every row
// the blocked bands it builds filter), counted the way the reference publishes them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/atomics.h"
#include "base/mb_types.h"
#include "base/picture_buffer.h"
#include "base/row_progress.h"
#include "decoder/zero_motion.h"
#include "inter/inter_dispatch.h"
#include "tests/inter/half_pel_cache_model.h"
#include "tests/inter/inter_dispatch_fixture.h"
#include "tests/support/mb_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

// Runs wait on a second thread, lets it block for a while, then runs `before` (the rows the
// value makes final) and publishes `value` on p: the wait must not have returned before.
void ExpectHeldUntilPublished(const std::function<void()>& wait, RowProgress* p, int32_t value,
                              const std::function<void()>& before = {}) {
    bool released = false;
    bool sawRelease = false;
    std::thread decoder([&] {
        wait();
        sawRelease = LoadAcquire(released);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (before) before();
    StoreRelease(released, true);
    RowProgressPublish(p, value);
    decoder.join();
    EXPECT_TRUE(sawRelease);
}

// A frame of macroblock pairs, 48x128 (eight macroblock rows, four per field), with random
// samples, for a current picture or a reference whose rows another thread publishes.
struct PairPicture {
    Picture pic{};
    explicit PairPicture(uint32_t seed) {
        EXPECT_EQ(AllocPictureBuffer(48, 128, &pic.pictureBuffer, kStructureMbaff), Status::kOk);
        pic.pictureBuffer.decoderOwned = 1;
        test::FillPlanes(&pic.pictureBuffer, 256, 128, seed);
        EXPECT_EQ(RowProgressCreate(&pic.rowProgress), Status::kOk);
        RowProgressReset(&pic.rowProgress, kRowsComplete);
    }
    ~PairPicture() {
        FreePictureBuffer(&pic.pictureBuffer);
        RowProgressDestroy(&pic.rowProgress);
    }
    PictureBuffer& b() { return pic.pictureBuffer; }
    // The frame's luma, then its CbCr rows.
    std::vector<uint8_t> Planes() {
        std::vector<uint8_t> out;
        for (uint32_t y = 0; y < 128; ++y) {
            const uint8_t* line = b().lumaOrigin + y * b().lumaStride;
            out.insert(out.end(), line, line + b().alignedWidth);
        }
        for (uint32_t y = 0; y < 64; ++y) {
            const uint8_t* line = b().chromaOrigin + y * b().chromaStride;
            out.insert(out.end(), line, line + b().chromaAlignedWidth);
        }
        return out;
    }
};

// A field macroblock of a pair of the current frame predicting one 16x16 list-0 partition
// through the general inter route.
struct PairFieldMb : test::MbRecords {
    SliceMbContext ctx{};

    PairFieldMb(Picture* cur, Picture* ref) {
        for (auto& l : list0) l = ref;
        for (auto& l : list1) l = ref;
        ctx.picture = cur;
        ctx.mbInfo = &info;
        ctx.predState = ps.get();
        ctx.curRecord = &rec;
        ctx.refList0 = list0;
        ctx.refList1 = list1;
        ctx.widthMbs = 3;
        ctx.mbaffFrame = 1;
        ctx.fieldMode = 2;
        info.mbClass = kMbP;
        PartitionRecord& p = ps->parts[0];
        p.predCode = kPredL0;
        p.refIdxL1 = kRefIdxUnused;
        p.shapeCode = kShapeCode16x16;
        ps->partCount = 1;
    }
    // The macroblock of pair (0, pairRow), top or bottom, with index refIdx and vector mv.
    void At(uint32_t pairRow, bool bottom, uint8_t refIdx, int16_t mvX, int16_t mvY) {
        ctx.mbX = 0;
        ctx.mbY = 2 * pairRow;
        ctx.mbYMbaff = 2 * pairRow + (bottom ? 1 : 0);
        ctx.mbAddr = 2 * 3 * pairRow + (bottom ? 1 : 0);
        ctx.bottomField = bottom ? 1 : 0;
        ps->parts[0].refIdxL0 = refIdx;
        motion[0] = ps->parts[0];
        motion[0].mvL0[0] = mvX;
        motion[0].mvL0[1] = mvY;
    }
};

// The general route builds the reference's blocked rows band by band as blocks reach them:
// band k filters field lines up to 16 k + 18. A field macroblock waits for every line of the
// last band its read reaches (that of the line below the block, which the quarter positions
// read), in the rows its reference publishes: frame rows of a frame-coded reference, field
// rows of each field's record in a field-coded one. Each case starts one row short of what the
// read needs, where the filter's reach below the block is long satisfied.
TEST(PairWaits, FieldMacroblockWaitsForTheBandsItsReadBuilds) {
    struct Case {
        const char* name;
        bool fieldCoded;
        uint32_t pairRow;
        bool bottomMb;
        uint8_t refIdx;
        int16_t mvY;
        int32_t needed;  // in the rows of the record read
    };
    const Case cases[] = {
        // Field lines 0..15 and 16 below: band 1, field line 34, frame line 68 or 69, final
        // with value 3 (frame lines up to 75).
        {"top field of a frame-coded reference", false, 0, false, 0, 0, 3},
        {"bottom field of a frame-coded reference", false, 0, false, 1, 1, 3},
        {"bottom macroblock, own parity", false, 0, true, 0, 2, 3},
        // 20 lines down: band 2, field line 50, frame line 100 or 101.
        {"a vector into the next band", false, 0, false, 0, 4 * 20, 5},
        // Pair row 1 and far below: the last band, the field's last line (frame line 127).
        {"a read clamped into the last band", false, 1, true, 1, 4 * 200, 7},
        // Field rows: band 1 ends in field line 34, final with value 1.
        {"second field of a field-coded reference", true, 0, false, 1, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PairPicture cur(1), ref(2);
        Picture second{};
        ASSERT_EQ(RowProgressCreate(&second.rowProgress), Status::kOk);
        RowProgress* read = &ref.pic.rowProgress;
        if (c.fieldCoded) {
            // Two field records in the frame's planes, the top one decoded first and complete.
            PictureBuffer& b = ref.b();
            b.fieldBaseHeights = 1;
            b.baseAlignedHeight = b.alignedHeight / 2;
            second.pictureBuffer.pairedSecond = 1;
            second.pictureBuffer.ownParity = 1;
            ref.pic.fieldPartner = &second;
            second.fieldPartner = &ref.pic;
            read = &second.rowProgress;
        }
        RowProgressReset(read, c.needed - 1);
        PairFieldMb mb(&cur.pic, &ref.pic);
        mb.At(c.pairRow, c.bottomMb, c.refIdx, 1, c.mvY);
        ExpectHeldUntilPublished([&] { WaitForMbReferenceRows(&mb.ctx, true); }, read, c.needed);
        RowProgressDestroy(&second.rowProgress);
    }
}

// A reference decoded row by row: the lines its value 2 leaves open (frame luma lines 60 on,
// chroma lines 30 on) still hold other samples when the field macroblock of pair row 0 reads it.
// Its prediction, and that of a macroblock of pair row 1 predicted after the reference completes
// from the band the first read built, equal those from the complete reference: the first read built
// no band before its rows were final.
TEST(PairWaits, BandsBuiltWhileTheReferenceDecodesHoldItsFinalRows) {
    const auto predict = [](PairPicture& cur, PairPicture& ref, bool threaded) {
        PairFieldMb mb(&cur.pic, &ref.pic);
        mb.At(0, false, 0, 1, 1);
        if (!threaded) {
            ASSERT_EQ(DispatchInterMbFieldWait(&mb.ctx, 0), 0);
        } else {
            // Another picture's samples until the writer finishes them.
            PictureBuffer& b = ref.b();
            std::vector<uint8_t> saved;
            for (uint32_t y = 60; y < 128; ++y) {
                uint8_t* line = b.lumaOrigin + y * b.lumaStride;
                saved.insert(saved.end(), line, line + b.alignedWidth);
                std::memset(line, 255 - (y & 1) * 255, b.alignedWidth);
            }
            for (uint32_t y = 30; y < 64; ++y) {
                uint8_t* line = b.chromaOrigin + y * b.chromaStride;
                saved.insert(saved.end(), line, line + b.chromaAlignedWidth);
                std::memset(line, 0, b.chromaAlignedWidth);
            }
            RowProgressReset(&ref.pic.rowProgress, 2);
            Status st = Status::kGeneral;
            ExpectHeldUntilPublished(
                [&] { st = static_cast<Status>(DispatchInterMbFieldWait(&mb.ctx, 0)); },
                &ref.pic.rowProgress, kRowsComplete,
                [&] {
                    const uint8_t* from = saved.data();
                    for (uint32_t y = 60; y < 128; ++y, from += b.alignedWidth) {
                        std::memcpy(b.lumaOrigin + y * b.lumaStride, from, b.alignedWidth);
                    }
                    for (uint32_t y = 30; y < 64; ++y, from += b.chromaAlignedWidth) {
                        std::memcpy(b.chromaOrigin + y * b.chromaStride, from,
                                    b.chromaAlignedWidth);
                    }
                });
            ASSERT_EQ(st, Status::kOk);
        }
        mb.At(1, false, 0, 0, 0);
        ASSERT_EQ(DispatchInterMbFieldWait(&mb.ctx, 0), 0);
    };
    // The general route, which builds bands: with the SSE2 kernels the field driver takes the
    // macroblock and reads (and waits for) the block's own rows only, which value 2 covers.
    {
        test::SimdSwitch sw(0);
        PairPicture want(3), wantRef(4), got(3), gotRef(4);
        predict(want, wantRef, false);
        predict(got, gotRef, true);
        EXPECT_TRUE(got.Planes() == want.Planes()) << "other samples than the complete reference's";
    }
}

// The co-located macroblocks of a pair lie in both rows of the pair: a direct macroblock of the
// top pair row waits for frame row 1 of the co-located frame, whichever macroblock of the pair
// it is.
TEST(PairWaits, DirectMacroblockOfAPairWaitsForBothRowsOfThePair) {
    for (const uint32_t mbAddr : {0u, 1u, 5u}) {
        SCOPED_TRACE(mbAddr);
        test::DispatchFixture f;
        ASSERT_EQ(RowProgressCreate(&f.ref.pic.rowProgress), Status::kOk);
        RowProgressReset(&f.ref.pic.rowProgress, 0);
        f.info.mbClass = kMbB;
        f.ps->parts[0].predCode = kPredDirect;
        f.ctx.colPicture = &f.ref.pic;
        f.ctx.mbaffFrame = 1;
        f.ctx.mbAddr = mbAddr;
        ExpectHeldUntilPublished([&] { WaitForColocatedRows(&f.ctx, 0); }, &f.ref.pic.rowProgress,
                                 1);
    }
}

}  // namespace
}  // namespace zx
