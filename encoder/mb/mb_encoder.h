// The default (rate-distortion) macroblock encoder: lambda and QP, the switches that force or
// forbid intra and inter coding, the order of the skip/direct, inter and intra stages, the
// early terminations that read the pre-analysis records, the final choice and the mode record
// left for the lookahead and rate control; and the trial writing every candidate is priced by.
#pragma once

#include <cstdint>

#include "base/picture.h"
#include "base/picture_analysis.h"
#include "base/status.h"
#include "encoder/mb/mode_decision.h"

namespace zx {

// The three slice classes by slice_type (0..9).
enum class SliceClass { kI, kP, kB };
SliceClass ClassOf(uint32_t sliceType);

struct EncoderContext;
struct EncoderSliceContext;

// Lagrange multiplier of a macroblock at qp: RoundTo1024th(RoundTo1024th(2^((qp - 12) / 3))
// x 0.68 x f), f = 1 in reference pictures and for macroblocks without activity, else 2 below
// qp / 6 = 2 and min(4, qp / 6) above; at most lambdaCap.
double MacroblockLambda(int32_t qp, bool referencePicture, uint32_t activity, uint16_t lambdaCap);

// The macroblock's activity value (0 without the picture's statistics).
uint32_t MbActivity(const Picture* pic, uint32_t mbAddr);
// Intra forced in a P slice by the intra refresh, unless the exception list cancels it.
bool RefreshForcesIntra(const EncoderContext* enc, const EncoderSliceContext* slice,
                        uint32_t mbAddr);

// slice and md are the same slice context; mb is its macroblock context, positioned on the
// macroblock. On return md's `chosen` and mb name the chosen candidate. Always kOk.
Status EncodeMacroblock(int8_t qp, EncoderContext* enc, EncoderSliceContext* slice,
                        EncoderSliceContext* md, EncoderMbContext* mb);

// A coded inter macroblock without coefficients reconstructs exactly as the skip of the same
// motion: a B_Direct_16x16 always, a P_L0_16x16 from the first reference when its vector is the
// P_Skip vector. Such a macroblock (coded, the current candidate) is sent as the skip, which
// costs a fraction of its bits: returns the skip candidate, selected and holding the coded
// macroblock's reconstruction, or null with coded still selected.
MbCandidate* SkipEquivalentOf(SliceModeDecision& d, EncoderMbContext* mb, MbCandidate* coded);

// The macroblock's source samples into the mode decision's copies, the writer position and (in
// CABAC slices) the coder's state saved for the trials.
void PrepareMbTrial(BitWriter* writer, EncoderMbContext* mb, EncoderSliceContext* md);

// Bits of the current candidate written as a coded macroblock with the slice's entropy coder
// (with the skip signalling of P and B slices); the writer and the coder are put back as
// PrepareMbTrial left them.
// chroma: see CountMacroblockCavlc (null for candidates whose chroma differs). limit (CAVLC
// only): a count of `limit` bits or more may stop there and only says the candidate takes at
// least that many. luma: see CountMacroblockCavlc.
uint32_t TrialWriteBits(EncoderSliceContext* md, EncoderMbContext* mb,
                        CavlcChromaCount* chroma = nullptr, uint32_t limit = UINT32_MAX,
                        const CavlcLumaCount* luma = nullptr);

// The decode-complexity term of a candidate (complexity control only).
void AddComplexityPenalty(const EncoderContext* enc, const MbCandidate* c, RdCost* cost);

// 1 when skip may stand without further search; *suspicious set when its distortion is far
// above its neighbours'.
uint32_t EarlySkipTest(const RdCost* skipCost, EncoderMbContext* mb, uint32_t* suspicious);
// 0 when the neighbours' motion says an intra candidate would not win.
uint32_t IntraWorthTrying(EncoderMbContext* mb);

}  // namespace zx
