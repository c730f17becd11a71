// Intra 16x16 luma residual: the DC Hadamard and dequantisation of clause 8.5.10, then the
// sixteen 4x4 blocks with their DC values (clause 8.5.12), in plain and SSE2 forms.
#include "base/simd.h"
#include "recon/residual.h"
#include "recon/residual_impl.h"

namespace zx {

using residual::DcWords;
using residual::Dq;
using residual::Form;
using residual::Scan;

namespace {

// The DC factor and shift words of a QP in the pair-kernel argument convention.
struct DcArgs {
    // Each field keeps the width its kernel argument has, so Intra16DcArgs must produce a factor
    // that fits in 16 signed bits.
    int16_t factor;
    uint32_t shiftUp;
    uint16_t leftShift;
    uint16_t rightShift;
};

// dcWeight: the scaling-list weight of the DC coefficients (1 when the levels carry it).
DcArgs Intra16DcArgs(int q, bool weighted, int dcWeight) {
    const int e = q / 6;
    const int k = LevelScale4x4[q % 6][0] * (weighted ? dcWeight : 1);
    if (!weighted) return {static_cast<int16_t>(k << e), 0, 0, 0};
    // shiftUp selects the direction, so e = 6 still sets it although its left shift is 0. Testing
    // e first also keeps both unsigned subtractions from wrapping.
    if (e >= 6) return {static_cast<int16_t>(k), 1, static_cast<uint16_t>(e - 6), 0};
    return {static_cast<int16_t>(k), 0, 0, static_cast<uint16_t>(6 - e)};
}

DcWords WordsOf(const DcArgs& a, bool weighted) {
    return residual::LumaDcWordsFrom(a.factor, a.shiftUp, weighted, a.leftShift, a.rightShift);
}

// Steps shared by every Intra 16x16 road: DC values, DC terms (dcY + 32, saturated), then per
// pair either a DC-only fill or the full reconstruction with the DC terms in place of the DC
// coefficients.
template <Scan S, Form F>
void Intra16Body(const int16_t* dcLevels, const int16_t* acLevels, const uint8_t flags[16],
                 uint32_t pattern, int q, bool weighted, const uint8_t* weights, int16_t* res) {
    // Without a weight table the DC weight is 1, so levels that already hold their weights are not
    // scaled twice.
    const DcWords dw =
        WordsOf(Intra16DcArgs(q, weighted, weights != nullptr ? weights[0] : 1), weighted);
    alignas(16) int16_t term[16];
    if constexpr (F == Form::kPlain) {
        residual::LumaDcPlain<S>(dcLevels, dw, term);
        // The inverse transform ends in (x + 32) >> 6, and a DC coefficient reaches all sixteen
        // samples with gain 1. Adding 32 to the DC therefore rounds the whole block: a DC of 100
        // becomes 132 and alone yields 2 per sample.
        for (int16_t& t : term) t = residual::Sat16(t + 32);
    } else {
        residual::LumaDcSse2<S>(dcLevels, dw, term);
        // The saturating add matches Sat16 of the plain form: 32760 + 32 stays at 32767 in both.
        // Two stores cover the sixteen terms, eight lanes each.
        residual::Store(term, _mm_adds_epi16(residual::Load(term), _mm_set1_epi16(32)));
        residual::Store(term + 8, _mm_adds_epi16(residual::Load(term + 8), _mm_set1_epi16(32)));
    }
    const residual::Words4x4 wd = residual::Luma4x4Words<S>(q, weighted, weights);
    residual::PairScale sc{};
    // Only the vector kernel reads sc; the plain one takes wd.scale directly. Both blocks of a
    // pair share one QP and one list, hence the same scale twice.
    if constexpr (F == Form::kSse2) sc = residual::PairScaleOf(wd.scale, wd.scale);
    for (int p = 0; p < 8; ++p) {
        int16_t* dst = res + Block4x4PairOffset[p];
        const int16_t tA = term[2 * p], tB = term[2 * p + 1];
        // One coded block is enough to send both through the full kernel: flags[4] = 0 and
        // flags[5] = 1 reconstruct pair 2 completely. The AC levels of the uncoded neighbour are
        // then read as well and must be zero. A zero pattern overrides the flags.
        const bool acCoded = pattern != 0 && (flags[2 * p] || flags[2 * p + 1]);
        const int16_t* la = acLevels + 32 * p;
        if constexpr (F == Form::kPlain) {
            if (!acCoded) {
                residual::FillDcPair(tA, tB, dst);
                continue;
            }
            // Lane 0 is the DC position. The other lanes of dcAdd and kMask are zero-initialised,
            // which keeps the DC terms out of the AC positions; replaceB can repeat tB because the
            // mask selects a single lane.
            const int16_t dcAdd[8] = {tA};
            const int16_t replaceB[8] = {tB, tB, tB, tB, tB, tB, tB, tB};
            static constexpr int16_t kMask[8] = {-1};
            // The mode is known only at run time but PairPlain takes it as a template argument, so
            // each value needs its own call.
            if (wd.mode == Dq::kShift) {
                residual::PairPlain<S, Dq::kShift>(la, la + 16, dcAdd, replaceB, kMask, wd.scale,
                                                   wd.w, dst);
            } else {
                residual::PairPlain<S, Dq::kRound>(la, la + 16, dcAdd, replaceB, kMask, wd.scale,
                                                   wd.w, dst);
            }
        } else {
            if (!acCoded) {
                residual::FillDcPairSse2(tA, tB, dst);
                continue;
            }
            __m128i keep, vec;
            // Both DC terms travel in one keep and vec pair, the vector counterpart of the three
            // arrays above.
            residual::DcReplaceMask(tA, tB, &keep, &vec);
            residual::Pair4x4Sse2Mode<S, false>(wd.mode, la, la + 16, sc, wd.w, wd.w, keep, vec,
                                                dst);
        }
    }
}

template <Scan S>
void Intra16Context(SliceMbContext* ctx, int16_t* residual) {
    const residual::MbInputs in = residual::InputsOf(ctx);
    uint8_t flags[16];
    // In an Intra 16x16 macroblock the luma pattern covers all AC blocks or none, so its value
    // serves as the flag of each block. Intra16Body then decides the same way for all eight pairs.
    std::fill(flags, flags + 16, static_cast<uint8_t>(in.lumaCbp));
    const int16_t* dc = in.levels + kLumaDcLevels;
    const int16_t* ac = in.levels + kLumaLevels;
    // List 0 is the Intra luma list of the standard's 4x4 scaling lists.
    const uint8_t* weights = residual::List4x4(in.WeightsFor<S>(), 0);
    if (SimdNotOff()) {
        Intra16Body<S, Form::kSse2>(dc, ac, flags, in.lumaCbp, in.qp, in.weighted, weights,
                                    residual);
    } else {
        Intra16Body<S, Form::kPlain>(dc, ac, flags, in.lumaCbp, in.qp, in.weighted, weights,
                                     residual);
    }
}

// Row-engine counterpart of Intra16Context. It takes the SSE2 form without asking SimdNotOff and
// writes to the work area, whose lumaResidual is 16-byte aligned.
template <Scan S>
void Intra16Record(const DecoderMbRecord* record, MbRowWork* work) {
    const residual::MbInputs in = residual::InputsOf(record, work);
    uint8_t flags[16];
    std::fill(flags, flags + 16, static_cast<uint8_t>(in.lumaCbp));
    Intra16Body<S, Form::kSse2>(in.levels + kLumaDcLevels, in.levels + kLumaLevels, flags,
                                in.lumaCbp, in.qp, in.weighted,
                                residual::List4x4(in.WeightsFor<S>(), 0), work->lumaResidual);
}

// Stops after the DC stage: dcY receives the values without the + 32 that Intra16Body adds, so a
// caller that reconstructs blocks from them has to add it. Only factor[0] is read.
template <Scan S>
void LumaDcPlainArgs(const int16_t* dcLevels, const int16_t* factor, int16_t* dcY, uint32_t shiftUp,
                     uint32_t scalingFlag, uint16_t leftShift, uint16_t rightShift) {
    residual::LumaDcPlain<S>(
        dcLevels,
        residual::LumaDcWordsFrom(factor[0], shiftUp, scalingFlag != 0, leftShift, rightShift),
        dcY);
}

}  // namespace

void DequantIdctIntra16x16Frame(SliceMbContext* ctx, int16_t* residual) {
    Intra16Context<Scan::kZigzag>(ctx, residual);
}

void DequantIdctIntra16x16Field(SliceMbContext* ctx, int16_t* residual) {
    Intra16Context<Scan::kField>(ctx, residual);
}

// The second record is part of the signature only; this macroblock type takes nothing from it.
void DequantIdctIntra16x16MbRecFrame(const DecoderMbRecord* record, const DecoderMbRecord*,
                                     MbRowWork* work) {
    Intra16Record<Scan::kZigzag>(record, work);
}

void DequantIdctIntra16x16MbRecField(const DecoderMbRecord* record, const DecoderMbRecord*,
                                     MbRowWork* work) {
    Intra16Record<Scan::kField>(record, work);
}

void DequantIdctIntra16x16FrameSse2(const int16_t dcLevels[16], const int16_t acLevels[256],
                                    const CodedBlockFlags* flags, const uint8_t* packedQp,
                                    int16_t residual[256], uint32_t weightedLevels) {
    // Rebuilds the QP from quotient and remainder and caps it at 51, the largest luma QP: a
    // quotient of 8 with a remainder of 5 makes 53 and is used as 51.
    const int q = std::min(6 * PackedQpDiv6(*packedQp) + PackedQpMod6(*packedQp), 51);
    // The flags come per block here, so single pairs can take the DC-only fill while others are
    // coded. Passing no weight table means that weighted levels must already contain their
    // weights.
    Intra16Body<Scan::kZigzag, Form::kSse2>(dcLevels, acLevels, flags->flags, flags->pattern, q,
                                            weightedLevels != 0, nullptr, residual);
}

void InverseHadamardDequantLumaDc(const int16_t dcLevels[16], const int16_t factor[4],
                                  int16_t dcY[16], uint32_t fieldScan, uint32_t shiftUp,
                                  uint32_t scalingFlag, uint16_t leftShift, uint16_t rightShift,
                                  int16_t) {
    // The scan is a template argument below, so the run-time flag is resolved once, before the
    // kernel's loops.
    if (fieldScan) {
        LumaDcPlainArgs<Scan::kField>(dcLevels, factor, dcY, shiftUp, scalingFlag, leftShift,
                                      rightShift);
    } else {
        LumaDcPlainArgs<Scan::kZigzag>(dcLevels, factor, dcY, shiftUp, scalingFlag, leftShift,
                                       rightShift);
    }
}

// Every form multiplies before the Hadamard, in 32-bit lanes.
void InverseHadamardLumaDcFrameC(const int16_t dcLevels[16], const int16_t factor[8],
                                 int16_t dcY[16], uint32_t shiftUp, uint32_t scalingFlag,
                                 uint16_t leftShift, uint16_t rightShift, int16_t) {
    LumaDcPlainArgs<Scan::kZigzag>(dcLevels, factor, dcY, shiftUp, scalingFlag, leftShift,
                                   rightShift);
}

void InverseHadamardLumaDcFieldC(const int16_t dcLevels[16], const int16_t factor[8],
                                 int16_t dcY[16], uint32_t shiftUp, uint32_t scalingFlag,
                                 uint16_t leftShift, uint16_t rightShift, int16_t) {
    LumaDcPlainArgs<Scan::kField>(dcLevels, factor, dcY, shiftUp, scalingFlag, leftShift,
                                  rightShift);
}

// The output comes second in this signature, unlike in the plain variants. The result is again the
// DC value before rounding.
void InverseHadamardDequantLumaDcFieldSse2(const int16_t dcLevels[16], int16_t dcOut[16],
                                           const int16_t factor[8], uint32_t shiftUp,
                                           uint16_t leftShift, uint16_t rightShift, int16_t,
                                           uint32_t weightedLevels) {
    residual::LumaDcSse2<Scan::kField>(
        dcLevels,
        residual::LumaDcWordsFrom(factor[0], shiftUp, weightedLevels != 0, leftShift, rightShift),
        dcOut);
}

// Reconstructs one pair with the DC taken from dcTerms. They go in unchanged, so they must already
// include the + 32, as the terms of Intra16Body do.
void DequantIdctIntra16x16AcPairFieldSse2(const int16_t* levelsA, const int16_t* levelsB,
                                          const int16_t dcTerms[2], const int16_t scale[8],
                                          uint32_t shiftUp, uint16_t leftShift, uint16_t rightShift,
                                          int16_t rounding, uint32_t weightedLevels, int16_t* dst) {
    residual::DqWords w;
    // PairWords returns the mode and also fills w, so it has to run before the kernel call that
    // reads both.
    const Dq mode =
        residual::PairWords(shiftUp, leftShift, rightShift, rounding, weightedLevels, &w);
    __m128i keep, vec;
    residual::DcReplaceMask(dcTerms[0], dcTerms[1], &keep, &vec);
    alignas(16) int16_t scale16[16];
    residual::ExpandScale8(scale, scale16);
    residual::Pair4x4Sse2Mode<Scan::kField, false>(
        mode, levelsA, levelsB, residual::PairScaleOf(scale16, scale16), w, w, keep, vec, dst);
}

}  // namespace zx
