// Corpus streams on the roads that reach the SSE2 frame drivers, with the drivers' hit
// counters: the single-picture road (the non-waiting dispatchers), multi-picture threading
// through the general slice decoders in wait mode (the waiting dispatchers), and the same with
// the plain kernels selected, and the macroblock loops with the row-record drivers. Every picture
// must match the reference MD5s and the intended drivers must have run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/sse2_inter/driver_hits.h"
#include "tests/support/access_units.h"
#include "tests/support/mpt_decoder.h"
#include "tests/support/simd_switch.h"
#include "tests/support/stream_features.h"
#include "tests/support/stream_files.h"
#include "tools/zxhost_decode.h"

namespace zx {
namespace {

using test::StreamEntry;

struct Hits {
    uint64_t noWait, wait, weightedWait;
    uint64_t recNoWait, recWait, recWeightedWait;
    uint64_t weightedNoWait, recWeightedNoWait;
    // The field drivers, one word per form.
    uint64_t ctxFieldNoWait, ctxFieldWeightedNoWait, ctxFieldWait, ctxFieldWeightedWait;
    uint64_t recFieldNoWait, recFieldWait, recFieldWeightedWait;
    uint64_t Fields() const {
        return ctxFieldNoWait + ctxFieldWeightedNoWait + ctxFieldWait + ctxFieldWeightedWait +
               recFieldNoWait + recFieldWait + recFieldWeightedWait;
    }
};
Hits TakeHits() {
    const auto hit = [](InterDriverId id) { return InterDriverHits(id); };
    const Hits h{hit(InterDriverId::kCtxFrameNoWpNoWait), hit(InterDriverId::kCtxFrameNoWpWait),
                 hit(InterDriverId::kCtxFrameWpWait),     hit(InterDriverId::kRecFrameNoWpNoWait),
                 hit(InterDriverId::kRecFrameNoWpWait),   hit(InterDriverId::kRecFrameWpWait),
                 hit(InterDriverId::kCtxFrameWpNoWait),   hit(InterDriverId::kRecFrameWpNoWait),
                 hit(InterDriverId::kCtxFieldNoWpNoWait), hit(InterDriverId::kCtxFieldWpNoWait),
                 hit(InterDriverId::kCtxFieldNoWpWait),   hit(InterDriverId::kCtxFieldWpWait),
                 hit(InterDriverId::kRecFieldNoWpNoWait), hit(InterDriverId::kRecFieldNoWpWait),
                 hit(InterDriverId::kRecFieldWpWait)};
    ResetInterDriverHits();
    return h;
}

// weighted_pred_flag and weighted_bipred_idc of a stream's first PPS.
struct PpsWeighting {
    bool explicitP = false;
    uint32_t bipredIdc = 0;
    bool Any() const { return explicitP || bipredIdc != 0; }
};
PpsWeighting WeightingOf(const std::vector<uint8_t>& pps) {
    size_t bit = !pps.empty() && (pps[0] & 0x1F) == 8 ? 8 : 0;  // past a NAL header
    const auto u = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            const uint32_t b = bit / 8 < pps.size() ? (pps[bit / 8] >> (7 - bit % 8)) & 1 : 0;
            v = v << 1 | b;
        }
        return v;
    };
    const auto ue = [&] {
        int zeros = 0;
        while (u(1) == 0 && zeros < 32) ++zeros;
        return (1u << zeros) - 1 + u(zeros);
    };
    (void)ue();  // pic_parameter_set_id
    (void)ue();  // seq_parameter_set_id
    (void)u(2);  // entropy_coding_mode_flag, bottom_field_pic_order_in_frame_present_flag
    (void)ue();  // num_slice_groups_minus1 (0 in the corpus)
    (void)ue();  // num_ref_idx_l0_default_active_minus1
    (void)ue();  // num_ref_idx_l1_default_active_minus1
    PpsWeighting w;
    w.explicitP = u(1) != 0;
    w.bipredIdc = u(2);
    return w;
}

class Sse2InterStreams : public ::testing::TestWithParam<StreamEntry> {};

// One picture at a time, nothing waits. On the slices road at two threads unweighted frame
// macroblocks go through the non-waiting driver over the slice context; on the default road,
// and on the slices road at one thread (the pipeline's stages with one member), single-slice
// pictures without macroblock pairs go to the row pipeline, whose inter macroblocks take the
// non-waiting row-record driver. Weighted macroblocks take the weighted drivers' non-waiting
// forms on every road. Field pictures take the non-waiting field drivers: over the slice
// context on the slice decoders, over the row records on the row pipeline.
TEST_P(Sse2InterStreams, SinglePictureRoad) {
    ZX_NEEDS_SHARED();
    const std::string name = GetParam().name;
    test::AccessUnitStream s;
    ASSERT_TRUE(test::LoadAccessUnitStream(name, &s));
    const test::StreamFeatures f = test::ReadStreamFeatures(name);
    ASSERT_TRUE(f.parsed);
    test::SimdSwitch simd(1);
    struct RoadCase {
        const char* what;
        zxhost::Road road;
        int32_t threads;
        bool pipeline;
    };
    for (const RoadCase& c : {RoadCase{"slices, 2 threads", zxhost::Road::kSlices, 2, false},
                              RoadCase{"pipeline", zxhost::Road::kPipeline, 1, true},
                              RoadCase{"slices, 1 thread", zxhost::Road::kSlices, 1, true}}) {
        const bool pipeline = c.pipeline;
        SCOPED_TRACE(c.what);
        ResetInterDriverHits();
        zxhost::DecodeOptions options;
        options.input = test::SharedStreamPath(name);
        options.md5 = true;
        options.threads = c.threads;
        options.road = c.road;
        ::testing::internal::CaptureStdout();
        const int rc = zxhost::RunDecode(options);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0);
        std::string want;
        for (size_t i = 0; i < s.md5.size(); ++i) want += std::to_string(i) + " " + s.md5[i] + "\n";
        EXPECT_EQ(printed, want);
        const Hits h = TakeHits();
        if (!InterDriverHitsCounted()) continue;
        const bool onPipeline = pipeline && !f.multiSlice && !f.mbaff;
        if (f.inter && f.framePictures && !WeightingOf(s.pps).Any()) {
            EXPECT_EQ(h.noWait > 0, !onPipeline) << h.noWait;
            EXPECT_EQ(h.recNoWait > 0, onPipeline) << h.recNoWait;
            EXPECT_EQ(h.weightedNoWait + h.recWeightedNoWait, 0u);
        }
        // Weighted frame macroblocks of MBAFF frames take the weighted driver too.
        if (f.inter && WeightingOf(s.pps).Any()) {
            EXPECT_EQ(h.weightedNoWait > 0, !onPipeline) << h.weightedNoWait;
            EXPECT_EQ(h.recWeightedNoWait > 0, onPipeline) << h.recWeightedNoWait;
        }
        if (!onPipeline) {
            EXPECT_EQ(h.recNoWait + h.recWeightedNoWait, 0u);
        } else {
            EXPECT_EQ(h.weightedNoWait, 0u);
        }
        EXPECT_EQ(h.wait + h.weightedWait + h.recWait + h.recWeightedWait, 0u);
        if (f.framePictures && !f.fieldPictures) {
            EXPECT_EQ(h.noWait + h.recNoWait + h.weightedNoWait + h.recWeightedNoWait > 0, f.inter);
        }
        // Without field pictures only the field macroblocks of MBAFF frames reach a field
        // driver, a non-waiting one over the slice context (the weighted one under implicit
        // weighting).
        if (!f.fieldPictures) {
            EXPECT_EQ(h.Fields(), f.mbaff ? h.ctxFieldNoWait + h.ctxFieldWeightedNoWait : 0u);
            continue;
        }
        EXPECT_GT(pipeline ? h.recFieldNoWait : h.ctxFieldNoWait, 0u);
        EXPECT_EQ(h.Fields(), pipeline ? h.recFieldNoWait : h.ctxFieldNoWait);
    }
}

// Several pictures in flight, slices through the general decoders in wait mode: every frame
// macroblock goes through a waiting driver, the weighted one for weighted slices; field
// pictures through the waiting field driver over the slice context, or with the plain kernels
// through the general path (which waits for the bands it builds).
class Sse2InterMptStreams : public ::testing::TestWithParam<StreamEntry> {};

TEST_P(Sse2InterMptStreams, MultiPictureRoad) {
    const std::string name = GetParam().name;
    test::AccessUnitStream s;
    ASSERT_TRUE(test::LoadAccessUnitStream(name, &s));
    const test::StreamFeatures f = test::ReadStreamFeatures(name);
    ASSERT_TRUE(f.parsed);
    for (const int32_t simd : {1, 0}) {
        SCOPED_TRACE(simd ? "sse2" : "plain kernels");
        test::SimdSwitch sw(simd);
        ResetInterDriverHits();
        {
            test::MptDecoder d(s, {3, kSliceThreadingGeneralWait, 0, simd ? 4 : 0});
            ASSERT_EQ(d.created(), Status::kOk);
            const std::vector<std::string> md5 = d.DecodeAll();
            ASSERT_EQ(md5, s.md5);
        }
        const Hits h = TakeHits();
        if (!InterDriverHitsCounted() || !f.inter) continue;
        EXPECT_EQ(h.noWait + h.recNoWait + h.recWait + h.recWeightedWait + h.weightedNoWait +
                      h.recWeightedNoWait,
                  0u);
        EXPECT_EQ(h.Fields(), simd && f.fieldPictures ? h.ctxFieldWait : 0u);
        if (simd && f.fieldPictures) {
            EXPECT_GT(h.ctxFieldWait, 0u);
        }
        const PpsWeighting w = WeightingOf(s.pps);
        if (!f.framePictures) {
            EXPECT_EQ(h.wait + h.weightedWait, 0u);
        } else if (simd == 0) {
            // Every frame macroblock, weighted or not, takes the weighted driver.
            EXPECT_EQ(h.wait, 0u);
            EXPECT_GT(h.weightedWait, 0u);
        } else if (!w.Any()) {
            EXPECT_GT(h.wait, 0u);
            EXPECT_EQ(h.weightedWait, 0u);
        } else {
            EXPECT_GT(h.weightedWait, 0u);
        }
    }
}

// Slice threading mode 0, the macroblock loops: every inter macroblock through a waiting
// row-record driver (the weighted one in weighted slices) or the zero-motion kernel, none
// through the slice-context drivers, whatever the kernel switch says; field pictures through
// the waiting field driver over the row records; 2, 4 and 16 pictures in flight.
TEST_P(Sse2InterMptStreams, MacroblockLoops) {
    const std::string name = GetParam().name;
    test::AccessUnitStream s;
    ASSERT_TRUE(test::LoadAccessUnitStream(name, &s));
    const test::StreamFeatures f = test::ReadStreamFeatures(name);
    ASSERT_TRUE(f.parsed);
    const PpsWeighting w = WeightingOf(s.pps);
    struct Run {
        int32_t simd, slots;
    };
    for (const Run r : {Run{1, 2}, Run{1, 16}, Run{0, 4}}) {
        SCOPED_TRACE(std::string(r.simd ? "sse2, " : "plain kernels, ") + std::to_string(r.slots) +
                     " slots");
        test::SimdSwitch sw(r.simd);
        ResetInterDriverHits();
        {
            test::MptDecoder d(s, {r.slots, 0, 0, 1});
            ASSERT_EQ(d.created(), Status::kOk);
            const std::vector<std::string> md5 = d.DecodeAll();
            ASSERT_EQ(md5, s.md5);
        }
        const Hits h = TakeHits();
        if (!InterDriverHitsCounted() || !f.inter) continue;
        EXPECT_EQ(h.noWait + h.wait + h.weightedWait + h.recNoWait + h.weightedNoWait +
                      h.recWeightedNoWait,
                  0u);
        EXPECT_EQ(h.Fields(), f.fieldPictures ? h.recFieldWait : 0u);
        if (f.fieldPictures) {
            EXPECT_GT(h.recFieldWait, 0u);
        }
        if (!f.framePictures) {
            EXPECT_EQ(h.recWait + h.recWeightedWait, 0u);
        } else if (w.Any()) {
            EXPECT_GT(h.recWeightedWait, 0u);
        } else {
            EXPECT_GT(h.recWait, 0u);
            EXPECT_EQ(h.recWeightedWait, 0u);
        }
    }
}

// Without the corpus the stream lists are empty.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Sse2InterStreams);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Sse2InterMptStreams);
INSTANTIATE_TEST_SUITE_P(Corpus, Sse2InterStreams, ::testing::ValuesIn(test::ListSharedStreams()),
                         [](const auto& i) { return i.param.name; });
// The general decoders do not decode macroblock pairs in wait mode: no MBAFF stream here.
INSTANTIATE_TEST_SUITE_P(Corpus, Sse2InterMptStreams, ::testing::ValuesIn([] {
                             std::vector<StreamEntry> v;
                             for (const StreamEntry& e : test::ListSharedStreams()) {
                                 if (!test::ReadStreamFeatures(e.name).mbaff) v.push_back(e);
                             }
                             return v;
                         }()),
                         [](const auto& i) { return i.param.name; });

}  // namespace
}  // namespace zx
