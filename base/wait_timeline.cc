/*
 * Supplies a nanosecond clock and gives each thread its own zeroed wait counters, handed out by
 * reference.
 */
#include "base/wait_timeline.h"

#include <time.h>

namespace zx {

uint64_t WaitTimelineNow() {
    timespec ts{};
    (void)clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

ThreadWaits& CurrentThreadWaits() {
    thread_local ThreadWaits waits{};
    return waits;
}

}  // namespace zx
