// The coded-picture-buffer model: initial values, arrival and removal on the 90 kHz clock for
// variable and constant rates, trials, history, groups and sliding windows.
#include "encoder/ratecontrol/cpb_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/memory.h"

namespace zx {
namespace {

struct Frame {
    uint32_t bits;
    uint32_t duration;
    uint8_t newPeriod;
};

struct Added {
    int32_t slack;
    uint32_t removal;
    uint32_t underflow;
};

Added Commit(CpbModel* m, const Frame& f) {
    Added a{};
    a.underflow = CpbModelAddFrame(m, f.bits, f.duration, f.newPeriod, 1, &a.slack, &a.removal);
    return a;
}

class CpbModelTest : public ::testing::Test {
protected:
    void Make(uint32_t rate, uint32_t size, uint8_t cbr, uint32_t history = 16) {
        CpbModelDestroy(&m);
        ASSERT_EQ(CpbModelCreate(&m, rate, size, cbr, 25.0, history, 7, 2), Status::kOk);
    }
    void TearDown() override { CpbModelDestroy(&m); }
    CpbModel* m = nullptr;
};

TEST_F(CpbModelTest, InitialValues) {
    Make(400000, 600000, 0);
    EXPECT_EQ(m->valid, 1);
    EXPECT_EQ(m->initialDelay, 135000u);  // the whole buffer at the channel rate
    EXPECT_EQ(m->initialRemovalDelay, 135000);
    EXPECT_EQ(m->initialRemovalDelayOffset, 0);
    EXPECT_EQ(m->nextInitialDelay, 135000);
    EXPECT_EQ(m->ticksPerFrame, 3600);
    EXPECT_DOUBLE_EQ(m->bitsPerTick, 400000 / 90000.0);
    EXPECT_EQ(m->passThrough, 7u);
    EXPECT_EQ(m->windowCount, 2u);
    EXPECT_EQ(m->historyCapacity, 16u);
    EXPECT_EQ(m->slackThreshold, 0);
    // Rounded to the nearest tick: 90000 x 100 / 7 = 1285714.3.
    Make(7, 100, 0);
    EXPECT_EQ(m->initialDelay, 1285714u);
    // Without a bit rate the model is degenerate: every delay all ones, removal at 0.
    Make(0, 1000, 0);
    EXPECT_EQ(m->initialDelay, 0xFFFFFFFFu);
    EXPECT_EQ(m->initialRemovalDelay, 0);
    EXPECT_EQ(m->initialRemovalDelayOffset, -1);
    // No history: nothing is recorded.
    Make(90000, 9000, 0, 0);
    EXPECT_EQ(m->history, nullptr);
    EXPECT_EQ(Commit(m, {100, 3600, 0}).slack, 8900);
    EXPECT_EQ(m->historyCount, 0u);
}

// One bit per tick: transfer times are the sizes.
TEST_F(CpbModelTest, VariableRateWaitsAndConstantRateFollows) {
    struct Case {
        uint8_t cbr;
        std::vector<Frame> frames;
        std::vector<uint32_t> initialArrival, finalArrival, removal;
        std::vector<int32_t> nextInitialDelay;
    };
    const Case cases[] = {
        // First frame: removal at the initial delay, arrival from 0. Then a long pause: the
        // variable-rate channel waits until removal - 9000 instead of filling the buffer.
        {0,
         {{1800, 3600, 1}, {100, 36000, 0}, {500, 3600, 0}},
         {0, 3600, 39600},
         {1800, 3700, 40100},
         {9000, 12600, 48600},
         {9000, 9000, 9000}},
        // The constant-rate channel sends right behind the previous frame.
        {1,
         {{1800, 3600, 1}, {100, 36000, 0}, {500, 3600, 0}},
         {0, 1800, 1900},
         {1800, 1900, 2400},
         {9000, 12600, 48600},
         {10800, 46700, 49800}},
        // A frame too big for its removal time underflows: negative slack.
        {0,
         {{12000, 3600, 1}, {9000, 3600, 0}},
         {0, 12000},
         {12000, 21000},
         {9000, 12600},
         {600, -4800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cbr ? "constant rate" : "variable rate");
        Make(90000, 9000, c.cbr);
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const Added a = Commit(m, c.frames[i]);
            const CpbHistoryEntry& h = m->history[i];
            EXPECT_EQ(h.frameIndex, i);
            EXPECT_EQ(h.initialArrival, c.initialArrival[i]) << i;
            EXPECT_EQ(h.finalArrival, c.finalArrival[i]) << i;
            EXPECT_EQ(h.removalTime, c.removal[i]) << i;
            EXPECT_EQ(h.bits, c.frames[i].bits);
            EXPECT_EQ(a.removal, c.removal[i]);
            EXPECT_EQ(a.slack, static_cast<int32_t>(c.removal[i] - c.finalArrival[i]));
            // Threshold 0: exactly the underflows are reported.
            EXPECT_EQ(a.underflow, a.slack < 0 ? 1u : 0u);
            EXPECT_EQ(m->nextInitialDelay, c.nextInitialDelay[i]) << i;
        }
        EXPECT_EQ(m->historyCount, c.frames.size());
        EXPECT_EQ(m->state.frameIndex, c.frames.size());
    }
}

TEST_F(CpbModelTest, StartFullOffsetsTheEarliestArrival) {
    Make(90000, 9000, 0);
    m->initialRemovalDelay = 5400;  // started 0.6 full
    m->initialRemovalDelayOffset = 3600;
    EXPECT_EQ(Commit(m, {1800, 3600, 1}).slack, 3600);
    // Removal 9000; earliest arrival 9000 - (5400 + 3600) = 0, so right behind the first.
    EXPECT_EQ(Commit(m, {900, 3600, 0}).slack, 9000 - 2700);
    EXPECT_EQ(m->history[1].initialArrival, 1800u);
}

TEST_F(CpbModelTest, TrialLeavesTheModelAsItWas) {
    Make(300000, 250000, 0);
    Commit(m, {120000, 3600, 1});
    Commit(m, {30000, 3600, 0});
    CpbModel before = *m;
    std::vector<CpbHistoryEntry> history(m->history, m->history + m->historyCapacity + 1);
    int32_t slack = 0;
    uint32_t removal = 0;
    // Far too big: the trial reports it, and changes nothing.
    EXPECT_EQ(CpbModelAddFrame(m, 900000, 3600, 1, 0, &slack, &removal), 1u);
    EXPECT_LT(slack, 0);
    EXPECT_EQ(std::memcmp(&before, m, sizeof before), 0);
    EXPECT_EQ(std::memcmp(history.data(), m->history, history.size() * sizeof history[0]), 0);
    EXPECT_EQ(m->groupCount, 1u);
    // The same frame committed gives the trial's slack and removal.
    EXPECT_EQ(CpbModelAddFrame(m, 50000, 3600, 0, 0, &slack, &removal), 0u);
    const Added a = Commit(m, {50000, 3600, 0});
    EXPECT_EQ(a.slack, slack);
    EXPECT_EQ(a.removal, removal);
    // A threshold above the slack reports the frame.
    m->slackThreshold = slack + 1000;
    EXPECT_EQ(CpbModelAddFrame(m, 50000, 3600, 0, 0, &slack, &removal), 1u);
}

// 1000 bits at 70000 bit/s take 1285 5/7 ticks: a frame right behind another starts where the
// last truly ended, so arrival times do not drift (rounding each transfer would give 1286 each).
TEST_F(CpbModelTest, ContinuousArrivalKeepsTheExactTime) {
    Make(70000, 2000000, 1);
    const uint32_t expected[7] = {1286, 2572, 3858, 5143, 6429, 7715, 9000};
    for (int k = 0; k < 7; ++k) {
        Commit(m, {1000, 3600, 0});
        EXPECT_EQ(m->history[k].finalArrival, expected[k]) << k;  // ceil(1285.714 (k + 1))
    }
    // The first transfer alone is rounded up, never down: a slack of 0 is never an underflow.
    Make(70000, 2000000, 0);
    m->initialRemovalDelay = 1286;
    EXPECT_EQ(Commit(m, {1000, 3600, 0}).slack, 0);
    Make(70000, 2000000, 0);
    m->initialRemovalDelay = 1285;
    EXPECT_EQ(Commit(m, {1000, 3600, 0}).underflow, 1u);
}

TEST_F(CpbModelTest, GroupsAndHistoryCapacity) {
    Make(90000, 9000, 0, 4);
    const Frame frames[] = {{100, 3600, 1}, {200, 3600, 0}, {300, 1800, 0},
                            {400, 3600, 1}, {500, 3600, 0}, {600, 3600, 0}};
    for (const Frame& f : frames) Commit(m, f);
    // Beyond the capacity frames are simulated but not recorded.
    EXPECT_EQ(m->historyCount, 4u);
    EXPECT_EQ(m->state.frameIndex, 6u);
    EXPECT_EQ(m->history[3].bits, 400u);
    ASSERT_EQ(m->groupCount, 2u);
    const CpbGroup* g = m->groupHead;
    EXPECT_EQ(g->groupFrames, 3u);
    EXPECT_EQ(g->firstFrame, 0u);
    EXPECT_EQ(g->groupBits, 600);
    EXPECT_EQ(g->groupTicks, 9000u);
    g = g->next;
    EXPECT_EQ(g, m->groupTail);
    EXPECT_EQ(g->groupFrames, 3u);
    EXPECT_EQ(g->firstFrame, 3u);
    EXPECT_EQ(g->groupBits, 1500);
    EXPECT_EQ(g->next, nullptr);
    // A reset starts over: no groups, no frames, the same settings.
    ASSERT_EQ(CpbModelReset(m, 90000, 9000, 0, 25.0, 4, 0, 0), Status::kOk);
    EXPECT_EQ(m->groupHead, nullptr);
    EXPECT_EQ(m->groupCount, 0u);
    EXPECT_EQ(m->historyCount, 0u);
    EXPECT_EQ(m->state.frameIndex, 0u);
    EXPECT_EQ(m->history[0].bits, 0u);
}

TEST_F(CpbModelTest, AllocationFailures) {
    CpbModel* x = nullptr;
    FailAllocationAfterForTest(1);
    EXPECT_EQ(CpbModelCreate(&x, 90000, 9000, 0, 25.0, 8, 0, 0), Status::kNoMemory);
    EXPECT_EQ(x, nullptr);
    // Only the history fails: the model is handed out for the caller to release.
    FailAllocationAfterForTest(2);
    EXPECT_EQ(CpbModelCreate(&x, 90000, 9000, 0, 25.0, 8, 0, 0), Status::kNoMemory);
    FailAllocationAfterForTest(0);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->history, nullptr);
    EXPECT_EQ(x->historyCapacity, 0u);
    CpbModelDestroy(&x);
    EXPECT_EQ(x, nullptr);
    CpbModelDestroy(&x);  // null is accepted
    // A group that cannot be allocated is left out; the frame still counts.
    Make(90000, 9000, 0);
    Commit(m, {100, 3600, 1});
    FailAllocationAfterForTest(1);
    Commit(m, {200, 3600, 1});
    FailAllocationAfterForTest(0);
    Commit(m, {300, 3600, 0});
    EXPECT_EQ(m->groupCount, 1u);
    EXPECT_EQ(m->groupHead->groupFrames, 2u);
    EXPECT_EQ(m->groupHead->groupBits, 400);
    EXPECT_EQ(m->historyCount, 3u);
}

TEST_F(CpbModelTest, SlidingWindows) {
    Make(90000, 9000, 0, 10);
    m->windowTicks[0] = 7200;  // two frames
    m->windowBudget[0] = 5000;
    m->windowTicks[1] = 7000;
    m->windowBudget[1] = 5000;
    for (const uint32_t bits : {1000u, 2000u, 3000u, 4000u}) Commit(m, {bits, 3600, 0});
    struct Case {
        uint32_t entry, slot;
        int32_t direction;
        uint32_t bits, allowed;
    };
    const Case cases[] = {
        // A frame exactly the window's length away counts.
        {3, 0, 0, 9000, 0},
        {0, 0, 1, 6000, 0},
        // Beyond the length it does not: 7200 ticks back is outside a 7000-tick window.
        {3, 1, 0, 7000, 2000},
        {1, 1, 1, 5000, 2000},
        // Backward at entry 0 sums entry 0 alone.
        {0, 0, 0, 1000, 5000},
        {0, 0, -1, 1000, 5000},
        // An unused slot, an entry beyond the capacity: no limit.
        {2, 2, 0, 0, 0xFFFFFFFFu},
        {10, 0, 0, 0, 0xFFFFFFFFu},
        // The uncommitted entry's stored values are zero: its window sums to 0, no limit.
        {4, 0, 0, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "entry " << c.entry << " slot " << c.slot << " dir " << c.direction);
        uint32_t bits = 1, allowed = 1;
        CpbModelWindowBits(m, &bits, &allowed, c.entry, c.slot, c.direction);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(allowed, c.allowed);
    }
}

}  // namespace
}  // namespace zx
