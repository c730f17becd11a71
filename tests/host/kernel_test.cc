/*
 * Checks the host's counting semaphore, its atomic operations and its clock. The order test queues
 * four threads one at a time, then signals once per thread and records who wakes. The counters and
 * the lock belong to the test and only make that order visible.
 */
#include "host/kernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/atomics.h"

namespace zx::host {
namespace {

TEST(KernelSemaphore, ReleasesWaitersInArrivalOrder) {
    ksem_t s = nullptr;
    ASSERT_EQ(ksem_create(ktask_self(), &s, kSyncPolicyFifo, 0), kKernSuccess);
    std::vector<int> order;
    std::mutex orderLock;
    int queued = 0;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes i while the thread runs.
        waiters.emplace_back([&, i] {
            FetchAdd(queued, 1);
            ksem_wait(s);
            std::lock_guard<std::mutex> g(orderLock);
            order.push_back(i);
        });
        // Let waiter i queue before waiter i + 1 starts.
        while (LoadAcquire(queued) != i + 1) std::this_thread::yield();
        // The waiter raises queued just before it calls ksem_wait, so the pause gives it time to
        // block.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ksem_signal(s), kKernSuccess);
        // Wait for the released waiter before the next signal so the order is observable.
        for (;;) {
            // The lock is dropped on each turn, which lets the released waiter append its number.
            std::lock_guard<std::mutex> g(orderLock);
            if (static_cast<int>(order.size()) == i + 1) break;
        }
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(ksem_destroy(ktask_self(), s), kKernSuccess);
}

TEST(KernelSemaphore, RejectsBadArguments) {
    ksem_t s = nullptr;
    EXPECT_NE(ksem_create(ktask_self(), &s, 1, 0), kKernSuccess);
    // A negative starting count is refused.
    EXPECT_NE(ksem_create(ktask_self(), &s, kSyncPolicyFifo, -1), kKernSuccess);
    EXPECT_NE(ksem_signal(nullptr), kKernSuccess);
    EXPECT_NE(ksem_wait(nullptr), kKernSuccess);
}

TEST(Atomics, AddReturnsTheNewValueAndCasSwapsOnlyOnMatch) {
    volatile int32_t v = 5;
    // 5 + 3 gives 8, then 8 - 10 gives -2; the failed swap leaves that value alone.
    EXPECT_EQ(AtomicAdd32(3, &v), 8);
    EXPECT_EQ(AtomicAdd32Barrier(-10, &v), -2);
    EXPECT_FALSE(AtomicCompareAndSwap32(0, 1, &v));
    EXPECT_EQ(v, -2);
    EXPECT_TRUE(AtomicCompareAndSwap32Barrier(-2, 1, &v));
    EXPECT_EQ(v, 1);
    const uint64_t t0 = AbsoluteTimeNs();
    // Two readings may be equal, but the clock must not go back.
    EXPECT_LE(t0, AbsoluteTimeNs());
}

}  // namespace
}  // namespace zx::host
