// The row pipeline's claim protocol on two threads with recorder tasks that take seeded random
// time: every (stage, row) runs once and in stage order, parsing stays one row ahead at most,
// a row is deblocked only after the row below it is reconstructed, second-field mode parses
// everything before reconstructing, a failure ends the run for both members, a lone member
// runs every stage, and at most one member is ever counted asleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/atomics.h"
#include "base/thread.h"
#include "decoder/decoder_lib.h"
#include "decoder/row_pipeline.h"

namespace zx::test {
namespace {

enum StageIndex { kParse, kRecon, kStrength, kDeblock, kStages };

struct Event {
    int stage;
    int32_t row;
    int32_t firstCol, colEnd;
    bool begin;
};

// The run's log, and the schedule knobs of its recorder tasks.
struct Recorder {
    std::mutex mutex;
    std::vector<Event> events;
    std::mt19937 rng;
    int32_t failParseRow = -1;
    int32_t endRow = -1;  // the parse of this row sees the slice end (at column endCol)
    int32_t endCol = 0;
    OneShotEvent* event = nullptr;  // second-field mode: set while parsing runs
    // One task in this many (0: none) sleeps for longer than an idle member watches for
    // progress, so that the other member goes to sleep and must be woken.
    uint32_t longEvery = 0;

    // The lowest and highest idle counts a task saw: one member at most is counted asleep.
    int32_t idleMin = 0, idleMax = 0;

    void Log(int stage, int32_t row, int32_t first, int32_t end, bool begin) {
        std::lock_guard<std::mutex> g(mutex);
        events.push_back({stage, row, first, end, begin});
    }
    void NoteIdle(const RowPipelineState* s) {
        const int32_t idle = LoadAcquire(s->idleCount);
        std::lock_guard<std::mutex> g(mutex);
        idleMin = std::min(idleMin, idle);
        idleMax = std::max(idleMax, idle);
    }
    void Delay() {
        int n;
        bool sleep;
        {
            std::lock_guard<std::mutex> g(mutex);
            n = static_cast<int>(rng() % 8);
            sleep = longEvery != 0 && rng() % longEvery == 0;
        }
        if (sleep) std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (n == 0) std::this_thread::yield();
        std::atomic<int> spin{0};
        while (spin.load(std::memory_order_relaxed) < n * 50) spin.fetch_add(1);
    }
};

Recorder* gRec = nullptr;

// Seeded schedules per case: enough to meet the interleavings, few enough for the thread
// checker.
constexpr uint32_t kSchedules = 200;

template <int S>
Status Record(RowPipelineState* s, int32_t row, int32_t first, int32_t end) {
    gRec->NoteIdle(s);
    gRec->Log(S, row, first, end, true);
    gRec->Delay();
    gRec->Log(S, row, first, end, false);
    return Status::kOk;
}

Status ParseRec(RowPipelineState* s, int32_t row, int32_t firstCol) {
    gRec->NoteIdle(s);
    gRec->Log(kParse, row, firstCol, 0, true);
    gRec->Delay();
    if (row == gRec->failParseRow) return Status::kBadData;
    if (row == gRec->endRow) {
        StoreRelease(s->lastCol, gRec->endCol);
        StoreRelease(s->sliceEnded, 1);
    }
    gRec->Log(kParse, row, firstCol, 0, false);
    return Status::kOk;
}

void StrengthRec(RowPipelineState* s, int32_t row, int32_t first, int32_t end) {
    (void)Record<kStrength>(s, row, first, end);
}

constexpr RowPipelineTasks kRecorders{ParseRec, Record<kRecon>, StrengthRec, Record<kDeblock>};

struct Outcome {
    std::vector<Event> events;
    int32_t results[2] = {0, 0};
    RowPipelineState state{};
};

// One run on two threads; fails the test when it does not end within seconds.
Outcome RunOnce(uint32_t seed, uint32_t firstMb, uint32_t width, uint32_t rows, Recorder& rec,
                bool secondField = false) {
    {
        std::lock_guard<std::mutex> g(rec.mutex);
        rec.rng.seed(seed);
        rec.events.clear();
    }
    gRec = &rec;
    Outcome out;
    RowPipelineState& s = out.state;
    s.tasks = &kRecorders;
    ResetRowPipelineRun(&s, firstMb, width, rows);
    s.secondField = secondField ? 1 : 0;
    s.firstFieldComplete = secondField ? rec.event : nullptr;
    s.wake = SemaphoreCreate(2, 0);
    auto a = std::async(std::launch::async, [&] { return RunRowPipelineMember(&s); });
    auto b = std::async(std::launch::async, [&] { return RunRowPipelineMember(&s); });
    const auto limit = std::chrono::seconds(20);
    if (a.wait_for(limit) != std::future_status::ready ||
        b.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the run did not end (seed " << seed << ")";
        std::abort();
    }
    out.results[0] = a.get();
    out.results[1] = b.get();
    SemaphoreDestroy(s.wake);
    std::lock_guard<std::mutex> g(rec.mutex);
    out.events = rec.events;
    return out;
}

// Index in the log of the begin or end of (stage, row); -1 when absent.
int Find(const std::vector<Event>& ev, int stage, int32_t row, bool begin) {
    for (size_t i = 0; i < ev.size(); ++i) {
        if (ev[i].stage == stage && ev[i].row == row && ev[i].begin == begin) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int Count(const std::vector<Event>& ev, int stage, int32_t row) {
    int n = 0;
    for (const Event& e : ev) n += e.stage == stage && e.row == row && e.begin;
    return n;
}

struct StartCase {
    uint32_t firstMb;
    uint32_t width, rows;
    int32_t endRow, endCol;  // -1: the slice runs to the picture's end
};

class RowPipelineClaims : public testing::TestWithParam<StartCase> {};

TEST_P(RowPipelineClaims, EveryTaskOnceInOrderWithinTheLookAhead) {
    const StartCase c = GetParam();
    Recorder rec;
    rec.endRow = c.endRow;
    rec.endCol = c.endCol;
    const int32_t firstRow = static_cast<int32_t>(c.firstMb / c.width);
    const int32_t firstCol = static_cast<int32_t>(c.firstMb % c.width);
    const int32_t lastRow = c.endRow >= 0 ? c.endRow : static_cast<int32_t>(c.rows) - 1;
    const int32_t lastEnd = c.endRow >= 0 ? c.endCol + 1 : static_cast<int32_t>(c.width);
    for (uint32_t seed = 1; seed <= kSchedules; ++seed) {
        const Outcome o = RunOnce(seed, c.firstMb, c.width, c.rows, rec);
        ASSERT_EQ(o.results[0], 0);
        ASSERT_EQ(o.results[1], 0);
        EXPECT_EQ(o.state.rowsDeblocked, lastRow + 1);
        const auto& ev = o.events;
        ASSERT_EQ(Count(ev, kParse, lastRow + 1), 0) << "seed " << seed;
        for (int32_t r = firstRow; r <= lastRow; ++r) {
            for (int st = 0; st < kStages; ++st) {
                ASSERT_EQ(Count(ev, st, r), 1)
                    << "stage " << st << " row " << r << " seed " << seed;
                if (st > 0) {
                    ASSERT_GT(Find(ev, st, r, true), Find(ev, st - 1, r, false))
                        << "stage " << st << " row " << r << " seed " << seed;
                }
            }
            // Parsing of row r waits for the reconstruction of row r - 2.
            if (r - 2 >= firstRow) {
                ASSERT_GT(Find(ev, kParse, r, true), Find(ev, kRecon, r - 2, false)) << seed;
            }
            // Row r is deblocked after row r + 1 is reconstructed.
            if (r < lastRow) {
                ASSERT_GT(Find(ev, kDeblock, r, true), Find(ev, kRecon, r + 1, false)) << seed;
            }
            const Event& p = ev[static_cast<size_t>(Find(ev, kParse, r, true))];
            EXPECT_EQ(p.firstCol, r == firstRow ? firstCol : 0);
            const Event& d = ev[static_cast<size_t>(Find(ev, kDeblock, r, true))];
            EXPECT_EQ(d.firstCol, r == firstRow ? firstCol : 0);
            EXPECT_EQ(d.colEnd, r == lastRow ? lastEnd : static_cast<int32_t>(c.width));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, RowPipelineClaims,
                         testing::Values(StartCase{0, 4, 6, -1, 0},          // slice at 0
                                         StartCase{2 * 7 + 5, 7, 6, -1, 0},  // at 2W + 5
                                         StartCase{0, 4, 1, -1, 0},          // one row
                                         StartCase{0, 5, 9, 5, 2}));         // data ends in row 5

// Tasks that outlast the idle member's watch put it to sleep; every such sleep must be woken
// (a lost wake leaves the run hanging past the time limit) and the run still completes.
TEST(RowPipelineClaims, IdleMembersThatSleepAreWokenUntilTheRunEnds) {
    Recorder rec;
    rec.longEvery = 3;
    int32_t sleeps = 0;
    for (uint32_t seed = 1; seed <= kSchedules / 4; ++seed) {
        const Outcome o = RunOnce(seed, 0, 3, 7, rec);
        ASSERT_EQ(o.results[0], 0) << seed;
        ASSERT_EQ(o.results[1], 0) << seed;
        EXPECT_EQ(o.state.rowsDeblocked, 7) << seed;
        for (int32_t r = 0; r < 7; ++r) {
            for (int st = 0; st < kStages; ++st) ASSERT_EQ(Count(o.events, st, r), 1) << seed;
        }
        sleeps += o.state.sleeps;
        // A member left asleep at the end is woken without its count (it may have looked at
        // the end just before it came).
        EXPECT_GE(o.state.idleCount, -1) << seed;
        EXPECT_LE(o.state.idleCount, 0) << seed;
    }
    EXPECT_GT(sleeps, 0) << "no schedule put a member to sleep";
    EXPECT_GE(rec.idleMin, -1);
    EXPECT_LE(rec.idleMax, 0);
}

// A member whose partner never comes (its thread not scheduled, or asleep: counted idle) does
// every stage of the slice alone, whichever part it takes, and wakes the partner as it ends.
TEST(RowPipelineClaims, OneMemberAloneRunsEveryStage) {
    Recorder rec;
    for (const int32_t entered : {0, 1}) {
        for (const int32_t idle : {0, -1}) {
            {
                std::lock_guard<std::mutex> g(rec.mutex);
                rec.rng.seed(7);
                rec.events.clear();
            }
            gRec = &rec;
            RowPipelineState s{};
            s.tasks = &kRecorders;
            ResetRowPipelineRun(&s, 0, 3, 5);
            s.members = entered;  // 1: the lone member takes the reconstructing part
            s.idleCount = idle;
            s.wake = SemaphoreCreate(2, 0);
            auto a = std::async(std::launch::async, [&] { return RunRowPipelineMember(&s); });
            if (a.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                ADD_FAILURE() << "a lone member did not end";
                std::abort();
            }
            EXPECT_EQ(a.get(), 0);
            EXPECT_EQ(s.rowsDeblocked, 5);
            EXPECT_EQ(s.idleCount, 0) << entered << " " << idle;
            for (int32_t r = 0; r < 5; ++r) {
                for (int st = 0; st < kStages; ++st) ASSERT_EQ(Count(rec.events, st, r), 1);
            }
            // Its end signals the semaphore: a sleeping partner would pass.
            EXPECT_EQ(SemaphoreWait(s.wake), 0);
            SemaphoreDestroy(s.wake);
        }
    }
}

TEST(RowPipelineClaims, SecondFieldParsesEveryRowBeforeTheFirstFieldCompletes) {
    OneShotEvent event{MutexCreate(), CondCreate(), 0};
    Recorder rec;
    rec.event = &event;
    for (uint32_t seed = 1; seed <= kSchedules / 2; ++seed) {
        event.isSet = 0;
        {
            std::lock_guard<std::mutex> g(rec.mutex);
            rec.events.clear();
        }
        // The first field completes from another thread once parsing has started.
        std::thread setter([&] {
            for (;;) {
                {
                    std::lock_guard<std::mutex> g(rec.mutex);
                    if (!rec.events.empty()) break;
                }
                std::this_thread::yield();
            }
            MutexLock(event.mutex);
            StoreRelease(event.isSet, 1);
            CondBroadcast(event.cond);
            MutexUnlock(event.mutex);
        });
        const Outcome o = RunOnce(seed, 0, 3, 9, rec, true);
        setter.join();
        ASSERT_EQ(o.results[0], 0);
        int lastParse = -1, firstRecon = static_cast<int>(o.events.size());
        for (size_t i = 0; i < o.events.size(); ++i) {
            if (o.events[i].stage == kParse) lastParse = static_cast<int>(i);
            if (o.events[i].stage == kRecon && firstRecon == static_cast<int>(o.events.size())) {
                firstRecon = static_cast<int>(i);
            }
        }
        ASSERT_LT(lastParse, firstRecon) << seed;
        for (int32_t r = 0; r < 9; ++r) ASSERT_EQ(Count(o.events, kDeblock, r), 1) << seed;
    }
    MutexDestroy(event.mutex);
    CondDestroy(event.cond);
}

TEST(RowPipelineClaims, AParseFailureEndsTheRunForBothMembers) {
    Recorder rec;
    rec.failParseRow = 4;
    for (uint32_t seed = 1; seed <= kSchedules; ++seed) {
        const Outcome o = RunOnce(seed, 0, 4, 9, rec);
        // The failing member returns the status; the other returns it or, having seen the
        // mark first, the same stored status.
        EXPECT_EQ(o.results[0], ToInt(Status::kBadData)) << seed;
        EXPECT_EQ(o.results[1], ToInt(Status::kBadData)) << seed;
        EXPECT_EQ(o.state.parseStatus, ToInt(Status::kBadData));
        for (int32_t r = 4; r < 9; ++r) ASSERT_EQ(Count(o.events, kRecon, r), 0) << seed;
        for (int32_t r = 3; r < 9; ++r) ASSERT_EQ(Count(o.events, kDeblock, r), 0) << seed;
        EXPECT_LE(o.state.rowsReconstructed, 4);
    }
}

}  // namespace
}  // namespace zx::test
