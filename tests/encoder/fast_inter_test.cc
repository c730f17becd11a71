// The inter decisions of the fast macroblock path: the strict and relaxed rules of the skip test
// over the quantised luma and chroma levels of the skip residual, by the activity bias, and the
// intra gate by the neighbours' motion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/picture.h"
#include "encoder/mb/fast_decision.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/transform/chroma_coder.h"

namespace zx {
namespace {

// Luma levels: (block, scan position, level) triples in an otherwise zero macroblock.
struct LumaCase {
    const char* name;
    uint32_t skipBias;
    std::vector<std::pair<int, int>> at;  // block, position
    int16_t level;
    bool strict, relaxed;
};

TEST(CheckSkipLumaLevels, StrictAndRelaxedByLevelAndRunCost) {
    const LumaCase cases[] = {
        {"nothing", 0, {}, 1, true, false},
        // 3 (no zero before) + 1 (five zeros before): 4.
        {"position 0 and position 5", 0, {{0, 0}, {7, 5}}, 1, true, false},
        // 3 + 3 = 6 > 5: neither, as bias 0 tests strict only.
        {"two at position 0", 0, {{0, 0}, {9, 0}}, 1, false, false},
        {"a level of 2", 0, {{3, 15}}, 2, false, false},
        // Bias 6: magnitudes up to 6 / 3 + 1 = 3 and totals up to 5 x 6 / 3 + 5 = 15 relaxed.
        {"bias 6, level 3", 6, {{3, 4}}, 3, false, true},
        {"bias 6, level 4", 6, {{3, 4}}, 4, false, false},
        {"bias 6, total 15", 6, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, 1, false, true},
        {"bias 6, total 18", 6, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, 1, false, false},
        // Six zeros or more before a level cost nothing: 3 + 0 + 0.
        {"six zeros after a level", 0, {{0, 0}, {0, 7}, {0, 14}}, 1, true, false},
        {"negative levels", 6, {{2, 0}}, -3, false, true},
    };
    for (const LumaCase& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t levels[256] = {};
        for (const auto& [b, k] : c.at) levels[16 * b + k] = c.level;
        bool strict = true, relaxed = c.skipBias != 0;
        CheckSkipLumaLevels(levels, c.skipBias, &strict, &relaxed);
        EXPECT_EQ(strict, c.strict);
        EXPECT_EQ(relaxed, c.relaxed);
    }
}

TEST(CheckSkipChromaLevels, DcAndPerComponentAcTotals) {
    struct Case {
        const char* name;
        uint32_t skipBias;
        int16_t dc;                // dcLevels[2]
        int cbAcCount, crAcCount;  // levels of 1 at position 1 of that many blocks
        bool strict, relaxed;
    };
    const Case cases[] = {
        {"nothing", 0, 0, 0, 0, true, false},
        {"one DC level, bias 0", 0, 1, 0, 0, false, false},
        // Bias 6: DC up to 6 / 3 = 2 relaxed.
        {"DC 2, bias 6", 6, 2, 0, 0, false, true},
        {"DC 3, bias 6", 6, 3, 0, 0, false, false},
        // Each component's AC total on its own: two blocks (3 + 3 = 6) stay strict.
        {"two Cb and two Cr blocks", 0, 0, 2, 2, true, false},
        {"three Cb blocks", 0, 0, 3, 0, false, false},
        // 2 x 6 + 6 = 18: four blocks of 3 in each component (12) pass relaxed.
        {"four blocks each, bias 6", 6, 0, 4, 4, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alignas(16) ChromaCandidate rec;
        std::memset(&rec, 0, sizeof rec);
        rec.dcLevels[2] = c.dc;
        for (int b = 0; b < c.cbAcCount; ++b) rec.cbAcLevels[b][1] = 1;
        for (int b = 0; b < c.crAcCount; ++b) rec.crAcLevels[b][1] = 1;
        bool strict = true, relaxed = c.skipBias != 0;
        CheckSkipChromaLevels(&rec, &strict, &relaxed, c.skipBias);
        EXPECT_EQ(strict, c.strict);
        EXPECT_EQ(relaxed, c.relaxed);
    }
}

// Macroblock 3 of a picture two macroblocks wide (its top neighbour is macroblock 1) with its
// own and the neighbour's motion records; the neighbour is an inter macroblock.
struct GateBench {
    Picture pic{};
    EncoderMbContext mb{};
    MacroblockContextRecord top{};
    FastMbMotionSummary field[4]{};
    MbModeRecord modes[4]{};
    uint32_t texture[16];
    GateBench() {
        pic.pictureBuffer.alignedHeight = 32;
        pic.mbAnalysis.modes = modes;
        pic.mbAnalysis.mbCount = 4;
        for (uint32_t& t : texture) t = 50;
        pic.mbStats.blockVariance8x8 = texture;
        pic.mbStats.count = 4;
        mb.picture = &pic;
        mb.widthMbs = 2;
        mb.mbAddr = 3;
        mb.nb.top = &top;
        mb.fastLinks.current = field;
        modes[1].isInter = 1;
        for (const int a : {1, 3}) {
            field[a].predCode = 4;
            field[a].refL0 = 0;
            field[a].refL1 = kRefIdxUnused;
            field[a].mvL0 = 0x00040004u;
        }
        field[3].costL0 = 100;
    }
};

TEST(FastIntraGate, NeighbourMotionAndCostDecide) {
    struct Case {
        const char* name;
        uint32_t neighbourCost;
        uint32_t neighbourMv;
        bool inter;    // the neighbour's mode record has the inter flag
        bool present;  // the slice context holds the neighbour
        uint32_t expect;
    };
    const Case cases[] = {
        // 44 x 100 / 101 = 43 < 45: intra skipped; 46 x 100 / 101 = 45: intra runs.
        {"cost 144", 144, 0x00040004u, true, true, 0},
        {"cost 146", 146, 0x00040004u, true, true, 1},
        {"cost below", 56, 0x00040004u, true, true, 0},
        // x differs by 16 quarter samples: no match.
        {"vector apart", 100, 0x00040014u, true, true, 1},
        {"vector just within", 100, 0x00040013u, true, true, 0},
        {"neighbour intra", 100, 0x00040004u, false, true, 1},
        {"neighbour outside the slice", 100, 0x00040004u, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GateBench g;
        g.field[1].costL0 = c.neighbourCost;
        g.field[1].mvL0 = c.neighbourMv;
        g.modes[1].isInter = c.inter ? 1 : 0;
        if (!c.present) g.mb.nb.top = nullptr;
        EXPECT_EQ(FastIntraGate(&g.mb, 0, 1), c.expect);
    }
    // Mode 3: a textured block (a value below 3) always runs the intra stage; a macroblock
    // without motion of its own too.
    GateBench g;
    g.field[1].costL0 = 100;
    EXPECT_EQ(FastIntraGate(&g.mb, 1, 1), 0u);
    g.texture[4 * 3 + 2] = 2;
    EXPECT_EQ(FastIntraGate(&g.mb, 1, 1), 1u);
    EXPECT_EQ(FastIntraGate(&g.mb, 0, 1), 0u);
    g.field[3].predCode = 0;
    EXPECT_EQ(FastIntraGate(&g.mb, 0, 1), 1u);
    // B slices test list 1 as well: a list-1 match is enough.
    GateBench b;
    b.field[1].refL0 = b.field[3].refL0 = kRefIdxUnused;
    for (const int a : {1, 3}) {
        b.field[a].refL1 = 0;
        b.field[a].mvL1 = 0;
        b.field[a].costL1 = 100;
    }
    EXPECT_EQ(FastIntraGate(&b.mb, 0, 1), 1u);
    EXPECT_EQ(FastIntraGate(&b.mb, 0, 0), 0u);
}

}  // namespace
}  // namespace zx
