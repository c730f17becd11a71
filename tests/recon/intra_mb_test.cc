// Intra 4x4 and 8x8 macroblocks: availability, mode derivation (H.264 8.3.1.1, 8.3.2.1) and
// whole-macroblock reconstruction against a block-by-block reference, including unavailable
// neighbours, constrained intra prediction, the top-right rules and MBAFF pairs.
#include "recon/intra_mb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "recon/intra_pred.h"
#include "tests/recon/intra_reference.h"
#include "tests/recon/intra_test_util.h"

namespace zx {
namespace {

using intra_test::AddClipRef;
using intra_test::AvailCase;
using intra_test::FillResidual;
using intra_test::ModeAllowed;
using intra_test::Plane;
using intra_test::RefDirectional;
using intra_test::RefFiltered8x8;
using intra_test::Sample;

// Position of each 4x4 block in decoding order, which zigzags through the four 8x8 quadrants:
// block 6, for example, starts at x = 8, y = 4.
constexpr int kBx[16] = {0, 4, 0, 4, 8, 12, 8, 12, 0, 4, 0, 4, 8, 12, 8, 12};
constexpr int kBy[16] = {0, 0, 4, 4, 0, 0, 4, 4, 8, 8, 12, 12, 8, 8, 12, 12};
// Inverse of kBx and kBy for coordinates 0..15: BlockAt(8, 4) is 0 + 4 + 2 + 0 = 6. Negative
// coordinates give a meaningless index, so callers test x > 0 or y > 0 before stepping to the left
// or up.
int BlockAt(int x, int y) { return 8 * (y / 8) + 4 * (x / 8) + 2 * ((y % 8) / 4) + (x % 8) / 4; }

enum class Kind { kAbsent, kIntra4x4, kIntra8x8, kIntra16x16, kInter };

// The intra-mode bytes of one neighbouring macroblock.
struct ModeBlock {
    // A block that was never Set counts as absent; m4 and m8 hold no defined values until then.
    Kind kind = Kind::kAbsent;
    uint8_t m4[16];
    // Indexed by 4x4 block number like m4, with the mode of 8x8 block n repeated in entries 4n to
    // 4n + 3.
    uint8_t m8[16];

    // Source passes on no Kind, so the bytes must tell the kinds apart. Inter and Intra 16x16
    // differ only in m4, 0x22 against 0x12, and Intra 8x8 keeps m4 at 0x22 and puts its modes in
    // m8.
    void Set(Kind k, std::mt19937& rng) {
        kind = k;
        std::memset(m4, 0x22, 16);
        std::memset(m8, 0x22, 16);
        if (k == Kind::kIntra4x4) {
            for (auto& m : m4) m = static_cast<uint8_t>(rng() % 9);
        } else if (k == Kind::kIntra8x8) {
            // One random draw per 8x8 block, copied four times, so that a lookup by any 4x4 block
            // inside it finds the same mode.
            for (int n = 0; n < 4; ++n) std::memset(m8 + 4 * n, static_cast<int>(rng() % 9), 4);
        } else if (k == Kind::kIntra16x16) {
            std::memset(m4, 0x12, 16);
        }
    }
    // An absent macroblock is expressed by null pointers. Otherwise the result points into this
    // object, which therefore has to outlive the arguments built from it, and later edits to m4 or
    // m8 show through.
    IntraModeSource Source() const {
        if (kind == Kind::kAbsent) return {nullptr, nullptr, 0};
        return {m4, m8, static_cast<uint8_t>(kind == Kind::kIntra8x8)};
    }
    // Intra4x4PredMode / Intra8x8PredMode as the standard takes it from this macroblock
    // (8.3.1.1 step 3, 8.3.2.1): DC for macroblocks not coded in Intra 4x4 or 8x8.
    int Mode4x4(int blk) const {
        if (kind == Kind::kIntra4x4) return m4[blk];
        if (kind == Kind::kIntra8x8) return m8[blk];  // the 8x8 block containing it
        // Inter and Intra 16x16 end here. An absent macroblock would too, but callers rule it out
        // first, because a missing neighbour forces the whole prediction to DC instead of entering
        // the minimum as 2.
        return 2;
    }
    // Decides sample availability: an absent macroblock is never usable, an inter one only while
    // constrained intra prediction is off.
    bool UsableUnderConstraint(bool constrained) const {
        return kind != Kind::kAbsent && !(constrained && kind == Kind::kInter);
    }
};

// Owns every buffer that Args points to, so a fixture must stay alive until the reconstruction
// call returns. The tests or the reference functions fill prev, rem and residual.
struct MbFixture {
    ModeBlock left, top, topRight, topLeft;
    uint8_t cur4[16];
    uint8_t cur8[16];
    uint8_t prev[16];
    uint8_t rem[16];
    alignas(16) int16_t residual[256];

    // Each call resets cur4 and cur8 to 0x22, a value outside the modes 0..8, so a test can see
    // which entries were written. Results of an earlier reconstruction are lost, so read them
    // before calling Args again.
    IntraLumaMbArgs Args(Plane& plane, bool constrained) {
        std::memset(cur4, 0x22, 16);
        std::memset(cur8, 0x22, 16);
        IntraLumaMbArgs a{};
        // Starting at (16, 16) leaves rows above and columns to the left and right inside the
        // plane for the neighbouring samples.
        a.dst = plane.At(16, 16);
        a.pitch = plane.stride;
        a.left = left.Source();
        a.top = top.Source();
        a.topRight = topRight.Source();
        a.topLeft = topLeft.Source();
        // Second macroblock of an MBAFF left pair. The MBAFF tests overwrite it, together with the
        // selector fields, after Args returns.
        a.leftOther = {nullptr, nullptr, 0};
        a.curModes4x4 = cur4;
        a.curModes8x8 = cur8;
        a.prevFlags = prev;
        a.remModes = rem;
        a.residual = residual;
        a.constrainedIntraPred = constrained;
        return a;
    }
};

// Syntax elements that make the decoder derive `mode` from `predicted`.
void EncodeMode(int mode, int predicted, uint8_t* prev, uint8_t* rem) {
    *prev = mode == predicted;
    *rem = static_cast<uint8_t>(mode < predicted ? mode : mode - 1);
}

// Draws until a mode fits the available samples, so the loop ends only if the case allows at least
// one mode. Top-right is not consulted, because missing top-right samples are replaced and do not
// exclude a mode.
int PickMode(const AvailCase& c, std::mt19937& rng) {
    for (;;) {
        const int m = static_cast<int>(rng() % 9);
        if (ModeAllowed(m, c.left, c.top, c.topLeft)) return m;
    }
}

// Returns a reader in the standard's block-relative coordinates, where y = -1 is the row above and
// x = -1 the column to the left. It holds the plane by reference, so the plane must outlive it.
Sample PlaneSamples(const Plane& p, int bx, int by, int n, bool topRight) {
    return [&p, bx, by, n, topRight](int x, int y) {
        // Missing top-right samples repeat the last one above the block: with n = 4, x = 4..7 all
        // read x = 3.
        if (y == -1 && x >= n && !topRight) x = n - 1;
        return static_cast<int>(p.Get(bx + x, by + y));
    };
}

// Block-by-block reconstruction of an Intra 4x4 macroblock of a frame at (16, 16) following the
// standard: neighbouring blocks (6.4.11.4), their availability, the mode prediction and the
// block prediction. Chooses a valid random mode per block and fills the syntax for it.
void Reference4x4(MbFixture& f, Plane& ref, bool constrained, std::mt19937& rng, int modesOut[16]) {
    // These flags govern samples. The mode prediction further down tests the neighbour kinds
    // separately, since it needs their modes as well.
    const bool mbL = f.left.UsableUnderConstraint(constrained);
    const bool mbT = f.top.UsableUnderConstraint(constrained);
    const bool mbTR = f.topRight.UsableUnderConstraint(constrained);
    const bool mbTL = f.topLeft.UsableUnderConstraint(constrained);
    // Blocks must be visited in decoding order: each one predicts from pixels in ref and modes in
    // modesOut that earlier blocks have left there.
    for (int b = 0; b < 16; ++b) {
        const int x = kBx[b];
        const int y = kBy[b];
        AvailCase c{};
        c.left = x > 0 || mbL;
        c.top = y > 0 || mbT;
        // The corner sample lies in this macroblock for inner blocks, in the left macroblock for
        // the first column, in the top one for the first row, and in the top-left one only for
        // block 0.
        c.topLeft = (x > 0 && y > 0) || (x == 0 && y > 0 && mbL) || (y == 0 && x > 0 && mbT) ||
                    (x == 0 && y == 0 && mbTL);
        if (y == 0) {
            // Blocks 0, 1 and 4 look into the macroblock above; block 5, at x = 12, looks into the
            // top-right one.
            c.topRight = x + 4 < 16 ? mbT : mbTR;
        } else {
            // Below the first row the top-right block counts only if it is already decoded. Block
            // 6 looks at block 5, which is earlier, so it is available; block 3 looks at block 4,
            // which is later, so it is not.
            c.topRight = x + 4 < 16 && BlockAt(x + 4, y - 4) < b;
        }
        // Mode prediction: a missing neighbour macroblock, or an inter one under constrained
        // intra prediction, gives DC; otherwise the neighbour block's Intra4x4PredMode.
        int a = -1;
        // -1 marks a neighbour that cannot supply a mode, distinct from DC, which is 2.
        int bb = -1;
        if (x > 0) {
            a = modesOut[BlockAt(x - 4, y)];
        } else if (f.left.kind != Kind::kAbsent && !(constrained && f.left.kind == Kind::kInter)) {
            // Steps into the rightmost column of the left macroblock: rows 0, 4, 8 and 12 give its
            // blocks 5, 7, 13 and 15.
            a = f.left.Mode4x4(BlockAt(12, y));
        }
        if (y > 0) {
            bb = modesOut[BlockAt(x, y - 4)];
        } else if (f.top.kind != Kind::kAbsent && !(constrained && f.top.kind == Kind::kInter)) {
            // Steps into the bottom row of the macroblock above: columns 0, 4, 8 and 12 give its
            // blocks 10, 11, 14 and 15.
            bb = f.top.Mode4x4(BlockAt(x, 12));
        }
        // The missing case has to be tested before the minimum: with the left missing and a top
        // mode of 0 the prediction is 2, not 0 or -1.
        const int predicted = (a < 0 || bb < 0) ? 2 : std::min(a, bb);
        const int mode = PickMode(c, rng);
        // With a prediction of 5, mode 4 is coded as rem 4 and mode 6 as rem 5, while mode 5
        // itself sets the prev flag. Leaving out the predicted mode keeps rem within 0..7.
        EncodeMode(mode, predicted, &f.prev[b], &f.rem[b]);
        modesOut[b] = mode;
        // Copied inside the loop so that it contains the blocks rebuilt so far, yet does not
        // change while this block is written to ref.
        const Plane snapshot = ref;
        const Sample p = PlaneSamples(snapshot, 16 + x, 16 + y, 4, c.topRight);
        // The residual is laid out as a 16 by 16 macroblock and not block after block: block 3, at
        // (4, 4), starts at entry 16 * 4 + 4 = 68.
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 4; ++i) {
                *ref.At(16 + x + i, 16 + y + j) =
                    AddClipRef(RefDirectional(4, mode, p, c.left, c.top, i, j),
                               f.residual[16 * (y + j) + x + i]);
            }
        }
    }
}

// Counterpart of Reference4x4 for four 8x8 blocks. It fills only entries 0..3 of prev, rem and
// modesOut, and it predicts from filtered neighbours.
void Reference8x8(MbFixture& f, Plane& ref, bool constrained, std::mt19937& rng, int modesOut[4]) {
    const bool mbL = f.left.UsableUnderConstraint(constrained);
    const bool mbT = f.top.UsableUnderConstraint(constrained);
    const bool mbTR = f.topRight.UsableUnderConstraint(constrained);
    const bool mbTL = f.topLeft.UsableUnderConstraint(constrained);
    for (int n = 0; n < 4; ++n) {
        const int x = 8 * (n & 1);
        const int y = 8 * (n >> 1);
        AvailCase c{};
        c.left = x > 0 || mbL;
        c.top = y > 0 || mbT;
        // Block 0 finds its corner in the top-left macroblock, block 1 in the top one, block 2 in
        // the left one, and block 3 in block 0, which is already rebuilt.
        c.topLeft = n == 0 ? mbTL : (n == 1 ? mbT : (n == 2 ? mbL : true));
        // Block 2 takes its top-right samples from block 1. Block 3 has none, since they would lie
        // in the macroblock to the right, which is decoded later.
        c.topRight = n == 0 ? mbT : (n == 1 ? mbTR : n == 2);
        int a = -1;
        int bb = -1;
        if (x > 0) {
            a = modesOut[n - 1];
        } else if (f.left.kind != Kind::kAbsent && !(constrained && f.left.kind == Kind::kInter)) {
            // Block 0 reads entry 5 and block 2 entry 13. In an Intra 4x4 neighbour these are
            // single 4x4 blocks; in an Intra 8x8 one, the repeated mode of the 8x8 block.
            a = f.left.Mode4x4(4 * (n + 1) + 1);  // 8x8 block n + 1 of the left macroblock
        }
        if (y > 0) {
            bb = modesOut[n - 2];
        } else if (f.top.kind != Kind::kAbsent && !(constrained && f.top.kind == Kind::kInter)) {
            // Block 0 reads entry 10 and block 1 entry 14 of the macroblock above.
            bb = f.top.Mode4x4(4 * (n + 2) + 2);  // 8x8 block n + 2 of the top macroblock
        }
        const int predicted = (a < 0 || bb < 0) ? 2 : std::min(a, bb);
        const int mode = PickMode(c, rng);
        EncodeMode(mode, predicted, &f.prev[n], &f.rem[n]);
        modesOut[n] = mode;
        const Plane snapshot = ref;
        // Top-right replacement happens in the raw reader, before the filter runs; the
        // availability case tells the filter which neighbours it may use.
        const Sample pf = RefFiltered8x8(PlaneSamples(snapshot, 16 + x, 16 + y, 8, c.topRight), c);
        for (int j = 0; j < 8; ++j) {
            for (int i = 0; i < 8; ++i) {
                *ref.At(16 + x + i, 16 + y + j) =
                    AddClipRef(RefDirectional(8, mode, pf, c.left, c.top, i, j),
                               f.residual[16 * (y + j) + x + i]);
            }
        }
    }
}

constexpr Kind kKinds[5] = {Kind::kAbsent, Kind::kIntra4x4, Kind::kIntra8x8, Kind::kIntra16x16,
                            Kind::kInter};

// Random neighbour kinds (absent, Intra 4x4, Intra 8x8, Intra 16x16, inter), valid random
// modes, with and without constrained intra prediction, plain and SSE2 kernels.
TEST(IntraMbTest, MacroblockMatchesReference) {
    // The two block sizes use separate seeds, so a change to the random draws of one leaves the
    // other's cases as they were.
    for (const bool eight : {false, true}) {
        std::mt19937 rng(intra_test::TestSeed() + 10 + eight);
        // The residual style, the constraint and the kernel choice come from the iteration number
        // and repeat every 12 iterations. Iteration 7, for example, has residual style 1,
        // constrained prediction and the SSE2 kernels.
        for (int it = 0; it < 400; ++it) {
            MbFixture f;
            for (ModeBlock* n : {&f.left, &f.top, &f.topRight, &f.topLeft})
                n->Set(kKinds[rng() % 5], rng);
            FillResidual(f.residual, 256, it % 3, rng);
            const bool constrained = it & 1;
            const bool simd = (it >> 1) & 1;
            Plane plane(48, 48, 16, rng);
            // Both planes start out identical, neighbours included, so any difference later comes
            // from the reconstruction.
            Plane ref = plane;
            int modes[16];
            if (eight) {
                // The reference has to run first: it picks the modes and writes the prev and rem
                // syntax that Args then hands to the code under test.
                Reference8x8(f, ref, constrained, rng, modes);
                ReconIntra8x8Mb(f.Args(plane, constrained), simd);
            } else {
                Reference4x4(f, ref, constrained, rng, modes);
                ReconIntra4x4Mb(f.Args(plane, constrained), simd);
            }
            SCOPED_TRACE(std::string(eight ? "8x8" : "4x4") + " iteration " + std::to_string(it));
            ASSERT_EQ(intra_test::FirstDifference(plane, ref), "");
            for (int b = 0; b < 16; ++b) {
                // An Intra 8x8 macroblock stores each mode in four consecutive entries, so entries
                // 4..7 must all equal modes[1].
                ASSERT_EQ(eight ? f.cur8[b] : f.cur4[b], modes[eight ? b / 4 : b]) << "entry " << b;
                // The array of the other block size must still hold the filler that Args put
                // there.
                ASSERT_EQ(eight ? f.cur4[b] : f.cur8[b], 0x22);
            }
        }
    }
}

TEST(IntraMbTest, NeighbourPatternUnderConstrainedIntra) {
    struct Case {
        Kind kind;
        bool constrained;
        bool available;
    };
    // Inter is the one kind whose availability depends on the constraint. The intra kinds are
    // tested with the constraint on, where they must remain available.
    const Case cases[] = {
        {Kind::kAbsent, false, false},   {Kind::kAbsent, true, false},
        {Kind::kInter, false, true},     {Kind::kInter, true, false},
        {Kind::kIntra16x16, true, true}, {Kind::kIntra8x8, true, true},
        {Kind::kIntra4x4, true, true},
    };
    std::mt19937 rng(1);
    Plane plane(48, 48, 16, rng);
    for (const Case& c : cases) {
        // Only one neighbour is changed at a time; the other three are Intra 4x4 and so usable
        // under either setting.
        for (int which = 0; which < 4; ++which) {
            MbFixture f;
            f.left.Set(Kind::kIntra4x4, rng);
            f.top.Set(Kind::kIntra4x4, rng);
            f.topRight.Set(Kind::kIntra4x4, rng);
            f.topLeft.Set(Kind::kIntra4x4, rng);
            ModeBlock* target[4] = {&f.left, &f.top, &f.topRight, &f.topLeft};
            target[which]->Set(c.kind, rng);
            // Must list the neighbours in the same order as target, since both are indexed by
            // which.
            const uint32_t bit[4] = {kPatternLeft, kPatternTop, kPatternTopRight, kPatternTopLeft};
            const uint32_t pattern = IntraNeighbourPattern(f.Args(plane, c.constrained));
            EXPECT_EQ((pattern & bit[which]) != 0, c.available)
                << "neighbour " << which << " kind " << static_cast<int>(c.kind);
            // With the tested bit forced on, the value must be 15: the three untouched neighbours
            // are present and no further bit is set.
            EXPECT_EQ(pattern | bit[which], 15u);
        }
    }
}

TEST(IntraMbTest, ModePredictionRules) {
    std::mt19937 rng(2);
    Plane plane(48, 48, 16, rng);
    struct Case {
        Kind left;
        // Used only when left is Intra 4x4 or Intra 8x8; likewise topMode matters only for an
        // Intra 4x4 top.
        uint8_t leftMode;
        Kind top;
        uint8_t topMode;
        bool constrained;
        uint8_t prev, rem;
        uint8_t expected;
    };
    // Each row is about block 0. In the fourth, an Intra 16x16 neighbour still counts as DC under
    // the constraint, so min(2, 1) gives 1, whereas an inter neighbour there would force 2.
    const Case cases[] = {
        // An inter neighbour takes part with DC: modes 2 and 0 give 0; constrained gives 2.
        {Kind::kInter, 0, Kind::kIntra4x4, 0, false, 1, 0, 0},
        {Kind::kInter, 0, Kind::kIntra4x4, 0, true, 1, 0, 2},
        {Kind::kAbsent, 0, Kind::kIntra4x4, 0, false, 1, 0, 2},
        {Kind::kIntra16x16, 0, Kind::kIntra4x4, 1, true, 1, 0, 1},
        {Kind::kIntra4x4, 5, Kind::kIntra4x4, 7, false, 1, 0, 5},
        // rem equal to the prediction gives prediction + 1; rem 7 with prediction 2 gives 8.
        {Kind::kIntra4x4, 5, Kind::kIntra4x4, 7, false, 0, 5, 6},
        {Kind::kIntra4x4, 5, Kind::kIntra4x4, 7, false, 0, 4, 4},
        {Kind::kAbsent, 0, Kind::kAbsent, 0, false, 0, 7, 8},
        // An Intra 8x8 neighbour is read through its 8x8 modes.
        {Kind::kIntra8x8, 3, Kind::kIntra4x4, 6, false, 1, 0, 3},
    };
    for (const Case& c : cases) {
        MbFixture f;
        f.left.Set(c.left, rng);
        f.top.Set(c.top, rng);
        f.topRight.Set(Kind::kAbsent, rng);
        f.topLeft.Set(Kind::kAbsent, rng);
        // Entry 5 is the top block of the left macroblock's last column, the one touching block 0.
        if (c.left == Kind::kIntra4x4) f.left.m4[5] = c.leftMode;
        // Entries 4..7 are the top-right 8x8 block of the left macroblock, which contains block 5.
        if (c.left == Kind::kIntra8x8) std::memset(f.left.m8 + 4, c.leftMode, 4);
        // Entry 10 is the bottom-left 4x4 block of the macroblock above, directly over block 0.
        if (c.top == Kind::kIntra4x4) f.top.m4[10] = c.topMode;
        // The other fifteen blocks simply follow their prediction; only block 0 gets the syntax of
        // the case.
        std::memset(f.prev, 1, 16);
        std::memset(f.rem, 0, 16);
        f.prev[0] = c.prev;
        f.rem[0] = c.rem;
        std::memset(f.residual, 0, sizeof(f.residual));
        // Only the derived mode is compared afterwards, not the pixels.
        ReconIntra4x4Mb(f.Args(plane, c.constrained), false);
        EXPECT_EQ(f.cur4[0], c.expected)
            << "left " << static_cast<int>(c.left) << " top " << static_cast<int>(c.top)
            << " constrained " << c.constrained;
    }
}

TEST(IntraMbTest, Intra8x8TakesFourByFourNeighbourModes) {
    std::mt19937 rng(3);
    Plane plane(48, 48, 16, rng);
    MbFixture f;
    f.left.Set(Kind::kIntra4x4, rng);
    f.top.Set(Kind::kIntra4x4, rng);
    f.topRight.Set(Kind::kAbsent, rng);
    f.topLeft.Set(Kind::kAbsent, rng);
    // 8 is the largest mode, so it never wins a minimum against the values set below, and reading
    // a wrong entry shows up as a different result.
    std::memset(f.left.m4, 8, 16);
    std::memset(f.top.m4, 8, 16);
    f.left.m4[5] = 1;   // block 0
    f.left.m4[13] = 4;  // block 2
    f.top.m4[10] = 3;   // block 0
    f.top.m4[14] = 6;   // block 1
    std::memset(f.prev, 1, 16);
    std::memset(f.residual, 0, sizeof(f.residual));
    ReconIntra8x8Mb(f.Args(plane, false), false);
    EXPECT_EQ(f.cur8[0], 1);  // min(left 5, top 10)
    EXPECT_EQ(f.cur8[4], 1);  // min(block 0, top 14)
    EXPECT_EQ(f.cur8[8], 1);  // min(left 13, block 0)
    // Block 3 takes the minimum of blocks 2 and 1, both inside this macroblock and both 1.
    EXPECT_EQ(f.cur8[12], 1);
    // Raising the left mode lets the top one win: block 0 becomes min(7, 3) = 3.
    f.left.m4[5] = 7;
    ReconIntra8x8Mb(f.Args(plane, false), false);
    EXPECT_EQ(f.cur8[0], 3);
    EXPECT_EQ(f.cur8[4], 3);  // min(3, 6)
    EXPECT_EQ(f.cur8[8], 3);  // min(4, 3)
}

// MBAFF: which left-pair block each of the current blocks 0, 2, 8 and 10 takes its mode from.
TEST(IntraMbTest, MbaffLeftNeighbourVariants) {
    std::mt19937 rng(4);
    Plane plane(48, 48, 16, rng);
    struct Case {
        // The three inputs that choose the row. In the tests below, selector 2 goes with a field
        // macroblock and selector 1 with a frame macroblock.
        uint8_t selector, leftFieldMb, odd;
        int expected[4];  // left-pair block per block 0, 2, 8, 10; +16 = lower macroblock
    };
    const Case cases[] = {
        {0, 0, 0, {5, 7, 13, 15}},           {1, 0, 1, {5, 7, 13, 15}},
        {2, 1, 0, {5, 7, 13, 15}},           {2, 0, 0, {5, 13, 16 + 5, 16 + 13}},
        {2, 0, 1, {5, 13, 16 + 5, 16 + 13}}, {1, 1, 0, {5, 5, 7, 7}},
        {1, 1, 1, {13, 13, 15, 15}},
    };
    for (const Case& c : cases) {
        MbFixture f;
        f.left.Set(Kind::kIntra4x4, rng);
        f.top.Set(Kind::kIntra4x4, rng);
        f.topRight.Set(Kind::kAbsent, rng);
        f.topLeft.Set(Kind::kAbsent, rng);
        ModeBlock other;
        other.Set(Kind::kIntra4x4, rng);
        // Modes falling down the left pair (upper 5, 7, 13, 15 = 7, 6, 5, 4; lower 5, 13 = 3,
        // 2), with the top at 8: each block's prediction is then its left neighbour's mode.
        std::memset(f.left.m4, 8, 16);
        std::memset(other.m4, 8, 16);
        f.left.m4[5] = 7;
        f.left.m4[7] = 6;
        f.left.m4[13] = 5;
        f.left.m4[15] = 4;
        other.m4[5] = 3;
        other.m4[13] = 2;
        std::memset(f.top.m4, 8, 16);
        std::memset(f.prev, 1, 16);
        std::memset(f.residual, 0, sizeof(f.residual));
        // The MBAFF fields are set on the returned arguments, since Args describes a plain frame
        // macroblock.
        IntraLumaMbArgs a = f.Args(plane, false);
        a.leftOther = other.Source();
        a.mbaffPicture = 1;
        a.mbaffSelector = c.selector;
        a.leftFieldMb = c.leftFieldMb;
        a.mbAddrOdd = c.odd;
        ReconIntra4x4Mb(a, false);
        // The first column from top to bottom, the only blocks whose left neighbour lies outside
        // the macroblock.
        const int blocks[4] = {0, 2, 8, 10};
        for (int i = 0; i < 4; ++i) {
            const int e = c.expected[i];
            // An expected value of 21, for instance, means block 5 of the lower macroblock, whose
            // mode is 3.
            const int want = e >= 16 ? other.m4[e - 16] : f.left.m4[e];
            EXPECT_EQ(f.cur4[blocks[i]], want)
                << "selector " << int(c.selector) << " left field " << int(c.leftFieldMb) << " odd "
                << int(c.odd) << " block " << blocks[i];
        }
    }
}

// Field macroblock beside a frame pair, constrained intra prediction: blocks 0 and 2 take the
// left samples from the upper left macroblock, blocks 8 and 10 from the lower one.
TEST(IntraMbTest, MbaffFieldBesideFrameLowerLeftAvailability) {
    std::mt19937 rng(5);
    // Exactly one macroblock of the left pair is inter in each pass, so half of the left column is
    // usable.
    for (int upperInter = 0; upperInter < 2; ++upperInter) {
        Plane plane(48, 48, 16, rng);
        // Left and top samples differ strongly, so a DC value reveals which edges went into the
        // average.
        for (int y = 0; y < 16; ++y) *plane.At(15, 16 + y) = 200;  // left column
        for (int x = 0; x < 16; ++x) *plane.At(16 + x, 15) = 40;   // top row
        MbFixture f;
        f.left.Set(upperInter ? Kind::kInter : Kind::kIntra4x4, rng);
        // Intra 16x16 keeps the top available under the constraint and contributes mode 2.
        f.top.Set(Kind::kIntra16x16, rng);
        f.topRight.Set(Kind::kAbsent, rng);
        f.topLeft.Set(Kind::kAbsent, rng);
        ModeBlock lower;
        lower.Set(upperInter ? Kind::kIntra4x4 : Kind::kInter, rng);
        // All neighbour modes DC, so that every block derives DC.
        for (ModeBlock* m : {&f.left, &lower}) {
            if (m->kind == Kind::kIntra4x4) std::memset(m->m4, 2, 16);
        }
        std::memset(f.prev, 1, 16);
        std::memset(f.residual, 0, sizeof(f.residual));
        IntraLumaMbArgs a = f.Args(plane, true);
        a.leftOther = lower.Source();
        a.mbaffPicture = 1;
        a.mbaffSelector = 2;
        a.leftFieldMb = 0;
        ReconIntra4x4Mb(a, false);
        // Mode 2 results either way: from DC neighbours, or because an excluded inter neighbour
        // forces DC.
        for (int b = 0; b < 16; ++b) ASSERT_EQ(f.cur4[b], 2);
        const bool upperLeftUsed = !upperInter;
        const bool lowerLeftUsed = upperInter;
        // With both edges the value is (800 + 160 + 4) >> 3 = 120; with the top alone it is 40.
        EXPECT_EQ(plane.Get(16, 16), upperLeftUsed ? (4 * 200 + 4 * 40 + 4) >> 3 : 40);
        // Block 8's top is block 2's last line; its left samples count only when the lower
        // macroblock of the left pair is intra.
        int sumTop = 0;
        // Read back from the result, since block 8 predicts from rebuilt pixels: 160 per sample
        // when the upper macroblock is intra, 40 when it is inter.
        for (int x = 0; x < 4; ++x) sumTop += plane.Get(16 + x, 16 + 7);
        // An upper inter macroblock gives (160 + 800 + 4) >> 3 = 120 here; a lower inter one gives
        // (640 + 2) >> 2 = 160.
        EXPECT_EQ(plane.Get(16, 16 + 8),
                  lowerLeftUsed ? (sumTop + 4 * 200 + 4) >> 3 : (sumTop + 2) >> 2)
            << "upper inter " << upperInter;
    }
}

// A frame macroblock beside a field pair loses its left neighbour under constrained intra
// prediction when either macroblock of the pair is inter.
TEST(IntraMbTest, MbaffFrameBesideFieldLosesLeftWithInterInPair) {
    std::mt19937 rng(6);
    Plane plane(48, 48, 16, rng);
    // Bit 0 makes the upper macroblock of the left pair inter and bit 1 the lower one, so the four
    // passes cover each combination.
    for (int kinds = 0; kinds < 4; ++kinds) {
        MbFixture f;
        f.left.Set((kinds & 1) ? Kind::kInter : Kind::kIntra4x4, rng);
        f.top.Set(Kind::kIntra4x4, rng);
        f.topRight.Set(Kind::kIntra4x4, rng);
        f.topLeft.Set(Kind::kIntra4x4, rng);
        ModeBlock lower;
        lower.Set((kinds & 2) ? Kind::kInter : Kind::kIntra4x4, rng);
        IntraLumaMbArgs a = f.Args(plane, true);
        a.leftOther = lower.Source();
        a.mbaffPicture = 1;
        a.mbaffSelector = 1;
        a.leftFieldMb = 1;
        EXPECT_EQ((IntraNeighbourPattern(a) & kPatternLeft) != 0, kinds == 0) << kinds;
        // Without the constraint, inter macroblocks are usable and the left neighbour is present
        // for all four combinations.
        a.constrainedIntraPred = 0;
        EXPECT_NE(IntraNeighbourPattern(a) & kPatternLeft, 0u);
    }
}

TEST(IntraMbTest, MacroblockPlacement) {
    std::vector<uint8_t> plane(100 * 1000);  // every address formed lies inside it
    uint8_t* o = plane.data();
    const uint32_t s = 1000;
    uint32_t pitch = 0;
    MbPosition pos{3, 2, 0, 10, 0, 0};
    EXPECT_EQ(MbPlaneAddress(o, s, 16, MbRows::kFrame, pos, &pitch), o + 48 + 32 * s);
    EXPECT_EQ(pitch, s);
    pos.bottomFieldMb = 1;
    // The bottom field starts one line lower, and the doubled pitch skips the lines of the other
    // field.
    EXPECT_EQ(MbPlaneAddress(o, s, 16, MbRows::kFieldPicture, pos, &pitch), o + 48 + 32 * s + s);
    EXPECT_EQ(pitch, 2 * s);
    pos.interleavedField = 1;
    // With interleavedField set, the row offset doubles too: 2 * 2 * 16 = 64 lines, plus one for
    // the bottom field.
    EXPECT_EQ(MbPlaneAddress(o, s, 16, MbRows::kFieldPicture, pos, &pitch), o + 48 + 64 * s + s);
    // The size argument scales only the lines; the horizontal step stays at 16 bytes.
    EXPECT_EQ(MbPlaneAddress(o, s, 8, MbRows::kFieldPicture, pos, &pitch), o + 48 + 32 * s + s);
    // MBAFF pair row 1, column 4: addresses 2 * (10 + 4) and + 1.
    pos = MbPosition{0, 0, 28, 10, 0, 0};
    EXPECT_EQ(MbPlaneAddress(o, s, 16, MbRows::kPairFrame, pos, &pitch), o + 64 + 32 * s);
    EXPECT_EQ(pitch, s);
    pos.mbAddr = 29;
    // The odd address is the lower frame macroblock of the pair, 16 lines below the pair's first
    // line, 32.
    EXPECT_EQ(MbPlaneAddress(o, s, 16, MbRows::kPairFrame, pos, &pitch), o + 64 + 48 * s);
    // In a field pair the same address starts on the pair's second line, 33, and takes every other
    // line.
    EXPECT_EQ(MbPlaneAddress(o, s, 16, MbRows::kPairField, pos, &pitch), o + 64 + 33 * s);
    EXPECT_EQ(pitch, 2 * s);
    EXPECT_EQ(MbPlaneAddress(o, s, 8, MbRows::kPairFrame, pos, &pitch), o + 64 + 24 * s);
    EXPECT_EQ(MbPlaneAddress(o, s, 8, MbRows::kPairField, pos, &pitch), o + 64 + 17 * s);
}

TEST(IntraMbTest, TablesFollowTheirRules) {
    // Top-right of blocks inside the macroblock: available for 2, 6, 8, 9, 10, 12, 14 only.
    for (int b = 0; b < 16; ++b) {
        // Blocks in the first row depend on other macroblocks and are checked separately below.
        if (kBy[b] == 0) continue;
        const bool expected = b == 2 || b == 6 || b == 8 || b == 9 || b == 10 || b == 12 || b == 14;
        EXPECT_EQ(Intra4x4BlockAvailTable[b][15][kAvailTopRight], expected) << b;
        // The result is the same for patterns 15 and 0, because these blocks look only inside
        // their own macroblock.
        EXPECT_EQ(Intra4x4BlockAvailTable[b][0][kAvailTopRight], expected) << b;
    }
    // Block 5 takes top-right from the top-right macroblock, blocks 0, 1 and 4 from the top.
    EXPECT_EQ(Intra4x4BlockAvailTable[5][kPatternTop][kAvailTopRight], 0);
    EXPECT_EQ(Intra4x4BlockAvailTable[5][kPatternTopRight][kAvailTopRight], 1);
    for (int b : {0, 1, 4}) {
        EXPECT_EQ(Intra4x4BlockAvailTable[b][kPatternTop][kAvailTopRight], 1);
        EXPECT_EQ(Intra4x4BlockAvailTable[b][kPatternTopRight][kAvailTopRight], 0);
    }
    EXPECT_EQ(Intra8x8BlockAvailTable[3][15][kAvailTopRight], 0);
    // Block 2 finds block 1 above and to the right, whatever the surrounding macroblocks are.
    EXPECT_EQ(Intra8x8BlockAvailTable[2][0][kAvailTopRight], 1);
    // The macroblock above is not enough for block 1, whose top-right samples belong to the next
    // macroblock along.
    EXPECT_EQ(Intra8x8BlockAvailTable[1][kPatternTop][kAvailTopRight], 0);
    // Neighbour table: outside neighbours of the frame variant (H.264 6.4.11.4).
    EXPECT_EQ(Intra4x4NeighbourTable[kNeighboursFrame][0][0], 5 << 1);
    EXPECT_EQ(Intra4x4NeighbourTable[kNeighboursFrame][0][1], 10 << 1);
    EXPECT_EQ(Intra4x4NeighbourTable[kNeighboursFrame][5][1], 15 << 1);
    // An entry is the block number times two, with the low bit set when that block is in the
    // current macroblock: block 2 is to the left of block 3, giving 5.
    EXPECT_EQ(Intra4x4NeighbourTable[kNeighboursFrame][3][0], (2 << 1) | 1);
    EXPECT_EQ(Intra4x4NeighbourTable[kNeighboursFrame][3][1], (1 << 1) | 1);
}

}  // namespace
}  // namespace zx
