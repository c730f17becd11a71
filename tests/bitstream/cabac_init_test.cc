// CABAC context initialisation (H.264 clause 9.3.1.1) in pair and packed form, and spot checks
// of the transcribed tables against values quoted by the standard's text.
#include <gtest/gtest.h>

#include "bitstream/cabac_tables.h"

namespace zx {
namespace {

// One expected result. Set 0 is the intra table, and sets 1 to 3 stand for cabac_init_idc 0 to 2,
// which is why the test passes set - 1.
struct WorkedState {
    int set;
    int qp;
    int ctx;
    int pStateIdx;
    int valMPS;
};

TEST(CabacInit, WorkedStates) {
    // Each pair comes from v = ((m * qp) >> 4) + n, clipped to 1..126: up to 63 it gives (63 - v,
    // 0), above that (v - 64, 1). So (46, 0) means v = 17, (14, 1) means v = 78, and (62, 0) means
    // v = 1, the lowest the clip allows.
    const WorkedState cases[] = {
        {0, 26, 0, 46, 0},  {0, 26, 1, 6, 0},    {0, 26, 2, 14, 1},  {1, 0, 11, 30, 0},
        {1, 26, 11, 6, 1},  {1, 51, 11, 42, 1},  {0, 7, 276, 62, 0}, {2, 40, 276, 62, 0},
        {2, 3, 179, 62, 0}, {2, 50, 193, 62, 0},
    };
    BuildCabacContextTables();
    for (const WorkedState& c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set << " qp " << c.qp << " ctx " << c.ctx);
        CabacContext states[kCabacContextCount] = {};
        CabacInitContexts(c.set == 0, static_cast<int16_t>(c.set - 1), static_cast<int16_t>(c.qp),
                          states);
        EXPECT_EQ(states[c.ctx].pStateIdx, c.pStateIdx);
        EXPECT_EQ(states[c.ctx].valMPS, c.valMPS);
        EXPECT_EQ(CabacContextTables.state[c.set][c.qp][c.ctx], c.pStateIdx * 2 + c.valMPS);
    }
}

// CabacInitState returns the packed form, pStateIdx * 2 + valMPS. With the value held to 1..126,
// pStateIdx cannot pass 62.
TEST(CabacInit, NegativeSlopeUsesArithmeticShiftAndClipping) {
    // m = -28, n = 127 at SliceQP 1: (-28 >> 4) + 127 = 125 -> (61, 1); division would give 126.
    EXPECT_EQ(CabacInitState(-28, 127, 1), 61 * 2 + 1);
    EXPECT_EQ(CabacInitState(0, 127, 30), 62 * 2 + 1);  // above 126 clips to 126
    EXPECT_EQ(CabacInitState(0, -5, 30), 62 * 2);       // below 1 clips to 1
    // ctxIdx 6 of set 0 is (-28, 127).
    EXPECT_EQ(kCabacInitMn[0][6][0], -28);
    EXPECT_EQ(kCabacInitMn[0][6][1], 127);
}

TEST(CabacInit, IntraSetLeavesInterContextsUntouched) {
    CabacContext states[kCabacContextCount];
    // The marker is nonzero because zero could not tell a skipped context from a cleared one.
    for (CabacContext& s : states) s = CabacContext{7, 1};
    CabacInitContexts(1, 0, 30, states);
    for (int ctx = 11; ctx <= 59; ++ctx) {
        EXPECT_EQ(states[ctx].pStateIdx, 7) << ctx;
        EXPECT_EQ(states[ctx].valMPS, 1) << ctx;
    }
    // Context 60 is the first past the skipped range. The marker (7, 1) packs to 7 * 2 + 1 = 15,
    // so a different value shows that it was written.
    EXPECT_NE(states[60].pStateIdx * 2 + states[60].valMPS, 15);
}

TEST(CabacInit, PackedTablesEqualPairFormEverywhere) {
    BuildCabacContextTables();
    for (int set = 0; set < kCabacInitSets; ++set) {
        for (int qp = 0; qp < kCabacQpCount; ++qp) {
            CabacContext states[kCabacContextCount] = {};
            CabacInitContexts(set == 0, static_cast<int16_t>(set - 1), static_cast<int16_t>(qp),
                              states);
            for (int ctx = 0; ctx < kCabacContextCount; ++ctx) {
                // The intra set does not initialise contexts 11 to 59, and the packed table must
                // hold 0 there.
                const int want = set == 0 && ctx >= 11 && ctx <= 59
                                     ? 0
                                     : states[ctx].pStateIdx * 2 + states[ctx].valMPS;
                ASSERT_EQ(CabacContextTables.state[set][qp][ctx], want)
                    << "set " << set << " qp " << qp << " ctx " << ctx;
            }
        }
    }
}

TEST(CabacTables, EntriesQuotedByTheStandard) {
    EXPECT_EQ(kRangeTabLps[0][0], 128);
    EXPECT_EQ(kRangeTabLps[0][3], 240);
    EXPECT_EQ(kRangeTabLps[31][2], 41);
    EXPECT_EQ(kRangeTabLps[32][0], 27);
    EXPECT_EQ(kRangeTabLps[62][3], 9);
    EXPECT_EQ(kRangeTabLps[63][1], 2);
    EXPECT_EQ(kTransIdxLps[63], 63);
    // A run of MPS decisions saturates at state 62. State 63 maps to itself in both tables, so
    // adaptation cannot leave it.
    EXPECT_EQ(kTransIdxMps[62], 62);
    EXPECT_EQ(kTransIdxMps[63], 63);
    EXPECT_EQ(kTransIdxLps[0], 0);
    EXPECT_EQ(kTransIdxLps[31], 24);
    // Table 9-24 corners and Table 9-18 (I column of ctxIdx 73, cabac_init_idc 2 of 104).
    EXPECT_EQ(kCabacInitMn[0][402][0], -17);
    EXPECT_EQ(kCabacInitMn[0][402][1], 120);
    EXPECT_EQ(kCabacInitMn[3][459][0], 20);
    EXPECT_EQ(kCabacInitMn[3][459][1], 64);
    EXPECT_EQ(kCabacInitMn[0][73][0], -17);
    EXPECT_EQ(kCabacInitMn[3][104][1], 98);
    // Table 9-43 ends.
    EXPECT_EQ(kSigCoeffInc8x8Frame[62], 12);
    EXPECT_EQ(kSigCoeffInc8x8Field[62], 14);
    EXPECT_EQ(kLastCoeffInc8x8[62], 8);
    // Packed transitions carry valMPS and flip it from pStateIdx 0.
    EXPECT_EQ(kStateTransLps[0], 1);
    // Index 1 is (0, 1): an LPS at pStateIdx 0 keeps the state and flips valMPS, giving (0, 0).
    EXPECT_EQ(kStateTransLps[1], 0);
    EXPECT_EQ(kStateTransMps[127], 127);
    // The shift brings a range back to at least 256: 2 << 7 = 256, 255 << 1 = 510, and 256 needs
    // none.
    EXPECT_EQ(kRenormShift[2], 7);
    EXPECT_EQ(kRenormShift[255], 1);
    EXPECT_EQ(kRenormShift[256], 0);
}

}  // namespace
}  // namespace zx
