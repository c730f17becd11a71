// The default macroblock encoder.
#include "encoder/mb/mb_encoder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/decode_complexity.h"
#include "base/partition_setup.h"
#include "base/rounding.h"
#include "bitstream/cabac_writer.h"
#include "bitstream/mb_writer.h"
#include "encoder/encoder_context.h"
#include "encoder/mb/inter_decision.h"
#include "encoder/mb/intra_candidates.h"
#include "encoder/mb/mb_pixels.h"
#include "encoder/mb/rd_cost.h"
#include "encoder/motion/analysis_records.h"
#include "encoder/motion/mv_pred_enc.h"

namespace zx {

namespace {

// Types 4 and 9 count as intra here, while ClassOf puts them in kP, so the two tests are not
// interchangeable. This one decides whether TrialWriteBits prices skip signalling.
bool IntraSliceType(uint32_t t) { return t == 2 || t == 4 || t == 7 || t == 9; }

// The picture's pre-analysis and mode records of a macroblock.
const MbMotionRecord* MotionRecord(const Picture* pic, uint32_t mbAddr) {
    const MbAnalysisRecords& r = pic->mbAnalysis;
    // Null covers both a picture without motion records and an address past their end. Callers
    // test for null before any field is read.
    return r.motion && mbAddr < r.mbCount ? &r.motion[mbAddr] : nullptr;
}
const MbModeRecord* ModeRecord(const Picture* pic, uint32_t mbAddr) {
    const MbAnalysisRecords& r = pic->mbAnalysis;
    return r.modes && mbAddr < r.mbCount ? &r.modes[mbAddr] : nullptr;
}

// The neighbours left, top, top-right and top-left that the context holds: their addresses.
int Neighbours(const EncoderMbContext* mb, uint32_t out[4]) {
    // Only neighbours that are present are turned into addresses. In a picture 10 macroblocks
    // wide, macroblock 25 gives 24, 15, 16 and 14. The result counts the entries filled, and the
    // rest of out stays unset.
    const uint32_t a = mb->mbAddr, w = mb->widthMbs;
    int n = 0;
    if (mb->nb.left) out[n++] = a - 1;
    if (mb->nb.top) out[n++] = a - w;
    if (mb->nb.topRight) out[n++] = a - w + 1;
    if (mb->nb.topLeft) out[n++] = a - w - 1;
    return n;
}

// A packed vector holds x in the low half and y in the high half. The narrowing cast restores the
// sign, so 0x0004FFFE is x = -2, y = 4.
int16_t MvX(uint32_t mv) { return static_cast<int16_t>(mv & 0xFFFF); }
int16_t MvY(uint32_t mv) { return static_cast<int16_t>(mv >> 16); }

// (a - b) x 100 / (b + 1) in wrapping 32-bit arithmetic, the quotient formed wide.
int64_t PercentOver(uint32_t a, uint32_t b) {
    // The signed reading lets a smaller a give a negative result: a = 90, b = 100 gives -1000 /
    // 101 = -9. The divisor is zero when b is 0xFFFFFFFF, and the 64-bit quotient also covers a
    // divisor of -1.
    const auto num = static_cast<int32_t>((a - b) * 100u);
    const auto den = static_cast<int32_t>(b + 1u);
    return den == 0 ? 0 : int64_t{num} / den;
}

// The neighbour motion test of the intra gates.
bool NeighbourMotionMatches(EncoderMbContext* mb) {
    const MbMotionRecord* cur = MotionRecord(mb->picture, mb->mbAddr);
    // Without a usable motion record nothing can match. False keeps the intra gates open, so
    // missing data never suppresses intra.
    if (cur == nullptr || cur->predCode == 0) return false;
    uint32_t addr[4];
    const int n = Neighbours(mb, addr);
    for (int i = 0; i < n; ++i) {
        const MbModeRecord* mode = ModeRecord(mb->picture, addr[i]);
        const MbMotionRecord* nm = MotionRecord(mb->picture, addr[i]);
        if (!mode || !nm || !mode->isInter || nm->predCode == 0) continue;
        for (int list = 0; list < 2; ++list) {
            const uint8_t rc = list ? cur->refIdxL1 : cur->refIdxL0;
            const uint8_t rn = list ? nm->refIdxL1 : nm->refIdxL0;
            // Each list is compared by itself, and only where both records use reference 0. One
            // matching list of one neighbour is enough.
            if (rc != 0 || rn != 0) continue;
            const uint32_t mc = list ? cur->mvL1 : cur->mvL0;
            const uint32_t mn = list ? nm->mvL1 : nm->mvL0;
            // Each component may differ by at most 15; a difference of 16 in either one rejects
            // this list.
            if (std::abs(MvX(mc) - MvX(mn)) >= 16 || std::abs(MvY(mc) - MvY(mn)) >= 16) continue;
            const int32_t sadC = static_cast<int32_t>(cur->costs[list][1] & 0xFFFF);
            const int32_t sadN = static_cast<int32_t>(nm->costs[list][1] & 0xFFFF);
            // The difference is measured against the current macroblock's value. With sadC = 1000,
            // sadN = 1400 gives 40000 / 1001 = 39 and matches, while 1500 gives 49 and does not.
            // Both values are masked to 16 bits, so the product by 100 fits in 32 bits.
            if (std::abs(sadN - sadC) * 100 / (sadC + 1) < 45) return true;
        }
    }
    return false;
}

// Whether a partition of the current candidate moves by a vector with a fractional part in both
// components (list 0 for prediction codes 4 and 6, list 1 for 5 and 6).
bool FractionalDiagonalMotion(const EncoderMbContext* mb) {
    const MbPredState& pred = *mb->predState;
    // The two low bits are the fraction, for negative components too (-1 & 3 is 3). The vector (5,
    // 6) qualifies, and (5, 8) does not because its y is whole.
    const auto diagonal = [](const int16_t mv[2]) { return (mv[0] & 3) != 0 && (mv[1] & 3) != 0; };
    for (uint32_t i = 0; i < pred.partCount && i < 16; ++i) {
        const PartitionRecord& p = pred.parts[i];
        if ((p.predCode == kPredL0 || p.predCode == kPredBi) && diagonal(p.mvL0)) return true;
        if ((p.predCode == kPredL1 || p.predCode == kPredBi) && diagonal(p.mvL1)) return true;
    }
    return false;
}

}  // namespace

SliceClass ClassOf(uint32_t sliceType) {
    // Whatever is not listed becomes kP, including types 3, 4, 8 and 9.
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

uint32_t MbActivity(const Picture* pic, uint32_t mbAddr) {
    const MbStats& st = pic->mbStats;
    // Missing statistics and a true activity of zero look the same to callers. In MacroblockLambda
    // both leave the factor at 1.
    if (st.mbTextureRoot == nullptr || mbAddr >= st.count) return 0;
    return st.mbTextureRoot[mbAddr];
}

bool RefreshForcesIntra(const EncoderContext* enc, const EncoderSliceContext* slice,
                        uint32_t mbAddr) {
    const uint32_t pos = enc->intraRefreshPos;
    bool refresh = false;
    switch (enc->intraRefreshMode) {
        case 0:
            // Mode 0 leaves before the exception list is looked at.
            return false;
        case 1:
            refresh = mbAddr == pos;
            break;
        case 3: {
            // Two macroblocks are refreshed, half a picture apart, the half rounded down. With 99
            // macroblocks and position 10 they are 10 and 59.
            const auto half = static_cast<int32_t>(enc->mbWidth * enc->mbHeight) / 2;
            refresh = mbAddr == pos || mbAddr == pos + static_cast<uint32_t>(half);
            break;
        }
        default: {
            // Any other mode reads a list of positions, one match being enough. The count is held
            // to the array's capacity, so a larger slice count cannot read past its end.
            const uint32_t n = enc->sliceCount < enc->intraRefreshSlicePosCap
                                   ? enc->sliceCount
                                   : enc->intraRefreshSlicePosCap;
            for (uint32_t i = 0; i < n && !refresh; ++i)
                refresh = enc->intraRefreshSlicePos[i] == mbAddr;
            break;
        }
    }
    const MbAddressList& ex = enc->fmdsList;
    // The list can only cancel a refresh, never cause one, and it is ignored unless it has 1 to 7
    // entries.
    if (refresh && ex.enabled && ex.count >= 1 && ex.count <= 7) {
        const auto first = static_cast<uint32_t>(slice->header.first_mb_in_slice);
        // The comparison is with the slice's first macroblock, not with mbAddr, so a hit cancels
        // the refresh for the whole slice.
        for (uint32_t i = 0; i < ex.count; ++i)
            if (enc->fmdsHit[i] != 0 && ex.addresses[i] == first) return false;
    }
    return refresh;
}

double MacroblockLambda(int32_t qp, bool referencePicture, uint32_t activity, uint16_t lambdaCap) {
    const int32_t q = qp - 12;
    // At qp 30 the exponent is 18 / 3, so the base is 64. In a non-reference picture with activity
    // the factor is 18 / 6 = 3, and lambda comes to about 130.56 before the cap.
    const double base = RoundTo1024th(std::pow(2.0, q / 3.0));
    double f = 1.0;
    if (!referencePicture && activity > 0) {
        // The ratio is taken from qp - 12, so the factor stays at 2 up to qp 24 and reaches its
        // limit of 4 at qp 36.
        const double r = RoundTo1024th(q / 6.0);
        f = r < 2.0 ? 2.0 : r < 4.0 ? r : 4.0;
    }
    // 0.68 as the single-precision constant widened, the product formed left to right.
    const double lambda = RoundTo1024th(base * static_cast<double>(0.68f) * f);
    const double cap = static_cast<double>(lambdaCap);
    return cap < lambda ? cap : lambda;
}

void PrepareMbTrial(BitWriter* writer, EncoderMbContext* mb, EncoderSliceContext* md) {
    SliceModeDecision& d = md->md;
    LoadSourceMb(mb->picture, mb->mbX, mb->mbY, d.sourceLuma, d.sourceChroma);
    mb->sourceLuma = d.sourceLuma;
    mb->sourceChroma = d.sourceChroma;
    // This copy is the position TrialWriteBits returns to after a CABAC trial, so it has to be
    // taken before any candidate is written.
    d.savedWriter = *writer;
    d.savedWriterRef = &d.savedWriter;
    if (mb->cabac) {
        d.skipFlagNeighbours[0] = mb->nb.left ? &mb->nb.left->cabac.skipped : nullptr;
        d.skipFlagNeighbours[1] = mb->nb.top ? &mb->nb.top->cabac.skipped : nullptr;
        d.skipFlagNeighbours[2] = &mb->curRecord->cabac.skipped;
        // The saved coder is given the saved writer, and the copy back in TrialWriteBits is given
        // the live one, so each coder state stays paired with its own writer.
        CabacEncoderCopy(mb->cabacEncoder, &d.savedCabac, &d.savedWriter);
        // The coder's count is cumulative; a trial's size is the count after it minus this value.
        d.cabacBitsAtStart = CabacEncoderBitCount(mb->cabacEncoder);
    }
    d.trialWriter = writer;
}

uint32_t TrialWriteBits(EncoderSliceContext* md, EncoderMbContext* mb, CavlcChromaCount* chroma,
                        uint32_t limit, const CavlcLumaCount* luma) {
    SliceModeDecision& d = md->md;
    const bool skipRun = !IntraSliceType(mb->sliceType);
    if (!mb->cabac) {
        // CAVLC: counted whole, nothing written (the writer stays where PrepareMbTrial found it).
        const uint32_t skipBits = skipRun ? UeBits(mb->skipRun) : 0;
        // The skip run is paid out of the same limit. With a limit of 100 and a run of 4, which
        // takes 5 bits, the macroblock count may stop at 95. A run that already uses up the limit
        // leaves 0 rather than wrapping.
        return skipBits + CavlcMacroblockTrialBits(mb, 0, mb->fieldPic == 0, chroma,
                                                   skipBits < limit ? limit - skipBits : 0, luma);
    }
    BitWriter* w = d.trialWriter;
    CabacEncoder* e = mb->cabacEncoder;
    if (skipRun) {
        const CabacWriteNeighbours nb{mb->nb.left ? &mb->nb.left->cabac : nullptr,
                                      mb->nb.top ? &mb->nb.top->cabac : nullptr,
                                      &mb->curRecord->cabac};
        // The flag is written as 0 because the candidate is priced as a coded macroblock, even if
        // it could later be sent as a skip.
        CabacWriteMbSkipFlag(e, nb, mb->sliceType, 0);
    }
    // A macroblock the writer refuses fails again, with its status, when the slice writes it.
    uint32_t scratch = 0;
    (void)WriteMacroblock(mb, e, 0, mb->fieldPic == 0, &scratch);
    // The count has to be read before the coder is restored below, which would take it back to the
    // starting value.
    const uint32_t bits = CabacEncoderBitCount(e) - d.cabacBitsAtStart;
    const BitWriter& s = d.savedWriter;
    // Only the writer's position is put back. Bytes the trial left in the buffer stay there until
    // later writing replaces them.
    w->cur = s.cur;
    w->cache = s.cache;
    w->bitOffset = s.bitOffset;
    CabacEncoderCopy(&d.savedCabac, e, w);
    return bits;
}

void AddComplexityPenalty(const EncoderContext* enc, const MbCandidate* c, RdCost* cost) {
    if (!enc->complexityControlOn) return;
    // The product is cut to a whole number and added to both distortion and cost, so comparisons
    // on either field see it. The bit count stays as measured.
    const auto p = static_cast<uint32_t>(
        static_cast<int64_t>(static_cast<double>(MbComplexityPenalty()) * c->complexityWeight));
    cost->distortion += p;
    cost->cost += p;
}

uint32_t EarlySkipTest(const RdCost* skipCost, EncoderMbContext* mb, uint32_t* suspicious) {
    const MbMotionRecord* cur = MotionRecord(mb->picture, mb->mbAddr);
    // This return leaves *suspicious untouched, so the caller has to initialise it.
    if (cur == nullptr || cur->predCode == 0) return 0;
    const bool bSlice = ClassOf(mb->sliceType) == SliceClass::kB;
    const auto activity = static_cast<int32_t>(MbActivity(mb->picture, mb->mbAddr));
    // A value of -1 means that no neighbour had records, in which case the skip cannot be called
    // suspicious.
    int32_t maxDist = -1;
    bool matched = false;
    uint32_t addr[4];
    const int n = Neighbours(mb, addr);
    for (int i = 0; i < n; ++i) {
        const MbModeRecord* mode = ModeRecord(mb->picture, addr[i]);
        const MbMotionRecord* nm = MotionRecord(mb->picture, addr[i]);
        if (!mode || !nm) continue;
        const auto dist = static_cast<int32_t>(mode->bestInter.distortion);
        // The maximum is taken before the skip and motion filters, so neighbours that cannot match
        // still count. That is also why the loop goes on after a match.
        if (dist > maxDist) maxDist = dist;
        if (matched || !mode->isSkip || nm->predCode == 0) continue;
        if (nm->refIdxL0 != cur->refIdxL0 || cur->refIdxL0 == kRefIdxUnused) continue;
        if (nm->mvL0 != cur->mvL0) continue;
        // List 1 vectors are compared only when both records name the same used list 1 reference.
        if (bSlice && nm->refIdxL1 == cur->refIdxL1 && cur->refIdxL1 != kRefIdxUnused &&
            nm->mvL1 != cur->mvL1)
            continue;
        const uint32_t nCost = mode->bestInter.cost;
        // The skip may cost less than 10 percent more than the neighbour's best inter cost.
        // Against 1000, a cost of 1100 gives 10000 / 1001 = 9 and passes, while 1110 gives 10 and
        // fails. A cheaper skip gives a negative value and passes.
        if (nCost == 0xFFFFFFFFu || PercentOver(skipCost->cost, nCost) >= 10) continue;
        const auto na = static_cast<int32_t>(MbActivity(mb->picture, addr[i]));
        // The textures must be alike too. With activity 100, a neighbour at 155 gives 5500 / 101 =
        // 54 and passes, and one at 156 gives 55 and fails.
        if (std::abs(activity - na) * 100 / (activity + 1) >= 55) continue;
        matched = true;
    }
    // Both limits must be exceeded. With a largest neighbour distortion of 500 and lambda 20.9,
    // cut to 20, the skip is suspicious only above 1000, since 25 x 20 = 500 is the lower limit
    // here.
    const auto skipDist = static_cast<int32_t>(skipCost->distortion);
    const int32_t lambdaInt = static_cast<int32_t>(mb->lambda);
    *suspicious = maxDist >= 0 && skipDist > 2 * maxDist && skipDist > 25 * lambdaInt ? 1 : 0;
    return matched && !*suspicious ? 1 : 0;
}

uint32_t IntraWorthTrying(EncoderMbContext* mb) {
    const MbMotionRecord* cur = MotionRecord(mb->picture, mb->mbAddr);
    if (cur == nullptr || cur->predCode == 0) return 1;
    const MbStats& st = mb->picture->mbStats;
    if (st.blockVariance8x8 && mb->mbAddr < st.count) {
        const uint32_t* t = st.blockVariance8x8 + 4 * size_t{mb->mbAddr};
        // One nearly flat 8x8 block is enough to have intra tried, whatever the neighbours' motion
        // says.
        if (t[0] < 3 || t[1] < 3 || t[2] < 3 || t[3] < 3) return 1;
    }
    return NeighbourMotionMatches(mb) ? 0 : 1;
}

MbCandidate* SkipEquivalentOf(SliceModeDecision& d, EncoderMbContext* mb, MbCandidate* coded) {
    const bool b = ClassOf(mb->sliceType) == SliceClass::kB;
    const MbInfo& info = coded->info;
    // Type 0 is P_L0_16x16 in P slices and B_Direct_16x16 in B slices. Any coefficient, a missing
    // skip candidate or a disabled skip rules the replacement out.
    if (info.lumaCbp != 0 || info.chromaCbp != 0 || info.mbType != 0 ||
        d.currentSkipIndex == kNoCandidate || !(b ? d.bSkipOn : d.pSkipOn))
        return nullptr;
    // Taken by value, so the comparison below still sees the coded motion after the skip's motion
    // has been derived.
    const PartitionRecord moved = coded->motionBlock[0];
    if (b ? info.mbClass != kMbB : info.mbClass != kMbP || moved.refIdxL0 != 0) return nullptr;
    MbCandidate* s = (b ? d.bCandidates : d.pCandidates) + d.currentSkipIndex;
    // The skip candidate must be current before its motion is derived, since the setup and
    // prediction calls work through mb.
    SelectMbCandidate(s, mb);
    ResetMbContextRecord(mb->cabac, mb->curRecord);
    (void)SetupSkippedMb(mb);
    (void)PredictAndStoreMbMotion(mb);
    const PartitionRecord& skip = s->motionBlock[0];
    // Only P needs the check, because a P skip has a derived vector that the coded one may not
    // equal. On a mismatch coded is selected again, as the caller relies on it.
    if (!b && (skip.mvL0[0] != moved.mvL0[0] || skip.mvL0[1] != moved.mvL0[1])) {
        SelectMbCandidate(coded, mb);
        return nullptr;
    }
    // Without a residual the coded macroblock's reconstruction is the prediction of that same
    // motion.
    std::memcpy(s->reconLuma, coded->reconLuma, sizeof s->reconLuma);
    std::memcpy(s->reconChroma, coded->reconChroma, sizeof s->reconChroma);
    // A skip carries no residual, so both patterns are cleared, whatever the candidate held
    // before.
    s->info.lumaCbp = s->info.chromaCbp = 0;
    return s;
}

Status EncodeMacroblock(int8_t qpIn, EncoderContext* enc, EncoderSliceContext* slice,
                        EncoderSliceContext* md, EncoderMbContext* mb) {
    SliceModeDecision& d = md->md;
    Picture* pic = mb->picture;
    const SliceClass cls = ClassOf(mb->sliceType);
    const uint32_t addr = mb->mbAddr;
    const bool reference = pic->usedForReference != 0;
    const uint32_t activity = MbActivity(pic, addr);
    int32_t qp = qpIn;
    double lambda = MacroblockLambda(qp, reference, activity, d.lambdaCap);
    auto qpDelta = static_cast<int8_t>(qp - slice->qpPred);
    // This has to precede the stages, whose candidates are priced through TrialWriteBits and its
    // saved state.
    if (d.prepareTrial) PrepareMbTrial(&slice->writer, mb, md);
    // The cached predictions belong to one macroblock. Emptying the cache keeps the previous
    // macroblock's entries from being taken for this one's.
    d.interResidual.lumaCount = d.interResidual.chromaCount = 0;
    d.interResidual.lumaNext = d.interResidual.chromaNext = 0;

    RdCost bestIntra = kWorstRdCost, bestInter = kWorstRdCost, alternative = kWorstRdCost;
    MbCandidate* intraWinner = nullptr;
    uint32_t bestIndex = kNoCandidate, altIndex = kNoCandidate;

    bool intraAllowed, interAllowed, skipOnly = false, intraForbidden = false;
    bool forcedIntra = cls == SliceClass::kI || d.intraOnly;
    // Refresh is considered only in P slices, and not when rate control asks for skips only.
    if (!forcedIntra && cls == SliceClass::kP && !pic->enc.rateSkipOnly)
        forcedIntra = RefreshForcesIntra(enc, slice, addr);
    if (forcedIntra) {
        intraAllowed = true;
        interAllowed = false;
    } else {
        skipOnly = pic->enc.rateSkipOnly != 0;
        intraForbidden = (cls == SliceClass::kP && d.noIntraInP) ||
                         (cls == SliceClass::kB && d.noIntraInB) || skipOnly;
        intraAllowed = !intraForbidden;
        interAllowed = true;
    }
    // The picture's share of its bit budget is spent: the rest of the slice at a coarser QP.
    if (slice->sliceBitBudget >= 0 &&
        slice->sliceBitsUsed > static_cast<uint32_t>(slice->sliceBitBudget)) {
        // A negative budget means no limit. The QP is doubled up to 51, so 20 becomes 40 and 30
        // becomes 51. The delta and lambda depend on it and are formed again before any candidate
        // receives them.
        qp = 2 * qp < 51 ? 2 * qp : 51;
        qpDelta = static_cast<int8_t>(qp - slice->qpPred);
        lambda = MacroblockLambda(qp, reference, activity, d.lambdaCap);
    }
    // A skip-only slice codes skips; I slices have no skip and code intra.
    if (d.skipOnly && cls != SliceClass::kI) {
        // This comes last, so it overrides even a refresh that forced intra.
        intraAllowed = false;
        interAllowed = true;
        skipOnly = true;
    }

    bool intraByMotion = false;
    if (interAllowed) {
        MbCandidate* arr = cls == SliceClass::kP ? d.pCandidates : d.bCandidates;
        const int32_t count = cls == SliceClass::kP ? d.pCount : d.bCount;
        for (int32_t i = 0; i < count; ++i) {
            // Every candidate gets the final QP, delta and lambda before the first trial, and its
            // context record is pointed at its own motion.
            arr[i].lambda = lambda;
            arr[i].info.qpY = static_cast<uint8_t>(qp);
            arr[i].info.mbQpDelta = qpDelta;
            arr[i].ctxRecord.motion = arr[i].motionBlock;
        }
        const MbMotionRecord* m = MotionRecord(pic, addr);
        // A motion record with code 0 drops the inter stages altogether and opens the intra stage
        // instead.
        if (!intraForbidden && m && m->predCode == 0) {
            intraByMotion = true;
        } else {
            TrySkipAndDirect(enc, slice, md, mb, skipOnly ? 1 : 0, 0, &bestIndex, &bestInter,
                             &altIndex, &alternative);
            bool skipFinal = false;
            // Both indices may be kNoCandidate and so compare equal, which is why the index is
            // tested again before the candidate's motion is read.
            if (bestIndex == d.currentSkipIndex && d.earlySkipMode == 2 && !skipOnly) {
                uint32_t suspicious = 0;
                skipFinal = EarlySkipTest(&bestInter, mb, &suspicious) != 0;
                if (enc->complexityControlOn && pic->complexity.switches[3] &&
                    bestIndex != kNoCandidate && FractionalDiagonalMotion(mb)) {
                    // Under complexity control a skip with diagonal fractional motion is discarded
                    // along with its alternative, and the full inter search starts from nothing.
                    bestIndex = altIndex = kNoCandidate;
                    bestInter = alternative = kWorstRdCost;
                    suspicious = 1;
                    skipFinal = false;
                }
                if (d.earlySkipFallback == 1 && suspicious) {
                    // A suspicious skip gives way to the runner-up, which may be no candidate at
                    // all; the inter search then still runs.
                    bestIndex = altIndex;
                    bestInter = alternative;
                } else if (skipFinal) {
                    intraAllowed = false;
                }
            }
            if (!skipFinal && !skipOnly) {
                // The starting values are copied because the same variables are passed as outputs.
                const uint32_t inIndex = bestIndex;
                const RdCost inCost = bestInter;
                ChooseInterModeRd(enc, slice, md, mb, inIndex, inCost, &bestIndex, &bestInter,
                                  &altIndex, &alternative);
            }
        }
    }

    const auto intraStage = [&](bool gate) {
        // The gates apply only when inter is possible. In forced intra a closed gate would leave
        // the macroblock without its intended candidate.
        if (gate && interAllowed) {
            if (d.intraGateMode == 2 && NeighbourMotionMatches(mb)) return;
            if (d.intraGateMode == 3 && IntraWorthTrying(mb) == 0) return;
        }
        (void)PrepareIntraCandidates(static_cast<int8_t>(qp), qpDelta, md, lambda,
                                     pic->complexity.accumulator, mb, enc, slice);
        if (d.classMapMode == 1 || d.classMapMode == 2) {
            ChooseIntraModeByEstimate(enc, slice, md, mb, &intraWinner, &bestIntra);
        } else {
            ChooseIntraModeRd(enc, slice, md, mb, &intraWinner, &bestIntra);
        }
    };
    if (intraAllowed || intraByMotion) intraStage(true);
    // The fallback ignores the gates and the intra switches: if neither side has a candidate,
    // intra is tried so that there is something to choose.
    if (!intraWinner && bestIndex == kNoCandidate) intraStage(false);

    MbCandidate* interWinner = nullptr;
    if (bestIndex != kNoCandidate)
        interWinner = (cls == SliceClass::kP ? d.pCandidates : d.bCandidates) + bestIndex;
    // The weights act on copies, so the mode record below keeps the unweighted costs. With an
    // intra weight of 2, an intra cost of 1000 competes as 2000 and loses to an inter cost of 1500
    // at weight 1.
    RdCost intraW = bestIntra, interW = bestInter;
    intraW.cost = bestIntra.cost * d.intraCostWeight;
    interW.cost = bestInter.cost * d.interCostWeight;
    // Ties go to inter; a side without a candidate never wins, whatever the weights make of its
    // worst cost.
    MbCandidate* chosen;
    if (!interWinner) {
        chosen = intraWinner;
    } else if (!intraWinner) {
        chosen = interWinner;
    } else {
        chosen = RdCostLess(intraW, interW) ? intraWinner : interWinner;
    }
    // SkipEquivalentOf expects the coded candidate to be current, so the selection comes first.
    SelectMbCandidate(chosen, mb);
    if (MbCandidate* skip = SkipEquivalentOf(d, mb, chosen)) chosen = skip;
    d.chosen = chosen;
    // Later macroblocks read this record as a neighbour's in EarlySkipTest and
    // NeighbourMotionMatches, so it is written after a possible change to skip.
    if (pic->mbAnalysis.modes && addr < pic->mbAnalysis.mbCount)
        SetMbModeRecord(&pic->mbAnalysis, addr, chosen->info.mbClass, chosen->info.mbType,
                        bestIntra, bestInter);
    return Status::kOk;
}

}  // namespace zx
