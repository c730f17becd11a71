// The fast search of one partition type: predictors and start candidates of its partitions,
// the search of each partition in each list, the list choice of B partitions, the type's cost
// and the macroblock's motion summary.
#include <algorithm>

#include "base/motion_storage.h"
#include "base/picture.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/motion/fast_search.h"
#include "encoder/motion/fast_search_impl.h"
#include "encoder/motion/kernels/satd.h"
#include "encoder/motion/mv_pred_enc.h"

namespace zx {

namespace {

using fast::MvX;
using fast::MvY;
using fast::PackMv;

// The second term is 64 bits wide so that products with lambda reach the sum unwrapped. A first
// term of all-ones stays all-ones whatever is added.
uint32_t Sum(uint32_t a, uint64_t b) {
    const uint64_t s = a + b;
    return s < kFastCostNone ? static_cast<uint32_t>(s) : kFastCostNone;
}

void Append(FastMotionSearchContext* c, uint32_t list, uint32_t mv) {
    if (c->candidateCount[list] < 12) c->candidates[list][c->candidateCount[list]++] = mv;
}

uint32_t MotionCost(const FastMotionSearchContext* c, uint32_t mv, uint32_t predictor) {
    return fast::CostAt(c->costTable, MvX(mv) - MvX(predictor)) +
           fast::CostAt(c->costTable, MvY(mv) - MvY(predictor));
}

uint32_t Clamp2048(uint32_t mv) {
    return PackMv(std::clamp(MvX(mv), -2048, 2047), std::clamp(MvY(mv), -2048, 2047));
}

// A scaled temporal candidate component: x x num / den, truncated toward zero, in 16 bits.
int32_t Scaled(int32_t x, int64_t num, int64_t den) {
    return static_cast<int16_t>(static_cast<int32_t>(x * num / den));
}

void SetPredictor(FastMotionSearchContext* c, uint32_t slot, const int16_t mvp[4]) {
    c->predictor[slot] = PackMv(mvp[0], mvp[1]);
    if (c->bSlice) c->predictor[slot + 12] = PackMv(mvp[2], mvp[3]);
}

}  // namespace

uint8_t FastBMbType(uint32_t type, uint32_t first, uint32_t second) {
    static constexpr uint8_t k16x8[3][3] = {{4, 8, 12}, {10, 6, 14}, {16, 18, 20}};
    static constexpr uint8_t k8x16[3][3] = {{5, 9, 13}, {11, 7, 15}, {17, 19, 21}};
    first = std::min<uint32_t>(first, 2);
    second = std::min<uint32_t>(second, 2);
    return type == 1 ? k16x8[first][second] : k8x16[first][second];
}

// The macroblock's mb_type is read as a request for a shape: of the B types only 1, 4, 5 and 22
// are accepted, for 16x16, 16x8, 8x16 and 8x8. For any other type the result is 0 and c->type
// keeps its value.
uint32_t SelectFastPartitionType(FastMotionSearchContext* c) {
    const MbInfo& info = *c->mb->mbInfo;
    uint32_t t;
    if (info.mbClass == kMbB || info.mbClass == kMbBSkip) {
        switch (info.mbType) {
            case 1:
                t = 0;
                break;
            case 4:
                t = 1;
                break;
            case 5:
                t = 2;
                break;
            case 22:
                t = 3;
                break;
            default:
                return 0;
        }
    } else {
        static constexpr uint8_t kP[5] = {0, 1, 2, 3, 3};
        if (info.mbType > 4) return 0;
        t = kP[info.mbType];
    }
    c->type = t;
    return 1;
}

// Sets the predictors and the start candidates that the first partition's search begins with.
// FinishFastPartition replaces the predictor of each later partition once the vectors before it
// are stored, because the prediction depends on them.
void PrepareFastPredictors(FastMotionSearchContext* c) {
    SliceMbContext* mb = c->mb;
    int16_t a[4], b[4];
    const uint32_t* v = c->bestMv;
    switch (c->type) {
        case 0:
            PredictMv16x16Ref0(mb, a);
            SetPredictor(c, 0, a);
            c->candidates[0][0] = c->predictor[0];
            c->candidates[1][0] = c->predictor[12];
            c->candidateCount[0] = c->candidateCount[1] = 1;
            AddFast16x16Candidates(c);
            return;
        case 1:
        case 2: {
            const bool horizontal = c->type == 1;
            if (horizontal) {
                PredictMv16x8Ref0(mb, a, b);
            } else {
                PredictMv8x16Ref0(mb, a, b);
            }
            const uint32_t s = fast::kFirstSlot[c->type];
            SetPredictor(c, s, a);
            SetPredictor(c, s + 1, b);
            // The 16x16 result and the two 8x8 blocks the first partition covers.
            const uint32_t second8x8 = horizontal ? 9 : 10;
            for (uint32_t l = 0; l < 2; ++l) {
                const uint32_t o = 12 * l;
                uint32_t* cand = c->candidates[l];
                cand[0] = c->predictor[s + o];
                cand[1] = v[o];
                cand[2] = v[8 + o];
                // Slots 8 and 9 are the two 8x8 blocks of the upper half, slots 8 and 10 those of
                // the left half; they hold results only if the 8x8 type was searched before this
                // one.
                cand[3] = v[second8x8 + o];
                c->candidateCount[l] = 4;
            }
            return;
        }
        default:
            PredictMv8x8Ref0(mb, a);
            SetPredictor(c, 8, a);
            for (uint32_t l = 0; l < 2; ++l) {
                c->candidates[l][0] = c->predictor[8 + 12 * l];
                c->candidates[l][1] = v[12 * l];
                c->candidateCount[l] = 2;
            }
            return;
    }
}

// With the predictor already in place, a list gets at most one direct vector, four neighbours and
// three temporal vectors, nine entries in all, so the capacity of 12 is not reached.
void AddFast16x16Candidates(FastMotionSearchContext* c) {
    const FastSearchLinks& links = c->mb->fastLinks;
    const bool b = c->bSlice != 0;
    if (b) {
        for (uint32_t l = 0; l < 2; ++l)
            if (c->directRef[0][l] != kRefIdxUnused) Append(c, l, c->directMv[0][l]);
    }
    // Signed 64-bit values let a neighbour above the picture go negative instead of wrapping:
    // address 3 in a picture 120 macroblocks wide has its top neighbour at -117, below any slice
    // start.
    const int64_t a = c->mbAddr, w = c->mbWidth, s = c->sliceStart;
    if (links.current) {
        // Left, top, top-right, top-left; inside the slice by address only (the left of column
        // 0 is the end of the row above).
        for (const int64_t n : {a - 1, a - w, a - w + 1, a - w - 1}) {
            if (n < s) continue;
            const FastMbMotionSummary& r = links.current[n];
            if (r.notSearched) continue;
            if (!b) {
                Append(c, 0, r.mvL0);
            } else {
                if (r.predCode == kPredL0 || r.predCode == kPredBi) Append(c, 0, r.mvL0);
                if (r.predCode == kPredL1 || r.predCode == kPredBi) Append(c, 1, r.mvL1);
            }
        }
    }
    const int64_t now = links.time;
    for (uint32_t l = 0; l < (b ? 2u : 1u); ++l) {
        if (!links.temporalOn[l] || !links.temporal[l]) continue;
        for (const int64_t n : {a, a - 1, a - w}) {
            if (n < 0) break;
            const FastMbMotionSummary& r = links.temporal[l][n];
            // A record without a distance cannot be scaled.
            if (r.notSearched || r.predCode != kPredL0 || r.distance == 0) continue;
            const int32_t x = MvX(r.mvL0), y = MvY(r.mvL0);
            if (l == 0) {
                // The vector is stretched by the ratio of the picture distances: a record of time
                // 4 with distance 2 and x = 6, seen from time 8, gives 6 x 4 / 2 = 12.
                const int64_t num = now - r.time;
                Append(c, 0, PackMv(Scaled(x, num, r.distance), Scaled(y, num, r.distance)));
            } else {
                const int64_t num = now - r.time + r.distance;
                Append(c, 1, PackMv(Scaled(-x, num, r.distance), Scaled(-y, num, r.distance)));
            }
        }
    }
}

// Needs the vectors of both lists in bestMv, and uses the first reference of each list. The cost
// lands in biCost without any list choice; FinishFastPartition makes that.
uint32_t BiPredPartitionCostFast(FastMotionSearchContext* c, uint32_t partition) {
    const uint32_t t = c->type, k = 4 * t + partition, s = fast::kFirstSlot[t] + partition;
    const uint32_t ox = fast::kOriginX[k], oy = fast::kOriginY[k];
    const uint32_t w = fast::kTypeSize[t][0], h = fast::kTypeSize[t][1];
    alignas(16) uint8_t pred[256];
    const uint32_t mv0 = c->bestMv[s], mv1 = c->bestMv[s + 12];
    PredictBiBlockPlanarSse2(c->mb->refList0[0], c->mb->refList1[0], &mv0, &mv1,
                             static_cast<int32_t>(c->mbX), static_cast<int32_t>(c->mbY),
                             static_cast<int32_t>(ox), static_cast<int32_t>(oy),
                             static_cast<uint16_t>(w | h << 8), pred);
    const uint32_t stride = c->currentStride;
    const uint8_t* cur = c->currentLuma + ox + size_t{stride} * oy;
    uint32_t satd;
    if (t == 0) {
        satd = Satd16x16(cur, stride, pred, 16);
    } else {
        // At most two 8x8 sums are added, as none of the types handled here is both wider and
        // taller than 8. Offset 128 is row 8 of the 16-wide prediction.
        satd = Satd8x8(cur, stride, pred, 16);
        if (w > 8) satd += Satd8x8(cur + 8, stride, pred + 8, 16);
        if (h > 8) satd += Satd8x8(cur + size_t{8} * stride, stride, pred + 128, 16);
    }
    const uint32_t cost = Sum(satd, uint64_t{MotionCost(c, mv0, c->predictor[s])} +
                                        MotionCost(c, mv1, c->predictor[s + 12]));
    c->biCost[s] = cost;
    return cost;
}

// Runs after bestCost of each list in use, and biCost in a B slice, are set for the partition. It
// chooses the list, adds the choice to the type's cost, then stores the motion and predicts the
// next partition from it, in that order.
void FinishFastPartition(FastMotionSearchContext* c, uint32_t partition) {
    EncoderMbContext* mb = c->mb;
    const uint32_t t = c->type, q = partition, s = fast::kFirstSlot[t] + q;
    const uint64_t lambda = c->lambda;
    const uint32_t c0 = c->bestCost[s], c1 = c->bestCost[s + 12], cb = c->biCost[s];
    PartitionRecord& rec = mb->predState->parts[q & 15];
    uint32_t& total = c->typeCost[t];
    if (!c->bSlice) {
        if (t < 3) {
            total = Sum(total, c0);
        } else {
            total = Sum(total, uint64_t{c0} + lambda);
            c->subMbType[q] = 0;
            rec.predCode = kPredL0;
        }
    } else if (t == 0) {
        // Sums are saturated: a list without a result never becomes cheap.
        const uint32_t a = Sum(c0, 3 * lambda), b = Sum(c1, 3 * lambda), bi = Sum(cb, 5 * lambda);
        // List 1 is compared with the bi-prediction only.
        if (a < bi) {
            c->bMbType[0] = 1;
            total = Sum(total, a);
        } else if (b < bi) {
            c->bMbType[0] = 2;
            total = Sum(total, b);
        } else {
            c->bMbType[0] = 3;
            total = Sum(total, bi);
        }
    } else if (t < 3) {
        // A tie keeps list 0, and bi-prediction has to win by more than lambda: with c0 = 500, c1
        // = 520, cb = 495 and lambda 10, 505 is not below 500 and list 0 stays. The total then
        // takes the bare cost.
        uint32_t choice = 0, cost = c0;
        if (c1 < c0) {
            choice = 1;
            cost = c1;
        } else if (Sum(cb, lambda) < c0) {
            choice = 2;
            cost = cb;
        }
        rec.predCode = static_cast<uint8_t>(kPredL0 + choice);
        c->listChoice[q & 1] = choice;
        total = Sum(total, cost);
        if (q == 1) {
            // The mb_type joins both partitions' choices, so it can be priced only after the
            // second. List 0 then both lists for 16x8 is type 12, a 7-bit code, which adds 7 x
            // lambda.
            c->bMbType[t] = FastBMbType(t, c->listChoice[0], c->listChoice[1]);
            total = Sum(total, lambda * UeCodeLength(c->bMbType[t]));
        }
    } else {
        // The weights are the bit lengths of the sub-macroblock type codes: 3 for either list, 5
        // for bi-prediction and 1 for direct. The tests are strict, so on equal sums list 0 stands
        // before list 1, then bi-prediction, then direct.
        const uint32_t a = Sum(c0, 3 * lambda), b = Sum(c1, 3 * lambda), bi = Sum(cb, 5 * lambda);
        const uint32_t dc = c->directCost[q];
        const uint32_t d = dc == kFastCostNone ? kFastCostNone : Sum(dc, lambda);
        uint32_t sub = b < a ? 2 : 1, cost = b < a ? b : a;
        if (bi < cost) {
            sub = 3;
            cost = bi;
        }
        if (d < cost) {
            sub = 0;
            cost = d;
        }
        c->subMbType[q] = static_cast<uint8_t>(sub);
        rec.predCode = static_cast<uint8_t>(sub == 0 ? uint32_t{kPredDirect} : kPredL0 + sub - 1);
        total = Sum(total, cost);
        c->bMbType[3] = 22;
        // Charged once, with the last block: mb_type 22 is a 9-bit code.
        if (q == 3) total = Sum(total, 9 * lambda);
    }
    if (t == 0) return;
    rec.refIdxL0 = rec.refIdxL1 = 0;
    if (rec.predCode == kPredDirect) {
        StorePartitionMotion(mb, c->directMv[q][0], c->directMv[q][1], c->directPredCode[q], 0, 0,
                             q);
    } else {
        // Only the stored copy is clamped; bestMv keeps the searched vector for costs and
        // candidates.
        StorePartitionMotion(mb, Clamp2048(c->bestMv[s]), Clamp2048(c->bestMv[s + 12]),
                             rec.predCode, 0, 0, q);
    }
    if (q + 1 < fast::kPartitionCount[t]) {
        PartitionRecord& next = mb->predState->parts[(q + 1) & 15];
        // The next partition's record is set to reference 0 and, in a B slice, to both lists
        // before the prediction, since its real choice is not yet known and the search needs a
        // predictor for each list. In a B slice its own call of this method overwrites the code.
        next.refIdxL0 = 0;
        if (c->bSlice) {
            next.refIdxL1 = 0;
            next.predCode = kPredBi;
        } else {
            next.predCode = kPredL0;
        }
        int16_t mvp[4];
        PredictPartitionMv(mb, q + 1, mvp);
        c->predictor[s + 1] = PackMv(mvp[0], mvp[1]);
        c->predictor[s + 13] = PackMv(mvp[2], mvp[3]);
        c->candidates[0][0] = c->predictor[s + 1];
        c->candidates[1][0] = c->predictor[s + 13];
    }
}

void StoreFastMbMotionSummary(FastMotionSearchContext* c) {
    const FastSearchLinks& links = c->mb->fastLinks;
    if (!links.current) return;
    FastMbMotionSummary& r = links.current[c->mbAddr];
    // The vector's cost is left out of the recorded cost, with 0 as the floor: a cost of 400 with
    // 60 for the vector is recorded as 340.
    const auto rest = [&](uint32_t slot) {
        const uint32_t m = MotionCost(c, c->bestMv[slot], c->predictor[slot]);
        return c->bestCost[slot] > m ? c->bestCost[slot] - m : 0;
    };
    r.refL0 = r.refL1 = kRefIdxUnused;
    r.notSearched = 0;
    r.costL0 = rest(0);
    r.mvL0 = c->bestMv[0];
    if (!c->bSlice) {
        r.predCode = kPredL0;
        r.distance = links.distance;
        r.time = links.time;
        r.refL0 = 0;
        return;
    }
    r.mvL1 = c->bestMv[12];
    // FinishFastPartition sets bMbType[0] to 1, 2 or 3, which gives the codes 4, 5 and 6 for list
    // 0, list 1 and both.
    r.predCode = static_cast<uint8_t>(3 + c->bMbType[0]);
    r.costL1 = rest(12);
    if (r.predCode == kPredL0 || r.predCode == kPredBi) r.refL0 = 0;
    if (r.predCode == kPredL1 || r.predCode == kPredBi) r.refL1 = 0;
}

// Searches list 0 only and stops at half samples; RefineQuarterSample16x16 can later resume from
// the vector and cost stored here.
void MotionSearch16x16Fast(FastMotionSearchContext* c) {
    c->type = 0;
    PrepareFastPredictors(c);
    c->typeCost[0] = 0;
    SetupFastPartition(c, 0, 0, 0);
    EvaluateFastCandidates(c, 0, 0);
    HexagonSquareSearch(c, 0);
    RefineHalfSampleFast(c, 0);
    // The search compares biased costs; the bias is taken out before storing, so that the kept
    // costs are on one scale whatever their vectors.
    const uint32_t cost = Unbias(c, c->workCost, c->workMv);
    c->bestMv[0] = c->workMv;
    c->bestCost[0] = cost;
    c->typeCost[0] = Sum(c->typeCost[0], cost);
    StoreFastMbMotionSummary(c);
}

void RefineQuarterSample16x16(FastMotionSearchContext* c) {
    // The half-sample cost is already in the total, so it is cleared, or 16x16 would count twice.
    // This relies on the current type still being 16x16.
    c->typeCost[c->type] = 0;
    // The 16x16 list-0 search's block and cost predictor, set again.
    SetupFastPartition(c, 0, 0, 0);
    c->workMv = c->bestMv[0];
    // The stored cost is unbiased, so the bias goes back on before the refinement compares it with
    // new positions.
    c->workCost = Bias(c, c->bestCost[0], c->workMv);
    RefineQuarterSampleFast(c, 0, 0);
    const uint32_t cost = Unbias(c, c->workCost, c->workMv);
    c->bestMv[0] = c->workMv;
    c->bestCost[0] = cost;
    c->typeCost[0] = Sum(c->typeCost[0], cost);
    StoreFastMbMotionSummary(c);
}

void ScorePartitionListChoice(FastMotionSearchContext* c) { RefineQuarterSample16x16(c); }

void MotionSearchSubPartitions(FastMotionSearchContext* c) {
    if (!SelectFastPartitionType(c)) return;
    const uint32_t t = c->type;
    c->typeCost[t] = 0;
    const uint32_t lists = c->bSlice ? 2 : 1;
    const uint32_t count = fast::kPartitionCount[t];
    PrepareFastPredictors(c);
    for (uint32_t q = 0; q < count; ++q) {
        for (uint32_t l = 0; l < lists; ++l) {
            SetupFastPartition(c, t, q, l);
            EvaluateFastCandidates(c, l, q);
            HexagonSquareSearch(c, l);
            RefineHalfSampleFast(c, l);
            RefineQuarterSampleFast(c, l, q);
            const uint32_t s = fast::kFirstSlot[t] + q + 12 * l;
            c->bestMv[s] = c->workMv;
            c->bestCost[s] = Unbias(c, c->workCost, c->workMv);
            // What this partition found starts the next ones of the list.
            const uint32_t o = 12 * l;
            if (t == 3 && q < 3) {
                Append(c, l, c->bestMv[s]);
            } else if (t == 1 && q == 0) {
                // Cut to the predictor and the 16x16 vector, the list drops the 8x8 results of the
                // upper half and takes those of the lower half, slots 10 and 11. For 8x16, slots 9
                // and 11 bring in the right half instead.
                c->candidateCount[l] = 2;
                Append(c, l, c->bestMv[10 + o]);
                Append(c, l, c->bestMv[11 + o]);
            } else if (t == 2 && q == 0) {
                c->candidateCount[l] = 2;
                Append(c, l, c->bestMv[9 + o]);
                Append(c, l, c->bestMv[11 + o]);
            }
        }
        // The bi-prediction needs both lists' vectors, and the finish must come before the next
        // partition, whose predictor and first candidate it sets.
        if (c->bSlice) BiPredPartitionCostFast(c, q);
        FinishFastPartition(c, q);
    }
    if (t == 0) StoreFastMbMotionSummary(c);
}

}  // namespace zx
