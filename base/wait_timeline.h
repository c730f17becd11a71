// Wait timeline of the threaded roads, for finding what a thread waits on: per-thread counters
// of the time spent asleep on row progress. Built only with -DZX_WAIT_TIMELINE=ON (a bench
// build); otherwise every use compiles away.
#pragma once

#include <cstdint>

namespace zx {

#if defined(ZX_WAIT_TIMELINE)
inline constexpr bool kWaitTimeline = true;
#else
inline constexpr bool kWaitTimeline = false;
#endif

// The calling thread's sleeps on row progress since it started.
struct ThreadWaits {
    uint64_t rowWaitNs;
    uint64_t rowWaits;
    uint64_t rowsMissing;  // rows still missing at each sleep, summed (a whole picture counts 1)
};

// Monotonic clock in nanoseconds.
uint64_t WaitTimelineNow();
ThreadWaits& CurrentThreadWaits();

}  // namespace zx
