// Intra candidates of the default macroblock path.
#include "encoder/mb/intra_candidates.h"

#include <cstddef>

#include "base/rounding.h"
#include "encoder/encoder_context.h"
#include "encoder/mb/intra_nxn.h"
#include "encoder/mb/mb_coding.h"
#include "encoder/mb/mb_encoder.h"
#include "encoder/mb/mb_pixels.h"
#include "encoder/mb/rd_cost.h"
#include "encoder/transform/intra16x16_coder.h"
#include "encoder/transform/intra_availability.h"
#include "encoder/transform/intra_mb_pred.h"

namespace zx {

namespace {

bool IsIntra16x16(const MbCandidate& c) { return c.info.mbType != 0; }

// The chroma record the search chose: the chroma of every intra candidate.
ChromaCandidate* ChosenChroma(EncoderSliceContext* md) {
    ChromaCandidatePair& pair = md->md.chromaSearch;
    return &pair.candidates[pair.bestIndex];
}

// Finishes the candidate (its reconstruction into local buffers: what the picture would hold),
// prices the reconstruction against the source and trial-writes it. A candidate that cannot
// cost less than `best` is not counted out: its distortion alone may reach best's cost (it is
// not written then), and a CAVLC count stops at the bits that make it lose; the cost returned
// then is best's cost or more, not the candidate's.
RdCost TrialIntraCandidate(EncoderContext* enc, EncoderSliceContext* md, EncoderMbContext* mb,
                           MbCandidate* c, const RdCost& best) {
    SliceModeDecision& d = md->md;
    SelectMbCandidate(c, mb);
    const uint32_t ssd = FinishIntraMacroblockTrial(mb, &d.intraChroma, ChosenChroma(md),
                                                    d.sourceLuma, d.sourceChroma);
    RdCost cost{0, ssd, ssd, c->lambda};
    AddComplexityPenalty(enc, c, &cost);
    // The cost is the distortion plus the bits' share; below 2^31 the sum cannot wrap around
    // (a macroblock's bits times lambda stay far below 2^31), and the bounds hold.
    const bool bounded =
        best.cost != kWorstRdCost.cost && cost.distortion >= ssd && cost.distortion < 0x80000000u;
    if (bounded && cost.distortion >= best.cost) return cost;
    const uint32_t limit =
        !bounded || mb->cabac
            ? UINT32_MAX
            : RdLosingBits(cost.distortion, best.cost, c->lambda > 0.0 ? 1.0 / c->lambda : 0.0);
    // The luma blocks of an intra 4x4 decision were counted by it.
    const CavlcLumaCount* known = IsIntra16x16(*c) ? nullptr : &d.intra4x4Count;
    // Chroma counted by an earlier trial: its bits come off the limit and are added after, so a
    // losing count stops sooner.
    CavlcChromaCount* chromaCount = &d.intraChroma.count;
    CavlcChromaCount chromaOff;
    uint32_t chromaBits = 0;
    if (limit != UINT32_MAX && chromaCount->valid && mb->mbInfo->chromaCbp != 0) {
        chromaOff = *chromaCount;
        chromaBits = chromaOff.bits;
        chromaOff.bits = 0;
        chromaCount = &chromaOff;
    }
    const uint32_t bits =
        TrialWriteBits(md, mb, chromaCount, limit > chromaBits ? limit - chromaBits : 0, known) +
        chromaBits;
    const uint32_t penalty = cost.distortion - ssd;
    cost.bits = bits;
    cost.cost = RdCombine(ssd, bits, c->lambda) + penalty;
    return cost;
}

// The four texture values of the macroblock are all below 4.
bool FlatMacroblock(const EncoderMbContext* mb) {
    const MbStats& st = mb->picture->mbStats;
    if (st.blockVariance8x8 == nullptr || mb->mbAddr >= st.count) return false;
    const uint32_t* t = st.blockVariance8x8 + 4 * size_t{mb->mbAddr};
    return t[0] < 4 && t[1] < 4 && t[2] < 4 && t[3] < 4;
}

}  // namespace

uint32_t IntraClassExclusions(uint8_t mbClass, uint32_t usable) {
    const auto usableEntry = [&](int i) { return (usable >> i & 1) != 0; };
    switch (mbClass) {
        case 0:
            return 0b11011;
        case 1:
            return usableEntry(1) ? 0b11101 : 0;
        case 2:
            return usableEntry(0) ? 0b11110 : 0;
        case 3:
            return usableEntry(3) || usableEntry(4) ? 0b00111 : 0;
        case 5:
            return 0b10000;
        case 15:
            return usableEntry(4) ? 0b01111 : 0;
        default:
            return 0;
    }
}

int32_t PrepareIntraCandidates(int8_t qp, int8_t qpDelta, EncoderSliceContext* md, double lambda,
                               double complexityWeight, EncoderMbContext* mb, EncoderContext*,
                               EncoderSliceContext*) {
    SliceModeDecision& d = md->md;
    d.intraChroma.ready = 0;
    d.intraChroma.count.valid = 0;
    const uint32_t constrained = d.constrainedIntraPred;
    const uint32_t left = IntraNeighbourUsable(mb->nb.left, constrained) ? 1 : 0;
    const uint32_t top = IntraNeighbourUsable(mb->nb.top, constrained) ? 1 : 0;
    const uint32_t topLeft = IntraNeighbourUsable(mb->nb.topLeft, constrained) ? 1 : 0;
    const PictureBuffer& pb = mb->picture->pictureBuffer;
    const uint8_t* cbcr = pb.chromaOrigin + ptrdiff_t{8} * mb->mbY * pb.chromaStride + 16 * mb->mbX;
    // The chosen mode's chroma is coded by the first trial (FinishIntraMacroblockTrial).
    const uint32_t chromaMode =
        SearchChromaIntraMode(cbcr, pb.chromaStride, top, left, topLeft, &d.chromaSearch);
    SetUpIntraEntries(qp, qpDelta, md, lambda, complexityWeight, mb, chromaMode);
    return 0;
}

void SetUpIntraEntries(int8_t qp, int8_t qpDelta, EncoderSliceContext* md, double lambda,
                       double complexityWeight, EncoderMbContext* mb, uint32_t chromaMode) {
    SliceModeDecision& d = md->md;
    const uint32_t constrained = d.constrainedIntraPred;
    const uint32_t left = IntraNeighbourUsable(mb->nb.left, constrained) ? 1 : 0;
    const uint32_t top = IntraNeighbourUsable(mb->nb.top, constrained) ? 1 : 0;
    const uint32_t topLeft = IntraNeighbourUsable(mb->nb.topLeft, constrained) ? 1 : 0;
    for (int32_t i = 0; i < d.intraCount; ++i) {
        MbCandidate& c = d.intraCandidates[i];
        if (IsIntra16x16(c)) {
            c.info.mbType = 1;
            c.usable = Intra16x16ModeAvailable(c.intra16x16Mode, top, left, topLeft) ? 1 : 0;
        } else {
            c.usable = 1;
        }
        if (!c.usable) continue;
        c.lambda = lambda;
        c.complexityWeight = complexityWeight;
        c.info.qpY = static_cast<uint8_t>(qp);
        c.info.mbQpDelta = qpDelta;
        ResetMbContextRecord(mb->cabac, &c.ctxRecord);
        c.pred.intra4x4Signalled = 0;
        c.pred.intraChromaPredMode = static_cast<uint8_t>(chromaMode);
    }
}

void EvaluateIntra16x16Candidates(EncoderMbContext* mb, EncoderSliceContext* md, bool estimate) {
    SliceModeDecision& d = md->md;
    const uint32_t constrained = d.constrainedIntraPred;
    const uint32_t left = IntraNeighbourUsable(mb->nb.left, constrained) ? 1 : 0;
    const uint32_t top = IntraNeighbourUsable(mb->nb.top, constrained) ? 1 : 0;
    const PictureBuffer& pb = mb->picture->pictureBuffer;
    const uint8_t* src = pb.lumaOrigin + ptrdiff_t{16} * mb->mbY * pb.lumaStride + 16 * mb->mbX;
    const PredictIntra16x16ResidualFn predict = PickNotOff(kPredictIntra16x16ResidualPair);
    const EncodeIntra16x16LumaFn encode = Pick(kEncodeIntra16x16LumaPair);
    const EncodeIntra16x16FromSourceFn encodeFromSource = Pick(kEncodeIntra16x16FromSourcePair);
    // Vertical, horizontal and DC code from the source's transform, taken once.
    alignas(16) int16_t sourceCoeff[256];
    bool sourceCoeffReady = false;
    for (int32_t i = 0; i < d.intraCount; ++i) {
        MbCandidate& c = d.intraCandidates[i];
        if (!c.usable || !IsIntra16x16(c)) continue;
        LumaCodingWorkspace& ws = c.luma;
        const int32_t mode = c.intra16x16Mode;
        // Coded from the source, a trial's residual is unused: only an estimate prices it.
        int16_t* residual = mode <= 2 && !estimate ? nullptr : &ws.residual[0][0];
        (void)predict(src, pb.lumaStride, &ws.prediction[0][0], residual, top, left, mode);
        int16_t* lv = ws.levels.level;
        const uint8_t qp = PackQp(c.info.qpY);
        uint32_t cbp;
        if (mode <= 2) {
            if (!sourceCoeffReady) {
                Pick(kTransformIntra16x16SourcePair)(src, pb.lumaStride, sourceCoeff);
                sourceCoeffReady = true;
            }
            cbp = encodeFromSource(sourceCoeff, &ws.prediction[0][0], mode, qp,
                                   &ws.reconResidual[0][0], lv + kLumaDcLevels, lv + kLumaLevels,
                                   mb->fieldPic);
        } else {
            cbp = encode(&ws.residual[0][0], qp, &ws.reconResidual[0][0], lv + kLumaDcLevels,
                         lv + kLumaLevels, 0, nullptr, mb->fieldPic);
        }
        ws.blockCbp[0] = static_cast<uint8_t>(cbp);
        if (estimate) c.lumaEstimate = Intra16x16RdCost(c.lambda, &ws);
    }
}

void ChooseIntraModeRd(EncoderContext* enc, EncoderSliceContext*, EncoderSliceContext* md,
                       EncoderMbContext* mb, MbCandidate** best, RdCost* bestCost) {
    SliceModeDecision& d = md->md;
    MbCandidate* winner = nullptr;
    int32_t winnerIndex = 0;
    RdCost winnerCost = kWorstRdCost;
    // Every candidate is priced by its trial: the luma estimates are not needed.
    if (!d.intra8x8Only && !d.intra4x4Only) EvaluateIntra16x16Candidates(mb, md, false);
    // The winner is the cheapest candidate, ties to the lower index. The I_NxN candidates are
    // priced first: their cost usually bounds the Intra 16x16 trials well enough to cut them
    // short. A candidate before the winner would win a tie, so it is cut only when it surely
    // costs more.
    const auto trial = [&](int32_t i) {
        MbCandidate* c = &d.intraCandidates[i];
        const bool before = winner != nullptr && i < winnerIndex;
        RdCost bound = winnerCost;
        if (before && bound.cost != kWorstRdCost.cost) ++bound.cost;
        const RdCost cost = TrialIntraCandidate(enc, md, mb, c, bound);
        if (RdCostLess(cost, winnerCost) || (before && cost.cost == winnerCost.cost)) {
            winner = c;
            winnerIndex = i;
            winnerCost = cost;
        }
    };
    if (!d.intra16x16Only) {
        for (int32_t i = 0; i < d.intraCount; ++i) {
            MbCandidate* c = &d.intraCandidates[i];
            if (!c->usable || IsIntra16x16(*c)) continue;
            if (mb->transform8x8Mode && c->info.transformSize8x8) {
                DecideIntra8x8MbRd(mb, md, 16, c);
            } else {
                DecideIntra4x4MbRd(mb, md, 16, c);
            }
            trial(i);
        }
    }
    for (int32_t i = 0; i < d.intraCount; ++i)
        if (d.intraCandidates[i].usable && IsIntra16x16(d.intraCandidates[i])) trial(i);
    if (winner) winner->chroma = ChosenChroma(md);
    *best = winner;
    *bestCost = winnerCost;
}

void ChooseIntraModeByEstimate(EncoderContext* enc, EncoderSliceContext*, EncoderSliceContext* md,
                               EncoderMbContext* mb, MbCandidate** best, RdCost* bestCost) {
    SliceModeDecision& d = md->md;
    MbCandidate* winner = nullptr;
    RdCost winnerCost = kWorstRdCost;
    if (d.classMapMode == 1) {
        uint32_t usable = 0;
        const int32_t n = d.intraCount < 5 ? d.intraCount : 5;
        for (int32_t i = 0; i < n; ++i) usable |= (d.intraCandidates[i].usable ? 1u : 0u) << i;
        const uint32_t out =
            IntraClassExclusions(MbClassMapClass(enc->mbClassMap, mb->mbAddr), usable);
        for (int32_t i = 0; i < n; ++i)
            if (out >> i & 1) d.intraCandidates[i].usable = 0;
    }
    if (!d.intra8x8Only && !d.intra4x4Only) EvaluateIntra16x16Candidates(mb, md, true);
    bool any16x16 = false;
    for (int32_t i = 0; i < d.intraCount; ++i)
        any16x16 = any16x16 || (d.intraCandidates[i].usable && IsIntra16x16(d.intraCandidates[i]));
    const bool flat = d.skipNxNOnFlat && FlatMacroblock(mb);
    for (int32_t i = 0; i < d.intraCount; ++i) {
        MbCandidate* c = &d.intraCandidates[i];
        if (!c->usable) continue;
        if (!IsIntra16x16(*c)) {
            if (d.intra16x16Only || (flat && any16x16)) continue;
            if (mb->transform8x8Mode && c->info.transformSize8x8) {
                DecideIntra8x8MbRdAlt(&winnerCost, mb, md, 16, c);
            } else {
                DecideIntra4x4MbRdAlt(&winnerCost, mb, md, 16, c);
            }
        }
        if (RdCostLess(c->lumaEstimate, winnerCost)) {
            winner = c;
            winnerCost = c->lumaEstimate;
        }
    }
    if (winner) {
        winner->chroma = ChosenChroma(md);
        if (d.prepareTrial) winnerCost = TrialIntraCandidate(enc, md, mb, winner, kWorstRdCost);
    }
    *best = winner;
    *bestCost = winnerCost;
}

}  // namespace zx
