/*
 * Checks motion-vector prediction step by step: first which blocks are gathered as neighbours A, B
 * and C, then which predictor the median, directional and P-skip rules derive from them.
 * Hand-worked tables fix the expected values, and random runs then hold the SSE2 and fused forms
 * to the plain gathering and rules. The MBAFF tests add the rescaling and block choice between
 * field and frame macroblocks, and the last test covers the block remapping tables. In most tests
 * a fixture is filled, its neighbours are linked, a set is gathered or written by hand, and a
 * predictor runs on that set.
 */
#include "inter/mv_pred.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "mv_fixture.h"

namespace zx {
namespace {

using test::MvFixture;
using test::Rec;

// Neighbour macroblocks are split into 4x4 partitions whose list-0 x component is
// 100 * (neighbour + 1) + block, so that an entry tells where it was taken from.
constexpr int16_t Base(test::Nb n) { return static_cast<int16_t>(100 * (n + 1)); }
// For example, block 10 of the top macroblock is 200 + 10 = 210. The largest tag, block 15 of
// kLeftOther, is 515, so neighbour tags never reach the range that starts at kCur.
constexpr int16_t FromMb(test::Nb n, int block) { return static_cast<int16_t>(Base(n) + block); }
constexpr int16_t kCur = 1000;  // current partition q holds x = kCur + q
// Works as a marker because the smallest real tag is 100, block 0 of the left macroblock.
constexpr int16_t kNone = 0;    // not-available entry

// One neighbour search: the partition and width asked for, and the tags expected in the three
// entries. availC is separate because entry C can carry D's vector while its flag is 0, so the tag
// alone does not tell the flag.
struct GatherCase {
    const char* name;
    uint16_t shape;
    uint32_t count;
    uint32_t partition;
    uint32_t width;
    bool topRight;
    int16_t a, b, c;  // expected list-0 x of entries A, B, C
    uint32_t availC;
};

class GatherTable : public testing::TestWithParam<GatherCase> {};

// Each possible source block gets its own x value, so a wrong block shows up as a wrong number
// that also names the block really used.
TEST_P(GatherTable, FindsNeighbourBlocks) {
    const GatherCase& g = GetParam();
    MvFixture f;
    f.Current(kMbP, 0, g.shape, g.count, Rec(0, 0, 0));
    // Run after Current, which gives all 16 partitions the same record and would wipe out these
    // tags.
    for (uint32_t q = 0; q < 16; ++q) f.ps.parts[q].mvL0[0] = static_cast<int16_t>(kCur + q);
    f.ps.parts[0].shapeCode = g.shape;
    for (test::Nb n : {test::kLeft, test::kTop, test::kTopLeft}) f.Split4x4(n, Base(n));
    if (g.topRight) f.Split4x4(test::kTopRight, Base(test::kTopRight));
    // Left uninitialised, so the gathering itself has to write each entry and flag checked below.
    MvNeighbourSet set;
    GatherMvNeighbours(&f.ctx, g.partition, g.width, &set);
    EXPECT_EQ(set.entry[0].mvL0[0], g.a);
    EXPECT_EQ(set.entry[1].mvL0[0], g.b);
    EXPECT_EQ(set.entry[2].mvL0[0], g.c);
    EXPECT_EQ(set.available[0], g.a != kNone ? 1u : 0u);
    EXPECT_EQ(set.available[1], g.b != kNone ? 1u : 0u);
    // With C missing and D in its place, entry C holds a real tag but this flag must be 0; the
    // median's A-only rule depends on that.
    EXPECT_EQ(set.available[2], g.availC);
}

using test::kLeft;
using test::kTop;
using test::kTopLeft;
using test::kTopRight;

// Blocks are numbered in 8x8 groups: 5 is the top right 4x4 block, 10 the bottom left, 15 the
// bottom right. For 4x4 partition 3, C would be block 4, which is decoded later, so D (block 0) is
// used with flag 0; partition 9 finds C in block 6, already decoded. In the last case the shape is
// 8x8 but the width is 16, so C is sought beyond the right edge of the macroblock. That neighbour
// is missing, and D, top-left block 15 with tag 415, takes its place.
INSTANTIATE_TEST_SUITE_P(
    Mv, GatherTable,
    testing::Values(GatherCase{"whole", kShapeCode16x16, 1, 0, 16, true, FromMb(kLeft, 5),
                               FromMb(kTop, 10), FromMb(kTopRight, 10), 1},
                    GatherCase{"whole_c_missing_takes_d", kShapeCode16x16, 1, 0, 16, false,
                               FromMb(kLeft, 5), FromMb(kTop, 10), FromMb(kTopLeft, 15), 0},
                    GatherCase{"8x16_right", kShapeCode8x16, 2, 1, 8, true, kCur + 0,
                               FromMb(kTop, 14), FromMb(kTopRight, 10), 1},
                    GatherCase{"8x16_right_at_picture_edge", kShapeCode8x16, 2, 1, 8, false,
                               kCur + 0, FromMb(kTop, 14), FromMb(kTop, 11), 0},
                    GatherCase{"16x8_lower", kShapeCode16x8, 2, 1, 16, true, FromMb(kLeft, 13),
                               kCur + 0, FromMb(kLeft, 7), 0},
                    GatherCase{"8x8_bottom_right", kShapeCodeAll8x8, 4, 3, 8, true, kCur + 2,
                               kCur + 1, kCur + 0, 0},
                    GatherCase{"8x8_top_right", kShapeCodeAll8x8, 4, 1, 8, true, kCur + 0,
                               FromMb(kTop, 14), FromMb(kTopRight, 10), 1},
                    GatherCase{"4x4_c_decoded_later", kShapeCodeAll4x4, 16, 3, 4, true, kCur + 2,
                               kCur + 1, kCur + 0, 0},
                    GatherCase{"4x4_c_decoded_earlier", kShapeCodeAll4x4, 16, 9, 4, true, kCur + 8,
                               kCur + 3, kCur + 6, 1},
                    GatherCase{"direct_width_16_from_8x8", kShapeCodeAll8x8, 4, 0, 16, false,
                               FromMb(kLeft, 5), FromMb(kTop, 10), FromMb(kTopLeft, 15), 0}),
    [](const testing::TestParamInfo<GatherCase>& i) { return std::string(i.param.name); });

// With nothing linked, all three flags must be 0 and both lists must read as unused. After that
// the same set is gathered again, so stale entries from the first call would be noticed.
TEST(GatherMvNeighbours, MissingAndIntraNeighbours) {
    MvFixture f;
    f.Current(kMbP, 0, kShapeCode16x16, 1, Rec(0, 0, 0));
    MvNeighbourSet set;
    GatherMvNeighbours(&f.ctx, 0, 16, &set);
    for (int e = 0; e < 3; ++e) {
        EXPECT_EQ(set.available[e], 0u);
        EXPECT_EQ(set.entry[e].refIdxL0, kRefIdxUnused);
        EXPECT_EQ(set.entry[e].refIdxL1, kRefIdxUnused);
    }
    // An intra neighbour is available with index 32; a record without motion is not.
    f.Intra(kLeft);
    // Linked but without motion: the neighbour pointer is set, and the entry must still come out
    // as not available.
    f.mbs[kTop].motion = nullptr;
    f.Link(kTop);
    GatherMvNeighbours(&f.ctx, 0, 16, &set);
    EXPECT_EQ(set.available[0], 1u);
    EXPECT_EQ(set.entry[0].refIdxL0, kRefIdxUnused);
    EXPECT_EQ(set.available[1], 0u);
}

// One predictor case: the current partition's shape and list-0 index, the three neighbour entries
// with their flags, and the expected vector. The flags are given apart from the entries so that an
// entry can hold data and still be unavailable.
struct PredictCase {
    const char* name;
    uint16_t shape;
    uint32_t partition;
    uint8_t ref;
    PartitionRecord a, b, c;
    uint32_t avail[3];
    int16_t x, y;  // expected list-0 predictor
};

class PredictTable : public testing::TestWithParam<PredictCase> {};

// Calls only the directional form, which takes one neighbour's vector for a matching 16x8 or 8x16
// partition and otherwise gives the median result. The 16x16 rows therefore test the median rules
// through the same entry point.
TEST_P(PredictTable, DirectionalThenMedian) {
    const PredictCase& t = GetParam();
    MvFixture f;
    f.Current(kMbP, 0, t.shape, 2, Rec(0, 0, t.ref));
    f.ps.parts[0].shapeCode = t.shape;
    alignas(16) MvNeighbourSet set{{t.a, t.b, t.c}, {t.avail[0], t.avail[1], t.avail[2]}};
    for (auto fn : {PredictMvDirectional, PredictMvDirectionalSse2}) {
        // The 7s mark what was not written: components 2 and 3 belong to list 1 and must survive.
        int16_t out[4] = {7, 7, 7, 7};
        fn(&f.ctx, t.partition, set.available, set, out);
        EXPECT_EQ(out[0], t.x);
        EXPECT_EQ(out[1], t.y);
        EXPECT_EQ(out[2], 7) << "list 1 is not predicted for P classes";
    }
}

// An entry without a reference, used together with flag 0 for neighbours that are missing.
const PartitionRecord kOff = Rec(0, 0, kRefIdxUnused);

// With no index equal to the current one, the median is taken per component: x of -3, 5, 1 gives 1
// and y of 7, -2, 1 gives 1. If exactly one neighbour matches, its vector is used whole, so index
// 2 picks B's (5, -2). If only A is available, it wins whatever its index. In 8x16_right_c_differs
// the directional rule fails because C has index 1, and the medians of 9, 1, 2 and 9, 1, 5 give
// (2, 5).
INSTANTIATE_TEST_SUITE_P(
    Mv, PredictTable,
    testing::Values(
        PredictCase{"corner_all_missing", kShapeCode16x16, 0, 0, kOff, kOff, kOff, {0, 0, 0}, 0, 0},
        PredictCase{
            "a_only_any_ref", kShapeCode16x16, 0, 0, Rec(5, 6, 3), kOff, kOff, {1, 0, 0}, 5, 6},
        PredictCase{"median_mixed_signs",
                    kShapeCode16x16,
                    0,
                    0,
                    Rec(-3, 7, 1),
                    Rec(5, -2, 1),
                    Rec(1, 1, 1),
                    {1, 1, 1},
                    1,
                    1},
        PredictCase{"single_match",
                    kShapeCode16x16,
                    0,
                    2,
                    Rec(-3, 7, 1),
                    Rec(5, -2, 2),
                    Rec(1, 1, 1),
                    {1, 1, 1},
                    5,
                    -2},
        PredictCase{"two_matches_median",
                    kShapeCode16x16,
                    0,
                    1,
                    Rec(-3, 7, 1),
                    Rec(5, -2, 2),
                    Rec(1, 1, 1),
                    {1, 1, 1},
                    1,
                    1},
        PredictCase{"8x16_left_takes_a",
                    kShapeCode8x16,
                    0,
                    0,
                    Rec(9, 9, 0),
                    Rec(1, 1, 0),
                    Rec(2, 2, 0),
                    {1, 1, 1},
                    9,
                    9},
        PredictCase{"8x16_right_takes_c",
                    kShapeCode8x16,
                    1,
                    0,
                    Rec(9, 9, 0),
                    Rec(1, 1, 0),
                    Rec(2, 2, 0),
                    {1, 1, 1},
                    2,
                    2},
        PredictCase{"8x16_right_c_differs",
                    kShapeCode8x16,
                    1,
                    0,
                    Rec(9, 9, 0),
                    Rec(1, 1, 0),
                    Rec(2, 5, 1),
                    {1, 1, 1},
                    2,
                    5},
        PredictCase{"16x8_top_takes_b",
                    kShapeCode16x8,
                    0,
                    0,
                    Rec(9, 9, 0),
                    Rec(1, 1, 0),
                    Rec(2, 2, 0),
                    {1, 1, 1},
                    1,
                    1},
        PredictCase{"16x8_bottom_takes_a",
                    kShapeCode16x8,
                    1,
                    0,
                    Rec(9, 9, 0),
                    Rec(1, 1, 0),
                    Rec(2, 2, 0),
                    {1, 1, 1},
                    9,
                    9},
        PredictCase{"d_in_place_of_c_is_not_c",
                    kShapeCode16x16,
                    0,
                    5,
                    Rec(4, 4, 1),
                    kOff,
                    Rec(8, 8, 5),
                    {1, 0, 0},
                    4,
                    4},
        PredictCase{"median_extremes",
                    kShapeCode16x16,
                    0,
                    0,
                    Rec(-32768, 32767, 1),
                    Rec(32767, -32768, 1),
                    Rec(0, 0, 1),
                    {1, 1, 1},
                    0,
                    0}),
    [](const testing::TestParamInfo<PredictCase>& i) { return std::string(i.param.name); });

// Gives the two lists different vectors and indices, so that a mix-up of lists or of skip flags
// changes the result.
TEST(PredictMvMedian, ListsAndSkipFlags) {
    MvFixture f;
    f.Current(kMbB, 1, kShapeCode16x16, 1, Rec(0, 0, 0, 0, 0, 1, kPredBi));
    alignas(16) MvNeighbourSet set{
        {Rec(1, 1, 0, 10, 10, 1), Rec(2, 2, 1, 20, 20, 0), Rec(3, 3, 1, 30, 30, 0)}, {1, 1, 1}};
    for (auto fn : {PredictMvMedian, PredictMvMedianSse2}) {
        int16_t out[4] = {7, 7, 7, 7};
        fn(&f.ctx, 0, set.available, set, out, 0, 0);
        EXPECT_EQ(out[0], 1);   // only A has refIdxL0 0
        EXPECT_EQ(out[2], 10);  // only A has refIdxL1 1
        int16_t skipped[4] = {7, 7, 7, 7};
        // Skipping list 0 must leave its components at 7 while list 1 is still predicted.
        fn(&f.ctx, 0, set.available, set, skipped, 1, 0);
        EXPECT_EQ(skipped[0], 7);
        EXPECT_EQ(skipped[2], 10);
        // P classes leave list 1 alone, except in the A-only case.
        f.info.mbClass = kMbP;
        int16_t p[4] = {7, 7, 7, 7};
        fn(&f.ctx, 0, set.available, set, p, 0, 0);
        EXPECT_EQ(p[2], 7);
        // Works on a copy, because the next function in the loop needs the original flags. p is
        // not reset, so the 10 expected in p[2] can only come from this call.
        alignas(16) MvNeighbourSet aOnly = set;
        aOnly.available[1] = aOnly.available[2] = 0;
        fn(&f.ctx, 0, aOnly.available, aOnly, p, 0, 0);
        EXPECT_EQ(p[0], 1);
        EXPECT_EQ(p[2], 10);
        // Puts the class back, or the next function would start as a P class and fail the list-1
        // check above.
        f.info.mbClass = kMbB;
    }
}

// The SSE2 median and directional forms select by masks where the plain forms branch: both
// must agree on every mix of matching indices (few values, so that single and multiple matches are
// frequent), availability, extreme vectors, classes and skip flags.
TEST(PredictMvSse2, MatchesPlainOnRandomSets) {
    // The seed is fixed and the output of mt19937 is set by the C++ standard, so each run walks
    // through the same generator sequence.
    std::mt19937 rng(2027);
    auto bit = [&] { return static_cast<uint32_t>(rng() & 1); };
    const uint8_t refs[] = {0, 1, 2, kRefIdxUnused};
    const int16_t extremes[] = {-32768, 32767, 0, -1};
    // One value in eight is an extreme. The others lie in -32 to 31: the unsigned subtraction
    // wraps, and the cast to 16 bits brings it back, so remainder 0 becomes -32.
    auto mv = [&] {
        return (rng() & 7) == 0 ? extremes[rng() & 3] : static_cast<int16_t>(rng() % 64 - 32);
    };
    // The order in which arguments are evaluated is unspecified, so the records may differ between
    // compilers. Both forms still get the same set.
    auto rec = [&] { return Rec(mv(), mv(), refs[rng() & 3], mv(), mv(), refs[rng() & 3]); };
    MvFixture f;
    for (int i = 0; i < 20000; ++i) {
        f.Current((rng() & 1) ? kMbB : kMbP, 1, kShapeCode16x16, 1, rec());
        alignas(16) MvNeighbourSet set{{rec(), rec(), rec()}, {bit(), bit(), bit()}};
        const uint8_t skipL0 = (rng() & 3) == 0, skipL1 = (rng() & 3) == 0;
        int16_t plain[4], sse2[4];
        // One draw is stored in both arrays, so a component that neither form writes stays equal,
        // and one that only a single form writes most likely differs.
        for (int k = 0; k < 4; ++k) plain[k] = sse2[k] = mv();
        PredictMvMedian(&f.ctx, 0, set.available, set, plain, skipL0, skipL1);
        PredictMvMedianSse2(&f.ctx, 0, set.available, set, sse2, skipL0, skipL1);
        ASSERT_EQ(std::memcmp(plain, sse2, sizeof plain), 0) << "median, case " << i;
        // The directional form on the two-partition shapes, and one its rules do not name.
        const uint16_t shape =
            std::array{kShapeCode16x8, kShapeCode8x16, kShapeCodeAll8x8}[rng() % 3];
        f.ps.parts[0].shapeCode = shape;
        const uint32_t partition = rng() & 1;
        f.ps.parts[partition] = rec();
        // Needed when partition is 0: the record just stored has shapeCode 0 and has replaced the
        // shape.
        f.ps.parts[0].shapeCode = shape;
        // Fresh starting values again, so that the directional comparison does not rest on the
        // median results.
        for (int k = 0; k < 4; ++k) plain[k] = sse2[k] = mv();
        PredictMvDirectional(&f.ctx, partition, set.available, set, plain);
        PredictMvDirectionalSse2(&f.ctx, partition, set.available, set, sse2);
        ASSERT_EQ(std::memcmp(plain, sse2, sizeof plain), 0) << "directional, case " << i;
    }
}

// The fused paths (16x16; 16x8 and 8x16) against the gathering and the rules they stand for,
// over random neighbourhoods: missing, intra, whole and split neighbours, P and B classes.
TEST(PredictMvFused, MatchesGatherThenRules) {
    // The fused functions take no neighbour set; they look at the context directly. Each
    // neighbourhood is therefore gathered separately, and the separate rules applied to it give
    // the expected vector.
    std::mt19937 rng(77);
    const uint8_t refs[] = {0, 1, kRefIdxUnused};
    // Three draws in four lie in -4 to 4, so that zero vectors, which the P-skip rule looks for,
    // turn up often.
    auto mv = [&] { return static_cast<int16_t>((rng() & 3) ? rng() % 9 - 4 : rng() % 64 - 32); };
    auto rec = [&] { return Rec(mv(), mv(), refs[rng() % 3], mv(), mv(), refs[rng() % 3]); };
    for (int i = 0; i < 5000; ++i) {
        MvFixture f;
        for (test::Nb n : {test::kLeft, test::kTop, test::kTopRight, test::kTopLeft}) {
            switch (rng() % 4) {
                case 0:
                    break;  // not available
                case 1:
                    f.Intra(n);
                    break;
                case 2:
                    f.Whole(n, rec());
                    break;
                default:
                    // Filled by hand instead of with Split4x4, which would give all 16 blocks one
                    // reference index and related vectors.
                    for (auto& r : f.lists[n]) r = rec();
                    f.lists[n][0].shapeCode = kShapeCodeAll4x4;
                    f.mbs[n].motion = f.lists[n];
                    f.Link(n);
                    break;
            }
        }
        const uint8_t mbClass = std::array{kMbP, kMbPSkip, kMbB, kMbBSkip}[rng() % 4];
        f.Current(mbClass, 0, kShapeCode16x16, 1, rec());
        const bool pSkip = mbClass == kMbPSkip;
        alignas(16) MvNeighbourSet set;
        GatherMvNeighbours(&f.ctx, 0, 16, &set);
        // Starts at zero because that is the P-skip result when PSkipPredictsZero holds; the
        // median call is then left out and the zeros stand as the expected vector.
        int16_t expected[4] = {0, 0, 0, 0}, got[4] = {0, 0, 0, 0};
        if (!(pSkip && PSkipPredictsZero(set)))
            PredictMvMedian(&f.ctx, 0, set.available, set, expected, 0, 0);
        PredictMvWholeMbSse2(&f.ctx, pSkip, got);
        ASSERT_EQ(std::memcmp(expected, got, sizeof got), 0) << "16x16, case " << i;
        // The two-partition shapes, each partition, over the same neighbourhood.
        const uint16_t shape = (rng() & 1) ? kShapeCode16x8 : kShapeCode8x16;
        const bool bClass = mbClass == kMbB || mbClass == kMbBSkip;
        // Skipped macroblocks are turned into their plain class here, because these shapes have
        // two partitions.
        f.Current(bClass ? kMbB : kMbP, 0, shape, 2, rec());
        // Partition 1 gets its own reference indices. Partition 0's record then serves as its
        // neighbour A for 8x16 or B for 16x8.
        f.ps.parts[1] = rec();
        for (uint32_t part = 0; part < 2; ++part) {
            // The width has to match the shape, 8 for 8x16 and 16 for 16x8, since it decides where
            // C is looked for.
            GatherMvNeighbours(&f.ctx, part, PartitionShapeTable[shape].size[part][0], &set);
            int16_t want[4] = {5, 5, 5, 5}, have[4] = {5, 5, 5, 5};
            PredictMvDirectionalSse2(&f.ctx, part, set.available, set, want);
            PredictMvTwoPartitionsSse2(&f.ctx, part, have);
            ASSERT_EQ(std::memcmp(want, have, sizeof have), 0)
                << (shape == kShapeCode16x8 ? "16x8" : "8x16") << " partition " << part << ", case "
                << i;
        }
    }
}

// A P-skip vector is zero if A or B is missing, or if either one has index 0 with a zero vector.
// An intra neighbour is available but has no index 0, so two of them do not give zero, and neither
// does a zero vector with index 1.
TEST(PSkipPredictsZero, Rules) {
    const PartitionRecord moving = Rec(4, -2, 0);
    const PartitionRecord still = Rec(0, 0, 0);
    const PartitionRecord intra = Rec(0, 0, kRefIdxUnused);
    struct Case {
        PartitionRecord a, b;
        uint32_t availA, availB;
        bool zero;
    } cases[] = {
        {kOff, kOff, 0, 0, true},
        {kOff, moving, 0, 1, true},
        {still, moving, 1, 1, true},
        {moving, still, 1, 1, true},
        {intra, intra, 1, 1, false},
        {moving, moving, 1, 1, false},
        {Rec(0, 0, 1), moving, 1, 1, false},
    };
    for (const Case& c : cases) {
        // Entry C is the same unavailable record in every case; only A and B are varied.
        MvNeighbourSet set{{c.a, c.b, kOff}, {c.availA, c.availB, 0}};
        EXPECT_EQ(PSkipPredictsZero(set), c.zero);
    }
}

// MBAFF: entries of a macroblock coded the other way are rescaled (8-214 to 8-217) and the left
// pair's pairing picks the macroblock and block.
TEST(GatherMvNeighboursMbaff, FieldNextToFramePair) {
    MvFixture f;
    // In this test the current macroblock is field coded and the left pair frame coded, so
    // vertical components are halved and reference indices doubled.
    f.ctx.fieldMode = 2;
    f.ctx.mbAddr = 4;
    f.Current(kMbP, 1, kShapeCode16x8, 2, Rec(0, 0, 0));
    f.Whole(kLeft, Rec(6, -3, 1));
    f.Whole(test::kLeftOther, Rec(8, 3, 0));
    f.Whole(kTop, Rec(1, -5, kRefIdxUnused, 2, 7, 3), 1);  // field: unchanged
    MvNeighbourSet set;
    GatherMvNeighboursMbaff(&f.ctx, 0, 16, &set);
    // Halving rounds towards zero: -3 becomes -1, not -2.
    EXPECT_EQ(set.entry[0].mvL0[1], -1);
    EXPECT_EQ(set.entry[0].refIdxL0, 2);
    // The unused index has to stay as it is; doubling it would turn it into something that no
    // longer reads as unused.
    EXPECT_EQ(set.entry[0].refIdxL1, kRefIdxUnused);
    EXPECT_EQ(set.entry[1].mvL0[1], -5);
    EXPECT_EQ(set.entry[1].refIdxL1, 3);
    // The lower 16x8 partition takes A from the other macroblock of the left pair.
    GatherMvNeighboursMbaff(&f.ctx, 1, 16, &set);
    EXPECT_EQ(set.entry[0].mvL0[0], 8);
    // 3 halves to 1, and index 0 stays 0 when doubled, so it is the x value of 8 above that shows
    // which macroblock was read.
    EXPECT_EQ(set.entry[0].mvL0[1], 1);
    EXPECT_EQ(set.entry[0].refIdxL0, 0);
}

TEST(GatherMvNeighboursMbaff, FrameNextToFieldPair) {
    MvFixture f;
    // The reverse direction: a frame macroblock beside a field pair doubles the vertical component
    // and halves the index. kLeft stands for the top field macroblock and kLeftOther for the
    // bottom one, at both addresses used here.
    f.ctx.fieldMode = 1;
    f.ctx.mbAddr = 4;
    f.Current(kMbP, 1, kShapeCode16x8, 2, Rec(0, 0, 0));
    f.Split4x4(kLeft, Base(kLeft), 3, 1);
    f.Split4x4(test::kLeftOther, Base(test::kLeftOther), 3, 1);
    f.Whole(kTopLeft, Rec(0, 0, 0), 1);
    MvNeighbourSet set;
    GatherMvNeighboursMbaff(&f.ctx, 0, 16, &set);
    EXPECT_EQ(set.entry[0].mvL0[0], FromMb(kLeft, 5));
    // Block 5 holds (105, -105), so y becomes -210 and index 3 becomes 1.
    EXPECT_EQ(set.entry[0].mvL0[1], -2 * FromMb(kLeft, 5));
    EXPECT_EQ(set.entry[0].refIdxL0, 1);
    // Top MB: block 8's A is row 7 of the top field (block 7), D row 7 of the bottom field (5).
    GatherMvNeighboursMbaff(&f.ctx, 1, 16, &set);
    EXPECT_EQ(set.entry[0].mvL0[0], FromMb(kLeft, 7));
    EXPECT_EQ(set.entry[2].mvL0[0], FromMb(test::kLeftOther, 5));
    // The entry holds D's vector, yet the flag stays 0 because C itself is not available.
    EXPECT_EQ(set.available[2], 0u);
    // Bottom MB: A of block 8 is block 15, D block 13 of the bottom field macroblock.
    f.ctx.mbAddr = 5;
    GatherMvNeighboursMbaff(&f.ctx, 1, 16, &set);
    // Row 8 of the lower macroblock is row 24 of the pair. It is even, so it lies in the top field
    // at row 12, which is block 15. D is one row higher, at row 23: odd, so bottom field row 11,
    // which is block 13.
    EXPECT_EQ(set.entry[0].mvL0[0], FromMb(kLeft, 15));
    EXPECT_EQ(set.entry[2].mvL0[0], FromMb(test::kLeftOther, 13));
    // y = -3 with reference index 3 enters as y = -6, reference index 1.
    f.Whole(kLeft, Rec(0, -3, 3), 1);
    GatherMvNeighboursMbaff(&f.ctx, 0, 16, &set);
    EXPECT_EQ(set.entry[0].mvL0[1], -6);
    EXPECT_EQ(set.entry[0].refIdxL0, 1);
}

// If the current macroblock and its neighbours are all field coded, nothing may be rescaled and
// the MBAFF gathering has to equal the plain one. Index 1 and the non-zero y values would reveal a
// stray halving or doubling.
TEST(GatherMvNeighboursMbaff, SameKindMatchesPlainGathering) {
    MvFixture f;
    f.ctx.fieldMode = 2;
    f.Current(kMbP, 3, kShapeCodeAll4x4, 16, Rec(0, 0, 0));
    for (test::Nb n : {kLeft, kTop, kTopRight, kTopLeft}) f.Split4x4(n, Base(n), 1, 1);
    for (uint32_t p = 0; p < 16; ++p) {
        // Both sets start zeroed because memcmp also reads bytes that the gathering may not write.
        MvNeighbourSet a{};
        MvNeighbourSet b{};
        GatherMvNeighbours(&f.ctx, p, 4, &a);
        GatherMvNeighboursMbaff(&f.ctx, p, 4, &b);
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a)) << "partition " << p;
    }
}

// The fixed pairs pin down exact block numbers. The loop checks only the vertical offset for all
// 16 blocks, so an error in the column alone would have to show in the pairs.
TEST(BlockRemap, Tables) {
    EXPECT_EQ(RemapBlockFieldToFrame(2), 8);
    EXPECT_EQ(RemapBlockFieldToFrame(16), 2);
    // Flag 0 returns the block unchanged.
    EXPECT_EQ(RemapBlockFieldToFrameByFlag(2, 0), 2);
    EXPECT_EQ(RemapBlockFieldToFrameByFlag(1, 2), 8);
    EXPECT_EQ(RemapBlockFrameToField(0, 8), 2);
    EXPECT_EQ(RemapBlockFrameToField(3, 8), 10);
    EXPECT_EQ(BlockOffsetYOf(10), 12);
    for (int b = 0; b < 16; ++b) {
        const int y = BlockOffsetYOf(b);
        // Rows are doubled modulo the macroblock height: block 10 starts at y = 12, and 24 % 16 is
        // 8. Adding 16 to the block number selects the row four lines further down, which is 12
        // for the same block.
        EXPECT_EQ(BlockOffsetYOf(RemapBlockFieldToFrame(b)), (2 * y) % 16);
        EXPECT_EQ(BlockOffsetYOf(RemapBlockFieldToFrame(16 + b)), (2 * y + 4) % 16);
        // Here the result falls in the lower half: integer division sends offsets 0 and 4 to row
        // 8, and offsets 8 and 12 to row 12.
        EXPECT_EQ(BlockOffsetYOf(RemapBlockFrameToField(1, b)), 8 + 4 * (y / 8));
    }
}

}  // namespace
}  // namespace zx
