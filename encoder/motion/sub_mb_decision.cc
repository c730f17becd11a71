// The sub-macroblock decision of the 8x8 candidates: per 8x8 block the sub-macroblock type of
// least cost (the B types pruned by the costs of the first three), with every partition searched
// and stored into the current candidate.
#include <cstddef>
#include <cstring>

#include "base/motion_storage.h"
#include "base/partition_setup.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/block_pred.h"
#include "encoder/motion/mv_pred_enc.h"
#include "encoder/motion/point_search_impl.h"

namespace zx {

using namespace point_search;

namespace {

// Direct partition: the vectors as both predictor and vector, stored.
void StoreDirectPartition(MotionSearchParams* p, uint32_t i) {
    int16_t mv[4];
    (void)PredictDirectOfSearch(p, i, mv);
    const uint32_t v[2] = {Pack(mv[0], mv[1]), Pack(mv[2], mv[3])};
    StorePartition(p->mbContext, i, v, v);
}

uint32_t SearchAndStore(MotionSearchParams* p, uint32_t i) {
    uint32_t mv[2] = {0, 0};
    const uint32_t cost = SearchPartitionMotion(i, p, mv);
    const PartitionRecord& r = p->mbContext->predState->parts[i];
    if (r.predCode == kPredDirect || cost == 0xFFFFFFFFu) {
        // A direct partition's vectors are their own predictors.
        const uint32_t pr[2] = {mv[0], mv[1]};
        StorePartition(p->mbContext, i, mv, pr);
    } else {
        StorePartition(p->mbContext, i, mv, p->bestPredictor);
    }
    return cost;
}

}  // namespace

// Motion of partition i into the candidate: vector differences and stored vectors.
void StorePartition(EncoderMbContext* mb, uint32_t i, const uint32_t mv[2],
                    const uint32_t predictor[2]) {
    PartitionRecord& r = mb->predState->parts[i & 15];
    // The differences wrap per 16-bit half, as the syntax's do: the four halves subtracted in
    // one 64-bit word, the borrows kept from crossing the halves (mvL1 follows mvL0).
    static_assert(offsetof(PartitionRecord, mvL1) == offsetof(PartitionRecord, mvL0) + 4);
    constexpr uint64_t kHigh = 0x8000800080008000ull;
    const uint64_t a = uint64_t{mv[0]} | uint64_t{mv[1]} << 32;
    const uint64_t b = uint64_t{predictor[0]} | uint64_t{predictor[1]} << 32;
    const uint64_t d = ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
    std::memcpy(r.mvL0, &d, 8);
    StoreCodedPartitionMotion(mb, mv[0], mv[1], r.predCode, r.refIdxL0, r.refIdxL1, i);
}

void CopyShapeToMotion(EncoderMbContext* mb) {
    if (mb->curRecord && mb->curRecord->motion)
        mb->curRecord->motion[0].shapeCode = mb->predState->parts[0].shapeCode;
}

namespace {

uint32_t DecideModes(MotionSearchParams* p, uint32_t partitionCost[16]) {
    EncoderMbContext* mb = p->mbContext;
    MbInfo& info = *mb->mbInfo;
    MbPredState& ps = *mb->predState;
    const bool pClass = info.mbClass == kMbP || info.mbClass == kMbPSkip;
    const bool bClass = info.mbClass == kMbB || info.mbClass == kMbBSkip;
    const bool eight = (pClass && (info.mbType == kMbTypeP8x8 || info.mbType == kMbTypeP8x8Ref0)) ||
                       (bClass && info.mbType == kMbTypeB8x8);
    const uint32_t chromaFormat = ps.chromaFormat;
    uint32_t total = 0;
    const auto searchAll = [&]() {
        CopyShapeToMotion(mb);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < ps.partCount && i < 16; ++i) {
            partitionCost[i] = SearchAndStore(p, i);
            sum += partitionCost[i];
            if (partitionCost[i] == 0xFFFFFFFFu) return 0xFFFFFFFFu;
        }
        return sum;
    };
    if (!eight || (pClass && (p->flags & kSearchNoSub8x8))) {
        if (eight) {
            for (uint32_t& t : info.subMbType) t = 0;
        }
        if (SetupMbPartitions(ps.direct8x8Inference, chromaFormat, &info, &ps) != Status::kOk)
            return 0xFFFFFFFFu;
        return searchAll();
    }
    info.mbClass = pClass ? kMbP : kMbB;
    info.mbType = pClass ? kMbTypeP8x8 : kMbTypeB8x8;
    uint32_t types;
    if (pClass) {
        types = (p->flags & kSearchQuick8x8) ? 1 : 4;
    } else if (p->flags & (kSearchNoSub8x8 | kSearchQuick8x8)) {
        types = (p->flags & kSearchNoBi8x8) ? 3 : 4;
    } else {
        types = 13;
    }
    // The layout of block 0's predecessors: none. Blocks after b count as type 1 for now.
    const MbPartitionTables& tables = PartitionTypeTables;
    const uint32_t laterCount = pClass ? tables.pSubMbType[1].count : tables.bSubMbType[1].count;
    for (uint32_t b = 0; b < 4; ++b) {
        for (uint32_t k = b + 1; k < 4; ++k) info.subMbType[k] = 1;
        uint32_t best = 0xFFFFFFFFu, bestType = 0;
        PartitionRecord keptParts[4], keptMotion[4];
        uint32_t keptCount = 0;
        bool allow[3] = {true, true, true};  // list 0, list 1, bi
        uint32_t costA = 0xFFFFFFFFu, costB = 0xFFFFFFFFu, costC = 0xFFFFFFFFu;
        for (uint32_t t = 0; t < types; ++t) {
            // Without the 8x8 inference a direct block splits into 4x4 partitions, which the
            // 8x8 transform cannot code (the flag would not be sent).
            if (bClass && t == 0 && info.transformSize8x8 && !ps.direct8x8Inference) continue;
            if (bClass && t > 3) {
                static constexpr uint8_t kCode[13] = {3, 4, 5, 6, 4, 4, 5, 5, 6, 6, 4, 5, 6};
                if (!allow[kCode[t] - 4]) continue;
            }
            info.subMbType[b] = t;
            // Block b alone: the blocks after it lie past every partition its search reads, and
            // only their count (type 1 for now) is read, by the partition classification.
            if (SetupSubMbPartitions(ps.direct8x8Inference, info.mbClass, info.subMbType,
                                     info.subPredCode, info.subCount, &ps, b, b) != Status::kOk)
                continue;
            ps.partCount = static_cast<uint8_t>(ps.partCount + (3 - b) * laterCount);
            CopyShapeToMotion(mb);
            uint32_t first = 0;
            for (uint32_t k = 0; k < b; ++k) first += info.subCount[k];
            const uint32_t n = info.subCount[b];
            ClearPartitionRecords(mb->curRecord->motion, first, first + n);
            uint32_t sum = 0;
            for (uint32_t i = first; i < first + n; ++i) {
                const uint32_t c = SearchAndStore(p, i);
                sum = c == 0xFFFFFFFFu || sum == 0xFFFFFFFFu ? 0xFFFFFFFFu : sum + c;
            }
            if (bClass) {
                if (t == 1) costA = sum;
                if (t == 2) costB = sum;
                if (t == 3) costC = sum;
            }
            if (sum < best) {
                best = sum;
                bestType = t;
                keptCount = n;
                for (uint32_t i = 0; i < n; ++i) {
                    keptParts[i] = ps.parts[first + i];
                    keptMotion[i] = mb->curRecord->motion[first + i];
                    partitionCost[first + i] = sum / n;
                }
            }
            if (bClass && t == 3) {
                allow[0] = costA < 3200 && costA <= 2 * uint64_t{costB};
                allow[1] = costB < 3200 && costB <= 2 * uint64_t{costA};
                allow[2] =
                    costC < 3200 && (12 * uint64_t{costC}) / 10 <= (costA < costB ? costA : costB);
            }
        }
        total = total == 0xFFFFFFFFu || best == 0xFFFFFFFFu ? 0xFFFFFFFFu : total + best;
        info.subMbType[b] = bestType;
        uint32_t first = 0;
        for (uint32_t k = 0; k < b; ++k) first += info.subCount[k];
        // Block b's best type, and the blocks after it in their provisional layout until their
        // own turn.
        (void)SetupSubMbPartitions(ps.direct8x8Inference, info.mbClass, info.subMbType,
                                   info.subPredCode, info.subCount, &ps, b, 3);
        CopyShapeToMotion(mb);
        for (uint32_t i = 0; i < keptCount && i < 4; ++i) {
            const uint16_t shapeCode = ps.parts[0].shapeCode;
            ps.parts[first + i] = keptParts[i];
            mb->curRecord->motion[first + i] = keptMotion[i];
            if (first + i == 0) {
                ps.parts[0].shapeCode = shapeCode;
                mb->curRecord->motion[0].shapeCode = shapeCode;
            }
        }
        if (keptCount) info.subPredCode[b] = keptParts[0].predCode;
        if (total == 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
    if (bClass) {
        // The derivation takes the macroblock's neighbours from the partitions still marked
        // direct: every direct block is marked again before its vectors are derived.
        uint32_t k = 0;
        for (uint32_t b = 0; b < 4; ++b) {
            for (uint32_t i = 0; i < info.subCount[b]; ++i, ++k)
                if (info.subMbType[b] == 0) ps.parts[k].predCode = kPredDirect;
        }
        k = 0;
        for (uint32_t b = 0; b < 4; ++b) {
            for (uint32_t i = 0; i < info.subCount[b]; ++i, ++k)
                if (info.subMbType[b] == 0) StoreDirectPartition(p, k);
        }
    }
    return total;
}

}  // namespace

uint32_t DecideSubMacroblockModes(MotionSearchParams* p, uint32_t partitionCost[16]) {
    // The direct partitions of one decision share the macroblock's direct state.
    DirectPredictionState direct;
    p->direct = &direct;
    p->directReady = 0;
    const uint32_t cost = DecideModes(p, partitionCost);
    p->direct = nullptr;
    return cost;
}

}  // namespace zx
