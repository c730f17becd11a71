/*
 * Checks motion vector reconstruction by running the same small macroblocks through several
 * interchangeable decoder forms. Each test builds a fixture, writes the coded partitions with
 * Current and the neighbouring macroblocks with Whole, calls a form, then reads the rewritten
 * partitions back. A record given to Current holds vector differences on entry and final vectors
 * afterwards. Neighbours that a test does not set count as unavailable, which selects the
 * prediction rule under test.
 */
#include "inter/mv_recon.h"

#include <gtest/gtest.h>

#include "base/row_records.h"
#include "mv_fixture.h"

namespace zx {
namespace {

using test::ExpectMv;
using test::kLeft;
using test::kTop;
using test::kTopLeft;
using test::kTopRight;
using test::MvFixture;
using test::Rec;

using DecodeFn = Status (*)(SliceMbContext*);
// Adapts the fast form to DecodeFn by supplying the extra record it writes. The record is static,
// so it keeps its contents between calls; tests that go through this adapter look only at the
// fixture.
Status DecodeFast(SliceMbContext* ctx) {
    alignas(16) static DecoderMbRecord rec;
    return DecodeMotionVectorsFast(ctx, &rec);
}

// These forms accept both P and B macroblocks. The two extra entries of kPForms answer kGeneral
// for a B macroblock, so tests with B content must loop over this list.
constexpr DecodeFn kAllForms[] = {DecodeMotionVectorsC, DecodeMotionVectorsSse2, DecodeFast};
constexpr DecodeFn kPForms[] = {DecodeMotionVectorsC, DecodeMotionVectorsSse2, DecodeFast,
                                DecodeMotionVectorsPC, DecodeMotionVectorsPSse2};

// When left or top is false the matching record is ignored and that neighbour stays unavailable; c
// is set in every case.
struct PSkipCase {
    const char* name;
    bool left, top;
    PartitionRecord a, b, c;  // c is the top-right neighbour
    int x, y;
};

class PSkipTable : public testing::TestWithParam<PSkipCase> {};

TEST_P(PSkipTable, Vector) {
    const PSkipCase& t = GetParam();
    for (DecodeFn fn : kPForms) {
        MvFixture f;
        f.ps.numRefIdxL0ActiveMinus1 = 2;
        f.Current(kMbPSkip, 0, kShapeCode16x16, 1, Rec(0, 0, 0));
        if (t.left) f.Whole(kLeft, t.a);
        if (t.top) f.Whole(kTop, t.b);
        f.Whole(kTopRight, t.c);
        ASSERT_EQ(fn(&f.ctx), Status::kOk);
        const PartitionRecord& r = f.ps.parts[0];
        ExpectMv(r.mvL0, t.x, t.y);
        EXPECT_EQ(r.refIdxL0, 0);
        EXPECT_EQ(r.refIdxL1, kRefIdxUnused);
        // In these fixtures list 0 index 0 maps to picture id 1 and list 1 index 0 to 101, while 0
        // marks a list that is not used.
        EXPECT_EQ(r.refPicIdL0, 1);
        EXPECT_EQ(r.refPicIdL1, 0);
        // The result must also reach the current macroblock's own records, byte for byte, not just
        // the partition list.
        EXPECT_EQ(0, std::memcmp(&f.current[0], &r, sizeof r));
    }
}

// An available neighbour without a reference. It differs from a missing one: a missing left or top
// forces the skip vector to zero, this one does not.
const PartitionRecord kIntraRec = Rec(0, 0, kRefIdxUnused);

// The first three cases give zero although C moves by (9, 9): a neighbour is missing, or the left
// one is still with index 0. With two intra neighbours only C matches index 0, so its vector is
// taken whole; a plain median of 0, 0 and 9 would give 0. The last case is a true median: 1, 3, 5
// gives 3 and 2, 4, -6 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Mv, PSkipTable,
    testing::Values(PSkipCase{"top_left_of_picture", false, false, {}, {}, Rec(9, 9, 0), 0, 0},
                    PSkipCase{"left_edge", false, true, {}, Rec(5, 5, 0), Rec(9, 9, 0), 0, 0},
                    PSkipCase{"left_still_top_moving", true, true, Rec(0, 0, 0), Rec(5, 5, 0),
                              Rec(9, 9, 0), 0, 0},
                    PSkipCase{"intra_neighbours_run_median", true, true, kIntraRec, kIntraRec,
                              Rec(9, -9, 0), 9, -9},
                    PSkipCase{"moving_neighbours_median", true, true, Rec(1, 2, 0), Rec(3, 4, 0),
                              Rec(5, -6, 0), 3, 2}),
    [](const testing::TestParamInfo<PSkipCase>& i) { return std::string(i.param.name); });

TEST(DecodeMotionVectors, ReferenceIndexInference) {
    for (DecodeFn fn : kPForms) {
        // One active reference: the index is not coded and becomes 0 in every partition.
        MvFixture f;
        f.Current(kMbP, kMbTypeP8x8, kShapeCodeAll8x8, 4, Rec(1, 1, 5));
        ASSERT_EQ(fn(&f.ctx), Status::kOk);
        for (int p = 0; p < 4; ++p) EXPECT_EQ(f.current[p].refIdxL0, 0);
        // P_8x8ref0 with several active references.
        MvFixture g;
        g.ps.numRefIdxL0ActiveMinus1 = 3;
        // The record carries index 2, which is valid with four active references, so only the
        // macroblock type can turn it into 0.
        g.Current(kMbP, kMbTypeP8x8Ref0, kShapeCodeAll8x8, 4, Rec(1, 1, 2));
        ASSERT_EQ(fn(&g.ctx), Status::kOk);
        for (int p = 0; p < 4; ++p) EXPECT_EQ(g.current[p].refIdxL0, 0);
    }
    // An MBAFF field macroblock keeps its coded field index; the picture id is that of the
    // frame at index / 2.
    MvFixture f;
    f.ctx.fieldMode = 2;
    f.Current(kMbP, 0, kShapeCode16x16, 1, Rec(0, 0, 3));
    ASSERT_EQ(DecodeMotionVectorsC(&f.ctx), Status::kOk);
    EXPECT_EQ(f.current[0].refIdxL0, 3);
    // Index 3 belongs to frame 3 / 2 = 1, whose id is 2.
    EXPECT_EQ(f.current[0].refPicIdL0, 2);
}

TEST(DecodeMotionVectors, VectorWrapsAt16Bits) {
    for (DecodeFn fn : kPForms) {
        MvFixture f;
        f.Current(kMbP, 0, kShapeCode16x16, 1, Rec(1, -1, 0));
        f.Whole(kLeft, Rec(32767, -32768, 4));  // the A-only rule takes it whatever its index
        ASSERT_EQ(fn(&f.ctx), Status::kOk);
        // 32767 + 1 wraps to -32768 and -32768 - 1 wraps to 32767; a saturating add would leave
        // both components unchanged.
        ExpectMv(f.current[0].mvL0, -32768, 32767);
    }
}

TEST(DecodeMotionVectors, PartitionsSeeEarlierFinalVectors) {
    for (DecodeFn fn : kPForms) {
        MvFixture f;
        f.ps.numRefIdxL0ActiveMinus1 = 1;
        // 8x16: partition 0 predicts from A, partition 1 from C (the top-right macroblock).
        f.Current(kMbP, 2, kShapeCode8x16, 2, Rec(1, 0, 0));
        f.Whole(kLeft, Rec(10, 10, 0));
        // Index 1 differs from the current index 0, so the top neighbour never supplies the
        // prediction here.
        f.Whole(kTop, Rec(20, 20, 1));
        f.Whole(kTopRight, Rec(30, 30, 0));
        ASSERT_EQ(fn(&f.ctx), Status::kOk);
        ExpectMv(f.current[0].mvL0, 11, 10);
        ExpectMv(f.current[1].mvL0, 31, 30);
        // Without the top-right macroblock partition 1 matches only partition 0 (as A).
        MvFixture g;
        g.ps.numRefIdxL0ActiveMinus1 = 1;
        g.Current(kMbP, 2, kShapeCode8x16, 2, Rec(1, 0, 0));
        g.Whole(kLeft, Rec(10, 10, 0));
        g.Whole(kTop, Rec(20, 20, 1));
        ASSERT_EQ(fn(&g.ctx), Status::kOk);
        // Partition 0 ends at (11, 10), and adding the difference (1, 0) gives (12, 10).
        // Predicting from its coded difference instead would give (2, 0).
        ExpectMv(g.current[1].mvL0, 12, 10);
    }
}

TEST(DecodeMotionVectors, UnusedListIsCleared) {
    for (DecodeFn fn : kAllForms) {
        MvFixture f;
        // List 0 is unused yet carries the difference (3, 3), and the left neighbour has a list 0
        // vector, so leftovers would show as non-zero values.
        f.Current(kMbB, 4, kShapeCode16x8, 2, Rec(3, 3, kRefIdxUnused, 1, 2, 0, kPredL1));
        f.Whole(kLeft, Rec(5, 5, 0, 7, 7, 0, kPredBi));
        ASSERT_EQ(fn(&f.ctx), Status::kOk);
        for (int p = 0; p < 2; ++p) {
            const PartitionRecord& r = f.current[p];
            EXPECT_EQ(r.refIdxL0, kRefIdxUnused);
            ExpectMv(r.mvL0, 0, 0);
            EXPECT_EQ(r.refPicIdL0, 0);
            EXPECT_EQ(r.refIdxL1, 0);
            EXPECT_EQ(r.refPicIdL1, 101);
        }
        // Left list 1 vector (7, 7) plus difference (1, 2).
        ExpectMv(f.current[0].mvL1, 8, 9);  // A-only rule
    }
}

TEST(DecodeMotionVectors, ClassesRefused) {
    MvFixture f;
    f.Current(kMbB, 1, kShapeCode16x16, 1, Rec(3, 3, 0, 0, 0, kRefIdxUnused));
    const PartitionRecord before = f.ps.parts[0];
    for (DecodeFn fn : {DecodeMotionVectorsPC, DecodeMotionVectorsPSse2}) {
        EXPECT_EQ(fn(&f.ctx), Status::kGeneral);
        // A refusal must leave the partition untouched, since the caller still needs the coded
        // values.
        EXPECT_EQ(0, std::memcmp(&before, &f.ps.parts[0], sizeof before));
    }
    f.info.mbClass = kMbIntra;
    for (DecodeFn fn : kPForms) EXPECT_EQ(fn(&f.ctx), Status::kGeneral);
    // Back to an accepted class, so that the zero partition count is the only ground for refusal.
    f.info.mbClass = kMbP;
    f.ps.partCount = 0;
    for (DecodeFn fn : kPForms) EXPECT_EQ(fn(&f.ctx), Status::kGeneral);
}

TEST(DecodeMotionVectors, BSkipSpatialWithoutNeighboursMerges) {
    for (uint8_t inference : {0, 1}) {
        for (DecodeFn fn : kAllForms) {
            MvFixture f;
            f.ps.direct8x8Inference = inference;
            f.ps.directSpatialMvPred = 1;
            // Direct prediction starts from four 8x8 partitions with inference and sixteen 4x4
            // ones without.
            const uint32_t n = inference ? 4 : 16;
            f.Current(kMbBSkip, 0, inference ? kShapeCodeAll8x8 : kShapeCodeAll4x4, n,
                      Rec(0, 0, kRefIdxUnused, 0, 0, kRefIdxUnused, kPredDirect));
            ASSERT_EQ(fn(&f.ctx), Status::kOk);
            // With no neighbour references both lists fall back to index 0 and zero vectors. All
            // partitions are then equal and collapse into one 16x16 partition, so partCount is
            // rewritten by the call.
            EXPECT_EQ(f.ps.partCount, 1);
            EXPECT_EQ(f.ps.parts[0].shapeCode, kShapeCode16x16);
            const PartitionRecord& r = f.current[0];
            EXPECT_EQ(r.predCode, kPredBi);
            EXPECT_EQ(r.refIdxL0, 0);
            EXPECT_EQ(r.refIdxL1, 0);
            EXPECT_EQ(r.refPicIdL0, 1);
            EXPECT_EQ(r.refPicIdL1, 101);
            ExpectMv(r.mvL0, 0, 0);
            ExpectMv(r.mvL1, 0, 0);
        }
    }
}

TEST(DecodeMotionVectorsFast, PublishesRowRecord) {
    alignas(16) DecoderMbRecord rec{};
    MvFixture f;
    f.Current(kMbPSkip, 0, kShapeCode16x16, 1, Rec(0, 0, 0));
    f.Whole(kLeft, Rec(0, 0, 0));
    f.Whole(kTop, Rec(5, 5, 0));
    ASSERT_EQ(DecodeMotionVectorsFast(&f.ctx, &rec), Status::kOk);
    EXPECT_EQ(rec.rowPartitionCount, 1);
    EXPECT_EQ(0, std::memcmp(&rec.rowPartitions[0], &f.ps.parts[0], sizeof(PartitionRecord)));
    ExpectMv(rec.rowPartitions[0].mvL0, 0, 0);

    // The second decode reuses rec, so its checks also show that the earlier contents are
    // replaced.
    MvFixture g;
    g.ps.directSpatialMvPred = 1;
    g.ps.direct8x8Inference = 1;
    g.Current(kMbBSkip, 0, kShapeCodeAll8x8, 4,
              Rec(0, 0, kRefIdxUnused, 0, 0, kRefIdxUnused, kPredDirect));
    // Only list 0 has a neighbour reference, so list 1 stays unused and the merged partition is
    // kPredL0 rather than bi-predicted.
    g.Whole(kLeft, Rec(4, 4, 0, 0, 0, kRefIdxUnused));
    ASSERT_EQ(DecodeMotionVectorsFast(&g.ctx, &rec), Status::kOk);
    EXPECT_EQ(rec.rowPartitionCount, 1);
    EXPECT_EQ(rec.rowPartitions[0].shapeCode, kShapeCode16x16);
    EXPECT_EQ(rec.rowPartitions[0].predCode, kPredL0);
    EXPECT_EQ(rec.rowPartitions[0].refIdxL1, kRefIdxUnused);
    ExpectMv(rec.rowPartitions[0].mvL0, 4, 4);
}

}  // namespace
}  // namespace zx
