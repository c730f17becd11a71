// The motion bit-cost tables against their rules, the picture coding descriptor's table, and
// the operations on the per-macroblock analysis records.
#include <gtest/gtest.h>

#include <cmath>

#include "base/mb_types.h"
#include "base/picture_analysis.h"
#include "encoder/motion/analysis_records.h"
#include "encoder/motion/coding_descriptor.h"
#include "encoder/motion/cost_tables.h"

namespace zx {
namespace {

// The loop ends with n = floor(log2(codeNum + 1)): code number 3 gives 4, so n = 2 and 5 bits. The
// 64-bit parameter matters for 0xFFFFFFFE, where the last test shifts by 32, undefined on a 32-bit
// type.
uint32_t ExpGolombLength(uint64_t codeNum) {
    uint32_t n = 0;
    while ((codeNum + 1) >> (n + 1)) ++n;
    return 2 * n + 1;
}

TEST(MotionCostTablesTest, EveryEntryFollowsItsRule) {
    for (int d = -kMvCostRange; d <= kMvCostRange; ++d) {
        // Differences 0, 1, -1, 2, -2 become code numbers 0, 1, 2, 3, 4.
        const uint64_t k = d > 0 ? 2 * d - 1 : -2 * int64_t{d};
        ASSERT_EQ(MvBitCostTable[static_cast<size_t>(d + kMvCostRange)], ExpGolombLength(k)) << d;
    }
    EXPECT_EQ(MvBitCost(0) + MvBitCost(0) + RefIdxBitCostTable[0], 2u);
    // Unlimited, 3000 would be code number 5999 and 25 bits. The 23 shows that a difference beyond
    // the table is clamped: -2047 is code number 4094, and 2 * 11 + 1 = 23.
    EXPECT_EQ(MvBitCost(3000), 23u);
    EXPECT_EQ(MvBitCost(-3000), MvBitCost(-2047));
    EXPECT_EQ(RefIdxBitCostTable[1], 0);
    EXPECT_EQ(RefIdxBitCostTable[2], 3);
    // Entries 0 and 1 cost nothing, so the Exp-Golomb rule starts at 2, where code number 1 takes
    // 3 bits.
    for (uint32_t i = 2; i < 128; ++i) EXPECT_EQ(RefIdxBitCostTable[i], ExpGolombLength(i - 1));
    for (uint32_t k = 0; k < 255; ++k) EXPECT_EQ(UeCodeLengthTable[k], ExpGolombLength(k));
    for (const uint32_t k : {255u, 32767u, 65534u, 65535u, 1000000u, 0xFFFFFFFEu})
        EXPECT_EQ(UeCodeLength(k), ExpGolombLength(k)) << k;
    EXPECT_EQ(UeCodeLength(255), 17u);
    EXPECT_EQ(UeCodeLength(32767), 31u);
    for (int q = 0; q <= 51; ++q) {
        // Low q would round to 0 (q = 0 gives 0.25), so the rule has a floor of 1.
        const double v = std::round(std::pow(2.0, (q - 12) / 6.0));
        EXPECT_EQ(MotionLambdaTable[q], v < 1 ? 1u : static_cast<uint32_t>(v)) << q;
    }
    // Both out-of-range values give the entry of q = 51, 2^6.5 rounded to 91; a negative q does
    // not fall back to entry 0.
    EXPECT_EQ(MotionLambda(60), 91u);
    EXPECT_EQ(MotionLambda(-1), 91u);
    EXPECT_EQ(MotionLambda(15), 1u);
    EXPECT_EQ(MotionLambda(16), 2u);
    EXPECT_EQ(motion::PartitionTypeTables[6], 16);
}

TEST(PictureCodingDescriptorTest, CodeTable) {
    struct Row {
        int32_t code;
        uint32_t sliceType;
        uint8_t idr, ref, mark;
    };
    const Row rows[] = {{0, 2, 1, 1, 1},  {1, 2, 1, 1, 1},  {2, 2, 0, 1, 1},  {3, 2, 0, 0, 1},
                        {4, 0, 0, 1, 1},  {5, 0, 0, 1, 0},  {6, 0, 0, 0, 1},  {7, 0, 0, 0, 0},
                        {8, 1, 0, 1, 1},  {9, 1, 0, 1, 0},  {10, 1, 0, 0, 1}, {11, 1, 0, 0, 0},
                        {12, 1, 0, 1, 0}, {13, 1, 0, 0, 0}, {14, 1, 0, 1, 0}, {15, 1, 0, 0, 0},
                        {16, 2, 0, 1, 1}, {17, 2, 0, 0, 1}, {18, 2, 1, 1, 1}, {19, 0, 0, 0, 0}};
    for (const Row& r : rows) {
        PictureCodingDescriptor d{};
        // A marker value: the setter has to leave this byte as the caller wrote it.
        d.callerByte = 0x5A;
        SetPictureCodingDescriptor(&d, r.code, 20, 3);
        EXPECT_EQ(d.sliceType, r.sliceType) << r.code;
        EXPECT_EQ(d.isIdr, r.idr) << r.code;
        EXPECT_EQ(d.isSync, r.idr) << r.code;
        EXPECT_EQ(d.isReference, r.ref) << r.code;
        EXPECT_EQ(d.lookaheadMark, r.mark) << r.code;
        // Code 1 is folded into 0, while 18, also an IDR code, keeps its own number.
        EXPECT_EQ(d.typeCode, r.code == 1 ? 0u : static_cast<uint32_t>(r.code));
        EXPECT_EQ(d.isCode16or17, r.code == 16 || r.code == 17);
        EXPECT_EQ(d.packedCounts, 0x3F);
        EXPECT_EQ(d.byteFF, 0xFF);
        EXPECT_EQ(d.callerByte, 0x5A);
    }
}

// Gives each test 64 x 48 samples, that is 4 x 3 = 12 macroblocks, indexed row by row.
class AnalysisRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(AllocMbAnalysisRecords(&r_, 64, 48), Status::kOk); }
    void TearDown() override { FreeMbAnalysisRecords(&r_); }
    MbAnalysisRecords r_{};
};

TEST_F(AnalysisRecordsTest, GeometryAndInitialValues) {
    MbAnalysisRecords hd{};
    ASSERT_EQ(AllocMbAnalysisRecords(&hd, 1920, 1080), Status::kOk);
    EXPECT_EQ(hd.mbWidth, 120u);
    // 1080 / 16 is 67.5, so a partial macroblock row counts as a whole one.
    EXPECT_EQ(hd.mbHeight, 68u);
    EXPECT_EQ(hd.mbCount, 8160u);
    EXPECT_EQ(hd.motionSadSum, 0xFFFFFFFFu);
    EXPECT_EQ(hd.motionSadMean, 0xFFFF);
    FreeMbAnalysisRecords(&hd);
    FreeMbAnalysisRecords(&hd);  // a second call does nothing
    uint8_t refs[2];
    // The nonzero start value proves that the 0 expected below is written by the call.
    uint32_t mvs[2], costs[6], pred = 9;
    GetMbMotionRecord(&r_, 5, refs, mvs, costs, &pred);
    EXPECT_EQ(refs[0], kRefIdxUnused);
    EXPECT_EQ(mvs[1], kNoMotionVector);
    EXPECT_EQ(costs[5], 0xFFFFFFFFu);
    EXPECT_EQ(pred, 0u);
}

TEST_F(AnalysisRecordsTest, ModeRecordFlags) {
    struct Case {
        uint8_t cls, type;
        uint8_t intra, i16, nxn, inter, is8x8, skip, l0, l1;
    };
    // Intra type 0 is NxN, 7 is one of the 16x16 types and 25 is neither. B types 1 and 2 use one
    // list each. The row with the bare class 9 expects isInter and no other flag.
    const Case cases[] = {
        {kMbBSkip, 0, 0, 0, 0, 1, 0, 1, 1, 1}, {kMbB, 22, 0, 0, 0, 1, 1, 0, 1, 1},
        {kMbP, 4, 0, 0, 0, 1, 1, 0, 1, 0},     {kMbIntra, 25, 1, 0, 0, 0, 0, 0, 0, 0},
        {kMbIntra, 0, 1, 0, 1, 0, 0, 0, 0, 0}, {kMbIntra, 7, 1, 1, 0, 0, 0, 0, 0, 0},
        {kMbB, 2, 0, 0, 0, 1, 0, 0, 0, 1},     {kMbB, 1, 0, 0, 0, 1, 0, 0, 1, 0},
        {kMbPSkip, 0, 0, 0, 0, 1, 0, 1, 1, 0}, {9, 0, 0, 0, 0, 1, 0, 0, 0, 0},
    };
    const RdCost intra{1, 2, 3, 0.5}, inter{4, 5, 6, 0.25};
    for (const Case& c : cases) {
        // Every case writes the same record, so a flag left over from the case before would fail
        // here.
        SetMbModeRecord(&r_, 3, c.cls, c.type, intra, inter);
        const MbModeRecord& m = *MbModeRecordAt(&r_, 3);
        SCOPED_TRACE(testing::Message() << int{c.cls} << "/" << int{c.type});
        EXPECT_EQ(m.isIntra, c.intra);
        EXPECT_EQ(m.isIntra16x16, c.i16);
        EXPECT_EQ(m.isIntraNxN, c.nxn);
        EXPECT_EQ(m.isInter, c.inter);
        EXPECT_EQ(m.is8x8, c.is8x8);
        EXPECT_EQ(m.isSkip, c.skip);
        EXPECT_EQ(m.usesL0, c.l0);
        EXPECT_EQ(m.usesL1, c.l1);
        EXPECT_EQ(m.bestInter.cost, 6u);
        EXPECT_EQ(m.bestIntra.lambda, 0.5);
    }
}

TEST_F(AnalysisRecordsTest, PercentagesRoundHalfUp) {
    MbAnalysisRecords three{};
    ASSERT_EQ(AllocMbAnalysisRecords(&three, 48, 16), Status::kOk);
    for (uint32_t i = 0; i < 3; ++i)
        SetMbModeRecord(&three, i, kMbP, 0, kWorstRdCost, kWorstRdCost);
    // Overwrites record 0, so one macroblock of three is intra: 33.3 rounds to 33, and two of
    // three, 66.7, to 67.
    SetMbModeRecord(&three, 0, kMbIntra, 1, kWorstRdCost, kWorstRdCost);
    EXPECT_EQ(PercentIntraMbs(&three), 33u);
    SetMbModeRecord(&three, 1, kMbIntra, 1, kWorstRdCost, kWorstRdCost);
    EXPECT_EQ(PercentIntraMbs(&three), 67u);
    SetMbModeRecord(&three, 2, kMbPSkip, 0, kWorstRdCost, kWorstRdCost);
    EXPECT_EQ(PercentSkipMbs(&three), 33u);
    FreeMbAnalysisRecords(&three);
    // With no macroblocks the percentage is 0 instead of a division by zero.
    const MbAnalysisRecords empty{};
    EXPECT_EQ(PercentSkipMbs(&empty), 0u);
}

TEST_F(AnalysisRecordsTest, MeanMotionSadOverChosenDirections) {
    // 4 x 3 macroblocks; records with a direction get SAD 10 x index in their pair.
    for (uint32_t i = 0; i < r_.mbCount; ++i) {
        MbMotionRecord& m = *MbMotionRecordAt(&r_, i);
        // Odd indices get a direction code from 4 to 6 (1 gives 5, 3 gives 4, 5 gives 6), even
        // ones get 0 and must not be counted.
        m.predCode = static_cast<uint8_t>(i % 2 ? 4 + i % 3 : 0);
        // The SAD is the low 16 bits of the word; the filled upper half would spoil the sum if it
        // were not masked off.
        if (m.predCode) m.costs[m.predCode - 4][1] = (10 * i) | 0xABCD0000u;
    }
    MeanMotionSadAll(&r_);
    // Indices 1, 3, 5, 7, 9, 11: sum 360, 6 records.
    EXPECT_EQ(r_.motionSadSum, 360u);
    EXPECT_EQ(r_.motionSadMean, 60);
    MeanMotionSad(&r_, 0);  // rows 0 and 2, columns 0 and 2: indices 0, 2, 8, 10: none counts
    EXPECT_EQ(r_.motionSadSum, 0u);
    // With no record counted the mean becomes 0, not the 0xFFFF of a fresh allocation.
    EXPECT_EQ(r_.motionSadMean, 0);
    MeanMotionSad(&r_, 1);
    EXPECT_EQ(r_.motionSadMean, 60);
    uint32_t words[8] = {0, 1, 2, 3, 40, 50, 60, 70};
    // The index counts words, not pairs: words 4 and 5 form the low and high halves.
    EXPECT_EQ(PairEntryAt(words, 4), uint64_t{40} | uint64_t{50} << 32);
}

TEST_F(AnalysisRecordsTest, NeighbourLookups) {
    // 4 x 3 macroblocks.
    MbMotionRecord* out[4];
    const auto at = [&](uint32_t i) { return MbMotionRecordAt(&r_, i); };
    // The output order is left, top, top-right, top-left.
    MbNeighbourRecords(&r_, 5, 0, 12, 1, 1, out);
    EXPECT_EQ(out[0], at(4));
    EXPECT_EQ(out[1], at(1));
    EXPECT_EQ(out[2], at(2));
    EXPECT_EQ(out[3], at(0));
    // A slice starting at macroblock 5: the row above is outside it.
    MbNeighbourRecords(&r_, 6, 5, 12, 2, 1, out);
    EXPECT_EQ(out[0], at(5));
    EXPECT_EQ(out[1], nullptr);
    EXPECT_EQ(out[3], nullptr);
    // The index before 4 is 3, the end of the row above and inside the slice, so only the column
    // rules it out.
    MbNeighbourRecords(&r_, 4, 0, 12, 0, 1, out);  // column 0
    EXPECT_EQ(out[0], nullptr);
    EXPECT_EQ(out[3], nullptr);
    EXPECT_EQ(out[1], at(0));
    // Likewise 7 - 4 + 1 = 4 is a valid index, but it is the first macroblock of this row, not a
    // top-right neighbour.
    MbNeighbourRecords(&r_, 7, 0, 12, 3, 1, out);  // last column
    EXPECT_EQ(out[2], nullptr);
    // Two apart: column 2 of an even width has no top-right.
    MbNeighbourRecordsDecimated(&r_, 10, 0, 12, 2, 2, out);
    EXPECT_EQ(out[0], at(8));
    EXPECT_EQ(out[1], at(2));
    EXPECT_EQ(out[2], nullptr);
    EXPECT_EQ(out[3], at(0));
}

TEST(MotionResultArrayTest, CopyAndAverage) {
    MotionResultArray a{};
    ASSERT_EQ(AllocMotionResultArray(&a, 32, 16), Status::kOk);
    EXPECT_EQ(a.valid, 0u);
    a.records[0].sad = 3;
    a.records[1].sad = 4;
    AverageMotionResultCost(&a);
    EXPECT_EQ(a.sadSum, 0xFFFFFFFFu);  // not valid: untouched
    a.valid = 1;
    AverageMotionResultCost(&a);
    EXPECT_EQ(a.sadSum, 7u);
    // 7 / 2 = 3.5 rounds up.
    EXPECT_EQ(a.sadMean, 4);
    MotionResultRecord src{}, dst{};
    ResetMotionResultRecord(&src);
    src.partitionCount = 2;
    src.cost = 11;
    src.sad = 12;
    src.motionCost = 13;
    src.entries[0].cost = 5;
    src.entries[1].cost = 6;
    src.entries[2].cost = 7;
    dst.motionCost = 99;
    dst.entries[2].cost = 42;
    // With 1, only the first partitionCount entries are copied and motionCost is left alone, so
    // the 99 and 42 in the target survive. With 0, below, both are overwritten, the entry past the
    // count included.
    CopyMotionResultRecord(1, &src, &dst);
    EXPECT_EQ(dst.cost, 11);
    EXPECT_EQ(dst.entries[1].cost, 6);
    EXPECT_EQ(dst.motionCost, 99u);
    EXPECT_EQ(dst.entries[2].cost, 42);
    CopyMotionResultRecord(0, &src, &dst);
    EXPECT_EQ(dst.motionCost, 13u);
    EXPECT_EQ(dst.entries[2].cost, 7);
    FreeMotionResultArray(&a);
}

}  // namespace
}  // namespace zx
