/*
 * Checks how a macroblock's partition list travels from the working state into a picture's arena
 * and which links are set on the way. A commit stores the list, then points the picture's motion
 * grid, the deblocking grid and the current record at the stored copy, or at a default record when
 * there are no partitions or no room. The fixture holds the picture, the context and all the state
 * the context points to. Tests choose a list with SetList and a position with At before they
 * commit, since the commit reads both through the context.
 */
#include "base/motion_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/partition_setup.h"
#include "base/picture.h"

namespace zx {
namespace {

constexpr uint32_t kW = 4;  // 64x48: four macroblock columns, three rows
constexpr uint32_t kH = 3;

// Makes a record that refers to picture id 7 through list 0 only; fields not set here are zero.
PartitionRecord Record(int16_t mvx, int16_t mvy, uint8_t pred = kPredL0) {
    PartitionRecord r{};
    r.mvL0[0] = mvx;
    r.mvL0[1] = mvy;
    r.refIdxL0 = 0;
    r.refIdxL1 = kRefIdxUnused;
    r.refPicIdL0 = 7;
    r.predCode = pred;
    return r;
}

// The context points at members of the fixture, so a test changes the next commit's input by
// writing to `state`, `info` or `cur` directly. The deblocking grid has two levels: one list
// pointer per macroblock and sixteen byte offsets into that list.
struct MotionFixture : ::testing::Test {
    BlockPool pool{};
    Picture* picture = nullptr;
    // Room for the largest picture a test makes; a null record: entries not written.
    std::vector<PartitionRecord*> mbRecords = std::vector<PartitionRecord*>(4 * kW * kH, nullptr);
    std::vector<uint8_t> blockOffsets = std::vector<uint8_t>(64 * kW * kH, 0);
    BlockMotionGrid grid{mbRecords.data(), blockOffsets.data()};
    MbPredState state{};
    MbInfo info{};
    MacroblockContextRecord cur{};
    SliceMbContext ctx{};
    // Entries 0 to 32 serve list 0 and 33 to 65 serve list 1. Each holds 100 plus its own index,
    // so a mapped id tells which entry was read.
    uint8_t refMap[66];

    void SetUp() override { Make(16 * kW, 16 * kH, kStructureFrame); }
    // Overwrites the pool and the picture, so a test that wants another size must call TearDown
    // first. It must also leave a live picture behind, because the framework calls TearDown again
    // at the end.
    void Make(uint32_t w, uint32_t h, uint32_t structure) {
        ASSERT_EQ(BlockPoolInit(&pool), Status::kOk);
        ASSERT_EQ(CreatePicture(&picture, w, h, structure, 2, &pool), Status::kOk);
        for (int i = 0; i < 66; ++i) refMap[i] = static_cast<uint8_t>(100 + i);
        ctx.picture = picture;
        ctx.deblockGrid = &grid;
        ctx.refIdxMap = refMap;
        ctx.predState = &state;
        ctx.mbInfo = &info;
        ctx.curRecord = &cur;
        ctx.widthMbs = picture->motion.mbWidth;
    }
    void TearDown() override {
        // The picture is released before the pool it was created from.
        DestroyPicture(picture);
        BlockPoolDestroy(&pool);
    }
    // The address follows from the picture's width: At(3, 2) with four columns gives 11. Tests
    // that need an address at odds with the coordinates set mbAddr afterwards.
    void At(uint32_t x, uint32_t y) {
        ctx.mbX = x;
        ctx.mbY = y;
        ctx.mbAddr = y * ctx.widthMbs + x;
    }
    void ClearGrid() { mbRecords.assign(mbRecords.size(), nullptr); }
    // Follows both levels for the 4x4 block in column `c`, row `r`. Offsets count bytes and a
    // record takes 16, so offset 48 leads to record 3. Null means that no list was linked for the
    // macroblock.
    PartitionRecord* Grid(uint32_t mbX, uint32_t mbY, int c, int r) {
        const size_t mb = mbY * picture->motion.mbWidth + mbX;
        PartitionRecord* first = mbRecords[mb];
        if (!first) return nullptr;
        return first + blockOffsets[16 * mb + 4 * r + c] / 16;
    }
    // The list with `count` records of distinct motion and the given shape code.
    void SetList(uint16_t shape, uint32_t count) {
        // All sixteen records are filled whatever `count` says, each with its index as the
        // horizontal motion, so a wrongly picked record is recognisable. Only record 0 carries the
        // shape code, and the count may disagree with it on purpose.
        for (uint32_t i = 0; i < 16; ++i) state.parts[i] = Record(static_cast<int16_t>(i), 1);
        state.parts[0].shapeCode = shape;
        state.partCount = static_cast<uint8_t>(count);
        cur.motion = state.parts;
    }
};

TEST_F(MotionFixture, SixteenByEightLinksTopAndBottomRows) {
    SetList(kShapeCode16x8, 2);
    PartitionRecord* stored =
        StoreMacroblockMotion(&picture->motion, 5, 1, 1, 0, state.parts, 2, &grid, 0);
    ASSERT_NE(stored, nullptr);
    // The result is a copy in the picture's storage, not the working list itself.
    EXPECT_NE(stored, state.parts);
    EXPECT_EQ(picture->motion.motionGrid[5], stored);
    EXPECT_EQ(std::memcmp(stored, state.parts, 2 * sizeof(PartitionRecord)), 0);
    for (int r = 0; r < 4; ++r) {
        // Block rows 0 and 1 belong to the upper 16x8 partition, rows 2 and 3 to the lower one.
        for (int c = 0; c < 4; ++c) EXPECT_EQ(Grid(1, 1, c, r), stored + (r < 2 ? 0 : 1));
    }
    // Other macroblocks' entries and motion are untouched.
    EXPECT_EQ(Grid(0, 1, 3, 0), nullptr);
    EXPECT_EQ(Grid(2, 1, 0, 0), nullptr);
    EXPECT_EQ(Grid(1, 0, 0, 3), nullptr);
    // The neighbour at address 4 still has the default record it got when the picture was made.
    EXPECT_EQ(picture->motion.motionGrid[4], &picture->motion.defaultRecords[0]);
}

TEST_F(MotionFixture, GridFollowsTheShapeOfEveryPartitioning) {
    struct Case {
        uint16_t shape;
        uint32_t count;
        uint8_t raster[16];  // partition of each 4x4 block, rows of four
    };
    // Small shape codes hold one base-4 digit per 8x8 quadrant, lowest first. 216 is 0 + 2 * 4 + 1
    // * 16 + 3 * 64, so its quadrants have 1 + 2 + 2 + 4 = 9 partitions; 255 has the digit 3 four
    // times and so 16 partitions.
    const Case cases[] = {
        {kShapeCode16x16, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {kShapeCode8x16, 2, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}},
        {kShapeCode16x8, 2, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
        {0, 4, {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3}},
        {255, 16, {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}},
        // Digits 0, 2, 1, 3: 8x8, two 8x4, two 4x8, four 4x4.
        {216, 9, {0, 0, 1, 1, 0, 0, 2, 2, 3, 4, 5, 6, 3, 4, 7, 8}},
        // A list shorter than its shape: the blocks of the missing partitions link to the last
        // record.
        {0, 2, {0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {216, 5, {0, 0, 1, 1, 0, 0, 2, 2, 3, 4, 4, 4, 3, 4, 4, 4}},
    };
    for (const Case& k : cases) {
        SetList(k.shape, k.count);
        At(2, 0);
        PartitionRecord* stored = CommitMbMotion(&ctx, 1);
        ASSERT_NE(stored, nullptr) << k.shape;
        for (int i = 0; i < 16; ++i) {
            // Expected entries are relative to the list this commit returned, since each case is
            // stored anew for the same macroblock.
            EXPECT_EQ(Grid(2, 0, i & 3, i >> 2), stored + k.raster[i]) << k.shape << " " << i;
        }
    }
}

TEST_F(MotionFixture, CommitRelinksTheRecordToTheStoredCopy) {
    SetList(kShapeCode16x16, 1);
    At(3, 2);
    ctx.fieldMode = 0;
    ctx.cabac = 0;
    cur.cabac.cabacMotion = nullptr;
    PartitionRecord* stored = CommitMbMotion(&ctx, 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(cur.motion, stored);
    // Without CABAC the second link is left as it was.
    EXPECT_EQ(cur.cabac.cabacMotion, nullptr);
    EXPECT_EQ(picture->motion.motionGrid[11], stored);
    // The working list can change now without touching the stored motion.
    state.parts[0].mvL0[0] = 99;
    EXPECT_EQ(stored->mvL0[0], 0);

    ctx.cabac = 1;
    // The first commit moved this pointer to the stored copy, so it is set back to the working
    // list before the next one.
    cur.motion = state.parts;
    At(0, 2);
    stored = CommitMbMotion(&ctx, 0);
    EXPECT_EQ(cur.cabac.cabacMotion, stored);
}

// The row engine builds its list in the arena reservation and commits it in place: the same
// grids, arena position and record links as the general commit of the same list.
TEST_F(MotionFixture, ReservedCommitMatchesTheGeneralCommit) {
    const struct {
        uint16_t shape;
        uint32_t count;
        uint8_t cabac;
        uint8_t fieldMode;
    } cases[] = {{kShapeCode16x16, 1, 1, 0},
                 {kShapeCode8x16, 2, 0, 0},
                 {216, 9, 1, 0},
                 {255, 16, 1, 0},
                 {0, 2, 0, 0},
                 {kShapeCode16x8, 2, 1, 1}};
    MbArena* arena = picture->motion.arenas[1];
    for (const auto& k : cases) {
        At(1, 2);
        ctx.cabac = k.cabac;
        ctx.fieldMode = k.fieldMode;
        // The general commit first, from a reservation: where it stores and links.
        SetList(k.shape, k.count);
        // The list is written straight into the arena's reserved space. The general commit then
        // returns that same pointer, which shows that it kept the records in place.
        cur.motion = static_cast<PartitionRecord*>(MbArenaReserve(arena));
        std::memcpy(cur.motion, state.parts, k.count * sizeof(PartitionRecord));
        cur.cabac.cabacMotion = nullptr;
        PartitionRecord* general = CommitMbMotion(&ctx, 1);
        ASSERT_EQ(general, cur.motion) << k.shape;
        // Macroblock 9 (column 1, row 2) owns offsets 144 to 159. They are saved here because the
        // array is overwritten before the second commit.
        const std::vector<uint8_t> offsets(blockOffsets.begin() + 16 * 9,
                                           blockOffsets.begin() + 16 * 10);
        const PartitionRecord* cabacLink = cur.cabac.cabacMotion;

        ClearGrid();
        // Wiping both grid levels keeps results of the general commit from passing as results of
        // the reserved one; an offset left unwritten would still read 0xEE.
        blockOffsets.assign(blockOffsets.size(), 0xEE);
        cur.motion = static_cast<PartitionRecord*>(MbArenaReserve(arena));
        std::memcpy(cur.motion, state.parts, k.count * sizeof(PartitionRecord));
        // A marker that the commit must replace with the context's field mode.
        cur.motion[0].fieldCode = 9;
        cur.cabac.cabacMotion = nullptr;
        uint8_t* before = arena->cur;
        ASSERT_TRUE(CommitReservedMbMotion(&ctx, &picture->motion, 1, k.count)) << k.shape;
        // The arena moves on by exactly the records used, for instance 144 bytes for nine.
        EXPECT_EQ(arena->cur, before + 16 * k.count);
        EXPECT_EQ(picture->motion.motionGrid[9], cur.motion);
        EXPECT_EQ(cur.motion[0].fieldCode, k.fieldMode);
        EXPECT_EQ(cur.cabac.cabacMotion, cabacLink ? cur.motion : nullptr);
        EXPECT_EQ(Grid(1, 2, 0, 0), cur.motion);
        EXPECT_TRUE(std::equal(offsets.begin(), offsets.end(), blockOffsets.begin() + 16 * 9))
            << k.shape;
    }

    // Records elsewhere than the reservation, or a macroblock outside the picture: nothing
    // taken or linked, the general commit's turn.
    SetList(kShapeCode16x16, 1);
    ClearGrid();
    uint8_t* before = arena->cur;
    // SetList left the record pointing at the working list, which is not the reservation. The next
    // statement corrects that, so the later refusals come from the argument or position each one
    // changes.
    EXPECT_FALSE(CommitReservedMbMotion(&ctx, &picture->motion, 1, 1));
    cur.motion = static_cast<PartitionRecord*>(MbArenaReserve(arena));
    // Arena 7 does not exist in this picture, and 17 records are more than a macroblock can have.
    EXPECT_FALSE(CommitReservedMbMotion(&ctx, &picture->motion, 7, 1));
    EXPECT_FALSE(CommitReservedMbMotion(&ctx, &picture->motion, 1, 17));
    ctx.mbAddr = kW * kH;
    EXPECT_FALSE(CommitReservedMbMotion(&ctx, &picture->motion, 1, 1));
    // Column 4 of row 0 yields address 4, which lies inside the picture, so this case depends on
    // the column being checked as well as the address.
    At(kW, 0);
    EXPECT_FALSE(CommitReservedMbMotion(&ctx, &picture->motion, 1, 1));
    EXPECT_EQ(arena->cur, before);
    EXPECT_EQ(Grid(1, 2, 0, 0), nullptr);
}

TEST_F(MotionFixture, MacroblocksWithoutPartitionsPointAtTheDefaultOfTheirFieldCode) {
    TearDown();
    ClearGrid();
    Make(64, 24, kStructureMbaff);  // 4 x 2 macroblocks, doubled
    // 24 lines need two macroblock rows, so 4 * 2 = 8, doubled to 16.
    ASSERT_EQ(picture->motion.mbCount, 16u);
    state.partCount = 0;
    ctx.cabac = 1;
    ctx.fieldMode = 2;
    At(1, 1);
    PartitionRecord* r = CommitMbMotion(&ctx, 0);
    // The default is chosen by the field mode, here 2, rather than always being the first one.
    EXPECT_EQ(r, picture->motion.defaultRecordByField[2]);
    EXPECT_EQ(r->fieldCode, 2);
    EXPECT_EQ(picture->motion.motionGrid[5], r);
    EXPECT_EQ(cur.motion, r);
    EXPECT_EQ(cur.cabac.cabacMotion, r);
    EXPECT_EQ(Grid(1, 1, 0, 0), nullptr);  // intra macroblocks write no grid entries

    // Beyond the picture: null and nothing written.
    ctx.mbAddr = 16;
    EXPECT_EQ(CommitMbMotion(&ctx, 0), nullptr);
    // Here the record's link becomes null, unlike with a full arena, where it falls back to a
    // default record.
    EXPECT_EQ(cur.motion, nullptr);
}

TEST_F(MotionFixture, MbaffCommitUsesTheSecondRowCoordinate) {
    SetList(kShapeCode16x16, 1);
    At(1, 0);
    // mbY stays 0 while this coordinate says row 2, and the address 9 agrees with row 2. The grid
    // entry therefore shows which of the two coordinates the commit used.
    ctx.mbYMbaff = 2;
    ctx.mbAddr = 2 * kW + 1;
    ctx.fieldMode = 1;
    PartitionRecord* stored = CommitMbMotionMbaff(&ctx, 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->fieldCode, 1);
    EXPECT_EQ(Grid(1, 2, 0, 0), stored);
    EXPECT_EQ(Grid(1, 0, 0, 0), nullptr);
}

TEST_F(MotionFixture, FastLoopStoreLeavesTheRecordAlone) {
    SetList(kShapeCode8x16, 2);
    cur.motion = nullptr;
    At(0, 0);
    PartitionRecord* stored = StoreMacroblockMotionFromContext(&ctx, 12345, 1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored[1].mvL0[0], 1);
    // Storing from the context links the picture's grid only; relinking the current record is left
    // to the commit functions.
    EXPECT_EQ(cur.motion, nullptr);
    EXPECT_EQ(picture->motion.motionGrid[0], stored);
}

TEST_F(MotionFixture, ExhaustedArenaLinksDefaultsInsteadOfStaleLists) {
    TearDown();
    ClearGrid();
    Make(16, 16, kStructureFrame);  // one macroblock: 256 blocks of 256 units
    SetList(255, 16);
    At(0, 0);
    // The arena holds 256 * 256 = 65536 records, and each commit takes 16, so exactly 4096 commits
    // succeed and the next one finds no room.
    for (int i = 0; i < 256 * 16; ++i) ASSERT_NE(CommitMbMotion(&ctx, 0), nullptr) << i;
    cur.motion = state.parts;
    ctx.fieldMode = 1;
    // Null reports the failure, yet the links are still updated: the macroblock's earlier list
    // must not remain visible as its motion.
    EXPECT_EQ(CommitMbMotion(&ctx, 0), nullptr);
    PartitionRecord* fallback = picture->motion.defaultRecordByField[1];
    EXPECT_EQ(picture->motion.motionGrid[0], fallback);
    EXPECT_EQ(cur.motion, fallback);
    // Every block leads to the single fallback record, so the offsets must be reset too; old ones
    // would point beyond it.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Grid(0, 0, i & 3, i >> 2), fallback);
    // An arena index the picture does not have behaves the same.
    cur.motion = state.parts;
    EXPECT_EQ(CommitMbMotion(&ctx, 9), nullptr);
    EXPECT_EQ(cur.motion, fallback);
}

TEST_F(MotionFixture, InconsistentShapeAndCountStayInsideTheStoredList) {
    SetList(255, 4);  // sixteen-partition shape with four records
    At(0, 0);
    PartitionRecord* stored = CommitMbMotion(&ctx, 0);
    for (int i = 0; i < 16; ++i) {
        EXPECT_GE(Grid(0, 0, i & 3, i >> 2), stored);
        EXPECT_LT(Grid(0, 0, i & 3, i >> 2), stored + 4);
    }
    // Three refusals follow: 17 records, column 4 and row 3, each one past its limit. The motion
    // stored earlier stays linked.
    EXPECT_EQ(StoreMacroblockMotion(&picture->motion, 0, 0, 0, 0, state.parts, 17, nullptr, 0),
              nullptr);
    EXPECT_EQ(StoreMacroblockMotion(&picture->motion, 0, 4, 0, 0, state.parts, 1, nullptr, 0),
              nullptr);
    EXPECT_EQ(StoreMacroblockMotion(&picture->motion, 0, 0, 3, 0, state.parts, 1, nullptr, 0),
              nullptr);
    EXPECT_EQ(picture->motion.motionGrid[0], stored);
}

TEST_F(MotionFixture, StorePartitionMotionMapsPictureIds) {
    SetList(kShapeCode16x16, 1);
    PartitionRecord& p = state.parts[2];
    // The low half is the horizontal part and the high half the vertical one, both signed, so
    // 0xFFFE reads as -2.
    const uint32_t mv = 0xFFFE0003;  // x 3, y -2
    ctx.fieldMode = 2;
    // In field mode the reference index is halved for the lookup, 3 >> 1 = 1, but stored unhalved.
    // The list not used gets index 32 and picture id 0.
    StorePartitionMotion(&ctx, mv, 0, kPredL0, 3, 0, 2);
    EXPECT_EQ(p.mvL0[0], 3);
    EXPECT_EQ(p.mvL0[1], -2);
    EXPECT_EQ(p.refIdxL0, 3);
    EXPECT_EQ(p.refIdxL1, 32);
    EXPECT_EQ(p.refPicIdL0, refMap[1]);  // field index 3 refers to frame 1
    EXPECT_EQ(p.refPicIdL1, 0);

    ctx.fieldMode = 0;
    StorePartitionMotion(&ctx, 0, mv, kPredL1, 0, 3, 2);
    EXPECT_EQ(p.mvL1[0], 3);
    EXPECT_EQ(p.refIdxL0, 32);
    EXPECT_EQ(p.refIdxL1, 3);
    EXPECT_EQ(p.refPicIdL0, 0);
    // List 1 starts at entry 33, so index 3 reads entry 36, which holds 136.
    EXPECT_EQ(p.refPicIdL1, refMap[33 + 3]);

    StorePartitionMotion(&ctx, 0x00010001, 0x00020002, kPredBi, 5, 32, 2);
    EXPECT_EQ(p.mvL0[1], 1);
    EXPECT_EQ(p.mvL1[1], 2);
    EXPECT_EQ(p.refPicIdL0, refMap[5]);
    EXPECT_EQ(p.refPicIdL1, refMap[33 + 32]);

    const PartitionRecord before = p;
    // Direct prediction writes nothing here, and neither does partition 16, as the list ends at
    // 15; the record must stay the same byte for byte.
    StorePartitionMotion(&ctx, 7, 7, kPredDirect, 1, 1, 2);
    StorePartitionMotion(&ctx, 7, 7, kPredL0, 1, 1, 16);  // no such partition
    EXPECT_EQ(std::memcmp(&before, &p, sizeof p), 0);
    // An index beyond the map reads its last entry.
    StorePartitionMotion(&ctx, 0, 0, kPredL0, 200, 0, 2);
    EXPECT_EQ(p.refPicIdL0, refMap[32]);
}

TEST_F(MotionFixture, CopyPartitionRefIdxFollowsTheListsUsed) {
    static PartitionRecord target[16];  // outlives the fixture that points at it
    for (PartitionRecord& r : target) r = Record(0, 0, kPredNone);
    cur.motion = target;
    struct Case {
        uint8_t mbClass;
        uint8_t pred;
        uint8_t l0, l1;  // expected
    };
    const Case cases[] = {
        {kMbP, kPredL0, 4, 0},     {kMbB, kPredL1, 0, 6},       {kMbB, kPredBi, 4, 6},
        {kMbB, kPredDirect, 0, 0}, {kMbPSkip, kPredNone, 4, 0},
    };
    for (const Case& k : cases) {
        // Zeroed first, so an index that is not copied reads 0. The sources 4 and 6 differ, which
        // exposes swapped lists.
        target[1].refIdxL0 = target[1].refIdxL1 = 0;
        state.parts[1].refIdxL0 = 4;
        state.parts[1].refIdxL1 = 6;
        state.parts[1].predCode = k.pred;
        // The macroblock class matters as well: a skipped P macroblock copies its list 0 index
        // although its prediction code names no list.
        info.mbClass = k.mbClass;
        CopyPartitionRefIdx(&ctx, 1);
        EXPECT_EQ(target[1].refIdxL0, k.l0) << int(k.pred);
        EXPECT_EQ(target[1].refIdxL1, k.l1) << int(k.pred);
    }
}

TEST(MotionStorage, ClearPartitionRecordsKeepsTheShape) {
    PartitionRecord parts[16];
    std::memset(parts, 0x5A, sizeof parts);
    parts[0].shapeCode = 216;
    // Records 0 to 2 are cleared and record 3 keeps its fill. Only the shape code of record 0
    // survives, as it describes the whole list; the one in record 2 becomes zero.
    ClearPartitionRecords(parts, 0, 3);
    EXPECT_EQ(parts[0].shapeCode, 216);
    EXPECT_EQ(parts[0].mvL0[0], 0);
    EXPECT_EQ(parts[2].refIdxL0, 32);
    EXPECT_EQ(parts[2].refIdxL1, 32);
    EXPECT_EQ(parts[2].predCode, 0);
    EXPECT_EQ(parts[2].shapeCode, 0);
    EXPECT_EQ(parts[3].predCode, 0x5A);
}

TEST_F(MotionFixture, EncoderSaveKeepsTheTopLeftAndStoresMotion) {
    std::vector<MacroblockContextRecord> row(kW + 1);
    // Each record is tagged with its column, so the saved slot shows which one was copied into it.
    for (uint32_t i = 0; i < row.size(); ++i) row[i].intraModes[0] = static_cast<uint8_t>(i);
    SetList(kShapeCode16x8, 2);
    cur.intraModes[0] = 77;
    At(2, 1);
    ctx.cabac = 1;
    ctx.nb.top = &row[2];
    // The old record above must move to the last slot before the current one replaces it in the
    // row, or the next macroblock would lose its top-left neighbour.
    PartitionRecord* stored = SaveMbContextRecordPlain(&ctx, row.data(), 1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(row[kW].intraModes[0], 2);  // the old record above became the saved top-left
    EXPECT_EQ(row[2].intraModes[0], 77);
    EXPECT_EQ(row[2].motion, stored);
    EXPECT_EQ(row[2].cabac.cabacMotion, stored);
    EXPECT_EQ(cur.motion, state.parts);  // the current record keeps its working list
    // The bottom row of blocks belongs to the second 16x8 partition.
    EXPECT_EQ(Grid(2, 1, 0, 3), stored + 1);

    // Without `top` the saved slot stays; an intra macroblock links the default record.
    ctx.nb.top = nullptr;
    state.partCount = 0;
    At(3, 1);
    EXPECT_EQ(SaveMbContextRecordPlain(&ctx, row.data(), 1), &picture->motion.defaultRecords[0]);
    // Still the tag from the first save, because nothing was copied this time.
    EXPECT_EQ(row[kW].intraModes[0], 2);
    EXPECT_EQ(row[3].motion, &picture->motion.defaultRecords[0]);
}

}  // namespace
}  // namespace zx
