/*
 * Feeds the same random input to several implementations of motion-vector prediction and
 * reconstruction and requires identical bytes from them. There are no expected values: the plain
 * form serves as the reference, so an error common to all forms would pass. The first test works
 * on one partition with an invented neighbour set, the second on whole macroblocks with linked
 * neighbours and a colocated picture. Both draw from one generator seeded once per test, so a
 * failure is repeated by running the test with the printed seed from its first iteration.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "base/row_records.h"
#include "inter/mv_pred.h"
#include "inter/mv_recon.h"
#include "mv_fixture.h"

namespace zx {
namespace {

using test::MvFixture;

// Base 0 lets the variable hold decimal, 0x-prefixed hex or octal with a leading 0, so 0x10 gives
// 16. Text that does not start with a number gives seed 0.
uint32_t Seed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 0)) : 20261227u;
}

// Vectors from a few values that stress the median (extremes, neighbours of zero) or random.
int16_t RandomMv(std::mt19937& rng) {
    // The extremes matter because a median built on 16-bit differences would overflow: 32767 -
    // (-32768) is 65535. The list has seven entries, which the % 7 below must match.
    static constexpr int16_t kEdge[] = {-32768, -32767, -1, 0, 1, 32766, 32767};
    if (rng() % 3 == 0) return kEdge[rng() % 7];
    return static_cast<int16_t>(rng());
}

// Only five outcomes, 0 to 3 and unused, so that neighbours often share the current partition's
// index and the single-match and multiple-match rules are both reached.
uint8_t RandomRef(std::mt19937& rng) {
    const uint32_t r = rng() % 5;
    return r == 4 ? kRefIdxUnused : static_cast<uint8_t>(r);
}

// One draw per statement keeps the order of draws fixed, so a seed gives the same record with any
// compiler. shapeCode and predCode stay zero for the caller to set.
PartitionRecord RandomRecord(std::mt19937& rng) {
    PartitionRecord r{};
    r.mvL0[0] = RandomMv(rng);
    r.mvL0[1] = RandomMv(rng);
    r.mvL1[0] = RandomMv(rng);
    r.mvL1[1] = RandomMv(rng);
    r.refIdxL0 = RandomRef(rng);
    r.refIdxL1 = RandomRef(rng);
    return r;
}

// The tests pick from this table with a literal % 7, which has to change together with its length.
constexpr uint16_t kShapes[] = {kShapeCode16x16,
                                kShapeCode8x16,
                                kShapeCode16x8,
                                kShapeCodeAll8x8,
                                kShapeCodeAll4x4,
                                0x1B,
                                0xE4};

TEST(MvPredictorKernel, PlainMatchesSse2) {
    const uint32_t seed = Seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    for (int iter = 0; iter < 4000; ++iter) {
        MvFixture f;
        f.Current(rng() % 2 ? kMbB : kMbP, 0, kShapes[rng() % 7], 16, RandomRecord(rng));
        const uint32_t partition = rng() % 4;
        // The new record has shapeCode 0, so when partition is 0 the shape chosen above is
        // replaced and the forms are compared on code 0.
        f.ps.parts[partition] = RandomRecord(rng);
        alignas(16) MvNeighbourSet set{};
        for (int e = 0; e < 3; ++e) {
            set.entry[e] = RandomRecord(rng);
            // Drawn independently of the entry, so an unavailable entry still holds a vector and
            // index, as entry C does when D stands in for it.
            set.available[e] = rng() % 4 != 0;
        }
        const auto skip0 = static_cast<uint8_t>(rng() % 4 == 0);
        const auto skip1 = static_cast<uint8_t>(rng() % 4 == 0);
        // Equal, non-zero starting values expose a form that writes a component which the other
        // leaves alone.
        int16_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4};
        PredictMvMedian(&f.ctx, partition, set.available, set, a, skip0, skip1);
        PredictMvMedianSse2(&f.ctx, partition, set.available, set, b, skip0, skip1);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "median, iteration " << iter;
        // a and b still hold the median results, which the assertion above has proved equal, so
        // untouched components again compare equal.
        PredictMvDirectional(&f.ctx, partition & 1, set.available, set, a);
        PredictMvDirectionalSse2(&f.ctx, partition & 1, set.available, set, b);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << "directional, iteration " << iter;
    }
}

// Whole macroblocks: the plain, SSE2 and row-engine reconstructions (and the P-slice pair for
// P classes) leave identical records.
TEST(MvReconKernel, FormsAgree) {
    const uint32_t seed = Seed();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    struct Type {
        uint8_t mbClass, mbType;
        uint16_t shape;
        uint32_t count;
        uint8_t pred;
    };
    // Class, type, shape, partition count and prediction code are drawn as one row, since the
    // count has to fit the shape: 16 for all 4x4, 2 for 16x8.
    static constexpr Type kTypes[] = {
        {kMbPSkip, 0, kShapeCode16x16, 1, kPredL0},
        {kMbP, 0, kShapeCode16x16, 1, kPredL0},
        {kMbP, 1, kShapeCode16x8, 2, kPredL0},
        {kMbP, 2, kShapeCode8x16, 2, kPredL0},
        {kMbP, 3, 0xE4, 9, kPredL0},
        {kMbP, 4, kShapeCodeAll4x4, 16, kPredL0},
        {kMbB, 1, kShapeCode16x16, 1, kPredBi},
        {kMbB, 8, kShapeCode8x16, 2, kPredL1},
        {kMbBSkip, 0, kShapeCodeAll8x8, 4, kPredDirect},
        {kMbB, 0, kShapeCodeAll4x4, 16, kPredDirect},
        {kMbB, kMbTypeB8x8, kShapeCodeAll8x8, 4, kPredBi},
    };
    alignas(16) PartitionRecord col[16];
    for (int iter = 0; iter < 3000; ++iter) {
        const Type& t = kTypes[rng() % std::size(kTypes)];
        MvFixture base;
        for (auto& c : col) {
            c = RandomRecord(rng);
            // Id 1 is what the fixture's map holds for index 0 of list 0.
            c.refPicIdL0 = 1;
        }
        col[0].shapeCode = kShapes[rng() % 7];
        test::TestPicture colPic(64, col);
        Picture* lists[34];
        for (auto& l : lists) l = colPic.get();
        base.ctx.refList0 = base.ctx.refList1 = lists;
        base.ctx.colPicture = colPic.get();
        // Both picture order counts come from 0 to 8, so the colocated picture lies before, after
        // or at the current one, and a distance of zero occurs too.
        base.ctx.currentPoc = static_cast<int32_t>(rng() % 9);
        colPic->poc = static_cast<int32_t>(rng() % 9);
        colPic->longTerm = static_cast<uint8_t>(rng() % 4 == 0);
        // Stays below the 64 entries of colPic's motion grid.
        base.ctx.mbAddr = rng() % 64;
        base.ps.numRefIdxL0ActiveMinus1 = static_cast<uint8_t>(rng() % 2);
        base.ps.numRefIdxL1ActiveMinus1 = static_cast<uint8_t>(rng() % 2);
        base.ps.directSpatialMvPred = static_cast<uint8_t>(rng() % 2);
        base.ps.direct8x8Inference = static_cast<uint8_t>(t.shape == kShapeCodeAll8x8);
        base.Current(t.mbClass, t.mbType, t.shape, t.count, RandomRecord(rng));
        for (uint32_t p = 0; p < t.count; ++p) {
            PartitionRecord r = RandomRecord(rng);
            // The last draw happens only for B8x8 rows, where each partition is direct about half
            // of the time, so one macroblock can mix direct and bi-predicted partitions.
            const bool direct = t.pred == kPredBi && t.mbType == kMbTypeB8x8 && rng() % 2;
            r.predCode = direct ? uint8_t{kPredDirect} : t.pred;
            if (r.predCode == kPredDirect) r.mvL0[0] = r.mvL0[1] = r.mvL1[0] = r.mvL1[1] = 0;
            // Needed because the assignment below replaces record 0 together with the shape that
            // Current stored there.
            r.shapeCode = p == 0 ? t.shape : 0;
            base.ps.parts[p] = r;
        }
        for (test::Nb n : {test::kLeft, test::kTop, test::kTopRight, test::kTopLeft}) {
            const uint32_t kind = rng() % 4;
            if (kind == 0) continue;
            if (kind == 1) {
                base.Intra(n);
                continue;
            }
            for (auto& r : base.lists[n]) r = RandomRecord(rng);
            base.lists[n][0].shapeCode = kShapes[rng() % 7];
            base.mbs[n].motion = base.lists[n];
            base.Link(n);
        }
        // Runs one form on its own copy of the input. Without the repointing the form would write
        // its results into `base`, and the next form would start from changed data. The returned
        // fixture's pointers refer to the local f, whose lifetime has ended, so callers may read
        // only its arrays and counters.
        auto run = [&](auto fn) {
            MvFixture f = base;
            f.ctx.mbInfo = &f.info;
            f.ctx.predState = &f.ps;
            f.ctx.curRecord = &f.mbs[test::kNbCount];
            f.mbs[test::kNbCount].motion = f.current;
            f.ctx.refIdxMap = f.refIds;
            for (int n = 0; n < test::kNbCount; ++n) {
                if (base.mbs[n].motion == &base.intra)
                    f.mbs[n].motion = &f.intra;
                else if (base.mbs[n].motion)
                    f.mbs[n].motion = f.lists[n];
            }
            // The distance from base.mbs gives the neighbour's slot, and the same slot is taken in
            // the copy; a missing neighbour stays null.
            auto relink = [&](MacroblockContextRecord* p) {
                return p ? &f.mbs[p - base.mbs] : nullptr;
            };
            f.ctx.nb.left = relink(base.ctx.nb.left);
            f.ctx.nb.top = relink(base.ctx.nb.top);
            f.ctx.nb.topRight = relink(base.ctx.nb.topRight);
            f.ctx.nb.topLeft = relink(base.ctx.nb.topLeft);
            const Status s = fn(&f.ctx);
            return std::make_pair(s, f);
        };
        // Static, so it carries data over from earlier iterations. The checks on it must come
        // after the fast run and cover no more than rowPartitionCount records.
        alignas(16) static DecoderMbRecord rec;
        const auto plain = run(DecodeMotionVectorsC);
        const auto sse2 = run(DecodeMotionVectorsSse2);
        const auto fast = run([](SliceMbContext* c) { return DecodeMotionVectorsFast(c, &rec); });
        for (const auto* other : {&sse2, &fast}) {
            ASSERT_EQ(plain.first, other->first) << "iteration " << iter;
            ASSERT_EQ(plain.second.ps.partCount, other->second.ps.partCount);
            // Compares all 16 records, including those past partCount, so a stray write beyond the
            // last partition fails as well.
            ASSERT_EQ(0, std::memcmp(plain.second.ps.parts, other->second.ps.parts,
                                     sizeof plain.second.ps.parts))
                << "iteration " << iter;
            ASSERT_EQ(0, std::memcmp(plain.second.current, other->second.current,
                                     sizeof plain.second.current));
        }
        ASSERT_EQ(rec.rowPartitionCount, plain.second.ps.partCount);
        ASSERT_EQ(0, std::memcmp(rec.rowPartitions, plain.second.ps.parts,
                                 rec.rowPartitionCount * sizeof(PartitionRecord)));
        // The P-slice forms are compared by status and by the current macroblock's motion list,
        // not by ps.parts.
        if (t.mbClass == kMbP || t.mbClass == kMbPSkip) {
            for (auto fn : {DecodeMotionVectorsPC, DecodeMotionVectorsPSse2}) {
                const auto p = run(fn);
                ASSERT_EQ(p.first, plain.first);
                ASSERT_EQ(0, std::memcmp(plain.second.current, p.second.current,
                                         sizeof plain.second.current))
                    << "iteration " << iter;
            }
        }
    }
}

}  // namespace
}  // namespace zx
