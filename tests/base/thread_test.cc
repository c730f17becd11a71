/*
 * Exercises the processor probes and the thread, mutex, condition and semaphore handles. The probe
 * tests replace system values through the host test hooks, which are process-wide, so they clear
 * them again before the real probe is used or the test ends. The handle tests pass stack objects
 * to a thread and join it before those objects go away.
 */
#include "base/thread.h"

#include <gtest/gtest.h>

#include "base/atomics.h"
#include "base/simd.h"
#include "host/sysinfo.h"
#include "tests/support/cpu_mask.h"

namespace zx {
namespace {

struct ProbeCase {
    std::optional<uint64_t> hz;
    uint32_t mhz;
};

TEST(Probes, CpuMaxMHzTruncatesAndFallsBackToZero) {
    const ProbeCase cases[] = {
        {std::nullopt, 0}, {2400000000ull, 2400}, {2999999999ull, 2999}, {0, 0}};
    // The division drops the fraction: 2999999999 Hz is 2999 MHz, not 3000. A missing value and a
    // reported 0 both give 0.
    for (const ProbeCase& c : cases) {
        host::SetSystemValueForTest("cpu.frequency_max", c.hz);
        EXPECT_EQ(GetCpuMaxMHz(), c.mhz);
    }
    host::ClearSystemValuesForTest();
}

TEST(Probes, ActiveCpuCountFallsBackToOne) {
    host::SetSystemValueForTest("cpu.active", std::nullopt);
    EXPECT_EQ(GetActiveCpuCount(), 1);
    host::SetSystemValueForTest("cpu.active", 6);
    EXPECT_EQ(GetActiveCpuCount(), 6);
    host::ClearSystemValuesForTest();
    EXPECT_GE(GetActiveCpuCount(), 1);  // the real probe
    EXPECT_EQ(ProbeSimd(), 1u);
    EXPECT_EQ(GetProfileConstant(), 4u);
}

// The real probe counts the processors the process may run on, as nproc does.
TEST(Probes, ActiveCpuCountFollowsTheAffinityMask) {
    // An override left in place would hide the real probe, which this test is about.
    host::ClearSystemValuesForTest();
    int all = 0;
    {
        test::CpuMask two(2);
        if (!two.set()) GTEST_SKIP() << "fewer than two processors";
        all = two.before();
        EXPECT_EQ(GetActiveCpuCount(), 2);
    }
    // The mask object's scope has ended, so the count must be back to what it was before the mask
    // was narrowed.
    EXPECT_EQ(GetActiveCpuCount(), all);
}

TEST(Probes, SimdSwitchIsDecidedOnlyFromUndecided) {
    // The switch is a global, so its value is kept and put back for the tests that run later in
    // this process.
    const int32_t saved = UseSimdKernels;
    UseSimdKernels = 0;
    DecideSimdKernels();
    EXPECT_EQ(UseSimdKernels, 0);
    UseSimdKernels = kSimdUndecided;
    DecideSimdKernels();
    EXPECT_EQ(UseSimdKernels, 1);
    UseSimdKernels = saved;
}

TEST(Thread, JoinReturnsTheRoutinesValue) {
    int ran = 0;
    Thread* t = ThreadCreate(
        [](void* arg) -> uint32_t {
            FetchAdd(*static_cast<int*>(arg), 1);
            return 0xdeadbeefu;
        },
        &ran);
    ASSERT_NE(t, nullptr);
    // The value has its top bit set, so a result narrowed or passed through a smaller type on the
    // way would show.
    EXPECT_EQ(ThreadJoin(t), 0xdeadbeefu);
    ThreadFree(t);
    EXPECT_EQ(LoadAcquire(ran), 1);
}

TEST(Semaphore, CountsSignalsMadeBeforeTheWaits) {
    // Everything runs on one thread, so a lost signal would leave a wait blocked for good instead
    // of failing an expectation.
    Semaphore* s = SemaphoreCreate(1, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SemaphoreSignal(s), 0);
    EXPECT_EQ(SemaphoreSignal(s), 0);
    EXPECT_EQ(SemaphoreWait(s), 0);  // neither blocks
    EXPECT_EQ(SemaphoreWait(s), 0);
    SemaphoreDestroy(s);
}

TEST(Handles, DestroyAcceptsNull) {
    MutexDestroy(nullptr);
    CondDestroy(nullptr);
    SemaphoreDestroy(nullptr);
    ThreadFree(nullptr);
}

TEST(Cond, WaiterSeesTheSignalledState) {
    struct Shared {
        Mutex* m;
        Cond* c;
        bool ready = false;
    } s{MutexCreate(), CondCreate()};
    ASSERT_TRUE(s.m && s.c);
    Thread* t = ThreadCreate(
        [](void* arg) -> uint32_t {
            auto* sh = static_cast<Shared*>(arg);
            MutexGuard g(sh->m);
            sh->ready = true;
            (void)CondBroadcast(sh->c);
            return 0;
        },
        &s);
    {
        // The flag is tested under the mutex that guards its write. If the thread broadcasts
        // first, the loop sees ready and never waits; a spurious wake-up just tests it again.
        MutexGuard g(s.m);
        while (!s.ready) (void)CondWait(s.c, s.m);
    }
    // The waiter can wake while the thread is still inside its guard, so the join must come before
    // the mutex and condition are destroyed.
    ThreadJoin(t);
    ThreadFree(t);
    CondDestroy(s.c);
    MutexDestroy(s.m);
}

}  // namespace
}  // namespace zx
