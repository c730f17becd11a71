/*
 * Checks the memory layout AllocPictureBuffer gives a picture, along with its lookup tables and
 * half-sample caches. A BufferFixture allocates on construction and frees on destruction; the
 * tests then compare derived fields with worked numbers, or fill the whole allocation with one
 * byte value to see exactly which samples a call changed. Failure paths are driven by making a
 * chosen allocation fail and looking for leftovers. Cache storage comes in a second stage:
 * allocating a picture makes the cache records, and EnsureHalfPelCacheCreated adds their planes on
 * first use.
 */
#include "base/picture_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/memory.h"

namespace zx {
namespace {

struct BufferFixture {
    PictureBuffer b{};
    // A failed allocation is reported but does not stop the test, since the ASSERT macros return
    // from the function and cannot be used in a constructor.
    BufferFixture(uint32_t w, uint32_t h, uint32_t structure = kStructureFrame) {
        EXPECT_EQ(AllocPictureBuffer(w, h, &b, structure), Status::kOk);
    }
    ~BufferFixture() { FreePictureBuffer(&b); }
    uint8_t Luma(uint32_t x, uint32_t y) const { return b.lumaOrigin[y * b.lumaStride + x]; }
    uint8_t Chroma(uint32_t x, uint32_t y) const { return b.chromaOrigin[y * b.chromaStride + x]; }
};

TEST(PictureBuffer, FullHdGeometryAndOrigins) {
    BufferFixture f(1920, 1080);
    const PictureBuffer& b = f.b;
    EXPECT_EQ(b.alignedWidth, 1920u);
    EXPECT_EQ(b.alignedHeight, 1088u);
    // The stride is 1920 plus a 32-byte margin on each side. The height 1080 is rounded up to
    // 1088, the next multiple of 16.
    EXPECT_EQ(b.lumaStride, 1984u);
    EXPECT_EQ(b.chromaStride, 1984u);
    EXPECT_EQ(b.chromaWidth, 1920u);
    EXPECT_EQ(b.chromaHeight, 540u);
    EXPECT_EQ(b.chromaAlignedHeight, 544u);
    EXPECT_EQ(b.bufferSize, (1168u + 608u) * 1984u);  // 1168 luma rows, 608 chroma rows
    EXPECT_EQ(b.lumaOrigin - b.buffer, 40 * 1984 + 32);
    // Chroma starts after the 1168 luma rows and again has 40 margin rows above its origin. Of its
    // 608 - 544 = 64 margin rows, that leaves 24 below.
    EXPECT_EQ(b.chromaOrigin - b.buffer, 1168 * 1984 + 40 * 1984 + 32);
    EXPECT_EQ(b.lumaHome, b.lumaOrigin);
    EXPECT_EQ(b.chromaHome, b.chromaOrigin);
    EXPECT_EQ(b.baseHeight, 0u);
    EXPECT_NE(b.outputPlane.base, nullptr);
    EXPECT_EQ(b.outputPlane.pitch, 2 * b.lumaStride);
    // Both planes are addressable from the top-left margin corner to the bottom-right one.
    std::memset(b.buffer, 1, b.bufferSize);
    std::memset(b.outputPlane.base, 1, 2 * 1168 * 1984);
}

TEST(PictureBuffer, FillBordersPadsOnlyTheAlignedArea) {
    BufferFixture f(1920, 1080);
    PictureBuffer& b = f.b;
    std::memset(b.buffer, 7, b.bufferSize);
    for (uint32_t x = 0; x < 1920; x += 2) {
        // Bytes x and x + 1 hold the low and high half of x, so no two pairs of the row are equal
        // and a shifted copy into row 540 would show. For x = 300 the pair is 44, 1.
        b.chromaOrigin[539 * b.chromaStride + x] = static_cast<uint8_t>(x);
        b.chromaOrigin[539 * b.chromaStride + x + 1] = static_cast<uint8_t>(x >> 8);
    }
    std::vector<uint8_t> before(b.buffer, b.buffer + b.bufferSize);
    FillPictureBorders(&b);
    for (uint32_t y = 1080; y < 1088; ++y) {
        for (uint32_t x = 0; x < 1920; ++x) ASSERT_EQ(f.Luma(x, y), 128) << x << "," << y;
    }
    for (uint32_t x = 0; x < 1920; ++x) {
        // 1080 / 2 gives 540 visible chroma rows, so row 540 is the first padding row. It repeats
        // row 539, and the rows after it are grey.
        ASSERT_EQ(f.Chroma(x, 540), f.Chroma(x, 539)) << x;
        for (uint32_t y = 541; y < 544; ++y) ASSERT_EQ(f.Chroma(x, y), 128);
    }
    // Everything else, margins included, is untouched.
    for (uint32_t y = 1080; y < 1088; ++y) {
        // Undoes the expected luma change, and the next loop the chroma change, so that the final
        // memcmp can cover the whole allocation.
        std::memset(b.lumaOrigin + y * b.lumaStride, 7, 1920);
    }
    for (uint32_t y = 540; y < 544; ++y) {
        std::memcpy(b.chromaOrigin + y * b.chromaStride,
                    &before[b.chromaOrigin - b.buffer] + y * b.chromaStride, 1920);
    }
    EXPECT_EQ(std::memcmp(before.data(), b.buffer, b.bufferSize), 0);
}

TEST(PictureBuffer, FillBordersOfUnpaddedAndOddSizes) {
    {
        BufferFixture f(176, 144);
        std::memset(f.b.buffer, 9, f.b.bufferSize);
        FillPictureBorders(&f.b);
        // 176 and 144 are multiples of 16, so there is no padding and the call must not change a
        // single byte.
        for (uint32_t i = 0; i < f.b.bufferSize; ++i) ASSERT_EQ(f.b.buffer[i], 9) << i;
    }
    {
        // Width 175: luma column 175 is grey; the chroma row of 88 pairs is complete.
        BufferFixture f(175, 144);
        EXPECT_EQ(f.b.alignedWidth, 176u);
        EXPECT_EQ(f.b.chromaWidth, 176u);
        std::memset(f.b.buffer, 9, f.b.bufferSize);
        FillPictureBorders(&f.b);
        for (uint32_t y = 0; y < 144; ++y) {
            ASSERT_EQ(f.Luma(174, y), 9);
            ASSERT_EQ(f.Luma(175, y), 128);
            ASSERT_EQ(f.Luma(176, y), 9);  // margin
        }
        for (uint32_t y = 0; y < 72; ++y) ASSERT_EQ(f.Chroma(175, y), 9);
    }
    {
        // Width 161, height 17: chroma pairs from byte 162 on and chroma rows 8..15 are padded;
        // row 8 repeats row 7.
        BufferFixture f(161, 17);
        // 161 columns round up to 81 chroma pairs, or 162 bytes, within an aligned row of 176.
        // Height 17 has 17 / 2 = 8 visible chroma rows out of 16.
        EXPECT_EQ(f.b.chromaWidth, 162u);
        std::memset(f.b.buffer, 9, f.b.bufferSize);
        f.b.chromaOrigin[7 * f.b.chromaStride + 3] = 55;
        FillPictureBorders(&f.b);
        EXPECT_EQ(f.Chroma(161, 0), 9);
        EXPECT_EQ(f.Chroma(162, 0), 128);
        EXPECT_EQ(f.Chroma(175, 7), 128);
        EXPECT_EQ(f.Chroma(3, 8), 55);
        EXPECT_EQ(f.Chroma(175, 8), 128);
        EXPECT_EQ(f.Chroma(0, 9), 128);
        EXPECT_EQ(f.Chroma(0, 15), 128);
        EXPECT_EQ(f.Luma(160, 16), 9);
        EXPECT_EQ(f.Luma(161, 16), 128);
        EXPECT_EQ(f.Luma(0, 17), 128);
    }
    {
        // A single luma row has no visible chroma row: the padding rows are all grey and
        // nothing is read from the margin above.
        BufferFixture f(16, 1);
        std::memset(f.b.buffer, 9, f.b.bufferSize);
        FillPictureBorders(&f.b);
        for (uint32_t y = 0; y < 8; ++y) ASSERT_EQ(f.Chroma(0, y), 128) << y;
        EXPECT_EQ(f.b.chromaOrigin[-1], 9);
    }
}

TEST(PictureBuffer, ColumnTable) {
    {
        BufferFixture f(64, 32);
        // Width 64 is four 16-sample columns and gives five entries. The first is 0x4000, the last
        // is 0x6000 plus the last column number 3, and entry i between them is 0xA000 + i - 1.
        const uint16_t expected[] = {0x4000, 0xA000, 0xA001, 0xA002, 0x6003};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(f.b.columnTable[i], expected[i]) << i;
    }
    {
        BufferFixture f(16, 16);
        EXPECT_EQ(f.b.columnTable[0], 0x4000);
        EXPECT_EQ(f.b.columnTable[1], 0x6000);
    }
}

TEST(PictureBuffer, ChromaRowTablesClampNineRowsEachSide) {
    BufferFixture f(48, 64);
    const uint32_t s = f.b.chromaStride;
    const uint32_t h = 32;
    // Row r sits at index 9 + r, so rows -9 to h + 8 can be looked up without a clamp. Row -9
    // reads entry 0 and gives 0; row 40 reads entry 49 and gives 31 strides.
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(f.b.chromaRowTable[i], 0u);
    for (uint32_t r = 0; r < h; ++r) EXPECT_EQ(f.b.chromaRowTable[9 + r], r * s);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(f.b.chromaRowTable[9 + h + i], (h - 1) * s);
    // Field table: half the rows in frame view, all of them in a field view.
    EXPECT_EQ(f.b.chromaFieldRowTable[9 + 15], 15 * s);
    EXPECT_EQ(f.b.chromaFieldRowTable[9 + 16], 15 * s);
    f.b.fieldView = 1;
    f.b.chromaAlignedHeight = 16;
    // The second argument is the byte step between rows. A field view uses every other frame row,
    // so its row 15 lies 30 strides down, and later entries repeat that offset.
    InitPictureClampTables(&f.b, 2 * s);
    EXPECT_EQ(f.b.chromaFieldRowTable[9 + 15], 30 * s);
    EXPECT_EQ(f.b.chromaFieldRowTable[9 + 16 + 8], 30 * s);
    EXPECT_EQ(f.b.chromaRowTable[9 + 16], 30 * s);
}

TEST(PictureBuffer, OversizedViewStaysInsideTheTables) {
    // A view taller than the allocation fills the tables only up to their capacity (ASan
    // reports any write beyond them).
    BufferFixture f(32, 32);
    f.b.chromaAlignedHeight = 1000;
    f.b.fieldView = 1;
    InitPictureClampTables(&f.b, f.b.chromaStride);
    const uint32_t entries = f.b.chromaRowTableBytes / 4;
    // The table has 16 + 19 = 35 entries. Nine on each side are clamps, which leaves room for rows
    // 0 to 16, so the last entry is 16 strides although the view claims 1000 rows.
    EXPECT_EQ(f.b.chromaRowTable[entries - 1], (entries - 19) * f.b.chromaStride);
}

TEST(PictureBuffer, BlockOffsetsBoundsAndTapRows) {
    BufferFixture f(1920, 1080);
    const uint32_t s = 1984;
    // Offsets of the sixteen 4x4 blocks, grouped by 8x8 quarter: blocks 4 to 7 fill the top right
    // quarter, so block 4 is at 8 and block 6 at 4 * s + 8.
    const uint32_t frame[16] = {0,         4,          4 * s,      4 * s + 4,  8,      12,
                                4 * s + 8, 4 * s + 12, 8 * s,      8 * s + 4,  12 * s, 12 * s + 4,
                                8 * s + 8, 8 * s + 12, 12 * s + 8, 12 * s + 12};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(f.b.blockOffsetFrame[i], frame[i]) << i;
        const uint32_t row = frame[i] / s;
        // Only the row part doubles in a field, because its rows are two frame rows apart: block
        // 15 goes from 12 * s + 12 to 24 * s + 12.
        EXPECT_EQ(f.b.blockOffsetField[i], 2 * row * s + frame[i] % s) << i;
    }
    const int32_t low[4] = {-19, -16, -19, -16};
    // The upper bounds follow the aligned size 1920 x 1088, not the visible height: 1920 + 2, 1920
    // - 1, 1088 + 2 and 1088 - 1.
    const int32_t high[4] = {1922, 1919, 1090, 1087};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(f.b.refLowBounds[i], low[i]);
        EXPECT_EQ(f.b.refHighBounds[0][i], high[i]);
        EXPECT_EQ(f.b.refHighBounds[1][i], high[i]);
    }
    const int32_t is = static_cast<int32_t>(s);
    const int32_t(&t)[6][21] = f.b.tapOffsets;
    EXPECT_EQ(t[0][18], 0);
    EXPECT_EQ(t[0][19], is);
    EXPECT_EQ(t[0][20], 2 * is);
    EXPECT_EQ(t[1][0], -2 * is);
    EXPECT_EQ(t[1][20], -is);
    // Entry i of row 2 is i - 2 strides, from -2 up to 18. Rows 4 and 5 stop at 15 strides, so
    // their entries 17 and 20 agree.
    EXPECT_EQ(t[2][0], -2 * is);
    EXPECT_EQ(t[2][20], 18 * is);
    EXPECT_EQ(t[3][2], 0);
    EXPECT_EQ(t[3][3], is);
    EXPECT_EQ(t[3][20], 18 * is);
    EXPECT_EQ(t[4][17], 15 * is);
    EXPECT_EQ(t[4][20], 15 * is);
    EXPECT_EQ(t[5][3], is);
    EXPECT_EQ(t[5][17], 15 * is);
    EXPECT_EQ(t[5][20], 15 * is);
}

TEST(PictureBuffer, WideFieldOffsetsStayExact) {
    BufferFixture f(4096, 16);
    // The stride is 4096 + 64 = 4160, which makes this offset 99852, too large for 16 bits.
    EXPECT_EQ(f.b.blockOffsetField[15], 24u * 4160 + 12);
}

TEST(PictureBuffer, StructuresDoubleThePlanesAndAddFieldCaches) {
    BufferFixture frame(64, 32, kStructureFrame);
    BufferFixture pair(64, 32, kStructureFieldPair);
    BufferFixture mbaff(64, 32, kStructureMbaff);
    EXPECT_EQ(pair.b.bufferSize, 2 * frame.b.bufferSize);
    EXPECT_EQ(mbaff.b.bufferSize, 2 * frame.b.bufferSize);
    // The chroma plane follows the doubled luma plane.
    const uint32_t l = (32 + 80) * 128;
    EXPECT_EQ(pair.b.chromaOrigin - pair.b.buffer, 2 * l + 40 * 128 + 32);
    EXPECT_EQ(pair.b.alignedHeight, 32u);
    EXPECT_EQ(frame.b.chromaRowTableBytes, 4u * 16 + 76);
    // The constant 76 is 19 entries of 4 bytes. A field pair sizes the table for the rows of both
    // fields, 2 x 16.
    EXPECT_EQ(pair.b.chromaRowTableBytes, 8u * 16 + 76);

    ASSERT_NE(frame.b.halfPelCache[0], nullptr);
    EXPECT_EQ(frame.b.halfPelCache[1], nullptr);
    EXPECT_EQ(pair.b.halfPelCache[1], nullptr);
    // Cache 1 has parity 2 and cache 2 has parity 1, so a cache index cannot stand in for a
    // parity.
    const uint32_t parities[3] = {0, 2, 1};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(mbaff.b.halfPelCache[i], nullptr);
        EXPECT_EQ(mbaff.b.halfPelCache[i]->parity, parities[i]);
        EXPECT_EQ(mbaff.b.halfPelCache[i]->structure, uint32_t{kStructureMbaff});
        EXPECT_EQ(mbaff.b.halfPelCache[i]->picture, &mbaff.b);
        EXPECT_EQ(mbaff.b.halfPelCache[i]->created, 0);
    }
}

TEST(PictureBuffer, ZeroOrHugeSizesAreRefused) {
    PictureBuffer b{};
    EXPECT_EQ(AllocPictureBuffer(0, 16, &b, kStructureFrame), Status::kParam);
    EXPECT_EQ(AllocPictureBuffer(16, 0, &b, kStructureFrame), Status::kParam);
    // This is 2^32 luma bytes, one more than the largest 32-bit value. It is reported as
    // kNoMemory, while a zero dimension is kParam.
    EXPECT_EQ(AllocPictureBuffer(65536, 65536, &b, kStructureFrame), Status::kNoMemory);
    EXPECT_EQ(b.buffer, nullptr);
    FreePictureBuffer(&b);
}

TEST(PictureBuffer, EveryFailedAllocationLeavesNothingBehind) {
    // Each round lets the failure strike one allocation later, until n lies past the last one and
    // the call succeeds.
    for (uint64_t n = 1;; ++n) {
        PictureBuffer b{};
        FailAllocationAfterForTest(n);
        const Status s = AllocPictureBuffer(64, 48, &b, kStructureMbaff);
        // Disarmed before the checks, so that a failure still pending cannot hit a later
        // allocation.
        FailAllocationAfterForTest(0);
        if (s == Status::kOk) {
            EXPECT_GT(n, 8u);  // planes, aux, three caches with guards, three tables
            FreePictureBuffer(&b);
            break;
        }
        ASSERT_EQ(s, Status::kNoMemory) << n;
        EXPECT_EQ(b.buffer, nullptr);
        EXPECT_EQ(b.outputPlane.base, nullptr);
        EXPECT_EQ(b.columnTable, nullptr);
        EXPECT_EQ(b.chromaRowTable, nullptr);
        EXPECT_EQ(b.chromaFieldRowTable, nullptr);
        for (HalfPelCache* c : b.halfPelCache) EXPECT_EQ(c, nullptr);
        FreePictureBuffer(&b);  // harmless after a failure
    }
}

TEST(HalfPelCacheStorage, CreatedOnceWithPaddedPlanesAndBlockedCopy) {
    BufferFixture f(64, 32, kStructureFieldPair);
    HalfPelCache* c = f.b.halfPelCache[0];
    c->planeBuildArg = 5;
    ASSERT_EQ(EnsureHalfPelCacheCreated(c), Status::kOk);
    EXPECT_EQ(c->created, 1);
    EXPECT_EQ(c->lumaOrigin, f.b.lumaOrigin);
    EXPECT_EQ(c->planeBuildArg, 0u);
    // Creation supplies storage only; the pending flags record that the contents are still to be
    // built.
    EXPECT_EQ(c->planesPending, 1u);
    EXPECT_EQ(c->blockedPendingHalf[1], 1u);
    // Field pair: V = 64. Planes (64 + 64) x (64 + 64); blocked rows of (4 + 4) x 1024 bytes.
    EXPECT_EQ(c->blockedRowBytes, 8u * 1024);
    for (uint8_t* p : c->planes) {
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 128 * 128; ++i) ASSERT_EQ(p[i], 0);
    }
    // The blocked copy has 64 / 16 + 4 = 8 rows of 8192 bytes, so index 65535 must still be
    // writable.
    c->blocked[(4 + 4) * 8 * 1024 - 1] = 1;  // last byte of the blocked copy
    uint8_t* before = c->planes[0];
    ASSERT_EQ(EnsureHalfPelCacheCreated(c), Status::kOk);
    // A repeated call keeps the storage, so plane pointers taken earlier stay valid.
    EXPECT_EQ(c->planes[0], before);
}

TEST(HalfPelCacheStorage, FailedCreationCanBeRetried) {
    BufferFixture f(32, 32);
    HalfPelCache* c = f.b.halfPelCache[0];
    for (uint64_t n = 1; n <= 8; ++n) {
        FailAllocationAfterForTest(n);
        const Status s = EnsureHalfPelCacheCreated(c);
        FailAllocationAfterForTest(0);
        if (s == Status::kOk) break;
        ASSERT_EQ(s, Status::kNoMemory);
        // A partial attempt has to be undone completely, because the next round starts from the
        // same record.
        EXPECT_EQ(c->created, 0);
        EXPECT_EQ(c->blocked, nullptr);
        for (uint8_t* p : c->planes) EXPECT_EQ(p, nullptr);
        for (Mutex* m : c->planeLock) EXPECT_EQ(m, nullptr);
    }
    // After a success in the loop this call finds the storage present; after eight failures it is
    // the retry that must succeed.
    EXPECT_EQ(EnsureHalfPelCacheCreated(c), Status::kOk);
    EXPECT_EQ(c->created, 1);
}

TEST(HalfPelCacheStorage, MarkUnbuiltSetsAllPendingFlags) {
    BufferFixture f(32, 32);
    HalfPelCache* c = f.b.halfPelCache[0];
    c->blockedPending = c->blockedPendingHalf[0] = c->blockedPendingHalf[1] = 0;
    c->planesPending = c->planesPendingHalf[0] = c->planesPendingHalf[1] = 0;
    c->planeBuildArg = 9;
    // The storage was not created in this test, so the call must work on the record alone.
    MarkHalfPelCacheUnbuilt(c);
    EXPECT_EQ(c->blockedPending + c->blockedPendingHalf[0] + c->blockedPendingHalf[1], 3u);
    EXPECT_EQ(c->planesPending + c->planesPendingHalf[0] + c->planesPendingHalf[1], 3u);
    EXPECT_EQ(c->planeBuildArg, 0u);
    DisposeHalfPelCache(nullptr);
}

}  // namespace
}  // namespace zx
