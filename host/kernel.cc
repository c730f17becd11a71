// Counting semaphores on a mutex, a condition variable and a ticket queue.
#include "host/kernel.h"

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

namespace zx::host {

// The count is above zero only while no ticket is outstanding, because a signal serves the queue
// first and a wait takes a ticket only at count 0. Released tickets never exceed issued ones.
struct KernelSemaphore {
    std::mutex lock;
    std::condition_variable wake;
    int64_t count = 0;
    uint64_t ticketsIssued = 0;    // waiters that have queued
    uint64_t ticketsReleased = 0;  // of those, the ones let through (oldest first)
};

ktask_t ktask_self() { return 1; }

int ksem_create(ktask_t, ksem_t* semaphore, int policy, int value) {
    if (!semaphore || policy != kSyncPolicyFifo || value < 0) return kKernInvalidArgument;
    auto* s = new (std::nothrow) KernelSemaphore;
    if (!s) return kKernResourceShortage;
    s->count = value;
    *semaphore = s;
    return kKernSuccess;
}

int ksem_destroy(ktask_t, ksem_t semaphore) {
    if (!semaphore) return kKernInvalidArgument;
    // Nobody is woken first, so no thread may still be inside ksem_wait or ksem_signal on this
    // semaphore.
    delete semaphore;
    return kKernSuccess;
}

int ksem_signal(ksem_t s) {
    if (!s) return kKernInvalidArgument;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        // The signal goes straight to the queue rather than through the count, so a newcomer
        // cannot overtake a waiter. With 3 tickets issued and 1 released, tickets 1 and 2 wait;
        // releasing a second lets ticket 1 through.
        if (s->ticketsIssued > s->ticketsReleased) {
            ++s->ticketsReleased;
        } else {
            ++s->count;
            return kKernSuccess;
        }
    }
    // Every waiter re-tests its own ticket; only the oldest passes.
    s->wake.notify_all();
    return kKernSuccess;
}

int ksem_wait(ksem_t s) {
    if (!s) return kKernInvalidArgument;
    std::unique_lock<std::mutex> guard(s->lock);
    if (s->count > 0) {
        --s->count;
        return kKernSuccess;
    }
    const uint64_t ticket = s->ticketsIssued++;
    // Tickets start at 0, hence the strict comparison. The test runs under the lock, so a signal
    // sent before the sleep is not lost.
    s->wake.wait(guard, [&] { return ticket < s->ticketsReleased; });
    return kKernSuccess;
}

namespace {

// The host's atomics take volatile words; the codec's one atomics idiom is std::atomic_ref.
std::atomic_ref<int32_t> Word(volatile int32_t* address) {
    return std::atomic_ref<int32_t>(*const_cast<int32_t*>(address));
}

}  // namespace

int32_t AtomicAdd32(int32_t amount, volatile int32_t* address) {
    // fetch_add returns the value before the addition: adding -1 to 5 gives 5 there and 4 here.
    return Word(address).fetch_add(amount, std::memory_order_relaxed) + amount;
}

int32_t AtomicAdd32Barrier(int32_t amount, volatile int32_t* address) {
    return Word(address).fetch_add(amount, std::memory_order_seq_cst) + amount;
}

bool AtomicCompareAndSwap32(int32_t oldValue, int32_t newValue, volatile int32_t* address) {
    // The strong form fails only on a real mismatch; the value it then writes into oldValue stays
    // in this by-value copy.
    return Word(address).compare_exchange_strong(oldValue, newValue, std::memory_order_relaxed);
}

bool AtomicCompareAndSwap32Barrier(int32_t oldValue, int32_t newValue, volatile int32_t* address) {
    return Word(address).compare_exchange_strong(oldValue, newValue, std::memory_order_seq_cst);
}

uint64_t AbsoluteTimeNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace zx::host
