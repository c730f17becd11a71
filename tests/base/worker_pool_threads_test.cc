// Stress: many small batches on a pool of 8 threads; every job runs exactly once per batch.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zx
