// The decoder's intra macroblock reconstruction on a slice context: availability under
// constrained intra prediction and in MBAFF pairs, the luma paths, the intra-mode bytes left
// behind, the rows written for frame, field and MBAFF macroblocks, and chroma.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/coeff_layout.h"
#include "base/mb_context.h"
#include "base/partition_setup.h"
#include "base/picture.h"
#include "base/simd.h"
#include "recon/intra_mb.h"
#include "recon/intra_pred.h"
#include "tests/recon/intra_test_util.h"

namespace zx {
namespace {

constexpr uint32_t kWidthMbs = 4;
constexpr uint32_t kHeightMbs = 4;
constexpr uint32_t kStride = 16 * kWidthMbs + 64;
constexpr uint32_t kLumaRows = 16 * kHeightMbs + 80;
constexpr uint32_t kChromaRows = 8 * kHeightMbs + 64;

void SetNotIntra(MacroblockContextRecord& r) {
    std::memset(r.intraModes, 0x22, 16);
    std::memset(r.intraModes2, 0x22, 16);
    r.cabac.transformSize8x8 = 0;
}

// One slice context over a small padded picture with every pointer the reconstruction reads.
struct ReconFixture {
    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma;
    Picture pic{};
    SliceMbContext ctx{};
    MbInfo info{};
    alignas(16) MbPredState ps{};
    alignas(16) MbCoeffLevels levels{};
    alignas(16) MbResidual res{};
    MacroblockContextRecord cur{};
    MacroblockContextRecord left{};
    MacroblockContextRecord top{};
    MacroblockContextRecord topLeft{};
    MacroblockContextRecord leftOther{};

    explicit ReconFixture(uint32_t seed)
        : luma(kStride * kLumaRows), chroma(kStride * kChromaRows) {
        std::mt19937 rng(seed);
        for (auto& b : luma) b = static_cast<uint8_t>(rng());
        for (auto& b : chroma) b = static_cast<uint8_t>(rng());
        PictureBuffer& pb = pic.pictureBuffer;
        pb.lumaOrigin = luma.data() + 40 * kStride + 32;
        pb.chromaOrigin = chroma.data() + 40 * kStride + 32;
        pb.lumaStride = kStride;
        pb.chromaStride = kStride;
        pb.decoderOwned = 1;
        ctx.picture = &pic;
        ctx.mbInfo = &info;
        ctx.predState = &ps;
        ctx.coeffLevels = &levels;
        ctx.residual = res.sample;
        ctx.curRecord = &cur;
        ctx.widthMbs = kWidthMbs;
        for (auto* r : {&cur, &left, &top, &topLeft, &leftOther}) SetNotIntra(*r);
        std::memset(ps.prevIntraPredModeFlag, 1, sizeof(ps.prevIntraPredModeFlag));
        info.qpY = 26;
    }
    uint8_t* Luma(int x, int y) {
        return pic.pictureBuffer.lumaOrigin + y * static_cast<int>(kStride) + x;
    }
    uint8_t* Chroma(int x, int y) {
        return pic.pictureBuffer.chromaOrigin + y * static_cast<int>(kStride) + x;
    }
    void At(uint32_t mbX, uint32_t mbY) {
        ctx.mbX = mbX;
        ctx.mbY = mbY;
        ctx.mbAddr = mbY * kWidthMbs + mbX;
    }
    // An MBAFF macroblock: pair at (column, pair row), bottom 0 or 1, field or frame pair.
    void AtPair(uint32_t column, uint32_t pairRow, uint32_t bottom, bool field) {
        ctx.mbaffFrame = 1;
        ctx.fieldMode = field ? 2 : 1;
        ctx.mbAddr = 2 * (pairRow * kWidthMbs + column) + bottom;
        ctx.mbX = column;
        ctx.mbY = 2 * pairRow + bottom;
        ctx.bottomField = field && bottom;
    }
    void Intra16x16(uint8_t mbType) {
        info.mbClass = kMbIntra;
        info.mbType = mbType;
        info.transformSize8x8 = 0;
        info.lumaCbp = 0;
        info.chromaCbp = 0;
    }
};

// Runs the body with the kernel switch at 0 and at 1; the samples must not depend on it.
template <typename Body>
void ForBothSwitches(Body body) {
    const int32_t saved = UseSimdKernels;
    for (int32_t v : {0, 1}) {
        UseSimdKernels = v;
        SCOPED_TRACE("UseSimdKernels " + std::to_string(v));
        body();
    }
    UseSimdKernels = saved;
}

// Expected luma of an Intra 16x16 macroblock with zero residual in the given mode.
std::vector<uint8_t> Expected16x16(ReconFixture& f, uint8_t* dst, uint32_t pitch, uint32_t top,
                                   uint32_t left, uint8_t mode) {
    std::vector<uint8_t> copy = f.luma;
    const ptrdiff_t off = dst - f.luma.data();
    alignas(16) int16_t zero[256] = {};
    EXPECT_EQ(ReconIntra16x16C(copy.data() + off, pitch, zero, top, left, mode), Status::kOk);
    return copy;
}

TEST(IntraReconTest, ConstrainedIntraAvailabilityOfNeighbours) {
    enum Kind { kInter, kIntra16, kIntra8 };
    struct Case {
        Kind kind;
        uint8_t constrained;
        uint32_t leftAvailable;
    };
    const Case cases[] = {{kInter, 0, 1}, {kInter, 1, 0}, {kIntra16, 1, 1}, {kIntra8, 1, 1}};
    for (const Case& c : cases) {
        ForBothSwitches([&] {
            ReconFixture f(1);
            f.At(1, 1);
            f.ctx.nb.left = &f.left;
            f.ctx.nb.top = &f.top;
            std::memset(f.top.intraModes, 0x12, 16);
            if (c.kind == kIntra16) std::memset(f.left.intraModes, 0x12, 16);
            if (c.kind == kIntra8) {
                std::memset(f.left.intraModes2, 3, 16);
                f.left.cabac.transformSize8x8 = 1;
            }
            f.ps.constrainedIntraPred = c.constrained;
            f.Intra16x16(3);  // DC
            const auto expected = Expected16x16(f, f.Luma(16, 16), kStride, 1, c.leftAvailable, 2);
            EXPECT_EQ(ReconstructIntraMbFrame(&f.ctx), Status::kOk);
            EXPECT_TRUE(f.luma == expected)
                << "kind " << c.kind << " constrained " << int(c.constrained);
            for (int i = 0; i < 16; ++i) EXPECT_EQ(f.cur.intraModes[i], 0x12);
            EXPECT_EQ(f.cur.cabac.transformSize8x8, 0);
        });
    }
}

TEST(IntraReconTest, Intra16x16ModesFollowMbType) {
    for (uint8_t mbType = 1; mbType <= 6; ++mbType) {
        ReconFixture f(mbType);
        f.At(2, 1);
        f.ctx.nb.left = &f.left;
        f.ctx.nb.top = &f.top;
        f.ctx.nb.topLeft = &f.topLeft;
        f.Intra16x16(mbType);
        const uint8_t mode = static_cast<uint8_t>((mbType - 1) % 4);
        const auto expected = Expected16x16(f, f.Luma(32, 16), kStride, 1, 1, mode);
        EXPECT_EQ(ReconstructIntraMbFrame(&f.ctx), Status::kOk);
        EXPECT_EQ(f.luma, expected) << "mb_type " << int(mbType);
    }
}

// An Intra 16x16 or chroma mode reading samples the availability rules withhold (only a
// damaged stream codes one) predicts from 128 in their place: the samples, which another slice
// thread may be writing, change nothing and are not touched.
TEST(IntraReconTest, ModesReadingWithheldNeighboursIgnoreThem) {
    struct Case {
        const char* name;
        uint8_t mbType;      // Intra 16x16 mode (mbType - 1) % 4
        uint8_t chromaMode;  // the chroma mode reading the same neighbours
        bool top, left, topLeft;
    };
    const Case cases[] = {{"vertical without the line above", 1, 2, false, true, true},
                          {"horizontal without the left column", 2, 1, true, false, true},
                          {"plane without the corner", 4, 3, true, true, false},
                          {"plane without the line above", 4, 3, false, true, true}};
    // The withheld samples of the macroblock at (1, 1): luma, then interleaved chroma.
    const auto withhold = [](ReconFixture& f, const Case& c, uint8_t v) {
        for (int i = 0; i < 16; ++i) {
            if (!c.top) *f.Luma(16 + i, 15) = *f.Chroma(16 + i, 7) = v;
            if (!c.left) *f.Luma(15, 16 + i) = v;
            if (!c.left && i < 8) *f.Chroma(14, 8 + i) = *f.Chroma(15, 8 + i) = v;
        }
        if (!c.topLeft) *f.Luma(15, 15) = *f.Chroma(14, 7) = *f.Chroma(15, 7) = v;
    };
    for (const Case& c : cases) {
        ForBothSwitches([&] {
            SCOPED_TRACE(c.name);
            for (const uint8_t v : {0, 255}) {
                ReconFixture f(7);
                f.At(1, 1);
                f.ctx.nb.left = c.left ? &f.left : nullptr;
                f.ctx.nb.top = c.top ? &f.top : nullptr;
                f.ctx.nb.topLeft = c.topLeft ? &f.topLeft : nullptr;
                f.Intra16x16(c.mbType);
                f.ps.intraChromaPredMode = c.chromaMode;
                withhold(f, c, v);
                // Expected: the plain kernel on a copy whose withheld samples are 128.
                ReconFixture g(7);
                withhold(g, c, 128);
                alignas(16) int16_t zero[256] = {};
                ASSERT_EQ(ReconIntra16x16C(g.Luma(16, 16), kStride, zero, c.top, c.left,
                                           static_cast<uint8_t>((c.mbType - 1) % 4)),
                          Status::kOk);
                ASSERT_EQ(ReconChromaBlockPlain(g.Chroma(16, 8), kStride, zero, c.top, c.left,
                                                c.left, c.chromaMode),
                          Status::kOk);
                withhold(g, c, v);
                EXPECT_EQ(ReconstructIntraMbFrame(&f.ctx), Status::kOk);
                EXPECT_TRUE(f.luma == g.luma) << "withheld samples " << int(v);
                EXPECT_TRUE(f.chroma == g.chroma) << "withheld samples " << int(v);
            }
        });
    }
}

// I_NxN without coded luma: the residual is neither computed nor touched, every block is DC
// without neighbours (128), and the mode bytes and the 8x8 flag tell the transform size.
TEST(IntraReconTest, IntraNxNWithoutLumaResidual) {
    for (const uint8_t eight : {0, 1}) {
        ForBothSwitches([&] {
            ReconFixture f(3);
            f.At(1, 1);
            f.info.mbClass = kMbIntra;
            f.info.mbType = 0;
            f.info.transformSize8x8 = eight;
            f.info.lumaCbp = 0;
            for (int i = 0; i < 256; ++i) f.res.sample[i] = 77;
            EXPECT_EQ(ReconstructIntraMbFrame(&f.ctx), Status::kOk);
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) ASSERT_EQ(*f.Luma(16 + x, 16 + y), 128);
            }
            for (int i = 0; i < 256; ++i) ASSERT_EQ(f.res.sample[i], 77);
            EXPECT_EQ(f.cur.cabac.transformSize8x8, eight);
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(f.cur.intraModes[i], eight ? 0x22 : 2);
                EXPECT_EQ(f.cur.intraModes2[i], eight ? 2 : 0x22);
            }
        });
    }
}

// The SSE2 4x4 and 8x8 forms add nothing when lumaCbp is 0, whatever the residual holds.
TEST(IntraReconTest, Sse2FormsIgnoreResidualWithoutCodedLuma) {
    for (auto form : {ReconIntra4x4Sse2, ReconIntra8x8Sse2}) {
        ReconFixture f(11);
        f.At(1, 1);
        f.info.lumaCbp = 0;
        for (int i = 0; i < 256; ++i) f.res.sample[i] = 99;
        form(&f.ctx, f.res.sample);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) ASSERT_EQ(*f.Luma(16 + x, 16 + y), 128);
        }
    }
}

// A chroma mode above 3 fails the field and frame forms after the luma is written; the
// luma-only form never looks at it.
TEST(IntraReconTest, ChromaModeAboveThree) {
    struct Case {
        Status (*form)(SliceMbContext*);
        Status expected;
    };
    const Case cases[] = {{ReconstructIntraMbFrame, Status::kGeneral},
                          {ReconstructIntraMbField, Status::kGeneral},
                          {ReconstructIntraMbLumaFrame, Status::kOk}};
    for (const Case& c : cases) {
        ForBothSwitches([&] {
            ReconFixture f(5);
            f.At(1, 1);
            f.Intra16x16(3);
            f.ps.intraChromaPredMode = 4;
            const std::vector<uint8_t> chromaBefore = f.chroma;
            EXPECT_EQ(c.form(&f.ctx), c.expected);
            EXPECT_EQ(*f.Luma(16, 16), 128);
            EXPECT_TRUE(f.chroma == chromaBefore);
            for (int i = 0; i < 16; ++i) EXPECT_EQ(f.cur.intraModes[i], 0x12);
        });
    }
}

// A field macroblock of an MBAFF pair writes every second line: the top one lines 32P, 32P + 2,
// ..., the bottom one 32P + 1, ...; each takes its top line from its own field.
TEST(IntraReconTest, MbaffFieldPairRows) {
    for (uint32_t bottom = 0; bottom < 2; ++bottom) {
        ReconFixture f(6);
        f.AtPair(1, 1, bottom, true);
        f.ctx.nb.top = &f.top;
        std::memset(f.top.intraModes, 0x12, 16);
        f.Intra16x16(1);  // vertical
        const std::vector<uint8_t> before = f.luma;
        EXPECT_EQ(ReconstructIntraMbField(&f.ctx), Status::kOk);
        for (int line = 32 - 2; line < 64; ++line) {
            const bool mine = line >= 32 && (line & 1) == static_cast<int>(bottom);
            for (int x = 0; x < 16; ++x) {
                const uint8_t want =
                    mine ? before[f.Luma(16 + x, 30 + static_cast<int>(bottom)) - f.luma.data()]
                         : before[f.Luma(16 + x, line) - f.luma.data()];
                ASSERT_EQ(*f.Luma(16 + x, line), want) << "bottom " << bottom << " line " << line;
            }
        }
    }
}

// Frame macroblock beside a field pair under constrained intra prediction: the left is lost
// when either macroblock of the left pair is inter.
TEST(IntraReconTest, MbaffFrameBesideFieldPairLeftAvailability) {
    for (int kinds = 0; kinds < 4; ++kinds) {
        ReconFixture f(7);
        f.AtPair(1, 1, 0, false);
        f.ctx.nb.left = &f.left;
        f.ctx.nb.leftPairOther = &f.leftOther;
        f.ctx.nb.top = &f.top;
        f.left.cabac.fieldMb = 1;
        std::memset(f.top.intraModes, 0x12, 16);
        if (!(kinds & 1)) std::memset(f.left.intraModes, 0x12, 16);
        if (!(kinds & 2)) std::memset(f.leftOther.intraModes, 0x12, 16);
        f.ps.constrainedIntraPred = 1;
        f.Intra16x16(3);
        const auto expected = Expected16x16(f, f.Luma(16, 32), kStride, 1, kinds == 0, 2);
        EXPECT_EQ(ReconstructIntraMbFrame(&f.ctx), Status::kOk);
        EXPECT_EQ(f.luma, expected) << "kinds " << kinds;
    }
}

// Field macroblock beside a frame pair under constrained intra prediction: luma left follows
// the upper macroblock of the left pair, the lower chroma lines the lower one.
TEST(IntraReconTest, MbaffFieldBesideFramePairChromaLeftBottom) {
    for (int upperIntra = 0; upperIntra < 2; ++upperIntra) {
        ReconFixture f(8);
        f.AtPair(1, 1, 0, true);
        f.ctx.nb.left = &f.left;
        f.ctx.nb.leftPairOther = &f.leftOther;
        f.left.cabac.fieldMb = 0;
        std::memset((upperIntra ? f.left : f.leftOther).intraModes, 0x12, 16);
        f.ps.constrainedIntraPred = 1;
        f.Intra16x16(3);
        f.ps.intraChromaPredMode = 0;
        // Expected chroma: plain DC with top 0, left = upperIntra, left-bottom = !upperIntra, on
        // field rows of the pair (lines 16 + 2y).
        std::vector<uint8_t> expected = f.chroma;
        alignas(16) int16_t zero[128] = {};
        ASSERT_EQ(ReconChromaBlockPlain(expected.data() + (f.Chroma(16, 16) - f.chroma.data()),
                                        2 * kStride, zero, 0, upperIntra, !upperIntra, 0),
                  Status::kOk);
        EXPECT_EQ(ReconstructIntraMbField(&f.ctx), Status::kOk);
        EXPECT_EQ(f.chroma, expected) << "upper intra " << upperIntra;
    }
}

TEST(IntraReconTest, ChromaPlacement) {
    struct Case {
        bool fieldPic, interleaved, pair, fieldPair;
        uint32_t bottom;
        int firstLine, lineStep, topLine;
    };
    // Macroblock column 1; row 1 (or pair row 1).
    const Case cases[] = {
        {false, false, false, false, 0, 8, 1, 7}, {true, true, false, false, 1, 17, 2, 15},
        {true, false, false, false, 0, 8, 2, 6},  {false, false, true, false, 1, 24, 1, 23},
        {false, false, true, true, 1, 17, 2, 15}, {false, false, true, true, 0, 16, 2, 14},
    };
    for (const Case& c : cases) {
        ForBothSwitches([&] {
            ReconFixture f(9);
            if (c.pair) {
                f.AtPair(1, 1, c.bottom, c.fieldPair);
            } else {
                f.At(1, 1);
                f.ctx.fieldPic = c.fieldPic;
                f.ctx.bottomField = static_cast<uint8_t>(c.bottom);
                f.pic.pictureBuffer.fieldView = c.interleaved;
            }
            const std::vector<uint8_t> before = f.chroma;
            ASSERT_EQ(ReconChromaIntra(&f.ctx, f.res.sample + kZeroLumaResidual, 1, 1, 1, 2),
                      Status::kOk);
            for (int y = 0; y < 8; ++y) {
                for (int i = 0; i < 16; ++i) {
                    ASSERT_EQ(*f.Chroma(16 + i, c.firstLine + c.lineStep * y),
                              before[f.Chroma(16 + i, c.topLine) - f.chroma.data()])
                        << "case first line " << c.firstLine << " y " << y;
                }
            }
        });
    }
}

}  // namespace
}  // namespace zx
