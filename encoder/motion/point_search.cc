/*
 * Finds the motion of one macroblock partition in quarter-sample units and returns its
 * rate-distortion cost, 0xFFFFFFFF standing for no usable result. SearchPartitionMotion takes the
 * partition's geometry from the shape table, then either predicts direct motion or tries the
 * references of each list its prediction code uses. Each trial goes through a memo, a SAD table
 * filled once per reference entry, and a ring refinement around the best table point.
 * MotionSearchParams carries the current partition, list and predictor between these steps, so
 * they have to be set before the inner functions run. The reference entries keep tables, rings and
 * memo results across calls, which lets partitions of different shapes share measurements.
 */
#include "encoder/motion/point_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/half_pel_cache.h"
#include "base/motion_storage.h"
#include "base/partition_setup.h"
#include "base/rounding.h"
#include "base/simd.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/motion/mv_pred_enc.h"
#include "encoder/motion/mv_word.h"
#include "encoder/motion/point_search_impl.h"
#include "encoder/motion/sad.h"
#include "encoder/pred/planar_impl.h"
#include "encoder/ratecontrol/coarse_search.h"

namespace zx {

using namespace point_search;

namespace {

// First SAD array of each block type.
constexpr uint8_t kFirstArray[7] = {0, 1, 3, 5, 9, 17, 25};

// Top-left sample of a 4x4 block (luma4x4BlkIdx) inside the macroblock.
uint32_t BlockX(uint32_t b) { return 4 * ((b & 1) + 2 * ((b >> 2) & 1)); }
// Bit 1 picks the row inside an 8x8 quadrant and bit 3 the quadrant row: block 11 gives 4 * (1 +
// 2) = 12. The shift by 3 is not masked, so b must be below 16.
uint32_t BlockY(uint32_t b) { return 4 * (((b >> 1) & 1) + 2 * (b >> 3)); }

// Rate part of the cost: the bits of both vector differences plus a reference charge, weighted by
// lambda.
uint32_t MotionCost(const MotionSearchParams* p, uint32_t v, uint32_t predictor, uint32_t list) {
    // The reference charge is looked up by the list's reference count, not by the index tried, so
    // it is the same for each reference of a list.
    const uint32_t bits = MvBitCost(X(v) - X(predictor)) + MvBitCost(Y(v) - Y(predictor)) +
                          RefIdxBitCostTable[p->refCount[list] & 127];
    // lambda16 has 16 fraction bits: 10 bits at 0x20000 (2.0) cost 20. The product has to stay
    // below 2^32.
    return (bits * p->lambda16) >> 16;
}

// Plain distortion of the current partition at vector v, measured on a freshly built prediction.
// The buffer holds the largest partition, 16x16. Callers add the motion cost themselves.
uint32_t PartitionSad(const MotionSearchParams* p, uint32_t v) {
    alignas(16) uint8_t pred[256];
    PredictLumaBlockBlocked(p->refPicture, &v, p->mbX, p->mbY, p->offsetX, p->offsetY,
                            static_cast<uint16_t>(p->width | p->height << 8), pred);
    return Pick(kSadMvCostPair)(p->partSource, p->sourceStride, pred,
                                static_cast<uint16_t>(p->width | p->height << 8));
}

// The SAD array index of the partition being searched.
uint32_t ArrayIndex(const MotionSearchParams* p) {
    // The arrays of one block type lie side by side, so type 4 (8x4) with shapeIndex 3 reads array
    // 9 + 3 = 12.
    return kFirstArray[p->blockType] + p->shapeIndex;
}

// Fills blockType and shapeIndex of partition `part` from the candidate's class and mb_type.
void ClassifyPartition(MotionSearchParams* p, uint32_t part, uint32_t w, uint32_t h,
                       uint32_t firstBlock) {
    // The type is decided first from class and mb_type, then narrowed by size for 8x8 layouts. The
    // index within the type comes last because it depends on the final type.
    const MbInfo& info = *p->mbContext->mbInfo;
    const MbPredState& ps = *p->mbContext->predState;
    uint8_t t;
    if (info.mbClass == kMbP || info.mbClass == kMbPSkip) {
        static constexpr uint8_t kP[5] = {0, 1, 2, 3, 3};
        t = info.mbType < 5 ? kP[info.mbType] : 0;
    } else if (info.mbType == 0) {
        // An mb_type of 0 outside the P classes is direct: its motion is handled per 8x8 block
        // under direct 8x8 inference and per 4x4 block otherwise.
        t = ps.direct8x8Inference ? 3 : 6;
    } else if (info.mbType <= 3) {
        t = 0;
    } else if (info.mbType <= 21) {
        // In this range of B types the parity gives the split: even is 16x8 and odd is 8x16, so
        // type 4 becomes 1 and type 5 becomes 2.
        t = (info.mbType & 1) ? 2 : 1;
    } else {
        t = 3;
    }
    if (t == 3) t = w == 8 && h == 4 ? 4 : w == 4 && h == 8 ? 5 : w == 4 && h == 4 ? 6 : 3;
    p->blockType = t;
    // With at most four partitions the partition number is already the position within the type.
    // Above that, quadrants may be split differently, so the index has to come from the first 4x4
    // block instead.
    if (ps.partCount <= 4) {
        p->shapeIndex = static_cast<uint8_t>(part);
        return;
    }
    // For an 8x4 partition starting at block 6, b8 is 1 and in is 2, giving index 2 * 1 + 1 = 3.
    // For 4x8 at block 5, in is 1 and the index is also 3.
    const uint32_t b8 = firstBlock >> 2, in = firstBlock & 3;
    switch (t) {
        case 4:
            p->shapeIndex = static_cast<uint8_t>(2 * b8 + (in >> 1));
            break;
        case 5:
            p->shapeIndex = static_cast<uint8_t>(2 * b8 + (in & 1));
            break;
        case 6:
            p->shapeIndex = static_cast<uint8_t>(4 * b8 + in);
            break;
        default:
            p->shapeIndex = static_cast<uint8_t>(b8);
            break;
    }
}

// The bits of the differences from q of the vector components c - step, c and c + step (16-bit,
// as the vectors are) plus `extra`.
void ThreeMvBitsClamped(int32_t c, int32_t q, int32_t step, uint32_t extra, uint32_t out[3]) {
    for (int32_t i = 0; i < 3; ++i)
        out[i] = MvBitCost(static_cast<int16_t>(c + (i - 1) * step) - q) + extra;
}

// The same as three reads of the table where nothing clamps or wraps.
[[gnu::always_inline]] inline void ThreeMvBits(int32_t c, int32_t q, int32_t step, uint32_t extra,
                                               uint32_t out[3]) {
    // A value below the lower bound turns into a huge unsigned number, so one comparison covers
    // both ends. With step 2, c = 32765 gives 65531 and passes, while c = 32766 gives 65532 and
    // takes the clamped path.
    const int32_t d = c - q;
    // c - step and c + step within 16 bits, d - step and d + step within the table: one
    // unsigned comparison each.
    if (static_cast<uint32_t>(c - step + 32768) > static_cast<uint32_t>(65535 - 2 * step) ||
        static_cast<uint32_t>(d - step + kMvCostRange) >
            static_cast<uint32_t>(2 * (kMvCostRange - step)))
        return ThreeMvBitsClamped(c, q, step, extra, out);
    // The table is centred: entry kMvCostRange belongs to difference 0, and negative differences
    // lie before it.
    const uint8_t* t = MvBitCostTable.data() + kMvCostRange + d;
    out[0] = t[-step] + extra;
    out[1] = t[0] + extra;
    out[2] = t[step] + extra;
}

// EvaluatePointCosts without the tie-break over the eight points of kRingPattern x step around
// centre: they hold three columns and three rows, whose motion bits are taken once.
void EvaluatePatternPoints(const MotionSearchParams* p, const uint16_t* sads, uint32_t centre,
                           int32_t step, uint32_t* bestMv, uint32_t* bestCost) {
    const uint32_t list = p->list & 1, pred = p->predictor[list];
    uint32_t bx[3], by[3];
    // Slots 0, 1 and 2 stand for -step, 0 and +step. The reference charge is put into the row
    // terms only, so each point pays it once.
    ThreeMvBits(X(centre), X(pred), step, 0, bx);
    ThreeMvBits(Y(centre), Y(pred), step, RefIdxBitCostTable[p->refCount[list] & 127], by);
    const uint32_t lambda16 = p->lambda16;
    uint32_t least = *bestCost, win = 8;
    for (uint32_t j = 0; j < 8; ++j) {
        // The motion cost is never negative: a SAD above the best cannot win.
        if (sads[j] > least) continue;
        const int i = kRingPattern[j][0] + 1, k = kRingPattern[j][1] + 1;
        // Both bit counts are summed before scaling so that rounding agrees with MotionCost. At
        // lambda16 = 0x8000, 3 + 3 bits cost 3 together but only 1 + 1 if scaled apart.
        const uint32_t cost = sads[j] + (((bx[i] + by[k]) * lambda16) >> 16);
        // Equal cost does not win, so the earlier point, or the incoming best, is kept.
        if (cost >= least) continue;
        least = cost;
        win = j;
    }
    *bestCost = least;
    // The winner's vector is built only now. The clamp below also runs when no point won.
    if (win < 8)
        *bestMv = AddMv(centre, Pack(kRingPattern[win][0] * step, kRingPattern[win][1] * step));
    *bestMv = ClampMv(*bestMv);
}

}  // namespace

// Picks the best table point for the current partition, then moves along rings of eight points
// with shrinking step. Returns the cost and writes the vector to *mv. The caller must have set the
// partition fields, p->list and p->predictor for that list.
uint32_t SelectAndRefinePartitionMotion(MotionSearchParams* p, ReferenceSearchEntry* e,
                                        uint32_t* mv) {
    const uint32_t list = p->list & 1;
    uint32_t best = Pack(4 * p->centre[list][0], 4 * p->centre[list][1]);
    // Starting at the maximum lets the first measured point take the lead, whether it comes from
    // the table or, when the table is skipped, from the first ring.
    uint32_t bestCost = 0xFFFFFFFFu, tie = 0xFFFFFFFFu;
    const uint32_t a = ArrayIndex(p);
    if (p->pointCount[list] != 0 && e->xOffsets && e->sadBlock && e->filled) {
        const uint32_t n =
            p->pointCount[list] < e->pointCount ? p->pointCount[list] : e->pointCount;
        EvaluateTablePoints(p, e, a, n, best, &best, &bestCost, &tie);
    }
    // Refinement is skipped here. If no table point was evaluated either, the cost is still
    // 0xFFFFFFFF and SearchPartitionMotion falls back to the predicted vector.
    if (p->bandEdgeRow) {
        *mv = best;
        return bestCost;
    }
    // Step 4 is one whole sample, 2 a half and 1 a quarter. Modes 3 and 4 walk in whole samples
    // first; the others go straight to the half-sample ring.
    const bool coarseFirst = p->searchMode == 3 || p->searchMode == 4;
    uint32_t step = coarseFirst ? 4 : 2;
    const auto limit = static_cast<int32_t>(p->mvLimit);
    while (step > 0) {
        // A copy is needed because best is overwritten during evaluation, while the old centre
        // still identifies the ring and is compared afterwards.
        const uint32_t centre = best;
        // A whole-sample ring that would touch the vector limit is not measured. With a limit of
        // 100, a centre at x = 96 fails since 96 + 4 >= 100, and the search continues at step 2.
        if (step == 4 && coarseFirst &&
            (X(centre) - 4 <= -limit || X(centre) + 4 >= limit || Y(centre) - 4 <= -limit ||
             Y(centre) + 4 >= limit)) {
            step >>= 1;
            continue;
        }
        // The ring's vectors, made only where its SADs are measured.
        const auto ringPoint = [&](int k) {
            const auto d = static_cast<int32_t>(step);
            return AddMv(centre, Pack(kRingPattern[k][0] * d, kRingPattern[k][1] * d));
        };
        const uint16_t* sads = nullptr;
        uint16_t local[8];
        // kVisitedRings doubles as the "no row" value. Rings are looked up by centre and step
        // alone, since a cached row holds SADs for the different partition arrays.
        uint32_t row = kVisitedRings;
        for (uint32_t v = 0; v < e->visitedCount; ++v) {
            if (e->visited[v].centre == centre && e->visited[v].step == step) {
                row = v;
                break;
            }
        }
        // A new ring is cached only while a row is free and the ring memory exists. Otherwise the
        // eight points are measured below for this partition alone.
        if (row == kVisitedRings && e->visitedCount < kVisitedRings && e->ringBlock) {
            row = e->visitedCount++;
            e->visited[row] = {centre, static_cast<uint8_t>(step)};
            BatchRingSads(p, FullSamplesOf(p, e), centre, step, e->ringCells[row][0], 8);
        }
        if (row != kVisitedRings) {
            sads = e->ringCells[row][a];
        } else {
            // Sixteen bits are enough: the largest SAD of 8-bit samples is 256 * 255 = 65280.
            for (uint32_t k = 0; k < 8; ++k)
                local[k] = static_cast<uint16_t>(PartitionSad(p, ringPoint(static_cast<int>(k))));
            sads = local;
        }
        EvaluatePatternPoints(p, sads, centre, static_cast<int32_t>(step), &best, &bestCost);
        // Only the step 4 ring repeats, as long as it moves the centre; a move needs a strictly
        // lower cost, so the walk ends. Steps 2 and 1 run once each, and halving 1 gives 0, which
        // leaves the loop.
        if (step != 4 || best == centre) step >>= 1;
    }
    *mv = best;
    return bestCost;
}

namespace {

// The partition's search in one reference: a memo of earlier partitions of the same block at the
// same predictor, the table fill on the entry's first search, then the table points and the
// refinement. Inline in its one caller.
[[gnu::always_inline]] inline uint32_t SearchPartitionInReference(MotionSearchParams* p,
                                                                  ReferenceSearchEntry* e,
                                                                  uint32_t* mv) {
    const uint8_t cls = p->mbContext->mbInfo->mbClass;
    const bool memo = cls == kMbB || cls == kMbBSkip || p->blockType == 3;
    // A 16x8 partition with shapeIndex 1 gives 0x08100001. List and reference are not in the key
    // because each entry belongs to one of them. The predictor is compared separately, since the
    // motion cost depends on it.
    const uint32_t key =
        uint32_t{p->shapeIndex} | uint32_t{p->width} << 16 | uint32_t{p->height} << 24;
    const uint32_t pred = p->predictor[p->list & 1];
    if (memo) {
        for (uint32_t i = 0; i < e->memoCount; ++i) {
            if (e->memo[i].key == key && e->memo[i].predictor == pred) {
                *mv = e->memo[i].vector;
                return e->memo[i].cost;
            }
        }
    }
    // Without its blocks (no table points, or memory ran out) the entry searches no table
    // points and refines without caching its rings.
    if (!e->filled && EnsureReferenceSearchEntryBlocks(e) == Status::kOk && e->sadBlock) {
        const uint32_t list = p->list & 1;
        const uint32_t n =
            p->pointCount[list] < e->pointCount ? p->pointCount[list] : e->pointCount;
        // The centre is converted from whole to quarter samples. The fill happens once per entry,
        // and later partitions read their own array from it.
        FillTableSads(p, e, Pack(4 * p->centre[list][0], 4 * p->centre[list][1]), n);
        e->filled = 1;
    }
    const uint32_t cost = SelectAndRefinePartitionMotion(p, e, mv);
    // When the memo is full the result is simply not remembered; a later repeat is searched again.
    if (memo && e->memoCount < kSearchMemoSize) e->memo[e->memoCount++] = {key, pred, cost, *mv};
    return cost;
}

}  // namespace

// With a shared state in p->direct, the macroblock-wide part is prepared once and reused for later
// partitions, so directReady must be 0 when a new macroblock or candidate begins. Without it, the
// state is rebuilt on each call.
Status PredictDirectOfSearch(MotionSearchParams* p, uint32_t i, int16_t mv[4]) {
    if (!p->direct) return PredictDirectPartitionMv(p->mbContext, i, mv);
    if (!p->directReady) PrepareDirectPrediction(p->mbContext, p->direct);
    p->directReady = 1;
    const Status s = PredictDirectMv(p->mbContext, i, p->direct, mv);
    // Keeps the stored record in step with the reference indices just derived, as
    // PredictDirectPartitionMv does on the other path.
    CopyPartitionRefIdx(p->mbContext, i);
    return s;
}

// The prediction code in the partition record chooses the path. On return the record holds the
// chosen reference indices, mv the packed vectors and, for searched lists, bestPredictor the
// predictor each vector was costed against.
uint32_t SearchPartitionMotion(uint32_t part, MotionSearchParams* p, uint32_t mv[2]) {
    EncoderMbContext* mb = p->mbContext;
    MbPredState& ps = *mb->predState;
    PartitionRecord& rec = ps.parts[part & 15];
    rec.refIdxL0 = rec.refIdxL1 = kRefIdxUnused;
    // Read before any prediction, because direct prediction rewrites the code in the record.
    const uint8_t c = rec.predCode;
    const PartitionShapeRecord& shape =
        PartitionShapeTable[ps.parts[0].shapeCode % kShapeCodeCount];
    const uint32_t w = shape.size[part & 15][0], h = shape.size[part & 15][1];
    const uint32_t first = shape.firstBlock[part & 15] & 15;
    const uint32_t x = BlockX(first), y = BlockY(first);
    ClassifyPartition(p, part, w, h, first);
    p->offsetX = static_cast<uint16_t>(x);
    p->offsetY = static_cast<uint16_t>(y);
    p->width = static_cast<uint8_t>(w);
    p->height = static_cast<uint8_t>(h);
    p->partSource = p->mbSource + x + ptrdiff_t{y} * p->sourceStride;
    mv[0] = mv[1] = 0;
    // Width in the low byte, height in the high one: 16x8 becomes 0x0810.
    const uint16_t size = static_cast<uint16_t>(w | h << 8);
    if (c == kPredDirect) {
        int16_t d[4];
        if (PredictDirectOfSearch(p, part, d) != Status::kOk) return 0xFFFFFFFFu;
        mv[0] = Pack(d[0], d[1]);
        mv[1] = Pack(d[2], d[3]);
        // Direct prediction has replaced the code by the lists it really uses, so it is read
        // again.
        const uint8_t c2 = rec.predCode;
        if (c2 != kPredL0 && c2 != kPredL1 && c2 != kPredBi) return 0xFFFFFFFFu;
        Picture* r0 = RefPicture(mb, 0, rec.refIdxL0);
        Picture* r1 = RefPicture(mb, 1, rec.refIdxL1);
        if ((c2 != kPredL1 && !r0) || (c2 != kPredL0 && !r1)) return 0xFFFFFFFFu;
        // A single list's prediction is passed as list 0.
        const uint32_t one[2] = {mv[c2 == kPredL1 ? 1 : 0], 0};
        if (c2 != kPredBi)
            return PartitionPredictionSad(c2 == kPredL1 ? r1 : r0, nullptr, one, p->mbX, p->mbY,
                                          p->offsetX, p->offsetY, size, p->partSource,
                                          p->sourceStride);
        // No motion cost is added for direct partitions, as they code no reference index or vector
        // difference.
        return PartitionPredictionSad(r0, r1, mv, p->mbX, p->mbY, p->offsetX, p->offsetY, size,
                                      p->partSource, p->sourceStride);
    }
    if (c != kPredL0 && c != kPredL1 && c != kPredBi) return 0xFFFFFFFFu;
    uint32_t bestCost[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // The partition's neighbours are the same for every list and reference: fetched once.
    MotionNeighbours neighbours;
    uint32_t skipZero = 0;
    bool fetched = false;
    // Only list l's predictor is read: the other list's is not made.
    const auto predictMv = [&](uint32_t l, int16_t mvp[2]) {
        if (!fetched) FetchMotionNeighbours(mb, part, &neighbours, &skipZero);
        fetched = true;
        // With the P_Skip zero rule met the fetch stopped before neighbour C, so the neighbour set
        // must not be used and the predictor is zero.
        if (skipZero) {
            mvp[0] = mvp[1] = 0;
            return;
        }
        // Not direct here: the predictor is made for the partition's own size.
        PredictListMv(part & 15, static_cast<int32_t>(w), static_cast<int32_t>(h),
                      l ? rec.refIdxL1 : rec.refIdxL0, neighbours, static_cast<int>(l), mvp);
    };
    for (uint32_t l = 0; l < 2; ++l) {
        // Code 4 searches list 0, 5 list 1 and kPredBi both. A list passed over keeps its maximum
        // cost, a zero vector and, in the record, the unused index.
        if (!(c == kPredBi || c == 4 + l) || !p->buffers[l]) continue;
        uint32_t lo = 0, hi = p->refCount[l];
        // Pre-analysis narrows the search to one index, for example 2 gives the range 2 to 3. An
        // unused index stands for reference 0.
        if (p->usePreAnalysis) {
            lo = p->preRefIdx[l] == kRefIdxUnused ? 0 : p->preRefIdx[l];
            hi = lo + 1;
        } else if (w < 8 || h < 8) {
            // H.264 codes one reference index per 8x8 quadrant, so its smaller partitions have to
            // agree; trying only index 0 ensures that.
            hi = hi ? 1 : 0;
        }
        if (hi > 32) hi = 32;
        // Only ever raised here, so it holds the highest number of entries any partition may have
        // used.
        if (lo < hi && p->buffers[l]->touched < hi) p->buffers[l]->touched = hi;
        uint32_t bestRef = 0, bestMv = 0, bestPred = 0;
        bool found = false;
        for (uint32_t r = lo; r < hi; ++r) {
            Picture* ref = RefPicture(mb, l, r);
            if (!ref) continue;
            p->list = l;
            p->refIdx = static_cast<uint8_t>(r);
            p->refPicture = ref;
            (l ? rec.refIdxL1 : rec.refIdxL0) = static_cast<uint8_t>(r);
            int16_t mvp[2];
            // Depends on the index just written to the record: neighbours are matched against it,
            // so the predictor can differ from one reference to the next.
            predictMv(l, mvp);
            p->predictor[l] = Pack(mvp[0], mvp[1]);
            uint32_t v = 0;
            const uint32_t cost = SearchPartitionInReference(p, &p->buffers[l]->entry[r], &v);
            // The first reference stands until a strictly cheaper one.
            if (!found || cost < bestCost[l]) {
                found = true;
                bestCost[l] = cost;
                bestRef = r;
                bestMv = v;
                bestPred = p->predictor[l];
            }
        }
        // No reference with a finite cost keeps reference 0 at the predicted vector.
        if (!found || bestCost[l] == 0xFFFFFFFFu) {
            (l ? rec.refIdxL1 : rec.refIdxL0) = 0;
            int16_t mvp[2];
            predictMv(l, mvp);
            bestRef = 0;
            bestPred = Pack(mvp[0], mvp[1]);
            // Only the vector is clamped. The predictor stays as derived, because the vector
            // difference is taken from it.
            bestMv = ClampMv(bestPred);
        }
        (l ? rec.refIdxL1 : rec.refIdxL0) = static_cast<uint8_t>(bestRef);
        mv[l] = bestMv;
        p->bestPredictor[l] = bestPred;
        // The loop leaves the predictor of the last reference tried here; this puts back the one
        // of the chosen reference.
        p->predictor[l] = bestPred;
    }
    if (c == kPredL0) return bestCost[0];
    if (c == kPredL1) return bestCost[1];
    // Bi-prediction needs a real result from both lists.
    if (bestCost[0] == 0xFFFFFFFFu || bestCost[1] == 0xFFFFFFFFu) return 0xFFFFFFFFu;
    Picture* r0 = RefPicture(mb, 0, rec.refIdxL0);
    Picture* r1 = RefPicture(mb, 1, rec.refIdxL1);
    if (!r0 || !r1) return 0xFFFFFFFFu;
    // The two lists were searched independently, so their costs contain single-list SADs. The
    // combined prediction is measured anew, and only the motion cost of each list is added to it.
    const uint32_t sad = PartitionPredictionSad(r0, r1, mv, p->mbX, p->mbY, p->offsetX, p->offsetY,
                                                size, p->partSource, p->sourceStride);
    return sad + MotionCost(p, mv[0], p->bestPredictor[0], 0) +
           MotionCost(p, mv[1], p->bestPredictor[1], 1);
}

}  // namespace zx
