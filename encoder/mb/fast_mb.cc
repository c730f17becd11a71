// The fast macroblock encoder.
#include "encoder/mb/fast_mb.h"

#include "encoder/encoder_context.h"
#include "encoder/mb/fast_decision.h"
#include "encoder/mb/intra_candidates.h"
#include "encoder/mb/mb_encoder.h"
#include "encoder/mb/rd_cost.h"
#include "encoder/motion/analysis_records.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/ratecontrol/flatness_map.h"

namespace zx {

namespace {

enum class SliceClass { kI, kP, kB };

SliceClass ClassOf(uint32_t sliceType) {
    switch (sliceType) {
        case 2:
        case 7:
            return SliceClass::kI;
        case 1:
        case 6:
            return SliceClass::kB;
        default:
            return SliceClass::kP;
    }
}

// The counters of the slice's mode statistics.
constexpr uint32_t kCountNxN4x4 = 6;
constexpr uint32_t kCountNxN8x8 = 7;
constexpr uint32_t kCountIntra16x16 = 8;
constexpr int32_t kNxN8x8Entry = 4;

void Count(const SliceModeDecision& d, uint32_t counter) {
    if (d.modeCounters) ++d.modeCounters[counter];
}

// The co-located macroblock of the first list-0 reference has no motion (it was coded intra).
bool ColocatedIntraL0(const EncoderMbContext* mb) {
    const Picture* ref = mb->refList0 && mb->refCount0 ? mb->refList0[0] : nullptr;
    if (!ref) return false;
    const MbArenaSet& m = ref->motion;
    if (!m.motionGrid || mb->mbAddr >= m.mbCount || !m.motionGrid[mb->mbAddr]) return true;
    const PartitionRecord& r = m.motionGrid[mb->mbAddr][0];
    return r.refIdxL0 == kRefIdxUnused && r.refIdxL1 == kRefIdxUnused;
}

}  // namespace

uint8_t FastIntraPrune(const SliceModeDecision& d, const EncoderMbContext* mb, uint32_t firstMb) {
    const uint32_t t = mb->sliceType;
    if (t == 2 || t == 7 || d.intra16x16Only) return 0;
    const uint32_t distance = mb->mbAddr - firstMb;
    if (mb->mbAddr < firstMb || distance <= 4) return 0;
    for (const MacroblockContextRecord* n :
         {mb->nb.left, mb->nb.top, mb->nb.topRight, mb->nb.topLeft}) {
        if (!n) continue;
        for (const uint8_t m : n->intraModes)
            if (m != kIntraModeResetByte) return 0;
    }
    if ((t == 0 || t == 5) && ColocatedIntraL0(mb)) return 0;
    return 3 * uint64_t{d.intraMbCount} <= distance ? 1 : 0;
}

namespace {}  // namespace

int32_t FastSkipActivityBias(const Picture* pic, uint32_t mbAddr, uint32_t mbWidth) {
    const auto a = static_cast<int32_t>(mbAddr);
    const auto w = static_cast<int32_t>(mbWidth < 1 ? 1 : mbWidth);
    const int32_t row = a / w;
    int32_t addr[6] = {a - 2, a - 1, a - w - 1, a - w, a - w + 1, a};
    for (int i = 0; i < 5; ++i) {
        const int32_t want = i < 2 ? row : row - 1;
        if (addr[i] <= 0 || addr[i] / w != want) addr[i] = a;
    }
    const MbAnalysisRecords& rec = pic->mbAnalysis;
    int32_t flat = 0, sad = 0;
    for (const int32_t n : addr) {
        const auto u = static_cast<uint32_t>(n);
        if (pic->flatness.values && u < pic->flatness.count) flat += MbFlatness(&pic->flatness, u);
        if (rec.modes && u < rec.mbCount) sad += static_cast<int32_t>(rec.modes[u].zeroMotionSad);
    }
    flat /= 6;
    sad /= 6;
    int32_t bias = sad >= 0 && sad < 512 ? ActivityBiasTable[static_cast<size_t>(sad)] : 0;
    if (flat >= 1 && flat <= 35) bias += flat;
    return bias;
}

Status EncodeMacroblockFast(int8_t qpIn, EncoderContext* enc, EncoderSliceContext* slice,
                            EncoderSliceContext* md, EncoderMbContext* mb) {
    SliceModeDecision& d = md->md;
    Picture* pic = mb->picture;
    const uint32_t addr = mb->mbAddr;
    const int32_t bias = d.skipPenaltyMode == 1 ? FastSkipActivityBias(pic, addr, enc->mbWidth) : 0;
    const SliceClass cls = ClassOf(mb->sliceType);
    const bool reference = pic->usedForReference != 0;
    const uint32_t activity = MbActivity(pic, addr);
    int32_t qp = qpIn;
    double lambda = MacroblockLambda(qp, reference, activity, d.lambdaCap);
    auto qpDelta = static_cast<int8_t>(qp - slice->qpPred);
    PrepareMbTrial(&slice->writer, mb, md);

    bool intraAllowed = false, interAllowed = false;
    bool forcedIntra = cls == SliceClass::kI || d.intraOnly;
    if (!forcedIntra && cls == SliceClass::kP && !pic->enc.rateSkipOnly)
        forcedIntra = RefreshForcesIntra(enc, slice, addr);
    if (forcedIntra) {
        intraAllowed = true;
    } else {
        const bool skipOnly = pic->enc.rateSkipOnly != 0;
        intraAllowed = !((cls == SliceClass::kP && d.noIntraInP) ||
                         (cls == SliceClass::kB && d.noIntraInB) || skipOnly);
        interAllowed = true;
    }
    if (slice->sliceBitBudget >= 0 &&
        slice->sliceBitsUsed > static_cast<uint32_t>(slice->sliceBitBudget)) {
        qp = 2 * qp < 51 ? 2 * qp : 51;
        qpDelta = static_cast<int8_t>(qp - slice->qpPred);
        lambda = MacroblockLambda(qp, reference, activity, d.lambdaCap);
    }
    if (d.skipOnly && cls != SliceClass::kI) {
        intraAllowed = false;
        interAllowed = true;
    }

    RdCost bestIntra = kWorstRdCost;
    const RdCost bestInter = kWorstRdCost;
    MbCandidate* intraWinner = nullptr;
    const uint32_t bestIndex = kNoCandidate;
    const uint32_t nearSkip = 0;
    if (interAllowed) {
        // The inter stage: the skip bias (bias x qp + 128) >> 8, ChooseInterMode (skip and
        // direct, the early 16x16 search) and ChooseInterPartitionsFast need the fast motion
        // search, which is not built yet.
        (void)bias;
        return Status::kUnsupported;
    }

    const uint32_t lambdaInt = MotionLambda(qp);
    const auto intraStage = [&](bool gateAndPrune) {
        // The gate reads the inter side's motion: macroblocks that reach here have no inter
        // stage.
        const uint8_t prune =
            gateAndPrune
                ? FastIntraPrune(d, mb, static_cast<uint32_t>(slice->header.first_mb_in_slice))
                : 0;
        SetUpIntraEntries(static_cast<int8_t>(qp), qpDelta, md, lambda, pic->complexity.accumulator,
                          mb, 0);
        ChooseIntraModeFast(enc, slice, md, mb, &intraWinner, &bestIntra, prune, lambdaInt,
                            bestInter.cost);
    };
    if (intraAllowed && !nearSkip) intraStage(true);
    if (!intraWinner && bestIndex == kNoCandidate) intraStage(false);
    // Options that leave no intra entry (none the parser accepts) code nothing.
    if (!intraWinner) return Status::kGeneral;

    uint8_t chromaMode = 0;
    (void)PrepareIntraChromaFast(static_cast<int8_t>(qp), md, mb, slice, lambdaInt, &chromaMode);
    intraWinner->pred.intraChromaPredMode = chromaMode;
    intraWinner->chroma = &d.chromaSearch.candidates[d.chromaSearch.bestIndex];
    if (intraWinner->info.mbType != 0) {
        (void)EncodeIntra16x16Fast(mb, intraWinner);
        Count(d, kCountIntra16x16);
    } else {
        Count(d, intraWinner == d.intraCandidates + kNxN8x8Entry ? kCountNxN8x8 : kCountNxN4x4);
    }
    SelectMbCandidate(intraWinner, mb);
    d.chosen = intraWinner;
    ++d.intraMbCount;
    if (pic->mbAnalysis.modes && addr < pic->mbAnalysis.mbCount)
        SetMbModeRecord(&pic->mbAnalysis, addr, intraWinner->info.mbClass, intraWinner->info.mbType,
                        bestIntra, bestInter);
    return Status::kOk;
}

}  // namespace zx
