// The inter prediction syntax of mb_pred and sub_mb_pred (H.264 clauses 7.3.5.1, 7.3.5.2) in
// coded order, shared by the CAVLC and CABAC writers. A sink writes the elements:
//   Ref(list, blk, value, firstPart, endPart)  ref_idx of partitions [firstPart, endPart)
//   NoRef(list, firstPart, endPart)            partitions of a coded list without ref_idx
//   Mvd(list, part, blk, mv)                   mvd of one (sub-)partition
//   kCodesRef0                                 P_8x8ref0 carries its (zero) ref_idx
// blk is the luma4x4BlkIdx of the partition's first 4x4 block.
#pragma once

#include <cstdint>

#include "base/mb_types.h"
#include "base/partition_setup.h"

namespace zx::mb_writer {

inline bool RefIdxCoded(uint32_t numRefMinus1, uint32_t fieldMode) {
    return numRefMinus1 != 0 || fieldMode == 2;
}

inline const PartitionShapeRecord& ShapeOf(const MbPredState& pred) {
    const uint32_t code = pred.parts[0].shapeCode;
    return PartitionShapeTable[code < kShapeCodeCount ? code : 0];
}

// First partition of each 8x8 block of a split macroblock (first[4]: the partition count).
inline void SubMbPartitionStarts(const uint32_t subCount[4], int first[5]) {
    first[0] = 0;
    for (int q = 0; q < 4; ++q) {
        const int next = first[q] + static_cast<int>(subCount[q] & 0xFF);
        first[q + 1] = next > 16 ? 16 : next;
    }
}

inline const int16_t* MvOf(const PartitionRecord& p, uint32_t list) {
    return list ? p.mvL1 : p.mvL0;
}
inline uint8_t RefOf(const PartitionRecord& p, uint32_t list) {
    return list ? p.refIdxL1 : p.refIdxL0;
}

// mb_pred of an inter macroblock that is not split into 8x8 blocks.
template <typename Sink>
void PutInterMbPred(const MbPredState& pred, uint32_t fieldMode, Sink& sink) {
    const int n = pred.partCount < 16 ? pred.partCount : 16;
    const PartitionShapeRecord& shape = ShapeOf(pred);
    const uint32_t numRef[2] = {pred.numRefIdxL0ActiveMinus1, pred.numRefIdxL1ActiveMinus1};
    for (uint32_t list = 0; list < 2; ++list) {
        if (!RefIdxCoded(numRef[list], fieldMode)) continue;
        const uint8_t excluded = list ? kPredL0 : kPredL1;
        for (int i = 0; i < n; ++i) {
            if (pred.parts[i].predCode == excluded) {
                sink.NoRef(list, i, i + 1);
            } else {
                sink.Ref(list, shape.firstBlock[i] & 15u, RefOf(pred.parts[i], list), i, i + 1);
            }
        }
    }
    for (uint32_t list = 0; list < 2; ++list) {
        const uint8_t excluded = list ? kPredL0 : kPredL1;
        for (int i = 0; i < n; ++i) {
            if (pred.parts[i].predCode == excluded) continue;
            sink.Mvd(list, i, shape.firstBlock[i] & 15u, MvOf(pred.parts[i], list));
        }
    }
}

// sub_mb_pred after the four sub_mb_type: ref_idx per 8x8 block, then mvd per sub-partition.
template <typename Sink>
void PutSubMbPred(const MbPredState& pred, uint32_t mbClass, uint32_t mbType,
                  const uint32_t subMbType[4], const uint32_t subPredCode[4],
                  const uint32_t subCount[4], uint32_t fieldMode, Sink& sink) {
    int first[5];
    SubMbPartitionStarts(subCount, first);
    const PartitionShapeRecord& shape = ShapeOf(pred);
    const auto direct = [&](int q) { return mbClass == kMbB && (subMbType[q] & 0xFF) == 0; };
    const bool ref0 = mbClass == kMbP && mbType == kMbTypeP8x8Ref0;
    const uint32_t numRef[2] = {pred.numRefIdxL0ActiveMinus1, pred.numRefIdxL1ActiveMinus1};
    for (uint32_t list = 0; list < 2; ++list) {
        if (!RefIdxCoded(numRef[list], fieldMode) || (ref0 && !Sink::kCodesRef0)) continue;
        const uint32_t excluded = list ? kPredL0 : kPredL1;
        for (int q = 0; q < 4; ++q) {
            if (direct(q) || subPredCode[q] == excluded || first[q] >= 16) {
                sink.NoRef(list, first[q], first[q + 1]);
            } else {
                const uint8_t r = ref0 ? 0 : RefOf(pred.parts[first[q]], list);
                sink.Ref(list, 4u * static_cast<uint32_t>(q), r, first[q], first[q + 1]);
            }
        }
    }
    for (uint32_t list = 0; list < 2; ++list) {
        const uint32_t excluded = list ? kPredL0 : kPredL1;
        for (int q = 0; q < 4; ++q) {
            if (direct(q) || subPredCode[q] == excluded) continue;
            for (int k = first[q]; k < first[q + 1]; ++k) {
                sink.Mvd(list, k, shape.firstBlock[k] & 15u, MvOf(pred.parts[k], list));
            }
        }
    }
}

}  // namespace zx::mb_writer
