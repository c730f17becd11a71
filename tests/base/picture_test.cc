/*
 * Checks the life of a Picture and of the PicturePool that hands pictures out. FindFreePicture and
 * FindFreeSharedRecord pop from a stack of free pictures; once it runs empty they collect those
 * that are no longer held, and failing that they grow the pool up to kPicturePoolMax. The tests
 * play the part of the holders by setting inUse, lookaheadHold or refCount, and clearing these
 * marks is what lets a picture be collected again. Creation and growth are also run with a failing
 * allocation, to show that nothing half made remains.
 */
#include "base/picture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/memory.h"

namespace zx {
namespace {

struct PictureFixture : ::testing::Test {
    BlockPool blockPool{};
    PicturePool pool{};
    void SetUp() override { ASSERT_EQ(BlockPoolInit(&blockPool), Status::kOk); }
    void TearDown() override {
        // The pool goes first, because the motion arenas of its pictures take their blocks from
        // blockPool. Tests that make no pool still pass through here with the zeroed struct.
        DestroyPicturePool(&pool);
        BlockPoolDestroy(&blockPool);
    }
    void MakePool(uint32_t count, uint32_t structure = kStructureFrame, uint8_t owner = 1) {
        // Each picture is 48 x 32 samples, or 3 x 2 macroblocks, with two motion arenas.
        ASSERT_EQ(CreatePicturePool(&pool, count, 48, 32, structure, 2, owner, &blockPool),
                  Status::kOk);
    }
};

TEST_F(PictureFixture, DecoderPictureHasPlanesLocksAndMotion) {
    Picture* p = nullptr;
    ASSERT_EQ(CreatePicture(&p, 40, 30, kStructureFrame, 2, &blockPool), Status::kOk);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->placeholder, 0);
    EXPECT_EQ(p->ready, 1);
    EXPECT_EQ(p->refCount, 0);
    EXPECT_EQ(p->rowProgress.value, kRowsNone);
    EXPECT_TRUE(p->rowProgress.mutex && p->rowProgress.cond);
    EXPECT_EQ(p->pictureBuffer.alignedWidth, 48u);
    EXPECT_EQ(p->pictureBuffer.alignedHeight, 32u);
    // 40 x 30 is aligned to 48 x 32, which gives 3 x 2 = 6 macroblocks.
    EXPECT_EQ(p->motion.mbCount, 6u);
    EXPECT_EQ(p->motion.arenaCount, 2u);
    EXPECT_EQ(p->motionResults.records, nullptr);
    EXPECT_EQ(p->mbStats.mbTexture, nullptr);
    for (void* b : p->sideBuffers) EXPECT_EQ(b, nullptr);
    p->sideBuffers[3] = MemAlloc(100);  // owned: freed with the picture
    DestroyPicture(p);
    DestroyPicture(nullptr);
}

TEST_F(PictureFixture, EncoderPictureCarriesAnalysisRecords) {
    Picture* p = nullptr;
    ASSERT_EQ(CreatePicture(&p, 40, 30, kStructureEncoder, 1, &blockPool), Status::kOk);
    EXPECT_EQ(p->motionResults.mbWidth, 3);
    EXPECT_EQ(p->motionResults.mbHeight, 2);
    EXPECT_EQ(p->motionResults.sadSum, 0xFFFFFFFFu);
    for (int i = 0; i < 6; ++i) {
        const MotionResultRecord& r = p->motionResults.records[i];
        // The records start at extreme values instead of zero: a cost of 0 would look like a
        // perfect match, while 0x7FFFFFFF loses to any smaller cost.
        EXPECT_EQ(r.cost, 0x7FFFFFFF);
        EXPECT_EQ(r.partitionCount, 0u);
        EXPECT_EQ(r.entries[15].cost, 0x7FFFFFFF);
        EXPECT_EQ(r.entries[15].refIdxL1, 32);
        const MbMotionRecord& m = p->mbAnalysis.motion[i];
        EXPECT_EQ(m.refIdxL0, 32);
        EXPECT_EQ(m.mvL1, 0x7FFF7FFFu);
        EXPECT_EQ(m.costs[2][1], 0xFFFFFFFFu);
    }
    EXPECT_EQ(p->mbAnalysis.mbCount, 6u);
    EXPECT_EQ(p->mbAnalysis.motionSadSum, 0xFFFFFFFFu);
    EXPECT_NE(p->mbAnalysis.modes, nullptr);
    // Macroblock rows first, then columns.
    EXPECT_EQ(p->mbStats.mbHeight, 2);
    EXPECT_EQ(p->mbStats.mbWidth, 3);
    EXPECT_EQ(p->mbStats.qpScale, 1.0f);
    EXPECT_EQ(p->flatness.mbHeight, 2);
    EXPECT_EQ(p->flatness.mbWidth, 3);
    // The table is indexed by a signed distance from its entry 255, so distances 7 and -4 read
    // entries 262 and 251.
    EXPECT_EQ(p->flatness.weights[255 + 7], 64u);
    EXPECT_EQ(p->flatness.weights[255 - 4], 3u);
    EXPECT_EQ(p->codingStats.mvMin[0], 32767);
    EXPECT_EQ(p->complexity.marker, -1);
    DestroyPicture(p);
}

TEST_F(PictureFixture, PlaceholderHasNoPlanes) {
    Picture* p = nullptr;
    ASSERT_EQ(CreatePicture(&p, 1920, 1080, kStructurePlaceholder, 4, &blockPool), Status::kOk);
    EXPECT_EQ(p->placeholder, 1);
    EXPECT_EQ(p->pictureBuffer.buffer, nullptr);
    EXPECT_EQ(p->motion.motionGrid, nullptr);
    // Reset has to cope with a picture that has neither planes nor a motion grid.
    ResetPicture(p);
    EXPECT_EQ(p->outputDone, 1);
    DestroyPicture(p);
}

TEST_F(PictureFixture, FailedCreationLeavesNothing) {
    for (uint32_t structure : {kStructureEncoder, kStructureMbaff}) {
        for (uint64_t n = 1;; ++n) {
            // Starts as a non-null dummy, so the null seen after a failure must have been written
            // by CreatePicture itself.
            Picture* p = reinterpret_cast<Picture*>(1);
            FailAllocationAfterForTest(n);
            const Status s = CreatePicture(&p, 40, 30, structure, 2, &blockPool);
            FailAllocationAfterForTest(0);
            if (s == Status::kOk) {
                DestroyPicture(p);
                break;
            }
            ASSERT_EQ(s, Status::kNoMemory) << structure << " " << n;
            EXPECT_EQ(p, nullptr);
        }
    }
}

TEST_F(PictureFixture, ResetRestoresIntraBytesAndEmptiesTheArenas) {
    MakePool(1);
    Picture* p = FindFreePicture(&pool, 1);
    ASSERT_NE(p, nullptr);
    // Takes storage from an arena, so that the later zero in blockPool.usedCount shows the reset
    // gave it back.
    ASSERT_NE(MbArenaAlloc(p->motion.arenas[1], 4), nullptr);
    ASSERT_EQ(EnsureHalfPelCacheCreated(p->pictureBuffer.halfPelCache[0]), Status::kOk);
    // Makes the cache look built. Without setting the pending flag again, a reused picture would
    // pass off the previous picture's interpolated planes as its own.
    p->pictureBuffer.halfPelCache[0]->planesPending = 0;
    p->pictureBuffer.halfPelCache[0]->planeBuildArg = 3;
    p->sliceType = 0;
    p->isIdr = p->usedForReference = p->longTerm = p->decoded = 1;
    p->outputDone = 0;
    p->ready = 0;
    p->pictureId = 77;
    p->refCount = 2;
    p->rowProgress.value = kRowsComplete;
    p->pictureBuffer.lumaOrigin[0] = 42;
    p->codingStats.samples = 9;
    ResetPicture(p);
    EXPECT_EQ(p->ready, 1);
    EXPECT_EQ(p->sliceType, 2);
    EXPECT_EQ(p->coding2, 0xFF);
    EXPECT_EQ(p->coding5, 1);
    EXPECT_EQ(p->coding8, 0x20);
    // The OR is zero only if all four flags are zero.
    EXPECT_EQ(p->isIdr | p->usedForReference | p->longTerm | p->decoded, 0);
    EXPECT_EQ(p->outputDone, 1);
    EXPECT_EQ(p->pictureId, 0u);
    EXPECT_EQ(p->motion.arenas[1]->blockCount, 0u);
    EXPECT_EQ(blockPool.usedCount, 0u);
    EXPECT_EQ(p->pictureBuffer.halfPelCache[0]->planesPending, 1u);
    EXPECT_EQ(p->pictureBuffer.halfPelCache[0]->planeBuildArg, 0u);
    EXPECT_EQ(p->mbAnalysis.motionSadMean, 0xFFFF);
    EXPECT_EQ(p->codingStats.samples, 0u);
    // Reference count, row progress and samples are the holders' business.
    EXPECT_EQ(p->refCount, 2);
    EXPECT_EQ(p->rowProgress.value, kRowsComplete);
    EXPECT_EQ(p->pictureBuffer.lumaOrigin[0], 42);
    p->refCount = 0;
}

TEST_F(PictureFixture, EmptyPoolMakesItsFirstPictureOnDemand) {
    MakePool(0, kStructureFrame, 1);
    EXPECT_EQ(pool.total, 0u);
    EXPECT_EQ(PictureByIndex(&pool, 0), nullptr);
    Picture* p = FindFreePicture(&pool, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool.total, 1u);
    EXPECT_EQ(pool.all[0], p);
    // The new picture goes straight to the caller and does not pass through the free stack.
    EXPECT_EQ(pool.freeCount, 0u);
    EXPECT_EQ(p->pictureBuffer.decoderOwned, 1);
    EXPECT_EQ(p->poolOwner, 1);
    EXPECT_EQ(p->pictureBuffer.alignedWidth, 48u);
    EXPECT_EQ(p->motion.arenaCount, 2u);
}

TEST_F(PictureFixture, HandsOutResetsAndReusesOnlyWhenTheStackRunsEmpty) {
    MakePool(3, kStructureEncoder, 0);
    EXPECT_EQ(PictureByIndex(&pool, 3), nullptr);
    Picture* initial[3] = {PictureByIndex(&pool, 0), PictureByIndex(&pool, 1),
                           PictureByIndex(&pool, 2)};
    EXPECT_EQ(initial[0]->poolOwner, 0);
    // The stack pops from the top.
    Picture* a = FindFreePicture(&pool, 0);
    // Pictures 0, 1 and 2 were stacked in that order, so 2 comes out first, then 1, then 0.
    EXPECT_EQ(a, initial[2]);
    a->inUse = 1;
    Picture* b = FindFreePicture(&pool, 0);
    // The three pictures are held in three different ways, by inUse, lookaheadHold and refCount,
    // and any one of them must keep a picture from being collected.
    b->lookaheadHold = 1;
    a->inUse = 0;  // released, but pictures are still on the stack
    Picture* c = FindFreePicture(&pool, 0);
    EXPECT_EQ(c, initial[0]);
    EXPECT_NE(c, a);
    c->refCount = 1;
    a->sliceType = 0;
    // Stack empty: collection finds `a` (the only unheld picture), resets and hands it out.
    Picture* d = FindFreePicture(&pool, 0);
    EXPECT_EQ(d, a);
    // The sliceType of 0 set above is back at its reset value, so collected pictures are reset
    // before they are handed out.
    EXPECT_EQ(d->sliceType, 2);
    EXPECT_EQ(pool.total, 3u);
    d->inUse = 1;
    // Everything held: the pool grows by one.
    Picture* e = FindFreePicture(&pool, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(pool.total, 4u);
    EXPECT_EQ(pool.all[3], e);
    EXPECT_EQ(e->poolOwner, 0);
    EXPECT_NE(e->mbAnalysis.motion, nullptr);
    c->refCount = 0;
}

// Records that show another picture's planes (a frame's companion) never cost picture storage:
// they get a record without planes, and a picture that needs planes prefers one that has them,
// making them for a plane-less record only when nothing else is free and the pool is full.
TEST_F(PictureFixture, SharedRecordsTakeNoPlanesAndPicturesKeepTheirs) {
    MakePool(1, kStructureFrame, 1);
    Picture* frame = FindFreePicture(&pool, 1);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->pictureBuffer.buffer, nullptr);
    frame->inUse = 1;
    // The only picture is held, so the pool grows, but by a record without planes.
    Picture* shared = FindFreeSharedRecord(&pool, 1);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(pool.total, 2u);
    EXPECT_EQ(shared->pictureBuffer.buffer, nullptr);
    EXPECT_EQ(shared->pictureBuffer.outputPlane.base, nullptr);
    EXPECT_EQ(shared->pictureBuffer.lumaOrigin, nullptr);
    // The geometry is there: the record addresses its partner's planes with it.
    EXPECT_EQ(shared->pictureBuffer.alignedWidth, frame->pictureBuffer.alignedWidth);
    EXPECT_EQ(shared->pictureBuffer.lumaStride, frame->pictureBuffer.lumaStride);
    EXPECT_NE(shared->pictureBuffer.columnTable, nullptr);
    shared->inUse = 1;
    // Both released and collected: each kind goes back to its own use.
    frame->inUse = shared->inUse = 0;
    // The stack is empty, so this call collects both released entries. It picks the record without
    // planes and leaves the frame for the next call.
    Picture* again = FindFreeSharedRecord(&pool, 1);
    EXPECT_EQ(again, shared);
    again->inUse = 1;
    Picture* next = FindFreePicture(&pool, 1);
    EXPECT_EQ(next, frame);
    next->inUse = 1;
    // Only the plane-less record free, room in the pool: a new picture with planes is made.
    again->inUse = 0;
    Picture* grown = FindFreePicture(&pool, 1);
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, shared);
    EXPECT_EQ(pool.total, 3u);
    ASSERT_NE(grown->pictureBuffer.buffer, nullptr);
    EXPECT_EQ(grown->pictureBuffer.lumaOrigin, grown->pictureBuffer.lumaHome);
    next->inUse = grown->inUse = 0;
}

// The pool full: a plane-less record is given planes when it is all that is free.
TEST_F(PictureFixture, FullPoolGivesPlanesToAPlanelessRecord) {
    MakePool(0, kStructureFrame, 1);
    std::vector<Picture*> held;
    // Stops one short of the limit: 254 held pictures leave a single place for the shared record.
    for (uint32_t i = 0; i + 1 < kPicturePoolMax; ++i) {
        Picture* p = FindFreePicture(&pool, 1);
        ASSERT_NE(p, nullptr);
        p->inUse = 1;
        held.push_back(p);
    }
    Picture* shared = FindFreeSharedRecord(&pool, 1);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(pool.total, kPicturePoolMax);
    EXPECT_EQ(shared->pictureBuffer.buffer, nullptr);
    shared->inUse = 1;
    Picture* p = FindFreePicture(&pool, 1);
    EXPECT_EQ(p, nullptr);  // everything held
    Picture* other = held.back();
    other->inUse = 0;
    // With a picture that has planes free, a shared record takes it rather than fail.
    EXPECT_EQ(FindFreeSharedRecord(&pool, 1), other);
    // Held again, so that the record without planes is the only free entry in the next search.
    other->inUse = 1;
    shared->inUse = 0;
    Picture* made = FindFreePicture(&pool, 1);
    ASSERT_EQ(made, shared);
    // The pool cannot grow, so the shared record itself receives planes and serves as a normal
    // picture from then on.
    ASSERT_NE(made->pictureBuffer.buffer, nullptr);
    ASSERT_NE(made->pictureBuffer.outputPlane.base, nullptr);
    EXPECT_EQ(made->pictureBuffer.lumaOrigin, made->pictureBuffer.lumaHome);
    EXPECT_EQ(made->pictureBuffer.outputPlane.base[0], 0);  // a fresh packed plane is black
    for (Picture* q : held) q->inUse = 0;
}

// A picture on the stack that became held since its collection (a multi-picture slot reads it)
// is passed over, never restarted; once released it comes back with a later collection.
TEST_F(PictureFixture, PicturesHeldAfterTheirCollectionAreNeverHandedOut) {
    MakePool(2, kStructureFrame);
    Picture* top = PictureByIndex(&pool, 1);
    Picture* below = PictureByIndex(&pool, 0);
    // Held while still on the stack, where it would be the next to come out. The id 77 serves as a
    // marker, because a reset sets pictureId to 0.
    top->refCount = 1;
    top->pictureId = 77;
    Picture* p = FindFreePicture(&pool, 1);
    EXPECT_EQ(p, below);
    EXPECT_EQ(top->pictureId, 77u);  // not reset
    p->inUse = 1;
    top->refCount = 0;
    // The search that passed over this picture also took it off the stack; it returns through a
    // new collection now that nothing holds it.
    EXPECT_EQ(FindFreePicture(&pool, 1), top);
}

TEST_F(PictureFixture, OriginsReturnHomeWhenHandedOut) {
    MakePool(1, kStructureFieldPair);
    Picture* p = FindFreePicture(&pool, 1);
    PictureBuffer& b = p->pictureBuffer;
    // Moves the origin down one row. If it were not restored, the next user would address its
    // planes one row too low.
    b.lumaOrigin += b.lumaStride;  // a bottom-field view
    b.chromaOrigin += b.chromaStride;
    p->inUse = 0;
    Picture* again = FindFreePicture(&pool, 1);
    ASSERT_EQ(again, p);
    EXPECT_EQ(b.lumaOrigin, b.lumaHome);
    EXPECT_EQ(b.chromaOrigin, b.chromaHome);
}

TEST_F(PictureFixture, FullPoolOfHeldPicturesGivesNullWithoutAllocating) {
    ASSERT_EQ(CreatePicturePool(&pool, 0, 16, 16, kStructureFrame, 1, 1, &blockPool), Status::kOk);
    for (uint32_t i = 0; i < kPicturePoolMax; ++i) {
        Picture* p = FindFreePicture(&pool, 1);
        ASSERT_NE(p, nullptr) << i;
        p->inUse = 1;
    }
    EXPECT_EQ(pool.total, 255u);
    FailAllocationAfterForTest(0);
    EXPECT_EQ(FindFreePicture(&pool, 1), nullptr);
    // The call returns a count that the earlier call with 0 restarted, so zero means the refused
    // search allocated nothing.
    EXPECT_EQ(FailAllocationAfterForTest(0), 0u);
    // Freeing one entry in the middle shows that collection looks through the whole pool.
    pool.all[100]->inUse = 0;
    EXPECT_EQ(FindFreePicture(&pool, 1), pool.all[100]);
}

TEST_F(PictureFixture, FailedGrowthGivesNullAndLeavesThePoolIntact) {
    MakePool(1);
    FindFreePicture(&pool, 1)->inUse = 1;
    for (uint64_t n = 1; n <= 64; ++n) {
        FailAllocationAfterForTest(n);
        Picture* p = FindFreePicture(&pool, 1);
        FailAllocationAfterForTest(0);
        if (p) {
            EXPECT_EQ(pool.total, 2u);
            return;
        }
        // A failed growth must not count the picture it could not finish. The total changes only
        // once the new picture is complete.
        EXPECT_EQ(pool.total, 1u);
        EXPECT_EQ(pool.freeCount, 0u);
    }
    FAIL() << "a picture needs more than 64 allocations";
}

TEST_F(PictureFixture, FailedPoolCreationIsEmptyAndLeaksNothing) {
    for (uint64_t n = 1;; ++n) {
        FailAllocationAfterForTest(n);
        // The same pool object is used in every round, which works because a failure leaves it
        // empty. The pool made in the last round is destroyed by TearDown.
        const Status s = CreatePicturePool(&pool, 3, 48, 32, kStructureEncoder, 2, 0, &blockPool);
        FailAllocationAfterForTest(0);
        if (s == Status::kOk) break;
        ASSERT_EQ(s, Status::kNoMemory) << n;
        EXPECT_EQ(pool.all, nullptr);
        EXPECT_EQ(pool.free, nullptr);
        EXPECT_EQ(pool.total, 0u);
        // A pool whose creation failed gives null, unlike one created with a count of zero, which
        // makes its first picture on demand.
        EXPECT_EQ(FindFreePicture(&pool, 0), nullptr);
        DestroyPicturePool(&pool);  // safe on the empty pool
    }
    EXPECT_EQ(pool.total, 3u);
    EXPECT_EQ(pool.initialCount, 3u);
}

TEST_F(PictureFixture, MoreThanTheLimitIsRefused) {
    // 256 is one above the limit of 255 and is refused as a bad parameter, with no list allocated.
    EXPECT_EQ(CreatePicturePool(&pool, 256, 16, 16, kStructureFrame, 1, 1, &blockPool),
              Status::kParam);
    EXPECT_EQ(pool.all, nullptr);
}

}  // namespace
}  // namespace zx
