// Stress: many small batches on a pool of 8 threads; every job runs exactly once per batch. A
// two-member team's pass returns only after both members have returned, whether the team
// thread returns within the caller's short watch or long after it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "base/atomics.h"
#include "base/worker_pool.h"

namespace zx {
namespace {

uint32_t Bump(uintptr_t slot) {
    FetchAdd(*reinterpret_cast<int*>(slot), 1, std::memory_order_relaxed);
    return 0;
}

TEST(WorkerPoolStress, ManySmallBatchesRunEveryJobOnce) {
    WorkerPool* pool = WorkerPoolCreate(8);
    ASSERT_NE(pool, nullptr);
    constexpr int kMaxJobs = 40;
    std::vector<int> counts(kMaxJobs);
    std::vector<PoolJob> jobs(kMaxJobs);
    for (int i = 0; i < kMaxJobs; ++i) jobs[i] = {Bump, reinterpret_cast<uintptr_t>(&counts[i])};
    for (int batch = 0; batch < 3000; ++batch) {
        const int n = batch % kMaxJobs;
        for (int& c : counts) StoreRelaxed(c, 0);
        WorkerPoolRun(pool, jobs.data(), static_cast<uint32_t>(n));
        for (int i = 0; i < kMaxJobs; ++i) {
            ASSERT_EQ(LoadAcquire(counts[i]), i < n ? 1 : 0) << "batch " << batch << " job " << i;
        }
    }
    WorkerPoolDestroy(pool);
}

// Each member waits a seeded time (none, a short spin, or a sleep past the caller's watch), then
// counts its return. The two arrivals of a pass draw from two streams.
struct TeamPass {
    std::mt19937 rng[2];
    int returned = 0;
    int arrivals = 0;
};

uint32_t WaitThenCount(uintptr_t arg) {
    auto* p = reinterpret_cast<TeamPass*>(arg);
    const int who = FetchAdd(p->arrivals, 1) & 1;
    const uint32_t draw = p->rng[who]() % 3;
    if (draw == 1) {
        std::atomic<int> spin{0};
        while (spin.load(std::memory_order_relaxed) < 2000) spin.fetch_add(1);
    } else if (draw == 2) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    FetchAdd(p->returned, 1);
    return 0;
}

TEST(WorkerTeamStress, APassEndsAfterBothMembersReturn) {
    TeamPass pass;
    pass.rng[0].seed(7);
    pass.rng[1].seed(11);
    WorkerTeam team{};
    ASSERT_EQ(WorkerTeamCreate(&team, WaitThenCount, reinterpret_cast<uintptr_t>(&pass), 1, 2),
              Status::kOk);
    for (int k = 1; k <= 400; ++k) {
        WorkerTeamRun(&team);
        ASSERT_EQ(LoadAcquire(pass.returned), 2 * k) << "pass " << k;
    }
    WorkerTeamDestroy(&team);
}

}  // namespace
}  // namespace zx
