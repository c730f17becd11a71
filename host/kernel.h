// Kernel services of the stand-in host: counting semaphores with first-in, first-out release,
// 32-bit atomics and a monotonic clock, written on POSIX and the C++ standard library.
#pragma once

#include <cstdint>

namespace zx::host {

using ktask_t = uint32_t;
struct KernelSemaphore;
using ksem_t = KernelSemaphore*;

constexpr int kKernSuccess = 0;
constexpr int kKernInvalidArgument = 4;
constexpr int kKernResourceShortage = 6;
constexpr int kSyncPolicyFifo = 0;

// The task of the calling process.
ktask_t ktask_self();

// Creates a counting semaphore holding `value`. Waiters are released strictly in the order in
// which they started waiting.
int ksem_create(ktask_t task, ksem_t* semaphore, int policy, int value);
int ksem_destroy(ktask_t task, ksem_t semaphore);
// Releases the oldest waiter, or increments the count when nobody waits.
int ksem_signal(ksem_t semaphore);
// Decrements the count, blocking while it is 0.
int ksem_wait(ksem_t semaphore);

// Atomic add: returns the new value. The barrier forms are full fences; all forms are
// lock-free and valid in memory shared between processes.
int32_t AtomicAdd32(int32_t amount, volatile int32_t* address);
int32_t AtomicAdd32Barrier(int32_t amount, volatile int32_t* address);
// Stores `newValue` when `*address` holds `oldValue`; true when it did.
bool AtomicCompareAndSwap32(int32_t oldValue, int32_t newValue, volatile int32_t* address);
bool AtomicCompareAndSwap32Barrier(int32_t oldValue, int32_t newValue, volatile int32_t* address);

// Nanoseconds of CLOCK_MONOTONIC (the absolute-time timebase is 1/1).
uint64_t AbsoluteTimeNs();

}  // namespace zx::host
