// Chroma residual (4:2:0): the 2x2 DC transform and dequantisation of clause 8.5.11 for Cb and
// Cr, each with its own QP, then the four 4x4 blocks of each component (clause 8.5.12), written
// into the interleaved CbCr rows of the residual.
#include "base/rounding.h"
#include "base/simd.h"
#include "recon/residual.h"
#include "recon/residual_impl.h"

namespace zx {

using residual::Dq;
using residual::Form;
using residual::Scan;

namespace {

// dcC = ((f * s) << leftShift) >> rightShift, in 32 bits and saturated: a flat dcC beyond
// 16383 is legal, so the product must not be cut to 16 bits before the shift.
struct ChromaDcWords {
    // Multiplier of the DC sums. The shifts are kept apart from it so that a right shift acts on
    // the finished sum and not on the factor.
    int16_t s;
    int leftShift;
    int rightShift;
};

// Flat levels (weight 16): s = LevelScale4x4(QPc % 6, 0, 0) << QPc / 6 with the weight
// factored out, then >> 1. Weighted: s = the same entry times the DC weight (1 when the levels
// carry it), then << QPc / 6 >> 5 as one shift.
ChromaDcWords ChromaDcWordsOf(uint8_t packedQp, bool weighted, int dcWeight) {
    // The quotient by 6 sets the shift and the remainder picks the table row. The flat form folds
    // the quotient into s and always shifts right by 1; the weighted form leaves s unshifted and
    // moves the quotient into the shift words.
    const int e = PackedQpDiv6(packedQp);
    const int v = LevelScale4x4[PackedQpMod6(packedQp)][0];
    if (!weighted) return {static_cast<int16_t>(v << e), 0, 1};
    // At most one of the two shifts is non-zero. For QPc / 6 = 7 the result is a left shift by 2,
    // for 3 a right shift by 2, and for 5 there is no shift at all.
    return {static_cast<int16_t>(v * dcWeight), std::max(e - 5, 0), std::max(5 - e, 0)};
}

// Plain counterpart of ChromaDcTermsSse2 for one component. Example with flat levels, c = {5, 1,
// 0, 0} and s = 40: f is {6, 4, 6, 4}, dcC is {120, 80, 120, 80} and the terms are {152, 112, 152,
// 112}, which give residuals of 2 and 1 after the final shift by 6.
void ChromaDcTermsPlain(const int16_t c[4], const ChromaDcWords& w, int16_t term[4]) {
    // The 64-bit sums keep the product with s and the left shift from overflowing for any 16-bit
    // levels.
    const int64_t f[4] = {int64_t{c[0]} + c[1] + c[2] + c[3], int64_t{c[0]} - c[1] + c[2] - c[3],
                          int64_t{c[0]} + c[1] - c[2] - c[3], int64_t{c[0]} - c[1] - c[2] + c[3]};
    for (int k = 0; k < 4; ++k) {
        // The left shift is written as a multiplication because f may be negative. The right shift
        // rounds towards minus infinity, with no rounding term.
        const int16_t dc =
            residual::Sat16((f[k] * w.s * (int64_t{1} << w.leftShift)) >> w.rightShift);
        // The 32 is the rounding of the final >> 6, added here once so that later steps need only
        // shift. The sum is saturated a second time: a dcC of 32760 gives 32767, not a wrapped
        // negative value.
        term[k] = residual::Sat16(dc + 32);
    }
}

// Negates the lanes of v where mask is -1.
__m128i NegateWhere(__m128i v, __m128i mask) { return _mm_sub_epi32(_mm_xor_si128(v, mask), mask); }

// [c0 c1 c2 c3] -> [f0 f1 f2 f3] of H.264 8-329 in 32-bit lanes.
__m128i Hadamard2x2Sse2(__m128i c) {
    // First butterfly, within the rows of the 2x2 block: t = [c0 + c1, c0 - c1, c2 + c3, c2 - c3].
    const __m128i t = _mm_add_epi32(
        _mm_shuffle_epi32(c, _MM_SHUFFLE(2, 2, 0, 0)),
        NegateWhere(_mm_shuffle_epi32(c, _MM_SHUFFLE(3, 3, 1, 1)), _mm_setr_epi32(0, -1, 0, -1)));
    // Second butterfly, across the rows: t0 and t1 plus, then minus, t2 and t3. The lanes come out
    // in the same order as f in ChromaDcTermsPlain, which is also the block order of the terms.
    return _mm_add_epi32(
        _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 1, 0)),
        NegateWhere(_mm_shuffle_epi32(t, _MM_SHUFFLE(3, 2, 3, 2)), _mm_setr_epi32(0, 0, -1, -1)));
}

// The DC terms of both components: Cb in lanes 0-3, Cr in lanes 4-7.
__m128i ChromaDcTermsSse2(const int16_t dc[8], const ChromaDcWords& wCb, const ChromaDcWords& wCr) {
    // One load takes the DC levels of both components, so the four Cr levels must directly follow
    // the four Cb levels.
    const __m128i c = residual::Load(dc);
    const int16_t sCb = wCb.s, sCr = wCr.s;
    const __m128i s = _mm_setr_epi16(sCb, sCb, sCb, sCb, sCr, sCr, sCr, sCr);
    // The levels are scaled before the Hadamard step, while the plain form scales after it. The
    // transform is only additions and subtractions, so both orders give the same sums. The low and
    // high product halves are interleaved below into full 32-bit products.
    const __m128i lo = _mm_mullo_epi16(c, s), hi = _mm_mulhi_epi16(c, s);
    // The shift has to follow the Hadamard sums: shifting each product right first would lose low
    // bits that the sum still needs. For example (1 + 1) >> 1 is 1, but (1 >> 1) + (1 >> 1) is 0.
    const auto shift = [](__m128i v, const ChromaDcWords& w) {
        return _mm_sra_epi32(_mm_sll_epi32(v, _mm_cvtsi32_si128(w.leftShift)),
                             _mm_cvtsi32_si128(w.rightShift));
    };
    const __m128i cb = shift(Hadamard2x2Sse2(_mm_unpacklo_epi16(lo, hi)), wCb);
    const __m128i cr = shift(Hadamard2x2Sse2(_mm_unpackhi_epi16(lo, hi)), wCr);
    // The pack saturates dcC to 16 bits and the add saturates again, matching the two Sat16 steps
    // of the plain form.
    return _mm_adds_epi16(_mm_packs_epi32(cb, cr), _mm_set1_epi16(32));
}

// Turns the run-time mode of the words into the template argument that Dequant4x4Plain needs.
// Every mode other than kRound takes the kShift form.
template <Scan S>
void Dequant4x4Words(const int16_t* levels, const residual::Words4x4& w, int16_t coef[16]) {
    if (w.mode == Dq::kRound) {
        residual::Dequant4x4Plain<S, Dq::kRound>(levels, w.scale, w.w, coef);
    } else {
        residual::Dequant4x4Plain<S, Dq::kShift>(levels, w.scale, w.w, coef);
    }
}

template <Scan S>
void ChromaBlockPlain(const int16_t* cbLevels, const int16_t* crLevels, int16_t dcTermCb,
                      int16_t dcTermCr, const residual::Words4x4& wCb,
                      const residual::Words4x4& wCr, int16_t* dst) {
    int16_t cb[16], cr[16];
    Dequant4x4Words<S>(cbLevels, wCb, cb);
    Dequant4x4Words<S>(crLevels, wCr, cr);
    // The DC terms go in after dequantisation, which fills all of cb and cr; set earlier, they
    // would be overwritten. Whatever the AC levels hold at the DC position is thereby dropped.
    cb[0] = dcTermCb;
    cr[0] = dcTermCr;
    // Step 2 leaves every other element free: Cb goes to the even elements of dst and Cr to the
    // odd ones.
    residual::Idct4x4StorePlain(cb, dst, 2);
    residual::Idct4x4StorePlain(cr, dst + 1, 2);
}

// Common body of all whole-macroblock chroma entries. It leaves by one of three ways, chosen by
// the pattern: clear, DC only, or DC and AC. With ws null the weighted flag means that the levels
// have already been multiplied by their weights.
template <Scan S, Form F>
int32_t ChromaBody(const int16_t dcLevels[8], const int16_t cbAcLevels[64],
                   const int16_t crAcLevels[64], const CodedBlockFlags* flags,
                   const uint8_t* packedQpCb, const uint8_t* packedQpCr, int16_t* out,
                   bool weighted, const LevelWeightSet* ws = nullptr, int listBase = 0) {
    // The weights of Cb and Cr (null: the levels carry them).
    const uint8_t* weightsCb = residual::List4x4(ws, listBase + 1);
    const uint8_t* weightsCr = residual::List4x4(ws, listBase + 2);
    const uint32_t pattern = flags->pattern;
    // The output is cleared explicitly, since it may still hold the residual of another macroblock
    // and callers get no other sign that there is nothing to add.
    if (pattern == 0) {
        std::fill(out, out + 128, int16_t{0});
        return 0;
    }
    // A weight of 1 stands in when there is no list, so weights already in the levels are not
    // applied twice. Flat levels ignore this argument.
    const ChromaDcWords dCb = ChromaDcWordsOf(*packedQpCb, weighted, weightsCb ? weightsCb[0] : 1);
    const ChromaDcWords dCr = ChromaDcWordsOf(*packedQpCr, weighted, weightsCr ? weightsCr[0] : 1);
    alignas(16) int16_t term[8];  // Cb blocks 0-3, then Cr blocks 0-3
    if constexpr (F == Form::kPlain) {
        ChromaDcTermsPlain(dcLevels, dCb, term);
        ChromaDcTermsPlain(dcLevels + 4, dCr, term + 4);
    } else {
        residual::Store(term, ChromaDcTermsSse2(dcLevels, dCb, dCr));
    }
    // Only bit 1 decides whether AC levels are read, so patterns 2 and 3 act alike and both still
    // use the DC terms. With DC alone, the inverse transform gives the same value at all 16
    // positions, so it is skipped and the shifted term is copied.
    if (!(pattern & 2)) {
        for (int k = 0; k < 4; ++k) {
            const int16_t cb = static_cast<int16_t>(term[k] >> 6);
            const int16_t cr = static_cast<int16_t>(term[4 + k] >> 6);
            int16_t* dst = out + kChromaBlockOffset[k];
            for (int y = 0; y < 4; ++y) {
                if constexpr (F == Form::kPlain) {
                    for (int x = 0; x < 4; ++x) {
                        dst[16 * y + 2 * x] = cb;
                        dst[16 * y + 2 * x + 1] = cr;
                    }
                } else {
                    // Each 32-bit lane holds one pair, Cb in the low half and so first in memory.
                    // The casts to uint16_t stop the sign of a negative Cb from spreading into Cr:
                    // Cb -1 with Cr 2 has to give 0x0002FFFF.
                    residual::Store(dst + 16 * y, _mm_set1_epi32(static_cast<uint16_t>(cb) |
                                                                 static_cast<uint16_t>(cr) << 16));
                }
            }
        }
        return 0;
    }
    const residual::Words4x4 wCb = residual::ChromaAcWords<S>(*packedQpCb, weighted, weightsCb);
    const residual::Words4x4 wCr = residual::ChromaAcWords<S>(*packedQpCr, weighted, weightsCr);
    residual::PairScale sc{};
    // The two scales are joined once here, outside the loop, because they are the same for all
    // four blocks.
    if constexpr (F == Form::kSse2) sc = residual::PairScaleOf(wCb.scale, wCr.scale);
    for (int k = 0; k < 4; ++k) {
        int16_t* dst = out + kChromaBlockOffset[k];
        // Each block owns 16 consecutive levels, the DC position included, although its value is
        // replaced.
        const int16_t* cb = cbAcLevels + 16 * k;
        const int16_t* cr = crAcLevels + 16 * k;
        if constexpr (F == Form::kPlain) {
            ChromaBlockPlain<S>(cb, cr, term[k], term[4 + k], wCb, wCr, dst);
        } else {
            __m128i keep, vec;
            // term[k] belongs to Cb and term[4 + k] to Cr of the same block position. The mask and
            // values built here put them in place of the dequantised DC coefficients.
            residual::DcReplaceMask(term[k], term[4 + k], &keep, &vec);
            // Cb and Cr go through the pair kernel side by side. The shift words are passed for
            // each component, but the mode is taken from Cb for both, so the two sets of words
            // must agree in mode.
            residual::Pair4x4Sse2Mode<S, true>(wCb.mode, cb, cr, sc, wCb.w, wCr.w, keep, vec, dst);
        }
    }
    return 0;
}

// The words of the block kernels' convention: rows 0-1 of a scale already shifted by QPc / 6;
// weighted levels carry their weights and take (c * s + 8) >> 4.
residual::Words4x4 BlockWords(const int16_t* scale8, bool weighted) {
    // The shift words do not depend on the QP, as the scale already includes it. With c = 3 and s
    // = 20, weighted levels give (60 + 8) >> 4 = 4 and flat levels give 60.
    residual::Words4x4 w{
        weighted ? Dq::kRound : Dq::kShift, {0, weighted ? 4 : 0, weighted ? 8 : 0}, {}};
    residual::ExpandScale8(scale8, w.scale);
    return w;
}

// The packed QPc of qpY + offset; the sum is kept inside the packed table's -12..63.
uint8_t PackedChromaQp(int qp, int offset) {
    // For example QP 60 with offset 12 is held at 63, and QP 5 with offset -12 gives -7. A
    // negative sum is handed on as its 32-bit unsigned pattern.
    const int sum = std::clamp(qp + offset, -12, 63);
    return static_cast<uint8_t>(ChromaQpPacked(static_cast<uint32_t>(sum), 0));
}

// Bridges the gathered macroblock inputs to ChromaBody. Cb and Cr get separate QPs because their
// offsets may differ.
template <Scan S, Form F>
int32_t ChromaFromInputs(const residual::MbInputs& in, int16_t* out) {
    const uint8_t qpCb = PackedChromaQp(in.qp, in.cbQpOffset);
    const uint8_t qpCr = PackedChromaQp(in.qp, in.crQpOffset);
    // Only the pattern is filled in; ChromaBody reads no other member of the flags.
    CodedBlockFlags flags{};
    flags.pattern = static_cast<uint32_t>(in.chromaCbp);
    const int16_t* lv = in.levels;
    // A single DC pointer is passed for both components, so the Cr DC levels must lie right behind
    // the four Cb ones in the level array.
    return ChromaBody<S, F>(lv + kCbDcLevels, lv + kCbAcLevels, lv + kCrAcLevels, &flags, &qpCb,
                            &qpCr, out, in.weighted, in.WeightsFor<S>(), in.listBase);
}

template <Scan S>
int32_t ChromaContext(SliceMbContext* ctx, int16_t* out) {
    // The choice is made on each call, so a change of the SIMD setting takes effect with the next
    // macroblock.
    if (SimdOn()) return ChromaFromInputs<S, Form::kSse2>(residual::InputsOf(ctx), out);
    return ChromaFromInputs<S, Form::kPlain>(residual::InputsOf(ctx), out);
}

}  // namespace

int32_t DequantIdctChromaFrame(SliceMbContext* ctx, int16_t* chromaResidual) {
    return ChromaContext<Scan::kZigzag>(ctx, chromaResidual);
}

int32_t DequantIdctChromaField(SliceMbContext* ctx, int16_t* chromaResidual) {
    return ChromaContext<Scan::kField>(ctx, chromaResidual);
}

int32_t DequantIdctChromaMbRecFrame(const DecoderMbRecord* record, const DecoderMbRecord*,
                                    MbRowWork* work) {
    // The record entries use the SSE2 form without asking SimdOn, unlike the context entries, and
    // write to the residual in the work area.
    return ChromaFromInputs<Scan::kZigzag, Form::kSse2>(residual::InputsOf(record, work),
                                                        work->chromaResidual);
}

int32_t DequantIdctChromaMbRecField(const DecoderMbRecord* record, const DecoderMbRecord*,
                                    MbRowWork* work) {
    return ChromaFromInputs<Scan::kField, Form::kSse2>(residual::InputsOf(record, work),
                                                       work->chromaResidual);
}

// The body entries pass no weight set, so a non-zero weightedLevels requires levels that already
// carry their weights.
int32_t DequantIdctChromaFrameC(const int16_t dcLevels[8], const int16_t cbAcLevels[64],
                                const int16_t crAcLevels[64], const CodedBlockFlags* flags,
                                const uint8_t* packedQpCb, const uint8_t* packedQpCr,
                                int16_t chromaResidual[128], uint32_t weightedLevels) {
    return ChromaBody<Scan::kZigzag, Form::kPlain>(dcLevels, cbAcLevels, crAcLevels, flags,
                                                   packedQpCb, packedQpCr, chromaResidual,
                                                   weightedLevels != 0);
}

int32_t DequantIdctChromaFieldC(const int16_t dcLevels[8], const int16_t cbAcLevels[64],
                                const int16_t crAcLevels[64], const CodedBlockFlags* flags,
                                const uint8_t* packedQpCb, const uint8_t* packedQpCr,
                                int16_t chromaResidual[128], uint32_t weightedLevels) {
    return ChromaBody<Scan::kField, Form::kPlain>(dcLevels, cbAcLevels, crAcLevels, flags,
                                                  packedQpCb, packedQpCr, chromaResidual,
                                                  weightedLevels != 0);
}

int32_t DequantIdctChromaFrameSse2(const int16_t dcLevels[8], const int16_t cbAcLevels[64],
                                   const int16_t crAcLevels[64], const CodedBlockFlags* flags,
                                   const uint8_t* packedQpCb, const uint8_t* packedQpCr,
                                   int16_t chromaResidual[128], uint32_t weightedLevels) {
    return ChromaBody<Scan::kZigzag, Form::kSse2>(dcLevels, cbAcLevels, crAcLevels, flags,
                                                  packedQpCb, packedQpCr, chromaResidual,
                                                  weightedLevels != 0);
}

int32_t DequantIdctChromaFieldSse2(const int16_t dcLevels[8], const int16_t cbAcLevels[64],
                                   const int16_t crAcLevels[64], const CodedBlockFlags* flags,
                                   const uint8_t* packedQpCb, const uint8_t* packedQpCr,
                                   int16_t chromaResidual[128], uint32_t weightedLevels) {
    return ChromaBody<Scan::kField, Form::kSse2>(dcLevels, cbAcLevels, crAcLevels, flags,
                                                 packedQpCb, packedQpCr, chromaResidual,
                                                 weightedLevels != 0);
}

// Handles one block position, with no pattern test. The caller supplies finished DC terms,
// rounding included, and element 0 of both level arrays has no influence on the result.
void DequantIdctChromaBlockFrameC(const int16_t* cbLevels, const int16_t* crLevels,
                                  int16_t dcTermCb, int16_t dcTermCr, const int16_t* scaleCb,
                                  const int16_t* scaleCr, uint32_t weightedLevels, int16_t* dst) {
    ChromaBlockPlain<Scan::kZigzag>(cbLevels, crLevels, dcTermCb, dcTermCr,
                                    BlockWords(scaleCb, weightedLevels != 0),
                                    BlockWords(scaleCr, weightedLevels != 0), dst);
}

void DequantIdctChromaBlockFieldC(const int16_t* cbLevels, const int16_t* crLevels,
                                  int16_t dcTermCb, int16_t dcTermCr, const int16_t* scaleCb,
                                  const int16_t* scaleCr, uint32_t weightedLevels, int16_t* dst) {
    ChromaBlockPlain<Scan::kField>(cbLevels, crLevels, dcTermCb, dcTermCr,
                                   BlockWords(scaleCb, weightedLevels != 0),
                                   BlockWords(scaleCr, weightedLevels != 0), dst);
}

}  // namespace zx
