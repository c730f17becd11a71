// SaveMbContextRecordPlain against SaveMbContextRecordSse2 on seeded random macroblocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/motion_storage.h"
#include "base/partition_setup.h"
#include "base/picture.h"

namespace zx {
namespace {

constexpr uint32_t kW = 5;
constexpr uint32_t kH = 3;

// The environment value is read as decimal, and text without leading digits gives seed 0. A
// failing run prints its seed, so setting it here replays the same inputs.
uint32_t Seed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 20261227u;
}

// One encoder slice's state, built identically for both forms.
struct Encoder {
    // Each encoder owns its pool, picture and grid, so the two forms never write to common
    // storage. `ctx` holds pointers to sibling members, so an Encoder must stay where it was built
    // and not be copied.
    BlockPool pool{};
    Picture* picture = nullptr;
    std::vector<PartitionRecord*> grid = std::vector<PartitionRecord*>(16 * kW * kH, nullptr);
    // One record per macroblock column, plus a last slot, index kW, for the record saved from the
    // row above.
    std::vector<MacroblockContextRecord> row = std::vector<MacroblockContextRecord>(kW + 1);
    MbPredState state{};
    MacroblockContextRecord cur{};
    SliceMbContext ctx{};
    Encoder() {
        EXPECT_EQ(BlockPoolInit(&pool), Status::kOk);
        EXPECT_EQ(CreatePicture(&picture, 16 * kW, 16 * kH, kStructureEncoder, 2, &pool),
                  Status::kOk);
        ctx.picture = picture;
        ctx.deblockGrid = grid.data();
        ctx.predState = &state;
        ctx.curRecord = &cur;
        ctx.widthMbs = kW;
    }
    // The picture was created from the pool, so it goes first.
    ~Encoder() {
        DestroyPicture(picture);
        BlockPoolDestroy(&pool);
    }
};

void RandomBytes(std::mt19937& rng, void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(rng());
}

// Record bytes with the two list pointers replaced by what they point at.
std::vector<uint8_t> Describe(const MacroblockContextRecord& r, uint32_t count) {
    MacroblockContextRecord copy;
    std::memcpy(&copy, &r, sizeof copy);  // padding included
    copy.motion = nullptr;
    copy.cabac.cabacMotion = nullptr;
    std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(&copy),
                             reinterpret_cast<uint8_t*>(&copy) + sizeof copy);
    for (const PartitionRecord* list : {r.motion, r.cabac.cabacMotion}) {
        // A null list adds no bytes, so a link that is null on one side only shows up as a size
        // difference.
        if (!list) continue;
        const auto* b = reinterpret_cast<const uint8_t*>(list);
        out.insert(out.end(), b, b + count * sizeof(PartitionRecord));
    }
    return out;
}

TEST(SaveMbContextRecordKernel, PlainAndSse2Agree) {
    const uint32_t seed = Seed();
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    Encoder plain;
    Encoder sse2;
    uint32_t rowCount[kW + 1] = {};  // records in the list each row record points at
    for (int iteration = 0; iteration < 400; ++iteration) {
        SCOPED_TRACE(::testing::Message() << "iteration " << iteration);
        // Random record, random list; the worst case of sixteen partitions every fourth time.
        alignas(MacroblockContextRecord) uint8_t cur[sizeof(MacroblockContextRecord)];
        RandomBytes(rng, cur, sizeof cur);
        PartitionRecord parts[16];
        RandomBytes(rng, parts, sizeof parts);
        const uint32_t count = iteration % 4 == 0 ? 16 : rng() % 17;
        parts[0].shapeCode = static_cast<uint16_t>(rng() % 262);
        // The range is 0 to 15 for a picture of 15 macroblocks; 15 becomes column 0, row 3, which
        // is below the last row.
        const uint32_t mbAddr = rng() % (kW * kH + 1);  // one past the end now and then
        const bool top = rng() & 1;
        const uint8_t cabac = rng() & 1;
        const uint8_t fieldMode = static_cast<uint8_t>(rng() % 3);
        const uint32_t arena = rng() % 3;  // 2 is not a valid arena
        // Both sides get the same bytes; only the pointers differ, each leading into that
        // encoder's own storage.
        for (Encoder* e : {&plain, &sse2}) {
            std::memcpy(&e->cur, cur, sizeof cur);
            e->cur.motion = e->state.parts;
            e->cur.cabac.cabacMotion = nullptr;  // pointers are not random input
            std::memcpy(e->state.parts, parts, sizeof parts);
            e->state.partCount = static_cast<uint8_t>(count);
            e->ctx.mbAddr = mbAddr;
            e->ctx.mbX = mbAddr % kW;
            e->ctx.mbY = mbAddr / kW;
            e->ctx.nb.top = top ? &e->row[0] : nullptr;
            e->ctx.cabac = cabac;
            e->ctx.fieldMode = fieldMode;
        }
        PartitionRecord* a = SaveMbContextRecordPlain(&plain.ctx, plain.row.data(), arena);
        PartitionRecord* b = SaveMbContextRecordSse2(&sse2.ctx, sse2.row.data(), arena);
        // With `top` set, the last slot takes over the list that this column held so far, so its
        // count must be copied before the next statement replaces it.
        if (top) rowCount[kW] = rowCount[mbAddr % kW];
        // A default record stands alone.
        rowCount[mbAddr % kW] = a && count ? count : 1;
        // Both forms must refuse the same inputs, such as an address past the end.
        ASSERT_EQ(a == nullptr, b == nullptr);
        if (a) {
            ASSERT_EQ(std::memcmp(a, b, count * sizeof(PartitionRecord)), 0);
        }
        // All six records are compared after each call, so a stray write to another column is
        // noticed in the iteration that made it.
        for (uint32_t x = 0; x <= kW; ++x) {
            const std::vector<uint8_t> da = Describe(plain.row[x], rowCount[x]);
            const std::vector<uint8_t> db = Describe(sse2.row[x], rowCount[x]);
            ASSERT_EQ(da.size(), db.size()) << x;
            const auto diff = std::mismatch(da.begin(), da.end(), db.begin());
            ASSERT_TRUE(diff.first == da.end())
                << "record " << x << " byte " << (diff.first - da.begin()) << ": "
                << int(*diff.first) << " vs " << int(*diff.second);
        }
        for (uint32_t m = 0; m < kW * kH; ++m) {
            const PartitionRecord* pa = plain.picture->motion.motionGrid[m];
            const PartitionRecord* pb = sse2.picture->motion.motionGrid[m];
            ASSERT_EQ(std::memcmp(pa, pb, sizeof *pa), 0) << m;
            for (int i = 0; i < 16; ++i) {
                // Index in a raster of 4x4 blocks, 4 * kW per row. Macroblock 7, block 6: row 1 *
                // 4 + 1 = 5, times 20 is 100, plus 2 * 4 + 2 gives 110.
                const size_t g = (m / kW * 4 + i / 4) * 4 * kW + m % kW * 4 + i % 4;
                // The entries point into different arenas, so they are compared by being null or
                // not and by the record they lead to.
                ASSERT_EQ(plain.grid[g] == nullptr, sse2.grid[g] == nullptr) << m << " " << i;
                if (plain.grid[g]) {
                    ASSERT_EQ(std::memcmp(plain.grid[g], sse2.grid[g], sizeof *pa), 0) << m;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zx
