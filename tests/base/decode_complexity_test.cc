/*
 * Checks the chain that limits decoding cost. EstimateDecodeComplexity turns coding counters into
 * one cost, and a ComplexityBucket gains a budget per frame, pays cost plus overhead, and reports
 * the remaining level. Its budget adjustment tries a picture against that level and cuts the cost
 * if needed, without changing the bucket. ComplexityLevel maps a level number to a QP and
 * switches, and escalates when a cost exceeds its limit. Frames go into the bucket in order, and
 * most expectations depend on the levels left by earlier calls.
 */
#include "base/decode_complexity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/memory.h"

namespace zx {
namespace {

// Sets a few counters in both the intra and inter groups, so that the terms of the weighted sum
// show up in the result.
CodingStats SampleStats() {
    CodingStats s;
    CodingStatsReset(&s);
    s.intra16Modes[0] = 1;
    s.intraLumaCbp[1] = 1;
    s.intraBits = 100;
    s.motionClasses[0][1] = 2;
    s.skipClasses[0] = 1;
    s.interLumaCbp[2] = 1;
    s.interChromaCbp[2] = 1;
    s.interBits = 50;
    s.bitsRead = 1000;
    return s;
}

TEST(EstimateDecodeComplexity, WeightedCounters) {
    CodingStats empty;
    CodingStatsReset(&empty);
    for (const uint32_t t : {0u, 1u, 2u, 4u, 7u, 9u})
        EXPECT_EQ(EstimateDecodeComplexity(&empty, t), 0u);
    const CodingStats s = SampleStats();
    // Inter: I = 1800 + 500 + 900, P = 3842 + 1300 + 700 + 350 + 500; 1.05 * 19892 / 100.
    EXPECT_EQ(EstimateDecodeComplexity(&s, 0), 209u);
    EXPECT_EQ(EstimateDecodeComplexity(&s, 6), 209u);
    // Intra: I = 1870 + 523 + trunc(730.00002 + 0.5); (9815 + 7.3 * 1000) / 100.
    EXPECT_EQ(EstimateDecodeComplexity(&s, 2), 171u);
    EXPECT_EQ(EstimateDecodeComplexity(&s, 9), 171u);
}

// Fixes the budget at 10000 so that a trace depends on the costs alone; returns the level after
// the frame.
int32_t Add(ComplexityBucket* b, uint32_t cost, uint32_t frame, uint32_t sliceType = 0) {
    return ComplexityBucketAddFrame(b, cost, 10000, sliceType, frame);
}

TEST(ComplexityBucket, WindowOfOneIsOff) {
    ComplexityBucket b;
    ComplexityBucketInit(&b, 1);
    b.adjustOn = 1;
    const ComplexityBucket before = b;
    EXPECT_EQ(Add(&b, 5000, 0), 0);
    EXPECT_EQ(ComplexityBucketAdjustBudget(&b, 1234, 10000, 0, 1), 1234u);
    // Comparing the whole record shows that neither call wrote to it, even with adjustOn set.
    EXPECT_EQ(0, std::memcmp(&before, &b, sizeof(b)));
}

TEST(ComplexityBucket, RampAndSteadyState) {
    ComplexityBucket b;
    ComplexityBucketInitDefault(&b);
    EXPECT_EQ(b.windowFrames, 4u);
    EXPECT_EQ(b.underflowLimit, 100000u);
    EXPECT_EQ(b.perFrameOverhead, 2000u);
    // Ramp: 2 budgets per frame into an uncapped level while capacity grows by one budget.
    EXPECT_EQ(Add(&b, 5000, 0), 13000);
    EXPECT_EQ(Add(&b, 5000, 1), 26000);
    EXPECT_EQ(Add(&b, 5000, 2), 39000);
    EXPECT_EQ(b.capacity, 30000);
    EXPECT_EQ(b.meanCost, 5000u);
    // Two trials in a row change nothing.
    const ComplexityBucket before = b;
    // The last argument 0 makes this a trial: it returns the resulting level but stores nothing.
    EXPECT_EQ(ComplexityBucketStep(&b, 50000, 10000, 0, 3, 0), 10000 - 50000 + 39000 - 2000);
    EXPECT_EQ(ComplexityBucketStep(&b, 50000, 10000, 0, 3, 0), -3000);
    EXPECT_EQ(0, std::memcmp(&before, &b, sizeof(b)));
    // Steady state: capped at capacity.
    EXPECT_EQ(Add(&b, 5000, 3), 30000);
    EXPECT_EQ(Add(&b, 50000, 4), -12000);
    // A negative level alone is no underflow; the flag waits until the level falls below -100000,
    // as -104000 does next.
    EXPECT_EQ(b.underflow, 0);
    EXPECT_EQ(Add(&b, 100000, 5), -104000);
    EXPECT_EQ(b.underflow, 1);
    EXPECT_EQ(b.framesSeen, 6u);
    EXPECT_EQ(b.lastIntraFrame, 0u);
    // Slice type 7 is intra, so it moves lastIntraFrame.
    Add(&b, 100, 6, 7);
    EXPECT_EQ(b.lastIntraFrame, 6u);

    // A reset clears the running state but keeps the configuration, such as the window.
    ComplexityBucketReset(&b);
    EXPECT_EQ(b.framesSeen, 0u);
    EXPECT_EQ(b.level, 0);
    EXPECT_EQ(b.capacity, 0);
    EXPECT_EQ(b.underflow, 0);
    EXPECT_EQ(b.windowFrames, 4u);
}

TEST(ComplexityBucket, RampModeSet) {
    ComplexityBucket b;
    ComplexityBucketInit(&b, 4);
    b.rampMode = 1;
    // First frame: half a budget for each of N - 1 frames, plus this frame's budget.
    EXPECT_EQ(Add(&b, 5000, 0), 5000 * 3 - 5000 + 10000 - 2000);
    EXPECT_EQ(b.capacity, 30000);
    EXPECT_EQ(Add(&b, 5000, 1), 21000);
    EXPECT_EQ(Add(&b, 1000, 2), 28000);
    // 28000 + 10000 - 1000 - 2000 = 35000, capped at 30000.
    EXPECT_EQ(Add(&b, 1000, 3), 30000);
}

TEST(ComplexityBucket, HistoryReplaysSkippedFrames) {
    ComplexityBucket b;
    ASSERT_EQ(ComplexityBucketInitHistory(&b, 4, 8), Status::kOk);
    EXPECT_EQ(b.historyOn, 1);
    const uint32_t costs[6] = {5000, 6000, 7000, 8000, 9000, 10000};
    std::vector<int32_t> pass1;
    for (uint32_t f = 0; f < 6; ++f) pass1.push_back(Add(&b, costs[f], f, f == 0 ? 2 : 0));
    EXPECT_EQ(b.historyCount, 6u);
    EXPECT_EQ(b.historyEnd, 6u);
    EXPECT_EQ(b.history[4].cost, 9000u);
    EXPECT_EQ(b.history[4].budget, 10000u);
    EXPECT_EQ(b.history[4].level, pass1[4]);
    EXPECT_EQ(b.history[0].sliceType, 2);

    // Next pass: frame 3 first; frames 0..2 are replayed from the history.
    ComplexityBucketReset(&b);
    EXPECT_EQ(b.historyEnd, 6u);
    // The replay rebuilds levels 13000, 25000 and 36000, then frame 3 is capped at 30000. Counted
    // as a first frame it would give only 10000.
    EXPECT_EQ(Add(&b, 8000, 3), pass1[3]);
    EXPECT_EQ(b.framesSeen, 4u);
    // historyCount follows the current pass and is now 4, while historyEnd kept its 6 through the
    // reset.
    EXPECT_EQ(b.historyCount, 4u);
    // A frame already counted returns the capacity and changes nothing.
    const ComplexityBucket before = b;
    EXPECT_EQ(Add(&b, 1, 2), b.capacity);
    EXPECT_EQ(0, std::memcmp(&before, &b, sizeof(b)));
    ComplexityBucketDestroy(&b);
    EXPECT_EQ(b.history, nullptr);
}

TEST(ComplexityBucket, HistoryAllocationFailure) {
    ComplexityBucket b;
    // Makes the next allocation fail; 0 switches this off again, and it must be off before later
    // tests allocate.
    FailAllocationAfterForTest(1);
    EXPECT_EQ(ComplexityBucketInitHistory(&b, 4, 8), Status::kNoMemory);
    FailAllocationAfterForTest(0);
    EXPECT_EQ(b.historyOn, 0);
    EXPECT_EQ(b.history, nullptr);
    EXPECT_EQ(ComplexityBucketInitHistory(&b, 4, uint64_t{1} << 40), Status::kNoMemory);
    // A history of zero frames is accepted and simply leaves the history off.
    ASSERT_EQ(ComplexityBucketInitHistory(&b, 4, 0), Status::kOk);
    EXPECT_EQ(b.historyOn, 0);
}

TEST(ComplexityBucket, AdjustBudget) {
    ComplexityBucket b;
    ComplexityBucketInit(&b, 4);
    EXPECT_EQ(ComplexityBucketAdjustBudget(&b, 777, 10000, 0, 0), 777u);  // adjustOn clear
    b.adjustOn = 1;
    EXPECT_EQ(ComplexityBucketAdjustBudget(&b, 777, 10000, 0, 0), 777u);  // still ramping
    // The levels run 9000, 18000, 27000, then 27000 + 10000 - 9000 - 2000 = 26000.
    for (uint32_t f = 0; f < 4; ++f) Add(&b, 9000, f);
    ASSERT_EQ(b.level, 26000);
    ASSERT_EQ(b.meanCost, 9000u);
    const ComplexityBucket before = b;
    // Level after the picture at or above one budget: the cost is allowed.
    EXPECT_EQ(ComplexityBucketAdjustBudget(&b, 20000, 10000, 0, 4), 20000u);
    // Positive level: min(cost, headroom + (L + M) / 16), then 15/16 as headroom < mean.
    EXPECT_EQ(ComplexityBucketAdjustBudget(&b, 25000, 10000, 0, 4), 13886u);
    // Slightly negative level: the cost is first cut to 7/8.
    EXPECT_EQ(ComplexityBucketAdjustBudget(&b, 40000, 10000, 0, 4), 13007u);
    EXPECT_EQ(0, std::memcmp(&before, &b, sizeof(b)));

    // Deeply negative level: the headroom alone.
    ComplexityBucket d;
    ComplexityBucketInit(&d, 4);
    d.adjustOn = 1;
    for (uint32_t f = 0; f < 3; ++f) Add(&d, 5000, f);
    Add(&d, 100000, 3);
    ASSERT_EQ(d.level, -53000);
    EXPECT_EQ(ComplexityBucketAdjustBudget(&d, 20000, 10000, 0, 4), 8000u);

    // An intra picture after a gap of 6..30 frames is scaled by 1 + 0.3 r, after more than 30
    // by 1 + 0.15 r, r = L / M.
    for (uint32_t f = 4; f < 10; ++f) Add(&b, 8000, f);
    ASSERT_EQ(b.level, 26000);
    // L = 26000 + 8000 - 100000 = -66000, so r = -0.66 and the factor is 1 - 0.198 = 0.802. No
    // intra picture was added, so the gap counts from frame 0.
    EXPECT_EQ(ComplexityBucketAdjustBudget(&b, 100000, 10000, 2, 10), 80200u);
    EXPECT_EQ(ComplexityBucketAdjustBudget(&b, 100000, 10000, 0, 10), 8000u * 15 / 16);
    for (uint32_t f = 10; f < 40; ++f) Add(&b, 8000, f);
    // The gap is now 40, so the factor is 1 - 0.15 * 0.66 = 0.901.
    EXPECT_EQ(ComplexityBucketAdjustBudget(&b, 100000, 10000, 7, 40), 90100u);
    EXPECT_EQ(ComplexityBucketAdjustBudget(&b, 9000, 10000, 7, 40), 9000u);  // L >= 0
}

// historyEnd follows every in-order frame, also past the recorded range; the adjustment must
// not read entries that do not exist.
TEST(ComplexityBucket, AdjustBeyondHistory) {
    ComplexityBucket b;
    ASSERT_EQ(ComplexityBucketInitHistory(&b, 4, 2), Status::kOk);
    b.adjustOn = 1;
    b.trackMin = 1;
    for (uint32_t f = 0; f < 6; ++f) Add(&b, 9000, f);
    // historyEnd runs to 6 while only two entries are recorded, so it cannot serve as a bound for
    // indexing.
    EXPECT_EQ(b.historyEnd, 6u);
    EXPECT_EQ(b.historyCount, 2u);
    EXPECT_EQ(ComplexityBucketAdjustBudget(&b, 20000, 10000, 0, 5), 20000u);
    ComplexityBucketDestroy(&b);
}

TEST(ComplexityLevel, SelectTable) {
    ComplexityLevel rec;
    rec.baseQp = 50;
    ComplexityLevelReset(&rec);
    // The reset leaves baseQp alone.
    EXPECT_EQ(rec.baseQp, 50);
    EXPECT_EQ(rec.marker, -1);
    EXPECT_EQ(rec.factorB, 1.0f);
    struct Case {
        uint32_t level;
        int32_t qp;
        int baseQp;
        int32_t want;
    };
    // Most levels add an offset to baseQp, such as 2 at level 2 and 4 at level 14, but levels 4
    // and 15 return qp + 1. Results are clipped to 0..51, and level 40 is treated as 15: 60 + 1
    // becomes 51.
    const Case cases[] = {
        {0, 20, 30, 30},  {2, 20, 30, 32},  {4, 20, 30, 21},  {5, 20, 30, 30},
        {10, 20, 30, 32}, {12, 20, 30, 33}, {13, 20, 50, 51}, {14, 20, 30, 34},
        {15, 20, 30, 21}, {40, 60, 30, 51}, {0, 0, -5, 0},    {1, 0, 127, 0},  // 8-bit wrap
    };
    for (const Case& c : cases) {
        ComplexityLevelSetBaseQp(&rec, c.baseQp);
        EXPECT_EQ(ComplexityLevelSelect(&rec, c.level, c.qp), c.want) << c.level;
        EXPECT_EQ(rec.level, std::min<uint32_t>(c.level, 15));
        EXPECT_EQ(rec.active, 1);
        EXPECT_EQ(rec.switches[2], 1);
    }
    ComplexityLevelSelect(&rec, 8, 0);
    EXPECT_EQ(rec.factorA, 0.95f);
    EXPECT_EQ(rec.factorB, 1.15f);
    EXPECT_EQ(rec.flagA, 1);
    EXPECT_EQ(rec.flagB, 1);
    EXPECT_EQ(rec.switches[0], 1);
    EXPECT_EQ(rec.switches[3], 0);
    // A stale sum and a marker are planted here: selecting level 13 clears the sum but keeps the
    // marker, and level 0 sets the marker back to -1.
    rec.accumulator = 3.5;
    ComplexityLevelSetMarker(&rec, 7);
    ComplexityLevelSelect(&rec, 13, 0);
    EXPECT_EQ(rec.accumulator, 0.0);
    EXPECT_EQ(rec.marker, 7);
    EXPECT_EQ(rec.switches[3], 1);
    EXPECT_EQ(rec.flagA, 1);
    EXPECT_EQ(rec.factorA, 1.0f);
    ComplexityLevelSelect(&rec, 0, 0);
    EXPECT_EQ(rec.marker, -1);
    EXPECT_EQ(rec.flagB, 0);
    ComplexityLevelSelect(&rec, 6, 0);
    EXPECT_EQ(rec.flagB, 1);
    EXPECT_EQ(rec.factorB, 1.05f);
    EXPECT_EQ(rec.flagA, 0);
}

TEST(ComplexityLevel, ChooseAndEscalate) {
    uint32_t level = 9;
    int32_t marker = 9;
    // Both outputs are overwritten, whatever they held.
    ComplexityLevelChoose(&level, &marker);
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(marker, -1);
    ComplexityLevel rec;
    ComplexityLevelReset(&rec);
    rec.level = 3;
    // A cost equal to the limit does not escalate; only a greater one does.
    EXPECT_EQ(ComplexityLevelEscalate(&rec, 100, 100, 0, &level), 0);
    EXPECT_EQ(ComplexityLevelEscalate(&rec, 101, 100, 0, &level), 1);
    EXPECT_EQ(level, 4u);
    rec.level = 15;
    // At the top level the call still reports 1, but the level stays at 15.
    EXPECT_EQ(ComplexityLevelEscalate(&rec, 101, 100, 1, &level), 1);
    EXPECT_EQ(level, 15u);
    rec.level = 9;
    // With 2 as the fourth argument, level 9 goes to 4 instead of one step up.
    EXPECT_EQ(ComplexityLevelEscalate(&rec, 101, 100, 2, &level), 1);
    EXPECT_EQ(level, 4u);
    EXPECT_EQ(MbComplexityPenalty(), 0u);
}

}  // namespace
}  // namespace zx
