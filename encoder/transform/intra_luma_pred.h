// Intra 4x4 and 8x8 luma prediction by mode for the intra mode decisions, with the residual
// against the block's source samples, and the in-place reconstruction of a decided 4x4 block.
// Every prediction is the decoder's (recon/intra_pred.h): H.264 8.3.1.2 and 8.3.2.2, with the
// above-right samples replaced by the last top sample when the top-right byte is 0.
//
// The block lies in a sample buffer whose area holds its source samples while the neighbours
// around it hold reconstructed samples (the current picture, or a macroblock copy with rows 32
// bytes apart). Only neighbours marked available are read; callers ask only for the modes that
// Intra4x4ModeAvailable allows. A mode above 8 writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/simd.h"
#include "encoder/transform/intra_availability.h"

namespace zx {

// The plain road's gathered block: neighbour samples and widened source samples.
struct alignas(16) Intra4x4NeighbourRecord {
    uint8_t left[4];        // p[-1, 3], p[-1, 2], p[-1, 1], p[-1, 0]
    uint8_t leftPad[12];    // copies of p[-1, 0]
    uint8_t corner;         // p[-1, -1]
    uint8_t top[4];         // p[0..3, -1]
    uint8_t aboveRight[4];  // p[4..7, -1], or four copies of p[3, -1]
    uint8_t cornerPad[7];   // copies of p[-1, -1]
    uint16_t source[16];    // the block's samples in raster order
    const uint8_t* block;   // the SSE2 road keeps only where the block lies
    uint32_t stride;
};

// Plain road (UseSimdKernels not 1): gathers fields left to source; SSE2 road: stores block
// and stride only.
void LoadIntra4x4Neighbours(const uint8_t* block, uint32_t stride,
                            const IntraAvailability* availability, Intra4x4NeighbourRecord* record);

// Prediction (16 bytes, raster) and residual = source - prediction (16 values).
void PredictIntra4x4ByModePlain(const Intra4x4NeighbourRecord* record, uint8_t prediction[16],
                                int16_t residual[16], const IntraAvailability* availability,
                                uint32_t mode);
void PredictIntra4x4ByModeSse2(const uint8_t* block, uint32_t stride, uint8_t prediction[16],
                               int16_t residual[16], const IntraAvailability* availability,
                               uint32_t mode);

// A block's neighbour edge and source samples gathered once, for the trials of all its modes.
struct alignas(16) Intra4x4Trial {
    uint8_t source[16];  // raster order
    uint8_t edge[16];    // the decoder's 4x4 edge layout (recon/intra_pred.h)
};
void GatherIntra4x4Trial(const uint8_t* block, uint32_t stride,
                         const IntraAvailability* availability, Intra4x4Trial* trial);
// The same prediction (16-byte aligned) and residual as PredictIntra4x4ByModeSse2 and ...Plain,
// from the gathered edge; a mode above 8 writes nothing.
using PredictIntra4x4FromTrialFn = void (*)(const Intra4x4Trial& trial,
                                            const IntraAvailability* availability, uint32_t mode,
                                            uint8_t prediction[16], int16_t residual[16]);
void PredictIntra4x4FromTrialPlain(const Intra4x4Trial& trial,
                                   const IntraAvailability* availability, uint32_t mode,
                                   uint8_t prediction[16], int16_t residual[16]);
void PredictIntra4x4FromTrialSse2(const Intra4x4Trial& trial, const IntraAvailability* availability,
                                  uint32_t mode, uint8_t prediction[16], int16_t residual[16]);
inline constexpr KernelPair<PredictIntra4x4FromTrialFn> kPredictIntra4x4FromTrialPair{
    "PredictIntra4x4FromTrial", PredictIntra4x4FromTrialPlain, PredictIntra4x4FromTrialSse2};
// Every mode m whose bit is set in modeMask (bits 0..8) at once: the same prediction and residual
// as PredictIntra4x4FromTrial*, at prediction + m * stride and residual + m * stride (in bytes;
// any alignment); residual null: the predictions only. The edge's means are computed once for
// all the modes.
using PredictIntra4x4ModesFromTrialFn = void (*)(const Intra4x4Trial& trial,
                                                 const IntraAvailability* availability,
                                                 uint32_t modeMask, uint8_t* prediction,
                                                 int16_t* residual, size_t stride);
void PredictIntra4x4ModesFromTrialPlain(const Intra4x4Trial& trial,
                                        const IntraAvailability* availability, uint32_t modeMask,
                                        uint8_t* prediction, int16_t* residual, size_t stride);
void PredictIntra4x4ModesFromTrialSse2(const Intra4x4Trial& trial,
                                       const IntraAvailability* availability, uint32_t modeMask,
                                       uint8_t* prediction, int16_t* residual, size_t stride);
inline constexpr KernelPair<PredictIntra4x4ModesFromTrialFn> kPredictIntra4x4ModesFromTrialPair{
    "PredictIntra4x4ModesFromTrial", PredictIntra4x4ModesFromTrialPlain,
    PredictIntra4x4ModesFromTrialSse2};
// The modes of Intra4x4ModeAvailable as a mask (bit m for mode m).
uint32_t Intra4x4ModeMask(const IntraAvailability* availability);

// The distortion of a block reconstructed from its prediction and decoded residual: the sum of
// (source - clip(prediction + residual))^2 over the 16 samples.
using Intra4x4ReconErrorFn = uint32_t (*)(const uint8_t source[16], const uint8_t prediction[16],
                                          const int16_t residual[16]);
uint32_t Intra4x4ReconErrorPlain(const uint8_t source[16], const uint8_t prediction[16],
                                 const int16_t residual[16]);
uint32_t Intra4x4ReconErrorSse2(const uint8_t source[16], const uint8_t prediction[16],
                                const int16_t residual[16]);
inline constexpr KernelPair<Intra4x4ReconErrorFn> kIntra4x4ReconErrorPair{
    "Intra4x4ReconError", Intra4x4ReconErrorPlain, Intra4x4ReconErrorSse2};
// Stores clip(prediction + residual) of a 4x4 block (16 values each, in raster order) as four
// rows of 4 samples, stride bytes apart.
using StoreIntra4x4ReconFn = void (*)(uint8_t* block, uint32_t stride, const uint8_t prediction[16],
                                      const int16_t residual[16]);
void StoreIntra4x4ReconPlain(uint8_t* block, uint32_t stride, const uint8_t prediction[16],
                             const int16_t residual[16]);
void StoreIntra4x4ReconSse2(uint8_t* block, uint32_t stride, const uint8_t prediction[16],
                            const int16_t residual[16]);
inline constexpr KernelPair<StoreIntra4x4ReconFn> kStoreIntra4x4ReconPair{
    "StoreIntra4x4Recon", StoreIntra4x4ReconPlain, StoreIntra4x4ReconSse2};

// Writes clip(prediction + residual) into the block: the per-mode SSE2 kernels when
// UseSimdKernels is 1, the decoder's ReconIntra4x4BlockC otherwise.
void ReconIntra4x4BlockForRd(uint8_t* block, uint32_t stride, const int16_t residual[16],
                             const IntraAvailability* availability, uint32_t mode);
void ReconIntra4x4VerticalSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                               const IntraAvailability* availability);
void ReconIntra4x4DcSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                         const IntraAvailability* availability);
void ReconIntra4x4DiagDownLeftSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                   const IntraAvailability* availability);
void ReconIntra4x4DiagDownRightSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                    const IntraAvailability* availability);
void ReconIntra4x4VerticalRightSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                    const IntraAvailability* availability);
void ReconIntra4x4HorizontalDownSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                     const IntraAvailability* availability);
void ReconIntra4x4VerticalLeftSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                   const IntraAvailability* availability);
void ReconIntra4x4HorizontalUpSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                   const IntraAvailability* availability);

// The 8x8 work block: prediction then source, 64 bytes each in raster order.
struct alignas(16) Intra8x8WorkBlock {
    uint8_t prediction[64];
    uint8_t source[64];
};

// Copies the 8x8 source block (rows 32 bytes apart) into the work block.
void LoadIntra8x8Source(const uint8_t* block, Intra8x8WorkBlock* work);
// Intra 8x8 prediction with the reference sample filtering of 8.3.2.2.1 into the work block
// (the decoder's SSE2 road when UseSimdKernels is 1, its plain road otherwise).
void PredictIntra8x8ByMode(const uint8_t* block, uint32_t stride,
                           const IntraAvailability* availability, uint8_t mode,
                           Intra8x8WorkBlock* work);
// residual[i] = source[i] - prediction[i].
void SubtractPrediction8x8(const Intra8x8WorkBlock* work, int16_t residual[64]);

}  // namespace zx
