// Heap helpers: thin pass-throughs to the C heap, a 64-byte-aligned allocator for buffers that
// SIMD kernels read with aligned loads, and the process-wide allocator configuration.
#pragma once

#include <cstdint>

namespace zx {

using ClearCoeffFn = void (*)(void* coeffs, uint32_t blockCount);

struct AllocatorConfig {
    ClearCoeffFn clearCoeffHook;
    uint32_t blockShift;  // log2 of blockSize
    uint32_t blockSize;
};

// Holds the configured values from process start; ConfigureAllocator stores them again.
extern AllocatorConfig gAllocatorConfig;

void* MemAlloc(uint32_t size);
void* MemCalloc(uint32_t size);
void MemFree(void* p);
// Address is a multiple of blockSize (64); the 32-bit word before it holds the distance back to
// the start of the underlying C-heap block.
void* MemAllocAligned(uint32_t size);
void MemFreeAligned(void* p);
// Zero-filled, rounded up to whole 64-byte blocks; freed with MemFree.
void* MemCallocBlocks(uint32_t size);
void ConfigureAllocator();
// Clears blockCount blocks of 16 signed 16-bit coefficients.
void ClearCoeffBlocks(void* coeffs, uint32_t blockCount);

// Test hook: the allocation `n` calls from now (1 = the next) fails, and so does none after it
// unless the hook is set again. 0 switches failure injection off. Returns the number of
// allocation calls made since the last call of the hook.
uint64_t FailAllocationAfterForTest(uint64_t n);

}  // namespace zx
