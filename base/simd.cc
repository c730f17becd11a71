/*
 * Holds the kernel switch, undecided at start, and an atomic count of live instances whose relaxed
 * updates order no other memory.
 */
#include "base/simd.h"

#include <atomic>

namespace zx {

int32_t UseSimdKernels = kSimdUndecided;

namespace {
std::atomic<uint32_t> gLiveInstances{0};
}  // namespace

void CodecInstanceOpened() { gLiveInstances.fetch_add(1, std::memory_order_relaxed); }
void CodecInstanceClosed() { gLiveInstances.fetch_sub(1, std::memory_order_relaxed); }
uint32_t CodecInstancesLive() { return gLiveInstances.load(std::memory_order_relaxed); }

}  // namespace zx
