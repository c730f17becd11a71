// Chroma (4:2:0) residual coding of one macroblock: 4x4 transforms of the four Cb and four Cr
// blocks, the 2x2 DC transform, quantisation with the rounding offset of the slice type, the
// chroma coefficient-cost rule and the decoder's reconstruction.
//
// Residuals and reconstructions are interleaved like the picture's CbCr plane: row y holds
// Cb(0,y), Cr(0,y), Cb(1,y), Cr(1,y), ... (8 rows of 16 values). Legal domain: residuals in
// -255..255.
#pragma once

#include <cstdint>

#include "base/simd.h"

namespace zx {

// One chroma coding of a candidate: the intra chroma searches fill the first fields, the coder
// the rest.
struct alignas(16) ChromaCandidate {
    uint8_t sliceType;    // slice_type 0..9 of the current slice (read by the coder)
    uint8_t chromaQp;     // packed chroma QP (read by the coder)
    uint8_t predMode;     // chroma mode of the prediction and residual (written by the searches)
    uint32_t searchCost;  // written by the rate-distortion chroma search
    uint32_t cbp;         // chroma CBP 0, 1 (DC only) or 2 (written by the coder)
    alignas(16) uint8_t prediction[8][16];
    alignas(16) int16_t residual[8][16];
    alignas(16) int16_t reconResidual[8][16];
    alignas(16) int16_t cbAcLevels[4][16];  // per Cb block, scan order, entry 0 kept 0
    alignas(16) int16_t crAcLevels[4][16];
    alignas(16) int16_t dcLevels[8];  // Cb F0..F3, then Cr (chroma DC order)
};

// The quantiser parameters of one chroma QP and slice type. AC: two lane pairs per coefficient
// row pair (Cb and Cr interleaved); DC: the multiplier of position (0,0).
struct alignas(16) ChromaQuantParams {
    uint32_t acShift[4];
    uint32_t acRounding[4];
    uint16_t acMultipliers[16];  // QuantMf4x4 row 0 then row 1, every value twice
    uint32_t dcShift[4];
    uint32_t dcRounding[4];
    uint16_t dcMultipliers[8];
};

void PrepareChromaQuantParams(const uint8_t* chromaQp, uint8_t sliceType,
                              ChromaQuantParams* params);

// Codes the record's residual into its levels and reconResidual, stores the CBP in `cbp` and
// returns it. scalingFlag and weights are accepted and not used (flat 4x4 lists).
uint32_t EncodeChromaCandidate(ChromaCandidate* rec, uint32_t fieldFlag, uint32_t scalingFlag,
                               const uint8_t* weights);

// The whole operation; the dispatcher takes the SSE2 transform and quantiser when
// UseSimdKernels is 1 and the SSE2 reconstruction when it is not 0.
using EncodeChromaResidualFn = uint32_t (*)(const int16_t residual[128], uint8_t sliceType,
                                            const uint8_t* chromaQp, int16_t recon[128],
                                            int16_t dcLevels[8], int16_t cbAc[64], int16_t crAc[64],
                                            uint32_t fieldFlag, uint32_t scalingFlag,
                                            const uint8_t* weights);
uint32_t EncodeChromaResidual(const int16_t residual[128], uint8_t sliceType,
                              const uint8_t* chromaQp, int16_t recon[128], int16_t dcLevels[8],
                              int16_t cbAc[64], int16_t crAc[64], uint32_t fieldFlag,
                              uint32_t scalingFlag, const uint8_t* weights);
uint32_t EncodeChromaResidualPlain(const int16_t residual[128], uint8_t sliceType,
                                   const uint8_t* chromaQp, int16_t recon[128], int16_t dcLevels[8],
                                   int16_t cbAc[64], int16_t crAc[64], uint32_t fieldFlag,
                                   uint32_t scalingFlag, const uint8_t* weights);
uint32_t EncodeChromaResidualSse2(const int16_t residual[128], uint8_t sliceType,
                                  const uint8_t* chromaQp, int16_t recon[128], int16_t dcLevels[8],
                                  int16_t cbAc[64], int16_t crAc[64], uint32_t fieldFlag,
                                  uint32_t scalingFlag, const uint8_t* weights);
inline constexpr KernelPair<EncodeChromaResidualFn> kEncodeChromaResidualPair{
    "EncodeChromaResidual", EncodeChromaResidualPlain, EncodeChromaResidualSse2};

// The transforms and quantisation of EncodeChromaResidual alone: the same AC and DC levels
// before its cost rule (cheap AC levels are kept), no CBP, no reconstruction.
using QuantizeChromaResidualFn = void (*)(const int16_t residual[128], uint8_t sliceType,
                                          const uint8_t* chromaQp, int16_t dcLevels[8],
                                          int16_t cbAc[64], int16_t crAc[64], uint32_t fieldFlag);
void QuantizeChromaResidual(const int16_t residual[128], uint8_t sliceType, const uint8_t* chromaQp,
                            int16_t dcLevels[8], int16_t cbAc[64], int16_t crAc[64],
                            uint32_t fieldFlag);
void QuantizeChromaResidualPlain(const int16_t residual[128], uint8_t sliceType,
                                 const uint8_t* chromaQp, int16_t dcLevels[8], int16_t cbAc[64],
                                 int16_t crAc[64], uint32_t fieldFlag);
void QuantizeChromaResidualSse2(const int16_t residual[128], uint8_t sliceType,
                                const uint8_t* chromaQp, int16_t dcLevels[8], int16_t cbAc[64],
                                int16_t crAc[64], uint32_t fieldFlag);
inline constexpr KernelPair<QuantizeChromaResidualFn> kQuantizeChromaResidualPair{
    "QuantizeChromaResidual", QuantizeChromaResidualPlain, QuantizeChromaResidualSse2};

// The fast path's chroma coder: the record's residual quantised into its AC and DC levels by
// QuantizeChromaResidual; reconResidual and cbp are left as they are.
void EncodeChromaResidualFast(ChromaCandidate* rec, uint32_t fieldFlag);

// Quantises one Cb/Cr block pair given as 4 rows of 8: row u holds (Cb, Cr) of frequencies
// (u, v) for v = 0..3 (u horizontal, v vertical). Levels go to cbOut and crOut in scan order;
// nonZero[0] (Cb) and nonZero[1] (Cr) are set to 1 when the block has a level.
using QuantChromaAcPairFn = void (*)(const int16_t coeff[32], const ChromaQuantParams* params,
                                     int16_t cbOut[16], int16_t crOut[16], uint8_t nonZero[2],
                                     uint32_t fieldFlag);
void QuantChromaAcPair(const int16_t coeff[32], const ChromaQuantParams* params, int16_t cbOut[16],
                       int16_t crOut[16], uint8_t nonZero[2], uint32_t fieldFlag);
void QuantChromaAcPairSse2(const int16_t coeff[32], const ChromaQuantParams* params,
                           int16_t cbOut[16], int16_t crOut[16], uint8_t nonZero[2],
                           uint32_t fieldFlag);
inline constexpr KernelPair<QuantChromaAcPairFn> kQuantChromaAcPairPair{
    "QuantChromaAcPair", QuantChromaAcPair, QuantChromaAcPairSse2};

// The cost rule: a component whose AC levels cost 3 or less (CoeffRunCost over scan positions
// 1..15) loses them all. Returns the CBP: 2 with AC levels left, 1 with DC levels only, else 0.
uint32_t DiscardCheapChromaAc(int16_t cbAc[64], int16_t crAc[64], uint32_t cbAny, uint32_t crAny,
                              uint32_t dcAny);

// The decoder's chroma reconstruction (one QP for both components); cbp 0 clears out.
using ReconChromaResidualFn = int32_t (*)(const int16_t dcLevels[8], const int16_t cbAc[64],
                                          const int16_t crAc[64], uint32_t cbp,
                                          const uint8_t* chromaQp, int16_t out[128],
                                          uint32_t fieldFlag);
int32_t ReconChromaResidualPlain(const int16_t dcLevels[8], const int16_t cbAc[64],
                                 const int16_t crAc[64], uint32_t cbp, const uint8_t* chromaQp,
                                 int16_t out[128], uint32_t fieldFlag);
int32_t ReconChromaResidualSse2(const int16_t dcLevels[8], const int16_t cbAc[64],
                                const int16_t crAc[64], uint32_t cbp, const uint8_t* chromaQp,
                                int16_t out[128], uint32_t fieldFlag);
inline constexpr KernelPair<ReconChromaResidualFn> kReconChromaResidualPair{
    "ReconChromaResidual", ReconChromaResidualPlain, ReconChromaResidualSse2};

}  // namespace zx
