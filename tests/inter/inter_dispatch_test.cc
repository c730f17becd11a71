/*
 * Checks how an inter macroblock is routed to a driver and what the dispatch entry points then
 * write and return. A parameter table covers the choice alone: SIMD setting, weighting, picture
 * structure and requested form go in, and the driver comes out. The remaining tests run the entry
 * points on a small fixture and compare macroblock (1, 1) with a reference result built through
 * the general path. Each run takes a new fixture, because reconstruction overwrites the current
 * picture and the residual buffer.
 */
#include "inter/inter_dispatch.h"

#include <gtest/gtest.h>

#include "base/simd.h"
#include "inter/inter_recon.h"
#include "inter_dispatch_fixture.h"
#include "recon/residual.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

using test::DispatchFixture;
using test::SimdSwitch;

// One row of the routing table. A nonzero uniFlag or biMode makes the macroblock weighted; the
// rows use biMode 1 for explicit and 2 for implicit bi-prediction. fieldMode is 1 for a frame pair
// and 2 for a field pair, while 0 in an MBAFF frame means that the mode is not known. The name
// becomes part of the test name, so it must be unique and made of letters, digits and underscores.
struct RouteCase {
    const char* name;
    int32_t simd;
    uint32_t uniFlag, biMode;
    uint8_t fieldMode;
    char picture;  // 'F' frame, 'f' field picture, 'M' MBAFF frame
    InterMbForm form;
    InterDriver driver;
};

class RouteTable : public testing::TestWithParam<RouteCase> {};

TEST_P(RouteTable, Driver) {
    const RouteCase& t = GetParam();
    SimdSwitch simd(t.simd);
    DispatchFixture f;
    f.ps->weights.uniFlag = t.uniFlag;
    f.ps->weights.biMode = t.biMode;
    f.ctx.fieldMode = t.fieldMode;
    f.ctx.fieldPic = t.picture == 'f' ? 1 : 0;
    f.ctx.mbaffFrame = t.picture == 'M' ? 1 : 0;
    // This asks for the choice alone; nothing is predicted or written, so the fixture's samples do
    // not matter here.
    EXPECT_EQ(SelectInterDriver(&f.ctx, t.form), t.driver);
}

using D = InterDriver;
using F = InterMbForm;

// Losing the SIMD kernels does not affect the forms alike: the waiting frame form falls back to
// the weighted frame driver even without weights, whereas the field forms and the frame forms
// without waits go to the general path. A field form also needs a field picture or a known field
// pair, otherwise it goes to the general path too. For example, simd 1, biMode 1, fieldMode 2 in
// an MBAFF frame with kFieldWait gives kFieldWpWait.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, RouteTable,
    testing::Values(
        RouteCase{"frame_wait_sse2", 1, 0, 0, 0, 'F', F::kFrameWait, D::kFrameNoWpWait},
        RouteCase{"frame_wait_weighted", 1, 1, 0, 0, 'F', F::kFrameWaitResidual, D::kFrameWpWait},
        RouteCase{"frame_wait_plain_kernels", 0, 0, 0, 0, 'F', F::kFrameWait, D::kFrameWpWait},
        RouteCase{"frame_wait_mbaff_frame", 1, 0, 0, 1, 'M', F::kFrameWaitResidual,
                  D::kFrameNoWpWait},
        RouteCase{"field_wait_sse2", 1, 0, 0, 0, 'f', F::kFieldWaitResidual, D::kFieldNoWpWait},
        RouteCase{"field_wait_weighted", 1, 0, 2, 0, 'f', F::kFieldWait, D::kFieldWpWait},
        RouteCase{"field_wait_explicit_p", 1, 1, 0, 0, 'f', F::kFieldWaitResidual, D::kFieldWpWait},
        RouteCase{"field_wait_plain", 0, 0, 0, 0, 'f', F::kFieldWait, D::kGeneral},
        RouteCase{"field_wait_mbaff_field", 1, 0, 0, 2, 'M', F::kFieldWaitResidual,
                  D::kFieldNoWpWait},
        RouteCase{"field_wait_mbaff_field_implicit", 1, 0, 2, 2, 'M', F::kFieldWait,
                  D::kFieldWpWait},
        RouteCase{"field_wait_mbaff_field_explicit_b", 1, 0, 1, 2, 'M', F::kFieldWait,
                  D::kFieldWpWait},
        RouteCase{"field_wait_mbaff_field_plain", 0, 0, 0, 2, 'M', F::kFieldWait, D::kGeneral},
        RouteCase{"field_nowait_sse2", 1, 0, 0, 0, 'f', F::kFieldNoWait, D::kFieldNoWpNoWait},
        RouteCase{"field_nowait_implicit", 1, 0, 2, 0, 'f', F::kFieldNoWaitResidual,
                  D::kFieldWpNoWait},
        RouteCase{"field_nowait_plain", 0, 0, 0, 0, 'f', F::kFieldNoWait, D::kGeneral},
        // Field macroblocks of pairs take the field drivers under every weighting (explicit
        // weights by halved indices); those of pairs whose mode is not known the general path.
        RouteCase{"field_nowait_mbaff_field", 1, 0, 0, 2, 'M', F::kFieldNoWaitResidual,
                  D::kFieldNoWpNoWait},
        RouteCase{"field_nowait_mbaff_field_explicit_p", 1, 1, 0, 2, 'M', F::kFieldNoWait,
                  D::kFieldWpNoWait},
        RouteCase{"field_nowait_mbaff_field_implicit", 1, 0, 2, 2, 'M', F::kFieldNoWaitResidual,
                  D::kFieldWpNoWait},
        RouteCase{"field_nowait_mbaff_mode_unknown", 1, 0, 0, 0, 'M', F::kFieldNoWait, D::kGeneral},
        RouteCase{"field_wait_frame_picture", 1, 0, 0, 0, 'F', F::kFieldWait, D::kGeneral},
        RouteCase{"frame_nowait_sse2", 1, 0, 0, 0, 'F', F::kFrameNoWait, D::kFrameNoWpNoWait},
        RouteCase{"frame_nowait_mbaff_frame", 1, 0, 0, 1, 'M', F::kFrameNoWait,
                  D::kFrameNoWpNoWait},
        RouteCase{"frame_nowait_residual_mbaff_frame", 1, 0, 0, 1, 'M', F::kFrameNoWaitResidual,
                  D::kFrameNoWpNoWait},
        // Weighted frame macroblocks outside pairs and of frame pairs take the weighted driver
        // without waits; those of MBAFF frames whose mode is not known, and the plain kernels,
        // the general path.
        RouteCase{"frame_nowait_weighted", 1, 1, 0, 0, 'F', F::kFrameNoWaitResidual,
                  D::kFrameWpNoWait},
        RouteCase{"frame_nowait_implicit", 1, 0, 2, 0, 'F', F::kFrameNoWait, D::kFrameWpNoWait},
        RouteCase{"frame_nowait_explicit_b", 1, 0, 1, 0, 'F', F::kFrameNoWaitResidual,
                  D::kFrameWpNoWait},
        RouteCase{"frame_nowait_weighted_mbaff_frame", 1, 1, 0, 1, 'M', F::kFrameNoWaitResidual,
                  D::kFrameWpNoWait},
        RouteCase{"frame_nowait_weighted_mbaff_mode_unknown", 1, 0, 2, 0, 'M', F::kFrameNoWait,
                  D::kGeneral},
        RouteCase{"frame_nowait_weighted_plain", 0, 1, 0, 0, 'F', F::kFrameNoWaitResidual,
                  D::kGeneral},
        RouteCase{"frame_nowait_plain", 0, 0, 0, 0, 'F', F::kFrameNoWait, D::kGeneral}),
    [](const testing::TestParamInfo<RouteCase>& i) { return std::string(i.param.name); });

using ResidualForm = int32_t (*)(SliceMbContext*);
// The waiting entry points take a second argument; fixing it here gives them the one-argument
// signature that the form tables need.
int32_t FrameWaitResidual(SliceMbContext* c) { return DispatchInterMbFrameWaitResidual(c, 4); }
int32_t FieldWaitResidual(SliceMbContext* c) { return DispatchInterMbFieldWaitResidual(c, 4); }
int32_t FrameWait(SliceMbContext* c) { return DispatchInterMbFrameWait(c, 4); }
int32_t FieldWait(SliceMbContext* c) { return DispatchInterMbFieldWait(c, 4); }

// The field flag tells the tests which general reconstruction and which dequantisation the form
// has to agree with.
struct FormInfo {
    ResidualForm fn;
    bool field;
};
constexpr FormInfo kResidualForms[] = {{DispatchInterMbFrameNoWaitResidual, false},
                                       {FrameWaitResidual, false},
                                       {DispatchInterMbFieldNoWaitResidual, true},
                                       {FieldWaitResidual, true}};
constexpr FormInfo kPredictionForms[] = {{DispatchInterMbFrameNoWait, false},
                                         {FrameWait, false},
                                         {DispatchInterMbFieldNoWait, true},
                                         {FieldWait, true}};

// The macroblock as the general path reconstructs it from the routines' own dequantisation.
std::vector<uint8_t> Expected(bool field, uint8_t lumaCbp, uint8_t chromaCbp) {
    // A separate fixture starts from the same seeds and levels as the one under test, so
    // differences come from the path taken. It runs under whatever SIMD setting the caller has in
    // force.
    DispatchFixture e;
    e.info.lumaCbp = lumaCbp;
    e.info.chromaCbp = chromaCbp;
    int16_t* r = e.residual.sample;
    if (lumaCbp) (field ? DequantIdctLuma4x4FieldC : DequantIdctLuma4x4FrameC)(&e.ctx, r);
    // The residual buffer holds 16 * 16 = 256 luma values first, so chroma begins at offset 256.
    if (chromaCbp) (void)(field ? DequantIdctChromaField : DequantIdctChromaFrame)(&e.ctx, r + 256);
    // A null pointer stands for a component without residual, which leaves its prediction as it
    // is.
    const int16_t* luma = lumaCbp ? r : nullptr;
    const int16_t* chroma = chromaCbp ? r + 256 : nullptr;
    EXPECT_EQ(field ? ReconstructInterMbFieldGeneral(&e.ctx, luma, chroma)
                    : ReconstructInterMbFrameGeneral(&e.ctx, luma, chroma),
              Status::kOk);
    return e.cur.Mb();
}

TEST(InterDispatch, ResidualFormsDequantiseWhatIsCoded) {
    for (int32_t simd : {0, 1}) {
        SimdSwitch sw(simd);
        // Taken from the frame path without residual, so it can be compared with the frame forms
        // but not with the field forms.
        const std::vector<uint8_t> prediction = Expected(false, 0, 0);
        for (const FormInfo& form : kResidualForms) {
            for (uint8_t lumaCbp : {0, 1}) {
                for (uint8_t chromaCbp : {0, 2}) {
                    SCOPED_TRACE(testing::Message()
                                 << "simd " << simd << " field " << form.field << " cbp "
                                 << int{lumaCbp} << "/" << int{chromaCbp});
                    DispatchFixture f;
                    f.info.lumaCbp = lumaCbp;
                    f.info.chromaCbp = chromaCbp;
                    // The marker value shows whether dequantisation wrote to a component. It would
                    // also spoil the picture if a form added a residual that it had not computed.
                    std::fill(std::begin(f.residual.sample), std::end(f.residual.sample),
                              int16_t{0x5A5A});
                    // The return value reports coded luma only: chromaCbp 2 with lumaCbp 0 still
                    // answers 0.
                    EXPECT_EQ(form.fn(&f.ctx), lumaCbp ? 1 : 0);
                    EXPECT_EQ(f.cur.Mb(), Expected(form.field, lumaCbp, chromaCbp));
                    // Components without coded residual are not dequantised.
                    EXPECT_EQ(f.residual.sample[0] == 0x5A5A, lumaCbp == 0);
                    EXPECT_EQ(f.residual.sample[256] == 0x5A5A, chromaCbp == 0);
                    if (!form.field) {
                        const std::vector<uint8_t> got = f.cur.Mb();
                        // Comparing with Expected alone would pass if both sides dropped the
                        // residual. These checks require the first luma and first Cb sample to
                        // differ from the prediction exactly when that component is coded.
                        EXPECT_EQ(got[0] != prediction[0], lumaCbp != 0);
                        EXPECT_EQ(got[256] != prediction[256], chromaCbp != 0);
                    }
                }
            }
        }
    }
}

TEST(InterDispatch, PredictionFormsKeepThePrediction) {
    for (const FormInfo& form : kPredictionForms) {
        DispatchFixture f;
        // The block patterns claim residual and the fixture does carry levels, so a prediction
        // form that failed to ignore them would change the picture or the return value.
        f.info.lumaCbp = 15;
        f.info.chromaCbp = 2;
        EXPECT_EQ(form.fn(&f.ctx), 0);
        EXPECT_EQ(f.cur.Mb(), Expected(form.field, 0, 0));
    }
}

// A partition the motion compensation cannot predict: Residual forms answer 1000, the
// prediction-only forms the failure itself (-1 from the SSE2 frame drivers, the general path's
// status otherwise), and the picture is not written.
TEST(InterDispatch, ReconstructionFailureIsReported) {
    for (int32_t simd : {0, 1}) {
        SimdSwitch sw(simd);
        for (const FormInfo& form : kResidualForms) {
            DispatchFixture f;
            // Both copies of the partition are changed, so the failure does not depend on which of
            // them a driver reads.
            f.ps->parts[0].predCode = kPredDirect;
            f.motion[0].predCode = kPredDirect;
            // Coded luma would make a successful call return 1, so this also shows that the
            // failure code takes precedence.
            f.info.lumaCbp = 1;
            const std::vector<uint8_t> before = f.cur.Mb();
            EXPECT_EQ(form.fn(&f.ctx), kInterDispatchFailed);
            EXPECT_EQ(f.cur.Mb(), before);
        }
        for (const FormInfo& form : kPredictionForms) {
            DispatchFixture f;
            f.ps->parts[0].predCode = kPredDirect;
            f.motion[0].predCode = kPredDirect;
            // FrameWait keeps its frame driver when simd is 0, as in the routing table, while the
            // frame form without waits then uses the general path. So with simd 0 FrameWait
            // reports kGeneral and DispatchInterMbFrameNoWait kBadData; with simd 1 both report
            // kGeneral. The field forms report kBadData in both settings, since the fixture is
            // neither a field picture nor a field pair.
            const bool sse2Driver = !form.field && (simd == 1 || form.fn == FrameWait);
            EXPECT_EQ(form.fn(&f.ctx), ToInt(sse2Driver ? Status::kGeneral : Status::kBadData));
        }
    }
}

}  // namespace
}  // namespace zx
