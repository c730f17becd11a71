// The SSE2 frame and field drivers (over the slice context and over the row engine's records)
// against the general inter reconstruction with the plain kernels, on
// seeded random macroblocks of every shape and sub-shape, prediction codes 4, 5 and 6,
// several references with the decoder's border fill (garbage beyond it), vectors inside, near
// the edges and far outside, residual per plane, and the weighting modes: the whole current
// picture must come out byte for byte the same.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/picture.h"
#include "decoder/sse2_inter/recon_inter.h"
#include "inter/inter_recon.h"
#include "tests/kernels/kernel_check.h"
#include "tests/support/inter_scenario.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

using test::InterCase;
using test::InterScenario;

struct Driver {
    const char* name;
    bool weighted;  // takes weighted macroblocks
    // Runs the driver on the scenario's macroblock: the slice-context drivers with the residual
    // arguments, the row-record drivers on the rendered record.
    int32_t (*run)(InterScenario&, const int16_t*, const int16_t*, int32_t spin);
};

const Driver kDrivers[] = {
    {"ReconInterSse2CtxFrameNoWpNoWait", false,
     [](InterScenario& s, const int16_t* l, const int16_t* c, int32_t) {
         return ReconInterSse2CtxFrameNoWpNoWait(s.ctx(), l, c);
     }},
    {"ReconInterSse2CtxFrameNoWpWait", false,
     [](InterScenario& s, const int16_t* l, const int16_t* c, int32_t spin) {
         return ReconInterSse2CtxFrameNoWpWait(s.ctx(), l, c, spin);
     }},
    {"ReconInterSse2CtxFrameWpWait", true,
     [](InterScenario& s, const int16_t* l, const int16_t* c, int32_t spin) {
         return ReconInterSse2CtxFrameWpWait(s.ctx(), l, c, spin);
     }},
    {"ReconInterSse2CtxFrameWpNoWait", true,
     [](InterScenario& s, const int16_t* l, const int16_t* c, int32_t) {
         return ReconInterSse2CtxFrameWpNoWait(s.ctx(), l, c);
     }},
    {"ReconInterSse2RecFrameNoWpNoWait", false,
     [](InterScenario& s, const int16_t*, const int16_t*, int32_t) {
         return ReconInterSse2RecFrameNoWpNoWait(s.record(), s.work());
     }},
    {"ReconInterSse2RecFrameNoWpWait", false,
     [](InterScenario& s, const int16_t*, const int16_t*, int32_t) {
         return ReconInterSse2RecFrameNoWpWait(s.record(), s.work());
     }},
    {"ReconInterSse2RecFrameWpWait", true,
     [](InterScenario& s, const int16_t*, const int16_t*, int32_t) {
         return ReconInterSse2RecFrameWpWait(s.record(), s.work(), s.ctx());
     }},
    {"ReconInterSse2RecFrameWpNoWait", true,
     [](InterScenario& s, const int16_t*, const int16_t*, int32_t) {
         return ReconInterSse2RecFrameWpNoWait(s.record(), s.work(), s.ctx());
     }},
};

const Driver kFieldDrivers[] = {
    {"ReconInterSse2CtxFieldNoWpNoWait", false,
     [](InterScenario& s, const int16_t* l, const int16_t* c, int32_t) {
         return ReconInterSse2CtxFieldNoWpNoWait(s.ctx(), l, c);
     }},
    {"ReconInterSse2CtxFieldWpNoWait", true,
     [](InterScenario& s, const int16_t* l, const int16_t* c, int32_t) {
         return ReconInterSse2CtxFieldWpNoWait(s.ctx(), l, c);
     }},
    {"ReconInterSse2CtxFieldNoWpWait", false,
     [](InterScenario& s, const int16_t* l, const int16_t* c, int32_t spin) {
         return ReconInterSse2CtxFieldNoWpWait(s.ctx(), l, c, spin);
     }},
    {"ReconInterSse2CtxFieldWpWait", true,
     [](InterScenario& s, const int16_t* l, const int16_t* c, int32_t spin) {
         return ReconInterSse2CtxFieldWpWait(s.ctx(), l, c, spin);
     }},
    {"ReconInterSse2RecFieldNoWpNoWait", false,
     [](InterScenario& s, const int16_t*, const int16_t*, int32_t) {
         return ReconInterSse2RecFieldNoWpNoWait(s.record(), s.work());
     }},
    {"ReconInterSse2RecFieldNoWpWait", false,
     [](InterScenario& s, const int16_t*, const int16_t*, int32_t) {
         return ReconInterSse2RecFieldNoWpWait(s.record(), s.work());
     }},
    {"ReconInterSse2RecFieldWpWait", true,
     [](InterScenario& s, const int16_t*, const int16_t*, int32_t) {
         return ReconInterSse2RecFieldWpWait(s.record(), s.work(), s.ctx());
     }},
};

// Where two pictures first differ, as plane (x, y) and both values.
std::string FirstDifference(const Picture* p, const std::vector<uint8_t>& want,
                            const std::vector<uint8_t>& got) {
    const PictureBuffer& b = p->pictureBuffer;
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] == got[i]) continue;
        const ptrdiff_t chromaStart =
            b.chromaHome - b.buffer - kPlaneMarginRows * b.chromaStride - kPlaneMarginColumns;
        const bool chroma = static_cast<ptrdiff_t>(i) >= chromaStart;
        const ptrdiff_t off = static_cast<ptrdiff_t>(i) - (chroma ? chromaStart : 0);
        const ptrdiff_t stride = chroma ? b.chromaStride : b.lumaStride;
        std::ostringstream o;
        o << (chroma ? "chroma" : "luma") << " (" << off % stride - kPlaneMarginColumns << ", "
          << off / stride - kPlaneMarginRows << "): general " << int{want[i]} << ", driver "
          << int{got[i]};
        return o.str();
    }
    return "";
}

// Runs every driver that takes the case on `draws` macroblocks against the general path.
// Field scenarios (fieldCoded >= 0: which reference frames are coded as field pairs) draw
// both parities of the current field and take the field drivers and the field general path.
// Pair-field scenarios draw both macroblocks of frame/field pairs, which the field drivers
// over the slice context take under every weighting.
void Differential(const InterCase& c, uint32_t width, uint32_t height, int draws,
                  int32_t fieldCoded = -1, bool pairFields = false) {
    test::SimdSwitch plainKernels(0);
    // Pair fields: a fourth reference, long-term, for the implicit weights' default.
    InterScenario s(width, height, pairFields ? 4 : 3,
                    pairFields ? kStructureMbaff : kStructureFrame);
    ASSERT_TRUE(s.ok());
    const bool fields = fieldCoded >= 0 || pairFields;
    if (fieldCoded >= 0) s.UseFields(static_cast<uint32_t>(fieldCoded));
    if (pairFields) s.UsePairFields();
    ASSERT_TRUE(s.ok());
    const uint32_t seed = test::KernelSeed();
    std::mt19937 rng(seed ^ static_cast<uint32_t>(std::hash<std::string>{}(c.name)) ^
                     static_cast<uint32_t>(fieldCoded + 1));
    for (int d = 0; d < draws; ++d) {
        if (d % 8 == 0) s.FillReferences(rng);
        if (fields) s.SetCurrentField(d % 2 != 0);
        s.Draw(rng, c);
        s.UseViews(d % 3 != 0);
        // Every fourth macroblock skipped: its record says that both planes are coded, and no
        // residual may be added.
        const bool skipped = d % 4 == 3;
        const int16_t* luma = skipped ? nullptr : s.lumaResidual();
        const int16_t* chroma = skipped ? nullptr : s.chromaResidual();
        s.RenderRecord(skipped);
        ASSERT_EQ(fields ? ReconstructInterMbFieldGeneral(s.ctx(), luma, chroma)
                         : ReconstructInterMbFrameGeneral(s.ctx(), luma, chroma),
                  Status::kOk)
            << s.Describe() << (skipped ? " skipped" : "");
        const std::vector<uint8_t> want = s.CurrentBytes();
        const bool weighted = s.pred().weights.uniFlag || s.pred().weights.biMode;
        for (const Driver& drv :
             fields ? std::span<const Driver>(kFieldDrivers) : std::span<const Driver>(kDrivers)) {
            if (weighted && !drv.weighted) continue;
            if (pairFields && !std::string_view(drv.name).starts_with("ReconInterSse2Ctx"))
                continue;
            s.RestoreCurrent();
            ASSERT_EQ(drv.run(s, luma, chroma, d % 5 - 1), 0);
            const std::string diff = FirstDifference(s.current(), want, s.CurrentBytes());
            ASSERT_EQ(diff, "") << drv.name << ", seed " << seed << ", case " << c.name << ", draw "
                                << d << ": " << s.Describe() << (skipped ? " skipped" : "");
        }
    }
}

class ReconInterDifferential : public ::testing::TestWithParam<InterCase> {};

TEST_P(ReconInterDifferential, WholePictureMatchesTheGeneralPath) {
    Differential(GetParam(), 48, 32, 48);
    Differential(GetParam(), 80, 48, 24);
}

// Field pictures of both parities from reference fields of frames coded as frames (whose
// padding rows hold frame borders, wrong for a field read), as field pairs of either first
// parity, and a mix, the two parities of each in both lists.
TEST_P(ReconInterDifferential, FieldPicturesMatchTheGeneralPath) {
    for (const int32_t fieldCoded : {0, 7, 2}) {
        SCOPED_TRACE(fieldCoded);
        Differential(GetParam(), 48, 64, 32, fieldCoded);
        Differential(GetParam(), 80, 96, 16, fieldCoded);
    }
}

// Field macroblocks of frame/field pairs, both of a pair, from the two fields of frame-coded
// references (whose padding rows hold frame borders) chosen by index parity, at the pair's
// field row; explicit weights by the halved indices, implicit weights from the order counts of
// the fields (drawn per picture and field).
TEST_P(ReconInterDifferential, PairFieldMacroblocksMatchTheGeneralPath) {
    Differential(GetParam(), 48, 64, 32, -1, true);
    Differential(GetParam(), 80, 96, 16, -1, true);
}

// Rows of the case table: shape codes (16x16, 16x8, 8x16, four 8x8, 4x8, 8x4, sixteen 4x4, a
// mix, any), prediction codes (one list, the other, both, per partition), residual (none,
// luma, chroma, both) and the weighting modes (explicit P, explicit B, implicit, a table with
// both flags clear) of the weighted driver.
INSTANTIATE_TEST_SUITE_P(Sse2Inter, ReconInterDifferential,
                         ::testing::Values(InterCase{"Whole16x16List0", 256, 4, -1, 0, 2},
                                           InterCase{"Whole16x16List1Integer", 256, 5, -1, 0, 1},
                                           InterCase{"Bi16x16", 256, 6, -1, 0, 0},
                                           InterCase{"Shape16x8", 258, 0, 3, 0, 0},
                                           InterCase{"Shape8x16", 257, 0, 1, 0, 0},
                                           InterCase{"Four8x8", 0, 0, 2, 0, 0},
                                           InterCase{"All4x8", 0x55, 0, -1, 0, 0},
                                           InterCase{"All8x4", 0xAA, 6, -1, 0, 0},
                                           InterCase{"Sixteen4x4", 0xFF, 0, -1, 0, 0},
                                           InterCase{"Mixed", 0x1B, 0, 0, 0, 0},
                                           InterCase{"AnyShapeList0", -1, 4, -1, 0, 0},
                                           InterCase{"AnyShapeBi", -1, 6, -1, 0, 0},
                                           InterCase{"AnyShapeIntegerVectors", -1, 0, -1, 0, 1},
                                           InterCase{"WeightedExplicitP", -1, 0, -1, 1, 0},
                                           InterCase{"WeightedExplicitB", -1, 0, -1, 2, 0},
                                           InterCase{"WeightedExplicitBWhole", 256, 0, -1, 2, 2},
                                           InterCase{"WeightedImplicit", -1, 0, -1, 3, 0},
                                           InterCase{"WeightedTableFlagsClear", -1, 0, -1, 4, 0},
                                           InterCase{"WeightedAny", -1, 0, -1, -1, 0}),
                         [](const auto& i) { return std::string(i.param.name); });

// A partition the drivers cannot predict ends the call with -1 where it stands: prediction
// code 3 in the third of four 8x8 partitions leaves the first two written and the rest as it
// was; a partition count of 0 writes nothing and gives 0; a list entry without a picture
// fails like a bad code.
TEST(ReconInterDrivers, BadPartitionsEndTheCall) {
    InterScenario s(48, 32, 2);
    ASSERT_TRUE(s.ok());
    std::mt19937 rng(test::KernelSeed());
    s.FillReferences(rng);
    for (const Driver& drv : kDrivers) {
        SCOPED_TRACE(drv.name);
        s.Draw(rng, InterCase{"Four8x8", 0, 0, 3, 0, 0});
        s.RenderRecord(false);
        const std::vector<uint8_t> before = s.CurrentBytes();
        ASSERT_EQ(drv.run(s, s.lumaResidual(), s.chromaResidual(), 0), 0);
        const std::vector<uint8_t> whole = s.CurrentBytes();
        // Expected: the top half (quadrants 0 and 1) as the valid macroblock has it.
        std::vector<uint8_t> expected = before;
        const PictureBuffer& b = s.current()->pictureBuffer;
        const auto copyRows = [&](const uint8_t* plane, uint32_t stride, uint32_t y0, uint32_t n) {
            for (uint32_t y = y0; y < y0 + n; ++y) {
                const size_t at =
                    static_cast<size_t>(plane - b.buffer) + y * stride + 16 * s.ctx()->mbX;
                std::memcpy(expected.data() + at, whole.data() + at, 16);
            }
        };
        copyRows(b.lumaOrigin, b.lumaStride, 16 * s.ctx()->mbY, 8);
        copyRows(b.chromaOrigin, b.chromaStride, 8 * s.ctx()->mbY, 4);
        s.RestoreCurrent();
        s.pred().parts[2].predCode = kPredDirect;
        s.motion()[2].predCode = kPredDirect;
        s.RenderRecord(false);
        EXPECT_EQ(drv.run(s, s.lumaResidual(), s.chromaResidual(), 0), -1);
        EXPECT_EQ(FirstDifference(s.current(), expected, s.CurrentBytes()), "");

        s.RestoreCurrent();
        s.pred().partCount = 0;
        s.RenderRecord(false);
        EXPECT_EQ(drv.run(s, s.lumaResidual(), s.chromaResidual(), 0), 0);
        EXPECT_EQ(s.CurrentBytes(), before);

        s.Draw(rng, InterCase{"Whole", 256, 4, 0, 0, 0});
        s.RenderRecord(false);
        const std::vector<uint8_t> untouched = s.CurrentBytes();
        s.UseViews(false);
        Picture* saved = s.ctx()->refList0[s.pred().parts[0].refIdxL0];
        s.ctx()->refList0[s.pred().parts[0].refIdxL0] = nullptr;
        EXPECT_EQ(drv.run(s, nullptr, nullptr, 0), -1);
        s.ctx()->refList0[s.pred().parts[0].refIdxL0] = saved;
        s.UseViews(true);
        EXPECT_EQ(s.CurrentBytes(), untouched);
    }
}

// The field drivers stop as the frame drivers do, through either source: a prediction code
// the partition set-up never writes, in the first partition, gives -1 and leaves the picture
// as it was; a partition count of 0 writes nothing and gives 0.
TEST(ReconInterDrivers, FieldDriversRefuseBadPartitions) {
    InterScenario s(48, 64, 2);
    ASSERT_TRUE(s.ok());
    s.UseFields(1);
    std::mt19937 rng(test::KernelSeed());
    s.FillReferences(rng);
    for (const Driver& drv : kFieldDrivers) {
        SCOPED_TRACE(drv.name);
        s.Draw(rng, InterCase{"Four8x8", 0, 0, 3, 0, 0});
        s.pred().parts[0].predCode = kPredDirect;
        s.motion()[0].predCode = kPredDirect;
        s.RenderRecord(false);
        const std::vector<uint8_t> before = s.CurrentBytes();
        EXPECT_EQ(drv.run(s, s.lumaResidual(), s.chromaResidual(), 0), -1);
        EXPECT_EQ(s.CurrentBytes(), before);
        s.pred().partCount = 0;
        s.RenderRecord(false);
        EXPECT_EQ(drv.run(s, s.lumaResidual(), s.chromaResidual(), 0), 0);
        EXPECT_EQ(s.CurrentBytes(), before);
    }
}

}  // namespace
}  // namespace zx
