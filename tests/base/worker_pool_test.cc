/*
 * Checks that a worker pool runs each job of a batch once, with job 0 on the caller, and that a
 * worker team calls its function once per member in each pass. Jobs receive a pointer cast to
 * uintptr_t, through which they record or count their runs. The results are read as soon as the
 * run call returns, so that call has to wait for all the work. The creation tests make successive
 * allocations fail.
 */
#include "base/worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <mutex>
#include <vector>

#include "base/atomics.h"
#include "base/memory.h"

namespace zx {
namespace {

// Entry i of order and entry i of threads describe the same job, which holds because both are
// appended under one hold of the lock.
struct Record {
    std::mutex lock;
    std::vector<int> order;
    std::vector<pthread_t> threads;
};

struct JobArg {
    Record* record;
    int index;
};

uint32_t RecordJob(uintptr_t a) {
    auto* arg = reinterpret_cast<JobArg*>(a);
    std::lock_guard<std::mutex> g(arg->record->lock);
    arg->record->order.push_back(arg->index);
    arg->record->threads.push_back(pthread_self());
    return 0;
}

// Runs n recording jobs on the pool; returns the record.
void RunRecorded(WorkerPool* pool, int n, Record* record) {
    // Both vectors get their full size first, so the addresses stored in the jobs stay valid. They
    // are locals, so no job may still be running when WorkerPoolRun returns.
    std::vector<JobArg> args(n);
    std::vector<PoolJob> jobs(n);
    for (int i = 0; i < n; ++i) {
        args[i] = {record, i};
        jobs[i] = {RecordJob, reinterpret_cast<uintptr_t>(&args[i])};
    }
    WorkerPoolRun(pool, jobs.data(), static_cast<uint32_t>(n));
}

TEST(WorkerPool, SingleThreadPoolsRunEverythingOnTheCallerInOrder) {
    // A request for 0 threads behaves like 1: the caller is the only thread, which is why the
    // order is fixed.
    for (uint32_t threads : {0u, 1u}) {
        WorkerPool* pool = WorkerPoolCreate(threads);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(WorkerPoolThreadCount(pool), 1u);
        Record r;
        RunRecorded(pool, 5, &r);
        EXPECT_EQ(r.order, (std::vector<int>{0, 1, 2, 3, 4}));
        for (pthread_t t : r.threads) {
            EXPECT_TRUE(pthread_equal(t, pthread_self()));
        }
        Record none;
        RunRecorded(pool, 0, &none);
        EXPECT_TRUE(none.order.empty());
        WorkerPoolDestroy(pool);
    }
    WorkerPoolDestroy(nullptr);
}

TEST(WorkerPool, JobZeroRunsOnTheCallerAndEveryJobOnce) {
    WorkerPool* pool = WorkerPoolCreate(4);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(WorkerPoolThreadCount(pool), 4u);
    // Batches smaller than, equal to and larger than the pool's 4 threads. Completion order is
    // free here, so jobs are counted by index rather than compared as a sequence.
    for (int n : {1, 2, 4, 10}) {
        Record r;
        RunRecorded(pool, n, &r);
        ASSERT_EQ(static_cast<int>(r.order.size()), n);
        std::vector<int> seen(n, 0);
        for (size_t i = 0; i < r.order.size(); ++i) {
            ++seen[r.order[i]];
            if (r.order[i] == 0) {
                EXPECT_TRUE(pthread_equal(r.threads[i], pthread_self()));
            }
        }
        for (int s : seen) EXPECT_EQ(s, 1);
    }
    WorkerPoolDestroy(pool);
}

TEST(WorkerPool, CreationFailureLeavesNothingBehind) {
    // Fail each allocation of a 3-thread pool in turn; ASan's leak check covers the rest.
    for (uint64_t n = 1; n < 30; ++n) {
        FailAllocationAfterForTest(n);
        WorkerPool* pool = WorkerPoolCreate(3);
        // The failure setting is cleared before anything else allocates, including the clean-up
        // below.
        FailAllocationAfterForTest(0);
        if (pool) {
            WorkerPoolDestroy(pool);
            break;  // n is past the last allocation
        }
    }
}

uint32_t CountOnce(uintptr_t counter) {
    FetchAdd(*reinterpret_cast<int*>(counter), 1);
    return 0;
}

TEST(WorkerTeam, OneMemberRunsOnTheCallerOnly) {
    WorkerTeam team{};
    int runs = 0;
    // A member count of 0 still gives one run, on the caller; workerCount leaves the caller out,
    // so it is 0.
    ASSERT_EQ(WorkerTeamCreate(&team, CountOnce, reinterpret_cast<uintptr_t>(&runs), 7, 0),
              Status::kOk);
    EXPECT_EQ(team.workerCount, 0u);
    EXPECT_EQ(team.teamId, 7u);
    WorkerTeamRun(&team);
    EXPECT_EQ(LoadAcquire(runs), 1);
    WorkerTeamDestroy(&team);
}

TEST(WorkerTeam, EachPassStartsTheFunctionOncePerMember) {
    WorkerTeam team{};
    int runs = 0;
    ASSERT_EQ(WorkerTeamCreate(&team, CountOnce, reinterpret_cast<uintptr_t>(&runs), 1, 2),
              Status::kOk);
    EXPECT_EQ(team.workerCount, 1u);
    for (int pass = 1; pass <= 50; ++pass) {
        WorkerTeamRun(&team);
        // The counter is never reset, so two members give 2 after the first pass, 4 after the
        // second and 100 after the last.
        EXPECT_EQ(LoadAcquire(runs), 2 * pass);
    }
    WorkerTeamDestroy(&team);
    EXPECT_EQ(team.workerCount, 0u);
}

TEST(WorkerTeam, CreationFailureLeavesAnEmptyTeam) {
    for (uint64_t n = 1; n < 12; ++n) {
        WorkerTeam team{};
        int runs = 0;
        FailAllocationAfterForTest(n);
        const Status s =
            WorkerTeamCreate(&team, CountOnce, reinterpret_cast<uintptr_t>(&runs), 0, 4);
        FailAllocationAfterForTest(0);
        if (s == Status::kOk) {
            WorkerTeamDestroy(&team);
            break;
        }
        EXPECT_EQ(s, Status::kNoMemory);
        EXPECT_EQ(team.workerCount, 0u);
        // Destroying a team whose creation failed must be harmless, so a caller can use one
        // clean-up path.
        WorkerTeamDestroy(&team);
    }
}

}  // namespace
}  // namespace zx
