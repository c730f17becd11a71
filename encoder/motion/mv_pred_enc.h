// Motion-vector prediction for coding (H.264 8.4.1.3 with 8.4.1.3.1 and 8.4.1.3.2, the P_Skip
// rule of 8.4.1.1, spatial and temporal direct of 8.4.1.2) on the encoder's candidate state:
// the candidate's MbPredState holds its layout, reference indices, prediction codes and vector
// differences; the current record's motion list holds the vectors stored so far. Frame
// macroblocks only: the encoder codes no field macroblocks.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/status.h"

namespace zx {

struct SliceMbContext;

// The neighbours A (left), B (above) and C (above right, or above left in its place) of one
// partition: reference indices (32: not available or list not used) and vectors (zero where the
// index is 32) in the order A.L0, A.L1, B.L0, B.L1, C.L0, C.L1, and the availability of A, B and
// C itself (C stays 0 when the above-left neighbour stands in for it).
struct MotionNeighbours {
    uint32_t refIdx[6];
    int16_t mv[6][2];
    uint32_t available[3];
};

inline int16_t MedianMv(int16_t a, int16_t b, int16_t c) {
    return static_cast<int16_t>(std::max(std::min(a, b), std::min(std::max(a, b), c)));
}

// The predictor of list l of partition p (w x h, reference index r) from its neighbours: the
// directional rules of the 16x8 and 8x16 shapes, then the single match or the median.
inline void PredictListMv(uint32_t p, int32_t w, int32_t h, uint32_t r, const MotionNeighbours& n,
                          int l, int16_t out[2]) {
    uint32_t ref[3] = {n.refIdx[l], n.refIdx[2 + l], n.refIdx[4 + l]};
    const int16_t* mv[3] = {n.mv[l], n.mv[2 + l], n.mv[4 + l]};
    const auto take = [&](int k) {
        out[0] = mv[k][0];
        out[1] = mv[k][1];
    };
    if (w == 8 && h == 16) {
        if (p == 0 && ref[0] == r) return take(0);
        if (p == 1 && ref[2] == r) return take(2);
    } else if (w == 16 && h == 8) {
        if (p == 0 && ref[1] == r) return take(1);
        if (p == 1 && ref[0] == r) return take(0);
    }
    if (n.available[0] && !n.available[1] && !n.available[2]) {
        ref[1] = ref[2] = ref[0];
        mv[1] = mv[2] = mv[0];
    }
    const int matches = (ref[0] == r) + (ref[1] == r) + (ref[2] == r);
    if (matches == 1) {
        take(ref[0] == r ? 0 : ref[1] == r ? 1 : 2);
    } else {
        out[0] = MedianMv(mv[0][0], mv[1][0], mv[2][0]);
        out[1] = MedianMv(mv[0][1], mv[1][1], mv[2][1]);
    }
}

// Shared by the direct partitions of a macroblock: the 16x16 neighbour set, the spatial direct
// reference pair, the direct-zero flag and the pair's 16x16 predictors (spatial only).
struct DirectPredictionState {
    MotionNeighbours neighbours;
    uint8_t refIdxL0;
    uint8_t refIdxL1;
    uint8_t directZero;
    int16_t mvp[4];
};

// The motion of the 4x4 blocks next to a macroblock that lie outside it, as the neighbour fetch
// takes them: per block row of the left macroblock, per block column of the one above, above
// left and above right. A slot holds its two lists' reference indices and vectors as
// MotionNeighbours does, and whether its block is available.
struct OutsideMotionSlot {
    uint32_t refIdx[2];
    int16_t mv[2][2];
    uint32_t available;
};
struct OutsideMotion {
    OutsideMotionSlot left[4];
    OutsideMotionSlot top[4];
    OutsideMotionSlot topLeft;
    OutsideMotionSlot topRight;
    // The neighbour set of a partition covering the macroblock (16x16 or direct), whose
    // neighbours all lie outside it: taken once.
    MotionNeighbours whole;
};
// From the neighbour records of ctx->nb.
void TakeOutsideMotion(const SliceMbContext* ctx, OutsideMotion* out);

// skipZero may be null; in a P_Skip candidate with the zero rule met it is set to 1 and the
// fetch ends after A and B. The blocks outside the macroblock come from ctx->outsideMotion
// where it is set.
void FetchMotionNeighbours(SliceMbContext* ctx, uint32_t partition, MotionNeighbours* out,
                           uint32_t* skipZero);
// mvp = list 0 x, y and (B classes) list 1 x, y.
void PredictMotionVector(SliceMbContext* ctx, uint32_t partition, const MotionNeighbours& n,
                         int16_t mvp[4]);
// Both of the above for one partition of the current layout.
void PredictPartitionMv(SliceMbContext* ctx, uint32_t partition, int16_t mvp[4]);

// The direct vectors of one partition; its reference indices and prediction code (4, 5 or 6)
// are rewritten in the MbPredState. kGeneral when no list is used.
Status PredictDirectMv(SliceMbContext* ctx, uint32_t partition, DirectPredictionState* state,
                       int16_t mv[4]);
// The same with the macroblock's state built first, and the reference indices copied into the
// stored record.
Status PredictDirectPartitionMv(SliceMbContext* ctx, uint32_t partition, int16_t mv[4]);
void PrepareDirectPrediction(SliceMbContext* ctx, DirectPredictionState* state);

// The candidate's shape code into the stored records, the inferred reference indices, and the
// co-located macroblock of the first list-1 picture.
Status NormalizeMbRefIndices(SliceMbContext* ctx);
// The final vectors of every partition (predictor plus difference, or direct), stored.
Status PredictAndStoreMbMotion(SliceMbContext* ctx);

// Predictors of the standard layouts with reference index 0 in both lists: the candidate's
// layout and class are restored afterwards (the reference indices and, for the two-partition
// forms, partition 0's stored motion stay).
void PredictMv16x16Ref0(SliceMbContext* ctx, int16_t mvp[4]);
void PredictMv16x8Ref0(SliceMbContext* ctx, int16_t top[4], int16_t bottom[4]);
void PredictMv8x16Ref0(SliceMbContext* ctx, int16_t left[4], int16_t right[4]);
void PredictMv8x8Ref0(SliceMbContext* ctx, int16_t mvp[4]);

// StorePartitionMotion followed by what a decoder's record holds besides: the vector of a list
// the partition does not use cleared and the prediction code set (the boundary strengths
// compare both lists' vectors).
void StoreCodedMotion(SliceMbContext* ctx, uint32_t mvL0, uint32_t mvL1, uint8_t predCode,
                      uint8_t refIdxL0, uint8_t refIdxL1, uint32_t partition);

}  // namespace zx
