// Residual kernels against the standard's equations: hand-worked blocks, scan positions, QP
// boundaries, weighted levels with the default (non-flat) matrices, coded-block gating, and
// random blocks that stay inside the 16-bit bounds of a conforming stream.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/simd.h"
#include "tests/recon/residual_mb_fixture.h"

namespace zx::test {
namespace {

// Default_4x4_Intra and Default_8x8_Intra of H.264 Tables 7-3 and 7-4 in raster order (the
// lists are coded in zig-zag order whatever the macroblock's scan).
void DefaultIntraWeights(int w4[16], int w8[64]) {
    static const int l4[16] = {6, 13, 13, 20, 20, 20, 28, 28, 28, 28, 32, 32, 32, 37, 37, 42};
    static const int l8[64] = {6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23,
                               23, 23, 23, 23, 23, 25, 25, 25, 25, 25, 25, 25, 27, 27, 27, 27,
                               27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31, 31, 31, 31, 31,
                               31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
    // List entry 3 (value 20) goes to raster position 8, the fourth step of the zig-zag.
    for (int k = 0; k < 16; ++k) w4[kZigzag4x4[k]] = l4[k];
    for (int k = 0; k < 64; ++k) w8[kZigzag8x8[k]] = l8[k];
}

// Sets the global kernel switch for one scope. The destructor puts the old value back even when a
// failed ASSERT returns early, so later tests are not affected.
struct SimdSwitch {
    int32_t saved;
    explicit SimdSwitch(int32_t v) : saved(UseSimdKernels) { UseSimdKernels = v; }
    ~SimdSwitch() { UseSimdKernels = saved; }
};

using CtxFn = void (*)(SliceMbContext*, int16_t*);
using RecFn = void (*)(const DecoderMbRecord*, const DecoderMbRecord*, MbRowWork*);
using ChromaCtxFn = int32_t (*)(SliceMbContext*, int16_t*);
using ChromaRecFn = int32_t (*)(const DecoderMbRecord*, const DecoderMbRecord*, MbRowWork*);

// The numeric order matters: the random test casts 0, 1 and 2 to this type and keeps 3 for chroma.
enum class Kind { k4x4, k8x8, kIntra16 };

// One kernel entry point under test. Exactly one of ctx and rec is set in each row of FormsOf, and
// RunLuma chooses the call by whether ctx is null.
struct LumaForm {
    const char* name;
    bool field;
    CtxFn ctx;     // or null
    RecFn rec;     // or null
    int32_t simd;  // UseSimdKernels while the context form runs (Intra 16x16 selects by it)
};

// The row order is part of the contract: RunLuma returns its results in this order after filtering
// by field, and CheckLuma walks the list again with the same filter to put a name to each result.
std::vector<LumaForm> FormsOf(Kind k) {
    switch (k) {
        case Kind::k4x4:
            return {{"Luma4x4FrameC", false, DequantIdctLuma4x4FrameC, nullptr, 1},
                    {"Luma4x4FrameSse2", false, DequantIdctLuma4x4FrameSse2, nullptr, 1},
                    {"Luma4x4MbRecFrame", false, nullptr, DequantIdctLuma4x4MbRecFrame, 1},
                    {"Luma4x4FieldC", true, DequantIdctLuma4x4FieldC, nullptr, 1},
                    {"Luma4x4FieldSse2", true, DequantIdctLuma4x4FieldSse2, nullptr, 1},
                    {"Luma4x4MbRecField", true, nullptr, DequantIdctLuma4x4MbRecField, 1}};
        case Kind::k8x8:
            return {{"Luma8x8FrameC", false, DequantIdctLuma8x8FrameC, nullptr, 1},
                    {"Luma8x8FrameSse2", false, DequantIdctLuma8x8FrameSse2, nullptr, 1},
                    {"Luma8x8MbRecFrame", false, nullptr, DequantIdctLuma8x8MbRecFrame, 1},
                    {"Luma8x8FieldC", true, DequantIdctLuma8x8FieldC, nullptr, 1},
                    {"Luma8x8FieldSse2", true, DequantIdctLuma8x8FieldSse2, nullptr, 1},
                    {"Luma8x8MbRecField", true, nullptr, DequantIdctLuma8x8MbRecField, 1}};
        case Kind::kIntra16:
            // The plain and SSE2 rows name the same function; only the simd value tells them
            // apart.
            return {{"Intra16FramePlain", false, DequantIdctIntra16x16Frame, nullptr, 0},
                    {"Intra16FrameSse2", false, DequantIdctIntra16x16Frame, nullptr, 1},
                    {"Intra16MbRecFrame", false, nullptr, DequantIdctIntra16x16MbRecFrame, 1},
                    {"Intra16FieldPlain", true, DequantIdctIntra16x16Field, nullptr, 0},
                    {"Intra16FieldSse2", true, DequantIdctIntra16x16Field, nullptr, 1},
                    {"Intra16MbRecField", true, nullptr, DequantIdctIntra16x16MbRecField, 1}};
    }
    // Reached only by a value outside the enumerators, which yields no forms.
    return {};
}

// Runs every form of the kind and returns their luma residuals, after checking that none of
// them wrote outside the luma area.
std::vector<std::array<int16_t, 256>> RunLuma(Kind k, const RawMb& raw, int qp, int cbp,
                                              bool weighted, bool field) {
    std::vector<std::array<int16_t, 256>> out;
    for (const LumaForm& f : FormsOf(k)) {
        if (f.field != field) continue;
        // A new fixture for each form brings back the sentinels, so output left by one kernel
        // cannot pass for that of the next.
        MbFixture mb;
        mb.SetHeader(qp, cbp, 0, weighted);
        // The stored order depends on the form's scan, while the raw raster levels stay the same
        // for all forms.
        mb.SetLevels(raw, f.field, weighted, k == Kind::k8x8);
        std::array<int16_t, 256> r;
        if (f.ctx) {
            // The switch covers the context call only; record forms run with whatever value the
            // global already has.
            SimdSwitch sw(f.simd);
            f.ctx(&mb.ctx, mb.res.sample);
            EXPECT_TRUE(AllSentinel(mb.res.sample + 256, kResidualCount - 256)) << f.name;
            std::copy(mb.res.sample, mb.res.sample + 256, r.begin());
        } else {
            // The same record serves as both record arguments.
            f.rec(&mb.record, &mb.record, &mb.work);
            EXPECT_TRUE(AllSentinel(mb.work.chromaResidual, 128)) << f.name;
            std::copy(mb.work.lumaResidual, mb.work.lumaResidual + 256, r.begin());
        }
        out.push_back(r);
    }
    return out;
}

Expected ExpectOf(Kind k, const RawMb& raw, int qp, int cbp) {
    if (k == Kind::k4x4) return ExpectLuma4x4(raw, qp, cbp);
    if (k == Kind::k8x8) return ExpectLuma8x8(raw, qp, cbp);
    return ExpectIntra16(raw, qp, cbp);
}

// Every form, both scans, against the reference model.
void CheckLuma(Kind k, const RawMb& raw, int qp, int cbp, bool weighted) {
    // One expectation serves both scans, because the model works on raster positions and the scan
    // only changes where SetLevels stores a level.
    const Expected e = ExpectOf(k, raw, qp, cbp);
    // Outside the 16-bit range the kernels and the 64-bit model may differ, so such a case is
    // rejected before any comparison. The ASSERT leaves this function only; the calling test goes
    // on.
    ASSERT_TRUE(e.ok) << "the case leaves the 16-bit range of a conforming stream";
    for (bool field : {false, true}) {
        const auto got = RunLuma(k, raw, qp, cbp, weighted, field);
        int i = 0;
        for (const LumaForm& f : FormsOf(k)) {
            if (f.field != field) continue;
            // i advances only for forms that pass the field filter, which keeps it in step with
            // the results of RunLuma.
            EXPECT_TRUE(SamplesEqual(got[i++].data(), e.luma.data(), 256)) << f.name;
        }
    }
}

// The weighted flag does not choose any weights: fill does, and otherwise they stay at 16. A case
// with weighted false must leave them flat, since its stored levels carry no weights while the
// model still applies those in RawMb.
struct LumaCase {
    const char* name;
    int qp;
    int cbp;
    bool weighted;
    void (*fill)(RawMb&);
};

template <size_t N>
void CheckLumaCases(Kind k, const LumaCase (&cases)[N]) {
    for (const LumaCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from zero levels and flat weights, so fill needs to set only what
        // differs.
        RawMb raw;
        c.fill(raw);
        CheckLuma(k, raw, c.qp, c.cbp, c.weighted);
    }
}

TEST(ResidualTables, ScansArePermutationsAndZigzagWalksTheAntiDiagonals) {
    for (const uint8_t* scan : {kZigzag4x4, kFieldScan4x4}) {
        std::vector<int> seen(16, 0);
        for (int k = 0; k < 16; ++k) seen[scan[k]]++;
        // Sixteen positions each seen exactly once make a permutation; a repeated entry would
        // leave another one at zero and lower the count.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 16);
    }
    for (const uint8_t* scan : {kZigzag8x8, kFieldScan8x8}) {
        std::vector<int> seen(64, 0);
        for (int k = 0; k < 64; ++k) seen[scan[k]]++;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 64);
    }
    // Zig-zag: diagonals row + column = d in turn, odd ones walked down to the left.
    for (int n : {4, 8}) {
        std::vector<int> walk;
        // For d = 1 the walk gives row 0, column 1 and then row 1, column 0, that is raster 1 and
        // then n.
        for (int d = 0; d <= 2 * (n - 1); ++d) {
            for (int t = 0; t <= d; ++t) {
                const int row = d % 2 ? t : d - t;
                const int col = d - row;
                // Diagonals with d >= n run past the block edges, and these steps are dropped.
                if (row < n && col < n) walk.push_back(n * row + col);
            }
        }
        const uint8_t* zz = n == 4 ? kZigzag4x4 : kZigzag8x8;
        for (int k = 0; k < n * n; ++k) EXPECT_EQ(zz[k], walk[k]) << "n " << n << " k " << k;
    }
    // Spot entries of the field scans (H.264 Tables 8-13 and 8-14).
    EXPECT_EQ(kFieldScan4x4[1], 4);
    // In raster terms, scan position 2 is row 2, column 0; position 10 is row 5, column 0; and
    // position 52 is row 0, column 7.
    EXPECT_EQ(kFieldScan8x8[2], 16);
    EXPECT_EQ(kFieldScan8x8[10], 40);
    EXPECT_EQ(kFieldScan8x8[52], 7);
}

TEST(ResidualTables, LevelScaleTablesAreNormAdjust) {
    for (int m = 0; m < 6; ++m) {
        // Eight entries cover the 4x4 case because the factor depends only on whether row and
        // column are even or odd, so rows 2 and 3 repeat rows 0 and 1.
        for (int p = 0; p < 8; ++p) EXPECT_EQ(LevelScale4x4[m][p], NormAdjust4x4(m, p / 4, p % 4));
        for (int p = 0; p < 64; ++p) EXPECT_EQ(LevelScale8x8[m][p], NormAdjust8x8(m, p / 8, p % 8));
    }
}

// The QPs sit around the point where the 4x4 scaling changes form: at QP 23 the model rounds and
// shifts right by 1, at 24 the shift is 0, and at 51 it shifts left by 4. In single_ac_qp28,
// raster 6 is row 1, column 2 with factor 20, so the coefficient is -7 * 16 * 20 = -2240.
TEST(ResidualLuma4x4, HandWorkedBlocksAgreeWithTheStandard) {
    const LumaCase cases[] = {
        {"dc_only_qp0", 0, 1, false, [](RawMb& r) { r.luma4x4[0][0] = 64; }},
        {"single_ac_qp28", 28, 1, false, [](RawMb& r) { r.luma4x4[1][6] = -7; }},
        {"qp51_all_positions", 51, 15, false,
         [](RawMb& r) {
             // Block b uses raster position b, so the sixteen blocks together exercise each
             // coefficient position once.
             for (int b = 0; b < 16; ++b) r.luma4x4[b][b] = b % 2 ? 1 : -1;
         }},
        {"weighted_matrix_qp23", 23, 15, true,
         [](RawMb& r) {
             // DefaultIntraWeights fills both lists; the 8x8 one is scratch here.
             int w8[64];
             DefaultIntraWeights(r.w4, w8);
             for (int b = 0; b < 16; ++b)
                 for (int k = 0; k < 16; ++k) r.luma4x4[b][k] = (b * 7 + k * 3) % 9 - 4;
         }},
        {"weighted_matrix_qp24", 24, 15, true,
         [](RawMb& r) {
             int w8[64];
             DefaultIntraWeights(r.w4, w8);
             for (int b = 0; b < 16; ++b)
                 for (int k = 0; k < 16; ++k) r.luma4x4[b][k] = (b * 5 + k) % 7 - 3;
         }},
        {"one_quadrant_coded", 30, 4, false,
         [](RawMb& r) {
             // All blocks get levels, but pattern 4 codes only blocks 8 to 11, so a kernel that
             // ignores the pattern leaves non-zero samples elsewhere.
             for (int b = 0; b < 16; ++b) r.luma4x4[b][0] = r.luma4x4[b][5] = 9;
         }},
    };
    CheckLumaCases(Kind::k4x4, cases);
    // (64 * 10 + 32) >> 6 = 10 over the whole of block 0, zero elsewhere.
    RawMb raw;
    raw.luma4x4[0][0] = 64;
    const auto got = RunLuma(Kind::k4x4, raw, 0, 1, false, false);
    // Literal values check the kernel independently of the reference model. The three elements are
    // the first and last sample of block 0 and the first sample of block 1.
    EXPECT_EQ(got[0][0], 10);
    EXPECT_EQ(got[0][16 * 3 + 3], 10);
    EXPECT_EQ(got[0][4], 0);
}

TEST(ResidualLuma4x4, ScanPositionOneLandsAtRowZeroFrameOrColumnZeroField) {
    for (bool field : {false, true}) {
        MbFixture mb;
        mb.SetHeader(30, 1, 0, false);
        // Written straight to scan position 1, without SetLevels, so the test does not rely on the
        // scan tables to place the level. Only the context kernels can see it.
        mb.levels.level[kLumaLevels + 1] = 4;
        (field ? DequantIdctLuma4x4FieldC : DequantIdctLuma4x4FrameC)(&mb.ctx, mb.res.sample);
        RawMb raw;
        // The same stored level means row 0, column 1 in a frame and row 1, column 0 in a field.
        raw.luma4x4[0][field ? 4 : 1] = 4;
        const Expected e = ExpectLuma4x4(raw, 30, 1);
        EXPECT_TRUE(SamplesEqual(mb.res.sample, e.luma.data(), 256)) << field;
    }
}

TEST(ResidualLuma4x4, FlatWeightsGiveThePlainResidualAndUncodedQuadrantsStayZero) {
    RawMb raw;
    for (int b = 0; b < 16; ++b)
        for (int k = 0; k < 16; ++k) raw.luma4x4[b][k] = (b + 3 * k) % 5 - 2;
    // QPs 23 and 24 lie on either side of the change from a rounded right shift to none.
    for (int qp : {0, 17, 23, 24, 40, 51}) {
        SCOPED_TRACE(qp);
        for (bool field : {false, true}) {
            const auto plain = RunLuma(Kind::k4x4, raw, qp, 0b1010, false, field);
            // With weights of 16 a raw level of 2 is stored as 32, and the weighted path must
            // bring it back to the plain result. Pattern 0b1010 codes quadrants 1 and 3.
            const auto weighted = RunLuma(Kind::k4x4, raw, qp, 0b1010, true, field);
            for (size_t i = 0; i < plain.size(); ++i) {
                EXPECT_EQ(plain[i], weighted[i]);
                EXPECT_EQ(plain[i][0], 0);        // quadrant 0 not coded
                EXPECT_EQ(plain[i][16 * 15], 0);  // quadrant 2 not coded
            }
        }
    }
}

TEST(ResidualLuma4x4, PlainFormWithoutCodedLumaClearsOnlyTheLuma) {
    MbFixture mb;
    mb.SetHeader(20, 0, 0, false);
    // Non-zero levels everywhere ensure that a zero luma result comes from the empty pattern and
    // not from empty input.
    std::fill(mb.levels.level, mb.levels.level + kCoeffLevelCount, int16_t{100});
    DequantIdctLuma4x4FrameC(&mb.ctx, mb.res.sample);
    EXPECT_TRUE(std::all_of(mb.res.sample, mb.res.sample + 256, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(AllSentinel(mb.res.sample + 256, kResidualCount - 256));
}

// The 8x8 scaling changes form at QP 36 instead of 24: at QP 35 the model rounds and shifts right
// by 1, at 36 the shift is 0, and at 51 it shifts left by 2.
TEST(ResidualLuma8x8, HandWorkedBlocksAgreeWithTheStandard) {
    const LumaCase cases[] = {
        {"dc1_qp0", 0, 1, false, [](RawMb& r) { r.luma8x8[0][0] = 1; }},
        {"dc64_qp0", 0, 1, false, [](RawMb& r) { r.luma8x8[0][0] = 64; }},
        {"left_half_qp11", 11, 0b0101, false,
         [](RawMb& r) {
             // Pattern 0b0101 codes quadrants 0 and 2, the left half. The levels given to
             // quadrants 1 and 3 must have no effect.
             for (int q = 0; q < 4; ++q) r.luma8x8[q][q * 9 + 3] = 20;
         }},
        {"flat_qp12", 12, 15, false,
         [](RawMb& r) {
             for (int q = 0; q < 4; ++q) r.luma8x8[q][2 * q + 1] = -13;
         }},
        {"qp51", 51, 15, false,
         [](RawMb& r) {
             // The last coefficient of the last quadrant and one inner coefficient of quadrant 1,
             // with quadrants 0 and 2 coded but empty.
             r.luma8x8[3][63] = 1;
             r.luma8x8[1][9] = -1;
         }},
        {"weighted_matrix_qp35", 35, 15, true,
         [](RawMb& r) {
             DefaultIntraWeights(r.w4, r.w8);
             // The step of 5 leaves most positions zero, whereas the QP 36 case below gives a
             // level to every position.
             for (int q = 0; q < 4; ++q)
                 for (int k = 0; k < 64; k += 5) r.luma8x8[q][k] = (q * 11 + k * 5) % 7 - 3;
         }},
        {"weighted_matrix_qp36", 36, 15, true,
         [](RawMb& r) {
             DefaultIntraWeights(r.w4, r.w8);
             for (int q = 0; q < 4; ++q)
                 for (int k = 0; k < 64; ++k) r.luma8x8[q][k] = (q + k * 3) % 5 - 2;
         }},
    };
    CheckLumaCases(Kind::k8x8, cases);
    // d = (20 + 2) >> 2 = 5 gives 0; d = 320 gives 5 over the quadrant.
    RawMb raw;
    raw.luma8x8[0][0] = 64;
    const auto got = RunLuma(Kind::k8x8, raw, 0, 1, false, false);
    EXPECT_EQ(got[0][0], 5);
    EXPECT_EQ(got[0][16 * 7 + 7], 5);
    EXPECT_EQ(got[0][8], 0);
}

TEST(ResidualLuma8x8, ScanPositionTwoLandsInColumnZero) {
    for (bool field : {false, true}) {
        MbFixture mb;
        mb.SetHeader(36, 1, 0, true);
        // SetLevels is bypassed, so the flat weight 16 is multiplied in by hand; the raw level in
        // the model is 3.
        mb.levels.level[kLumaLevels + 2] = 16 * 3;
        (field ? DequantIdctLuma8x8FieldC : DequantIdctLuma8x8FrameC)(&mb.ctx, mb.res.sample);
        RawMb raw;
        // Scan position 2 is row 2, column 0 in a field and row 1, column 0 in a frame.
        raw.luma8x8[0][field ? 16 : 8] = 3;
        const Expected e = ExpectLuma8x8(raw, 36, 1);
        EXPECT_TRUE(SamplesEqual(mb.res.sample, e.luma.data(), 256)) << field;
    }
}

// In dc_minus1_weighted_qp0 the DC term is (-160 + 32) >> 6 = -2, and the final rounding (-2 + 32)
// >> 6 gives 0. In large_dc_qp0 the product 3000 * 160 = 480000 needs more than 16 bits although
// the term itself is only 7500 and the residual 117. QPs 35 and 36 straddle the change of form of
// the DC scaling.
TEST(ResidualIntra16x16, HandWorkedMacroblocksAgreeWithTheStandard) {
    const LumaCase cases[] = {
        {"dc_minus1_weighted_qp0", 0, 0, true, [](RawMb& r) { r.lumaDc[0] = -1; }},
        {"dc_scan1_qp8", 8, 0, false, [](RawMb& r) { r.lumaDc[1] = 50; }},
        {"dc_qp9", 9, 0, false,
         [](RawMb& r) {
             // With two non-zero DC levels the blocks receive plus or minus 300 combined with plus
             // or minus 77, not one shared magnitude.
             r.lumaDc[0] = 300;
             r.lumaDc[5] = -77;
         }},
        {"large_dc_qp0", 0, 0, false, [](RawMb& r) { r.lumaDc[0] = 3000; }},
        {"weighted_qp35", 35, 15, true,
         [](RawMb& r) {
             int w8[64];
             DefaultIntraWeights(r.w4, w8);
             for (int k = 0; k < 16; ++k) r.lumaDc[k] = k % 3 - 1;
             for (int b = 0; b < 16; ++b)
                 for (int k = 1; k < 16; ++k) r.luma4x4[b][k] = (b + k) % 3 - 1;
         }},
        {"weighted_qp36", 36, 15, true,
         [](RawMb& r) {
             int w8[64];
             DefaultIntraWeights(r.w4, w8);
             r.lumaDc[6] = 2;
             // The index b % 15 + 1 stays within 1 to 15, so the AC levels avoid element 0, whose
             // place the DC term takes.
             for (int b = 0; b < 16; ++b) r.luma4x4[b][(b % 15) + 1] = 1;
         }},
        {"ac_dc_slot_ignored", 26, 15, false,
         [](RawMb& r) {
             r.lumaDc[0] = 12;
             for (int b = 0; b < 16; ++b) {
                 r.luma4x4[b][0] = 1000;  // element 0 of an AC run is never read
                 r.luma4x4[b][b % 15 + 1] = -3;
             }
         }},
        {"no_ac_coded_ignores_ac", 26, 0, false,
         [](RawMb& r) {
             r.lumaDc[3] = 40;
             // Pattern 0 means that no AC is coded, so the stored 55 must not reach the output.
             for (int b = 0; b < 16; ++b) r.luma4x4[b][7] = 55;
         }},
    };
    CheckLumaCases(Kind::kIntra16, cases);
}

TEST(ResidualIntra16x16, DcAtScanOneSplitsColumnsInFramesAndRowsInFields) {
    for (bool field : {false, true}) {
        MbFixture mb;
        mb.SetHeader(20, 0, 0, false);
        mb.levels.level[kLumaDcLevels + 1] = 10;
        SimdSwitch sw(0);
        (field ? DequantIdctIntra16x16Field : DequantIdctIntra16x16Frame)(&mb.ctx, mb.res.sample);
        const int16_t* r = mb.res.sample;
        // frame: columns 0-7 against 8-15; field: rows 0-7 against 8-15
        const int16_t near = r[0], far = field ? r[16 * 15] : r[15];
        EXPECT_GT(near, 0);
        EXPECT_EQ(far, -near);
        // The remaining corner lies in the same half as r[0]: top right for a field, bottom left
        // for a frame.
        EXPECT_EQ(field ? r[15] : r[16 * 15], near);
    }
}

TEST(ResidualIntra16x16, DcTermSaturatesAt32767InBothForms) {
    for (int32_t simd : {0, 1}) {
        MbFixture mb;
        mb.SetHeader(12, 0, 0, false);
        // Adding the rounding 32 gives 32772, which saturates to 32767, and 32767 >> 6 = 511.
        // Without saturation the result would be 512, and with 16-bit wrap-around -512. The model
        // reports this input as out of range, so it cannot go through CheckLuma and is compared
        // with a literal.
        mb.levels.level[kLumaDcLevels] = 3274;  // dcY = 32740
        SimdSwitch sw(simd);
        DequantIdctIntra16x16Frame(&mb.ctx, mb.res.sample);
        EXPECT_TRUE(
            std::all_of(mb.res.sample, mb.res.sample + 256, [](int16_t v) { return v == 511; }))
            << "simd " << simd;
    }
}

TEST(ResidualChroma, HandWorkedMacroblocksAgreeWithTheStandard) {
    struct Case {
        const char* name;
        int qp;
        int cbp;
        bool weighted;
        int cbOff;
        int crOff;
        void (*fill)(RawMb&);
    };
    const Case cases[] = {
        {"c0_only", 30, 1, false, 0, 0, [](RawMb& r) { r.chromaDc[0][0] = 9; }},
        {"c3_only", 30, 1, false, 0, 0, [](RawMb& r) { r.chromaDc[1][3] = 9; }},
        {"dc_only_ignores_ac", 24, 1, false, 0, 0,
         [](RawMb& r) {
             // Pattern 1 codes the DC alone, so the AC level of 40 must be ignored.
             r.chromaDc[0][1] = -5;
             r.chromaAc[0][2][3] = 40;
         }},
        {"separate_offsets", 28, 2, false, -7, 12,
         [](RawMb& r) {
             // The planes look up 28 - 7 = 21 and 28 + 12 = 40, and their levels sit at different
             // positions, so swapped offsets or planes would show.
             for (int c = 0; c < 2; ++c) {
                 r.chromaDc[c][c] = 6;
                 for (int b = 0; b < 4; ++b) r.chromaAc[c][b][b + 4 * c + 1] = 3 - b;
             }
         }},
        {"qpc_below_zero", 2, 2, false, -12, -9,
         [](RawMb& r) {
             // The sums -10 and -7 both clamp to 0. Cb carries only DC and Cr only AC, so each
             // path is checked at that limit.
             r.chromaDc[0][2] = 70;
             r.chromaAc[1][0][5] = 20;
         }},
        {"qpc_above_51", 51, 2, false, 12, 11,
         [](RawMb& r) {
             // The sums 63 and 62 both clamp to 51 before the table lookup.
             r.chromaDc[1][0] = 2;
             r.chromaAc[0][3][15] = -1;
         }},
        {"weighted_matrix", 20, 2, true, 3, -4,
         [](RawMb& r) {
             // Called once for each plane; both get the same weights, and w8 is scratch.
             int w8[64];
             DefaultIntraWeights(r.wCb, w8);
             DefaultIntraWeights(r.wCr, w8);
             for (int c = 0; c < 2; ++c)
                 for (int b = 0; b < 4; ++b)
                     for (int k = 1; k < 16; ++k) r.chromaAc[c][b][k] = (b + k + c) % 3 - 1;
             r.chromaDc[0][0] = 4;
             r.chromaDc[1][3] = -2;
         }},
        // Flat dcC of 17920 at QPc 39: beyond 16383, so the DC products must stay 32-bit.
        {"large_flat_dc", 51, 1, false, 0, 0, [](RawMb& r) { r.chromaDc[0][0] = 40; }},
    };
    // Like LumaForm, each row sets exactly one of ctx and rec, and the simd value applies only
    // while the context function runs.
    struct Form {
        const char* name;
        ChromaCtxFn ctx;
        ChromaRecFn rec;
        bool field;
        int32_t simd;
    };
    const Form forms[] = {
        {"FramePlain", DequantIdctChromaFrame, nullptr, false, 0},
        {"FrameSse2", DequantIdctChromaFrame, nullptr, false, 1},
        {"MbRecFrame", nullptr, DequantIdctChromaMbRecFrame, false, 1},
        {"FieldPlain", DequantIdctChromaField, nullptr, true, 0},
        {"FieldSse2", DequantIdctChromaField, nullptr, true, 1},
        {"MbRecField", nullptr, DequantIdctChromaMbRecField, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawMb raw;
        c.fill(raw);
        const Expected e = ExpectChroma(raw, c.qp, c.cbp, c.cbOff, c.crOff);
        // Being directly in the test body, this ASSERT ends the whole test, including the cases
        // still to come.
        ASSERT_TRUE(e.ok);
        for (const Form& f : forms) {
            MbFixture mb;
            // The luma pattern is set to 15 on purpose: the chroma kernel must leave the luma area
            // alone even when the header says luma is coded.
            mb.SetHeader(c.qp, 15, c.cbp, c.weighted, c.cbOff, c.crOff);
            mb.SetLevels(raw, f.field, c.weighted, false);
            if (f.ctx) {
                SimdSwitch sw(f.simd);
                // The context form is given the start of the chroma area, not of the whole
                // residual. A return value of 0 is required too.
                EXPECT_EQ(f.ctx(&mb.ctx, mb.res.sample + kChromaResidual), 0);
                EXPECT_TRUE(SamplesEqual(mb.res.sample + kChromaResidual, e.chroma.data(), 128))
                    << f.name;
                EXPECT_TRUE(AllSentinel(mb.res.sample, 256)) << f.name;
                EXPECT_TRUE(AllSentinel(mb.res.sample + kZeroLumaResidual, 256)) << f.name;
            } else {
                EXPECT_EQ(f.rec(&mb.record, &mb.record, &mb.work), 0);
                EXPECT_TRUE(SamplesEqual(mb.work.chromaResidual, e.chroma.data(), 128)) << f.name;
                EXPECT_TRUE(AllSentinel(mb.work.lumaResidual, 256)) << f.name;
            }
        }
    }
    // c3 alone: DC signs +, -, -, + for blocks 0..3 (Cr samples at odd elements).
    RawMb raw;
    raw.chromaDc[1][3] = 9;
    // This checks the model itself. Blocks 0 to 3 start at elements 0, 8, 64 and 72, and Cr is one
    // further on.
    const Expected e = ExpectChroma(raw, 30, 1, 0, 0);
    EXPECT_GT(e.chroma[1], 0);
    EXPECT_LT(e.chroma[9], 0);
    EXPECT_LT(e.chroma[65], 0);
    EXPECT_GT(e.chroma[73], 0);
}

TEST(ResidualChroma, PatternZeroClearsTheChromaWhateverTheLevels) {
    for (int32_t simd : {0, 1}) {
        MbFixture mb;
        mb.SetHeader(30, 0, 0, false);
        // Levels of 77 everywhere, DC included, so zeros in the output can only come from pattern
        // 0.
        std::fill(mb.levels.level, mb.levels.level + kCoeffLevelCount, int16_t{77});
        SimdSwitch sw(simd);
        EXPECT_EQ(DequantIdctChromaFrame(&mb.ctx, mb.res.sample + kChromaResidual), 0);
        EXPECT_TRUE(std::all_of(mb.res.sample + 256, mb.res.sample + 384,
                                [](int16_t v) { return v == 0; }));
        EXPECT_TRUE(AllSentinel(mb.res.sample, 256));
    }
}

TEST(ResidualPairKernels, ReplacementAndDcAddFollowTheArguments) {
    // Replacing coefficient 0 of both blocks by their DC terms is the Intra 16x16 AC step: the
    // level at scan position 0 must have no effect.
    alignas(16) int16_t la[16] = {999, 3}, lb[16] = {-999, 0, 0, 2};
    // Both DC terms already include the rounding 32, which the model adds at its end; it is
    // therefore given 640 and -320 below.
    const int16_t dcA[8] = {32 + 640}, replB[8] = {32 - 320, 0, 0, 0, 0, 0, 0, 0};
    // Only the first lane is set, so the coefficients at other positions are kept.
    const int16_t mask[8] = {-1};
    alignas(16) int16_t scale[8];
    // QP 20 is 6 * 3 + 2, hence table row 2 and a shift of 3. The level 3 at raster 1 becomes 3 *
    // 16 * 8 = 384, the same as the model's (3 * 256 + 1) >> 1.
    for (int i = 0; i < 8; ++i) scale[i] = static_cast<int16_t>(LevelScale4x4[2][i] << 3);
    alignas(16) int16_t dst[64];
    DequantIdct4x4PairMatrixFrameC(la, lb, dcA, replB, mask, scale, dst, 0, 0, 0, 0, 0);
    RawMb raw;
    raw.luma4x4[0][1] = 3;
    raw.luma4x4[1][8] = 2;  // zig-zag position 3 is raster 8
    RangeCheck rc;
    int64_t ra[16], rb[16];
    const int64_t dA = 640, dB = -320;
    RefBlock(4, raw.luma4x4[0], raw.w4, 20, &dA, ra, rc);
    RefBlock(4, raw.luma4x4[1], raw.w4, 20, &dB, rb, rc);
    // The destination pitch is 16 with block B four columns after block A, while the model packs
    // each block; the rows are therefore compared one at a time.
    for (int y = 0; y < 4; ++y) {
        EXPECT_TRUE(SamplesEqual(dst + 16 * y, ra + 4 * y, 4));
        EXPECT_TRUE(SamplesEqual(dst + 16 * y + 4, rb + 4 * y, 4));
    }
}

// Random macroblocks scaled down until every intermediate of the standard's process fits in
// 16 bits: at those bounds every form must equal the standard.
TEST(ResidualConformingBounds, RandomBlocksAtTheSixteenBitLimits) {
    // The fixed seed makes failures repeatable. Adding, removing or reordering a draw changes all
    // the cases after it.
    std::mt19937 rng(20261227);
    for (int iter = 0; iter < 300; ++iter) {
        SCOPED_TRACE(iter);
        const int qp = static_cast<int>(rng() % 52);
        const bool weighted = rng() % 2;
        RawMb raw;
        // Only the luma lists change. The chroma weights stay at 16, so weighted chroma here
        // stores the levels times 16.
        if (weighted) DefaultIntraWeights(raw.w4, raw.w8);
        const int kind = iter % 4;
        // The amplitude starts at a power of two from 1 to 16384.
        int amp = 1 << (rng() % 15);
        // Yields a value from -a to a. With a = 0 it is rng() % 1, which gives 0.
        auto draw = [&](int a) { return static_cast<int>(rng() % (2 * a + 1)) - a; };
        // Halving ends at 0 at the latest, where all levels are zero, so the loop terminates. Each
        // attempt draws new levels instead of scaling the old ones, which leaves accepted blocks
        // near the limit.
        for (;; amp /= 2) {
            RawMb r = raw;
            const bool sparse = rng() % 2;
            // Groups as (sparse && rng() % 4) ? 0 : draw(amp), so a sparse block keeps about a
            // quarter of its levels. Fewer terms add up in the transform, which lets larger single
            // levels pass the range check.
            auto put = [&](int& v) { v = sparse && rng() % 4 ? 0 : draw(amp); };
            for (auto& b : r.luma4x4)
                for (int& v : b) put(v);
            for (auto& b : r.luma8x8)
                for (int& v : b) put(v);
            for (int& v : r.lumaDc) put(v);
            for (auto& c : r.chromaDc)
                for (int& v : c) put(v);
            for (auto& c : r.chromaAc)
                for (auto& b : c)
                    for (int& v : b) put(v);
            // Redrawn with each attempt, since the offsets decide the chroma QP and so whether the
            // range check passes.
            const int cbOff = draw(12), crOff = draw(12);
            bool ok;
            if (kind == 3) {
                ok = ExpectChroma(r, qp, 2, cbOff, crOff).ok;
            } else {
                // All blocks are coded with pattern 15, so the range check covers each of them.
                ok = ExpectOf(static_cast<Kind>(kind), r, qp, 15).ok;
            }
            if (ok || amp == 0) {
                if (kind == 3) {
                    const Expected e = ExpectChroma(r, qp, 2, cbOff, crOff);
                    for (bool field : {false, true}) {
                        for (int32_t simd : {0, 1}) {
                            MbFixture mb;
                            mb.SetHeader(qp, 0, 2, weighted, cbOff, crOff);
                            mb.SetLevels(r, field, weighted, false);
                            SimdSwitch sw(simd);
                            (void)(field ? DequantIdctChromaField : DequantIdctChromaFrame)(
                                &mb.ctx, mb.res.sample + kChromaResidual);
                            EXPECT_TRUE(SamplesEqual(mb.res.sample + 256, e.chroma.data(), 128))
                                << "field " << field << " simd " << simd;
                        }
                    }
                } else {
                    // CheckLuma computes the expectation again from the accepted levels and runs
                    // all forms for both scans.
                    CheckLuma(static_cast<Kind>(kind), r, qp, 15, weighted);
                }
                // One accepted block ends the search for this iteration.
                break;
            }
        }
    }
}

}  // namespace
}  // namespace zx::test
