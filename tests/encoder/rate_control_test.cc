// Frame-level rate control between passes: the context's set-up and pass counts, the level the
// buffer needs, the underflow runs of a buffer history, their repair, the re-planning of frame
// types, the plan of the next pass and the multipass frame-type decision, on synthetic tables.
#include "encoder/ratecontrol/rate_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/dpb.h"
#include "base/memory.h"
#include "base/rounding.h"
#include "encoder/encoder_lib.h"
#include "encoder/ratecontrol/frame_type.h"
#include "tests/encoder/encoder_fixture.h"

namespace zx {
namespace {

using test::ParamsFrom;

struct ContextDeleter {
    void operator()(RateControlContext* c) const {
        DestroyRateControl(c);
        MemFree(c);
    }
};
using ContextPtr = std::unique_ptr<RateControlContext, ContextDeleter>;

ContextPtr Make(uint32_t frames, const EncoderParams& p) {
    RateControlContext* c = nullptr;
    EXPECT_EQ(CreateRateControl(frames, &p, &c), Status::kOk);
    return ContextPtr(c);
}

TEST(RateControlContext, PassCountsAndBufferSetUp) {
    struct Case {
        const char* words;
        uint32_t analysis, kept, changed;
    };
    for (const Case& c : {Case{"176 144 -10 1 -89", 1, 0, 1}, Case{"176 144 -10 2 -89", 1, 2, 1},
                          Case{"176 144 -10 3", 1, 0, 2}, Case{"176 144 -10 1", 1, 0, 1},
                          Case{"176 144 -10 6 -20 100000 -72 1.0 200000 0 0 0 -62 800", 1, 0, 4},
                          Case{"176 144 -10 6 -20 100000 -72 1.0 400000 0 0 0 -62 800", 1, 0, 2}}) {
        ContextPtr ctx = Make(10, ParamsFrom(c.words));
        ASSERT_TRUE(ctx) << c.words;
        EXPECT_EQ(ctx->analysisPassesLeft, c.analysis) << c.words;
        EXPECT_EQ(ctx->keptPassesLeft, c.kept) << c.words;
        EXPECT_EQ(ctx->changedPassesLeft, c.changed) << c.words;
        EXPECT_EQ(ctx->nextPassType, 1);
        EXPECT_EQ(ctx->frameCursor, -1);
    }
    ContextPtr none = Make(10, ParamsFrom("176 144 -10 2"));
    EXPECT_EQ(none->cpb, nullptr);
    EXPECT_EQ(none->bufferChecks, 0);
    // A buffer without a peak rate: size 0, the channel at the target rate.
    ContextPtr peak0 = Make(10, ParamsFrom("176 144 -10 2 -20 300000 -72 1.0 0 0 0 0"));
    ASSERT_NE(peak0->cpb, nullptr);
    EXPECT_EQ(peak0->cpb->cpbSize, 0u);
    EXPECT_EQ(peak0->cpb->bitRate, 300000u);
    // Windows need the pivot; 1000 ms is 90000 ticks. Starting full lowers the first delay.
    ContextPtr windows =
        Make(10, ParamsFrom("176 144 -10 2 -20 300000 -72 1.0 300000 1 1 0 -62 800 "
                            "-180 2 400000 1000 700000 2000"));
    EXPECT_EQ(windows->bufferChecks, 1);
    EXPECT_EQ(windows->cpb->windowTicks[0], 90000u);
    EXPECT_EQ(windows->cpb->windowBudget[1], 700000u);
    EXPECT_EQ(windows->cpb->initialRemovalDelay, 54000);
    EXPECT_EQ(windows->cpb->lowWaterTicks, 54000);
    EXPECT_EQ(RateControlIsSinglePass(nullptr), -1);
    EXPECT_EQ(RateControlIsSinglePass(windows.get()), 0);
    windows->nextPassType = 2;
    EXPECT_EQ(RateControlIsSinglePass(windows.get()), 1);
}

TEST(RateControlContext, RefusesBlocksItCannotPlan) {
    EncoderParams qps = ParamsFrom("176 144 -10 2");
    qps.qpP = static_cast<uint8_t>(qps.qp + 1);
    RateControlContext* c = reinterpret_cast<RateControlContext*>(1);
    EXPECT_EQ(CreateRateControl(10, &qps, &c), Status::kParam);
    EXPECT_EQ(c, nullptr);
    EncoderParams file = ParamsFrom("176 144 -10 2");
    file.statsFileName = "stats";
    EXPECT_EQ(CreateRateControl(10, &file, &c), Status::kGeneral);
    EXPECT_EQ(CreateRateControl(kMaxMultipassFrames + 1, &qps, &c), Status::kParam);
}

TEST(MultipassParams, WeightsAndCounts) {
    ContextPtr ctx = Make(10, ParamsFrom("176 144 -10 2 -89"));
    MultipassParams mp{};
    GetMultipassParams(ctx.get(), &mp);
    EXPECT_FLOAT_EQ(mp.passWeights[1], 0.3f);
    EXPECT_FLOAT_EQ(mp.passWeights[3], 0.6f);
    EXPECT_EQ(mp.analysisPasses, 1u);
    EXPECT_EQ(mp.keptPasses, 2u);
    EXPECT_EQ(mp.changedPasses, 1u);
    const float total =
        mp.analysisPasses * 0.3f + mp.keptPasses * 0.3f + mp.changedPasses * 0.6f + 1 * 0.2f;
    EXPECT_FLOAT_EQ(total, 1.7f);
    GetMultipassParams(nullptr, &mp);
    EXPECT_EQ(mp.analysisPasses + mp.keptPasses + mp.changedPasses, 0u);
    GetMultipassParams(ctx.get(), nullptr);  // nothing to write
}

// A context whose model holds one pass of `frames` equal frames of `bits` at `rate`.
ContextPtr PassOf(uint32_t frames, uint32_t bits, float rate) {
    ContextPtr ctx = Make(frames, ParamsFrom("176 144 -10 2"));
    for (uint32_t i = 0; i < frames; ++i) {
        FrameCodingResult r{};
        r.frameNumber = i;
        r.bits = bits;
        r.frameRate = rate;
        r.duration = 1;
        r.qp = 30;
        RateControlRecordFrame(&ctx->model, &r);
    }
    return ctx;
}

TEST(SelectLevelFromBuffer, LowestLevelWithoutUnderflow) {
    struct Case {
        uint32_t frames, bits;
        float rate;
        uint32_t level, level1b;
    };
    for (const Case& c : {Case{1, 100000000, 25.0f, 10, 0},  // one frame: level 1 always
                          Case{250, 4000, 25.0f, 11, 1},     // 100 kbit/s for 10 s: level 1b
                          Case{250, 4000, 0.0f, 11, 1},      // no rate: the nominal 25
                          Case{25, 300000000, 25.0f, 51, 0}}) {
        ContextPtr ctx = PassOf(c.frames, c.bits, c.rate);
        uint32_t level = 0, l1b = 9;
        EXPECT_EQ(SelectLevelFromBuffer(ctx.get(), &level, &l1b, 25.0, 0), Status::kOk);
        EXPECT_EQ(level, c.level) << c.frames << " " << c.bits;
        EXPECT_EQ(l1b, c.level1b) << c.frames << " " << c.bits;
    }
    uint32_t level = 0, l1b = 0;
    EXPECT_EQ(SelectLevelFromBuffer(nullptr, &level, &l1b, 25.0, 0), Status::kParam);
}

// A buffer model whose history holds the given slacks (removal one frame apart).
struct History {
    CpbModel* cpb = nullptr;
    double overshoot = 0;  // of the last analysis
    explicit History(const std::vector<int32_t>& slacks, uint32_t bits = 1000) {
        EXPECT_EQ(CpbModelCreate(&cpb, 900000, 900000, 0, 25.0, slacks.size(), 0, 1), Status::kOk);
        for (size_t i = 0; i < slacks.size(); ++i) {
            CpbHistoryEntry& e = cpb->history[i];
            e.frameIndex = static_cast<uint32_t>(i);
            e.removalTime = static_cast<uint32_t>(90000 + 3600 * i);
            e.finalArrival = e.removalTime - static_cast<uint32_t>(slacks[i]);
            e.bits = bits;
        }
        cpb->historyCount = static_cast<uint32_t>(slacks.size());
    }
    ~History() { CpbModelDestroy(&cpb); }
    // The underflow analysis of frames 0 .. n - 1 in coding order, with window 0 at `budget`
    // bits over `ticks` when a budget is given.
    CpbRunList Analyse(const uint8_t* types, uint32_t n, int32_t flag, uint32_t budget = 0,
                       uint32_t ticks = 0) {
        if (budget) {
            cpb->windowBudget[0] = budget;
            cpb->windowTicks[0] = ticks;
        }
        std::vector<uint32_t> frames(n);
        for (uint32_t i = 0; i < n; ++i) frames[i] = i;
        CpbRunList runs{};
        EXPECT_EQ(
            CpbAnalyseUnderflow(cpb, &runs, types, n, nullptr, frames.data(), &overshoot, flag),
            Status::kOk);
        return runs;
    }
};

std::vector<std::pair<uint32_t, uint32_t>> Runs(const CpbRunList& r) {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (uint32_t k = 1; k <= r.count; ++k) v.emplace_back(r.entries[k].start, r.entries[k].worst);
    return v;
}

TEST(UnderflowRuns, FindWidenAndMerge) {
    const std::vector<uint8_t> inter(64, 4);
    {
        History h(std::vector<int32_t>(20, 5000));
        CpbRunList runs = h.Analyse(inter.data(), 64, 0);
        EXPECT_EQ(runs.count, 0u);
        EXPECT_EQ(h.overshoot, -1.0);
        CpbRunListFree(&runs);
    }
    {
        // One underflowing frame; the fullest point before it is frame 3.
        std::vector<int32_t> s(20, 4000);
        s[3] = 9000;
        s[12] = -500;
        History h(s);
        CpbRunList runs = h.Analyse(inter.data(), 64, 0);
        EXPECT_EQ(Runs(runs), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 12}}));
        EXPECT_EQ(runs.entries[1].minSlack, -500);
        CpbRunListFree(&runs);
    }
    // Runs are kept in order: a run may not start at or before the last one's worst.
    CpbRunList runs{};
    runs.capacity = 2;
    runs.entries = static_cast<CpbRun*>(MemCalloc(2 * sizeof(CpbRun)));
    ASSERT_EQ(CpbRunListAppend(&runs, 5, 8, -100), Status::kOk);
    ASSERT_EQ(CpbRunListAppend(&runs, 10, 14, -300), Status::kOk);  // the list grows
    EXPECT_EQ(runs.capacity, 4u);
    EXPECT_EQ(CpbRunListAppend(&runs, 14, 20, -1), Status::kInconsistent);
    EXPECT_EQ(runs.count, 2u);
    CpbRunListFree(&runs);
}

TEST(UnderflowRuns, IntraFramePullsAShortRunBack) {
    std::vector<uint8_t> types(40, 4);
    types[10] = 0;  // the previous intra frame
    types[23] = 2;  // an intra frame inside the run
    std::vector<int32_t> s(40, 3000);
    s[22] = 3500;  // the fullest point just before the run
    for (uint32_t i = 23; i <= 26; ++i) s[i] = -200;
    History h(s);
    CpbRunList runs = h.Analyse(types.data(), 40, 0);
    EXPECT_EQ(Runs(runs), (std::vector<std::pair<uint32_t, uint32_t>>{{11, 23}}));
    CpbRunListFree(&runs);
}

TEST(UnderflowRuns, WindowFilterAndGroups) {
    const std::vector<uint8_t> inter(20, 4);
    std::vector<int32_t> s(20, 3000);
    s[10] = -100;
    for (const uint32_t budget : {100000u, 1000u}) {
        History h(s);
        CpbRunList runs = h.Analyse(inter.data(), 20, 1, budget, 90000);
        // Within the budget the run is dropped; above it, it stays with its window bits.
        EXPECT_EQ(runs.count, budget == 1000u ? 1u : 0u);
        if (runs.count) {
            EXPECT_GT(runs.entries[1].windowBits, 1000u);
        }
        CpbRunListFree(&runs);
    }
    CpbGroup last{3, 6, 900000, 3600, nullptr};
    CpbGroup over{3, 3, 900000, 3600, &last};
    CpbGroup fine{3, 0, 10, 3600, &over};
    for (const uint32_t skipLast : {0u, 1u}) {
        CpbRunList runs{};
        ASSERT_EQ(CpbGroupsToRuns(&fine, 10.0, &runs, skipLast), Status::kOk);
        EXPECT_EQ(runs.count, skipLast ? 1u : 2u);
        EXPECT_EQ(runs.entries[1].start, 3u);
        EXPECT_EQ(runs.entries[1].worst, 5u);
        EXPECT_EQ(runs.entries[1].minSlack, -(900000 - 36000) / 10);
        CpbRunListFree(&runs);
    }
}

TEST(UnderflowRuns, WindowsOverBudgetWithoutUnderflow) {
    const std::vector<uint8_t> inter(60, 4);
    // Two bursts of three 5000-bit frames among 1000-bit frames; the buffer never runs dry.
    // A 400 ms window holds 11 frames: 8000 + 15000 bits over each burst.
    for (const uint32_t budget : {15000u, 23000u}) {
        History h(std::vector<int32_t>(60, 3000));
        for (const uint32_t i : {10u, 11u, 12u, 45u, 46u, 47u}) h.cpb->history[i].bits = 5000;
        CpbRunList runs = h.Analyse(inter.data(), 60, 0, budget, 36000);
        if (budget == 23000u) {
            EXPECT_EQ(runs.count, 0u);
        } else {
            // Each run spans every window over budget (the first ends at frame 11 and starts at
            // frame 1, the last ends at 21); its slack is the largest excess at 10 bits a tick.
            EXPECT_EQ(Runs(runs), (std::vector<std::pair<uint32_t, uint32_t>>{{1, 21}, {36, 56}}));
            for (uint32_t k = 1; k <= runs.count; ++k) {
                EXPECT_EQ(runs.entries[k].minSlack, -800);
                EXPECT_EQ(runs.entries[k].windowBits, 23000u);
            }
        }
        CpbRunListFree(&runs);
    }
}

// A pass with an underflow early on and a window over budget later: both become runs, so one
// repair pass mends both; a window overrun that overlaps the underflow run widens it instead.
TEST(UnderflowRuns, WindowsOverBudgetBesideAnUnderflow) {
    const std::vector<uint8_t> inter(60, 4);
    struct Case {
        std::vector<uint32_t> burst;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        std::vector<int32_t> slacks;
    };
    const Case cases[] = {
        // The underflow run (widened back to frame 1) and the window run of the later burst.
        {{45, 46, 47}, {{1, 10}, {36, 56}}, {-100, -800}},
        // A burst just after the underflow: its windows reach back into the run, which grows.
        {{11, 12, 13}, {{1, 22}}, {-800}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> slack(60, 3000);
        slack[10] = -100;
        History h(slack);
        for (const uint32_t i : c.burst) h.cpb->history[i].bits = 5000;
        CpbRunList runs = h.Analyse(inter.data(), 60, 0, 15000, 36000);
        EXPECT_EQ(Runs(runs), c.runs);
        for (uint32_t k = 1; k <= runs.count && k <= c.slacks.size(); ++k)
            EXPECT_EQ(runs.entries[k].minSlack, c.slacks[k - 1]) << "run " << k;
        CpbRunListFree(&runs);
    }
}

// Records a pass of n frames coded at qp with `bits` each, in display order.
void RecordPass(RateControlModel& m, uint32_t n, uint32_t bits, int8_t qp) {
    for (uint32_t i = 0; i < n; ++i) {
        FrameCodingResult r{};
        r.frameNumber = i;
        r.bits = bits;
        r.qp = qp;
        r.frameRate = 25.0f;
        r.duration = 3600;
        r.reference = 1;
        RateControlRecordFrame(&m, &r);
        m.frameComplexity[i] = 1000;
    }
}

// A planning context: n frames of the pass coded at QP 30 with `bits` each.
ContextPtr Planned(uint32_t n, const std::string& words, uint32_t bits = 10000) {
    ContextPtr ctx = Make(n, ParamsFrom(words));
    RecordPass(ctx->model, n, bits, 30);
    return ctx;
}

TEST(ClampModelQp, SmallErrorsEndThePlan) {
    ContextPtr ctx = Planned(8, "176 144 -10 4");
    ctx->model.qp = 30;
    ctx->model.meanQp1024 = 30 * 1024;
    EXPECT_EQ(ClampModelQp(ctx.get(), 3.0, -1.0), 127);
    EXPECT_EQ(ctx->model.qpB, 99);  // untouched
    EXPECT_EQ(ClampModelQp(ctx.get(), -3.0, -1.0), 127);
    EXPECT_EQ(ctx->model.qpB, 30);  // the point went in
    ContextPtr high = Planned(8, "176 144 -10 4");
    high->model.qp = 45;
    EXPECT_EQ(ClampModelQp(high.get(), 6.0, -1.0), 127);
    high->model.qp = 30;
    high->model.meanQp1024 = 30 * 1024;
    EXPECT_EQ(ClampModelQp(high.get(), 20.0, -1.0), 2);
    EXPECT_GT(high->model.qp, 30);
}

TEST(RepairRuns, ShortRunsDeepRunsAndTheRepairLimit) {
    struct Case {
        const char* words;
        int32_t minSlack;
        uint32_t repairCount;
        int32_t next;
    };
    for (const Case& c : {Case{"", -9000, 0, 10}, Case{"", -8999, 0, 127},
                          Case{"-121 1", -20000, 3, 127}, Case{"-121 1", -20000, 2, 10}}) {
        ContextPtr ctx = Planned(
            40, std::string("176 144 -10 4 -20 300000 -72 1.0 300000 0 0 0 -62 800 ") + c.words);
        ASSERT_NE(ctx->cpb, nullptr);
        ctx->frames.table = static_cast<FrameRedoEntry*>(MemCalloc(40 * 4));
        ctx->model.qp = 30;
        ctx->model.pivot = 1000;
        ctx->model.repairCount = c.repairCount;
        for (uint32_t i = 0; i < 40; ++i) ctx->model.plannedFrameType[i] = i == 0 ? 0 : 4;
        ctx->runs.capacity = 10;
        ctx->runs.entries = static_cast<CpbRun*>(MemCalloc(10 * sizeof(CpbRun)));
        ASSERT_EQ(CpbRunListAppend(&ctx->runs, 4, 6, c.minSlack), Status::kOk);  // under 5 frames
        EncoderParams p = ParamsFrom(std::string("176 144 ") + c.words);
        EXPECT_EQ(RateControlRepairRuns(ctx.get(), &p, 0.0, 1), c.next) << c.minSlack;
        ASSERT_NE(ctx->model.frameQpOffset, nullptr);
        EXPECT_EQ(ctx->model.frameQpOffset[5], 1);  // one QP up
        if (c.next == 10) {
            // Only the run's frames (widened to the key frames around it) are coded again.
            EXPECT_EQ(ctx->frames.table[0].keep, 0);
            EXPECT_EQ(ctx->frames.table[39].keep, 0);
        }
    }
}

TEST(RepairRuns, LowWaterRunTakesTheMinimumShare) {
    ContextPtr ctx = Planned(40, "176 144 -10 4 -20 300000 -72 1.0 300000 0 1 0 -62 800");
    ctx->model.qp = 30;
    ctx->model.pivot = 1000;
    for (uint32_t i = 0; i < 40; ++i) {
        ctx->cpb->history[i] = {i, 1000, 0, 1000 + 20000, 10000};
        ctx->model.plannedFrameType[i] = 4;
    }
    ctx->cpb->historyCount = 40;
    ctx->runs.capacity = 10;
    ctx->runs.entries = static_cast<CpbRun*>(MemCalloc(10 * sizeof(CpbRun)));
    ASSERT_EQ(CpbRunListAppend(&ctx->runs, 20, 39, 20000), Status::kOk);
    EncoderParams p = ParamsFrom("176 144");
    (void)RateControlRepairRuns(ctx.get(), &p, 0.0, 1);
    EXPECT_FLOAT_EQ(ctx->runs.entries[1].cutFraction,
                    static_cast<float>(RoundTo1024th(0.03500000014901161)));
}

TEST(ReplanFrameTypes, ScenesKeyIntervalsAndAnchors) {
    struct Case {
        uint32_t frames;
        std::vector<uint32_t> intraFrames;
        uint32_t keyInterval;
        uint8_t spacing, anchorOnly;
        std::vector<uint8_t> want;  // the first frames' codes
    };
    const std::vector<Case> cases = {
        // Three cut frames after an inter frame: 0 (cut), 3 (cut), 0 (no cut).
        // (The inter frames after a key frame with one frame to its group end are code 6.)
        {6, {2, 3, 4}, 0, 0, 0, {0, 6, 0, 3, 0, 6}},
        {8, {}, 0, 2, 0, {0, 11, 11, 4, 11, 11, 4, 4}},
        {6, {}, 0, 2, 0, {0, 11, 11, 4, 6, 6}},
        {8, {}, 0, 2, 1, {0, 6, 6, 4, 6, 6, 4, 4}},
        // No B pictures (spacing 0): the frames between anchors are coded in order.
        {8, {}, 0, 0, 0, {0, 6, 4, 6, 4, 6, 4, 6}},
    };
    for (const Case& c : cases) {
        EncoderParams p = ParamsFrom("176 144 -10 2");
        p.bFrames = c.spacing;
        p.reduceRefFrames = c.anchorOnly;
        p.keyFrameInterval = static_cast<int32_t>(c.keyInterval);
        ContextPtr ctx = Make(c.frames, p);
        for (uint32_t i : c.intraFrames) ctx->model.intraPercent[i] = 90;
        RateControlReplanFrameTypes(ctx.get());
        std::vector<uint8_t> got(ctx->model.plannedFrameType,
                                 ctx->model.plannedFrameType + c.frames);
        EXPECT_EQ(got, c.want) << c.frames << " " << int{c.spacing};
        if (c.intraFrames.size() == 3) {
            EXPECT_EQ(ctx->model.plannedCut[2], 1);
            EXPECT_EQ(ctx->model.plannedCut[3], 1);
            EXPECT_EQ(ctx->model.plannedCut[4], 0);
            EXPECT_EQ(ctx->model.frameClass[3], 0x11);
        }
    }
    // Key interval 30 in a group of 100 frames: key frames at 25, 50 and 75; 0 inserts none.
    for (const int32_t k : {30, 0}) {
        EncoderParams p = ParamsFrom("176 144 -10 2");
        p.keyFrameInterval = k;
        ContextPtr ctx = Make(100, p);
        RateControlReplanFrameTypes(ctx.get());
        std::vector<uint32_t> keys;
        for (uint32_t i = 0; i < 100; ++i)
            if (ctx->model.plannedFrameType[i] == 1) keys.push_back(i);
        EXPECT_EQ(keys, k ? (std::vector<uint32_t>{25, 50, 75}) : std::vector<uint32_t>{});
    }
    // Inter frames coded almost all intra become intra codes.
    ContextPtr ctx = Make(4, ParamsFrom("176 144 -10 2"));
    const uint8_t codes[4] = {0, 4, 6, 11};
    for (uint32_t i = 0; i < 4; ++i) {
        ctx->model.plannedFrameType[i] = codes[i];
        ctx->model.intraPercent[i] = 90;
    }
    RateControlRetypeIntraFrames(ctx.get());
    EXPECT_EQ(std::vector<uint8_t>(ctx->model.plannedFrameType, ctx->model.plannedFrameType + 4),
              (std::vector<uint8_t>{0, 16, 17, 17}));
}

TEST(PlanNextPass, TargetlessPlansAndThePassLimit) {
    // Without a target the second plan ends the encode.
    ContextPtr ctx = Planned(10, "176 144 -10 4 -08 30");
    EncoderParams p = ParamsFrom("176 144 -10 4 -08 30");
    p.bitRate = 0;
    int32_t next = 0, keep = 0;
    EXPECT_EQ(RateControlPlanNextPass(ctx.get(), &next, &keep, &p), Status::kOk);
    EXPECT_EQ(next, 2);
    ASSERT_NE(ctx->frames.table, nullptr);
    EXPECT_EQ(ctx->frames.table[3].qp, 30);
    EXPECT_EQ(ctx->model.planCount, 1u);
    EXPECT_EQ(RateControlPlanNextPass(ctx.get(), &next, &keep, &p), Status::kOk);
    EXPECT_EQ(next, 127);
    EXPECT_EQ(ctx->analysisPassesLeft + ctx->keptPassesLeft + ctx->changedPassesLeft, 0u);

    // A pass count of 1 allows one plan of another pass.
    EncoderParams one = ParamsFrom("176 144 -10 1 -20 4000000 -30 1");
    ContextPtr c1 = Planned(10, "176 144 -10 1 -20 4000000 -30 1", 200000);
    EXPECT_EQ(RateControlPlanNextPass(c1.get(), &next, &keep, &one), Status::kOk);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(RateControlPlanNextPass(c1.get(), &next, &keep, &one), Status::kOk);
    EXPECT_EQ(next, 127);
}

TEST(PlanNextPass, QpLimitsJudgeThePassJustCoded) {
    // No rate model: the analysis pass codes nothing and the first pass codes at the block's
    // QP, 34, 300 % above 200 kbit/s. The plan steps to 46 (six QP per halving) and runs that
    // pass although the limit of 45 ends a plan: it applies to the QP a pass was coded at.
    const std::string words = "176 144 -10 3 -20 200000 -21 25 -08 34";
    EncoderParams p = ParamsFrom(words);
    ContextPtr ctx = Make(10, p);
    int32_t next = 0, keep = 0;
    ASSERT_EQ(RateControlPlanNextPass(ctx.get(), &next, &keep, &p), Status::kOk);
    ASSERT_EQ(next, 2);
    EXPECT_EQ(ctx->model.qp, 34);
    RateControlBeginPass(ctx.get(), 2);
    RecordPass(ctx->model, 10, 32000, 34);
    ASSERT_EQ(RateControlPlanNextPass(ctx.get(), &next, &keep, &p), Status::kOk);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(ctx->model.qp, 46);
    EXPECT_NEAR(ctx->lastPassError, 300.0, 1e-9);
    EXPECT_EQ(ctx->qpLimitEnd, 0);
    // A pass coded above 45 that still spends too much ends the plans.
    RateControlBeginPass(ctx.get(), 2);
    RecordPass(ctx->model, 10, 12000, 46);
    ASSERT_EQ(RateControlPlanNextPass(ctx.get(), &next, &keep, &p), Status::kOk);
    EXPECT_EQ(next, 127);
    EXPECT_NEAR(ctx->lastPassError, 50.0, 1e-9);
    EXPECT_EQ(ctx->qpLimitEnd, 1);  // the target lies beyond the passes' QPs
}

TEST(PlanNextPass, RateErrorOfAPass) {
    // 10 frames of 40000 bits at 25 frames per second: 1 Mbit/s.
    ContextPtr ctx = Planned(10, "176 144 -10 3", 40000);
    RateControlModel& m = ctx->model;
    m.frameRateRef1024 = 25 * 1024;
    EXPECT_NEAR(PassRateError(&m, 1000000, 0.0, 0), 0.0, 1e-9);
    EXPECT_NEAR(PassRateError(&m, 800000, 0.0, 0), 25.0, 1e-9);
    EXPECT_NEAR(PassRateError(&m, 1000000, 0.0, 40000), -10.0, 1e-9);
    EXPECT_EQ(PassRateError(&m, 0, 0.0, 0), 0.0);
    // One frame: its bits over the buffer's duration, at least half a second.
    ContextPtr single = Planned(1, "176 144 -10 3", 500000);
    EXPECT_NEAR(PassRateError(&single->model, 1000000, 0.0, 0), 0.0, 1e-9);
    EXPECT_NEAR(PassRateError(&single->model, 250000, 2.0, 0), 0.0, 1e-9);
}

TEST(MultipassFrameTypes, AnalysisPatternAndReplay) {
    struct Case {
        const char* words;
        uint8_t field;
        std::vector<uint32_t> codes;
    };
    for (const Case& c : {Case{"176 144 -10 2 -06 2 -102 0", 0, {0, 11, 11, 4, 11, 11, 4}},
                          Case{"176 144 -10 2 -06 2 -102 1", 0, {0, 4, 4, 4, 4, 4, 4}},
                          // Fields come in pairs; without B pictures every field is a
                          // reference (the second field of the key frame was a non-reference).
                          Case{"176 144 -10 2 -06 0 -102 0", 1, {0, 4, 4, 4, 4, 4, 4}},
                          Case{"176 144 -10 2 -06 2 -102 0", 1, {0, 4, 11, 11, 4, 4, 11, 11}}}) {
        EncoderParams p = ParamsFrom(c.words);
        ContextPtr ctx = Make(8, p);
        FrameTypeState st{};
        ASSERT_EQ(FrameTypeStateInit(&st, &p), 0);
        std::vector<uint32_t> got;
        for (uint32_t f = 0; f < c.codes.size(); ++f) {
            Picture pic{};
            pic.fieldFlag = c.field;
            pic.pictureBuffer.pairedSecond = c.field && f % 2 == 1;
            SetEncoderDisplayNumber(&pic, f);
            DecideFrameTypesMultipass(&st, &p, ctx.get(), nullptr, &pic, nullptr, nullptr, nullptr,
                                      0);
            got.push_back(PictureTypeCode(&pic));
        }
        EXPECT_EQ(got, c.codes) << c.words;
        FrameTypeStateFree(&st);
    }
    // A key request with statistics mode 1 and a cut use stores code 18.
    EncoderParams p = ParamsFrom("176 144 -10 2 -102 1");
    p.sceneCutKeyFrames = 1;
    ContextPtr ctx = Make(8, p);
    FrameTypeState st{};
    ASSERT_EQ(FrameTypeStateInit(&st, &p), 0);
    Picture key{};
    SetEncoderDisplayNumber(&key, 5);
    key.enc.keyRequest = 1;
    DecideFrameTypesMultipass(&st, &p, ctx.get(), nullptr, &key, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(ctx->model.plannedFrameType[5], 18);
    EXPECT_EQ(key.enc.idrDistance, 5u);
    // Replay: a stored 0 restarts the distances; class 0x11 is layer 1 of 1.
    const uint8_t planned[8] = {0, 4, 11, 0, 4, 11, 4, 4};
    for (uint32_t f = 0; f < 8; ++f) {
        ctx->model.plannedFrameType[f] = planned[f];
        ctx->model.frameClass[f] = planned[f] == 11 ? 0x11 : 0;
    }
    std::vector<uint32_t> distances, layers;
    for (uint32_t f = 0; f < 6; ++f) {
        Picture pic{};
        SetEncoderDisplayNumber(&pic, f);
        DecideFrameTypesMultipass(&st, &p, ctx.get(), nullptr, &pic, nullptr, nullptr, nullptr, 1);
        distances.push_back(pic.enc.idrDistance);
        layers.push_back(PictureLayer(&pic));
        EXPECT_EQ(PictureTypeCode(&pic), planned[f]);
    }
    EXPECT_EQ(distances, (std::vector<uint32_t>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(layers, (std::vector<uint32_t>{0, 0, 1, 0, 0, 1}));
    // A frame the model has no entry for is coded as a reference P picture.
    Picture beyond{};
    SetEncoderDisplayNumber(&beyond, 8);
    DecideFrameTypesMultipass(&st, &p, ctx.get(), nullptr, &beyond, nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(PictureTypeCode(&beyond), 4u);
    FrameTypeStateFree(&st);
}

}  // namespace
}  // namespace zx
