// The pre-analysis measures of a picture: the motion lambda, the zero-motion SAD, the partition
// pre-analysis of search mode 1 (candidates, grid search, list choice, reference selection, the
// two-job driver) and the every-second-macroblock coarse search with its SSE2 candidate check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "encoder/motion/analysis_records.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/sad.h"
#include "encoder/ratecontrol/coarse_search.h"
#include "encoder/ratecontrol/lookahead.h"
#include "encoder/ratecontrol/partition_preanalysis.h"
#include "tests/encoder/inter_fixture.h"
#include "tests/encoder/preanalysis_fixture.h"
#include "tests/support/simd_switch.h"

namespace zx {
namespace {

using enc_test::EncPicture;
using enc_test::RefPicture;

uint32_t Pack(int x, int y) {
    return static_cast<uint32_t>(static_cast<uint16_t>(x)) | static_cast<uint32_t>(y) << 16;
}

TEST(PreAnalysisLambda, TextureAndReferenceFactor) {
    EXPECT_EQ(PreAnalysisLambda16(12, 1, 0), 54030u);
    EXPECT_DOUBLE_EQ(PreAnalysisLambda(12, 1, 0), 0.6796894073486328);
    EXPECT_DOUBLE_EQ(PreAnalysisLambda(30, 0, 5), 130.56054878234863);
    struct Case {
        uint8_t qp, ref;
        uint32_t texture;
        double factor;  // against the lambda of factor 1, within the 1/1024 rounding
    };
    const Case cases[] = {
        {30, 0, 5, 3.000001907348633},
        {20, 0, 5, 2.0},
        {40, 0, 5, 4.0},
        {12, 0, 5, 2.0},
        {40, 0, 0, 1.0},  // no texture
        {40, 1, 9, 1.0},  // a reference picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.qp});
        const double one = PreAnalysisLambda(c.qp, 1, 0);
        EXPECT_NEAR(PreAnalysisLambda(c.qp, c.ref, c.texture), one * c.factor, 1.0 / 512);
    }
}

TEST(ZeroMotionCost, SadAtTheSamePosition) {
    EncPicture ref(48, 32, 1), cur(48, 32, 2);
    CalculateZeroMotionCostL0(&ref.pic, &cur.pic, &cur.pic.mbAnalysis);
    const PictureBuffer& a = cur.b();
    for (uint32_t mb = 0; mb < 6; ++mb) {
        uint32_t want = 0;
        const uint32_t x0 = 16 * (mb % 3), y0 = 16 * (mb / 3);
        for (uint32_t y = y0; y < y0 + 16; ++y)
            for (uint32_t x = x0; x < x0 + 16; ++x)
                want += static_cast<uint32_t>(std::abs(cur.At(x, y) - ref.At(x, y)));
        EXPECT_EQ(cur.pic.mbAnalysis.modes[mb].zeroMotionSad, want) << mb;
    }
    (void)a;
    // The picture against itself, and no reference (current is not read).
    CalculateZeroMotionCostL0(&cur.pic, &cur.pic, &cur.pic.mbAnalysis);
    for (uint32_t mb = 0; mb < 6; ++mb) EXPECT_EQ(cur.pic.mbAnalysis.modes[mb].zeroMotionSad, 0u);
    cur.pic.mbAnalysis.modes[2].zeroMotionSad = 77;
    CalculateZeroMotionCostL0(nullptr, nullptr, &cur.pic.mbAnalysis);
    EXPECT_EQ(cur.pic.mbAnalysis.modes[2].zeroMotionSad, 0u);
    // Without the SSE2 road nothing changes.
    cur.pic.mbAnalysis.modes[2].zeroMotionSad = 77;
    {
        test::SimdSwitch off(0);
        testing::internal::CaptureStdout();
        CalculateZeroMotionCostL0(&ref.pic, &cur.pic, &cur.pic.mbAnalysis);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("{CalculateZeroMotionCostL0} FasterSP is only avaialble"),
                  std::string::npos);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6);
    }
    EXPECT_EQ(cur.pic.mbAnalysis.modes[2].zeroMotionSad, 77u);
}

// ---- Search mode 1 -------------------------------------------------------------------------

TEST(PreAnalysisChoice, ListAndPairBounds) {
    struct Case {
        int32_t c0, c1, b;
        uint32_t list, pair;  // PreAnalysisListChoice; PreAnalysisPairChoice (b given)
    };
    const Case cases[] = {
        {100, 83, 0, 1, 2},   // 100 > 99: list 1 without the pair
        {100, 84, 60, 2, 2},  // the pair tried; 84 > 72 keeps it
        {100, 84, 70, 2, 1},  // 84 <= 84: list 1
        {84, 100, 70, 2, 0},  // the smaller total is list 0's
        {0, 0, 0, 2, 1},      // equal totals: the pair is not kept and list 1 is written
        {83, 100, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c0 << " " << c.c1 << " " << c.b);
        EXPECT_EQ(PreAnalysisListChoice(c.c0, c.c1), c.list);
        EXPECT_EQ(PreAnalysisPairChoice(c.c0, c.c1, c.b), c.pair);
    }
}

struct SearchFixture {
    EncPicture ref{64, 48, 11};
    EncPicture cur{64, 48, 12};
    Picture* refs0[1] = {&ref.pic};
    PartitionSearchParams p{};
    PartitionSearchJob job{};
    SearchFixture() {
        ResetPartitionSearchParams(&p);
        p.list0On = 1;
        p.searchRange = 16;
        p.lambda16 = 1 << 16;
        SetSearchListParams(0, refs0, 1, 1, &job);
        SetSearchListParams(1, nullptr, 0, 0, &job);
    }
    void At(uint32_t mbX, uint32_t mbY) {
        const PictureBuffer& b = cur.b();
        SetSearchMbPosition(mbX, mbY, mbY * 4 + mbX, &job);
        LoadPartitionSearchSource(b.lumaOrigin + 16 * mbY * b.lumaStride + 16 * mbX, b.lumaStride,
                                  &cur.pic, &job);
    }
};

TEST(PreAnalysisSearch, CandidateCost) {
    SearchFixture f;
    f.At(1, 1);
    MotionResultEntry e{};
    e.sizeCode = 0x1010;
    e.refIdxL1 = kRefIdxUnused;
    uint32_t want = 0;
    for (int y = 16; y < 32; ++y)
        for (int x = 16; x < 32; ++x) want += std::abs(f.cur.At(x, y) - f.ref.At(x, y));
    EXPECT_EQ(PredictAndCostCandidate(&f.job, &e), static_cast<int32_t>(want));
    // Both lists from the same picture with the same vector cost what one list costs.
    Picture* refs1[1] = {&f.ref.pic};
    SetSearchListParams(1, refs1, 1, 1, &f.job);
    e.refIdxL1 = 0;
    e.mvL0 = e.mvL1 = Pack(5, -3);
    const int32_t bi = PredictAndCostCandidate(&f.job, &e);
    e.refIdxL1 = kRefIdxUnused;
    EXPECT_EQ(bi, PredictAndCostCandidate(&f.job, &e));
    // No entry: cost 0, entries untouched.
    MotionResultRecord r;
    ResetMotionResultRecord(&r);
    CostRecordPartitions(&f.job, &r);
    EXPECT_EQ(r.cost, 0);
    EXPECT_EQ(r.entries[0].cost, kNoMotionResult);
}

TEST(PreAnalysisSearch, StartAndStep) {
    SearchFixture f;
    f.At(1, 1);
    MotionResultRecord seed;
    ResetMotionResultRecord(&seed);
    seed.partitionCount = 1;
    seed.entries[0].refIdxL0 = 0;
    seed.entries[0].mvL0 = Pack(-1, 5);
    PartitionSearchState s;
    StartListSearch(&f.p, &f.job, 0, &seed, &s);
    // Random content: the SAD is far above 1200 and the whole-sample seed (-1, 1) is tried at
    // (-1, 5) quarter samples; it starts only when strictly cheaper than vector 0.
    uint32_t mv = 0;
    alignas(16) uint8_t pred[256];
    PredictLumaBlockBlocked(&f.ref.pic, &mv, 1, 1, 0, 0, 0x1010, pred);
    const uint32_t s0 = Sad16x16(f.job.blockPtr, pred);
    mv = Pack(-1, 5);
    PredictLumaBlockBlocked(&f.ref.pic, &mv, 1, 1, 0, 0, 0x1010, pred);
    const uint32_t s1 = Sad16x16(f.job.blockPtr, pred);
    ASSERT_GT(s0, 1200u);
    EXPECT_EQ(s.step, 8);
    EXPECT_EQ(s.bestSad, s1 < s0 ? s1 : s0);
    EXPECT_EQ(s.startMv[0], s1 < s0 ? -1 : 0);
    EXPECT_EQ(s.startMv[1], s1 < s0 ? 1 : 0);
    f.p.searchRange = 7;
    StartListSearch(&f.p, &f.job, 0, &seed, &s);
    EXPECT_EQ(s.step, 2);
}

TEST(PreAnalysisSearch, FindsAShiftAndStopsAtAPerfectMatch) {
    SearchFixture f;
    f.ref.Smooth();
    f.cur.ShiftedFrom(f.ref, 3, -2);
    MotionResultRecord seeds[2], record;
    ResetMotionResultRecord(&record);
    f.At(1, 1);
    EvaluatePredictorCandidates(&f.p, &f.job, &seeds[0], &seeds[1], 0, 12);
    EXPECT_EQ(seeds[1].partitionCount, 0u);  // list 1 off: reset
    SearchMacroblockMotion(&f.p, &f.job, &seeds[0], &seeds[1], &record);
    EXPECT_EQ(record.partitionCount, 1u);
    EXPECT_EQ(record.entries[0].mvL0, Pack(12, -8));
    EXPECT_EQ(record.entries[0].refIdxL0, 0);
    EXPECT_EQ(record.entries[0].refIdxL1, kRefIdxUnused);
    EXPECT_EQ(record.sad, 0u);
    // The same block: the zero candidate is exact and the search ends at once.
    f.cur.ShiftedFrom(f.ref, 0, 0);
    f.At(1, 1);
    EvaluatePredictorCandidates(&f.p, &f.job, &seeds[0], &seeds[1], 0, 12);
    PartitionSearchState s;
    StartListSearch(&f.p, &f.job, 0, &seeds[0], &s);
    EXPECT_EQ(s.done, 1u);
    SearchMacroblockMotion(&f.p, &f.job, &seeds[0], &seeds[1], &record);
    EXPECT_EQ(record.cost, 0);
    EXPECT_EQ(record.entries[0].mvL0, 0u);
    // A further reference cannot improve on cost 0.
    RefListBlock lists{};
    EncPicture other(64, 48, 13);
    lists.list0[0] = &f.ref.pic;
    lists.list0[1] = &other.pic;
    lists.size0 = 2;
    SelectReferenceIndex(&record, &f.p, &f.job, &seeds[0], &seeds[1], &lists);
    EXPECT_EQ(record.entries[0].refIdxL0, 0);
    EXPECT_EQ(f.job.largestRef[0], 0u);
    // A block that only the second reference holds at vector 0 switches to it.
    f.cur.ShiftedFrom(other, 0, 0);
    f.At(1, 1);
    EvaluatePredictorCandidates(&f.p, &f.job, &seeds[0], &seeds[1], 0, 12);
    SearchMacroblockMotion(&f.p, &f.job, &seeds[0], &seeds[1], &record);
    const int32_t cost = record.cost;
    SelectReferenceIndex(&record, &f.p, &f.job, &seeds[0], &seeds[1], &lists);
    EXPECT_EQ(record.entries[0].refIdxL0, 1);
    EXPECT_EQ(record.entries[0].mvL0, 0u);
    EXPECT_EQ(record.cost, cost);  // the costs still describe the search's choice
    EXPECT_EQ(f.job.largestRef[0], 1u);
}

TEST(PreAnalysisSearch, WindowAndBothListsAtZero) {
    SearchFixture f;
    f.ref.Smooth();
    f.cur.ShiftedFrom(f.ref, 5, 0);
    // Range 2: the true (5, 0) lies outside; no evaluated point leaves the window.
    f.p.searchRange = 2;
    MotionResultRecord seeds[2], record;
    ResetMotionResultRecord(&record);
    f.At(1, 1);
    EvaluatePredictorCandidates(&f.p, &f.job, &seeds[0], &seeds[1], 0, 12);
    SearchMacroblockMotion(&f.p, &f.job, &seeds[0], &seeds[1], &record);
    EXPECT_EQ(record.entries[0].mvL0, Pack(8, 0));
    // Both lists exact at vector 0: neither is pruned, the pair is tried and not kept (0 is
    // not above any bound), and the list-1 result is written.
    f.p.searchRange = 16;
    f.cur.ShiftedFrom(f.ref, 0, 0);
    Picture* refs1[1] = {&f.ref.pic};
    SetSearchListParams(1, refs1, 1, 1, &f.job);
    f.p.list1On = f.p.biOn = 1;
    f.At(1, 1);
    EvaluatePredictorCandidates(&f.p, &f.job, &seeds[0], &seeds[1], 0, 12);
    SearchMacroblockMotion(&f.p, &f.job, &seeds[0], &seeds[1], &record);
    EXPECT_EQ(record.cost, 0);
    EXPECT_EQ(record.entries[0].refIdxL0, kRefIdxUnused);
    EXPECT_EQ(record.entries[0].refIdxL1, 0);
    EXPECT_EQ(record.entries[0].mvL1, 0u);
}

TEST(PreAnalysisSearch, NeighbourCandidatesStayInsideTheJob) {
    SearchFixture f;
    f.ref.Smooth();
    f.cur.ShiftedFrom(f.ref, 5, 4);
    // Macroblock 5's left neighbour holds the true vector.
    MotionResultRecord& left = f.cur.pic.motionResults.records[4];
    left.cost = 0;
    left.partitionCount = 1;
    left.entries[0].refIdxL0 = 0;
    left.entries[0].mvL0 = Pack(20, 16);
    MotionResultRecord seeds[2];
    f.At(1, 1);
    EvaluatePredictorCandidates(&f.p, &f.job, &seeds[0], &seeds[1], 0, 12);
    EXPECT_EQ(seeds[0].entries[0].mvL0, Pack(20, 16));
    EXPECT_EQ(seeds[0].cost, 0);
    // The same neighbour outside [first, end) is not a candidate; nor one without a result.
    EvaluatePredictorCandidates(&f.p, &f.job, &seeds[0], &seeds[1], 5, 12);
    EXPECT_EQ(seeds[0].entries[0].mvL0, 0u);
    left.cost = kNoMotionResult;
    EvaluatePredictorCandidates(&f.p, &f.job, &seeds[0], &seeds[1], 0, 12);
    EXPECT_EQ(seeds[0].entries[0].mvL0, 0u);
}

TEST(PreAnalysisSearch, CoLocatedCandidates) {
    SearchFixture f;
    f.ref.Smooth();
    EncPicture ref1(64, 48, 14);
    // The current block lies at (-1, 0) in list 0's reference and at (0, -1) in list 1's.
    ref1.ShiftedFrom(f.ref, -1, 1);
    f.cur.ShiftedFrom(f.ref, -1, 0);
    Picture* refs1[1] = {&ref1.pic};
    SetSearchListParams(1, refs1, 1, 1, &f.job);
    f.p.list1On = f.p.biOn = 1;
    // Co-located (-5, 6): halves (-2, 3) give list 0 (-4, 0) and list 1 (0, -4).
    MotionResultArray& col = ref1.pic.motionResults;
    col.valid = 1;
    MotionResultRecord& c = col.records[5];
    c.cost = 10;
    c.partitionCount = 1;
    c.entries[0].refIdxL0 = 0;
    c.entries[0].mvL0 = Pack(-5, 6);
    MotionResultRecord seeds[2];
    f.At(1, 1);
    EvaluatePredictorCandidates(&f.p, &f.job, &seeds[0], &seeds[1], 5, 12);
    EXPECT_EQ(seeds[0].entries[0].mvL0, Pack(-4, 0));
    EXPECT_EQ(seeds[0].cost, 0);
    EXPECT_EQ(seeds[1].entries[0].mvL1, Pack(0, -4));
    EXPECT_EQ(seeds[1].cost, 0);
    // Without a valid co-located array nothing replaces the zero candidates.
    col.valid = 0;
    EvaluatePredictorCandidates(&f.p, &f.job, &seeds[0], &seeds[1], 5, 12);
    EXPECT_EQ(seeds[0].entries[0].mvL0, 0u);
    EXPECT_EQ(seeds[1].entries[0].mvL1, 0u);
}

TEST(PartitionPreAnalysis, Driver) {
    EncPicture ref(64, 48, 21), cur(64, 48, 22);
    ref.Smooth();
    cur.ShiftedFrom(ref, 2, 1);
    MotionResultArray& a = cur.pic.motionResults;
    // No reference: nothing changes.
    PartitionMotionPreAnalysis(nullptr, 16, 30, nullptr, nullptr, &cur.pic, nullptr);
    EXPECT_EQ(a.valid, 0u);
    EXPECT_EQ(a.records[5].partitionCount, 0u);
    RefListBlock lists{};
    lists.list0[0] = &ref.pic;
    lists.size0 = 1;
    PartitionMotionPreAnalysis(nullptr, 16, 30, &ref.pic, nullptr, &cur.pic, &lists);
    EXPECT_EQ(a.valid, 1u);
    EXPECT_EQ(a.maxRefIdxL0, 0);
    EXPECT_EQ(a.maxRefIdxL1, 0);
    // The interior macroblocks find the shift exactly (the edge ones see replicated samples).
    for (const uint32_t mb : {5u, 6u}) {
        EXPECT_EQ(a.records[mb].entries[0].mvL0, Pack(8, 4)) << mb;
        EXPECT_EQ(a.records[mb].sad, 0u) << mb;
        EXPECT_EQ(a.records[mb].entries[0].refIdxL1, kRefIdxUnused);
    }
    uint32_t sum = 0;
    for (uint32_t mb = 0; mb < 12; ++mb) sum += a.records[mb].sad;
    EXPECT_EQ(a.sadSum, sum);
    // Only a list-1 reference: every macroblock is searched in list 1.
    for (uint32_t mb = 0; mb < 12; ++mb) ResetMotionResultRecord(&a.records[mb]);
    a.valid = 0;
    PartitionMotionPreAnalysis(nullptr, 16, 30, nullptr, &ref.pic, &cur.pic, nullptr);
    for (uint32_t mb = 0; mb < 12; ++mb) {
        EXPECT_EQ(a.records[mb].partitionCount, 1u) << mb;
        EXPECT_EQ(a.records[mb].entries[0].refIdxL0, kRefIdxUnused) << mb;
        EXPECT_EQ(a.records[mb].entries[0].refIdxL1, 0) << mb;
    }
    EXPECT_EQ(a.records[5].entries[0].mvL1, Pack(8, 4));
}

TEST(PartitionPreAnalysis, JobsWriteOnlyTheirRange) {
    // Five macroblocks in a row: job A covers 0 and 1, job B 2 to 4; job B's first macroblock
    // has no spatial candidate, so a left neighbour of job A's is never read.
    EncPicture ref(80, 16, 31), cur(80, 16, 32);
    ref.Smooth();
    cur.ShiftedFrom(ref, 6, 0);
    PartitionPreAnalysisJob job{};
    job.first = 2;
    job.end = 5;
    job.picture = &cur.pic;
    job.refL0 = &ref.pic;
    job.range = 16;
    job.lambda16 = PreAnalysisLambda16(26, 1, 0);
    MotionResultArray& a = cur.pic.motionResults;
    a.records[1].cost = 0;
    a.records[1].partitionCount = 1;
    a.records[1].entries[0].refIdxL0 = 0;
    a.records[1].entries[0].mvL0 = Pack(24, 0);
    PartitionMotionPreAnalysisJob(reinterpret_cast<uintptr_t>(&job));
    EXPECT_EQ(a.records[0].partitionCount, 0u);
    EXPECT_EQ(a.records[1].entries[0].mvL0, Pack(24, 0));
    for (uint32_t mb = 2; mb < 5; ++mb) EXPECT_EQ(a.records[mb].partitionCount, 1u) << mb;
    EXPECT_EQ(job.seeds[0].partitionCount, 1u);
}

// ---- The every-second-macroblock coarse search --------------------------------------------

TEST(CoarseSearchDecimated, WholeSampleSadsEqualUniPredCost) {
    for (const bool extremes : {false, true}) {
        RefPicture ref(64, 48, 41, extremes), cur(64, 48, 42, extremes);
        std::mt19937 rng(43);
        test::SimdSwitch on(1);
        for (int iter = 0; iter < 300; ++iter) {
            SquareSearchContext ctx{};
            LoadSearchBlock(&ctx, &cur.pic, rng() % 4, rng() % 3, 0);
            const uint32_t count = 1 + rng() % 8;
            uint32_t mvs[8], sads[8];
            for (uint32_t i = 0; i < count; ++i) {
                // Near vectors and far ones that reach the reference clamp.
                const int span = iter % 3 == 0 ? 4 * 200 : 4 * 24;
                mvs[i] = Pack((static_cast<int>(rng() % (2 * span + 1)) - span) & ~3,
                              (static_cast<int>(rng() % (2 * span + 1)) - span) & ~3);
            }
            ASSERT_TRUE(MeasureWholeSampleSse2(&ctx, &ref.pic, mvs, count, sads));
            for (uint32_t i = 0; i < count; ++i)
                EXPECT_EQ(sads[i],
                          UniPredCost(ctx.blockPtr, ctx.mbX | ctx.mbY << 16, &ref.pic, mvs[i]))
                    << "count " << count << " mv " << std::hex << mvs[i];
        }
    }
}

// The full search's candidates: per list zero, the neighbours' vectors (a repeat, a fractional
// one, a record of another reference) and, with both lists, the co-located one's halved; the
// first of the least SAD wins, on both kernel roads. The co-located vector is the true motion
// of both lists.
TEST(CoarseSearchFull, CandidateCheckKeepsTheFirstSmallest) {
    enc_test::BowlPicture ref0(64, 48, 0, 0), ref1(64, 48, 2, 4), cur(64, 48, 1, 2);
    ASSERT_EQ(AllocMbAnalysisRecords(&ref1.pic.mbAnalysis, 64, 48), Status::kOk);
    MbMotionRecord& col = ref1.pic.mbAnalysis.motion[5];
    ResetMotionRecord(&col);
    col.refIdxL0 = 0;
    col.mvL0 = Pack(9, 17);  // halved: (4, 8) and (-4, -8), where the SADs are 0
    MbMotionRecord n[4];
    for (MbMotionRecord& r : n) ResetMotionRecord(&r);
    n[0].refIdxL0 = n[1].refIdxL0 = n[3].refIdxL0 = 0;
    n[0].mvL0 = n[1].mvL0 = Pack(8, -8);
    n[3].mvL0 = Pack(-6, 3);  // fractional: measured by prediction
    n[2].refIdxL0 = 1;
    n[2].mvL0 = Pack(4, 4);
    n[1].refIdxL1 = n[2].refIdxL1 = 0;
    n[1].mvL1 = Pack(-4, 0);
    n[2].mvL1 = Pack(12, 4);
    for (int simd = 0; simd < 2; ++simd) {
        test::SimdSwitch on(simd);
        SquareSearchContext ctx{};
        ctx.refL0 = &ref0.pic;
        ctx.refL1 = &ref1.pic;
        LoadSearchBlock(&ctx, &cur.pic, 1, 1, 5);
        for (int i = 0; i < 4; ++i) ctx.neighbours[i] = &n[i];
        MbMotionRecord c;
        CheckNeighbourCandidates(&ctx, &c);
        const uint32_t cands[2][5] = {{0, Pack(8, -8), Pack(8, -8), Pack(-6, 3), Pack(4, 8)},
                                      {0, Pack(-4, 0), Pack(12, 4), Pack(12, 4), Pack(-4, -8)}};
        Picture* refs[2] = {&ref0.pic, &ref1.pic};
        for (int l = 0; l < 2; ++l) {
            uint32_t best = 0, bestSad = 0xFFFFFFFFu;
            for (const uint32_t v : cands[l]) {
                const uint32_t sad = UniPredCost(ctx.blockPtr, 1 | 1 << 16, refs[l], v);
                if (sad < bestSad) {
                    bestSad = sad;
                    best = v;
                }
            }
            EXPECT_EQ(l ? c.mvL1 : c.mvL0, best) << simd << " " << l;
            EXPECT_EQ(c.costs[l][0], bestSad) << simd << " " << l;
            EXPECT_EQ(bestSad, 0u);
            EXPECT_EQ(c.costs[l][1], bestSad) << simd << " " << l;
        }
        EXPECT_EQ(c.predCode, kPredBi);
    }
    FreeMbAnalysisRecords(&ref1.pic.mbAnalysis);
}

TEST(CoarseSearchDecimated, CandidateCheckKeepsTheFirstSmallest) {
    RefPicture ref(64, 48, 51), cur(64, 48, 52);
    test::SimdSwitch on(1);
    SquareSearchContext ctx{};
    ctx.refL0 = &ref.pic;
    LoadSearchBlock(&ctx, &cur.pic, 1, 1, 5);
    MbMotionRecord n[4];
    for (MbMotionRecord& r : n) ResetMotionRecord(&r);
    n[0].refIdxL0 = 0;
    n[0].mvL0 = Pack(9, -6);  // (8, -8) at whole samples
    n[1].refIdxL0 = 0;
    n[1].mvL0 = Pack(11, -5);  // the same whole-sample vector: not measured again
    n[2].refIdxL0 = 32;        // not used
    n[2].mvL0 = Pack(40, 40);
    n[3].refIdxL0 = 0;
    n[3].mvL0 = Pack(-16, 3);  // (-16, 0)
    for (int i = 0; i < 4; ++i) ctx.neighbours[i] = &n[i];
    MbMotionRecord c;
    CheckNeighbourCandidatesSse2(&ctx, &c);
    const uint32_t cands[3] = {0, Pack(8, -8), Pack(-16, 0)};
    uint32_t best = 0, bestSad = 0xFFFFFFFFu;
    for (const uint32_t v : cands) {
        const uint32_t sad = UniPredCost(ctx.blockPtr, 1 | 1 << 16, &ref.pic, v);
        if (sad < bestSad) {
            bestSad = sad;
            best = v;
        }
    }
    EXPECT_EQ(c.mvL0, best);
    EXPECT_EQ(c.costs[0][0], bestSad);
    EXPECT_EQ(c.costs[0][1], bestSad);
    EXPECT_EQ(c.refIdxL1, kRefIdxUnused);
    EXPECT_EQ(c.predCode, kPredL0);
}

TEST(CoarseSearchDecimated, VisitsEverySecondMacroblock) {
    EncPicture ref(80, 48, 61), cur(80, 48, 62);
    ref.Smooth();
    cur.ShiftedFrom(ref, 3, 0);
    MbAnalysisRecords& r = cur.pic.mbAnalysis;
    const auto mark = [&] {
        for (uint32_t i = 0; i < r.mbCount; ++i) {
            r.motion[i] = MbMotionRecord{};
            r.motion[i].predCode = 99;
        }
    };
    {
        test::SimdSwitch on(1);
        mark();
        CoarseMotionSearchDecimated(16, &ref.pic, nullptr, 0, r.mbCount, 0, 0, &cur.pic, &r);
        for (uint32_t i = 0; i < r.mbCount; ++i) {
            const uint32_t x = i % 5, y = i / 5;
            const bool visited = x % 2 == 0 && y % 2 == 0;
            EXPECT_EQ(r.motion[i].predCode, visited ? kPredL0 : 99) << i;
        }
        EXPECT_EQ(r.motion[2].mvL0, Pack(12, 0));
        EXPECT_EQ(r.motion[2].costs[0][1] >> 16, 0u);  // lambda 0: no motion cost
        mark();
        CoarseMotionSearchDecimated(16, &ref.pic, nullptr, 0, r.mbCount, 0, 1, &cur.pic, &r);
        for (uint32_t i = 0; i < r.mbCount; ++i) EXPECT_EQ(r.motion[i].predCode, kPredL0) << i;
    }
    // Without the SSE2 road the visited records end reset.
    test::SimdSwitch off(0);
    mark();
    CoarseMotionSearchDecimated(16, &ref.pic, nullptr, 0, r.mbCount, 0, 0, &cur.pic, &r);
    EXPECT_EQ(r.motion[0].predCode, 0);
    EXPECT_EQ(r.motion[0].refIdxL0, kRefIdxUnused);
    EXPECT_EQ(r.motion[0].costs[0][0], 0xFFFFFFFFu);
    EXPECT_EQ(r.motion[1].predCode, 99);
}

TEST(LookaheadMotionAnalysis, FastAndFullRoads) {
    EncPicture prev(80, 48, 71), cur(80, 48, 72);
    prev.Smooth();
    cur.ShiftedFrom(prev, 3, 0);
    test::SimdSwitch on(1);
    LookaheadJob job{};
    job.picture = &cur.pic;
    job.previous = &prev.pic;
    job.zeroMotionReference = &prev.pic;
    job.freshAnalysis = 1;
    job.motionAnalysis = 1;
    job.searchRange = 16;
    MbAnalysisRecords& r = cur.pic.mbAnalysis;
    for (uint32_t i = 0; i < r.mbCount; ++i) r.modes[i].zeroMotionSad = 12345;
    // The fast path: zero-motion SADs, then every second macroblock searched.
    job.fastPath = 1;
    AnalyseLookaheadFrame(reinterpret_cast<uintptr_t>(&job));
    EXPECT_NE(r.modes[6].zeroMotionSad, 12345u);
    EXPECT_GT(r.modes[6].zeroMotionSad, 0u);
    EXPECT_EQ(r.motion[2].mvL0, Pack(12, 0));
    EXPECT_EQ(cur.pic.enc.lookaheadMotion, r.motionSadMean);
    EXPECT_LT(r.motionSadMean, r.modes[6].zeroMotionSad);
    // The full road: every macroblock, no zero-motion SADs.
    for (uint32_t i = 0; i < r.mbCount; ++i) r.modes[i].zeroMotionSad = 12345;
    job.fastPath = 0;
    AnalyseLookaheadFrame(reinterpret_cast<uintptr_t>(&job));
    EXPECT_EQ(r.modes[6].zeroMotionSad, 12345u);
    EXPECT_EQ(r.motion[1].mvL0, Pack(12, 0));
    EXPECT_EQ(r.motion[1].predCode, kPredL0);
    EXPECT_EQ(cur.pic.enc.lookaheadMotion, r.motionSadMean);
    // The first picture: its texture stands for its motion.
    job.previous = nullptr;
    cur.pic.enc.lookaheadMotion = 0;
    AnalyseLookaheadFrame(reinterpret_cast<uintptr_t>(&job));
    EXPECT_EQ(cur.pic.enc.lookaheadMotion, cur.pic.mbStats.textureContrast);
    EXPECT_EQ(cur.pic.enc.correlation, 0.0f);
}

}  // namespace
}  // namespace zx
