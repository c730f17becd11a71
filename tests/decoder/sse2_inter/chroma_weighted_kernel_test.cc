// The chroma eighth-sample kernels and the weighted-prediction kernels of the SSE2 inter
// drivers: the chroma forms against their plain twins with reads confined to their areas and
// guarded destinations, and the weighted kernels on the cases of H.264 8.4.2.3 worked out by
// hand, their state-form twins storing the same bytes as the argument forms.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/partition_setup.h"
#include "decoder/sse2_inter/chroma_pred.h"
#include "decoder/sse2_inter/weighted_pred.h"
#include "tests/kernels/kernel_check.h"
#include "tests/support/guarded_plane.h"

namespace zx {
namespace {

using test::GuardedPlane;

// ---- Chroma.

struct Canaried {
    // The guard keeps 32 bytes on each side of the block. The fill 0x3C covers the block too, so a
    // 16-bit sample that was never stored reads 0x3C3C, far above the 0..255 an eighth-sample
    // prediction can give.
    static constexpr size_t kGuard = 32;
    std::vector<uint8_t> bytes;
    explicit Canaried(size_t size) : bytes(size + 2 * kGuard, 0x3C) {}
    // The offset of 32 is a multiple of 16, so the block keeps whatever 16-byte alignment the
    // vector's own storage has. A guard of another size could lose it.
    uint16_t* at() { return reinterpret_cast<uint16_t*>(bytes.data() + kGuard); }
};

// Content 0 is random bytes, 1 only the extremes 0 and 255, and any other value one flat byte for
// the whole plane. The flat byte is drawn before the choice, so each call takes it from the
// generator whether or not it is used.
void Fill(GuardedPlane& p, int content, std::mt19937& rng) {
    const uint8_t flat = static_cast<uint8_t>(rng());
    p.Fill([&](int, int) -> uint32_t {
        return content == 0 ? rng() & 255 : content == 1 ? (rng() & 1 ? 255 : 0) : flat;
    });
}

// Both kernels at every fraction, rows at their fixed spacing whatever the pitch, reading bytes
// 0..9 (0..5) of rows 0..2 only.
TEST(ChromaKernels, NamedKernelsAtEveryFraction) {
    std::mt19937 rng(test::KernelSeed());
    for (const bool wide : {true, false}) {
        // Bytes are interleaved Cb, Cr, so four pairs make 8 bytes a row and two pairs make 4. The
        // right-hand neighbour of a sample is two bytes on and the lower one is a row down, which
        // is why the plane spans bytes 0..bytes + 1 and three rows for two rows of output.
        const int bytes = wide ? 8 : 4;
        for (const bool atRight : {true, false}) {
            GuardedPlane plane(0, bytes + 1, 0, 2, atRight);
            for (int code = 0; code < 64; ++code) {
                // The code holds dx in its upper three bits and dy in the lower three: code 35 is
                // dx 4, dy 3. Counting to 63 therefore visits each pair of fractions once.
                const int dx = code >> 3, dy = code & 7;
                for (int content = 0; content < 3; ++content) {
                    Fill(plane, content, rng);
                    // Two rows of 16-bit samples fill exactly 4 * bytes, 32 for the wide kernel
                    // and 16 for the narrow one, with the guards directly against them. A second
                    // row placed by the pitch of 48 would land outside the block and fail the
                    // comparison.
                    Canaried sse2(4 * bytes), plain(4 * bytes);
                    if (wide) {
                        const ChromaWeights w = MakeChromaWeights(dx, dy);
                        ChromaBilinear4x2(sse2.at(), 48, plane.origin(), plane.pitch(), &w);
                        ChromaBilinear4x2Plain(plain.at(), 48, plane.origin(), plane.pitch(), &w);
                    } else {
                        ChromaBilinear2x2(sse2.at(), 48, plane.origin(), plane.pitch(), dx, dy);
                        ChromaBilinear2x2Plain(plain.at(), 48, plane.origin(), plane.pitch(), dx,
                                               dy);
                    }
                    SCOPED_TRACE(testing::Message()
                                 << bytes << " bytes, dx " << dx << " dy " << dy);
                    // This compares the guards along with the samples, but two kernels that
                    // overran alike would still match. The two checks against the canary below
                    // rule that out for the front and the back guard.
                    EXPECT_EQ(sse2.bytes, plain.bytes);
                    const std::vector<uint8_t> canary(Canaried::kGuard, 0x3C);
                    EXPECT_TRUE(std::equal(canary.begin(), canary.end(), sse2.bytes.begin()));
                    EXPECT_TRUE(std::equal(canary.begin(), canary.end(),
                                           sse2.bytes.end() - Canaried::kGuard));
                }
            }
        }
    }
}

TEST(ChromaKernels, ValuesOfTheStandard) {
    GuardedPlane plane(0, 9, 0, 2, true);
    alignas(16) uint16_t out[16];
    // dx = dy = 7 on A = B = C = 0, D = 255: (49 x 255 + 32) >> 6.
    plane.Fill([](int x, int y) { return y == 1 && (x == 2 || x == 3) ? 255 : 0; });
    // For the first pair the diagonal neighbour D is at bytes 2 and 3 of row 1, the only bytes
    // set. The sum is 49 x 255 + 32 = 12527, and 12527 / 64 = 195.7 is cut to 195, so rounding up
    // anywhere would show as 196.
    ChromaBilinear2x2(out, 8, plane.origin(), plane.pitch(), 7, 7);
    EXPECT_EQ(out[0], 195);
    EXPECT_EQ(out[1], 195);
    // dx = 4: Cb with Cb, Cr with Cr of the next pair (10, 20, 11, 21 -> 11, 21).
    plane.Fill([](int x, int) { return x % 2 == 0 ? 10 + x / 2 : 20 + x / 2; });
    // Cb gives (32 x 10 + 32 x 11 + 32) >> 6 = 704 >> 6 = 11 and Cr gives 1344 >> 6 = 21. A kernel
    // that took the next byte instead of the next pair would blend 10 with 20 and store 15.
    const ChromaWeights half = MakeChromaWeights(4, 0);
    ChromaBilinear4x2(out, 16, plane.origin(), plane.pitch(), &half);
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(out[1], 21);
    // Flat 255 stays 255 at every fraction.
    plane.Fill([](int, int) { return 255; });
    // The four weights of a fraction add up to 64, so flat 255 gives (255 x 64 + 32) >> 6 = 16352
    // >> 6 = 255. Weights that summed to anything larger would exceed a byte.
    for (int code = 0; code < 64; ++code) {
        const ChromaWeights w = MakeChromaWeights(code >> 3, code & 7);
        ChromaBilinear4x2(out, 16, plane.origin(), plane.pitch(), &w);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(out[k], 255) << code;
    }
}

// The chroma of every partition shape at every fraction code (the 16-byte rows' copy and
// half-sample shortcuts among them), as 16-bit samples and as bytes, against the plain
// bilinear rule, reading bytes
// 0..width + 1 of rows 0..height / 2.
TEST(ChromaKernels, ShapeFormsMatchTheBilinearRule) {
    std::mt19937 rng(test::KernelSeed());
    for (int s = 0; s < kShapeCount; ++s) {
        const auto shape = static_cast<Shape>(s);
        // The width serves unchanged as the chroma row length in bytes: half as many samples
        // across, but two components for each. Only the height is halved, so a 16x8 shape has 16
        // bytes by 4 rows.
        const int w = kShapeWidth[s], rows = kShapeHeight[s] / 2;
        for (const bool atRight : {true, false}) {
            GuardedPlane plane(0, w + 1, 0, rows, atRight);
            for (int dx = 0; dx < 8; ++dx) {
                for (int dy = 0; dy < 8; ++dy) {
                    // Even sums of dx and dy get random bytes and odd sums get the extremes 0 and
                    // 255; the flat content is not used in this test.
                    Fill(plane, (dx + dy) % 2, rng);
                    const ChromaWeights cw = MakeChromaWeights(dx, dy);
                    Canaried sse2(2 * w * rows), plain(2 * w * rows);
                    // The fraction goes in twice, as weights and as the code 16 * dx + dy, and the
                    // two must describe the same position. The packing differs from the one in the
                    // kernel test above: dx 4, dy 3 is 67 here and 35 there.
                    ChromaPredictFn(shape)(sse2.at(), plane.origin(), plane.pitch(), cw,
                                           16 * dx + dy);
                    ChromaPredictFnPlain(shape)(plain.at(), plane.origin(), plane.pitch(), cw,
                                                16 * dx + dy);
                    SCOPED_TRACE(testing::Message()
                                 << w << "x" << rows << " dx " << dx << " dy " << dy);
                    EXPECT_EQ(sse2.bytes, plain.bytes);
                    // The byte form, from the table's weights: the same values, rows w bytes
                    // apart, nothing written beyond them.
                    std::vector<uint8_t> bytes(w * rows + 32, 0x3C), bytesPlain(bytes);
                    // Adding or subtracting 8 moves a whole sample and leaves the low three bits
                    // alone, so the lookup must return the weights of dx and dy. With dy 3 the
                    // argument is -5, and -5 & 7 is 3 again; this covers negative vector
                    // components as well.
                    const ChromaWeights& tw = ChromaWeightsOf(dx + 8, dy - 8);
                    EXPECT_EQ(std::memcmp(&tw, &cw, sizeof cw), 0);
                    ChromaPredictBytesFn(shape)(bytes.data(), plane.origin(), plane.pitch(), tw,
                                                16 * dx + dy);
                    ChromaPredictBytesFnPlain(shape)(bytesPlain.data(), plane.origin(),
                                                     plane.pitch(), tw, 16 * dx + dy);
                    EXPECT_EQ(bytes, bytesPlain);
                    // Each byte is held against the plain 16-bit result, not just against the
                    // plain byte form, so the two byte forms cannot agree on a wrong value. One
                    // index serves both because the rows of either form follow each other without
                    // gaps.
                    for (int k = 0; k < w * rows; ++k) ASSERT_EQ(bytes[k], plain.at()[k]) << k;
                    for (size_t k = w * rows; k < bytes.size(); ++k) ASSERT_EQ(bytes[k], 0x3C);
                }
            }
        }
    }
}

// ---- Weighted prediction.

// One kernel of each family, argument and state form, over its own rows and lanes.
struct Call {
    const uint16_t* p0;
    const uint16_t* p1;
    const uint8_t* ref;
    uint8_t* dst;
    // A null residual tells the kernel to add nothing. The next pointer always leads to the
    // residual block in the bench, even then, so it must not be taken as the sign that a residual
    // exists.
    const int16_t* residual;
    const int16_t* at;
    const SliceMbContext* ctx;
    // Only the argument forms are given this array. The state forms find their record through the
    // prediction state that ctx points to, and both use the same index.
    const PartitionRecord* parts;
    uint32_t index;
};
struct WpKernel {
    const char* name;
    // For chroma the lanes alternate Cb and Cr, with Cb on the even ones. Kernels marked mb read
    // 8-bit reference rows instead of the 16-bit prediction blocks, and are selected by that flag
    // before the one for two predictions is looked at.
    bool chroma, two, mb;
    int lanes, rows;
    std::function<void(const Call&)> arg, rec;
};

// The widest kernel writes 16 bytes a row, so at least 32 bytes of each row stay free to reveal a
// store past the last lane.
constexpr int32_t kDstPitch = 48;

// A single-list or bi-predictive member with its state-form twin; Count < 0: no count
// argument.
template <auto Fn, auto RecFn, int Count>
WpKernel UniKernel(const char* name, bool chroma, int lanes, int rows) {
    // The kernels are template arguments, so the lambdas need no captures, and if constexpr
    // compiles just the call whose argument list fits. A negative Count picks the call without a
    // count; giving one to a kernel that takes none fails to compile.
    return {name,
            chroma,
            false,
            false,
            lanes,
            rows,
            [](const Call& c) {
                if constexpr (Count < 0) {
                    Fn(c.p0, c.dst, kDstPitch, c.residual, c.at, c.ctx, c.parts, c.index);
                } else {
                    Fn(c.p0, c.dst, kDstPitch, c.residual, c.at, Count, c.ctx, c.parts, c.index);
                }
            },
            [](const Call& c) {
                if constexpr (Count < 0) {
                    RecFn(c.p0, c.dst, kDstPitch, c.residual, c.at, c.ctx, c.index);
                } else {
                    RecFn(c.p0, c.dst, kDstPitch, c.residual, c.at, Count, c.ctx, c.index);
                }
            }};
}
template <auto Fn, auto RecFn, int Count>
WpKernel BiKernel(const char* name, bool chroma, int lanes, int rows) {
    // The same scheme as for one list, with the second prediction block passed after the first.
    return {name,
            chroma,
            true,
            false,
            lanes,
            rows,
            [](const Call& c) {
                if constexpr (Count < 0) {
                    Fn(c.p0, c.p1, c.dst, kDstPitch, c.residual, c.at, c.ctx, c.parts, c.index);
                } else {
                    Fn(c.p0, c.p1, c.dst, kDstPitch, c.residual, c.at, Count, c.ctx, c.parts,
                       c.index);
                }
            },
            [](const Call& c) {
                if constexpr (Count < 0) {
                    RecFn(c.p0, c.p1, c.dst, kDstPitch, c.residual, c.at, c.ctx, c.index);
                } else {
                    RecFn(c.p0, c.p1, c.dst, kDstPitch, c.residual, c.at, Count, c.ctx, c.index);
                }
            }};
}

// The last two numbers are lanes and rows, and Count does not mean rows. For the 4- and 8-lane
// kernels one count stands for four rows (WeightedPredUniLuma8xN: 4 gives 16), for the 16-lane
// ones two rows (8 gives 16). A new entry needs the matching pair, or the row checks fail.
std::vector<WpKernel> WeightedKernels() {
    // clang-format off
    std::vector<WpKernel> k = {
        UniKernel<WeightedPredUniChroma2x2, WeightedPredUniChroma2x2Rec, -1>("WeightedPredUniChroma2x2", true, 4, 2),
        UniKernel<WeightedPredUniLuma4xN, WeightedPredUniLuma4xNRec, 2>("WeightedPredUniLuma4xN", false, 4, 8),
        UniKernel<WeightedPredUniChroma2xN, WeightedPredUniChroma2xNRec, 1>("WeightedPredUniChroma2xN", true, 4, 4),
        UniKernel<WeightedPredUniChroma4x2, WeightedPredUniChroma4x2Rec, -1>("WeightedPredUniChroma4x2", true, 8, 2),
        UniKernel<WeightedPredUniLuma8xN, WeightedPredUniLuma8xNRec, 4>("WeightedPredUniLuma8xN", false, 8, 16),
        UniKernel<WeightedPredUniChroma4xN, WeightedPredUniChroma4xNRec, 2>("WeightedPredUniChroma4xN", true, 8, 8),
        UniKernel<WeightedPredUniLuma16xN, WeightedPredUniLuma16xNRec, 8>("WeightedPredUniLuma16xN", false, 16, 16),
        UniKernel<WeightedPredUniChroma8xN, WeightedPredUniChroma8xNRec, 4>("WeightedPredUniChroma8xN", true, 16, 8),
        BiKernel<WeightedPredBiChroma2x2, WeightedPredBiChroma2x2Rec, -1>("WeightedPredBiChroma2x2", true, 4, 2),
        BiKernel<WeightedPredBiLuma4xN, WeightedPredBiLuma4xNRec, 2>("WeightedPredBiLuma4xN", false, 4, 8),
        BiKernel<WeightedPredBiChroma2xN, WeightedPredBiChroma2xNRec, 1>("WeightedPredBiChroma2xN", true, 4, 4),
        BiKernel<WeightedPredBiChroma4x2, WeightedPredBiChroma4x2Rec, -1>("WeightedPredBiChroma4x2", true, 8, 2),
        BiKernel<WeightedPredBiLuma8xN, WeightedPredBiLuma8xNRec, 4>("WeightedPredBiLuma8xN", false, 8, 16),
        BiKernel<WeightedPredBiChroma4xN, WeightedPredBiChroma4xNRec, 2>("WeightedPredBiChroma4xN", true, 8, 8),
        BiKernel<WeightedPredBiLuma16xN, WeightedPredBiLuma16xNRec, 8>("WeightedPredBiLuma16xN", false, 16, 16),
        BiKernel<WeightedPredBiChroma8xN, WeightedPredBiChroma8xNRec, 4>("WeightedPredBiChroma8xN", true, 16, 8),
    };
    // clang-format on
    k.push_back({"WeightedPredMbLumaResidual", false, false, true, 16, 16,
                 [](const Call& c) {
                     // The reference pitch of 16 matches the bench, whose 256 reference bytes are
                     // 16 rows of 16.
                     WeightedPredMbLumaResidual(c.ref, 16, c.dst, kDstPitch, c.residual, c.ctx,
                                                c.parts, c.index);
                 },
                 [](const Call& c) {
                     WeightedPredMbLumaResidualRec(c.ref, 16, c.dst, kDstPitch, c.residual, c.ctx,
                                                   c.index);
                 }});
    k.push_back({"WeightedPredMbLuma", false, false, true, 16, 16,
                 [](const Call& c) {
                     WeightedPredMbLuma(c.ref, 16, c.dst, kDstPitch, c.ctx, c.parts, c.index);
                 },
                 [](const Call& c) {
                     WeightedPredMbLumaRec(c.ref, 16, c.dst, kDstPitch, c.ctx, c.index);
                 }});
    k.push_back({"WeightedPredMbChromaResidual", true, false, true, 16, 8,
                 [](const Call& c) {
                     WeightedPredMbChromaResidual(c.ref, 16, c.dst, kDstPitch, c.residual, c.ctx,
                                                  c.parts, c.index);
                 },
                 [](const Call& c) {
                     WeightedPredMbChromaResidualRec(c.ref, 16, c.dst, kDstPitch, c.residual, c.ctx,
                                                     c.index);
                 }});
    k.push_back({"WeightedPredMbChroma", true, false, true, 16, 8,
                 [](const Call& c) {
                     WeightedPredMbChroma(c.ref, 16, c.dst, kDstPitch, c.ctx, c.parts, c.index);
                 },
                 [](const Call& c) {
                     WeightedPredMbChromaRec(c.ref, 16, c.dst, kDstPitch, c.ctx, c.index);
                 }});
    return k;
}

// Whether a whole-macroblock kernel takes a residual is read from its name, so the names in the
// list above are more than labels: renaming one can change which cases it runs.
bool HasResidual(const WpKernel& k) { return !k.mb || std::strstr(k.name, "Residual") != nullptr; }

// The kernel's inputs: predictions (16-bit blocks, or the 8-bit reference rows of the
// whole-macroblock kernels), a residual block, the table and the records, partition 1 the one
// called.
struct WpBench {
    std::unique_ptr<MbPredState> ps = std::make_unique<MbPredState>();
    SliceMbContext ctx{};
    alignas(16) uint16_t p0[256], p1[256];
    alignas(16) uint8_t ref[256];
    alignas(16) int16_t residual[256];
    std::vector<uint8_t> dst;
    WpBench() {
        ctx.predState = ps.get();
        // A zeroed table has both mode fields at 0, which means unweighted prediction. A case that
        // sets nothing therefore tests the plain copy or average.
        ps->weights = WeightedPredTable{};
        PartitionRecord& r = ps->parts[1];
        r.predCode = kPredL0;
        // The two lists use different indices, 2 and 3, so a kernel that looks up one list's
        // weight with the other's index meets a zero entry instead of the value the case set.
        r.refIdxL0 = 2;
        r.refIdxL1 = 3;
        // Partition 0 names other references, whose weights stay 0.
        ps->parts[0].refIdxL0 = ps->parts[0].refIdxL1 = 0;
    }
    WeightedPredTable& t() { return ps->weights; }
    // One prediction is shifted by logWD and rounds with half of that step; two are shifted by
    // logWD + 1 and round with 2^logWD. For logWD 5 these are 16 and 32. At logWD 0 there is no
    // single-list rounding, and the test avoids a shift by -1.
    void Log2WD(uint32_t logWD) {
        t().lumaLog2WD = t().chromaLog2WD = logWD;
        t().lumaRound = t().chromaRound = logWD ? 1u << (logWD - 1) : 0;
        t().lumaBiRound = t().chromaBiRound = 1u << logWD;
    }
    void Run(const WpKernel& k, bool rec, bool withResidual) {
        // Eighteen rows hold one guard row, up to 16 written rows and one more guard row; the
        // kernels start at the second. Refilling here keeps the bytes of an earlier run from
        // passing as output.
        dst.assign(static_cast<size_t>(kDstPitch) * 18, 0xE7);
        Call c{p0,
               p1,
               ref,
               dst.data() + kDstPitch,
               withResidual ? residual : nullptr,
               residual,
               &ctx,
               ps->parts,
               1};
        (rec ? k.rec : k.arg)(c);
    }
    // Lane k of row r written by the last run.
    uint8_t Out(int r, int k) const { return dst[static_cast<size_t>(kDstPitch) * (r + 1) + k]; }
};

// A case of the weighted sample prediction worked out by hand: the table, the samples, and
// the expected store; for chroma lanes with the lane's parity (0 Cb, 1 Cr).
struct WpCase {
    // The name also becomes part of the test's name, so it must be distinct and made of letters,
    // digits and underscores. The Cb/Cr case is recognised by its name in the test body as well.
    const char* name;
    bool single, bi, mb;  // the families it applies to
    std::function<void(WpBench&)> setup;
    int x0, x1, residual;  // residual 0: the kernel's residual block is null
    int expectedCb, expectedCr;
};

std::vector<WpCase> Cases() {
    // Sets luma, Cb and Cr alike, so one expected value holds for luma and chroma kernels.
    const auto weights = [](WpBench& b, int list, int idx, int w, int o) {
        for (int c = 0; c < 3; ++c) {
            b.t().weight[list][idx][c] = w;
            b.t().offset[list][idx][c] = o;
        }
    };
    return {
        {"ExplicitP_logWD0", true, false, true,
         [=](WpBench& b) {
             // 50 x 3 - 10 = 140, with no rounding term at logWD 0.
             b.t().uniFlag = 1;
             b.Log2WD(0);
             weights(b, 0, 2, 3, -10);
         },
         50, 0, 0, 140, 140},
        {"NegativeWeight", true, false, true,
         [=](WpBench& b) {
             // (200 x -1 + 1) >> 1 is -100, which is clipped to 0. The shift has to keep the sign.
             b.t().uniFlag = 1;
             b.Log2WD(1);
             weights(b, 0, 2, -1, 0);
         },
         200, 0, 0, 0, 0},
        {"NegativeWeightOffset130", true, false, true,
         [=](WpBench& b) {
             // The offset is added before the clip: -100 + 130 = 30. Clipping the weighted sample
             // first would give 130.
             b.t().uniFlag = 1;
             b.Log2WD(1);
             weights(b, 0, 2, -1, 130);
         },
         200, 0, 0, 30, 30},
        {"ClipBeforeResidual", true, false, true,
         [=](WpBench& b) {
             // 250 x 2 = 500 is clipped to 255 and then takes the residual: 245. Adding -10 to 500
             // first would end at 255.
             b.t().uniFlag = 1;
             b.Log2WD(0);
             weights(b, 0, 2, 2, 0);
         },
         250, 0, -10, 245, 245},
        {"ExplicitB_weightsSingleListWithItsOwnList", true, false, true,
         [=](WpBench& b) {
             // The partition predicts from list 1, so its index 3 applies: 50 x 2 + 1 = 101. The
             // list 0 weight is set only to expose a mix-up, which would store 250.
             b.t().biMode = 1;
             b.Log2WD(0);
             b.ps->parts[1].predCode = kPredL1;
             weights(b, 0, 2, 5, 0);
             weights(b, 1, 3, 2, 1);
         },
         50, 0, 0, 101, 101},
        {"ImplicitB_leavesSingleListUnweighted", true, false, false,
         [=](WpBench& b) {
             // In implicit mode a single-list prediction ignores the table, so the weight 7 and
             // offset 9 must leave no trace: 50 + 3 = 53.
             b.t().biMode = 2;
             b.Log2WD(5);
             weights(b, 0, 2, 7, 9);
         },
         50, 0, 3, 53, 53},
        {"Unweighted_SingleKeepsThePrediction", true, false, false, [](WpBench&) {}, 77, 0, 5, 82,
         82},
        {"Unweighted_BiAveragesRoundingUp", false, true, false, [](WpBench&) {}, 10, 13, 0, 12, 12},
        {"ImplicitExtrapolationNegative", false, true, false,
         [](WpBench& b) {
             // (255 x -32 + 0 x 96 + 32) >> 6 = -127, clipped to 0.
             b.t().biMode = 2;
             b.Log2WD(5);
             for (int c = 0; c < 3; ++c) {
                 b.t().pairWeightL0[2][3][c] = -32;
                 b.t().pairWeightL1[2][3][c] = 96;
             }
         },
         255, 0, 0, 0, 0},
        {"ImplicitExtrapolation", false, true, false,
         [](WpBench& b) {
             // (200 x -32 + 100 x 96 + 32) >> 6 = 3232 >> 6 = 50.
             b.t().biMode = 2;
             b.Log2WD(5);
             for (int c = 0; c < 3; ++c) {
                 b.t().pairWeightL0[2][3][c] = -32;
                 b.t().pairWeightL1[2][3][c] = 96;
             }
         },
         200, 100, 0, 50, 50},
        {"ExplicitBi_offsets3and4", false, true, false,
         [=](WpBench& b) {
             // The samples give (10 + 10 + 1) >> 1 = 10 and the offsets (3 + 4 + 1) >> 1 = 4,
             // together 14. Cutting the offset mean down to 3 would give 13.
             b.t().biMode = 1;
             b.Log2WD(0);
             weights(b, 0, 2, 1, 3);
             weights(b, 1, 3, 1, 4);
             // The pair weights are written by hand because these cases do not run the function
             // that derives them from the list weights.
             for (int c = 0; c < 3; ++c)
                 b.t().pairWeightL0[2][3][c] = b.t().pairWeightL1[2][3][c] = 1;
         },
         10, 10, 0, 14, 14},
        {"ExplicitBi_offsetsMinus3andMinus4", false, true, false,
         [=](WpBench& b) {
             // The mean of the offsets is (-3 - 4 + 1) >> 1 = -3, so the result is 7. Rounding the
             // mean away from zero would give -4 and 6.
             b.t().biMode = 1;
             b.Log2WD(0);
             weights(b, 0, 2, 1, -3);
             weights(b, 1, 3, 1, -4);
             for (int c = 0; c < 3; ++c)
                 b.t().pairWeightL0[2][3][c] = b.t().pairWeightL1[2][3][c] = 1;
         },
         10, 10, 0, 7, 7},
        {"CbAndCrWeights", true, false, true,
         [](WpBench& b) {
             b.t().uniFlag = 1;
             b.Log2WD(0);
             b.t().weight[0][2][0] = 3;
             b.t().weight[0][2][1] = 2;
             b.t().weight[0][2][2] = 1;
         },
         10, 0, 0, 20, 10},
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the case name; without it a
// failure would show the parameter as raw bytes.
void PrintTo(const WpCase& c, std::ostream* os) { *os << c.name; }

class WeightedKernelTest : public ::testing::TestWithParam<WpCase> {};

// Every kernel of the families a case applies to stores the expected value in every lane of
// its rows (luma lanes take the Cb column of the table unless the case says otherwise), both
// forms alike, and nothing beyond its rows and lanes.
TEST_P(WeightedKernelTest, EveryMemberStoresTheWorkedValue) {
    const WpCase& c = GetParam();
    for (const WpKernel& k : WeightedKernels()) {
        const bool applies = k.mb ? c.mb : (k.two ? c.bi : c.single);
        // A case with a residual cannot be checked on a kernel that has no residual argument, so
        // those kernels sit it out.
        if (!applies || (c.residual != 0 && !HasResidual(k))) continue;
        for (const bool rec : {false, true}) {
            WpBench b;
            c.setup(b);
            for (int i = 0; i < 256; ++i) {
                b.p0[i] = static_cast<uint16_t>(c.x0);
                b.p1[i] = static_cast<uint16_t>(c.x1);
                b.ref[i] = static_cast<uint8_t>(c.x0);
                // Cases without a residual still fill the block, with 0x4000. A kernel that added
                // it despite the null pointer would clip to 255, a value no case expects.
                b.residual[i] = static_cast<int16_t>(c.residual ? c.residual : 0x4000);
            }
            b.Run(k, rec, c.residual != 0);
            SCOPED_TRACE(testing::Message() << k.name << (rec ? "Rec" : ""));
            // Luma takes the luma weight, which the Cb/Cr case sets to 3.
            const bool cbcrCase = std::strcmp(c.name, "CbAndCrWeights") == 0;
            for (int r = 0; r < k.rows; ++r) {
                for (int x = 0; x < k.lanes; ++x) {
                    const int want = !k.chroma && cbcrCase ? 30
                                     : (x & 1) && k.chroma ? c.expectedCr
                                                           : c.expectedCb;
                    ASSERT_EQ(b.Out(r, x), want) << "row " << r << " lane " << x;
                }
                for (int x = k.lanes; x < kDstPitch; ++x) ASSERT_EQ(b.Out(r, x), 0xE7) << r;
            }
            for (int x = 0; x < kDstPitch; ++x) ASSERT_EQ(b.Out(k.rows, x), 0xE7);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sse2Inter, WeightedKernelTest, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return std::string(i.param.name); });

// Row counts: a count <= 0 writes nothing, Chroma2xN writes its four rows whatever the count.
TEST(WeightedKernels, RowCounts) {
    WpBench b;
    for (int i = 0; i < 256; ++i) b.p0[i] = b.p1[i] = 9;
    b.dst.assign(static_cast<size_t>(kDstPitch) * 18, 0xE7);
    // The zeroed table makes these calls unweighted, and a count of 0 or -1 has to return before
    // the first row. The check below covers the whole buffer, guard rows included.
    WeightedPredUniLuma8xN(b.p0, b.dst.data() + kDstPitch, kDstPitch, nullptr, nullptr, 0, &b.ctx,
                           b.ps->parts, 1);
    WeightedPredBiLuma16xN(b.p0, b.p1, b.dst.data() + kDstPitch, kDstPitch, nullptr, nullptr, -1,
                           &b.ctx, b.ps->parts, 1);
    for (uint8_t v : b.dst) ASSERT_EQ(v, 0xE7);
    // Taken at four rows per count, 7 would mean 28 rows, more than the buffer holds. Four rows of
    // 9 and an untouched fifth show that the count is ignored.
    WeightedPredUniChroma2xN(b.p0, b.dst.data() + kDstPitch, kDstPitch, nullptr, nullptr, 7, &b.ctx,
                             b.ps->parts, 1);
    for (int r = 0; r < 5; ++r) EXPECT_EQ(b.Out(r, 0), r < 4 ? 9 : 0xE7) << r;
}

// The state form takes the record at the index from the prediction state, the argument form
// from the array it is given: the same bytes for the same record, on random inputs and
// weights of every mode.
TEST(WeightedKernels, StateFormStoresWhatTheArgumentFormStores) {
    std::mt19937 rng(test::KernelSeed());
    for (const WpKernel& k : WeightedKernels()) {
        for (int draw = 0; draw < 20; ++draw) {
            WpBench b;
            WeightedPredTable& t = b.t();
            // Periods of 2 and 3 bring each combination of the two modes round every six draws.
            t.uniFlag = draw % 2;
            t.biMode = draw % 3;
            b.Log2WD(rng() % 8);
            for (int l = 0; l < 2; ++l) {
                for (int c = 0; c < 3; ++c) {
                    // List 0 gets index 2 and list 1 index 3, the entries partition 1 names.
                    // Weights and offsets both span -128..127.
                    t.weight[l][2 + l][c] = static_cast<int32_t>(rng() % 256) - 128;
                    t.offset[l][2 + l][c] = static_cast<int32_t>(rng() % 256) - 128;
                    // The first pair weight ranges over -64..128 and the second is 64 minus it, so
                    // it has the same range and their sum stays 64. The pass for list 1 overwrites
                    // what the pass for list 0 drew.
                    t.pairWeightL0[2][3][c] = static_cast<int32_t>(rng() % 193) - 64;
                    t.pairWeightL1[2][3][c] = 64 - t.pairWeightL0[2][3][c];
                }
            }
            // Draws divisible by 4 are even, so list 1 comes only with uniFlag 0.
            b.ps->parts[1].predCode = draw % 4 == 0 ? kPredL1 : kPredL0;
            for (int i = 0; i < 256; ++i) {
                b.p0[i] = static_cast<uint16_t>(rng() & 255);
                b.p1[i] = static_cast<uint16_t>(rng() & 255);
                b.ref[i] = static_cast<uint8_t>(rng());
                b.residual[i] = static_cast<int16_t>(rng());
            }
            // The argument form given a copy of the records, the state form the state's own.
            PartitionRecord copy[16];
            // The copy lies at another address with equal contents, so the argument form is seen
            // to work from the array it was handed.
            std::memcpy(copy, b.ps->parts, sizeof copy);
            // Run would pass the state's own records, so the argument form is called directly
            // here. The fill and size must equal those in Run, since the buffers are compared
            // whole.
            b.dst.assign(static_cast<size_t>(kDstPitch) * 18, 0xE7);
            k.arg({b.p0, b.p1, b.ref, b.dst.data() + kDstPitch, b.residual, b.residual, &b.ctx,
                   copy, 1});
            const std::vector<uint8_t> arg = b.dst;
            b.Run(k, true, true);
            ASSERT_EQ(b.dst, arg) << k.name << " draw " << draw;
        }
    }
}

}  // namespace
}  // namespace zx
