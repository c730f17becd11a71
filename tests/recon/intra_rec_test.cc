// Row-record forms of the intra reconstruction against the slice-context forms on the same
// macroblocks, plus the row-record rules of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/row_records.h"
#include "recon/intra_mb.h"
#include "recon/intra_pred.h"
#include "tests/recon/intra_test_util.h"

namespace zx {
namespace {

using intra_test::Neighbour;

// Builds one macroblock's inputs twice, in the records of the row road and in the slice context,
// over random sample planes. The random test runs the row form on one fixture and the matching
// context form or plain kernel on a copy, then compares both planes in full. Neighbours are shared
// by the two roads, so a difference comes from the forms themselves. The two later tests use a
// single fixture and check the row forms against a computed plane or the constant 128.
constexpr uint32_t kWidthMbs = 4;
// The stride is 128 and there are 144 lines: the 64x64 luma picture has 32 spare bytes on each
// side and 40 spare lines above and below. Predictions can then read left of and above a
// macroblock inside the buffer.
constexpr uint32_t kStride = 16 * kWidthMbs + 64;
constexpr uint32_t kRows = 16 * 4 + 80;

// Holds pointers into its own members (pb, the ctx pointers, work.currentPictureView,
// work.currentIntraModes). A plain copy still points at the source object, so whatever a copy is
// used for must be pointed back at its own members first.
struct Both {
    std::vector<uint8_t> luma, chroma;
    PictureBuffer* pb;
    Picture pic{};
    SliceMbContext ctx{};
    MbInfo info{};
    alignas(16) MbPredState ps{};
    MacroblockContextRecord cur{};
    alignas(16) DecoderMbRecord rec{};
    alignas(16) MbRowWork work{};
    uint8_t curBlock[kIntraModeBlockBytes];

    explicit Both(std::mt19937& rng) : luma(kStride * kRows), chroma(kStride * kRows) {
        for (auto& b : luma) b = static_cast<uint8_t>(rng());
        for (auto& b : chroma) b = static_cast<uint8_t>(rng());
        pb = &pic.pictureBuffer;
        pb->lumaOrigin = luma.data() + 40 * kStride + 32;
        pb->chromaOrigin = chroma.data() + 40 * kStride + 32;
        pb->lumaStride = pb->chromaStride = kStride;
        pb->decoderOwned = 1;
        ctx.picture = &pic;
        ctx.mbInfo = &info;
        ctx.predState = &ps;
        ctx.curRecord = &cur;
        ctx.widthMbs = kWidthMbs;
        work.widthInMbs = kWidthMbs;
        work.decoderPicture = 1;
        work.currentPictureView = pb;
        work.currentIntraModes = curBlock;
        // A block with 0x22 in both halves reads as not intra, so the mode bytes start out that
        // way and a form that fails to write its modes is noticed.
        std::memset(cur.intraModes, 0x22, 16);
        std::memset(cur.intraModes2, 0x22, 16);
        std::memset(curBlock, 0x22, 32);
    }
    // Writes the position into both the context and the row record, so the two roads cannot drift
    // apart. The address is the plain raster one: (2, 1) gives 1 * 4 + 2 = 6. MBAFF addresses have
    // to be set by hand.
    void Place(uint32_t mbX, uint32_t mbY, bool fieldPicture, bool bottom, bool interleaved) {
        ctx.mbX = rec.mbX = mbX;
        ctx.mbY = rec.mbY = mbY;
        ctx.mbAddr = rec.mbAddr = mbY * kWidthMbs + mbX;
        ctx.fieldPic = work.fieldPicture = fieldPicture;
        ctx.bottomField = work.bottomFieldMb = bottom;
        pb->fieldView = interleaved;
    }
};

TEST(IntraRecTest, RowFormsEqualContextForms) {
    std::mt19937 rng(intra_test::TestSeed() + 20);
    for (int it = 0; it < 300; ++it) {
        Neighbour n[4];
        for (auto& x : n) x.Set(static_cast<int>(rng() % 5), rng);
        Both a(rng);
        const bool field = it & 1;
        // Column 1 or 2 of row 1 leaves picture samples on every side. The bottom and interleaved
        // flags can be set only together with field.
        a.Place(1 + rng() % 2, 1, field, field && (it & 2), field && (it & 4));
        a.ctx.nb.left = n[0].Record();
        a.ctx.nb.top = n[1].Record();
        a.ctx.nb.topRight = n[2].Record();
        a.ctx.nb.topLeft = n[3].Record();
        a.work.leftIntraModes = n[0].Block();
        a.work.topIntraModes = n[1].Block();
        a.work.topRightIntraModes = n[2].Block();
        a.work.topLeftIntraModes = n[3].Block();
        // Bit 3 changes every eight iterations, so each setting of the lower three bits meets
        // constrained intra prediction both off and on.
        a.ps.constrainedIntraPred = a.work.constrainedIntraPred = (it >> 3) & 1;
        for (int i = 0; i < 20; ++i) {
            a.ps.prevIntraPredModeFlag[i] = a.rec.prevIntraPredModeFlag[i] = rng() & 1;
            a.ps.remIntraPredMode[i] = a.rec.remIntraPredMode[i] = rng() % 8;
        }
        // The residual below is filled even when lumaCbp is 0, so if only one road honours the
        // zero, the planes differ.
        a.info.lumaCbp = a.rec.lumaCbp = (it % 3) ? 15 : 0;
        intra_test::FillResidual(a.work.lumaResidual, 256, 1, rng);
        intra_test::FillResidual(a.work.chromaResidual, 128, 1, rng);
        a.rec.mbType = static_cast<uint8_t>(1 + rng() % 24);
        a.rec.intraChromaPredMode = a.ps.intraChromaPredMode = rng() % 4;
        // The copy is taken before either road runs, so both start from identical samples. Only
        // the picture and ctx pointers are moved to b; b.work still refers to a and must not be
        // used for reconstruction.
        Both b = a;
        b.ctx.picture = &b.pic;
        b.pb = &b.pic.pictureBuffer;
        b.pb->lumaOrigin = b.luma.data() + 40 * kStride + 32;
        b.pb->chromaOrigin = b.chroma.data() + 40 * kStride + 32;
        b.ctx.mbInfo = &b.info;
        b.ctx.predState = &b.ps;
        b.ctx.curRecord = &b.cur;
        SCOPED_TRACE("iteration " + std::to_string(it));
        // Macroblock availability for Intra 16x16 and chroma: present, and intra-coded under
        // constrained intra prediction.
        const auto usable = [&a](const Neighbour& x) -> uint32_t {
            // Intra 4x4 and 16x16 neighbours have other values in the first half and Intra 8x8
            // ones in the second, so both bytes must be tested: 0x22 in byte 0 alone does not mean
            // inter.
            return x.present &&
                   !(a.work.constrainedIntraPred && x.block[0] == 0x22 && x.block[16] == 0x22);
        };
        const uint32_t left = usable(n[0]);
        const uint32_t top = usable(n[1]);
        // A mode reading a neighbour that is not available predicts from substitutes on both
        // roads (the context forms' dispatch does it around these entry points).
        const MbAvail avail{left, top, usable(n[3])};
        const auto predict = [&avail](uint8_t mode, bool chroma, uint8_t* dst, uint32_t pitch,
                                      auto entry) {
            if (mode <= 3 && ReadsWithheld(mode, chroma, avail)) {
                return PredictWithheld(dst, pitch, chroma ? 8 : 16, chroma ? 2 : 1, avail, entry);
            }
            return entry(dst, pitch);
        };
        switch (it % 4) {
            case 0:
            case 1: {
                const bool eight = it % 4 == 1;
                if (eight) {
                    ReconIntra8x8MbRec(&a.rec, &a.work);
                    ReconIntra8x8Sse2(&b.ctx, a.work.lumaResidual);
                } else {
                    ReconIntra4x4MbRec(&a.rec, &a.work);
                    ReconIntra4x4Sse2(&b.ctx, a.work.lumaResidual);
                }
                // The row road keeps both mode arrays in one block: bytes 0 to 15 match
                // intraModes, bytes 16 to 31 match intraModes2.
                ASSERT_EQ(0, std::memcmp(a.curBlock, b.cur.intraModes, 16));
                ASSERT_EQ(0, std::memcmp(a.curBlock + 16, b.cur.intraModes2, 16));
                break;
            }
            case 2: {
                // 16x16: the context road goes through the Intra 16x16 entry with the
                // availability the dispatch decides; compare the predictions directly.
                const Status s = field ? ReconIntra16x16MbRecField(&a.rec, &a.work)
                                       : ReconIntra16x16MbRecFrame(&a.rec, &a.work);
                ASSERT_EQ(s, Status::kOk);
                const uint32_t r = field ? (b.pb->fieldView ? 32 : 16) : 16;
                uint8_t* dst = b.pb->lumaOrigin + 16 * b.ctx.mbX +
                               (r * b.ctx.mbY + b.ctx.bottomField) * kStride;
                const uint8_t mode = Intra16x16PredModeTable[a.rec.mbType];
                ASSERT_EQ(predict(mode, false, dst, field ? 2 * kStride : kStride,
                                  [&](uint8_t* d, uint32_t p) {
                                      return ReconIntra16x16C(d, p, a.work.lumaResidual, top, left,
                                                              mode);
                                  }),
                          Status::kOk);
                // Any value but 0x22 here makes this macroblock count as intra for its later
                // neighbours.
                for (int i = 0; i < 16; ++i) ASSERT_EQ(a.curBlock[i], 0x12);
                break;
            }
            default: {
                ASSERT_EQ(ReconChromaIntraMbRec(&a.rec, &a.work), Status::kOk);
                const uint8_t mode = a.ps.intraChromaPredMode;
                const uint32_t r = field ? (b.pb->fieldView ? 16 : 8) : 8;
                uint8_t* dst = b.pb->chromaOrigin + 16 * b.ctx.mbX +
                               (r * b.ctx.mbY + b.ctx.bottomField) * kStride;
                ASSERT_EQ(predict(mode, true, dst, field ? 2 * kStride : kStride,
                                  [&](uint8_t* d, uint32_t p) {
                                      // Left is passed twice, for the upper and the lower chroma
                                      // lines. They can differ only in MBAFF pairs, which this
                                      // test does not set up.
                                      return ReconChromaBlockPlain(d, p, a.work.chromaResidual, top,
                                                                   left, left, mode);
                                  }),
                          Status::kOk);
                break;
            }
        }
        // Comparing whole planes, margins included, also catches a write outside the macroblock by
        // one road.
        ASSERT_TRUE(a.luma == b.luma);
        ASSERT_TRUE(a.chroma == b.chroma);
    }
}

// Checks the constrained intra rule on chroma DC with only a left neighbour, changing its kind
// between runs, then the refusal of a mode above 3.
TEST(IntraRecTest, Intra8x8NeighbourIsAvailableUnderConstrainedIntra) {
    std::mt19937 rng(21);
    Both a(rng);
    a.Place(1, 1, false, false, false);
    Neighbour left;
    left.Set(2, rng);  // Intra 8x8: 4x4 bytes 0x22, 8x8 bytes modes
    // Set once; the second run relies on this pointer seeing the neighbour's block after it is
    // refilled as inter.
    a.work.leftIntraModes = left.Block();
    a.work.constrainedIntraPred = 1;
    a.rec.intraChromaPredMode = 0;
    std::memset(a.work.chromaResidual, 0, sizeof(a.work.chromaResidual));
    std::vector<uint8_t> expected = a.chroma;
    // The offset turns the origin into an index in the copy, then moves to macroblock (1, 1): 16
    // bytes across, 8 lines down. With a zero residual the result is the DC prediction from the
    // left alone.
    ASSERT_EQ(ReconChromaBlockSse2(
                  expected.data() + (a.pb->chromaOrigin - a.chroma.data()) + 16 + 8 * kStride,
                  kStride, a.work.chromaResidual, 0, 1, 0),
              Status::kOk);
    ASSERT_EQ(ReconChromaIntraMbRec(&a.rec, &a.work), Status::kOk);
    EXPECT_TRUE(a.chroma == expected);
    // An inter neighbour (both first bytes 0x22) is not: DC without neighbours is 128.
    left.Set(4, rng);
    ASSERT_EQ(ReconChromaIntraMbRec(&a.rec, &a.work), Status::kOk);
    EXPECT_EQ(a.pb->chromaOrigin[16 + 8 * kStride], 128);
    a.rec.intraChromaPredMode = 4;
    // Taken after the two successful runs, so it shows that the failing call writes no chroma.
    const std::vector<uint8_t> before = a.chroma;
    EXPECT_EQ(ReconChromaIntraMbRec(&a.rec, &a.work), Status::kGeneral);
    EXPECT_TRUE(a.chroma == before);
}

TEST(IntraRecTest, Intra16x16FrameFormInMbaffPair) {
    std::mt19937 rng(22);
    Both a(rng);
    a.work.mbaffSelector = 1;
    a.rec.mbX = 0;
    a.rec.mbY = 0;
    a.rec.mbAddr = 2 * (1 * kWidthMbs + 1) + 1;  // bottom macroblock of pair (1, 1)
    a.rec.mbType = 3;                            // DC
    std::memset(a.work.lumaResidual, 0, sizeof(a.work.lumaResidual));
    ASSERT_EQ(ReconIntra16x16MbRecFrame(&a.rec, &a.work), Status::kOk);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) ASSERT_EQ(a.pb->lumaOrigin[16 + x + (48 + y) * kStride], 128);
    }
}

}  // namespace
}  // namespace zx
