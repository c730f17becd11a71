// Zero-motion macroblocks of the macroblock loops against a scalar reference: a copy from
// either list, the rounded average of two references, and in field pictures the chroma of a
// reference field of the other parity moved by the field offset (a line past the field's first
// or last is that line); only the macroblock's own samples change.
#include "decoder/zero_motion_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "base/mb_types.h"
#include "base/picture.h"
#include "base/ref_view.h"
#include "tests/kernels/kernel_check.h"
#include "tests/support/inter_scenario.h"

namespace zx {
namespace {

constexpr uint32_t kW = 48, kH = 64;

struct Pictures {
    Picture* cur = test::NewScenarioPicture(kW, kH);
    Picture* ref[2] = {test::NewScenarioPicture(kW, kH), test::NewScenarioPicture(kW, kH)};
    ~Pictures() {
        test::DeleteScenarioPicture(cur);
        for (Picture* p : ref) test::DeleteScenarioPicture(p);
    }
    bool ok() const { return cur && ref[0] && ref[1]; }
};

void Randomise(Picture* p, std::mt19937& rng) {
    PictureBuffer& b = p->pictureBuffer;
    for (uint32_t i = 0; i < b.bufferSize; ++i) b.buffer[i] = static_cast<uint8_t>(rng());
}

// A field view of a frame buffer: its own lines, pitches doubled.
RefView FieldView(Picture* p, bool bottom) {
    RefView v{};
    EXPECT_TRUE(MakeFrameRefView(p, &v));
    const PictureBuffer& b = p->pictureBuffer;
    v.luma += bottom ? b.lumaStride : 0;
    v.chroma += bottom ? b.chromaStride : 0;
    v.lumaPitch *= 2;
    v.chromaPitch *= 2;
    v.height16 /= 2;
    v.chromaHeight16 /= 2;
    v.bottomField = bottom ? 1 : 0;
    return v;
}

struct Case {
    const char* name;
    uint8_t predCode;
    bool field;
    bool bottomMb;
    bool bottomRef[2];
};

TEST(ZeroMotionWait, MatchesTheScalarReference) {
    const Case cases[] = {
        {"frame list 0", kPredL0, false, false, {false, false}},
        {"frame list 1", kPredL1, false, false, {false, false}},
        {"frame bi", kPredBi, false, false, {false, false}},
        {"top field, top reference", kPredL0, true, false, {false, false}},
        {"top field, bottom reference", kPredL0, true, false, {true, true}},
        {"bottom field, top reference", kPredL1, true, true, {false, false}},
        {"bottom field, bi of both parities", kPredBi, true, true, {false, true}},
    };
    std::mt19937 rng(test::KernelSeed());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pictures pics;
        ASSERT_TRUE(pics.ok());
        for (Picture* p : {pics.cur, pics.ref[0], pics.ref[1]}) Randomise(p, rng);
        RefView views[2][2];
        for (uint32_t l = 0; l < 2; ++l) {
            views[l][0] = c.field ? FieldView(pics.ref[l], c.bottomRef[l]) : RefView{};
            if (!c.field) {
                ASSERT_TRUE(MakeFrameRefView(pics.ref[l], &views[l][0]));
            }
            views[l][1] = views[l][0];
        }
        alignas(16) DecoderMbRecord mb{};
        alignas(16) MbRowWork work{};
        mb.mbX = 1;
        mb.mbY = 1;
        mb.rowPartitionCount = 1;
        PartitionRecord& p = mb.rowPartitions[0];
        p.predCode = c.predCode;
        p.shapeCode = 256;
        p.refIdxL0 = c.predCode == kPredL1 ? kRefIdxUnused : 1;
        p.refIdxL1 = c.predCode == kPredL0 ? kRefIdxUnused : 1;
        work.currentPictureView = &pics.cur->pictureBuffer;
        work.refViews[0] = views[0];
        work.refViews[1] = views[1];
        work.fieldPicture = c.field ? 1 : 0;
        work.bottomFieldMb = c.bottomMb ? 1 : 0;

        // The scalar reference.
        const PictureBuffer& b = pics.cur->pictureBuffer;
        std::vector<uint8_t> want(b.buffer, b.buffer + b.bufferSize);
        const uint32_t shift = c.field ? 1 : 0;
        const ptrdiff_t lp = static_cast<ptrdiff_t>(b.lumaStride) << shift;
        const ptrdiff_t cp = static_cast<ptrdiff_t>(b.chromaStride) << shift;
        const ptrdiff_t lumaAt =
            (b.lumaOrigin - b.buffer) + (c.bottomMb ? b.lumaStride : 0) + 16 + 16 * lp;
        const ptrdiff_t chromaAt =
            (b.chromaOrigin - b.buffer) + (c.bottomMb ? b.chromaStride : 0) + 16 + 8 * cp;
        const auto predicted = [&](uint32_t l, bool chroma, ptrdiff_t line, ptrdiff_t x) {
            const RefView& v = views[l][0];
            if (!chroma) return int{v.luma[16 + (16 + line) * v.lumaPitch + x]};
            // A line past the field's first or last is that line (the macroblock is on the
            // last row: the bottom field's offset reads one line below it).
            const auto at = [&](ptrdiff_t y) {
                y = std::clamp<ptrdiff_t>(y, 0, v.chromaHeight16 - 1);
                return int{v.chroma[16 + y * v.chromaPitch + x]};
            };
            const ptrdiff_t y = 8 + line;
            if (!c.field || c.bottomRef[l] == c.bottomMb) return at(y);
            return c.bottomMb ? (48 * at(y) + 16 * at(y + 1) + 32) >> 6
                              : (16 * at(y - 1) + 48 * at(y) + 32) >> 6;
        };
        for (int plane = 0; plane < 2; ++plane) {
            const bool chroma = plane == 1;
            for (ptrdiff_t line = 0; line < (chroma ? 8 : 16); ++line) {
                for (ptrdiff_t x = 0; x < 16; ++x) {
                    int v;
                    if (c.predCode == kPredBi) {
                        v = (predicted(0, chroma, line, x) + predicted(1, chroma, line, x) + 1) >>
                            1;
                    } else {
                        v = predicted(c.predCode - kPredL0, chroma, line, x);
                    }
                    want[static_cast<size_t>((chroma ? chromaAt : lumaAt) +
                                             line * (chroma ? cp : lp) + x)] =
                        static_cast<uint8_t>(v);
                }
            }
        }
        (c.field ? PredictZeroMotionMbWaitField : PredictZeroMotionMbWaitFrame)(&mb, &work);
        EXPECT_TRUE(std::memcmp(want.data(), b.buffer, b.bufferSize) == 0);
    }
}

// A flat chroma area keeps its value through the field offset, a step between two field lines
// comes out as the quarter mix, and averages round up (10 and 11 give 11).
TEST(ZeroMotionWait, FieldOffsetAndRounding) {
    Pictures pics;
    ASSERT_TRUE(pics.ok());
    alignas(16) DecoderMbRecord mb{};
    alignas(16) MbRowWork work{};
    mb.rowPartitionCount = 1;
    mb.rowPartitions[0].predCode = kPredL0;
    mb.rowPartitions[0].refIdxL0 = 0;
    mb.rowPartitions[0].refIdxL1 = kRefIdxUnused;
    work.currentPictureView = &pics.cur->pictureBuffer;
    work.fieldPicture = 1;
    PictureBuffer& r = pics.ref[0]->pictureBuffer;
    std::memset(r.buffer, 100, r.bufferSize);
    RefView v = FieldView(pics.ref[0], true);
    work.refViews[0] = &v;
    PredictZeroMotionMbWaitField(&mb, &work);
    const PictureBuffer& b = pics.cur->pictureBuffer;
    EXPECT_EQ(b.chromaOrigin[0], 100);
    EXPECT_EQ(b.chromaOrigin[3 * 2 * b.chromaStride + 5], 100);
    // Bottom field line 0 at 0, line 1 at 64: the top field's line 1 reads (16 * 0 + 48 * 64 +
    // 32) >> 6 = 48.
    uint8_t* bottom = r.chromaOrigin + r.chromaStride;
    std::memset(bottom, 0, 16);
    std::memset(bottom + 2 * r.chromaStride, 64, 16);
    PredictZeroMotionMbWaitField(&mb, &work);
    EXPECT_EQ(b.chromaOrigin[2 * b.chromaStride], 48);
    // The top field's line 0 reads the bottom field's line 0 alone, not the border line above
    // it (100 here), which a frame-coded reference fills with its frame line 0, the top field's.
    EXPECT_EQ(b.chromaOrigin[0], 0);

    // Frame bi-prediction of 10 and 11.
    RefView f[2];
    std::memset(pics.ref[0]->pictureBuffer.buffer, 10, pics.ref[0]->pictureBuffer.bufferSize);
    std::memset(pics.ref[1]->pictureBuffer.buffer, 11, pics.ref[1]->pictureBuffer.bufferSize);
    ASSERT_TRUE(MakeFrameRefView(pics.ref[0], &f[0]));
    ASSERT_TRUE(MakeFrameRefView(pics.ref[1], &f[1]));
    mb.rowPartitions[0].predCode = kPredBi;
    mb.rowPartitions[0].refIdxL1 = 0;
    work.fieldPicture = 0;
    work.refViews[0] = &f[0];
    work.refViews[1] = &f[1];
    EXPECT_TRUE(PredictZeroMotionMbWaitFrame(&mb, &work));
    EXPECT_EQ(b.lumaOrigin[15 * b.lumaStride + 15], 11);
    EXPECT_EQ(b.chromaOrigin[7 * b.chromaStride + 15], 11);

    // A list-1 entry without a picture (a damaged stream's reference index): nothing is
    // written and the caller is told, so that it fails the macroblock as the drivers do.
    std::memset(pics.ref[0]->pictureBuffer.buffer, 50, pics.ref[0]->pictureBuffer.bufferSize);
    RefView none{};
    work.refViews[1] = &none;
    EXPECT_FALSE(PredictZeroMotionMbWaitFrame(&mb, &work));
    EXPECT_EQ(b.lumaOrigin[15 * b.lumaStride + 15], 11);
}

}  // namespace
}  // namespace zx
