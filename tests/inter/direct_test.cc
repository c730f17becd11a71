#include "inter/direct.h"

#include <gtest/gtest.h>

#include "inter/mv_recon.h"
#include "mv_fixture.h"

namespace zx {
namespace {

using test::ExpectMv;
using test::kLeft;
using test::kTop;
using test::MvFixture;
using test::Rec;
using test::TestPicture;

const PartitionRecord kDirect = Rec(0, 0, kRefIdxUnused, 0, 0, kRefIdxUnused, kPredDirect);

// A B slice of a frame picture at POC 4 between list-0 reference POC 0 (id 1) and list-1
// reference POC 8, which is the co-located picture; every co-located macroblock holds `col`.
struct DirectSlice {
    MvFixture f;
    TestPicture cur, ref0, ref1;
    Picture* list0[34]{};
    Picture* list1[34]{};
    alignas(16) PartitionRecord col[16]{};
    uint8_t toRef0[41];
    uint8_t toFrame[41];
    uint8_t toPartner[41];
    Picture* toPicture[41]{};

    DirectSlice(uint8_t spatial, uint8_t inference) : ref1(64, col) {
        cur->poc = 4;
        ref0->poc = 0;
        ref1->poc = 8;
        for (int i = 0; i < 34; ++i) {
            list0[i] = ref0.get();
            list1[i] = ref1.get();
        }
        std::memset(toRef0, kRefIdxUnused, sizeof toRef0);
        std::memset(toFrame, kRefIdxUnused, sizeof toFrame);
        std::memset(toPartner, kRefIdxUnused, sizeof toPartner);
        toRef0[1] = toFrame[1] = 0;
        toPicture[1] = ref0.get();
        SliceMbContext& c = f.ctx;
        c.picture = cur.get();
        c.currentPoc = 4;
        c.refList0 = list0;
        c.refList1 = list1;
        c.refCount0 = c.refCount1 = 1;
        c.colPicture = ref1.get();
        c.picIdToRef0 = toRef0;
        c.picIdToRef0Frame = toFrame;
        c.picIdToRef0Partner = toPartner;
        c.picIdToPicture = toPicture;
        c.mbAddr = 9;
        c.mbX = 1;
        c.mbY = 1;
        f.ps.directSpatialMvPred = spatial;
        f.ps.direct8x8Inference = inference;
        SetColocated(Rec(8, -4, 0));
        const uint32_t n = inference ? 4 : 16;
        f.Current(kMbBSkip, 0, inference ? kShapeCodeAll8x8 : kShapeCodeAll4x4, n, kDirect);
    }

    void SetColocated(const PartitionRecord& r, uint16_t shape = kShapeCode16x16) {
        for (auto& e : col) e = r;
        col[0].shapeCode = shape;
        col[0].refPicIdL0 = col[0].refIdxL0 == kRefIdxUnused ? 0 : 1;
        for (auto& e : col) e.refPicIdL0 = col[0].refPicIdL0;
    }

    Status Run() { return DecodeMotionVectorsC(&f.ctx); }
    const PartitionRecord& Out(int p) const { return f.current[p]; }
};

TEST(TemporalDirect, ScalesShortTermAndMerges) {
    DirectSlice s(0, 1);
    ASSERT_EQ(s.Run(), Status::kOk);
    EXPECT_EQ(s.f.ps.partCount, 1);
    const PartitionRecord& r = s.Out(0);
    EXPECT_EQ(r.predCode, kPredBi);
    EXPECT_EQ(r.refIdxL0, 0);
    EXPECT_EQ(r.refIdxL1, 0);
    EXPECT_EQ(r.refPicIdL0, 1);
    EXPECT_EQ(r.refPicIdL1, 101);
    ExpectMv(r.mvL0, 4, -2);  // DistScaleFactor 128: (128 * -4 + 128) >> 8 = -2
    ExpectMv(r.mvL1, -4, 2);
}

struct ScaleCase {
    const char* name;
    int32_t curPoc, poc0, poc1;
    uint8_t longTerm0;
    int l0x, l0y, l1x, l1y;
};

class TemporalScale : public testing::TestWithParam<ScaleCase> {};

TEST_P(TemporalScale, Vectors) {
    const ScaleCase& t = GetParam();
    DirectSlice s(0, 1);
    s.f.ctx.currentPoc = s.cur->poc = t.curPoc;
    s.ref0->poc = t.poc0;
    s.ref1->poc = t.poc1;
    s.ref0->longTerm = t.longTerm0;
    ASSERT_EQ(s.Run(), Status::kOk);
    ExpectMv(s.Out(0).mvL0, t.l0x, t.l0y);
    ExpectMv(s.Out(0).mvL1, t.l1x, t.l1y);
}

INSTANTIATE_TEST_SUITE_P(
    Mv, TemporalScale,
    testing::Values(ScaleCase{"long_term_list0", 4, 0, 8, 1, 8, -4, 0, 0},
                    ScaleCase{"td_zero", 4, 8, 8, 0, 8, -4, 0, 0},
                    // tb 200 and td 300 clip to 127 each: DistScaleFactor 256.
                    ScaleCase{"poc_distances_clipped", 200, 0, 300, 0, 8, -4, 0, 0},
                    // td -3: tx = (16384 + 1) / -3 = -5461, DistScaleFactor 171.
                    ScaleCase{"odd_negative_td", 2, 4, 1, 0, 5, -3, -3, 1},
                    // tb 1000 clips to 127 against td 16: DistScaleFactor clips to 1023.
                    ScaleCase{"scale_factor_clipped", 1000, 0, 16, 0, 32, -16, 24, -12}),
    [](const testing::TestParamInfo<ScaleCase>& i) { return std::string(i.param.name); });

TEST(TemporalDirect, IntraAndMissingColocatedReference) {
    DirectSlice s(0, 1);
    s.SetColocated(Rec(0, 0, kRefIdxUnused));
    ASSERT_EQ(s.Run(), Status::kOk);
    EXPECT_EQ(s.Out(0).refIdxL0, 0);
    ExpectMv(s.Out(0).mvL0, 0, 0);
    ExpectMv(s.Out(0).mvL1, 0, 0);
    // A co-located reference that list 0 does not hold falls back to index 0.
    DirectSlice m(0, 1);
    m.SetColocated(Rec(8, -4, 0));
    for (auto& e : m.col) e.refPicIdL0 = 7;
    ASSERT_EQ(m.Run(), Status::kOk);
    EXPECT_EQ(m.Out(0).refIdxL0, 0);
    EXPECT_EQ(m.Out(0).predCode, kPredBi);
    // No co-located picture at all: intra motion.
    DirectSlice n(0, 1);
    n.f.ctx.colPicture = nullptr;
    ASSERT_EQ(n.Run(), Status::kOk);
    ExpectMv(n.Out(0).mvL0, 0, 0);
}

// The co-located picture names its references by pool number, with the serial each record
// had then: a record restarted for another picture since is not its reference, even where the
// current list 0 holds that record (its number alone would give index 1).
TEST(TemporalDirect, ReferenceOfARestartedRecordIsMissing) {
    for (const bool restarted : {false, true}) {
        SCOPED_TRACE(restarted ? "restarted" : "still held");
        DirectSlice s(0, 1);
        TestPicture other;
        other->poc = 2;
        other->serial = 5;
        s.list0[1] = other.get();
        s.f.ctx.refCount0 = 2;
        s.toRef0[2] = s.toFrame[2] = 1;
        s.toPicture[2] = other.get();
        s.ref1->refSerialByPoolNumber[2] = restarted ? 4 : 5;
        s.SetColocated(Rec(8, -4, 0));
        for (auto& e : s.col) e.refPicIdL0 = 2;
        ASSERT_EQ(s.Run(), Status::kOk);
        EXPECT_EQ(s.Out(0).refIdxL0, restarted ? 0 : 1);
    }
}

TEST(TemporalDirect, Direct8x8InferenceUsesCornerBlocks) {
    for (uint8_t inference : {1, 0}) {
        DirectSlice s(0, inference);
        s.SetColocated(Rec(0, 0, 0), kShapeCodeAll4x4);
        for (int b = 0; b < 16; ++b) s.col[b].mvL0[0] = static_cast<int16_t>(16 * b);
        ASSERT_EQ(s.Run(), Status::kOk);
        const uint32_t n = inference ? 4 : 16;
        ASSERT_EQ(s.f.ps.partCount, n);
        const PartitionShapeRecord& shape = PartitionShapeTable[s.f.ps.parts[0].shapeCode];
        for (uint32_t p = 0; p < n; ++p) {
            const int blk = inference ? DirectCornerBlock[shape.firstBlock[p]] : p;
            EXPECT_EQ(s.Out(p).mvL0[0], 8 * blk) << "partition " << p;  // scale factor 128
        }
    }
}

TEST(TemporalDirect, SplitColocatedIsNotMerged) {
    DirectSlice s(0, 1);
    s.SetColocated(Rec(8, -4, 0), kShapeCodeAll8x8);
    s.col[2].mvL0[1] = -8;
    ASSERT_EQ(s.Run(), Status::kOk);
    EXPECT_EQ(s.f.ps.partCount, 4);
    ExpectMv(s.Out(2).mvL0, 4, -4);
    ExpectMv(s.Out(3).mvL0, 4, -2);
}

TEST(TemporalDirect, VerticalScalingByStructure) {
    // Field picture over a frame-coded co-located picture: halved toward zero.
    for (int16_t y : {-3, 3}) {
        DirectSlice s(0, 1);
        s.f.ctx.fieldPic = 1;
        s.cur->fieldFlag = 1;
        s.f.ctx.colStructure = 1;
        s.ref0->longTerm = 1;
        s.SetColocated(Rec(8, y, 0));
        ASSERT_EQ(s.Run(), Status::kOk);
        ExpectMv(s.Out(0).mvL0, 8, y / 2);
    }
    // Frame over a field-coded co-located picture: doubled.
    DirectSlice s(0, 1);
    s.f.ctx.colStructure = 2;
    s.ref1->pictureBuffer.fieldBaseHeights = 1;
    s.ref0->longTerm = 1;
    s.SetColocated(Rec(8, -3, 0));
    ASSERT_EQ(s.Run(), Status::kOk);
    ExpectMv(s.Out(0).mvL0, 8, -6);
}

// A bottom field macroblock of an MBAFF frame over a field-decoded co-located pair: field
// reference index 2r + parity of the co-located index, field order counts.
TEST(TemporalDirect, MbaffFieldMacroblock) {
    DirectSlice s(0, 1);
    s.f.ctx.fieldMode = 2;
    s.f.ctx.mbAddr = 9;
    s.SetColocated(Rec(9, -9, 1));
    s.col[0].fieldCode = 2;
    s.ref0->topPoc = 0;
    s.ref0->bottomPoc = 1;
    s.ref1->topPoc = 8;
    s.ref1->bottomPoc = 9;
    s.cur->topPoc = 4;
    s.cur->bottomPoc = 5;
    ASSERT_EQ(s.Run(), Status::kOk);
    const PartitionRecord& r = s.Out(0);
    EXPECT_EQ(r.refIdxL0, 1);
    EXPECT_EQ(r.refIdxL1, 0);
    EXPECT_EQ(r.refPicIdL0, 1);  // frame index 1 / 2
    // td = 9 - 0, tb = 5 - 0: DistScaleFactor 142.
    ExpectMv(r.mvL0, 5, -5);
    ExpectMv(r.mvL1, -4, 4);
}

TEST(SelectColocatedBlock, TableCases) {
    DirectSlice s(0, 1);
    SliceMbContext& c = s.f.ctx;
    c.widthMbs = 8;
    c.mbAddr = 11;  // column 3, row 1
    c.mbY = 1;
    // Frame over frame: same address and block.
    ColocatedBlock b = SelectColocatedBlock(&c, 10);
    EXPECT_EQ(b.mbAddr, 11u);
    EXPECT_EQ(b.block, 10u);
    EXPECT_EQ(c.colMotion, s.col);
    // Frame over field-coded: the field macroblock row mbAddr / 2W, rows of the bottom half.
    s.ref1->pictureBuffer.fieldBaseHeights = 1;
    b = SelectColocatedBlock(&c, 2);
    EXPECT_EQ(b.mbAddr, 3u);
    EXPECT_EQ(b.block, 8u);
    s.ref1->pictureBuffer.fieldBaseHeights = 0;
    // Field picture over a frame: frame macroblock row 2 * row (+1 for the lower blocks).
    c.fieldPic = 1;
    b = SelectColocatedBlock(&c, 8);
    EXPECT_EQ(b.mbAddr, 2u * 8 + 3 + 8);
    EXPECT_EQ(b.block, 0u);
    c.fieldPic = 0;
    // MBAFF frame macroblock over a field-coded pair of a frame, POC distances equal: bottom.
    alignas(16) PartitionRecord fieldPair[2][1]{};
    fieldPair[0][0] = Rec(0, 0, 0);
    fieldPair[1][0] = Rec(0, 0, 0);
    fieldPair[0][0].fieldCode = fieldPair[1][0].fieldCode = 2;
    fieldPair[0][0].shapeCode = fieldPair[1][0].shapeCode = kShapeCode16x16;
    s.ref1.grid[10] = fieldPair[0];
    s.ref1.grid[11] = fieldPair[1];
    s.ref1->topPoc = 2;
    s.ref1->bottomPoc = 6;
    c.fieldMode = 1;
    c.mbAddr = 10;
    c.mbY = 2;
    b = SelectColocatedBlock(&c, 0);
    EXPECT_EQ(b.mbAddr, 11u);
    EXPECT_EQ(c.colMotion, fieldPair[1]);
    s.ref1->bottomPoc = 7;
    EXPECT_EQ(SelectColocatedBlock(&c, 0).mbAddr, 10u);
    // An address beyond the co-located motion grid reads intra motion.
    c.fieldMode = 0;
    c.mbAddr = 500;
    b = SelectColocatedBlock(&c, 0);
    EXPECT_EQ(c.colMotion[0].refIdxL0, kRefIdxUnused);
    EXPECT_EQ(c.colMotion[0].refIdxL1, kRefIdxUnused);
}

struct SpatialCase {
    const char* name;
    PartitionRecord col;
    uint8_t longTerm1;
    int l0x, l0y, l1x, l1y;
};

class SpatialDirect : public testing::TestWithParam<SpatialCase> {};

TEST_P(SpatialDirect, ColZero) {
    const SpatialCase& t = GetParam();
    DirectSlice s(1, 1);
    s.f.Whole(kLeft, Rec(4, 4, 0, 6, 6, 0, kPredBi));
    s.f.Whole(kTop, Rec(8, 8, 1, 2, 2, 1, kPredBi));
    s.SetColocated(t.col);
    s.ref1->longTerm = t.longTerm1;
    ASSERT_EQ(s.Run(), Status::kOk);
    const PartitionRecord& r = s.Out(0);
    EXPECT_EQ(r.predCode, kPredBi);
    EXPECT_EQ(r.refIdxL0, 0);
    EXPECT_EQ(r.refIdxL1, 0);
    ExpectMv(r.mvL0, t.l0x, t.l0y);
    ExpectMv(r.mvL1, t.l1x, t.l1y);
}

INSTANTIATE_TEST_SUITE_P(
    Mv, SpatialDirect,
    testing::Values(SpatialCase{"col_zero", Rec(1, -1, 0), 0, 0, 0, 0, 0},
                    SpatialCase{"col_moving", Rec(2, 0, 0), 0, 4, 4, 6, 6},
                    SpatialCase{"col_other_ref", Rec(0, 0, 1), 0, 4, 4, 6, 6},
                    SpatialCase{"col_list1_zero", Rec(9, 9, kRefIdxUnused, 1, 0, 0), 0, 0, 0, 0, 0},
                    SpatialCase{"col_intra", Rec(0, 0, kRefIdxUnused), 0, 4, 4, 6, 6},
                    SpatialCase{"list1_long_term", Rec(1, -1, 0), 1, 4, 4, 6, 6}),
    [](const testing::TestParamInfo<SpatialCase>& i) { return std::string(i.param.name); });

// A co-located macroblock split into 8x8 quadrants with colZeroFlag 1 only in some: each
// direct partition takes its own quadrant's test (the median once for the macroblock), and the
// macroblock stays split. Frame over a field-coded co-located picture reads Table 8-8's frame
// rows: in the bottom frame row (mbY odd) every partition sees the lower quadrants.
TEST(SpatialDirect, SplitColocatedPerPartition) {
    const PartitionRecord zero = Rec(1, -1, 0);
    const PartitionRecord moving = Rec(2, 0, 0);
    struct Case {
        uint8_t inference;
        bool fieldColocated;
        PartitionRecord quadrant[4];
        bool still[4];  // zero vectors expected: partition p (8x8), or partitions 4p..4p+3
    };
    const Case cases[] = {
        {1, false, {zero, moving, Rec(0, 0, 1), Rec(9, 9, kRefIdxUnused, 1, 0, 0)}, {1, 0, 0, 1}},
        {0, false, {zero, moving, Rec(0, 0, 1), Rec(9, 9, kRefIdxUnused, 1, 0, 0)}, {1, 0, 0, 1}},
        // Corner blocks 0, 5, 10, 15 read blocks 8, 13, 10, 15: quadrants 2, 3, 2, 3.
        {1, true, {zero, zero, moving, zero}, {0, 1, 0, 1}},
    };
    for (const Case& t : cases) {
        DirectSlice s(1, t.inference);
        s.f.Whole(kLeft, Rec(4, 4, 0, 6, 6, 0, kPredBi));
        s.f.Whole(kTop, Rec(8, 8, 1, 2, 2, 1, kPredBi));
        s.ref1->pictureBuffer.fieldBaseHeights = t.fieldColocated ? 1 : 0;
        for (int b = 0; b < 16; ++b) s.col[b] = t.quadrant[b / 4];
        s.col[0].shapeCode = kShapeCodeAll4x4;
        ASSERT_EQ(s.Run(), Status::kOk);
        const uint32_t n = t.inference ? 4 : 16;
        EXPECT_EQ(s.f.ps.partCount, n);
        for (uint32_t p = 0; p < n; ++p) {
            const bool still = t.still[t.inference ? p : p / 4];
            const PartitionRecord& r = s.Out(static_cast<int>(p));
            EXPECT_EQ(r.predCode, kPredBi);
            ExpectMv(r.mvL0, still ? 0 : 4, still ? 0 : 4);
            ExpectMv(r.mvL1, still ? 0 : 6, still ? 0 : 6);
        }
    }
}

TEST(SpatialDirect, PairFromSmallestNeighbourIndex) {
    DirectSlice s(1, 1);
    s.f.Whole(kLeft, Rec(4, 4, 2, 0, 0, kRefIdxUnused));
    s.f.Whole(kTop, Rec(8, 8, 1, 0, 0, kRefIdxUnused));
    s.f.Whole(test::kTopLeft, Rec(1, 1, 3, 5, 5, 3, kPredBi));  // D stands in for C
    ASSERT_EQ(s.Run(), Status::kOk);
    const PartitionRecord& r = s.Out(0);
    EXPECT_EQ(r.refIdxL0, 1);
    EXPECT_EQ(r.refIdxL1, 3);
    ExpectMv(r.mvL0, 8, 8);
    ExpectMv(r.mvL1, 5, 5);
}

// B_8x8 mixing direct and coded sub-macroblocks: no merge, and the coded ones see the final
// direct records before them.
TEST(DirectMb, MixedB8x8IsNotMerged) {
    DirectSlice s(0, 1);
    s.f.Current(kMbB, kMbTypeB8x8, kShapeCodeAll8x8, 4, kDirect);
    s.f.ps.parts[1] = Rec(1, 1, 0, 0, 0, kRefIdxUnused, kPredL0);
    ASSERT_EQ(s.Run(), Status::kOk);
    EXPECT_EQ(s.f.ps.partCount, 4);
    ExpectMv(s.Out(0).mvL0, 4, -2);
    ExpectMv(s.Out(1).mvL0, 5, -1);  // A = partition 0 is the only neighbour: A-only rule
    EXPECT_EQ(s.Out(1).refIdxL1, kRefIdxUnused);
    ExpectMv(s.Out(3).mvL0, 4, -2);
}

}  // namespace
}  // namespace zx
