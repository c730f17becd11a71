/*
 * Chooses a macroblock's inter mode by rate-distortion cost. TrySkipAndDirect empties the
 * prediction cache, prices B_Direct_16x16 and skip, and returns a best and an alternative.
 * ChooseInterModeRd starts from a choice like that, searches the other candidates, narrows them to
 * a shortlist and codes the survivors in trial. Both work on the slice's SliceModeDecision, whose
 * residual cache lets candidates share predictions and distortions. SelectMbCandidate makes a
 * candidate the macroblock's current one and has to come before any step that reads the current
 * record or info.
 */
#include "encoder/mb/inter_decision.h"

#include <cmath>

#include "base/partition_setup.h"
#include "base/syntax_records.h"
#include "bitstream/cabac_writer.h"
#include "encoder/encoder_context.h"
#include "encoder/mb/mb_coding.h"
#include "encoder/mb/mb_encoder.h"
#include "encoder/mb/mb_pixels.h"
#include "encoder/mb/rd_cost.h"
#include "encoder/motion/mv_pred_enc.h"
#include "encoder/motion/point_search.h"
#include "encoder/motion/ring_search.h"
#include "encoder/pred/planar_pred.h"

namespace zx {

namespace {

// Marks both an unused slot and a cost that could not be found. As the largest value it loses
// every comparison.
constexpr uint32_t kEmpty = 0xFFFFFFFFu;

// Shape (0 16x16, 1 16x8, 2 8x16, 3 8x8, 6 direct) and the prediction codes of partitions 0
// and 1 of each B mb_type.
struct BTypeInfo {
    // Prediction codes 4, 5 and 6 mean list 0, list 1 and both lists. A pred1 of 0 means there is
    // no second partition.
    uint8_t shape, pred0, pred1;
};
// Indexed by mb_type, so the order is fixed by H.264: entry 12, {1, 4, 6}, is a 16x8 with list 0
// above and both lists below.
constexpr BTypeInfo kBTypes[23] = {{6, 3, 0}, {0, 4, 0}, {0, 5, 0}, {0, 6, 0}, {1, 4, 4}, {2, 4, 4},
                                   {1, 5, 5}, {2, 5, 5}, {1, 4, 5}, {2, 4, 5}, {1, 5, 4}, {2, 5, 4},
                                   {1, 4, 6}, {2, 4, 6}, {1, 5, 6}, {2, 5, 6}, {1, 6, 4}, {2, 6, 4},
                                   {1, 6, 5}, {2, 6, 5}, {1, 6, 6}, {2, 6, 6}, {3, 0, 0}};

// The CAVLC B pruning flags and costs by (shape 0..2, prediction 4..6, partition 0..1).
struct BPruning {
    // A flag of 1 means the prediction may still be tried for that shape and partition. Once
    // cleared it stays cleared, apart from the two-list flags, which types 3, 20 and 21 work out
    // anew.
    uint8_t flag[3][3][2];
    uint32_t cost[3][3][2];
    // Everything starts allowed with unknown cost, so a type is barred only by results already
    // gathered for this macroblock.
    BPruning() {
        for (auto& a : flag)
            for (auto& b : a) b[0] = b[1] = 1;
        for (auto& a : cost)
            for (auto& b : a) b[0] = b[1] = kEmpty;
    }
    // Every partition must pass on its own: type 12 needs list 0 for partition 0 and both lists
    // for partition 1 of the 16x8 shape. Shapes above 2 (8x8 and direct) are never pruned.
    bool Allows(uint8_t type, uint32_t excluded) const {
        const BTypeInfo& t = kBTypes[type];
        if (t.shape > 2) return true;
        if (!flag[t.shape][t.pred0 - 4][0] || t.pred0 == excluded) return false;
        if (t.pred1 && (!flag[t.shape][t.pred1 - 4][1] || t.pred1 == excluded)) return false;
        return true;
    }
    // Learns from one searched type; c holds its cost per partition. Only types with the same
    // prediction in all their partitions teach anything, and they affect only the candidates
    // searched after them.
    void Update(uint8_t type, const uint32_t c[16]) {
        const BTypeInfo& t = kBTypes[type];
        if (t.shape > 2) return;
        const uint32_t s = t.shape;
        const auto set = [&](uint32_t p, uint32_t k, uint32_t v) {
            cost[s][p][k] = v;
            // A partition that found no cost bars this prediction for the shape.
            if (v == kEmpty) flag[s][p][k] = 0;
        };
        if (type == 1 || type == 2) {
            set(t.pred0 - 4, 0, c[0]);
        } else if (type >= 4 && type <= 7) {
            set(t.pred0 - 4, 0, c[0]);
            set(t.pred1 - 4, 1, c[1]);
            // Types 6 and 7 bring the list 1 costs to set beside the list 0 costs of types 4 and
            // 5, so the lists are compared here.
            if (type >= 6) {
                for (uint32_t k = 0; k < 2; ++k) {
                    // The 64-bit copies keep 2 * kEmpty from wrapping. With l0 = 3000 and l1 =
                    // 1400, list 0 is barred (3000 > 2800) and list 1 stays.
                    const uint64_t l0 = cost[s][0][k], l1 = cost[s][1][k];
                    flag[s][0][k] = flag[s][0][k] && l0 < 6400 && l0 <= 2 * l1;
                    flag[s][1][k] = flag[s][1][k] && l1 < 6400 && l1 <= 2 * l0;
                }
            }
        } else if (type == 3 || type == 20 || type == 21) {
            // A 16x16 partition covers twice the area of a 16x8 or 8x16 one and gets twice the
            // limit.
            const uint32_t limit = s == 0 ? 12800 : 6400;
            for (uint32_t k = 0; k < (s == 0 ? 1u : 2u); ++k) {
                cost[s][2][k] = c[k];
                const uint32_t lo = cost[s][0][k] < cost[s][1][k] ? cost[s][0][k] : cost[s][1][k];
                // Two lists survive only if each list alone does and the cheaper one costs at
                // least 1.2 times as much: a cost of 1000 needs 1200 or more. Testing the limit
                // first keeps kEmpty out of the multiplication.
                flag[s][2][k] = flag[s][0][k] && flag[s][1][k] && c[k] < limit &&
                                lo >= static_cast<uint32_t>((12ull * c[k]) / 10);
            }
        }
    }
};

// Bits of what was written since PrepareMbTrial; the writer and the coder are put back.
uint32_t MeasureAndRewind(EncoderSliceContext* md, EncoderMbContext* mb) {
    // The bits must be taken before the restore, because it puts back the very positions they are
    // measured from.
    SliceModeDecision& d = md->md;
    BitWriter* w = d.trialWriter;
    CabacEncoder* e = mb->cabac ? mb->cabacEncoder : nullptr;
    const BitWriter& s = d.savedWriter;
    // Without CABAC the count is whole bytes plus the difference in bit offset: 3 bytes on, with
    // the offset going from 6 to 1, gives 24 + 1 - 6 = 19. The unsigned sum comes out right even
    // when the offset falls.
    const uint32_t bits =
        e ? CabacEncoderBitCount(e) - d.cabacBitsAtStart
          : static_cast<uint32_t>(w->cur - s.cur) * 8 + w->bitOffset - s.bitOffset;
    w->cur = s.cur;
    w->cache = s.cache;
    w->bitOffset = s.bitOffset;
    if (e) CabacEncoderCopy(&d.savedCabac, e, w);
    return bits;
}

// The distortion of a candidate's luma (rows 16) or chroma (rows 8) part, rec against src,
// measured once per macroblock for what reconstructs the same samples: *known, the cached
// coding's (or the prediction's own), and the prediction's `part` when p is not null (a coding
// without levels reconstructs its prediction).
uint32_t PartSsd(uint32_t* known, InterResidualCache::Prediction* p,
                 uint32_t InterResidualCache::Prediction::*part, const uint8_t* src,
                 const uint8_t* rec, uint32_t rows) {
    constexpr uint32_t kUnknown = InterResidualCache::kSsdUnknown;
    // The coding's own value is looked up first, then the prediction's, which is copied so that
    // the next lookup ends here.
    if (*known != kUnknown) return *known;
    if (p && p->*part != kUnknown) return *known = p->*part;
    *known = PickNotOff(kRowsSsdPair)(src, rec, rows);
    // A caller passes p only when the coding has no levels, so what was measured is the prediction
    // and can be shared with other candidates.
    if (p) p->*part = *known;
    return *known;
}

void SetRdCost(double lambda, uint32_t bits, uint32_t distortion, RdCost* out) {
    out->bits = bits;
    out->distortion = distortion;
    out->cost = RdCombine(distortion, bits, lambda);
    out->lambda = lambda;
}

// Codes, trial-writes and prices the current inter candidate.
RdCost TrialInterCandidate(EncoderContext* enc, EncoderSliceContext* md, EncoderMbContext* mb,
                           MbCandidate* c) {
    InterResidualCache& cache = md->md.interResidual;
    // Coding comes first: the trial write needs the levels and the reconstruction is needed for
    // the distortion.
    CodeInterMbResidual(mb, c->reconLuma, c->reconChroma, &cache);
    const uint32_t bits = TrialWriteBits(md, mb);
    RdCost cost;
    // Stored distortions can be used only when both the luma and the chroma came through the
    // cache; otherwise the whole macroblock is measured again.
    if (cache.lumaUsed && cache.chromaUsed) {
        using Prediction = InterResidualCache::Prediction;
        Prediction* p = cache.predictionUsed;
        const SliceModeDecision& d = md->md;
        // A part with levels passes null for the prediction, since its reconstruction differs from
        // the prediction and must not be stored as its distortion.
        const uint32_t luma = PartSsd(&cache.lumaUsed->ssd, cache.lumaUsed->cbp ? nullptr : p,
                                      &Prediction::lumaSsd, d.sourceLuma, c->reconLuma, 16);
        const uint32_t chroma = PartSsd(&cache.chromaUsed->ssd, cache.chromaUsed->cbp ? nullptr : p,
                                        &Prediction::chromaSsd, d.sourceChroma, c->reconChroma, 8);
        SetRdCost(c->lambda, bits, luma + chroma, &cost);
    } else {
        MbSsd(c->lambda, bits, md->md.sourceLuma, md->md.sourceChroma, c->reconLuma, c->reconChroma,
              &cost);
    }
    AddComplexityPenalty(enc, c, &cost);
    return cost;
}

// The sub-macroblock rectangle limit of the Baseline and Extended levels up to 3.
bool RectangleLimitExceeded(const EncoderContext* enc, const EncoderMbContext* mb) {
    // 66 and 88 are the Baseline and Extended profile_idc values, and level_idc 30 is level 3. A
    // zero mvRangeLimit2 switches the check off.
    const int32_t profile = enc->sps.profile_idc, level = enc->sps.level_idc;
    if (!(profile == 66 || profile == 88) || enc->mvRangeLimit2 == 0 || level < 1 || level > 30)
        return false;
    const MbPredState& ps = *mb->predState;
    // Four partitions or fewer mean that no sub-macroblock is split, so there is nothing to
    // measure.
    if (ps.partCount <= 4) return false;
    const MbInfo& info = *mb->mbInfo;
    const PartitionRecord* motion = mb->curRecord->motion;
    // k is the index of the first partition of sub-macroblock b and moves on by its partition
    // count, including for unsplit ones.
    uint32_t k = 0;
    for (uint32_t b = 0; b < 4; ++b) {
        const uint32_t n = info.subCount[b];
        if (n > 1) {
            for (uint32_t l = 0; l < 2; ++l) {
                // The first partition's code stands for the whole sub-macroblock, as H.264 gives
                // all its partitions the same prediction lists.
                const uint32_t code = ps.parts[k].predCode;
                if (!(code == kPredBi || code == 4 + l)) continue;
                int32_t x0 = 1 << 30, x1 = -(1 << 30), y0 = x0, y1 = x1;
                for (uint32_t i = k; i < k + n && i < 16; ++i) {
                    const int16_t* v = l ? motion[i].mvL1 : motion[i].mvL0;
                    // Vectors are in quarter samples; the shift rounds down to whole ones, so -1
                    // becomes -1 and not 0.
                    const int32_t x = v[0] >> 2, y = v[1] >> 2;
                    x0 = x < x0 ? x : x0, x1 = x > x1 ? x : x1;
                    y0 = y < y0 ? y : y0, y1 = y > y1 ? y : y1;
                }
                // Vectors spread over 10 columns and 4 rows need 16 * 10 = 160 samples, which is
                // compared with the limit in 64 bits.
                if (int64_t{x1 - x0 + 6} * (y1 - y0 + 6) > enc->mvRangeLimit2) return true;
            }
        }
        k += n;
    }
    return false;
}

// The shortlist's candidates (its n first entries, empty ones left out) in ascending order of
// index; returns how many.
uint32_t ListedInOrder(const uint32_t index[24], uint32_t n, uint32_t out[24]) {
    // An insertion sort that drops empty slots: {7, 2, empty, 5} becomes {2, 5, 7} and returns 3.
    // Index order decides which of two equal trial costs is met first.
    uint32_t m = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t i = index[k];
        if (i == kEmpty) continue;
        uint32_t pos = m++;
        for (; pos > 0 && out[pos - 1] > i; --pos) out[pos] = out[pos - 1];
        out[pos] = i;
    }
    return m;
}

}  // namespace

// Keeps both arrays sorted by cost, always moving them together. An equal cost goes behind those
// already there: inserting 20 into {10, 20, 30} gives {10, 20, 20}, and the entry that cost 30
// drops out.
void ShortlistInsert(uint32_t index[24], uint32_t cost[24], uint32_t n, uint32_t i, uint32_t c) {
    if (c == kEmpty || n == 0) return;
    if (n > 24) n = 24;
    uint32_t pos = 0;
    while (pos < n && cost[pos] <= c) ++pos;
    // Not cheaper than any of the n entries, so the list stays as it is.
    if (pos >= n) return;
    // Runs from the end so that no entry is overwritten before it has been moved.
    for (uint32_t k = n - 1; k > pos; --k) {
        cost[k] = cost[k - 1];
        index[k] = index[k - 1];
    }
    cost[pos] = c;
    index[pos] = i;
}

// Cuts the sorted list at the first entry that lies too far above the cheapest: more than a fifth
// of its cost in reference pictures, more than a tenth in others. With a best of 1000 in a
// reference picture, 1200 stays and 1201 goes.
void ShortlistPrune(uint32_t index[24], uint32_t cost[24], uint32_t n, bool reference) {
    if (n <= 1 || cost[0] == kEmpty || cost[1] == kEmpty) return;
    if (n > 24) n = 24;
    const uint32_t f = reference ? 5 : 10;
    const uint32_t c0 = cost[0];
    uint32_t keep = n;
    // The second entry is tested apart from the rest, and when it fails only the cheapest remains.
    if (c0 < (cost[1] - c0) * f) {
        keep = 1;
    } else {
        for (uint32_t k = 2; k < n; ++k) {
            if (cost[k] != kEmpty && c0 < (cost[k] - c0) * f) {
                keep = k;
                break;
            }
        }
    }
    // Costs ascend, so everything after the first failing entry is at least as far off and is
    // cleared with it.
    for (uint32_t k = keep; k < n; ++k) {
        cost[k] = kEmpty;
        index[k] = kEmpty;
    }
}

// Direct is tried before skip, and each early return still hands back whichever of the two is
// usable. With neither, both indices stay kNoCandidate and both costs stay at the worst.
void TrySkipAndDirect(EncoderContext* enc, EncoderSliceContext*, EncoderSliceContext* md,
                      EncoderMbContext* mb, uint8_t skipOnly, uint32_t noSkip, uint32_t* bestIndex,
                      RdCost* best, uint32_t* altIndex, RdCost* alt) {
    SliceModeDecision& d = md->md;
    const bool b = IsBSlice(mb->sliceType);
    MbCandidate* arr = b ? d.bCandidates : d.pCandidates;
    const bool skipEnable = b ? d.bSkipOn : d.pSkipOn;
    *bestIndex = *altIndex = kNoCandidate;
    *best = *alt = kWorstRdCost;
    uint32_t directIndex = kNoCandidate;
    RdCost directCost = kWorstRdCost;
    // Predictions cached for the previous macroblock don't apply to this one, so the cache is
    // emptied before the first trial.
    d.interResidual.predictionCount = d.interResidual.predictionNext = 0;
    if (b && !skipOnly && d.bDirectOn && d.bDirectIndex != kNoCandidate) {
        MbCandidate* c = arr + d.bDirectIndex;
        SelectMbCandidate(c, mb);
        ResetMbContextRecord(mb->cabac, mb->curRecord);
        // The candidate's transform choice is held across the skipped set-up and put back
        // afterwards.
        const uint8_t t8 = c->info.transformSize8x8;
        (void)SetupSkippedMb(mb);
        c->info.transformSize8x8 = t8;
        // Without direct motion (a temporal co-located reference outside list 0) neither
        // B_Direct_16x16 nor B_Skip can be coded.
        if (PredictAndStoreMbMotion(mb) != Status::kOk) return;
        // The set-up was that of a skipped macroblock, so class and type are written again before
        // the residual is coded as B_Direct_16x16.
        c->info.mbClass = kMbB;
        c->info.mbType = kMbTypeBDirect16x16;
        directCost = TrialInterCandidate(enc, md, mb, c);
        // With levels in all four 8x8 luma blocks direct is accepted at once, and skip is not
        // priced.
        if ((c->info.lumaCbp & 15) == 15) {
            *bestIndex = d.bDirectIndex;
            *best = directCost;
            return;
        }
        // A direct coding without luma levels is not offered; its cost returns to the worst so
        // that it can't beat the skip below.
        if (c->info.lumaCbp != 0) directIndex = d.bDirectIndex;
        if (directIndex == kNoCandidate) directCost = kWorstRdCost;
    }
    // With skip ruled out, a direct candidate that has luma levels is the whole result and there
    // is no alternative.
    if (noSkip || !skipEnable || d.currentSkipIndex == kNoCandidate) {
        if (directIndex != kNoCandidate) {
            *bestIndex = directIndex;
            *best = directCost;
        }
        return;
    }
    MbCandidate* s = arr + d.currentSkipIndex;
    SelectMbCandidate(s, mb);
    ResetMbContextRecord(mb->cabac, mb->curRecord);
    (void)SetupSkippedMb(mb);
    if (PredictAndStoreMbMotion(mb) != Status::kOk) {
        if (directIndex != kNoCandidate) {
            *bestIndex = directIndex;
            *best = directCost;
        }
        return;
    }
    // A skipped macroblock carries no residual, so its prediction is its reconstruction.
    s->info.lumaCbp = s->info.chromaCbp = 0;
    if (mb->mvLimitOn) {
        const int16_t v = mb->curRecord->motion[0].mvL0[1];
        // At mbY 2 a vertical vector of 6 gives y0 = 32 + 1 = 33, and as 6 has a fractional part,
        // rows 33..48 must fit the fractional limits.
        const int32_t y0 = 16 * static_cast<int32_t>(mb->mbY) + (v >> 2);
        const bool frac = (v & 3) != 0;
        const int32_t lo = frac ? mb->minRowFrac : mb->minRowInt;
        const int32_t hi = frac ? mb->maxRowFrac : mb->maxRowInt;
        // A skip can't change its derived vector, so one that points outside the permitted rows is
        // given up altogether.
        if (y0 < lo || y0 + 15 > hi) {
            if (directIndex != kNoCandidate) {
                *bestIndex = directIndex;
                *best = directCost;
            }
            return;
        }
    }
    PredictInterMbCached(mb, s->reconLuma, s->reconChroma, &d.interResidual);
    if (mb->cabac) {
        const CabacWriteNeighbours nb{mb->nb.left ? &mb->nb.left->cabac : nullptr,
                                      mb->nb.top ? &mb->nb.top->cabac : nullptr,
                                      &mb->curRecord->cabac};
        CabacWriteMbSkipFlag(mb->cabacEncoder, nb, mb->sliceType, 1);
    } else {
        // Prices the whole run including this macroblock, not only its growth: a run of 2 so far
        // costs ue(3), which is 5 bits.
        WriteUe(d.trialWriter, mb->skipRun + 1);
    }
    // The skip was really written to the trial writer or the CABAC coder, so it is taken back
    // before anything else is tried.
    const uint32_t bits = MeasureAndRewind(md, mb);
    RdCost skip;
    // Both distortions live in the cached prediction itself, so a candidate that reuses it without
    // levels need not measure them again.
    if (InterResidualCache::Prediction* p = d.interResidual.predictionUsed) {
        const uint32_t luma =
            PartSsd(&p->lumaSsd, nullptr, nullptr, d.sourceLuma, s->reconLuma, 16);
        const uint32_t chroma =
            PartSsd(&p->chromaSsd, nullptr, nullptr, d.sourceChroma, s->reconChroma, 8);
        SetRdCost(s->lambda, bits, luma + chroma, &skip);
    } else {
        MbSsd(s->lambda, bits, d.sourceLuma, d.sourceChroma, s->reconLuma, s->reconChroma, &skip);
    }
    // At high lambda distortion weighs more: with lambda 200 its factor is sqrt(4) = 2, so 1 bit
    // and distortion 1000 cost 2200.
    if (d.skipPenaltyMode == 1 && s->lambda > 50.0) {
        const double v = static_cast<double>(skip.bits) * s->lambda +
                         static_cast<double>(skip.distortion) * std::sqrt(s->lambda / 50.0);
        // Held at the maximum first, because converting an out-of-range double to an unsigned
        // integer is undefined in C++.
        skip.cost = v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    }
    AddComplexityPenalty(enc, s, &skip);
    if (RdCostLess(skip, directCost)) {
        *bestIndex = d.currentSkipIndex;
        *best = skip;
        *altIndex = directIndex;
        *alt = directCost;
    } else {
        *bestIndex = directIndex;
        *best = directCost;
        *altIndex = d.currentSkipIndex;
        *alt = skip;
    }
}

// The rate-distortion choice among a macroblock's searched inter candidates, in two rounds: each
// candidate's motion search gives a cost from SADs and motion bits, and only the shortlist of the
// cheapest (rdShortlistSize, one fewer in a non-reference picture) is coded in trial for its true
// rate-distortion cost, since a trial costs far more than a search. best/alt come in holding the
// skip or direct choice and leave with the two cheapest of everything. With the quick 8x8 split,
// the full sub-partition search of P8x8/B8x8 runs only when its quick form made the final two.
void ChooseInterModeRd(EncoderContext* enc, EncoderSliceContext*, EncoderSliceContext* md,
                       EncoderMbContext* mb, uint32_t startIndex, RdCost startCost,
                       uint32_t* bestIndex, RdCost* best, uint32_t* altIndex, RdCost* alt) {
    SliceModeDecision& d = md->md;
    *bestIndex = startIndex;
    *best = startCost;
    *altIndex = kNoCandidate;
    *alt = kWorstRdCost;
    const bool b = IsBSlice(mb->sliceType);
    MbCandidate* arr = b ? d.bCandidates : d.pCandidates;
    const auto count = static_cast<uint32_t>(b ? d.bCount : d.pCount);
    const uint32_t start = d.currentFirstSearchedIndex;
    // Nothing to search: the start choice is returned as the best, without an alternative.
    if (count == 0 || start >= count) return;
    const bool ring = enc->searchMode == 4 || enc->searchMode == 5;
    MotionSearchContext* rs = d.motionSearch;
    // Search modes 4 and 5 can't work without their search context, so the start choice stands.
    if (ring && !rs) return;
    // The neighbours outside the macroblock are the same for every partition searched.
    OutsideMotion outside;
    // mb is given a pointer to a local variable, so every path past this point must reach the
    // reset at the end.
    TakeOutsideMotion(mb, &outside);
    mb->outsideMotion = &outside;
    const bool noSub8x8 = b ? d.bNoSub8x8 : d.pNoSub8x8;
    // The quick form takes the place of the full 8x8 split in round 1 only when sub-partitions are
    // permitted and the 8x8 mode is on.
    const bool quick8x8 = d.split8x8Mode == 4 && !noSub8x8 && d.current8x8On;
    const bool only16 = b ? d.b16x16Only : d.p16x16Only;
    // What the search may try for this macroblock (the 2 is carried, never read).
    uint32_t flags = 2;
    if (noSub8x8 || mb->mbInfo->transformSize8x8) flags |= kSearchNoSub8x8;
    if (b && !d.b8x8On) flags |= kSearchNoSub8x8;
    if (d.excludedPredCode == kPredBi) flags |= kSearchNoBi8x8;
    if (quick8x8) flags |= kSearchQuick8x8;
    if (only16) flags |= kSearchOnly16x16;
    MotionSearchParams params{};
    if (!ring) {
        // A candidate must be current while the search is set up, since the set-up works from mb;
        // round 1 then selects each in turn.
        SelectMbCandidate(arr, mb);
        SetupMotionSearch(&params, flags, mb, enc->searchMode, d.ringRange, d.ringStep,
                          enc->mvRangeLimit);
        ResetReferenceSearchBuffers(mb->searchL0, mb->searchL1);
    }
    const bool reference = mb->picture->usedForReference != 0;
    // A size of 4 becomes 3 in a non-reference picture, but a list of 1 is not shortened. The
    // later caps keep n within the candidates and the 24 slots.
    uint32_t n = d.rdShortlistSize > 0 ? static_cast<uint32_t>(d.rdShortlistSize) : 0;
    if (!reference && n > 1) --n;
    if (n > count) n = count;
    if (n > 24) n = 24;
    for (uint32_t k = 0; k < 24; ++k) d.shortlistIndex[k] = d.shortlistCost[k] = kEmpty;
    // Round 1: search each candidate and keep the cheapest n. Under CAVLC, B shapes whose
    // partitions already lost in a simpler shape are pruned unsearched.
    BPruning pruning;
    // Only B slices under CAVLC prune.
    const bool pruneB = b && !mb->cabac;
    uint32_t partitionCost[16];
    uint32_t filled = 0;
    for (uint32_t i = start; i < count; ++i) {
        // The full 8x8 split waits until the end and is searched only if its quick form did well.
        if (quick8x8 && i == d.current8x8Index) continue;
        MbCandidate* c = arr + i;
        SelectMbCandidate(c, mb);
        if (ring) {
            // The ring search runs once, with the first candidate, and its results serve all the
            // others, which only commit their own mode.
            if (i == start)
                MotionSearchMbRd(rs, mb, enc->mvRangeLimit, mb->picture->usedForReference,
                                 enc->usageKind, only16 ? 1 : 0, &mb->picture->complexity);
            if (i == d.current8x8QuickIndex || i == d.current8x8Index) DecideBSubMbTypes(rs, mb);
        }
        const uint8_t type = c->info.mbType;
        const bool prunable = pruneB && c->info.mbClass == kMbB && type != kMbTypeB8x8;
        if (prunable && !pruning.Allows(type, d.excludedPredCode)) continue;
        ResetMbContextRecord(mb->cabac, mb->curRecord);
        // Cleared for each candidate, because pruning reads kEmpty as a partition without a
        // result.
        for (uint32_t& pc : partitionCost) pc = kEmpty;
        const uint32_t cost = ring ? CommitInterModeRd(rs, mb, partitionCost)
                                   : DecideSubMacroblockModes(&params, partitionCost);
        // A candidate over the rectangle limit never enters the shortlist, yet its partition costs
        // still feed the pruning.
        if (!RectangleLimitExceeded(enc, mb)) {
            // Past the entries in use the shortlist is empty: an insertion shifts no further.
            ShortlistInsert(d.shortlistIndex, d.shortlistCost, filled < n ? filled + 1 : n, i,
                            cost);
            if (cost != kEmpty && filled < n) ++filled;
        }
        if (prunable) pruning.Update(type, partitionCost);
    }
    ShortlistPrune(d.shortlistIndex, d.shortlistCost, n, reference);
    uint32_t listed[24];
    const uint32_t listedCount = ListedInOrder(d.shortlistIndex, n, listed);
    // Keeps the two cheapest seen: a new best pushes the old one into second place. Ties leave the
    // earlier candidate where it is.
    const auto consider = [&](uint32_t i, const RdCost& cost) {
        if (RdCostLess(cost, *best)) {
            *altIndex = *bestIndex;
            *alt = *best;
            *bestIndex = i;
            *best = cost;
        } else if (RdCostLess(cost, *alt)) {
            *altIndex = i;
            *alt = cost;
        }
    };
    // Round 2: code the shortlist in trial, in candidate order.
    for (uint32_t k = 0; k < listedCount; ++k) {
        const uint32_t i = listed[k];
        MbCandidate* c = arr + i;
        SelectMbCandidate(c, mb);
        // The trial uses the motion that round 1 left in the candidate's own record, so no search
        // is repeated.
        consider(i, TrialInterCandidate(enc, md, mb, c));
    }
    // The full split is worth its search only when the quick form ended in the first two places,
    // first or second.
    if (quick8x8 && d.current8x8Index != kNoCandidate &&
        (*bestIndex == d.current8x8QuickIndex || *altIndex == d.current8x8QuickIndex)) {
        MbCandidate* c = arr + d.current8x8Index;
        SelectMbCandidate(c, mb);
        ResetMbContextRecord(mb->cabac, mb->curRecord);
        // With the flag cleared DecideSubMacroblockModes no longer takes the quick form; the ring
        // path refines its partitions instead.
        params.flags &= ~kSearchQuick8x8;
        uint32_t cost;
        if (ring) {
            RefineSubMbPartitionsP(rs, mb);
            cost = CommitInterModeRd(rs, mb, partitionCost);
        } else {
            cost = DecideSubMacroblockModes(&params, partitionCost);
        }
        // The full split joins as one more candidate and does not remove the quick form, which
        // keeps its place if it is cheaper.
        if (cost != kEmpty && !RectangleLimitExceeded(enc, mb))
            consider(d.current8x8Index, TrialInterCandidate(enc, md, mb, c));
    }
    // The outside motion belongs to this call and ends with it, so the pointer must not stay
    // behind in mb.
    mb->outsideMotion = nullptr;
}

}  // namespace zx
