/*
 * Checks the constant tables that describe how a macroblock is split and predicted. Spot checks
 * compare chosen records with literal values, while loops over whole tables test the relations
 * between fields, so an error in a record no literal covers can still show up. The partition tests
 * share two helpers, one turning table bytes into comparable vectors and one counting the
 * partitions of a record. The tests only read the tables, so they share no mutable state and can
 * run in any order.
 */
#include "base/mb_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zx {
namespace {

// Widening to int lets the bytes compare with plain integer lists and makes a failed expectation
// print numbers instead of characters.
std::vector<int> Bytes(const uint8_t* p, int n) { return std::vector<int>(p, p + n); }

int PartitionsOf(const PartitionShapeRecord& r) {
    // 0xFF ends the list only when fewer than 16 partitions exist. Record 255 fills all 16 entries
    // and has no terminator, so the bound on n must be tested before the read.
    int n = 0;
    while (n < 16 && r.firstBlock[n] != 0xFF) ++n;
    return n;
}

TEST(PartitionShapeTable, QuotedRecords) {
    const PartitionShapeRecord& r1 = PartitionShapeTable[1];
    EXPECT_EQ(Bytes(r1.partIndex, 16),
              (std::vector<int>{0, 1, 0, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}));
    EXPECT_EQ(Bytes(r1.firstBlock, 6), (std::vector<int>{0, 1, 4, 8, 12, 0xFF}));
    EXPECT_EQ(Bytes(&r1.size[0][0], 12), (std::vector<int>{4, 8, 4, 8, 8, 8, 8, 8, 8, 8, 0, 0}));

    // rasterOffset is indexed row by row, whereas partIndex follows the 4x4 block order. Raster
    // position 2 (x 2, y 0) is block 4, which is partition 4 here, hence 16 * 4 = 64.
    EXPECT_EQ(
        Bytes(PartitionShapeTable[255].rasterOffset, 16),
        (std::vector<int>{0, 16, 64, 80, 32, 48, 96, 112, 128, 144, 192, 208, 160, 176, 224, 240}));
    EXPECT_EQ(PartitionsOf(PartitionShapeTable[255]), 16);

    const PartitionShapeRecord& r0 = PartitionShapeTable[0];
    EXPECT_EQ(Bytes(r0.firstBlock, 5), (std::vector<int>{0, 4, 8, 12, 0xFF}));
    EXPECT_EQ(Bytes(r0.rasterOffset, 16),
              (std::vector<int>{0, 0, 16, 16, 0, 0, 16, 16, 32, 32, 48, 48, 32, 32, 48, 48}));
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(r0.size[p][0], 8);
        EXPECT_EQ(r0.size[p][1], 8);
    }
}

TEST(PartitionShapeTable, MacroblockShapes) {
    // The comparison covers whole records, so unused entries must match as well.
    EXPECT_EQ(0, std::memcmp(&PartitionShapeTable[kShapeCodeDefault],
                             &PartitionShapeTable[kShapeCode16x16], sizeof(PartitionShapeRecord)));
    const PartitionShapeRecord& r16 = PartitionShapeTable[kShapeCode16x16];
    EXPECT_EQ(PartitionsOf(r16), 1);
    EXPECT_EQ(r16.size[0][0], 16);
    EXPECT_EQ(r16.size[0][1], 16);
    // 8x16: left column of 4x4 blocks in partition 0, right in 1.
    const PartitionShapeRecord& r816 = PartitionShapeTable[kShapeCode8x16];
    EXPECT_EQ(Bytes(r816.rasterOffset, 16),
              (std::vector<int>{0, 0, 16, 16, 0, 0, 16, 16, 0, 0, 16, 16, 0, 0, 16, 16}));
    // Block 4 is the top-left 4x4 block of the right half, so it opens the second 8x16 partition;
    // for 16x8 the lower half opens at block 8.
    EXPECT_EQ(Bytes(r816.firstBlock, 3), (std::vector<int>{0, 4, 0xFF}));
    const PartitionShapeRecord& r168 = PartitionShapeTable[kShapeCode16x8];
    EXPECT_EQ(Bytes(r168.partIndex, 16),
              (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(Bytes(r168.firstBlock, 3), (std::vector<int>{0, 8, 0xFF}));
    EXPECT_EQ(r168.size[1][0], 16);
    EXPECT_EQ(r168.size[1][1], 8);
}

// Every record: the partitions tile the macroblock, each first block lies in its own
// partition at that partition's top-left corner, and both index fields agree.
TEST(PartitionShapeTable, EveryRecordConsistent) {
    for (int code = 0; code < kShapeCodeCount; ++code) {
        SCOPED_TRACE(code);
        const PartitionShapeRecord& r = PartitionShapeTable[code];
        const int n = PartitionsOf(r);
        int area = 0;
        for (int p = 0; p < n; ++p) {
            area += r.size[p][0] * r.size[p][1];
            const int b = r.firstBlock[p];
            EXPECT_EQ(r.partIndex[b], p);
            // Block coordinates run from 0 to 3, so 4 is above any real value and the first block
            // found replaces it.
            int minX = 4, minY = 4;
            for (int k = 0; k < 16; ++k) {
                if (r.partIndex[k] != p) continue;
                minX = std::min<int>(minX, kBlock4x4X[k]);
                minY = std::min<int>(minY, kBlock4x4Y[k]);
            }
            EXPECT_EQ(minX, kBlock4x4X[b]);
            EXPECT_EQ(minY, kBlock4x4Y[b]);
        }
        EXPECT_EQ(area, 256);
        // Entries past the last partition must be zero in both dimensions; the OR is zero only if
        // both are.
        for (int p = n; p < 16; ++p) EXPECT_EQ(r.size[p][0] | r.size[p][1], 0);
        for (int k = 0; k < 16; ++k) {
            EXPECT_LT(r.partIndex[k], n);
            const int raster = kBlock4x4Y[k] * 4 + kBlock4x4X[k];
            EXPECT_EQ(r.rasterOffset[raster], 16 * r.partIndex[k]);
        }
    }
}

TEST(PartitionTypeTables, QuotedRows) {
    const MbPartitionTables& t = PartitionTypeTables;
    // Table 7-13.
    EXPECT_EQ(t.pMbType[1].count, 2);
    EXPECT_EQ(t.pMbType[1].pred1, kPredL0);
    EXPECT_EQ(t.pMbType[1].sizeCode, SizeCode(16, 8));
    EXPECT_EQ(t.pMbType[2].sizeCode, SizeCode(8, 16));
    // Both types split into four 8x8 parts whose prediction comes from the sub-macroblock types,
    // so no prediction is held at this level.
    for (int m : {3, 4}) {
        EXPECT_EQ(t.pMbType[m].count, 4);
        EXPECT_EQ(t.pMbType[m].pred0, kPredNone);
    }
    // Table 7-14.
    EXPECT_EQ(t.bMbType[0].count, 16);
    EXPECT_EQ(t.bMbType[0].pred0, kPredDirect);
    EXPECT_EQ(t.bMbType[0].sizeCode, SizeCode(4, 4));
    EXPECT_EQ(t.bMbType[3].pred0, kPredBi);
    EXPECT_EQ(t.bMbType[13].pred0, kPredL0);  // B_L0_Bi_8x16
    EXPECT_EQ(t.bMbType[13].pred1, kPredBi);
    EXPECT_EQ(t.bMbType[13].sizeCode, SizeCode(8, 16));
    EXPECT_EQ(t.bMbType[18].pred0, kPredBi);  // B_Bi_L1_16x8
    EXPECT_EQ(t.bMbType[18].pred1, kPredL1);
    EXPECT_EQ(t.bMbType[22].count, 4);
    // Tables 7-17 and 7-18.
    EXPECT_EQ(t.pSubMbType[1].width, 8);
    EXPECT_EQ(t.pSubMbType[1].height, 4);
    EXPECT_EQ(t.pSubMbType[2].width, 4);
    EXPECT_EQ(t.bSubMbType[0].count, 4);
    EXPECT_EQ(t.bSubMbType[0].pred, kPredDirect);
    EXPECT_EQ(t.bSubMbType[9].pred, kPredBi);  // B_Bi_4x8
    EXPECT_EQ(t.bSubMbType[9].width, 4);
    EXPECT_EQ(t.bSubMbType[11].pred, kPredL1);  // B_L1_4x4
    EXPECT_EQ(t.bSubMbType[11].count, 4);
    EXPECT_EQ(t.bSubMbTypeDirect8x8[0].count, 1);
    EXPECT_EQ(t.bSubMbTypeDirect8x8[0].width, 8);
    // Entry 0 is left out because it is where the tables differ: direct prediction is four parts
    // in the ordinary table but a single 8x8 in this one.
    for (int s = 1; s < kBSubMbTypeCount; ++s)
        EXPECT_EQ(0,
                  std::memcmp(&t.bSubMbTypeDirect8x8[s], &t.bSubMbType[s], sizeof(SubMbTypeInfo)));

    // Partition types: alternating 16x8 / 8x16 for B types 4..21.
    EXPECT_EQ(t.bMbPartType[0], Shape::k4x4);
    EXPECT_EQ(t.bMbPartTypeDirect8x8[0], Shape::k8x8);
    for (int m = 4; m <= 21; ++m) {
        const Shape s = t.bMbPartType[m];
        EXPECT_EQ(s, m % 2 == 0 ? Shape::k16x8 : Shape::k8x16) << m;
        // Ties the shape enum to the separately stored size code: type 13 is odd, so both must say
        // 8x16, and type 18 must give 16x8.
        EXPECT_EQ(kShapeSizeCode[static_cast<int>(s)], t.bMbType[m].sizeCode) << m;
    }
    EXPECT_EQ(t.pMbPartType[4], Shape::k8x8);
}

// The type number less one packs three values. For 24, 23 % 4 gives prediction mode 3, 23 / 4 = 5
// and 5 % 3 gives chroma 2, and luma is 15 because types from 13 up code all luma blocks.
TEST(Intra16x16, Table7_11) {
    EXPECT_EQ(Intra16x16CbpLuma(13), 15);
    EXPECT_EQ(Intra16x16CbpChroma(13), 0);
    EXPECT_EQ(Intra16x16CbpLuma(24), 15);
    EXPECT_EQ(Intra16x16CbpChroma(24), 2);
    EXPECT_EQ(Intra16x16CbpLuma(12), 0);
    EXPECT_EQ(Intra16x16CbpChroma(12), 2);
    EXPECT_EQ(Intra16x16CbpChroma(5), 1);
    EXPECT_EQ(Intra16x16PredMode(7), 2);
    EXPECT_EQ(Intra16x16PredMode(24), 3);
}

TEST(Shape, TablesAndQpelCases) {
    for (int s = 0; s < kShapeCount; ++s)
        EXPECT_EQ(kShapeWidth[s] * kShapeHeight[s] * kShapePartsPerMb[s], 256);
    for (int b = 0; b < 16; ++b) {
        // The index lookup must undo the coordinate tables, giving back each block number from its
        // own x and y.
        EXPECT_EQ(Block4x4Index(kBlock4x4X[b], kBlock4x4Y[b]), b);
        EXPECT_EQ(kBlock4x4PelX[b], 4 * kBlock4x4X[b]);
        EXPECT_EQ(kBlock4x4PelY[b], 4 * kBlock4x4Y[b]);
    }
    for (int c = 0; c < 16; ++c) {
        const QpelCaseInfo& q = kQpelCases[c];
        // Each row must sit at the index computed from its own fractions, since the case value is
        // used directly as the subscript.
        EXPECT_EQ(static_cast<int>(QpelCaseOf(q.dx, q.dy)), c);
        // Half and full positions read one sample, quarter positions average two.
        const bool quarter = (q.dx & 1) || (q.dy & 1);
        EXPECT_EQ(q.second != QpelSample::kNone, quarter) << c;
    }
    // The fraction is the low two bits, also below zero: -3 gives 1 and -2 gives 2, which is
    // position i.
    EXPECT_EQ(QpelCaseOf(-3, -2), QpelCase::kI);  // fractions of negative vectors
    EXPECT_EQ(kQpelCases[static_cast<int>(QpelCase::kJ)].first, QpelSample::kHalfJ);
    EXPECT_EQ(kQpelCases[static_cast<int>(QpelCase::kR)].second, QpelSample::kHalfS);
}

}  // namespace
}  // namespace zx
