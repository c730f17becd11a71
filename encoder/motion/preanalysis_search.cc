/*
 * Finds a 16x16 motion result for a macroblock by comparing SADs at whole-sample positions. Once
 * position, reference lists and source block are in the job, EvaluatePredictorCandidates fills one
 * seed record per list, SearchMacroblockMotion runs the grid search from those seeds and writes
 * the record, and SelectReferenceIndex may move its entry 0 to a further reference. Finished
 * records of the same picture supply the neighbour candidates, so left and upper macroblocks must
 * come first to contribute. Records hold quarter-sample vectors, the search state whole samples.
 */
#include "encoder/motion/preanalysis_search.h"

#include <cstdlib>
#include <cstring>

#include "base/half_pel_cache.h"
#include "encoder/motion/analysis_records.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/motion/mv_word.h"
#include "encoder/motion/sad.h"

namespace zx {

namespace {

using mv_word::Pack;
using mv_word::X;
using mv_word::Y;

uint8_t& RefOf(MotionResultEntry& e, uint32_t l) { return l ? e.refIdxL1 : e.refIdxL0; }
uint8_t RefOf(const MotionResultEntry& e, uint32_t l) { return l ? e.refIdxL1 : e.refIdxL0; }
uint32_t& MvOf(MotionResultEntry& e, uint32_t l) { return l ? e.mvL1 : e.mvL0; }
uint32_t MvOf(const MotionResultEntry& e, uint32_t l) { return l ? e.mvL1 : e.mvL0; }

// A 16x16 entry at offsets 0 predicting from reference 0 of list l only.
MotionResultEntry SingleListEntry(uint32_t l, uint32_t mv, int32_t cost) {
    // Value initialisation sets both reference indexes to 0, which would mean reference 0 in both
    // lists; the other list must therefore be marked unused explicitly, or PredictAndCostCandidate
    // would average two predictions.
    MotionResultEntry e{};
    e.cost = cost;
    e.sizeCode = kPreAnalysisSize16x16;
    MvOf(e, l) = mv;
    RefOf(e, l) = 0;
    RefOf(e, 1 - l) = kRefIdxUnused;
    return e;
}

// The SAD of the 16x16 prediction at a quarter-sample vector against the block copy.
uint32_t SadAt(PartitionSearchJob* job, Picture* ref, uint32_t mv) {
    alignas(16) uint8_t pred[256];
    PredictLumaBlockBlocked(ref, &mv, static_cast<int32_t>(job->mbX),
                            static_cast<int32_t>(job->mbY), 0, 0, kPreAnalysisSize16x16, pred);
    return Sad16x16(job->blockPtr, pred);
}

uint32_t MotionCost(const PartitionSearchParams* p, int32_t x, int32_t y, int32_t sx, int32_t sy) {
    // Vectors are whole samples, so the differences are scaled by 4 to quarter-sample units.
    // lambda16 has 16 fraction bits: 10 bits at 0x20000 cost (10 x 131072) >> 16 = 20.
    const uint32_t bits =
        MvBitCost(4 * x - 4 * sx) + MvBitCost(4 * y - 4 * sy) + RefIdxBitCostTable[1];
    return (bits * p->lambda16) >> 16;
}

bool InsideWindow(const PartitionSearchParams* p, const PartitionSearchState* s, int32_t x,
                  int32_t y) {
    // The range is counted from vector 0, not from the start point. The block may lie wholly
    // outside by one macroblock: with left 48 and width16 64, x = 16 gives px = 64, which is still
    // accepted, and 17 is not.
    const auto r = static_cast<int32_t>(p->searchRange);
    if (std::abs(x) > r || std::abs(y) > r) return false;
    const int32_t px = s->left + x, py = s->top + y;
    return px >= -16 && px <= s->width16 && py >= -16 && py <= s->height16;
}

void VisitOnly(PartitionSearchState* s, uint32_t slot) {
    for (uint32_t& v : s->visited) v = 0;
    s->visited[slot] = 1;
}

// Entry index of a neighbour's record used as candidate, by neighbour (A, B, C, D) and its
// partition count 1, 2 or 4; -1 for any other count.
int32_t NeighbourEntry(int neighbour, uint32_t count) {
    // Columns are the counts 1, 2 and 4. The count does not tell a horizontal from a vertical
    // split, so two-part records use one fixed entry per neighbour. With four entries in raster
    // order the picks touch the current macroblock: 1 for left, 2 for above and above-right, 3 for
    // above-left.
    static constexpr int8_t kEntries[4][3] = {{0, 1, 1}, {0, 1, 2}, {0, 0, 2}, {0, 1, 3}};
    switch (count) {
        case 1:
            return kEntries[neighbour][0];
        case 2:
            return kEntries[neighbour][1];
        case 4:
            return kEntries[neighbour][2];
        default:
            return -1;
    }
}

// The list's search result as a one-entry record.
void FillWorkingRecord(uint32_t l, const PartitionSearchState& s, MotionResultRecord* r) {
    ResetMotionResultRecord(r);
    r->cost = s.bestTotal;
    r->sad = s.bestSad;
    r->motionCost = s.bestMotionCost;
    r->partitionCount = 1;
    // bestMv is in whole samples and entries hold quarter samples: (3, -2) is stored as (12, -8).
    // The total includes the motion cost, unlike the plain SADs in the seeds.
    r->entries[0] = SingleListEntry(l, Pack(4 * s.bestMv[0], 4 * s.bestMv[1]), s.bestTotal);
}

}  // namespace

void ResetPartitionSearchParams(PartitionSearchParams* p) {
    p->resultCostBound = kNoMotionResult;
    p->list0On = p->list1On = p->biOn = 0;
    p->searchRange = 0;
}

void SetSearchListParams(uint32_t list, Picture* const* refs, uint32_t on, uint32_t count,
                         PartitionSearchJob* job) {
    const uint32_t l = list ? 1 : 0;
    job->refs[l] = refs;
    job->listOn[l] = on;
    job->refCount[l] = count;
}

void SetSearchMbPosition(uint32_t mbX, uint32_t mbY, uint32_t mbAddr, PartitionSearchJob* job) {
    // All three must describe the same macroblock: the edge tests use mbX and mbY, the neighbour
    // and co-located lookups use mbAddr.
    job->mbX = mbX;
    job->mbY = mbY;
    job->mbAddr = mbAddr;
}

void LoadPartitionSearchSource(const uint8_t* source, uint32_t stride, Picture* picture,
                               PartitionSearchJob* job) {
    job->picture = picture;
    job->source = source;
    job->sourceStride = stride;
    // Packs the block into 16-byte rows for Sad16x16; the source pointer is kept as well because
    // PredictAndCostCandidate reads partitions straight from the picture with its stride.
    for (int r = 0; r < 16; ++r)
        std::memcpy(job->block + 16 * r, source + ptrdiff_t{r} * stride, 16);
    job->blockPtr = job->block;
}

int32_t PredictAndCostCandidate(PartitionSearchJob* job, const MotionResultEntry* e) {
    const bool bi = e->refIdxL0 != kRefIdxUnused && e->refIdxL1 != kRefIdxUnused;
    const uint32_t first = !bi && e->refIdxL1 != kRefIdxUnused ? 1 : 0;
    const auto mbX = static_cast<int32_t>(job->mbX), mbY = static_cast<int32_t>(job->mbY);
    const auto offX = static_cast<int32_t>(e->x), offY = static_cast<int32_t>(e->y);
    alignas(16) uint8_t p[256];
    uint32_t mv = MvOf(*e, first);
    PredictLumaBlockBlocked(job->refs[first][RefOf(*e, first)], &mv, mbX, mbY, offX, offY,
                            e->sizeCode, p);
    if (bi) {
        alignas(16) uint8_t q[256];
        uint32_t mv1 = e->mvL1;
        PredictLumaBlockBlocked(job->refs[1][e->refIdxL1], &mv1, mbX, mbY, offX, offY, e->sizeCode,
                                q);
        AverageBlocks16(p, p, q, e->sizeCode);
    }
    const uint8_t* src = job->source + e->x + ptrdiff_t{e->y} * job->sourceStride;
    return static_cast<int32_t>(SadMvCostC(src, job->sourceStride, p, e->sizeCode));
}

void CostRecordPartitions(PartitionSearchJob* job, MotionResultRecord* record) {
    record->cost = 0;
    const uint32_t n = record->partitionCount < 16 ? record->partitionCount : 16;
    for (uint32_t i = 0; i < n; ++i) {
        record->entries[i].cost = PredictAndCostCandidate(job, &record->entries[i]);
        record->cost += record->entries[i].cost;
    }
}

void EvaluatePredictorCandidates(const PartitionSearchParams* p, PartitionSearchJob* job,
                                 MotionResultRecord* seed0, MotionResultRecord* seed1,
                                 int32_t first, int32_t end) {
    const MotionResultArray& results = job->picture->motionResults;
    const int32_t w = results.mbWidth;
    const auto a = static_cast<int32_t>(job->mbAddr);
    const bool left = job->mbX > 0, top = job->mbY > 0;
    const bool right = static_cast<int32_t>(job->mbX) < w - 1;
    // Left, above, above-right, above-left. Addresses alone do not show a row change: with w = 10
    // and a = 20, a - 1 = 19 is the last macroblock of the row above, hence the edge flags.
    const int32_t addr[4] = {a - 1, a - w, a - w + 1, a - w - 1};
    const bool edge[4] = {left, top, top && right, top && left};
    MotionResultRecord* seeds[2] = {seed0, seed1};
    const uint32_t on[2] = {p->list0On, p->list1On};
    for (uint32_t l = 0; l < 2; ++l) {
        if (!on[l]) continue;
        MotionResultEntry best = SingleListEntry(l, 0, 0);
        // Vector 0 is costed without conditions, so the seed has a cost even when no neighbour
        // qualifies. Later candidates replace it when strictly cheaper, so ties keep the earlier
        // one.
        best.cost = PredictAndCostCandidate(job, &best);
        for (int n = 0; n < 4; ++n) {
            if (!edge[n] || addr[n] < first || addr[n] >= end) continue;
            const MotionResultRecord& r = results.records[addr[n]];
            if (r.cost >= p->resultCostBound) continue;
            const int32_t i = NeighbourEntry(n, r.partitionCount);
            if (i < 0 || RefOf(r.entries[i], l) == kRefIdxUnused) continue;
            // The neighbour's vector is taken over whatever its reference index was; the candidate
            // itself refers to reference 0, unscaled.
            MotionResultEntry c = SingleListEntry(l, MvOf(r.entries[i], l), 0);
            c.cost = PredictAndCostCandidate(job, &c);
            if (c.cost < best.cost) best = c;
        }
        ResetMotionResultRecord(seeds[l]);
        seeds[l]->partitionCount = 1;
        seeds[l]->cost = best.cost;
        seeds[l]->entries[0] = best;
    }
    if (!p->list1On) ResetMotionResultRecord(seed1);
    if (!p->biOn) return;
    // biOn requires both lists to be on: the candidates below are predicted from reference 0 of
    // each list and compared with both seeds.
    const MotionResultArray& col = job->refs[1][0]->motionResults;
    if (!col.valid || !col.records || a < 0 || int64_t{a} >= int64_t{col.mbWidth} * col.mbHeight)
        return;
    const MotionResultRecord& c = col.records[a];
    if (c.cost >= p->resultCostBound || c.partitionCount == 0) return;
    const uint32_t n = c.partitionCount < 16 ? c.partitionCount : 16;
    for (uint32_t i = 0; i < n; ++i) {
        const MotionResultEntry& e = c.entries[i];
        if (e.refIdxL0 == kRefIdxUnused) continue;
        // Half the co-located vector, truncated, then rounded down to whole samples.
        const int32_t hx = X(e.mvL0) / 2, hy = Y(e.mvL0) / 2;
        // The mask rounds toward minus infinity, so the two vectors are not exact mirrors: a
        // component of 22 gives hx = 11, then 8 for list 0 and -12 for list 1.
        const uint32_t mvs[2] = {Pack(hx & ~3, hy & ~3), Pack(-hx & ~3, -hy & ~3)};
        for (uint32_t l = 0; l < 2; ++l) {
            MotionResultEntry cand = SingleListEntry(l, mvs[l], 0);
            cand.cost = PredictAndCostCandidate(job, &cand);
            if (cand.cost < seeds[l]->cost) {
                seeds[l]->entries[0] = cand;
                seeds[l]->cost = cand.cost;
            }
        }
    }
}

uint32_t LoadSeedMotionVector(const MotionResultRecord* seed, uint32_t list, uint32_t i,
                              PartitionSearchState*) {
    const MotionResultEntry& e = seed->entries[i & 15];
    return RefOf(e, list) == kRefIdxUnused ? 0 : MvOf(e, list);
}

void StartListSearch(const PartitionSearchParams* p, PartitionSearchJob* job, uint32_t list,
                     const MotionResultRecord* seed, PartitionSearchState* s) {
    *s = PartitionSearchState{};
    // Every picture of a sequence has the same size; the searched list's reference gives it
    // (the first list-0 reference where list 0 is on).
    Picture* sizeRef = job->refs[0] ? job->refs[0][0] : job->refs[list][0];
    s->width16 = static_cast<int32_t>(sizeRef->pictureBuffer.alignedWidth);
    s->height16 = static_cast<int32_t>(sizeRef->pictureBuffer.alignedHeight);
    s->mbX = job->mbX;
    s->mbY = job->mbY;
    s->left = 16 * static_cast<int32_t>(job->mbX);
    s->top = 16 * static_cast<int32_t>(job->mbY);
    s->reference = job->refs[list][0];
    s->slotLimit = 128;
    s->step = 2;
    const uint32_t s0 = SadAt(job, s->reference, 0);
    const uint32_t q = LoadSeedMotionVector(seed, list, 0, s);
    // The shift rounds toward minus infinity (-3 becomes -1). The SAD below is taken at q itself,
    // so it matches the start point when q is a multiple of 4, as the vectors stored by this
    // search are.
    const int32_t ix = X(q) >> 2, iy = Y(q) >> 2;
    int32_t sx = 0, sy = 0;
    uint32_t startSad = s0;
    if ((ix != 0 || iy != 0) && InsideWindow(p, s, ix, iy)) {
        const uint32_t s1 = SadAt(job, s->reference, q);
        if (s1 < s0) {
            sx = ix;
            sy = iy;
            startSad = s1;
        }
    }
    s->startMv[0] = s->bestMv[0] = s->centre[0] = static_cast<int16_t>(sx);
    s->startMv[1] = s->bestMv[1] = s->centre[1] = static_cast<int16_t>(sy);
    s->bestTotal = static_cast<int32_t>(startSad);
    s->bestSad = startSad;
    // The start point is charged no motion cost, so another point has to beat its SAD by more than
    // that point's own vector and reference bits.
    s->bestMotionCost = 0;
    if (startSad == 0) {
        s->done = 1;
        return;
    }
    // A poor start on a large range begins coarse and runs steps 8, 4, 2, 1; a SAD of 1200 is
    // about 4.7 for each of the 256 samples. Otherwise steps 2 and 1 are run.
    s->step = p->searchRange >= 8 && startSad > 1200 ? 8 : 2;
    VisitOnly(s, 4);
    s->gridIndex = 0;
    s->slotCounter = 1;
}

void EvaluateSearchPoint(const PartitionSearchParams* p, PartitionSearchJob* job,
                         PartitionSearchState* s) {
    const uint32_t k = s->gridIndex;
    if (k > 8 || s->visited[k]) return;
    // Slot k maps row by row to offsets -1..1: slot 5 is (1, 0), so step 8 around centre (4, 0)
    // measures (12, 0). A point outside the window returns without being measured or marked.
    const int32_t i = static_cast<int32_t>(k % 3) - 1, j = static_cast<int32_t>(k / 3) - 1;
    const int32_t x = s->centre[0] + s->step * i, y = s->centre[1] + s->step * j;
    if (!InsideWindow(p, s, x, y)) return;
    const uint32_t sad = SadAt(job, s->reference, Pack(4 * x, 4 * y));
    s->visited[k] = 1;
    // Priced against the start point, not the moving centre, so totals from different grids stay
    // comparable.
    const uint32_t mc = MotionCost(p, x, y, s->startMv[0], s->startMv[1]);
    const auto total = static_cast<int32_t>(sad + mc);
    if (total < s->bestTotal) {
        s->bestTotal = total;
        s->bestSad = sad;
        s->bestMotionCost = mc;
        s->bestMv[0] = static_cast<int16_t>(x);
        s->bestMv[1] = static_cast<int16_t>(y);
        s->bestGrid[0] = i;
        s->bestGrid[1] = j;
    }
    if (total <= 0) s->done = 1;
}

void RunListSearch(const PartitionSearchParams* p, PartitionSearchJob* job, uint32_t list,
                   const MotionResultRecord* seed, PartitionSearchState* s) {
    StartListSearch(p, job, list, seed, s);
    if (s->done) return;
    for (;;) {
        EvaluateSearchPoint(p, job, s);
        // The counter starts at 1 and rises once per slot, skipped ones included, so with a limit
        // of 128 at most 127 slots are taken: fourteen full grids and one slot.
        if (s->done || s->slotCounter == s->slotLimit - 1) break;
        if (s->gridIndex == 8) {
            if (s->step == 1) break;
            if (s->bestMv[0] == s->centre[0] && s->bestMv[1] == s->centre[1]) {
                s->step /= 2;
                VisitOnly(s, 4);
            } else {
                // The next grid around the moved best: only its column and row of the move
                // hold points the previous grid did not cover.
                s->centre[0] = s->bestMv[0];
                s->centre[1] = s->bestMv[1];
                for (uint32_t slot = 0; slot < 9; ++slot) {
                    const int32_t i = static_cast<int32_t>(slot % 3) - 1;
                    const int32_t j = static_cast<int32_t>(slot / 3) - 1;
                    // Moving by (1, 0) marks slots 0, 1, 6 and 7; moving by (1, 1) marks 0, 1, 3
                    // and 4. A point that is measured twice changes nothing, since
                    // EvaluateSearchPoint needs a strictly lower total.
                    s->visited[slot] = i != s->bestGrid[0] && j != s->bestGrid[1] ? 1 : 0;
                }
            }
            s->gridIndex = 0;
        } else {
            ++s->gridIndex;
        }
        ++s->slotCounter;
    }
}

uint32_t PreAnalysisListChoice(int32_t c0, int32_t c1) {
    if (c0 > (12 * c1) / 10) return 1;
    if (c1 > (12 * c0) / 10) return 0;
    return 2;
}

uint32_t PreAnalysisPairChoice(int32_t c0, int32_t c1, int32_t b) {
    // The cheaper list loses when it exceeds 1.2 times the pair's SAD. With c0 = 130 and c1 = 140,
    // b = 100 keeps the pair (130 > 120) and b = 110 keeps list 0 (130 > 132 fails). Equal totals
    // put list 1 against the pair.
    if (c0 < c1) return c0 > (12 * b) / 10 ? 2 : 0;
    return c1 > (12 * b) / 10 ? 2 : 1;
}

void SearchMacroblockMotion(const PartitionSearchParams* p, PartitionSearchJob* job,
                            const MotionResultRecord* seed0, const MotionResultRecord* seed1,
                            MotionResultRecord* record) {
    bool search[2] = {p->list0On != 0, p->list1On != 0};
    if (p->biOn) {
        // 64-bit arithmetic lets a cost near the int32_t limit be doubled. For costs of 0 or more
        // the two tests cannot both hold, so they never rule out both lists.
        const int64_t c0 = seed0->cost, c1 = seed1->cost;
        if (c0 > 2 * c1) search[0] = false;
        if (c1 > 2 * c0) search[1] = false;
    }
    const MotionResultRecord* seeds[2] = {seed0, seed1};
    MotionResultRecord work[2];
    for (uint32_t l = 0; l < 2; ++l) {
        if (!search[l]) continue;
        PartitionSearchState s;
        RunListSearch(p, job, l, seeds[l], &s);
        FillWorkingRecord(l, s, &work[l]);
    }
    if (!search[0] && !search[1]) return;
    if (!search[0] || !search[1]) {
        CopyMotionResultRecord(1, &work[search[0] ? 0 : 1], record);
        return;
    }
    const int32_t c0 = work[0].cost, c1 = work[1].cost;
    const uint32_t choice = PreAnalysisListChoice(c0, c1);
    if (choice != 2) {
        CopyMotionResultRecord(1, &work[choice], record);
        return;
    }
    MotionResultEntry pair = work[0].entries[0];
    pair.mvL1 = work[1].entries[0].mvL1;
    pair.refIdxL0 = 0;
    pair.refIdxL1 = 0;
    record->partitionCount = 1;
    record->entries[0] = pair;
    // The pair is built in the record itself and costed as a plain SAD, with no vector bits; a
    // single list that wins afterwards overwrites it by the copy.
    CostRecordPartitions(job, record);
    record->sad = static_cast<uint32_t>(record->cost);
    const uint32_t kept = PreAnalysisPairChoice(c0, c1, record->cost);
    if (kept != 2) CopyMotionResultRecord(1, &work[kept], record);
}

void SelectReferenceIndex(MotionResultRecord* record, const PartitionSearchParams* p,
                          PartitionSearchJob* job, const MotionResultRecord* seed0,
                          const MotionResultRecord* seed1, const RefListBlock* lists) {
    const uint32_t on[2] = {p->list0On, p->list1On};
    const MotionResultRecord* seeds[2] = {seed0, seed1};
    for (uint32_t l = 0; l < 2; ++l) {
        int32_t count = l ? lists->size1 : lists->size0;
        if (!on[l] || count <= 1) continue;
        if (count > kRefListEntries) count = kRefListEntries;
        Picture* const* refs = l ? lists->list1 : lists->list0;
        // The seed's vector serves as predictor: vector 0 differs from it by -pv, so a long seed
        // vector makes the zero vector dearer.
        const uint32_t pv = MvOf(seeds[l]->entries[0], l);
        const uint32_t m = MvBitCost(-X(pv)) + MvBitCost(-Y(pv));
        auto best = static_cast<uint32_t>(record->cost);
        for (int32_t r = 1; r < count; ++r) {
            Picture* ref = refs[r];
            if (!ref ||
                EnsureHalfPelCacheCreated(ref->pictureBuffer.halfPelCache[0]) != Status::kOk)
                continue;
            alignas(16) uint8_t pred[256];
            const uint32_t zero = 0;
            PredictLumaBlockPlanarSse2(ref, &zero, static_cast<int32_t>(job->mbX),
                                       static_cast<int32_t>(job->mbY), 0, 0, kPreAnalysisSize16x16,
                                       pred);
            const uint32_t cost =
                Sad16x16(job->blockPtr, pred) +
                (((RefIdxBitCostTable[static_cast<size_t>(r)] + m) * p->lambda16) >> 16);
            if (cost < best) {
                best = cost;
                RefOf(record->entries[0], l) = static_cast<uint8_t>(r);
                MvOf(record->entries[0], l) = 0;
                if (static_cast<uint32_t>(r) > job->largestRef[l])
                    job->largestRef[l] = static_cast<uint32_t>(r);
            }
        }
    }
}

}  // namespace zx
