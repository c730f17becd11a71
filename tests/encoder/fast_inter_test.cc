// The skip test of the fast macroblock path: the strict and relaxed rules over the quantised
// luma and chroma levels of the skip residual, by the activity bias.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "encoder/mb/fast_decision.h"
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
        int16_t dc;                 // dcLevels[2]
        int cbAcCount, crAcCount;   // levels of 1 at position 1 of that many blocks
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

}  // namespace
}  // namespace zx
