/*
 * Each allocation call first passes one failure check, so a test can make a chosen call return
 * null and count the calls; freeing bypasses it. The aligned and block variants take their block
 * size from the shared configuration, which is usable before ConfigureAllocator runs. Memory from
 * MemAllocAligned must go back through MemFreeAligned, the rest through MemFree.
 */
#include "base/memory.h"

#include <cstdlib>
#include <cstring>

#include "base/atomics.h"

namespace zx {

AllocatorConfig gAllocatorConfig = {ClearCoeffBlocks, 6, 64};

namespace {

// Counters of the test hook, shared by every allocating thread.
uint64_t failCountdown = 0;
uint64_t allocationCalls = 0;

// True when the test hook says this allocation must fail.
bool InjectedFailure() {
    (void)FetchAdd(allocationCalls, 1, std::memory_order_relaxed);
    std::atomic_ref<uint64_t> countdown(failCountdown);
    uint64_t n = countdown.load(std::memory_order_relaxed);
    // A failed exchange reloads n, so each countdown value is taken by one call even with several
    // threads. Set to 3, the calls see 3, 2 and 1, and the third fails.
    while (n != 0) {
        if (countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 1;
    }
    return false;
}

}  // namespace

void* MemAlloc(uint32_t size) {
    if (InjectedFailure()) return nullptr;
    return std::malloc(size);
}

void* MemCalloc(uint32_t size) {
    if (InjectedFailure()) return nullptr;
    return std::calloc(size, 1);
}

void MemFree(void* p) { std::free(p); }

void* MemAllocAligned(uint32_t size) {
    if (InjectedFailure()) return nullptr;
    const uintptr_t b = gAllocatorConfig.blockSize;
    auto* raw = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + b));
    if (!raw) return nullptr;
    // Adding the full block size before masking leaves room for the distance word even when raw is
    // already aligned: 0x1040 gives 0x1080, distance 64; 0x1010 gives 0x1040, distance 48.
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + b) & ~(b - 1);
    auto* p = reinterpret_cast<uint8_t*>(aligned);
    const uint32_t distance = static_cast<uint32_t>(p - raw);
    std::memcpy(p - 4, &distance, 4);
    return p;
}

void MemFreeAligned(void* p) {
    if (!p) return;
    uint32_t distance;
    std::memcpy(&distance, static_cast<uint8_t*>(p) - 4, 4);
    std::free(static_cast<uint8_t*>(p) - distance);
}

void* MemCallocBlocks(uint32_t size) {
    if (InjectedFailure()) return nullptr;
    // Size 65 gives (65 + 63) >> 6 = 2 blocks, so 128 zeroed bytes.
    const size_t blocks =
        (static_cast<size_t>(size) + gAllocatorConfig.blockSize - 1) >> gAllocatorConfig.blockShift;
    return std::calloc(blocks, gAllocatorConfig.blockSize);
}

void ConfigureAllocator() {
    // Once per process: decoders and encoders are made on any thread.
    static const bool configured = [] {
        gAllocatorConfig.blockSize = 64;
        gAllocatorConfig.blockShift = 6;
        gAllocatorConfig.clearCoeffHook = ClearCoeffBlocks;
        return true;
    }();
    (void)configured;
}

void ClearCoeffBlocks(void* coeffs, uint32_t blockCount) {
    std::memset(coeffs, 0, static_cast<size_t>(blockCount) * 32);
}

uint64_t FailAllocationAfterForTest(uint64_t n) {
    StoreRelaxed(failCountdown, n);
    return std::atomic_ref<uint64_t>(allocationCalls).exchange(0, std::memory_order_relaxed);
}

}  // namespace zx
