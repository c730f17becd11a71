// Every SSE2 residual kernel against its plain form on seeded random, extreme and realistic
// levels, with guarded output buffers compared whole. The forms agree on every input, so the
// inputs cover the full 16-bit level range and every QP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "base/simd.h"
#include "tests/recon/residual_mb_fixture.h"

namespace zx::test {
namespace {

// A fixed default makes runs repeatable; ZX_TEST_SEED replaces it, read as decimal, and text that
// is not a number gives 0.
uint32_t Seed() {
    const char* s = std::getenv("ZX_TEST_SEED");
    return s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 5489u;
}

// The residual with canaries on both sides.
struct alignas(16) Guarded {
    int16_t pre[32];
    MbResidual res;
    int16_t post[32];
    // Fills the whole object, residual included, with one value. Elements that neither form writes
    // therefore compare equal, while a write by just one of them, inside or outside the residual,
    // shows up unless it happens to store the sentinel.
    Guarded() {
        std::fill(reinterpret_cast<int16_t*>(this), reinterpret_cast<int16_t*>(this + 1),
                  kSentinel);
    }
    int16_t* luma() { return res.sample; }
    int16_t* chroma() { return res.sample + kChromaResidual; }
};

enum class Draw { kUniform, kExtreme, kRealistic };

// Holds the generator by reference, so a new Inputs carries on the random sequence instead of
// restarting it. The order of the draws in a case decides its inputs for a given seed.
struct Inputs {
    std::mt19937& rng;
    Draw draw;
    int16_t Level() {
        switch (draw) {
            case Draw::kUniform:
                return static_cast<int16_t>(rng());
            case Draw::kExtreme: {
                // The two limits are listed twice, so four draws in seven hit one of them.
                static const int16_t v[] = {32767, -32768, 32767, -32768, 0, 1, -1};
                return v[rng() % 7];
            }
            case Draw::kRealistic:
                // About two levels in three are zero and the rest lie in -30..30, as in sparse
                // coded blocks.
                return rng() % 3 ? 0 : static_cast<int16_t>(static_cast<int>(rng() % 61) - 30);
        }
        return 0;
    }
    void Fill(int16_t* p, int n) {
        // Extreme blocks are often constant or alternating, the worst cases for the sums.
        const int pattern = draw == Draw::kExtreme ? static_cast<int>(rng() % 3) : 0;
        const int16_t v = Level();
        for (int i = 0; i < n; ++i) {
            // Pattern 1 repeats v and pattern 2 alternates ~v and v. With v = 32767 the latter
            // gives -32768, 32767, and so on, without the overflow that negating -32768 would
            // bring.
            p[i] = pattern == 0 ? Level() : pattern == 1 ? v : static_cast<int16_t>(i % 2 ? v : ~v);
        }
    }
    int Qp() {
        // The eight values from 52 to 59 fold onto the ends of the QP range, so 0 and 51 each come
        // up five times in sixty and other QPs once.
        const int r = static_cast<int>(rng() % 60);
        return r < 52 ? r : (r % 2 ? 51 : 0);
    }
    bool Bit() { return rng() % 2; }
};

struct KernelCase {
    const char* name;
    // Runs the plain form into `plain` and the SSE2 form into `sse2` on the same inputs.
    std::function<void(Inputs&, Guarded& plain, Guarded& sse2)> run;
};

// A macroblock with random header and levels, shared by the macroblock-level cases.
void RandomMb(Inputs& in, MbFixture& mb, bool weighted) {
    // A quarter of the draws force all four luma bits on; the others take a random pattern, which
    // may be 0 and leave no luma block coded.
    const int lumaCbp = in.rng() % 4 ? static_cast<int>(in.rng() % 16) : 15;
    mb.SetHeader(in.Qp(), lumaCbp, static_cast<int>(in.rng() % 4), weighted,
                 static_cast<int>(in.rng() % 25) - 12, static_cast<int>(in.rng() % 25) - 12);
    in.Fill(mb.levels.level, kCoeffLevelCount);
    // The record gets the same levels as the context, so the row-record forms can be compared with
    // the context forms.
    std::memcpy(&mb.record.coeffLevels, &mb.levels, sizeof(mb.levels));
}

template <auto Plain, auto Sse2>
KernelCase ContextCase(const char* name) {
    // Both forms read the same fixture in turn, so the comparison relies on the plain form leaving
    // header and levels as it found them.
    return {name, [](Inputs& in, Guarded& p, Guarded& s) {
                MbFixture mb;
                RandomMb(in, mb, in.Bit());
                Plain(&mb.ctx, p.luma());
                Sse2(&mb.ctx, s.luma());
            }};
}

// A context form under UseSimdKernels 0 against the same form under 1.
template <auto Entry, bool kChroma>
KernelCase SwitchCase(const char* name) {
    return {name, [](Inputs& in, Guarded& p, Guarded& s) {
                MbFixture mb;
                RandomMb(in, mb, in.Bit());
                // The switch is global, so its value is saved and put back; otherwise the choice
                // made here would leak into later cases.
                const int32_t saved = UseSimdKernels;
                UseSimdKernels = 0;
                Entry(&mb.ctx, kChroma ? p.chroma() : p.luma());
                UseSimdKernels = 1;
                Entry(&mb.ctx, kChroma ? s.chroma() : s.luma());
                UseSimdKernels = saved;
            }};
}

// A row-record form against the plain context form of the same macroblock.
template <auto Plain, auto Rec, bool kChroma>
KernelCase RecordCase(const char* name) {
    return {name, [](Inputs& in, Guarded& p, Guarded& s) {
                MbFixture mb;
                RandomMb(in, mb, in.Bit());
                const int32_t saved = UseSimdKernels;
                // Some of the forms passed as Plain choose their kernel by this switch, so it is
                // forced to 0 for the reference. The record form then runs under the setting the
                // process had before.
                UseSimdKernels = 0;
                Plain(&mb.ctx, kChroma ? p.chroma() : p.luma());
                UseSimdKernels = saved;
                Rec(&mb.record, &mb.record, &mb.work);
                // The record form writes into the work area, so its result is copied to the place
                // in s where the plain form wrote in p: 128 chroma or 256 luma samples.
                if (kChroma) {
                    std::copy(mb.work.chromaResidual, mb.work.chromaResidual + 128, s.chroma());
                } else {
                    std::copy(mb.work.lumaResidual, mb.work.lumaResidual + 256, s.luma());
                }
            }};
}

template <auto Plain, auto Sse2>
KernelCase ChromaBodyCase(const char* name) {
    return {name, [](Inputs& in, Guarded& p, Guarded& s) {
                alignas(16) int16_t dc[8], cb[64], cr[64];
                in.Fill(dc, 8);
                in.Fill(cb, 64);
                in.Fill(cr, 64);
                CodedBlockFlags flags{};
                flags.pattern = in.rng() % 4;
                // Cb and Cr draw their QPs separately, so a kernel that used one component's QP
                // for both would be caught.
                const uint8_t qpCb = PackQp(in.Qp()), qpCr = PackQp(in.Qp());
                const uint32_t weighted = in.Bit();
                EXPECT_EQ(Plain(dc, cb, cr, &flags, &qpCb, &qpCr, p.chroma(), weighted), 0);
                EXPECT_EQ(Sse2(dc, cb, cr, &flags, &qpCb, &qpCr, s.chroma(), weighted), 0);
            }};
}

// Scaling-matrix words of a QP as the 4x4 pair kernels take them.
struct MatrixWords {
    uint32_t shiftUp;
    uint16_t leftShift, rightShift;
    int16_t rounding;
};
// Splits the scaling by 2^(qp / 6 - 4) into a left shift, or a right shift with half its divisor
// as rounding. QP 51 has e = 8 and shifts left by 4; QP 20 has e = 3 and shifts right by 1 with
// rounding 1; QP 5 has e = 0 and shifts right by 4 with rounding 8.
MatrixWords MatrixWordsOf(int qp) {
    const int e = qp / 6;
    if (e >= 4) return {1, static_cast<uint16_t>(e - 4), 0, 0};
    return {0, 0, static_cast<uint16_t>(4 - e), static_cast<int16_t>(1 << (3 - e))};
}

// Each entry becomes one test. The lambda draws its inputs once, then passes them to both forms,
// so a new entry must draw nothing between the two calls that the second one depends on.
std::vector<KernelCase> Cases() {
    return {
        {"DequantIdct4x4Pair",
         [](Inputs& in, Guarded& p, Guarded& s) {
             // The levels also at misaligned addresses.
             alignas(16) int16_t buf[48], scale[8];
             // Each block starts up to 7 elements late. In the worst case lb begins at 7 + 16 + 7
             // = 30 and ends before 46, within the 48 elements.
             int16_t* la = buf + in.rng() % 8;
             int16_t* lb = la + 16 + in.rng() % 8;
             in.Fill(la, 16);
             in.Fill(lb, 16);
             const int qp = in.Qp();
             for (int i = 0; i < 8; ++i)
                 scale[i] = static_cast<int16_t>(LevelScale4x4[qp % 6][i] << (qp / 6));
             // Half of the uniform draws replace the table's factors with arbitrary 16-bit ones,
             // so the products are also compared outside the range real factors give.
             if (in.draw == Draw::kUniform && in.Bit()) in.Fill(scale, 8);
             const int16_t dcAdd[8] = {in.Level()}, none[8] = {};
             const uint32_t field = in.Bit();
             // Eight pairs cover the sixteen 4x4 blocks of the macroblock, so output positions
             // other than the first are checked too.
             const int off = Block4x4PairOffset[in.rng() % 8];
             DequantIdct4x4PairC(la, lb, dcAdd, dcAdd, none, scale, p.luma() + off, field, 0, 0, 0,
                                 0, 0);
             DequantIdct4x4PairSse2(la, lb, dcAdd, scale, s.luma() + off, field);
         }},
        {"DequantIdct4x4PairMatrix",
         [](Inputs& in, Guarded& p, Guarded& s) {
             alignas(16) int16_t la[16], lb[16];
             in.Fill(la, 16);
             in.Fill(lb, 16);
             const int qp = in.Qp();
             const MatrixWords w = MatrixWordsOf(qp);
             const int16_t dcAdd[8] = {32}, none[8] = {};
             // The factors go in without the QP's shift, which the words of w carry instead; the
             // case above folds it into scale.
             DequantIdct4x4PairMatrixFrameC(la, lb, dcAdd, dcAdd, none, LevelScale4x4[qp % 6],
                                            p.luma(), w.shiftUp, w.leftShift, w.rightShift,
                                            w.rounding, 1);
             DequantIdct4x4PairMatrixSse2(la, lb, dcAdd, LevelScale4x4[qp % 6], s.luma(), w.shiftUp,
                                          w.leftShift, w.rightShift, w.rounding);
         }},
        {"Intra16x16AcPairField",
         [](Inputs& in, Guarded& p, Guarded& s) {
             alignas(16) int16_t la[16], lb[16], scale[8];
             in.Fill(la, 16);
             in.Fill(lb, 16);
             const int qp = in.Qp();
             const uint32_t weighted = in.Bit();
             MatrixWords w = MatrixWordsOf(qp);
             for (int i = 0; i < 8; ++i)
                 scale[i] =
                     static_cast<int16_t>(LevelScale4x4[qp % 6][i] << (weighted ? 0 : qp / 6));
             // The QP's shift must be applied once. Weighted factors stay raw and w shifts them;
             // unweighted ones are already shifted by qp / 6, so w is cleared.
             if (!weighted) w = {0, 0, 0, 0};
             const int16_t terms[2] = {in.Level(), in.Level()};
             // The plain form takes the two blocks' terms by different routes, the first in dcAdd
             // and the second in replB with the mask set in element 0, while the SSE2 form takes
             // them together as terms.
             const int16_t dcAdd[8] = {terms[0]}, mask[8] = {-1};
             int16_t replB[8];
             std::fill(replB, replB + 8, terms[1]);
             DequantIdct4x4PairMatrixFieldC(la, lb, dcAdd, replB, mask, scale, p.luma(), w.shiftUp,
                                            w.leftShift, w.rightShift, w.rounding, weighted);
             DequantIdctIntra16x16AcPairFieldSse2(la, lb, terms, scale, w.shiftUp, w.leftShift,
                                                  w.rightShift, w.rounding, weighted, s.luma());
         }},
        {"LumaDcField",
         [](Inputs& in, Guarded& p, Guarded& s) {
             alignas(16) int16_t dc[16];
             in.Fill(dc, 16);
             const int qp = in.Qp(), e = qp / 6;
             const uint32_t weighted = in.Bit();
             const int k = LevelScale4x4[qp % 6][0];
             int16_t factor[8];
             std::fill(factor, factor + 8, static_cast<int16_t>(weighted ? k : k << e));
             // The DC shift turns at e = 6. Weighted QP 51 has e = 8 and shifts left by 2, QP 20
             // has e = 3 and shifts right by 3. Unweighted, both counts are 0 because factor
             // already holds k << e.
             const uint32_t shiftUp = weighted && e >= 6;
             const uint16_t ls = shiftUp ? e - 6 : 0, rs = weighted && !shiftUp ? 6 - e : 0;
             InverseHadamardDequantLumaDc(dc, factor, p.luma(), 1, shiftUp, weighted, ls, rs, 0);
             InverseHadamardDequantLumaDcFieldSse2(dc, s.luma(), factor, shiftUp, ls, rs, 0,
                                                   weighted);
         }},
        ContextCase<DequantIdctLuma4x4FrameC, DequantIdctLuma4x4FrameSse2>("Luma4x4Frame"),
        ContextCase<DequantIdctLuma4x4FieldC, DequantIdctLuma4x4FieldSse2>("Luma4x4Field"),
        ContextCase<DequantIdctLuma8x8FrameC, DequantIdctLuma8x8FrameSse2>("Luma8x8Frame"),
        ContextCase<DequantIdctLuma8x8FieldC, DequantIdctLuma8x8FieldSse2>("Luma8x8Field"),
        SwitchCase<DequantIdctIntra16x16Frame, false>("Intra16x16Frame"),
        SwitchCase<DequantIdctIntra16x16Field, false>("Intra16x16Field"),
        SwitchCase<DequantIdctChromaFrame, true>("ChromaFrame"),
        SwitchCase<DequantIdctChromaField, true>("ChromaField"),
        ChromaBodyCase<DequantIdctChromaFrameC, DequantIdctChromaFrameSse2>("ChromaBodyFrame"),
        ChromaBodyCase<DequantIdctChromaFieldC, DequantIdctChromaFieldSse2>("ChromaBodyField"),
        RecordCase<DequantIdctLuma4x4FrameC, DequantIdctLuma4x4MbRecFrame, false>(
            "Luma4x4RecFrame"),
        RecordCase<DequantIdctLuma4x4FieldC, DequantIdctLuma4x4MbRecField, false>(
            "Luma4x4RecField"),
        RecordCase<DequantIdctLuma8x8FrameC, DequantIdctLuma8x8MbRecFrame, false>(
            "Luma8x8RecFrame"),
        RecordCase<DequantIdctLuma8x8FieldC, DequantIdctLuma8x8MbRecField, false>(
            "Luma8x8RecField"),
        RecordCase<DequantIdctIntra16x16Frame, DequantIdctIntra16x16MbRecFrame, false>(
            "Intra16x16RecFrame"),
        RecordCase<DequantIdctIntra16x16Field, DequantIdctIntra16x16MbRecField, false>(
            "Intra16x16RecField"),
        RecordCase<DequantIdctChromaFrame, DequantIdctChromaMbRecFrame, true>("ChromaRecFrame"),
        RecordCase<DequantIdctChromaField, DequantIdctChromaMbRecField, true>("ChromaRecField"),
    };
}

// GoogleTest finds this by argument-dependent lookup and prints the kernel's name rather than the
// bytes of the parameter.
void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class ResidualKernelTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(ResidualKernelTest, Sse2MatchesPlain) {
    const uint32_t seed = Seed();
    // The generator is seeded anew for each kernel, so one kernel run alone under a test filter
    // sees the same inputs as in the full run.
    std::mt19937 rng(seed);
    for (Draw draw : {Draw::kUniform, Draw::kExtreme, Draw::kRealistic}) {
        for (int iter = 0; iter < 2000; ++iter) {
            Inputs in{rng, draw};
            // Fresh buffers in each iteration, so nothing left by an earlier kernel run can hide a
            // missing write.
            Guarded p, s;
            GetParam().run(in, p, s);
            const auto* a = reinterpret_cast<const int16_t*>(&p);
            const auto* b = reinterpret_cast<const int16_t*>(&s);
            const int n = static_cast<int>(sizeof(Guarded) / 2);
            // The index of the first difference, or n when the objects match from front canary to
            // back canary.
            const int i = static_cast<int>(std::mismatch(a, a + n, b).first - a);
            if (i < n) {
                // Position is given in rows of 16: index 69 is element 37, so x 5, y 2. Chroma
                // elements follow at kChromaResidual and show up as later rows.
                const int e = i - 32;  // element of the residual (negative: front canary)
                FAIL() << GetParam().name << " seed " << seed << " draw " << static_cast<int>(draw)
                       << " iteration " << iter << ": residual element " << e << " (x " << (e & 15)
                       << ", y " << (e >> 4) << ") plain " << a[i] << " sse2 " << b[i];
            }
        }
    }
}

// The name becomes the test's suffix, so it must be unique in the list and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Recon, ResidualKernelTest, ::testing::ValuesIn(Cases()),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zx::test
