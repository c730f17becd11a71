// The encoder's inter prediction from the planar half-sample planes (H.264 8.4.2.2 luma quarter
// samples from the full-sample plane and the b, h, j planes; 8.4.2.2.2 chroma eighth samples
// from the interleaved CbCr plane; the unweighted bi-predictive average of 8.4.2.3.1), the
// prediction-plus-residual entries of the macroblock coders and the reconstruction of a skipped
// candidate. The planar road is SSE2 only; the entries take MotionCompensateMb on the blocked
// layout whenever UseSimdKernels is not 1. Nothing here keeps state or takes a lock beyond the
// plane builds of the references.
#pragma once

#include <cstdint>

#include "base/simd.h"
#include "inter/mc_job.h"
#include "inter/motion_comp.h"  // MotionCompensateMb: the plain road

namespace zx {

struct SliceMbContext;

// Four words describing a macroblock's blocks: luma pointer and pitch, interleaved CbCr
// pointer (8 rows of 16 bytes) and pitch.
using MbPlaneDesc = MbDestination;

// The four luma planes of one reference, each addressed from the picture's sample (0, 0):
// 0 full samples, 1 horizontal half (b), 2 vertical half (h), 3 centre half (j).
struct PlanarLumaPlanes {
    const uint8_t* plane[4];
    uint32_t stride;
    int32_t xLimit;  // width16 + 2
    int32_t yLimit;  // height16 + 2
};

// The luma of a w x h partition (w 16, 8 or 4) at clamped position (x, y) and position index
// p = 4 (mvx & 3) + (mvy & 3): h rows of w bytes at dst (16-wide rows with aligned stores), or
// whole 16-byte rows when rowWidth is 16 (a bi-predictive temporary). Reads 16 bytes per
// operand row (4 for the copy positions of a 4-wide destination row).
void PredictLumaPartitionPlanar(const PlanarLumaPlanes* planes, int32_t x, int32_t y, uint32_t p,
                                uint32_t w, uint32_t h, uint8_t* dst, uint32_t dstPitch,
                                uint32_t rowWidth);

// Chroma tiles of the interleaved CbCr plane with fractions dx, dy (0..7), weights
// (8 - dx)(8 - dy), dx (8 - dy), (8 - dx) dy, dx dy and (sum + 32) >> 6 per byte.
// Two rows of 2 CbCr pairs whose reads are clamped into the W x H byte area (x the even byte
// column, y the row, either may lie outside it): each sample coordinate clamped on its own.
void ChromaBilinear2x2EdgeU8(uint8_t* dst, uint32_t dstPitch, const uint8_t* origin,
                             uint32_t stride, uint32_t dx, uint32_t dy, int32_t x, int32_t y,
                             int32_t w, int32_t h);
// Two rows of 2 pairs from src (the Cb byte of the first pair), reading 6 bytes of 3 rows.
void ChromaBilinear2x2U8(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint32_t stride,
                         uint32_t dx, uint32_t dy);
// Two rows of 4 pairs, reading 10 bytes of 3 rows; weights: four 16-byte aligned vectors of
// eight equal 16-bit lanes (W00, W10, W01, W11).
void ChromaBilinear4x2U8(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint32_t stride,
                         const int16_t* weights);

// The whole macroblock (16x16 luma, 16 bytes x 8 rows of CbCr) partition by partition, from the
// partitions of ctx's MbPredState with the vectors of its current record. The references'
// caches must exist; pending plane builds are completed. Destination pointers and pitches are
// multiples of 16. A partition without a usable prediction code or reference is not written.
void PredictInterMbPlanarSse2(SliceMbContext* ctx, const MbPlaneDesc* dst);
// PredictInterMbPlanarSse2 of the partitions in `parts` alone (bit i: partition i).
void PredictInterMbPartsPlanarSse2(SliceMbContext* ctx, const MbPlaneDesc* dst, uint32_t parts);

// The same samples as PredictInterMbPlanarSse2 for the skipped or direct candidates of the fast
// path, with two differences. When lumaPresent is non-zero a single-list partition 16 samples
// wide gets only its chroma (the motion search left its luma in the destination). Bi-predicted
// 16x16 partitions, and the partitions of a macroblock of four bi-predicted 8x8 partitions,
// keep their two list predictions in scratch (512 bytes, 16-byte aligned: list 0 at 0, list 1
// at 256, 16 rows of 16 bytes each, every partition at its own rectangle); the four 8x8 ones are
// averaged into the luma once, after the fourth. Luma pointer and pitch are multiples of 16, and
// so are the chroma's when a bi-predicted 16x16 partition occurs.
void PredictInterMbPlanarToBufferSse2(SliceMbContext* ctx, const MbPlaneDesc* dst,
                                      uint32_t lumaPresent, uint8_t* scratch);

// residual = source - prediction: 16 rows of 16 luma values, 8 rows of 16 CbCr values. The
// SSE2 form needs 16-byte aligned blocks, pitches and residual buffers.
using ComputeResidualMbFn = void (*)(const MbPlaneDesc* source, const MbPlaneDesc* prediction,
                                     int16_t* lumaResidual, int16_t* chromaResidual);
void ComputeResidualMb(const MbPlaneDesc* source, const MbPlaneDesc* prediction,
                       int16_t* lumaResidual, int16_t* chromaResidual);
void ComputeResidualMbSse2(const MbPlaneDesc* source, const MbPlaneDesc* prediction,
                           int16_t* lumaResidual, int16_t* chromaResidual);
inline constexpr KernelPair<ComputeResidualMbFn> kComputeResidualMbPair{
    "ComputeResidualMb", ComputeResidualMb, ComputeResidualMbSse2};

// Prediction into `prediction`, then residual = source - prediction into the two residual
// buffers of `residual` (rows always 16 values apart; its pitch words are not read). The SSE2
// road needs 16-byte aligned blocks and pitches.
void PredictInterMbResidualDesc(SliceMbContext* ctx, const MbPlaneDesc* source,
                                const MbPlaneDesc* prediction, const MbPlaneDesc* residual);
// The same for the fast path's skipped or direct candidate: on the SSE2 road the prediction is
// PredictInterMbPlanarToBufferSse2's (lumaPresent and scratch handed on; the references' planar
// planes must be built), on the plain road MotionCompensateMb's, which always predicts the luma.
void PredictInterMbResidualToBuffer(SliceMbContext* ctx, const MbPlaneDesc* source,
                                    const MbPlaneDesc* prediction, const MbPlaneDesc* residual,
                                    uint32_t lumaPresent, uint8_t* scratch);

// The prediction of the current candidate into two blocks of pitch 16 (16-byte aligned), plus
// the residuals when given (clipped to 0..255). Always 0.
int32_t ReconstructInterMbEnc(SliceMbContext* ctx, const int16_t* lumaResidual,
                              const int16_t* chromaResidual, uint8_t* luma, uint8_t* chroma);

}  // namespace zx
