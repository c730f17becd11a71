// Every mode of every block size against the equations of H.264 clause 8.3, written here in
// the standard's p[x, y] notation, over a table of neighbour availability patterns.
#include "recon/intra_pred.h"

#include <gtest/gtest.h>

#include "tests/recon/intra_reference.h"
#include "tests/recon/intra_test_util.h"

namespace zx {
namespace {

using intra_test::AddClipRef;
using intra_test::AvailCase;
using intra_test::FillPattern;
using intra_test::FillResidual;
using intra_test::ModeAllowed;
using intra_test::Plane;
using intra_test::RefDirectional;
using intra_test::RefFiltered8x8;
using intra_test::Sample;

// p[x, -1] for x = 4..7 (or 8..15) when the top-right samples are missing (8.3.1.2, 8.3.2.2).
Sample RawNeighbours(const Plane& plane, int bx, int by, int n, bool topRight) {
    return [&plane, bx, by, n, topRight](int x, int y) {
        if (y == -1 && x >= n && !topRight) x = n - 1;
        return static_cast<int>(plane.Get(bx + x, by + y));
    };
}

// Counts through the 16 combinations of the four flags, one bit per field. Some have top-right
// without top, which the tests skip.
std::vector<AvailCase> AllAvailCases() {
    std::vector<AvailCase> v;
    for (int i = 0; i < 16; ++i)
        v.push_back({(i & 1) != 0, (i & 2) != 0, (i & 4) != 0, (i & 8) != 0});
    return v;
}

TEST(IntraPredTest, Intra4x4EveryModeMatchesStandard) {
    std::mt19937 rng(intra_test::TestSeed());
    int16_t residual[16];
    int checked = 0;
    // Sample pattern and residual style share the index it % 4, so each of the four pairings runs
    // six times with new random data.
    for (int it = 0; it < 24; ++it) {
        Plane plane(16, 16, 8, rng);
        FillPattern(plane, it % 4, rng);
        FillResidual(residual, 16, it % 4, rng);
        for (const AvailCase& c : AllAvailCases()) {
            // Leaves 12 of the 16 availability cases.
            if (c.topRight && !c.top) continue;
            // The order left, top, top-right, top-left is what the functions under test index, so
            // it must not follow the field order of AvailCase blindly.
            const uint8_t av[4] = {c.left, c.top, c.topRight, c.topLeft};
            for (int mode = 0; mode < 9; ++mode) {
                if (!ModeAllowed(mode, c.left, c.top, c.topLeft)) continue;
                // Reconstruction writes in place, so each mode starts from a fresh copy, and the
                // reference reads its neighbours from the untouched plane.
                Plane out = plane;
                ReconIntra4x4BlockC(out.At(4, 4), out.stride, residual, av,
                                    static_cast<uint32_t>(mode));
                const Sample p = RawNeighbours(plane, 4, 4, 4, c.topRight);
                for (int y = 0; y < 4; ++y) {
                    for (int x = 0; x < 4; ++x) {
                        const int pred = RefDirectional(4, mode, p, c.left, c.top, x, y);
                        // The residual of a lone 4x4 block is packed four to a row, unlike the
                        // 16-entry rows used for larger blocks.
                        ASSERT_EQ(out.Get(4 + x, 4 + y), AddClipRef(pred, residual[4 * y + x]))
                            << "mode " << mode << " at (" << x << ", " << y << ") left " << c.left
                            << " top " << c.top << " top-right " << c.topRight;
                    }
                }
                ++checked;
            }
        }
    }
    // Guards against the skips above silently emptying the test: more than 216 combinations must
    // really have been compared.
    EXPECT_GT(checked, 24 * 9);
}

TEST(IntraPredTest, Intra8x8EveryModeMatchesStandard) {
    std::mt19937 rng(intra_test::TestSeed() + 3);
    // Eight rows of 16 entries, as inside a macroblock; only the first eight of each row belong to
    // the block.
    int16_t residual[8 * 16];
    const PredictAddNxNFn predictors[2] = {PredictAdd8x8Plain, PredictAdd8x8Sse2};
    // Entry i here goes with entry i of gathers, so each edge filter is tested together with the
    // predictor of the same form.
    const decltype(&GatherFilteredEdge8x8Plain) gathers[2] = {GatherFilteredEdge8x8Plain,
                                                              GatherFilteredEdge8x8Sse2};
    for (int it = 0; it < 24; ++it) {
        Plane plane(32, 24, 8, rng);
        FillPattern(plane, it % 4, rng);
        FillResidual(residual, 8 * 16, it % 4, rng);
        for (const AvailCase& c : AllAvailCases()) {
            if (c.topRight && !c.top) continue;
            const uint8_t av[4] = {c.left, c.top, c.topRight, c.topLeft};
            // Depends on the availability case but not on the mode, so one filtered reference
            // serves all modes and both forms.
            const Sample pf = RefFiltered8x8(RawNeighbours(plane, 8, 8, 8, c.topRight), c);
            for (int mode = 0; mode < 9; ++mode) {
                if (!ModeAllowed(mode, c.left, c.top, c.topLeft)) continue;
                for (int form = 0; form < 2; ++form) {
                    Plane out = plane;
                    uint8_t edge[kEdge8x8];
                    // Must run before the predictor: it collects the filtered neighbours into
                    // edge, from which the prediction is then made.
                    gathers[form](out.At(8, 8), out.stride, av, edge);
                    predictors[form](out.At(8, 8), out.stride, edge, av, residual, 16,
                                     static_cast<uint32_t>(mode));
                    for (int y = 0; y < 8; ++y) {
                        for (int x = 0; x < 8; ++x) {
                            const int pred = RefDirectional(8, mode, pf, c.left, c.top, x, y);
                            ASSERT_EQ(out.Get(8 + x, 8 + y), AddClipRef(pred, residual[16 * y + x]))
                                << "form " << form << " mode " << mode << " at (" << x << ", " << y
                                << ") left " << c.left << " top " << c.top << " top-right "
                                << c.topRight << " top-left " << c.topLeft;
                        }
                    }
                }
            }
        }
    }
}

// Clause 8.3.3.
int Ref16x16(int mode, const Sample& p, bool top, bool left, int x, int y) {
    switch (mode) {
        case 0:
        case 1:
        case 2:
            // The arguments change order here: this function takes top before left, RefDirectional
            // left before top.
            return RefDirectional(16, mode, p, left, top, x, y);
        // Plane prediction, mode 3. It reads neighbours without looking at the flags, so the
        // caller has to provide real samples on both sides.
        default: {
            int h = 0;
            int v = 0;
            for (int i = 0; i <= 7; ++i) {
                // The last term, i = 7, reads p(-1, -1), so the corner sample is part of both
                // gradients.
                h += (i + 1) * (p(8 + i, -1) - p(6 - i, -1));
                v += (i + 1) * (p(-1, 8 + i) - p(-1, 6 - i));
            }
            const int a = 16 * (p(-1, 15) + p(15, -1));
            const int b = (5 * h + 32) >> 6;
            const int c = (5 * v + 32) >> 6;
            // Flat neighbours of 100 give b = c = 0 and a = 3200, and (3200 + 16) >> 5 is 100
            // again. Steep gradients leave 0..255, hence the clip.
            const int s = (a + b * (x - 7) + c * (y - 7) + 16) >> 5;
            return s < 0 ? 0 : (s > 255 ? 255 : s);
        }
    }
}

TEST(IntraPredTest, Intra16x16EveryModeMatchesStandard) {
    std::mt19937 rng(intra_test::TestSeed() + 4);
    int16_t residual[256];
    for (int it = 0; it < 16; ++it) {
        Plane plane(32, 32, 16, rng);
        FillPattern(plane, it % 4, rng);
        FillResidual(residual, 256, it % 4, rng);
        const Sample p = [&plane](int x, int y) {
            return static_cast<int>(plane.Get(16 + x, 16 + y));
        };
        // No mode is filtered out by availability here, unlike in the tests for smaller blocks:
        // all four run with each combination of the two flags.
        for (int mode = 0; mode < 4; ++mode) {
            for (int avail = 0; avail < 4; ++avail) {
                const bool top = avail & 1;
                const bool left = avail & 2;
                for (const ReconIntra16x16Fn fn : {ReconIntra16x16C, ReconIntra16x16Sse2}) {
                    Plane out = plane;
                    ASSERT_EQ(fn(out.At(16, 16), out.stride, residual, top, left,
                                 static_cast<uint8_t>(mode)),
                              Status::kOk);
                    for (int y = 0; y < 16; ++y) {
                        for (int x = 0; x < 16; ++x) {
                            // The plane lambda above reads from plane and not out, so the expected
                            // values do not depend on what the function wrote.
                            ASSERT_EQ(out.Get(16 + x, 16 + y),
                                      AddClipRef(Ref16x16(mode, p, top, left, x, y),
                                                 residual[16 * y + x]))
                                << "mode " << mode << " avail " << avail << " at (" << x << ", "
                                << y << ")";
                        }
                    }
                }
            }
        }
    }
}

TEST(IntraPredTest, Intra16x16EdgeCases) {
    std::mt19937 rng(5);
    Plane plane(16, 16, 16, rng);
    alignas(16) int16_t residual[256] = {};
    for (const ReconIntra16x16Fn fn : {ReconIntra16x16C, ReconIntra16x16Sse2}) {
        // Mode 4 writes nothing.
        Plane out = plane;
        EXPECT_EQ(fn(out.At(0, 0), out.stride, residual, 1, 1, 4), Status::kGeneral);
        EXPECT_EQ(out.bytes, plane.bytes);
        // Vertical with the top marked missing still copies the line above.
        out = plane;
        EXPECT_EQ(fn(out.At(0, 0), out.stride, residual, 0, 0, 0), Status::kOk);
        for (int x = 0; x < 16; ++x) EXPECT_EQ(out.Get(x, 9), plane.Get(x, -1));
        // DC without neighbours is 128; 32767 on a prediction of at least 1 wraps to 0.
        out = plane;
        // 128 + 32767 exceeds the 16-bit range and becomes negative, which clips to 0. The next
        // two entries check ordinary clipping: 128 - 300 gives 0 and 128 + 300 gives 255.
        residual[0] = 32767;
        residual[1] = -300;
        residual[2] = 300;
        EXPECT_EQ(fn(out.At(0, 0), out.stride, residual, 0, 0, 2), Status::kOk);
        EXPECT_EQ(out.Get(0, 0), 0);
        EXPECT_EQ(out.Get(1, 0), 0);
        EXPECT_EQ(out.Get(2, 0), 255);
        EXPECT_EQ(out.Get(3, 0), 128);
        // Cleared for the second function in the loop and for the plane checks that follow, which
        // expect the bare prediction.
        residual[0] = residual[1] = residual[2] = 0;
    }
    // Plane with a top row rising 0..255 and a left column falling 255..0 (extreme b and c).
    for (int i = -1; i < 16; ++i) {
        *plane.At(i, -1) = static_cast<uint8_t>(i < 8 ? 0 : 255);
        *plane.At(-1, i) = static_cast<uint8_t>(i < 8 ? 255 : 0);
    }
    Plane c = plane;
    Plane s = plane;
    EXPECT_EQ(ReconIntra16x16C(c.At(0, 0), c.stride, residual, 1, 1, 3), Status::kOk);
    EXPECT_EQ(ReconIntra16x16Sse2(s.At(0, 0), s.stride, residual, 1, 1, 3), Status::kOk);
    EXPECT_EQ(c.bytes, s.bytes);
    // The corner ends up as 255, so h = 7140 and v = -9180, which gives b = 558, c = -717 and a =
    // 4080. Pixel (15, 0) comes to 424 and clips to 255; pixel (0, 15) comes to -174 and clips to
    // 0.
    EXPECT_EQ(c.Get(15, 0), 255);
    EXPECT_EQ(c.Get(0, 15), 0);
}

TEST(IntraPredTest, Intra16x16PredModeTableFollowsTable711) {
    for (int t = 0; t < 32; ++t) {
        // Entry 7, for instance, is (7 - 1) % 4 = 2. Entry 0 and entries 25..31 lie outside the
        // Intra 16x16 range and hold 0.
        EXPECT_EQ(Intra16x16PredModeTable[t], (t >= 1 && t <= 24) ? (t - 1) % 4 : 0) << t;
    }
}

// Clause 8.3.4 for one component c of the interleaved block; l0 and l1 are the left flags of
// lines 0..3 and 4..7.
int RefChroma(int mode, const Sample& p, bool top, bool l0, bool l1, int x, int y) {
    // Chroma numbers its modes differently from luma: 0 is DC, 1 horizontal, 2 vertical and 3
    // plane.
    switch (mode) {
        case 0: {
            // DC is formed separately for each 4x4 quarter: pixel (5, 2) belongs to block (1, 0).
            const int bx = x >> 2;
            const int by = y >> 2;
            int st = 0;
            int sl = 0;
            for (int k = 0; k < 4; ++k) {
                st += p(4 * bx + k, -1);
                sl += p(-1, 4 * by + k);
            }
            // The two halves of the left edge can differ in availability, so each row of blocks
            // consults its own flag.
            const bool left = by ? l1 : l0;
            int sl0 = 0;
            int st0 = 0;
            for (int k = 0; k < 4; ++k) {
                sl0 += p(-1, k);
                st0 += p(k, -1);
            }
            // The blocks on the diagonal average both edges if they can: st = 400 and sl = 800
            // give (1200 + 4) >> 3 = 150.
            if (bx == by) {
                if (top && left) return (st + sl + 4) >> 3;
                if (left) return (sl + 2) >> 2;
                if (top) return (st + 2) >> 2;
                return 128;
            }
            // This block uses the top alone even when the left is available, and falls back to the
            // left only without it.
            if (bx == 1) {  // block (1, 0)
                if (top) return (st + 2) >> 2;
                if (l0) return (sl0 + 2) >> 2;
                return 128;
            }
            // The mirror case: the left comes first and the top is the fallback, so swapping these
            // two lines would change the result whenever both edges exist.
            if (l1) return (sl + 2) >> 2;  // block (0, 1)
            if (top) return (st0 + 2) >> 2;
            return 128;
        }
        case 1:
            return p(-1, y);
        case 2:
            return p(x, -1);
        default: {
            int h = 0;
            int v = 0;
            for (int k = 0; k < 4; ++k) {
                // At k = 3 the second sample is the corner p(-1, -1), as in the luma plane mode.
                h += (k + 1) * (p(4 + k, -1) - p(2 - k, -1));
                v += (k + 1) * (p(-1, 4 + k) - p(-1, 2 - k));
            }
            const int a = 16 * (p(-1, 7) + p(7, -1));
            const int b = (34 * h + 32) >> 6;
            const int c = (34 * v + 32) >> 6;
            const int s = (a + b * (x - 3) + c * (y - 3) + 16) >> 5;
            return s < 0 ? 0 : (s > 255 ? 255 : s);
        }
    }
}

TEST(IntraPredTest, ChromaEveryModeMatchesStandard) {
    std::mt19937 rng(intra_test::TestSeed() + 6);
    // Eight rows of 16 entries, with Cb in the even and Cr in the odd positions, matching the
    // pixel layout.
    alignas(16) int16_t residual[128];
    for (int it = 0; it < 16; ++it) {
        Plane plane(32, 16, 16, rng);
        FillPattern(plane, it % 4, rng);
        FillResidual(residual, 128, it % 4, rng);
        for (int mode = 0; mode < 4; ++mode) {
            for (int avail = 0; avail < 8; ++avail) {
                const bool top = avail & 1;
                const bool l0 = avail & 2;
                const bool l1 = avail & 4;
                for (int form = 0; form < 2; ++form) {
                    if (form == 1 && l0 != l1) continue;  // the SSE2 form has one left flag
                    Plane out = plane;
                    const Status st =
                        form == 0 ? ReconChromaBlockPlain(out.At(16, 8), out.stride, residual, top,
                                                          l0, l1, static_cast<uint8_t>(mode))
                                  : ReconChromaBlockSse2(out.At(16, 8), out.stride, residual, top,
                                                         l0, static_cast<uint8_t>(mode));
                    ASSERT_EQ(st, Status::kOk);
                    for (int comp = 0; comp < 2; ++comp) {
                        const Sample p = [&plane, comp](int x, int y) {
                            return static_cast<int>(plane.Get(16 + 2 * x + comp, 8 + y));
                        };
                        for (int y = 0; y < 8; ++y) {
                            for (int x = 0; x < 8; ++x) {
                                const int i = 2 * x + comp;
                                ASSERT_EQ(out.Get(16 + i, 8 + y),
                                          AddClipRef(RefChroma(mode, p, top, l0, l1, x, y),
                                                     residual[16 * y + i]))
                                    << "form " << form << " mode " << mode << " avail " << avail
                                    << " component " << comp << " at (" << x << ", " << y << ")";
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(IntraPredTest, ChromaEdgeCases) {
    std::mt19937 rng(7);
    Plane plane(16, 8, 16, rng);
    alignas(16) int16_t residual[128] = {};
    // Chroma modes end at 3. Anything beyond must return an error and leave the plane unchanged.
    for (const uint8_t mode : {4, 5}) {
        for (int form = 0; form < 2; ++form) {
            Plane out = plane;
            const Status st =
                form ? ReconChromaBlockSse2(out.At(0, 0), out.stride, residual, 1, 1, mode)
                     : ReconChromaBlockPlain(out.At(0, 0), out.stride, residual, 1, 1, 1, mode);
            EXPECT_EQ(st, Status::kGeneral);
            EXPECT_EQ(out.bytes, plane.bytes);
        }
    }
    // Cb and Cr are independent: top Cb 0 and Cr 255 with only the top give DC 0 and 255.
    for (int i = 0; i < 16; ++i) *plane.At(i, -1) = (i & 1) ? 255 : 0;
    Plane out = plane;
    // With the left flag off, each quarter falls back to the top: (4 * 255 + 2) >> 2 = 255 for Cr
    // and 0 for Cb. Mixing the two components would give values in between.
    ASSERT_EQ(ReconChromaBlockSse2(out.At(0, 0), out.stride, residual, 1, 0, 0), Status::kOk);
    for (int y = 0; y < 8; ++y) {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(out.Get(i, y), (i & 1) ? 255 : 0);
    }
    // Steepest top gradient for Cb: H = 2550, b = 1355; both forms agree on the clipped plane.
    for (int x = -1; x < 8; ++x) *plane.At(2 * x, -1) = x < 4 ? 0 : 255;
    Plane c = plane;
    Plane s = plane;
    ASSERT_EQ(ReconChromaBlockPlain(c.At(0, 0), c.stride, residual, 1, 1, 1, 3), Status::kOk);
    ASSERT_EQ(ReconChromaBlockSse2(s.At(0, 0), s.stride, residual, 1, 1, 3), Status::kOk);
    // Here the two forms are compared with each other over all bytes of the plane, not with
    // RefChroma.
    EXPECT_EQ(c.bytes, s.bytes);
}

}  // namespace
}  // namespace zx
