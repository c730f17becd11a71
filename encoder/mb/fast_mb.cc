// The fast macroblock encoder.
#include "encoder/mb/fast_mb.h"

#include "base/syntax_records.h"
#include "encoder/encoder_context.h"
#include "encoder/mb/fast_decision.h"
#include "encoder/mb/intra_candidates.h"
#include "encoder/mb/mb_coding.h"
#include "encoder/mb/mb_encoder.h"
#include "encoder/mb/rd_cost.h"
#include "encoder/motion/analysis_records.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/ratecontrol/flatness_map.h"

namespace zx {

namespace {

// The counters of the slice's mode statistics.
constexpr uint32_t kCountPSkip = 0;
// These values index modeCounters directly, so they must match the layout its readers expect.
constexpr uint32_t kCountBSkip = 1;
constexpr uint32_t kCountInter8x8 = 4;
constexpr uint32_t kCountInter4x4 = 5;
constexpr uint32_t kCountNxN4x4 = 6;
constexpr uint32_t kCountNxN8x8 = 7;
constexpr uint32_t kCountIntra16x16 = 8;
// Position of the I_NxN entry that is counted as 8x8; an mb_type 0 winner at another position
// counts as 4x4.
constexpr int32_t kNxN8x8Entry = 4;

// Counting is optional: without a counter array nothing happens.
void Count(const SliceModeDecision& d, uint32_t counter) {
    if (d.modeCounters) ++d.modeCounters[counter];
}

// The co-located macroblock of the first list-0 reference has no motion (it was coded intra).
bool ColocatedIntraL0(const EncoderMbContext* mb) {
    // With no usable first reference the answer is false, so a missing picture does not stand in
    // the way of pruning.
    const Picture* ref = mb->refList0 && mb->refCount0 ? mb->refList0[0] : nullptr;
    if (!ref) return false;
    const MbArenaSet& m = ref->motion;
    // A reference that holds no motion for this address is treated as intra, which switches
    // pruning off.
    if (!m.motionGrid || mb->mbAddr >= m.mbCount || !m.motionGrid[mb->mbAddr]) return true;
    // Partition 0 speaks for the whole macroblock: it counts as intra when neither list has a
    // reference there.
    const PartitionRecord& r = m.motionGrid[mb->mbAddr][0];
    return r.refIdxL0 == kRefIdxUnused && r.refIdxL1 == kRefIdxUnused;
}

// The 8x8 transform needs every partition at least 8x8: direct blocks only with the 8x8
// inference (the fast search makes no smaller sub-partitions).
bool Inter8x8TransformAllowed(const MbCandidate* c) {
    // Direct motion without 8x8 inference can differ between 4x4 blocks, so only B macroblocks in
    // that setting need the tests below.
    if (c->info.mbClass != kMbB || c->pred.direct8x8Inference) return true;
    // In B slices mb_type 0 is B_Direct_16x16 and 22 is B_8x8, where each sub-macroblock type has
    // to be looked at; type 0 in the low byte is a direct sub-macroblock.
    if (c->info.mbType == 0) return false;
    if (c->info.mbType != 22) return true;
    for (const uint32_t t : c->info.subMbType)
        if ((t & 0xFF) == 0) return false;
    return true;
}

}  // namespace

uint8_t FastIntraPrune(const SliceModeDecision& d, const EncoderMbContext* mb, uint32_t firstMb) {
    const uint32_t t = mb->sliceType;
    if (IsISlice(t) || d.intra16x16Only) return 0;
    // The subtraction is unsigned and wraps when mbAddr lies before firstMb, so the next line
    // tests that case as well as the distance.
    const uint32_t distance = mb->mbAddr - firstMb;
    if (mb->mbAddr < firstMb || distance <= 4) return 0;
    for (const MacroblockContextRecord* n :
         {mb->nb.left, mb->nb.top, mb->nb.topRight, mb->nb.topLeft}) {
        if (!n) continue;
        // One entry that differs from the reset byte means this neighbour carries intra 4x4 modes,
        // which is enough to keep all candidates.
        for (const uint8_t m : n->intraModes)
            if (m != kIntraModeResetByte) return 0;
    }
    if (IsPSlice(t) && ColocatedIntraL0(mb)) return 0;
    // With distance 30, ten intra macroblocks still allow pruning (30 <= 30) and eleven do not.
    // The 64-bit product can't wrap.
    return 3 * uint64_t{d.intraMbCount} <= distance ? 1 : 0;
}

namespace {}  // namespace

int32_t FastSkipActivityBias(const Picture* pic, uint32_t mbAddr, uint32_t mbWidth) {
    const auto a = static_cast<int32_t>(mbAddr);
    // A width of zero is raised to 1 because it divides below.
    const auto w = static_cast<int32_t>(mbWidth < 1 ? 1 : mbWidth);
    const int32_t row = a / w;
    // For a = 20 and w = 10, addresses 18, 19 and 9 fall in the wrong row and become 20, while 10
    // and 11 stay. The macroblock itself then counts four times in the means.
    int32_t addr[6] = {a - 2, a - 1, a - w - 1, a - w, a - w + 1, a};
    for (int i = 0; i < 5; ++i) {
        const int32_t want = i < 2 ? row : row - 1;
        if (addr[i] <= 0 || addr[i] / w != want) addr[i] = a;
    }
    const MbAnalysisRecords& rec = pic->mbAnalysis;
    int32_t flat = 0, sad = 0;
    for (const int32_t n : addr) {
        const auto u = static_cast<uint32_t>(n);
        // A missing flatness map or mode record adds zero, yet the sum is still divided by six.
        if (pic->flatness.values && u < pic->flatness.count) flat += MbFlatness(&pic->flatness, u);
        if (rec.modes && u < rec.mbCount) sad += static_cast<int32_t>(rec.modes[u].zeroMotionSad);
    }
    flat /= 6;
    sad /= 6;
    // A mean SAD of 128 and a flatness of 10 give 32 + 10 = 42. A SAD of 600 takes nothing from
    // the table, and a flatness above 35 adds nothing.
    int32_t bias = sad >= 0 && sad < 512 ? ActivityBiasTable[static_cast<size_t>(sad)] : 0;
    if (flat >= 1 && flat <= 35) bias += flat;
    return bias;
}

// Works in a fixed order: set QP and lambda, search inter, price intra against the inter cost,
// then code the cheaper one. slice supplies the writer, header and bit budget, md the decision
// state. On kOk, d.chosen points at the winner; the error returns leave it unset here.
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
    // Has to precede the decisions, because trial writes are measured from the state taken here
    // and rewound to it.
    PrepareMbTrial(&slice->writer, mb, md);

    bool intraAllowed = false, interAllowed = false;
    bool forcedIntra = cls == SliceClass::kI || d.intraOnly;
    // Refresh is asked only for P macroblocks that are neither intra already nor in a picture
    // limited to skips.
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
    // A negative budget means none, and testing the sign first keeps the cast meaningful. Once
    // over budget the QP doubles up to 51: 20 becomes 40 and 30 becomes 51. Delta and lambda
    // depend on it and are worked out again.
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

    // Both start at the worst cost, so a side that is never tried can't win the final comparison.
    RdCost bestIntra = kWorstRdCost;
    RdCost bestInter = kWorstRdCost;
    MbCandidate* intraWinner = nullptr;
    uint32_t bestIndex = kNoCandidate;
    uint32_t nearSkip = 0, skipFinal = 0;
    MbCandidate* const interArray = cls == SliceClass::kP ? d.pCandidates : d.bCandidates;
    if (interAllowed) {
        const int32_t count = cls == SliceClass::kP ? d.pCount : d.bCount;
        // QP and lambda can change with every macroblock, so all candidates are stamped again
        // before the search, and each record is pointed at its own motion block.
        for (int32_t i = 0; i < count; ++i) {
            interArray[i].lambda = lambda;
            interArray[i].info.qpY = static_cast<uint8_t>(qp);
            interArray[i].info.mbQpDelta = qpDelta;
            interArray[i].ctxRecord.motion = interArray[i].motionBlock;
        }
        // Arithmetic shift of a signed product: a negative bias lowers the skip's QP offset.
        const int32_t skipBias = d.skipPenaltyMode == 1 ? (bias * qp + 128) >> 8 : 0;
        uint32_t searched = 0;
        Status searchStatus = Status::kOk;
        // With bias 42 and qp 28 the offset is (1176 + 128) >> 8 = 5. A negative one travels
        // through uint32_t as two's complement.
        skipFinal = ChooseInterMode(enc, slice, md, mb, &bestIndex, &bestInter, &searched,
                                    static_cast<int8_t>(qp), static_cast<uint32_t>(skipBias),
                                    &nearSkip, &searchStatus);
        // A final skip ends the decision and intra is not tried. A final choice other than skip
        // only bypasses the partition search.
        if (bestIndex == d.currentSkipIndex && skipFinal) {
            Count(d, cls == SliceClass::kP ? kCountPSkip : kCountBSkip);
            intraAllowed = false;
        } else if (!skipFinal) {
            // Copies, because the call reads the current best by value and writes the new one
            // through pointers to the same variables.
            const uint32_t inIndex = bestIndex;
            const RdCost inCost = bestInter;
            ChooseInterPartitionsFast(enc, slice, md, mb, inIndex, inCost, &bestIndex, &bestInter,
                                      searched, nearSkip, static_cast<int8_t>(qp), &searchStatus);
        }
        // A macroblock that cannot be searched (no memory for its cost table) fails.
        if (searchStatus != Status::kOk) return searchStatus;
    }
    MbCandidate* interWinner = bestIndex != kNoCandidate ? interArray + bestIndex : nullptr;
    const bool interIsSkip = interWinner && bestIndex == d.currentSkipIndex;

    const uint32_t lambdaInt = MotionLambda(qp);
    // Used twice: first with gate and pruning, later as a last resort with neither. The gate
    // applies only when inter is allowed, so a forced intra macroblock can't be turned away.
    const auto intraStage = [&](bool gateAndPrune) {
        if (gateAndPrune && interAllowed && (d.intraGateMode == 2 || d.intraGateMode == 3) &&
            FastIntraGate(mb, d.intraGateMode == 3 ? 1 : 0, cls == SliceClass::kP ? 1 : 0) == 0)
            return;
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
    // Follows the intra stage, so the transform gain counts in the final comparison but not in the
    // inter cost that intra was priced against.
    if (interAllowed && !skipFinal && interWinner && !interIsSkip) {
        interWinner->info.transformSize8x8 = 0;
        if (d.transform8x8On && Inter8x8TransformAllowed(interWinner)) {
            const int32_t g = InterTransform8x8Gain(mb, interWinner);
            // g is negative when the 8x8 transform is cheaper, and adding it as unsigned
            // subtracts: 1000 with g = -40 gives 960.
            if (g < 0) {
                interWinner->info.transformSize8x8 = 1;
                if (!nearSkip) bestInter.cost += static_cast<uint32_t>(g);
            }
        }
    }
    // Nothing may have been chosen when the gate or a near skip suppressed intra and inter found
    // no candidate.
    if (!intraWinner && !interWinner) intraStage(false);

    if (interWinner && !(intraWinner && RdCostLess(bestIntra, bestInter))) {
        SelectMbCandidate(interWinner, mb);
        d.chosen = interWinner;
        // A skip that is kept as the fallback is still coded as a skip: its reconstruction is
        // the prediction and no residual may follow it.
        if (!skipFinal && !interIsSkip) {
            // Coding may show that the winner equals a skip; the skip candidate then takes its
            // place, and the counter follows what is really coded.
            CodeInterMbResidual(mb, interWinner->reconLuma, interWinner->reconChroma, nullptr);
            if (MbCandidate* skip = SkipEquivalentOf(d, mb, interWinner)) {
                interWinner = skip;
                d.chosen = skip;
                Count(d, cls == SliceClass::kP ? kCountPSkip : kCountBSkip);
            } else {
                Count(d, interWinner->info.transformSize8x8 ? kCountInter8x8 : kCountInter4x4);
            }
        }
        if (pic->mbAnalysis.modes && addr < pic->mbAnalysis.mbCount)
            SetMbModeRecord(&pic->mbAnalysis, addr, interWinner->info.mbClass,
                            interWinner->info.mbType, bestIntra, bestInter);
        return Status::kOk;
    }
    // Options that leave no intra entry (none the parser accepts) code nothing.
    if (!intraWinner) return Status::kGeneral;

    uint8_t chromaMode = 0;
    (void)PrepareIntraChromaFast(static_cast<int8_t>(qp), md, mb, slice, lambdaInt, &chromaMode);
    // Chroma mode and planes are attached only now, after the call above has settled them for the
    // luma winner.
    intraWinner->pred.intraChromaPredMode = chromaMode;
    intraWinner->chroma = &d.chromaSearch.candidates[d.chromaSearch.bestIndex];
    // mb_type 0 is I_NxN, whose luma was already coded while its modes were decided; Intra 16x16
    // still has to be coded.
    if (intraWinner->info.mbType != 0) {
        (void)EncodeIntra16x16Fast(mb, intraWinner);
        Count(d, kCountIntra16x16);
    } else {
        Count(d, intraWinner == d.intraCandidates + kNxN8x8Entry ? kCountNxN8x8 : kCountNxN4x4);
    }
    SelectMbCandidate(intraWinner, mb);
    d.chosen = intraWinner;
    // FastIntraPrune compares this count with the distance from the slice start, so it must grow
    // once per intra macroblock.
    ++d.intraMbCount;
    if (pic->mbAnalysis.modes && addr < pic->mbAnalysis.mbCount)
        SetMbModeRecord(&pic->mbAnalysis, addr, intraWinner->info.mbClass, intraWinner->info.mbType,
                        bestIntra, bestInter);
    return Status::kOk;
}

}  // namespace zx
