/*
 * Exercises the block pool and the per-picture arenas that draw blocks from it. Arenas hand out
 * small runs of units, take a new block when fewer than 16 units remain and give their blocks back
 * on reset. The tests follow the pool's free, used and chunk counts through this cycle, then make
 * chosen allocations fail to see that nothing leaks or is half registered.
 */
#include "base/block_pool.h"

#include <gtest/gtest.h>

#include <set>

#include "base/memory.h"
#include "base/picture_buffer.h"

namespace zx {
namespace {

// The set is destroyed before the pool because its arenas hold blocks that belong to the pool.
// Some tests destroy the set themselves, so a second destroy must be harmless.
struct PoolFixture : ::testing::Test {
    BlockPool pool{};
    MbArenaSet set{};
    void SetUp() override { ASSERT_EQ(BlockPoolInit(&pool), Status::kOk); }
    void TearDown() override {
        MbArenaSetDestroy(&set);
        BlockPoolDestroy(&pool);
    }
    void Init(uint32_t w, uint32_t h, uint32_t arenas = 1, uint32_t structure = 1) {
        ASSERT_EQ(MbArenaSetInit(&set, w, h, arenas, structure, &pool), Status::kOk);
    }
    MbArena* Arena(uint32_t i = 0) { return set.arenas[i]; }
};

// A block has 256 units for every started group of 4096 macroblocks, and at least one group
// counts: 8160 makes two groups, hence 512.
TEST(ArenaBlockUnits, GrowInSteps256) {
    EXPECT_EQ(ArenaBlockUnits(1620), 256u);  // 720x576
    EXPECT_EQ(ArenaBlockUnits(4096), 256u);
    EXPECT_EQ(ArenaBlockUnits(4097), 512u);
    EXPECT_EQ(ArenaBlockUnits(8160), 512u);  // 1920x1088
    EXPECT_EQ(ArenaBlockUnits(0), 256u);
}

TEST_F(PoolFixture, SetGeometryAndDefaultRecords) {
    Init(1920, 1080, 3, kStructureFrame);
    EXPECT_EQ(set.mbWidth, 120u);
    // The height rounds up to whole macroblocks: 1080 / 16 gives 68 rows, and 120 * 68 = 8160.
    EXPECT_EQ(set.mbCount, 8160u);
    EXPECT_EQ(set.arenaCount, 3u);
    for (uint32_t i = 0; i < set.mbCount; ++i) ASSERT_EQ(set.motionGrid[i], &set.defaultRecords[0]);
    for (int f = 0; f < 3; ++f) {
        const PartitionRecord& r = set.defaultRecords[f];
        EXPECT_EQ(set.defaultRecordByField[f], &r);
        // The OR is zero only if all four vector components are zero.
        EXPECT_EQ(r.mvL0[0] | r.mvL0[1] | r.mvL1[0] | r.mvL1[1], 0);
        EXPECT_EQ(r.refIdxL0, 32);
        EXPECT_EQ(r.refIdxL1, 32);
        EXPECT_EQ(r.shapeCode, 259);
        EXPECT_EQ(r.refPicIdL0 | r.refPicIdL1, 0);
        EXPECT_EQ(r.fieldCode, f);
        EXPECT_EQ(r.predCode, 0);
    }
    EXPECT_EQ(Arena(2)->pool, &pool);
    EXPECT_EQ(Arena(2)->mbCount, 8160u);
    EXPECT_EQ(Arena(2)->blockCount, 0u);
}

TEST_F(PoolFixture, FieldStructuresDoubleTheMacroblocks) {
    for (uint32_t structure : {3u, 4u}) {
        Init(720, 576, 1, structure);
        EXPECT_EQ(set.mbCount, 2u * 1620) << structure;
        // The next Init overwrites set, so its memory has to be released first.
        MbArenaSetDestroy(&set);
    }
}

TEST_F(PoolFixture, FirstAllocationTakesABlockSizedByThePicture) {
    Init(1920, 1088);
    ASSERT_NE(MbArenaAlloc(Arena(), 1), nullptr);
    // 8160 macroblocks give blocks of 512 units, less the one just taken.
    EXPECT_EQ(Arena()->remainingUnits, 511);
    EXPECT_EQ(pool.chunkCount, 1u);
    // A chunk supplies eight blocks at once: one is in use and seven wait in the free list.
    EXPECT_EQ(pool.freeCount, 7u);
    EXPECT_EQ(pool.usedCount, 1u);
    MbArenaSetDestroy(&set);
    Init(720, 576);
    ASSERT_NE(MbArenaAlloc(Arena(), 1), nullptr);
    // The same pool now serves a smaller picture; the arena's picture sets the usable size, 256 -
    // 1.
    EXPECT_EQ(Arena()->remainingUnits, 255);
}

TEST_F(PoolFixture, FewerThanSixteenUnitsLeftTakesANewBlock) {
    Init(720, 576);
    auto* first = static_cast<uint8_t*>(MbArenaAlloc(Arena(), 1));
    // 1 + 15 * 16 = 241 units, which leaves 15 of 256.
    for (int i = 0; i < 15; ++i) ASSERT_NE(MbArenaAlloc(Arena(), 16), nullptr);  // 241 units
    EXPECT_EQ(Arena()->remainingUnits, 15);
    EXPECT_EQ(Arena()->cur, first + 241 * 16);
    // One unit would still fit, but a new block is taken anyway. This keeps room for the largest
    // request, 16 units, after any reservation; the 15 units left are given up.
    auto* next = static_cast<uint8_t*>(MbArenaAlloc(Arena(), 1));
    EXPECT_EQ(Arena()->blockCount, 2u);
    EXPECT_EQ(next, Arena()->blocks[1]);
    EXPECT_EQ(Arena()->remainingUnits, 255);
}

TEST_F(PoolFixture, ReserveThenCommitReturnsOneAddress) {
    Init(64, 64);
    ASSERT_NE(MbArenaAlloc(Arena(), 5), nullptr);
    void* reserved = MbArenaReserve(Arena());
    // Reserving consumes nothing: 256 - 5 = 251 still holds, and only the following allocation
    // moves on.
    EXPECT_EQ(Arena()->remainingUnits, 251);
    EXPECT_EQ(MbArenaAlloc(Arena(), 3), reserved);
    EXPECT_EQ(Arena()->remainingUnits, 248);
    // With fewer than 16 units left the reservation already moves to a new block.
    while (Arena()->remainingUnits >= 16) ASSERT_NE(MbArenaAlloc(Arena(), 16), nullptr);
    reserved = MbArenaReserve(Arena());
    EXPECT_EQ(reserved, Arena()->blocks[1]);
    EXPECT_EQ(MbArenaAlloc(Arena(), 16), reserved);
}

TEST_F(PoolFixture, ReturnedBlocksComeBackLastReturnedFirst) {
    Init(64, 64);
    // A block of 256 units holds sixteen requests of 16, so this uses eight blocks, exactly one
    // chunk.
    for (int i = 0; i < 8 * 16; ++i) ASSERT_NE(MbArenaAlloc(Arena(), 16), nullptr);
    ASSERT_EQ(Arena()->blockCount, 8u);
    EXPECT_EQ(pool.freeCount, 0u);
    EXPECT_EQ(pool.usedCount, 8u);
    void* last = Arena()->blocks[7];
    std::set<void*> handedOut(Arena()->blocks, Arena()->blocks + 8);
    EXPECT_EQ(handedOut.size(), 8u);
    MbArenaSetReset(&set);
    EXPECT_EQ(Arena()->blockCount, 0u);
    EXPECT_EQ(Arena()->remainingUnits, 0);
    EXPECT_EQ(pool.usedCount, 0u);
    EXPECT_EQ(pool.freeCount, 8u);
    // Blocks return in table order and the free list is a stack, so the eighth block comes out
    // first.
    EXPECT_EQ(MbArenaAlloc(Arena(), 1), last);
    EXPECT_EQ(pool.chunkCount, 1u);  // reused, not reallocated
}

// The grid pointed into the returned blocks: after a reset every macroblock has no motion.
TEST_F(PoolFixture, ResetLeavesEveryGridEntryWithoutMotion) {
    Init(64, 64);
    for (uint32_t mb = 0; mb < set.mbCount; ++mb) {
        // Points each entry into an arena block, which other arenas could reuse after the reset.
        set.motionGrid[mb] = static_cast<PartitionRecord*>(MbArenaAlloc(Arena(), 1));
    }
    MbArenaSetReset(&set);
    for (uint32_t mb = 0; mb < set.mbCount; ++mb) {
        EXPECT_EQ(set.motionGrid[mb], &set.defaultRecords[0]) << mb;
    }
}

TEST_F(PoolFixture, ResetOfEmptyArenasChangesNothing) {
    Init(64, 64, 2);
    ASSERT_NE(MbArenaAlloc(Arena(0), 1), nullptr);
    MbArenaSetReset(&set);
    const uint32_t freeCount = pool.freeCount;
    // A second reset must not return the same block again, or the free list would hold it twice
    // and two arenas could share it.
    MbArenaSetReset(&set);
    EXPECT_EQ(pool.freeCount, freeCount);
    EXPECT_EQ(pool.usedCount, 0u);
}

TEST_F(PoolFixture, FullBlockTableAndOversizedRequestsGiveNull) {
    Init(16, 16);  // one macroblock: blocks of 256 units
    EXPECT_EQ(MbArenaAlloc(Arena(), 17), nullptr);
    // The block table has 256 entries and each block takes sixteen requests. That all of these
    // succeed also shows the refused 17-unit request used up no block.
    for (int i = 0; i < 256 * 16; ++i) ASSERT_NE(MbArenaAlloc(Arena(), 16), nullptr) << i;
    EXPECT_EQ(Arena()->blockCount, 256u);
    EXPECT_EQ(Arena()->remainingUnits, 0);
    EXPECT_EQ(MbArenaAlloc(Arena(), 1), nullptr);
    EXPECT_EQ(MbArenaReserve(Arena()), nullptr);
    EXPECT_EQ(Arena()->blockCount, 256u);
    // A full table is not final: the reset empties it and allocation works again.
    MbArenaSetReset(&set);
    EXPECT_NE(MbArenaAlloc(Arena(), 16), nullptr);
}

TEST_F(PoolFixture, FailedBlockLeavesArenaAndListsUnchanged) {
    Init(64, 64);
    FailAllocationAfterForTest(1);  // the chunk
    EXPECT_EQ(MbArenaAlloc(Arena(), 1), nullptr);
    // The count starts anew with each call and the chunk is allocation 1 again, so the earlier
    // failure must not have kept a chunk.
    FailAllocationAfterForTest(2);  // the free list
    EXPECT_EQ(MbArenaAlloc(Arena(), 1), nullptr);
    FailAllocationAfterForTest(3);  // the chunk list
    EXPECT_EQ(MbArenaAlloc(Arena(), 1), nullptr);
    FailAllocationAfterForTest(0);
    EXPECT_EQ(Arena()->blockCount, 0u);
    EXPECT_EQ(Arena()->remainingUnits, 0);
    EXPECT_EQ(pool.freeCount, 0u);
    EXPECT_EQ(pool.chunkCount, 0u);
    EXPECT_EQ(pool.usedCount, 0u);
}

TEST_F(PoolFixture, FailedUsedListReturnsTheBlockToTheFreeList) {
    Init(64, 64);
    FailAllocationAfterForTest(4);  // chunk, free list, chunk list, then the used list
    EXPECT_EQ(MbArenaAlloc(Arena(), 1), nullptr);
    FailAllocationAfterForTest(0);
    EXPECT_EQ(Arena()->blockCount, 0u);
    EXPECT_EQ(pool.usedCount, 0u);
    // The chunk was already registered when the used list failed, so all eight blocks stay
    // available and the retry needs no second chunk.
    EXPECT_EQ(pool.freeCount, 8u);
    EXPECT_NE(MbArenaAlloc(Arena(), 1), nullptr);
    EXPECT_EQ(pool.chunkCount, 1u);
}

TEST_F(PoolFixture, FailedSetInitLeavesNothingBehind) {
    // Fails the first allocation, then the second and so on until n exceeds the number that init
    // makes and it succeeds. Each earlier round must report kNoMemory and leave null pointers.
    for (uint64_t n = 1;; ++n) {
        FailAllocationAfterForTest(n);
        const Status s = MbArenaSetInit(&set, 64, 64, 3, kStructureFrame, &pool);
        FailAllocationAfterForTest(0);
        if (s == Status::kOk) break;
        ASSERT_EQ(s, Status::kNoMemory);
        EXPECT_EQ(set.motionGrid, nullptr);
        EXPECT_EQ(set.arenas, nullptr);
    }
}

TEST(BlockPool, InitFailureLeavesNothing) {
    // Init has to survive a failure at either of its first two allocations with both lock pointers
    // null.
    for (uint64_t n = 1; n <= 2; ++n) {
        BlockPool pool;
        FailAllocationAfterForTest(n);
        EXPECT_EQ(BlockPoolInit(&pool), Status::kNoMemory);
        FailAllocationAfterForTest(0);
        EXPECT_EQ(pool.usedLock, nullptr);
        EXPECT_EQ(pool.freeLock, nullptr);
    }
    // Destroying a null pool must be accepted.
    BlockPoolDestroy(nullptr);
}

}  // namespace
}  // namespace zx
