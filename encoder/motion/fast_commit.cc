// The commit of the fast path's chosen inter candidate: the quarter-sample refinement the
// searches cut short is finished, the type cost rebuilt from each partition's own choice, and
// the vectors, reference indices, differences and partition layout written.
#include <algorithm>

#include "base/mb_types.h"
#include "base/partition_setup.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/cost_tables.h"
#include "encoder/motion/fast_search.h"
#include "encoder/motion/fast_search_impl.h"
#include "encoder/motion/mv_pred_enc.h"

namespace zx {

namespace {

using fast::MvX;
using fast::MvY;

// Saturates at kFastCostNone: b is 64 bits wide, so a product with lambda arrives unwrapped and a
// cost that was never measured cannot turn into a small one.
uint32_t Sum(uint32_t a, uint64_t b) {
    const uint64_t s = a + b;
    return s < kFastCostNone ? static_cast<uint32_t>(s) : kFastCostNone;
}

int16_t Clamp2048(int32_t v) { return static_cast<int16_t>(std::clamp(v, -2048, 2047)); }

// Partition type of a candidate's mb_type; 6 (sixteen 4x4 partitions, never committed here)
// for B_Direct_16x16 and for any type this path does not code.
uint32_t CommitType(const MbInfo& info) {
    if (info.mbClass == kMbB || info.mbClass == kMbBSkip) {
        if (info.mbType >= 1 && info.mbType <= 3) return 0;
        // Among types 4 to 21 the even ones are two 16x8 partitions and the odd ones two 8x16.
        if (info.mbType >= 4 && info.mbType <= 21) return info.mbType % 2 == 0 ? 1 : 2;
        return info.mbType == 22 ? 3 : 6;
    }
    static constexpr uint8_t kP[5] = {0, 1, 2, 3, 3};
    return info.mbType <= 4 ? kP[info.mbType] : 6;
}

// Refines slot s of list l again from its stored result; true when it moved.
bool RefineAgain(FastMotionSearchContext* c, uint32_t t, uint32_t q, uint32_t l, bool changed) {
    const uint32_t s = fast::kFirstSlot[t] + q + 12 * l;
    SetupFastPartition(c, t, q, l);
    c->workMv = c->bestMv[s];
    // The rounds compare biased costs, so the stored cost is biased going in and unbiased again
    // before it is written back. If the first round finds nothing better, the vector has not moved
    // and the stored result stands.
    c->workCost = Bias(c, c->bestCost[s], c->workMv);
    // The previous centre is skipped only while no earlier partition of the list has moved.
    if (!fast::QuarterSampleRounds(c, c->quarterSteps, !changed)) return false;
    c->bestMv[s] = c->workMv;
    c->bestCost[s] = Unbias(c, c->workCost, c->workMv);
    return true;
}

}  // namespace

// Takes the partitions in order and finishes refinement, cost and storing for one before the next
// begins, because a moved vector changes the next partition's predictor. The type cost starts
// again from zero and grows through the reference total.
void MotionSearchPartition(FastMotionSearchContext* c) {
    EncoderMbContext* mb = c->mb;
    const uint32_t t = CommitType(*mb->mbInfo);
    if (t > 3) return;
    c->type = t;
    c->typeCost[t] = 0;
    const uint32_t count = fast::kPartitionCount[t];
    const uint64_t lambda = c->lambda;
    bool changed[2] = {false, false};
    uint32_t choices[2] = {0, 0};
    uint32_t& total = c->typeCost[t];
    for (uint32_t q = 0; q < count; ++q) {
        const uint32_t s = fast::kFirstSlot[t] + q;
        PartitionRecord& rec = mb->predState->parts[q];
        bool use[2] = {true, false};
        const bool direct = c->bSlice && t == 3 && c->subMbType[q] == 0;
        if (c->bSlice) {
            use[0] = !direct && (rec.predCode == kPredL0 || rec.predCode == kPredBi);
            use[1] = !direct && (rec.predCode == kPredL1 || rec.predCode == kPredBi);
        }
        if (c->quarterSteps != 0) {
            for (uint32_t l = 0; l < 2; ++l) {
                if (!use[l]) continue;
                const uint8_t mark = c->cutShort[t][l];
                // Partitions before the mark finished their refinement in the search and are
                // skipped; from the mark on they are refined again. With a mark of 2, partitions 2
                // and 3 of an 8x8 split are revisited.
                if (!changed[l] && (mark == kCutShortNone || q < mark)) continue;
                if (RefineAgain(c, t, q, l, changed[l])) changed[l] = true;
            }
        }
        // The stored bi-predictive cost was taken with the vectors of the search and is out of
        // date once either list has moved.
        if (use[0] && use[1] && (changed[0] || changed[1])) {
            c->type = t;
            BiPredPartitionCostFast(c, q);
        }
        const uint32_t c0 = c->bestCost[s], c1 = c->bestCost[s + 12], cb = c->biCost[s];
        const uint32_t own = use[0] && use[1] ? cb : use[1] ? c1 : c0;
        // The multiples of lambda are ue(v) lengths of the type: in B slices 3 bits for one list,
        // 5 for two and 1 for a direct block, and after the fourth 8x8 block 9 bits for mb_type
        // 22.
        if (t == 3) {
            if (!c->bSlice) {
                total = Sum(total, c0 + lambda);
            } else if (direct) {
                total = Sum(total, uint64_t{c->directCost[q]} + lambda);
                rec.predCode = kPredDirect;
            } else {
                total = Sum(total, own + (use[0] && use[1] ? 5 : 3) * lambda);
            }
            if (c->bSlice && q == 3) total = Sum(total, 9 * lambda);
        } else if (!c->bSlice) {
            total = Sum(total, c0);
        } else if (t == 0) {
            total = Sum(total, own + (use[0] && use[1] ? 5 : 3) * lambda);
        } else {
            total = Sum(total, own);
            // The macroblock type depends on the list choice of both halves, so its bits are added
            // after the second one. Choice 0 is list 0, 1 is list 1 and 2 is both.
            choices[q] = use[0] && use[1] ? 2 : use[1] ? 1 : 0;
            if (q == 1) {
                c->bMbType[t] = FastBMbType(t, choices[0], choices[1]);
                total = Sum(total, lambda * UeCodeLength(c->bMbType[t]));
            }
        }
        rec.refIdxL0 = rec.refIdxL1 = 0;
        int16_t vec[4] = {0, 0, 0, 0}, pred[4] = {0, 0, 0, 0};
        uint8_t code = rec.predCode;
        if (code == kPredDirect) {
            code = c->directPredCode[q];
            rec.predCode = code;
            const uint32_t d0 = c->directMv[q][0], d1 = c->directMv[q][1];
            vec[0] = static_cast<int16_t>(MvX(d0));
            vec[1] = static_cast<int16_t>(MvY(d0));
            vec[2] = static_cast<int16_t>(MvX(d1));
            vec[3] = static_cast<int16_t>(MvY(d1));
            // A prediction equal to the vector makes the differences zero, since a direct
            // partition codes none.
            std::copy(vec, vec + 4, pred);
        } else {
            // A list the partition does not use keeps a zero vector and difference.
            for (uint32_t l = 0; l < 2; ++l) {
                if (!use[l]) continue;
                const uint32_t v = c->bestMv[s + 12 * l], p = c->predictor[s + 12 * l];
                vec[2 * l] = Clamp2048(MvX(v));
                vec[2 * l + 1] = Clamp2048(MvY(v));
                pred[2 * l] = static_cast<int16_t>(MvX(p));
                pred[2 * l + 1] = static_cast<int16_t>(MvY(p));
            }
        }
        StoreMvDifferences(q, pred, vec, mb);
        StoreCodedMotion(mb, fast::PackPair(vec), fast::PackPair(vec + 2), code, 0, 0, q);
        // Predictors are renewed after this partition's motion is stored, and just while a next
        // partition exists. Slot s + 13 is the next partition's slot in list 1, 12 further on than
        // its slot in list 0.
        if ((changed[0] || changed[1]) && q + 1 < count) {
            int16_t mvp[4];
            PredictPartitionMv(mb, q + 1, mvp);
            c->predictor[s + 1] = fast::PackMv(mvp[0], mvp[1]);
            c->predictor[s + 13] = fast::PackMv(mvp[2], mvp[3]);
        }
    }
}

uint32_t SetupCandidatePartitions(FastMotionSearchContext* c) {
    EncoderMbContext* mb = c->mb;
    MbInfo& info = *mb->mbInfo;
    MbPredState& ps = *mb->predState;
    const bool p8x8 = info.mbClass == kMbP && (info.mbType == 3 || info.mbType == 4);
    const bool b8x8 = info.mbClass == kMbB && info.mbType == 22;
    // An 8x8 split first needs the search's sub-macroblock types copied into info, because its
    // layout is built from them.
    if (p8x8 || b8x8) {
        for (int k = 0; k < 4; ++k) info.subMbType[k] = c->subMbType[k];
        (void)SetupSubMbPartitions(ps.direct8x8Inference, info.mbClass, info.subMbType,
                                   info.subPredCode, info.subCount, &ps, 0, 3);
    } else {
        (void)SetupMbPartitions(ps.direct8x8Inference, ps.chromaFormat, &info, &ps);
    }
    if (mb->curRecord && mb->curRecord->motion)
        mb->curRecord->motion[0].shapeCode = ps.parts[0].shapeCode;
    // A direct partition takes the prediction code of the 8x8 block it lies in.
    const PartitionShapeRecord& shape =
        PartitionShapeTable[ps.parts[0].shapeCode < kShapeCodeCount ? ps.parts[0].shapeCode : 0];
    const uint32_t n = std::min<uint32_t>(ps.partCount, 16);
    for (uint32_t p = 0; p < n; ++p) {
        if (ps.parts[p].predCode != kPredDirect) continue;
        // firstBlock is a 4x4 block number, four to an 8x8 block: block 9 lies in 8x8 block 2. The
        // mask keeps the index within 0..3.
        ps.parts[p].predCode = c->directPredCode[(shape.firstBlock[p] & 15) / 4];
    }
    return 0;
}

}  // namespace zx
