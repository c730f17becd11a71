// Every plain/SSE2 pair of the encoder's transform, quantisation and coding kernels on the same
// seeded random, worst-case and realistic inputs, with the outputs in guarded areas compared
// whole (sentinels included), at two alignments.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "base/rounding.h"
#include "encoder/transform/chroma_coder.h"
#include "encoder/transform/forward_transform.h"
#include "encoder/transform/intra16x16_coder.h"
#include "encoder/transform/intra4x4_coder.h"
#include "encoder/transform/intra_mb_pred.h"
#include "encoder/transform/luma8x8_coder.h"
#include "encoder/transform/quant.h"
#include "tests/encoder/transform_test_util.h"

namespace zx::enc_test {
namespace {

// Draws the inputs of one case in the style that draw names. The generator is held by reference,
// so each call moves the sequence on: adding, removing or reordering calls in a case changes the
// inputs of its later iterations too.
struct Inputs {
    std::mt19937& rng;
    Draw draw;
    int Qp() { return static_cast<int>(rng() % 52); }
    // Of 60 equally likely values, 52 to 59 fold onto the ends: 53 is odd and gives 51, 54 is even
    // and gives 0. Each end thus comes up 5 times in 60, any other QP once.
    uint8_t PackedQp() {
        // Both ends often: they bound the shifts.
        const int r = static_cast<int>(rng() % 60);
        return PackQp(r < 52 ? r : (r % 2 ? 51 : 0));
    }
    uint32_t Bit() { return rng() % 2; }
    void Residual(int16_t* r, int count, int width) { FillResidual(r, count, width, draw, rng); }
    // Any 16-bit value: the kernels agree there too.
    void Wide(int16_t* v, int count) {
        // The worst case takes just the two 16-bit limits, the random one the full range.
        // Otherwise about two values in three are 0 and the rest lie from -30 to 30, which leaves
        // long runs of zeros as in real coefficients.
        for (int i = 0; i < count; ++i) {
            v[i] = draw == Draw::kWorst ? static_cast<int16_t>(rng() % 2 ? 32767 : -32768)
                   : draw == Draw::kRandom
                       ? static_cast<int16_t>(rng())
                       : static_cast<int16_t>(rng() % 3 ? 0 : static_cast<int>(rng() % 61) - 30);
        }
    }
    // Weights run from 1 to 255 and are never 0; the worst case uses only those two ends.
    void Weights(uint8_t w[64]) {
        for (int i = 0; i < 64; ++i)
            w[i] = static_cast<uint8_t>(draw == Draw::kWorst ? (rng() % 2 ? 1 : 255)
                                                             : 1 + rng() % 255);
    }
};

// Runs the plain form into the first area and the SSE2 form into the second; returns the number
// of output elements used and, through ret, each form's result.
struct PairCase {
    const char* name;
    // A case must draw its inputs once and hand the same ones to both forms. Kernels without a
    // result leave ret alone, and the caller's zeros then compare equal.
    std::function<int(Inputs&, GuardedArea& plain, GuardedArea& sse2, uint32_t ret[2])> run;
};

// Lets GoogleTest print the case by name. It is found by argument lookup, so it has to stay in the
// namespace of PairCase.
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

// Each case lays its outputs end to end in the area, and the returned count is where the last one
// ends. A new output needs its own offset and a larger count, the same for both forms.
const PairCase kCases[] = {
    {"QuantizeScan4x4Pair",
     [](Inputs& in, GuardedArea& p, GuardedArea& s, uint32_t[2]) {
         alignas(16) int16_t coeff[32];
         in.Wide(coeff, 32);
         const uint8_t qp = in.PackedQp();
         const int qbits = QuantShift(qp);
         // Half the runs use the intra rounding, the others any 32-bit value, so the two forms
         // must also agree on roundings far from the usual one.
         const QuantParams4x4 params = MakeQuantParams4x4(
             qp, in.Bit() ? IntraRounding(qbits) : static_cast<uint32_t>(in.rng()));
         const uint32_t field = in.Bit();
         QuantizeScan4x4PairPlain(coeff, &params, p.At(0), p.Bytes(32), field);
         QuantizeScan4x4PairSse2(coeff, &params, s.At(0), s.Bytes(32), field);
         // 32 levels, and one more element for what is written through Bytes(32).
         return 33;
     }},
    {"ForwardTransform8x8",
     [](Inputs& in, GuardedArea& p, GuardedArea& s, uint32_t[2]) {
         alignas(16) int16_t res[64];
         in.Residual(res, 64, 8);
         ForwardTransform8x8Plain(res, p.At(0));
         ForwardTransform8x8Sse2(res, s.At(0));
         return 64;
     }},
    {"InverseTransform8x8",
     [](Inputs& in, GuardedArea& p, GuardedArea& s, uint32_t[2]) {
         // Full-range coefficients can push the sums past 16 bits, and both forms must then still
         // give the same samples.
         alignas(16) int16_t coeff[64];
         in.Wide(coeff, 64);
         InverseTransform8x8Plain(coeff, p.At(0));
         InverseTransform8x8Sse2(coeff, s.At(0));
         return 64;
     }},
    {"EncodeIntra4x4Block",
     [](Inputs& in, GuardedArea& p, GuardedArea& s, uint32_t ret[2]) {
         alignas(16) int16_t res[16];
         in.Residual(res, 16, 4);
         const uint8_t qp = in.PackedQp();
         const auto st = static_cast<uint8_t>(in.rng() % 10);
         const uint32_t field = in.Bit();
         const auto& k = kEncodeIntra4x4BlockPair;
         // Two outputs of 16 elements, at 0 and 16, make the 32 returned below.
         ret[0] = k.plain(res, qp, st, p.At(0), p.At(16), field);
         ret[1] = k.sse2(res, qp, st, s.At(0), s.At(16), field);
         return 32;
     }},
    {"EncodeIntra4x4BlockAlt",
     [](Inputs& in, GuardedArea& p, GuardedArea& s, uint32_t ret[2]) {
         alignas(16) int16_t a[16], b[16];
         in.Residual(a, 16, 4);
         in.Residual(b, 16, 4);
         // In one run of four the second residual is all zero, so a block with nothing to code is
         // met beside one drawn as usual.
         if (in.rng() % 4 == 0) std::fill(b, b + 16, int16_t{0});
         const uint8_t qp = in.PackedQp();
         const auto st = static_cast<uint8_t>(in.rng() % 10);
         const uint32_t field = in.Bit();
         const auto& k = kEncodeIntra4x4BlockAltPair;
         // Four outputs of 16 elements each: 0, 16, 32 and 48, ending at 64.
         ret[0] = k.plain(a, b, qp, st, p.At(0), p.At(16), p.At(32), p.At(48), field);
         ret[1] = k.sse2(a, b, qp, st, s.At(0), s.At(16), s.At(32), s.At(48), field);
         return 64;
     }},
    {"EncodeIntra8x8Block",
     [](Inputs& in, GuardedArea& p, GuardedArea& s, uint32_t ret[2]) {
         alignas(16) int16_t res[64];
         uint8_t w[64];
         in.Residual(res, 64, 8);
         in.Weights(w);
         const uint8_t qp = in.PackedQp();
         const uint32_t field = in.Bit(), scaling = in.Bit();
         const auto& k = kEncodeIntra8x8BlockPair;
         // The weights are passed whether scaling is 0 or 1, so both settings are compared with
         // weights that are far from flat.
         ret[0] = k.plain(res, qp, p.At(0), p.At(64), field, scaling, w);
         ret[1] = k.sse2(res, qp, s.At(0), s.At(64), field, scaling, w);
         return 128;
     }},
    {"EncodeLumaResidual8x8",
     [](Inputs& in, GuardedArea& p, GuardedArea& s, uint32_t ret[2]) {
         alignas(16) int16_t res[256];
         uint8_t w[64];
         // A whole macroblock of 16 x 16 residuals, so the outputs are 256 elements each and the
         // second starts at 256.
         in.Residual(res, 256, 16);
         in.Weights(w);
         const uint8_t qp = in.PackedQp();
         const uint32_t field = in.Bit(), scaling = in.Bit();
         const auto& k = kEncodeLumaResidual8x8Pair;
         ret[0] = k.plain(res, qp, p.At(0), p.At(256), field, scaling, w);
         ret[1] = k.sse2(res, qp, s.At(0), s.At(256), field, scaling, w);
         return 512;
     }},
    {"EncodeIntra16x16Luma",
     [](Inputs& in, GuardedArea& p, GuardedArea& s, uint32_t ret[2]) {
         alignas(16) int16_t res[256];
         in.Residual(res, 256, 16);
         const uint8_t qp = in.PackedQp();
         const uint32_t field = in.Bit();
         const auto& k = kEncodeIntra16x16LumaPair;
         // Three outputs: 256 elements at 0, 16 at 256 and 256 at 272, ending at 528. The 0 and
         // nullptr before field are the same in both calls, so this case covers the kernels with
         // those arguments unset only.
         ret[0] = k.plain(res, qp, p.At(0), p.At(256), p.At(272), 0, nullptr, field);
         ret[1] = k.sse2(res, qp, s.At(0), s.At(256), s.At(272), 0, nullptr, field);
         return 528;
     }},
    {"EncodeChromaResidual",
     [](Inputs& in, GuardedArea& p, GuardedArea& s, uint32_t ret[2]) {
         alignas(16) int16_t res[128];
         in.Residual(res, 128, 16);
         const uint8_t qp = in.PackedQp();
         const auto st = static_cast<uint8_t>(in.rng() % 10);
         const uint32_t field = in.Bit();
         const auto& k = kEncodeChromaResidualPair;
         // The outputs take 128, 8, 64 and 64 elements, at 0, 128, 136 and 200, which makes 264.
         ret[0] =
             k.plain(res, st, &qp, p.At(0), p.At(128), p.At(136), p.At(200), field, 0, nullptr);
         ret[1] = k.sse2(res, st, &qp, s.At(0), s.At(128), s.At(136), s.At(200), field, 0, nullptr);
         return 264;
     }},
    {"QuantChromaAcPair",
     [](Inputs& in, GuardedArea& p, GuardedArea& s, uint32_t[2]) {
         alignas(16) int16_t coeff[32];
         in.Wide(coeff, 32);
         const uint8_t qp = in.PackedQp();
         ChromaQuantParams params;
         // The parameters are prepared once and shared, so a difference can come only from the
         // quantisation itself.
         PrepareChromaQuantParams(&qp, static_cast<uint8_t>(in.rng() % 10), &params);
         const uint32_t field = in.Bit();
         QuantChromaAcPair(coeff, &params, p.At(0), p.At(16), p.Bytes(32), field);
         QuantChromaAcPairSse2(coeff, &params, s.At(0), s.At(16), s.Bytes(32), field);
         return 33;
     }},
    {"ReconChromaResidual",
     [](Inputs& in, GuardedArea& p, GuardedArea& s, uint32_t ret[2]) {
         alignas(16) int16_t dc[8], cb[64], cr[64];
         in.Wide(dc, 8);
         in.Wide(cb, 64);
         in.Wide(cr, 64);
         const uint8_t qp = in.PackedQp();
         // Takes 0, 1 and 2 equally often, so each value is met with full-range DC and AC input.
         const uint32_t cbp = in.rng() % 3, field = in.Bit();
         // The cast only fits the result into ret; equal results stay equal after it.
         ret[0] =
             static_cast<uint32_t>(ReconChromaResidualPlain(dc, cb, cr, cbp, &qp, p.At(0), field));
         ret[1] =
             static_cast<uint32_t>(ReconChromaResidualSse2(dc, cb, cr, cbp, &qp, s.At(0), field));
         return 128;
     }},
    {"ResidualAbsSum128",
     [](Inputs& in, GuardedArea&, GuardedArea&, uint32_t ret[2]) {
         alignas(16) int16_t res[128];
         in.Wide(res, 128);
         ret[0] = ResidualAbsSum128Plain(res);
         ret[1] = ResidualAbsSum128Sse2(res);
         // Nothing is written to the areas, so this pair is judged by its sums in ret.
         return 0;
     }},
};

class TransformPairTest : public ::testing::TestWithParam<PairCase> {};

TEST_P(TransformPairTest, PlainEqualsSse2) {
    const PairCase& c = GetParam();
    for (const Draw draw : kDraws) {
        // Restarted for each kind of draw, so the inputs of one kind do not depend on the others
        // or on which cases ran. An iteration still depends on those before it: to repeat number
        // 37, run from 0.
        std::mt19937 rng(Seed());
        Inputs in{rng, draw};
        for (int it = 0; it < 400; ++it) {
            SCOPED_TRACE(::testing::Message() << c.name << " seed " << Seed() << " draw "
                                              << DrawName(draw) << " iteration " << it);
            // Fresh areas each time keep an earlier iteration's output from hiding an element that
            // one form failed to write. The parity of the iteration picks the alignment, the same
            // for both forms.
            GuardedArea plain(it % 2), sse2(it % 2);
            uint32_t ret[2] = {0, 0};
            const int used = c.run(in, plain, sse2, ret);
            // Either ASSERT ends the whole test at the first difference, with the trace above
            // naming the seed, draw and iteration.
            ASSERT_EQ(ret[0], ret[1]);
            ASSERT_TRUE(SameAreas(plain, sse2, used));
        }
    }
}

// The names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(encoder, TransformPairTest, ::testing::ValuesIn(kCases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zx::enc_test
