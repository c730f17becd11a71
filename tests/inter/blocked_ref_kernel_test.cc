// The plain and SSE2 blocked half-sample builds write identical buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/picture_buffer.h"
#include "inter/blocked_ref.h"
#include "tests/inter/half_pel_cache_model.h"

namespace zx {
namespace {

// Runs the plain and then the SSE2 build on the same cache of each picture and compares every byte
// of the blocked layout, borders included. Both write to the same memory, so the plain result is
// copied out before the second build.
TEST(BlockedRefKernels, PlainAndSse2BuildsAgree) {
    struct Case {
        uint32_t w, h, structure;
        int cache;
        bool extremes;
    };
    // Worst case 0/255 content drives the 16-bit sums to their limits.
    const Case cases[] = {
        {16, 16, kStructureEncoder, 0, false}, {16, 48, kStructureEncoder, 0, true},
        {80, 32, kStructureFrame, 0, true},    {48, 64, kStructureMbaff, 1, false},
        {48, 64, kStructureMbaff, 2, true},    {64, 48, kStructureFrame, 0, false}};
    uint32_t seed = 90;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " cache " << k.cache);
        PictureBuffer b{};
        ASSERT_EQ(AllocPictureBuffer(k.w, k.h, &b, k.structure), Status::kOk);
        b.decoderOwned = k.structure != kStructureEncoder;
        // Taken before the MBAFF case overwrites alignedHeight, which this count depends on.
        const uint32_t rows = HasDoubledPlanes(k.structure) ? 2 * b.alignedHeight : b.alignedHeight;
        test::FillPlanes(&b, rows, rows / 2, seed++, k.extremes);
        if (k.structure == kStructureMbaff) b.alignedHeight = rows;
        HalfPelCache* c = b.halfPelCache[k.cache];
        ASSERT_EQ(EnsureHalfPelCacheCreated(c), Status::kOk);
        // Four border rows join the macroblock rows: a 16x16 picture has 5 rows of 5 records of
        // 1024 bytes, 25600 in all.
        const size_t bytes = (HalfPelCacheMbRows(c) + 4) * size_t{c->blockedRowBytes};
        std::memset(c->blocked, 0x11, bytes);
        BuildBlockedHalfPelUpper(c);
        BuildBlockedHalfPelLower(c);
        const std::vector<uint8_t> plain(c->blocked, c->blocked + bytes);
        // Guards against a build that writes little or nothing; a few samples may equal the fill
        // value by chance.
        ASSERT_LT(std::count(plain.begin(), plain.end(), 0x11), static_cast<long>(bytes / 16));
        // A different fill from the first makes a byte skipped by both builds compare unequal.
        std::memset(c->blocked, 0xEE, bytes);
        BuildBlockedHalfPelUpperSse2(c);
        BuildBlockedHalfPelLowerSse2(c);
        EXPECT_EQ(std::memcmp(plain.data(), c->blocked, bytes), 0);
        FreePictureBuffer(&b);
    }
}

}  // namespace
}  // namespace zx
