/*
 * Feeds hand-built macroblocks to CodingStatsAddMb and checks which counters move. The fixture
 * links macroblock info, partition state and record into one context, so a test shapes the
 * partitions, writes vectors into them and then adds the macroblock. Vectors are sorted by their
 * fractional position, coded block patterns by how much is coded, and bits and samples are summed.
 * Counters accumulate over calls on one fixture, so later expectations include earlier
 * macroblocks.
 */
#include "base/coding_stats.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/partition_setup.h"

namespace zx {
namespace {

// The context points into the fixture's own members, so a copied fixture would still refer to the
// original.
struct MbFixture {
    MbInfo info{};
    alignas(16) MbPredState st{};
    MacroblockContextRecord rec{};
    SliceMbContext ctx{};
    CodingStats stats;
    MbFixture() {
        ctx.mbInfo = &info;
        ctx.predState = &st;
        ctx.curRecord = &rec;
        // Vectors a test writes into st.parts are seen through this link without further copying.
        rec.motion = st.parts;
        CodingStatsReset(&stats);
    }
    // Lays out the partitions for the given type, so tests call it before they fill in vectors.
    void Coded(uint8_t cls, uint8_t type, uint8_t luma, uint8_t chroma) {
        info.mbClass = cls;
        info.mbType = type;
        info.lumaCbp = luma;
        info.chromaCbp = chroma;
        ASSERT_EQ(SetupMbPartitionsByType(cls, type, 0, &st, 1), Status::kOk);
    }
};

TEST(MvFractionClass, AllFractions) {
    // Rows are fx, columns fy, in quarter samples. Class 0 is a full-sample position, 1 has one
    // fractional component, 2 has both odd, and 3 has both fractional with at least one at the
    // half, as in (1, 2).
    const int want[4][4] = {{0, 1, 1, 1}, {1, 2, 3, 2}, {1, 3, 3, 3}, {1, 2, 3, 2}};
    for (int fx = 0; fx < 4; ++fx)
        for (int fy = 0; fy < 4; ++fy) EXPECT_EQ(MvFractionClass(fx, fy), want[fx][fy]);
}

TEST(CodingStats, ResetAndMerge) {
    CodingStats a, b;
    CodingStatsReset(&a);
    CodingStatsReset(&b);
    a.mvMin[0] = -7;
    a.mvMax[1] = 12;
    a.qpSum = 5;
    a.farVerticalArea = 3;
    // Merging takes the smaller minimum and the larger maximum, so the reset values 32767 and
    // -32768 are neutral.
    CodingStatsMerge(&a, &b);  // a reset record changes nothing
    EXPECT_EQ(a.mvMin[0], -7);
    EXPECT_EQ(a.mvMin[1], 32767);
    EXPECT_EQ(a.mvMax[1], 12);
    EXPECT_EQ(a.mvMax[0], -32768);
    b.qpSum = 10;
    b.farVerticalArea = 1;
    b.motionClasses[3][2] = 4;
    b.mvMin[0] = -9;
    b.mvMax[1] = 3;
    CodingStatsMerge(&a, &b);
    EXPECT_EQ(a.qpSum, 15u);
    EXPECT_EQ(a.farVerticalArea, 4u);
    EXPECT_EQ(a.motionClasses[3][2], 4u);
    EXPECT_EQ(a.mvMin[0], -9);
    EXPECT_EQ(a.mvMax[1], 12);
    CodingStatsSetCodedBits(&a, 800);
    CodingStatsAddBitsRead(&a, 30);
    CodingStatsAddBitsRead(&a, 12);
    EXPECT_EQ(a.codedBits, 800u);
    EXPECT_EQ(a.bitsRead, 42u);
}

TEST(CodingStats, PSkipMacroblock) {
    MbFixture f;
    SetupPSkipPartition(&f.info, &f.st);
    f.st.parts[0].mvL0[0] = 1;
    f.st.parts[0].mvL0[1] = 2;
    f.info.lumaCbp = 15;  // ignored for a skipped macroblock
    f.info.qpY = 30;
    CodingStatsAddMb(&f.stats, &f.ctx, 1);
    // Vector (1, 2) has a quarter and a half fraction, which is class 3.
    EXPECT_EQ(f.stats.skipClasses[3], 1u);
    EXPECT_EQ(f.stats.interLumaCbp[0], 1u);
    EXPECT_EQ(f.stats.interChromaCbp[0], 1u);
    EXPECT_EQ(f.stats.interLumaCoded, 0u);
    EXPECT_EQ(f.stats.interMbs, 1u);
    EXPECT_EQ(f.stats.interBits, 1u);
    EXPECT_EQ(f.stats.samples, 256u);
    EXPECT_EQ(f.stats.qpSum, 30u);
    EXPECT_EQ(f.stats.mvMin[0], 1);
    EXPECT_EQ(f.stats.mvMax[1], 2);

    // Vectors come through the record's motion link (the encoder's candidate list); without a
    // link the macroblock is counted but its motion is not.
    PartitionRecord candidate = f.st.parts[0];
    candidate.mvL0[0] = 0;
    candidate.mvL0[1] = 0;
    f.rec.motion = &candidate;
    CodingStatsAddMb(&f.stats, &f.ctx, 1);
    // The candidate's zero vector is class 0 while st.parts[0] still holds (1, 2), so this count
    // proves the link is followed.
    EXPECT_EQ(f.stats.skipClasses[0], 1u);
    f.rec.motion = nullptr;
    CodingStatsAddMb(&f.stats, &f.ctx, 1);
    EXPECT_EQ(f.stats.skipClasses[0] + f.stats.skipClasses[3], 2u);
    EXPECT_EQ(f.stats.interMbs, 3u);
}

TEST(CodingStats, InterPartitionsAndPatterns) {
    MbFixture f;
    f.Coded(kMbB, 12, 0b1011, 2);  // B_L0_Bi_16x8
    f.st.parts[0].mvL0[0] = 4;     // class 0
    f.st.parts[0].mvL0[1] = 112;   // 28 full samples down
    f.st.parts[1].mvL0[0] = 5;     // class 2
    f.st.parts[1].mvL0[1] = -3;
    f.st.parts[1].mvL1[0] = 0;     // class 1
    f.st.parts[1].mvL1[1] = -109;  // floor(-109 / 4) = -28
    CodingStatsAddMb(&f.stats, &f.ctx, 40);
    EXPECT_EQ(f.stats.motionClasses[1][0], 1u);
    EXPECT_EQ(f.stats.motionClasses[1][2], 1u);
    EXPECT_EQ(f.stats.motionClasses[1][1], 1u);
    // Each 16x8 partition covers 128 samples. Partition 0 reaches 28 rows down and the list 1
    // vector of partition 1 reaches 28 up, so both areas count: 128 + 128.
    EXPECT_EQ(f.stats.farVerticalArea, 256u);
    EXPECT_EQ(f.stats.mvMin[1], -109);
    EXPECT_EQ(f.stats.mvMax[0], 5);
    // The luma index is the number of bits set in the pattern, three for 0b1011; the chroma index
    // is the pattern value itself.
    EXPECT_EQ(f.stats.interLumaCbp[3], 1u);
    EXPECT_EQ(f.stats.interLumaCoded, 1u);
    EXPECT_EQ(f.stats.interChromaCbp[2], 1u);
    EXPECT_EQ(f.stats.interChromaCoded, 1u);
    EXPECT_EQ(f.stats.interBits, 40u);

    // A vertical vector of 27.75 samples is not far; 8x16 goes to its own row.
    MbFixture g;
    g.Coded(kMbP, 2, 0, 0);
    g.st.parts[0].mvL0[1] = 111;
    g.st.parts[1].mvL0[1] = -107;
    CodingStatsAddMb(&g.stats, &g.ctx, 0);
    // 111 and -107 floor to 27 and -27 full samples, one short of the 28 that counted above.
    EXPECT_EQ(g.stats.farVerticalArea, 0u);
    EXPECT_EQ(g.stats.motionClasses[2][1], 2u);
    EXPECT_EQ(g.stats.interLumaCbp[0], 1u);
    EXPECT_EQ(g.stats.interChromaCbp[0], 1u);
}

TEST(CodingStats, SixteenPartitionsCountNoMotion) {
    MbFixture f;
    f.Coded(kMbB, 0, 1, 1);  // B_Direct_16x16 without 8x8 inference: 16 partitions
    for (PartitionRecord& r : f.st.parts) {
        r.predCode = kPredBi;
        r.mvL0[0] = 1;
    }
    CodingStatsAddMb(&f.stats, &f.ctx, 9);
    uint32_t motion = 0;
    for (const auto& row : f.stats.motionClasses)
        for (const uint32_t v : row) motion += v;
    // Sixteen partitions leave the motion classes and vector range untouched, yet the macroblock,
    // its bits and its patterns are still counted.
    EXPECT_EQ(motion, 0u);
    EXPECT_EQ(f.stats.mvMin[0], 32767);
    EXPECT_EQ(f.stats.interMbs, 1u);
    EXPECT_EQ(f.stats.interBits, 9u);
    EXPECT_EQ(f.stats.interLumaCbp[1], 1u);
    EXPECT_EQ(f.stats.interChromaCbp[1], 1u);

    // With inference the four direct 8x8 partitions use the 8x8 row (direct: no vectors).
    MbFixture g;
    // Set before the setup calls, which receive it through st.
    g.st.direct8x8Inference = 1;
    g.Coded(kMbB, 22, 0, 0);
    const uint32_t sub[4] = {0, 1, 2, 3};
    uint32_t pred[4], count[4];
    ASSERT_EQ(SetupSubMbPartitions(1, kMbB, sub, pred, count, &g.st, 0, 3), Status::kOk);
    // Moves one of the two Bi vectors to (2, 0), class 1; the other three used vectors stay zero,
    // class 0.
    g.st.parts[3].mvL1[0] = 2;
    CodingStatsAddMb(&g.stats, &g.ctx, 0);
    EXPECT_EQ(g.stats.motionClasses[3][0], 3u);  // L0, L1 and both vectors of Bi
    EXPECT_EQ(g.stats.motionClasses[3][1], 1u);
}

TEST(CodingStats, IntraModesAndPatterns) {
    MbFixture f;
    f.Coded(kMbIntra, 0, 0b0110, 0);
    const uint8_t modes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x22, 0, 0, 0, 8, 2};
    std::memcpy(f.rec.intraModes, modes, 16);
    CodingStatsAddMb(&f.stats, &f.ctx, 100);
    // These three counters sum to 14 for 16 mode entries, so not every entry shows up in them.
    EXPECT_EQ(f.stats.intraNxNModes[0], 5u);
    EXPECT_EQ(f.stats.intraNxNModes[1], 4u);
    EXPECT_EQ(f.stats.intraNxNModes[2], 5u);
    EXPECT_EQ(f.stats.intraLumaCbp[2], 1u);
    EXPECT_EQ(f.stats.intraChromaCbp[0], 1u);
    EXPECT_EQ(f.stats.intraBits, 100u);
    EXPECT_EQ(f.stats.interMbs, 0u);

    f.Coded(kMbIntra, 15, 15, 1);  // I_16x16_2_0_1: DC prediction
    CodingStatsAddMb(&f.stats, &f.ctx, 7);
    f.Coded(kMbIntra, kMbTypeIPcm, 15, 2);
    CodingStatsAddMb(&f.stats, &f.ctx, 7);
    f.Coded(kMbSi, 0, 0, 0);
    CodingStatsAddMb(&f.stats, &f.ctx, 7);
    // The prediction mode of a 16x16 type is (type - 1) % 4, so 15 gives 2. The PCM and SI
    // macroblocks both land in entry 0.
    EXPECT_EQ(f.stats.intra16Modes[2], 1u);
    EXPECT_EQ(f.stats.intra16Modes[0], 2u);
    EXPECT_EQ(f.stats.intraLumaCbp[4], 2u);
    // The 0b0110 macroblock from above counts here too, with the two that have pattern 15; the SI
    // one has no coded luma.
    EXPECT_EQ(f.stats.intraLumaCoded, 3u);
    EXPECT_EQ(f.stats.intraChromaCoded, 2u);
    EXPECT_EQ(f.stats.intraChromaCbp[2], 1u);
    EXPECT_EQ(f.stats.samples, 4 * 256u);
}

}  // namespace
}  // namespace zx
