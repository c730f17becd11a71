/*
 * Exercises the aligned, zeroed and plain allocators, the coefficient-clearing hook and the
 * injected allocation failure. The first three tests call ConfigureAllocator before anything else,
 * and blocks from MemAllocAligned go back through MemFreeAligned, the others through MemFree.
 */
#include "base/memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zx {
namespace {

// Reads the word stored in the four bytes just below an aligned block, so `p` must be a non-null
// MemAllocAligned result.
uint32_t DistanceWord(const void* p) {
    uint32_t d;
    std::memcpy(&d, static_cast<const uint8_t*>(p) - 4, 4);
    return d;
}

TEST(Memory, AlignedBlocksCarryTheirDistance) {
    ConfigureAllocator();
    for (uint32_t size : {0u, 1u, 63u, 64u, 1000u, 1u << 20}) {
        void* p = MemAllocAligned(size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << size;
        const uint32_t d = DistanceWord(p);
        EXPECT_GE(d, 4u);
        EXPECT_LE(d, 64u);
        std::memset(p, 0xab, size);  // the whole request is usable (ASan checks the bounds)
        MemFreeAligned(p);           // frees the raw block: ASan reports a mismatch otherwise
    }
    MemFreeAligned(nullptr);
    MemFree(nullptr);
}

TEST(Memory, CallocBlocksRoundsUpToWholeBlocks) {
    ConfigureAllocator();
    auto* one = static_cast<uint8_t*>(MemCallocBlocks(1));
    auto* more = static_cast<uint8_t*>(MemCallocBlocks(65));
    ASSERT_TRUE(one && more);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(one[i], 0);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(more[i], 0);  // 128 bytes are ours to read
    MemFree(one);
    MemFree(more);
}

TEST(Memory, ClearCoeffBlocksClearsExactlyNBlocks) {
    ConfigureAllocator();
    // Sixteen blocks of sixteen coefficients plus one guard block: 0 to 255 must be cleared, 256
    // to 271 must keep their 7.
    int16_t coeffs[16 * 17];
    std::fill(std::begin(coeffs), std::end(coeffs), int16_t{7});
    gAllocatorConfig.clearCoeffHook(coeffs, 16);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(coeffs[i], 0);
    for (int i = 256; i < 16 * 17; ++i) ASSERT_EQ(coeffs[i], 7);
}

TEST(Memory, InjectedFailureHitsTheNthAllocation) {
    FailAllocationAfterForTest(2);
    void* first = MemAlloc(8);
    void* second = MemAllocAligned(8);
    void* third = MemCalloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    // The count is 3 because the failed second allocation is counted too.
    EXPECT_EQ(FailAllocationAfterForTest(0), 3u);
    MemFree(first);
    MemFree(third);
}

}  // namespace
}  // namespace zx
