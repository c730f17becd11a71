// The inter decisions of the fast macroblock path: the skip test on the quantised skip
// residual, the direct candidate priced by SATD, the partition walk over the fast motion
// search and the intra gate by the neighbours' motion.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/motion_storage.h"
#include "base/partition_setup.h"
#include "base/rounding.h"
#include "base/syntax_records.h"
#include "encoder/encoder_context.h"
#include "encoder/mb/fast_decision.h"
#include "encoder/mb/rd_cost.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/motion/kernels/satd.h"
#include "encoder/motion/mv_pred_enc.h"
#include "encoder/pred/planar_pred.h"
#include "encoder/transform/chroma_coder.h"
#include "encoder/transform/luma4x4_coder.h"
#include "encoder/transform/quant.h"

namespace zx {

namespace {

// The direct quadrant cost that stands for "no direct motion": high enough never to win.
constexpr uint32_t kDirectUnavailableCost = 0x10000000u;

// x goes in the low half and y in the high half, so two vectors can be compared as one integer.
// The casts through uint16_t stop a negative x from spilling into y: (-3, 5) becomes 0x0005FFFD.
uint32_t PackVector(const int16_t v[2]) {
    return static_cast<uint16_t>(v[0]) | static_cast<uint32_t>(static_cast<uint16_t>(v[1])) << 16;
}

// The cast to int16_t restores the sign: a low half of 0xFFFD reads back as -3.
int32_t VectorX(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
int32_t VectorY(uint32_t v) { return static_cast<int16_t>(v >> 16); }

// The remainder by 6 sits in the top three bits and the quotient in the low five. QP 28 gives 4 <<
// 5 | 4 = 132. The input must lie in 0 to 51, which ChooseInterMode ensures by clamping.
uint8_t PackedQp(int32_t q) { return static_cast<uint8_t>((q % 6) << 5 | q / 6); }

// Maps a P mb_type to its index in typeCost: 16x16, 16x8, 8x16, then 8x8 for both 8x8 types and
// anything above.
uint32_t PShape(uint32_t mbType) {
    static constexpr uint8_t kShape[5] = {0, 1, 2, 3, 3};
    return mbType < 5 ? kShape[mbType] : 3;
}

// Maps a B mb_type to the same shape indices. Types 4 to 21 alternate, even ones being 16x8 and
// odd ones 8x16, so type 7 gives 2. Direct gets 6, outside the four searched shapes, and callers
// must test for that before indexing by shape.
uint32_t BShape(uint32_t mbType) {
    if (mbType == 0) return 6;
    if (mbType <= 3) return 0;
    if (mbType <= 21) return mbType % 2 == 0 ? 1 : 2;
    return 3;
}

// The direct motion of the four quadrants, as the partition search reads it.
struct DirectSummary {
    // Indexed by quadrant, then by list. Vectors are packed as by PackVector.
    uint32_t mv[4][2];
    uint32_t ref[4][2];
    uint8_t predCode[4];
    uint32_t cost[4];
    // Set when the four quadrants are bi-predicted with equal vectors and the search context still
    // holds the per-list skip predictions. It becomes directReady.
    uint8_t uniform;
};

// Leaves a complete summary rather than just a cleared flag, because the vectors, references and
// costs are separate fields that a reader could take from an earlier macroblock.
void MarkDirectUnavailable(FastMotionSearchContext* fms) {
    for (int q = 0; q < 4; ++q) {
        fms->directMv[q][0] = fms->directMv[q][1] = 0;
        fms->directRef[q][0] = fms->directRef[q][1] = kRefIdxUnused;
        fms->directPredCode[q] = 0;
        fms->directCost[q] = kDirectUnavailableCost;
    }
    fms->directReady = 0;
}

void WriteDirectSummary(FastMotionSearchContext* fms, const DirectSummary& s) {
    for (int q = 0; q < 4; ++q) {
        fms->directMv[q][0] = s.mv[q][0];
        fms->directMv[q][1] = s.mv[q][1];
        fms->directRef[q][0] = s.ref[q][0];
        fms->directRef[q][1] = s.ref[q][1];
        fms->directPredCode[q] = s.predCode[q];
        fms->directCost[q] = s.cost[q];
    }
    fms->directReady = s.uniform;
}

// The summary of partition records k of the current motion (k = first[q] per quadrant).
void SummaryFromMotion(const EncoderMbContext* mb, const uint32_t first[4], DirectSummary* s) {
    // Reads the current record, so the wanted candidate must have been selected and its motion
    // stored beforehand.
    const PartitionRecord* m = mb->curRecord->motion;
    // One prediction code, that of partition 0, is given to all four quadrants. The skip path
    // replaces it afterwards with the code of each partition.
    const uint8_t code = mb->predState->parts[0].predCode;
    for (int q = 0; q < 4; ++q) {
        const PartitionRecord& r = m[first[q]];
        s->mv[q][0] = PackVector(r.mvL0);
        s->mv[q][1] = PackVector(r.mvL1);
        s->ref[q][0] = r.refIdxL0;
        s->ref[q][1] = r.refIdxL1;
        s->predCode[q] = code;
    }
}

MbPlaneDesc SourceOf(const EncoderMbContext* mb) {
    const PictureBuffer& b = mb->picture->pictureBuffer;
    return {b.lumaOrigin + ptrdiff_t{16} * mb->mbY * b.lumaStride + 16 * mb->mbX, b.lumaStride,
            b.chromaOrigin + ptrdiff_t{8} * mb->mbY * b.chromaStride + 16 * mb->mbX,
            b.chromaStride};
}

// The skip vector's reference rows leave the sub-picture's vertical limits.
bool OutsideVerticalLimit(const EncoderMbContext* mb) {
    if (!mb->mvLimitOn) return false;
    const int16_t v = mb->curRecord->motion[0].mvL0[1];
    // The shift rounds down, so the fraction is tested separately. In macroblock row 2 a vertical
    // component of -5 gives y0 = 32 - 2 = 30 with a fraction, and rows 30 to 45 are checked.
    const int32_t y0 = 16 * static_cast<int32_t>(mb->mbY) + (v >> 2);
    const bool frac = (v & 3) != 0;
    // Fractional vectors have their own limits, since interpolation also reads rows above and
    // below the block.
    const int32_t lo = frac ? mb->minRowFrac : mb->minRowInt;
    const int32_t hi = frac ? mb->maxRowFrac : mb->maxRowInt;
    return y0 < lo || y0 + 15 > hi;
}

}  // namespace

// The flags are only ever cleared here, so the caller sets them first and can pass the same pair
// on to the chroma test. The total runs over the whole macroblock, while the zero run restarts
// with each block.
void CheckSkipLumaLevels(const int16_t levels[256], uint32_t skipBias, bool* strict,
                         bool* relaxed) {
    const int32_t bias3 = static_cast<int32_t>(skipBias / 3);
    // Multiplies before dividing, unlike bias3. With skipBias 4 the limit is 20 / 3 + 5 = 11,
    // whereas bias3 is 1.
    const int32_t totalLimit = static_cast<int32_t>(5 * skipBias / 3) + 5;
    int32_t total = 0;
    for (int b = 0; b < 16 && (*strict || *relaxed); ++b) {
        int32_t run = 0;
        for (int k = 0; k < 16; ++k) {
            const int32_t l = std::abs(levels[16 * b + k]);
            if (l == 0) {
                ++run;
                continue;
            }
            if (l > 1) *strict = false;
            if (l > bias3 + 1) *relaxed = false;
            total += CoeffRunCost[run < 15 ? run : 15];
            if (total > 5) *strict = false;
            if (total > totalLimit) *relaxed = false;
            run = 0;
            // Once both flags are down no later level can change the result.
            if (!*strict && !*relaxed) return;
        }
    }
}

// Continues from the flags the luma test left. Unlike luma, the AC total restarts for each
// component, so Cb and Cr are held to the limit separately.
void CheckSkipChromaLevels(const ChromaCandidate* rec, bool* strict, bool* relaxed,
                           uint32_t skipBias) {
    if (skipBias == 0) *relaxed = false;
    const int32_t bias3 = static_cast<int32_t>(skipBias / 3);
    for (const int16_t dc : rec->dcLevels) {
        if (dc == 0) continue;
        *strict = false;
        // With skipBias 6 a DC level of 2 or -2 keeps relaxed and 3 clears it.
        if (std::abs(dc) > bias3) *relaxed = false;
    }
    const int32_t relaxedLimit = 2 * static_cast<int32_t>(skipBias) + 6;
    for (const auto* comp : {rec->cbAcLevels, rec->crAcLevels}) {
        int32_t total = 0;
        for (int b = 0; b < 4; ++b) {
            int32_t run = 0;
            // Starts at 1 because the DC levels were tested above from their own array.
            for (int k = 1; k < 16; ++k) {
                if (!*strict && !*relaxed) return;
                const int32_t l = std::abs(comp[b][k]);
                if (l == 0) {
                    ++run;
                    continue;
                }
                if (l > 1) *strict = false;
                if (l > bias3 + 1) *relaxed = false;
                total += CoeffRunCost[run < 15 ? run : 15];
                run = 0;
                if (total > 6) *strict = false;
                if (total > relaxedLimit) *relaxed = false;
            }
        }
    }
}

// The exits differ in what they leave behind. An early return 0 leaves kNoCandidate and the worst
// cost, a failed strict test leaves the skip at 0xFFFFFFFF, and return 1 means the skip is final.
// For P slices *searched tells ChooseInterPartitionsFast that the search context is already set up
// and holds a 16x16 result.
uint32_t ChooseInterMode(EncoderContext* enc, EncoderSliceContext* slice, EncoderSliceContext* md,
                         EncoderMbContext* mb, uint32_t* bestIndex, RdCost* best,
                         uint32_t* searched, int8_t qp, uint32_t skipBias, uint32_t* nearSkip,
                         Status* searchStatus) {
    SliceModeDecision& d = md->md;
    FastMotionSearchContext* fms = d.fastMotionSearch;
    const bool b = IsBSlice(mb->sliceType);
    MbCandidate* arr = b ? d.bCandidates : d.pCandidates;
    const uint32_t lambdaInt = MotionLambda(qp);
    *bestIndex = kNoCandidate;
    *best = kWorstRdCost;
    // Until this macroblock's direct motion is known, the partition search sees none (an
    // earlier macroblock's summary must not be read for this one's).
    if (b) MarkDirectUnavailable(fms);
    const bool skipOn = (b ? d.bSkipOn : d.pSkipOn) && d.currentSkipIndex != kNoCandidate;
    DirectSummary summary{};
    bool strict = false, relaxed = false;
    MbCandidate* s = skipOn ? arr + d.currentSkipIndex : nullptr;
    bool skipPredicted = false;

    if (skipOn) {
        // B slices and skip-only decisions need no search here: the skip motion of the former is
        // inferred, and the latter take the skip without comparing vectors.
        if (!b && !d.skipOnly) {
            const Status st = SetupFastMotionSearch(
                fms, mb, enc->mvRangeLimit, static_cast<uint32_t>(slice->header.first_mb_in_slice),
                lambdaInt, s->reconLuma, &mb->picture->complexity, enc->fastSearchParamA,
                enc->fastSearchParamB, enc->fastSearchParamC);
            if (st != Status::kOk) {
                *searchStatus = st;
                return 0;
            }
            // The search works on the current candidate, so the first searched entry is made
            // current for it. The skip entry is selected again below.
            SelectMbCandidate(arr + d.currentFirstSearchedIndex, mb);
            MotionSearch16x16Fast(fms);
            *searched = 1;
            // Returning here keeps *searched at 1, so the partition walk reuses this search
            // instead of repeating it.
            if (!IsLowCost16x16Motion(fms)) return 0;
        }
        SelectMbCandidate(s, mb);
        ResetMbContextRecord(mb->cabac, mb->curRecord);
        (void)SetupSkippedMb(mb);
        // No direct motion (a temporal co-located reference outside list 0): neither B_Skip
        // nor any direct partition, as the summary already says.
        if (PredictAndStoreMbMotion(mb) != Status::kOk) return 0;
        s->info.lumaCbp = s->info.chromaCbp = 0;
        const PartitionRecord* m = mb->curRecord->motion;
        uint32_t reuse = 0;
        if (b) {
            const uint32_t first[4] = {0, 1, 2, 3};
            SummaryFromMotion(mb, first, &summary);
            // Refines the single code that SummaryFromMotion copied to the quadrants.
            for (int q = 0; q < 4; ++q) summary.predCode[q] = mb->predState->parts[q].predCode;
        } else if (!d.skipOnly) {
            const uint32_t skipMv = PackVector(m[0].mvL0);
            // A prediction is reused only when the skip vector equals the predictor the search
            // worked from; any other vector needs its own.
            if (skipMv == fms->predictor[0]) reuse = fms->predictionReady[0];
            const uint32_t bestMv = fms->bestMv[0];
            // Distance in quarter samples, summed over both components. Against a skip vector of
            // (4, 0), a best vector of (5, 1) is 2 away and passes, while (5, 2) is 3 away and
            // gives up the skip.
            if (std::abs(VectorX(skipMv) - VectorX(bestMv)) +
                    std::abs(VectorY(skipMv) - VectorY(bestMv)) >=
                3)
                return 0;
        }
        if (OutsideVerticalLimit(mb)) return 0;
        const MbPlaneDesc source = SourceOf(mb);
        const MbPlaneDesc prediction{s->reconLuma, 16, s->reconChroma, 16};
        alignas(16) int16_t lumaResidual[256];
        alignas(16) ChromaCandidate chroma;
        const MbPlaneDesc residual{reinterpret_cast<uint8_t*>(lumaResidual), 32,
                                   reinterpret_cast<uint8_t*>(&chroma.residual[0][0]), 32};
        PredictInterMbResidualToBuffer(mb, &source, &prediction, &residual, reuse,
                                       fms->prediction[0]);
        // From here on s->reconLuma holds the skip prediction, which the direct candidate can
        // share.
        skipPredicted = true;
        // With no other choice to compare, the skip is taken at cost 0 and its residual is not
        // tested.
        if (d.skipOnly) {
            *bestIndex = d.currentSkipIndex;
            *best = {0, 0, 0, 0.0};
            return 1;
        }
        alignas(16) int16_t levels[256];
        alignas(16) int16_t scratch[256];

        int32_t qs = qp;
        if (d.skipPenaltyMode == 1) qs = std::min(qs, 26);
        // The lower QP makes the test harsher, as more levels survive quantisation. With penalty
        // mode 1, qp 30 and skipBias 6, qs is 26 and q is 22. The clamp keeps the result a valid
        // QP.
        const int32_t q = std::clamp(qs - static_cast<int32_t>(2 * skipBias / 3), 0, 51);
        EncodeLumaResidual4x4Fast(lumaResidual, PackedQp(q), scratch, levels, 0, 0,
                                  mb->levelWeights[0].w4x4[3]);
        strict = true;
        // Without a bias the relaxed limits would match or nearly match the strict ones, so
        // relaxed starts cleared.
        relaxed = skipBias != 0;
        CheckSkipLumaLevels(levels, skipBias, &strict, &relaxed);
        // Chroma is quantised only while luma has left one of the flags standing.
        if (strict || relaxed) {
            chroma.sliceType = static_cast<uint8_t>(mb->sliceType);
            chroma.chromaQp = static_cast<uint8_t>(ChromaQpPacked(
                static_cast<uint32_t>(q),
                static_cast<uint32_t>(static_cast<int32_t>(mb->mbInfo->cbQpOffset))));
            EncodeChromaResidualFast(&chroma, 0);
            CheckSkipChromaLevels(&chroma, &strict, &relaxed, skipBias);
        }
        *bestIndex = d.currentSkipIndex;
        *best = {0, 0, strict ? 0u : 0xFFFFFFFFu, 0.0};
        *nearSkip = relaxed ? 1 : 0;
        // For P slices the work ends here: a relaxed skip returns 0 and passes *nearSkip on to the
        // partition walk.
        if (!b) return strict ? 1 : 0;

        // A skipped B macroblock may never reach the motion search, so its motion summary is
        // written here. FastIntraGate reads these records for the current macroblock and its
        // neighbours.
        if (strict || relaxed) {
            const FastSearchLinks& links = mb->fastLinks;
            if (links.current && mb->mbAddr < enc->mbWidth * enc->mbHeight) {
                FastMbMotionSummary& r = links.current[mb->mbAddr];
                r.mvL0 = PackVector(m[0].mvL0);
                r.mvL1 = PackVector(m[0].mvL1);
                // Both references start unused and only the lists in use are set to 0. The gate
                // compares a list only when its reference is 0, so the cost of an unused list is
                // not read.
                r.refL0 = r.refL1 = kRefIdxUnused;
                r.predCode = mb->predState->parts[0].predCode;
                r.notSearched = 1;
                const uint8_t* src = mb->sourceLuma;
                if (r.predCode == kPredL0) {
                    r.costL0 = Satd16x16(src, 16, s->reconLuma, 16);
                    r.refL0 = 0;
                } else if (r.predCode == kPredL1) {
                    r.costL1 = Satd16x16(src, 16, s->reconLuma, 16);
                    r.refL1 = 0;
                } else if (r.predCode == kPredBi) {
                    // With at most four partitions the per-list predictions are still in the
                    // search context and can be priced directly.
                    if (mb->predState->partCount <= 4) {
                        r.costL0 = Satd16x16(src, 16, fms->prediction[0], 16);
                        r.costL1 = Satd16x16(src, 16, fms->prediction[1], 16);
                    } else {
                        uint16_t slots[4];
                        const uint32_t mv0 = r.mvL0, mv1 = r.mvL1;
                        // With finer partitions there is no whole per-list prediction to price, so
                        // the first record's vector is priced as 16x16 in each list and the four
                        // partial costs are added.
                        SatdQpel16x16(mb->refList0[0], &mv0, mb->mbX, mb->mbY, src, slots, 0, 0);
                        r.costL0 = uint32_t{slots[0]} + slots[1] + slots[2] + slots[3];
                        SatdQpel16x16(mb->refList1[0], &mv1, mb->mbX, mb->mbY, src, slots, 0, 0);
                        r.costL1 = uint32_t{slots[0]} + slots[1] + slots[2] + slots[3];
                    }
                    r.refL0 = r.refL1 = 0;
                }
            }
            // Comes after the summary is written, so a final skip leaves its motion for the gate
            // as well.
            if (strict) return 1;
        }
    } else if (!b) {
        return 0;
    }

    // B_Direct_16x16.
    bool directOn = d.bDirectOn && d.bDirectIndex != kNoCandidate;
    if (directOn) {
        MbCandidate* e = arr + d.bDirectIndex;
        SelectMbCandidate(e, mb);
        ResetMbContextRecord(mb->cabac, mb->curRecord);
        // The flag is saved and put back around SetupSkippedMb, so the direct entry keeps the
        // transform size it was listed with.
        const uint8_t t8 = e->info.transformSize8x8;
        (void)SetupSkippedMb(mb);
        e->info.transformSize8x8 = t8;
        directOn = PredictAndStoreMbMotion(mb) == Status::kOk;
    }
    if (directOn) {
        MbCandidate* e = arr + d.bDirectIndex;
        static constexpr uint32_t kFirst4[4] = {0, 1, 2, 3};
        static constexpr uint32_t kFirst16[4] = {0, 2, 8, 10};
        // With up to four partitions record q belongs to quadrant q. With more, the records lie in
        // raster order of 4x4 blocks, so the quadrants begin at 0, 2, 8 and 10.
        SummaryFromMotion(mb, mb->predState->partCount <= 4 ? kFirst4 : kFirst16, &summary);
        e->info.mbClass = kMbB;
        e->info.mbType = 0;
        const uint8_t* pred = e->reconLuma;
        // B_Skip and B_Direct_16x16 infer the same motion, so an existing skip prediction serves
        // for both and saves a reconstruction.
        if (skipPredicted) {
            pred = s->reconLuma;
        } else {
            (void)ReconstructInterMbEnc(mb, nullptr, nullptr, e->reconLuma, e->reconChroma);
        }
        uint32_t cost = 0;
        // A near skip leaves the direct cost at 0. ChooseInterPartitionsFast then returns it
        // unchanged.
        if (!*nearSkip) {
            const uint8_t* src = mb->sourceLuma;
            for (int q = 0; q < 4; ++q) {
                // Offset of quadrant q in a 16-wide block: q = 3 gives 128 + 8 = 136.
                const size_t o = size_t{128} * (q >> 1) + 8 * (q & 1);
                summary.cost[q] = Satd8x8(src + o, 16, pred + o, 16);
                cost += summary.cost[q];
            }
            cost += lambdaInt;
        }
        *bestIndex = d.bDirectIndex;
        *best = {0, 0, cost, 0.0};
    } else {
        // A skip result set earlier stays as the fallback. *nearSkip is cleared with it, so that
        // the partition walk runs instead of keeping that result.
        for (int q = 0; q < 4; ++q) {
            summary.predCode[q] = 0;
            summary.cost[q] = kDirectUnavailableCost;
        }
        *nearSkip = 0;
    }
    bool uniform = true;
    for (int q = 0; q < 4; ++q) {
        if (summary.predCode[q] != kPredBi || summary.mv[q][0] != summary.mv[0][0] ||
            summary.mv[q][1] != summary.mv[0][1])
            uniform = false;
    }
    // The partition search takes the per-list predictions of fms from the skip prediction only
    // when that prediction kept them (bi-predicted 16x16 or 8x8 partitions).
    summary.uniform = uniform && skipPredicted && mb->predState->partCount <= 4 ? 1 : 0;
    // Replaces the unavailable marks set at the start. ChooseInterPartitionsFast must find this
    // summary in the context when it is called next.
    WriteDirectSummary(fms, summary);
    return 0;
}

// Works in two passes: the loop prices the entries and remembers the cheapest, then the winner is
// selected again and its motion stored, because each trial changes the current record.
void ChooseInterPartitionsFast(EncoderContext* enc, EncoderSliceContext* slice,
                               EncoderSliceContext* md, EncoderMbContext* mb, uint32_t bestIndexIn,
                               RdCost bestIn, uint32_t* bestIndex, RdCost* best, uint32_t searched,
                               uint32_t nearSkip, int8_t qp, Status* searchStatus) {
    SliceModeDecision& d = md->md;
    FastMotionSearchContext* fms = d.fastMotionSearch;
    const bool b = IsBSlice(mb->sliceType);
    *bestIndex = bestIndexIn;
    *best = bestIn;
    if (b && nearSkip) return;
    MbCandidate* arr = b ? d.bCandidates : d.pCandidates;
    const auto count = static_cast<uint32_t>(b ? d.bCount : d.pCount);
    const uint32_t start = d.currentFirstSearchedIndex;
    if (start >= count) return;
    // A P walk starts afresh, so its first entry priced below 0xFFFFFFFF takes the lead. A B walk
    // has to beat the incoming direct or skip result.
    uint32_t runIndex = b ? bestIndexIn : start;
    uint32_t runCost = b ? bestIn.cost : 0xFFFFFFFFu;
    if (!searched) {
        // The set-up clears the direct summary ChooseInterMode left: it is carried over.
        uint32_t mv[4][2], ref[4][2], cost[4];
        uint8_t code[4];
        std::memcpy(mv, fms->directMv, sizeof mv);
        std::memcpy(ref, fms->directRef, sizeof ref);
        std::memcpy(cost, fms->directCost, sizeof cost);
        std::memcpy(code, fms->directPredCode, sizeof code);
        const uint8_t ready = fms->directReady;
        const Status st = SetupFastMotionSearch(
            fms, mb, enc->mvRangeLimit, static_cast<uint32_t>(slice->header.first_mb_in_slice),
            MotionLambda(qp), nullptr, &mb->picture->complexity, enc->fastSearchParamA,
            enc->fastSearchParamB, enc->fastSearchParamC);
        if (st != Status::kOk) {
            *searchStatus = st;
            return;
        }
        if (b) {
            std::memcpy(fms->directMv, mv, sizeof mv);
            std::memcpy(fms->directRef, ref, sizeof ref);
            std::memcpy(fms->directCost, cost, sizeof cost);
            std::memcpy(fms->directPredCode, code, sizeof code);
            fms->directReady = ready;
        }
    }
    for (uint32_t i = start; i < count; ++i) {
        MbCandidate* c = arr + i;
        SelectMbCandidate(c, mb);
        ResetMbContextRecord(mb->cabac, mb->curRecord);
        const uint32_t t = c->info.mbType;
        if (!b) {
            const uint32_t shape = PShape(t);
            // The early search of ChooseInterMode already covered 16x16, so only its list choice
            // is scored. A near skip does without even that.
            if (shape == 0 && searched) {
                if (!nearSkip) ScorePartitionListChoice(fms);
            } else {
                MotionSearchSubPartitions(fms);
            }
            const uint32_t cost = fms->typeCost[shape];
            // A near skip settles on the first searched entry without looking at smaller
            // partitions.
            if (nearSkip) {
                runIndex = i;
                runCost = cost;
                break;
            }
            if (cost < runCost) {
                runIndex = i;
                runCost = cost;
            } else if (d.pFirst8x8 && shape == 3 && MvPairCostWithin(fms, runCost, cost)) {
                // An 8x8 entry that did not beat the running best ends the walk when the vector
                // costs pass this check.
                break;
            }
        } else {
            MotionSearchSubPartitions(fms);
            const uint32_t shape = BShape(t);
            // Several B types share a shape, and only the type the search picked for that shape is
            // priced. The shape test must come first, since direct's 6 would index past the four
            // shapes.
            if (shape > 3 || t != fms->bMbType[shape]) continue;
            const uint32_t cost = fms->typeCost[shape];
            if (cost < runCost) {
                runIndex = i;
                runCost = cost;
            } else if (d.bStop8x8 && shape == 3) {
                break;
            }
        }
    }
    // Direct needs no partition search or vector differences, so only its cost is reported.
    if (b && runIndex == d.bDirectIndex) {
        *bestIndex = runIndex;
        best->cost = runCost;
        return;
    }
    if (runIndex == kNoCandidate) return;
    MbCandidate* w = arr + runIndex;
    SelectMbCandidate(w, mb);
    uint32_t cost = runCost;
    // The near skip of a P slice is coded as one partition with reference 0 and the predicted
    // vector itself, with no refinement.
    if (nearSkip && !b) {
        PartitionRecord& r = mb->curRecord->motion[0];
        r.refIdxL0 = r.refIdxL1 = kRefIdxUnused;
        r.mvL0[0] = r.mvL0[1] = r.mvL1[0] = r.mvL1[1] = 0;
        const uint32_t p = fms->predictor[0];
        const int16_t vec[4] = {static_cast<int16_t>(VectorX(p)), static_cast<int16_t>(VectorY(p)),
                                0, 0};
        mb->predState->parts[0].refIdxL0 = 0;
        // The same vector is passed for both arguments, so the stored difference is zero.
        StoreMvDifferences(0, vec, vec, mb);
        StorePartitionMotion(mb, p, 0, kPredL0, 0, 0, 0);
    } else {
        // Runs again for the winner because later trials have replaced its motion. The cost is
        // read afterwards so that it matches the motion being stored.
        MotionSearchPartition(fms);
        const uint32_t t = w->info.mbType;
        cost = fms->typeCost[b ? BShape(t) : PShape(t)];
    }
    (void)SetupCandidatePartitions(fms);
    *bestIndex = runIndex;
    // Only the cost field is replaced; the other fields keep the values that came in with bestIn.
    best->cost = cost;
}

// Relies on the summaries of earlier macroblocks, so it gives a useful answer only after the
// current macroblock's own motion has been recorded. Whenever data is absent it answers 1 and the
// intra stage runs.
uint32_t FastIntraGate(EncoderMbContext* mb, uint8_t mode3, uint32_t isP) {
    const MbStats& st = mb->picture->mbStats;
    if (mode3 && st.blockVariance8x8 && mb->mbAddr < st.count) {
        const uint32_t* t = st.blockVariance8x8 + 4 * size_t{mb->mbAddr};
        if (t[0] < 3 || t[1] < 3 || t[2] < 3 || t[3] < 3) return 1;
    }
    const FastMbMotionSummary* field = mb->fastLinks.current;
    const MbAnalysisRecords& rec = mb->picture->mbAnalysis;
    const uint32_t total = mb->widthMbs * (mb->picture->pictureBuffer.alignedHeight / 16);
    if (!field || mb->mbAddr >= total) return 1;
    const FastMbMotionSummary& cur = field[mb->mbAddr];
    // A prediction code of 0 means no motion was recorded, so there is nothing to compare.
    if (cur.predCode == 0) return 1;
    // Signed 64-bit addresses let a neighbour above the first row come out negative and be
    // rejected below. In a picture 10 macroblocks wide, address 25 has neighbours 24, 15, 16 and
    // 14.
    const int64_t w = mb->widthMbs, a = mb->mbAddr;
    const struct {
        const MacroblockContextRecord* nb;
        int64_t addr;
    } nbs[4] = {{mb->nb.left, a - 1},
                {mb->nb.top, a - w},
                {mb->nb.topRight, a - w + 1},
                {mb->nb.topLeft, a - w - 1}};
    for (const auto& n : nbs) {
        if (!n.nb || n.addr < 0 || n.addr >= total) continue;
        const auto u = static_cast<uint32_t>(n.addr);
        // A summary may exist for a macroblock that was finally coded as intra, so the recorded
        // mode decides whether its motion counts.
        if (!rec.modes || u >= rec.mbCount || !rec.modes[u].isInter) continue;
        const FastMbMotionSummary& o = field[u];
        if (o.predCode == 0) continue;
        // P slices have only list 0 to compare.
        for (uint32_t l = 0; l < (isP ? 1u : 2u); ++l) {
            const uint8_t cr = l ? cur.refL1 : cur.refL0, nr = l ? o.refL1 : o.refL0;
            // Motion is compared only where both macroblocks use reference 0 in this list.
            if (cr != 0 || nr != 0) continue;
            const uint32_t cm = l ? cur.mvL1 : cur.mvL0, nm = l ? o.mvL1 : o.mvL0;
            if (std::abs(VectorX(cm) - VectorX(nm)) >= 16 ||
                std::abs(VectorY(cm) - VectorY(nm)) >= 16)
                continue;
            const auto cc = static_cast<int32_t>(l ? cur.costL1 : cur.costL0);
            const auto nc = static_cast<int32_t>(l ? o.costL1 : o.costL0);
            const int64_t diff = std::abs(int64_t{nc} - cc);
            // The extra 1 avoids division by zero. With a current cost of 1000, a neighbour at
            // 1450 gives 45000 / 1001 = 44 and skips the intra stage, while 1451 gives 45 and does
            // not.
            if (diff * 100 / (int64_t{cc} + 1) < 45) return 0;
        }
    }
    return 1;
}

}  // namespace zx
