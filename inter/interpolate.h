// Block interpolation kernels of motion compensation: luma at quarter-sample positions from
// the macroblock-blocked half-sample reference, chroma at eighth-sample positions from the
// interleaved CbCr plane (H.264 8.4.2.2), with explicit and implicit weighted prediction
// (8.4.2.3). The SSE2 forms compute the unweighted samples of the plain ones.
#pragma once

#include <cstdint>

#include "base/simd.h"
#include "inter/mc_job.h"

namespace zx {

struct HalfPelCache;
struct PictureBuffer;
struct SliceMbContext;
struct SliceMbContextB;

// Weighting arguments of every kernel: weighted 0 stores the prediction; weighted with bi 0
// applies the single-list weight of slot 0's list and reference index; weighted with bi set
// combines with the list-0 prediction found at dst + pass0Offset. Reference indices are halved
// for field macroblocks of MBAFF pairs (ctx->fieldMode 2). Indices above 31 use entry 31.

// Quarter-sample luma: (A + B + 1) >> 1 of the two planes the code names.
void InterpLumaQpelBlocked(HalfPelCache* ref, const McBlockRect* rect, uint8_t* dst, uint8_t code,
                           uint32_t dstPitch, uint32_t weighted, uint32_t bi, SliceMbContext* ctx,
                           const McJob* job, int32_t pass0Offset);
// Full- and half-sample luma: one plane (0 G, 1 b, 2 h, 3 j) unchanged.
void InterpLumaHpelBlocked(HalfPelCache* ref, const McBlockRect* rect, uint32_t plane, uint8_t* dst,
                           uint32_t dstPitch, uint32_t weighted, uint32_t bi, SliceMbContext* ctx,
                           const McJob* job, int32_t pass0Offset);
// Eighth-sample chroma of the interleaved CbCr block (x1 - x0 + 1 bytes per row, half the luma
// rows); positions outside the reference repeat its edge pairs and rows. Field rows are read
// for field macroblocks of MBAFF pairs (field from the pass's reference index) and for field
// views of decoder pictures.
void InterpChromaCbCr(PictureBuffer* ref, const McBlockRect* rect, uint32_t dx, uint32_t dy,
                      uint8_t* dst, uint32_t dstPitch, uint32_t weighted, uint32_t bi,
                      SliceMbContext* ctx, const McJob* job, int32_t pass0Offset, uint32_t pass);
// Weighting of count samples of one row: luma, and interleaved CbCr (count even, Cb first).
void WeightPredLumaRow(int32_t count, const uint8_t* pred, uint8_t* dst, uint32_t bi,
                       SliceMbContext* ctx, const McJob* job, int32_t pass0Offset);
void WeightPredChromaRow(int32_t count, const uint8_t* pred, uint8_t* dst, uint32_t bi,
                         SliceMbContext* ctx, const McJob* job, int32_t pass0Offset);

// The same weighting over rows rows of count samples: pred and dst with their own pitches,
// the list-0 prediction of a bi job at dst + pass0Offset with dst's pitch.
void WeightPredLumaRows(int32_t count, int32_t rows, const uint8_t* pred, uint32_t predPitch,
                        uint8_t* dst, uint32_t dstPitch, uint32_t bi, SliceMbContext* ctx,
                        const McJob* job, int32_t pass0Offset);
void WeightPredChromaRows(int32_t count, int32_t rows, const uint8_t* pred, uint32_t predPitch,
                          uint8_t* dst, uint32_t dstPitch, uint32_t bi, SliceMbContext* ctx,
                          const McJob* job, int32_t pass0Offset);
void WeightPredLumaRowsSse2(int32_t count, int32_t rows, const uint8_t* pred, uint32_t predPitch,
                            uint8_t* dst, uint32_t dstPitch, uint32_t bi, SliceMbContext* ctx,
                            const McJob* job, int32_t pass0Offset);
void WeightPredChromaRowsSse2(int32_t count, int32_t rows, const uint8_t* pred, uint32_t predPitch,
                              uint8_t* dst, uint32_t dstPitch, uint32_t bi, SliceMbContext* ctx,
                              const McJob* job, int32_t pass0Offset);
using WeightPredRowsFn = void (*)(int32_t count, int32_t rows, const uint8_t* pred,
                                  uint32_t predPitch, uint8_t* dst, uint32_t dstPitch, uint32_t bi,
                                  SliceMbContext* ctx, const McJob* job, int32_t pass0Offset);
inline constexpr KernelPair<WeightPredRowsFn> kWeightPredLumaRowsPair{
    "WeightPredLumaRows", WeightPredLumaRows, WeightPredLumaRowsSse2};
inline constexpr KernelPair<WeightPredRowsFn> kWeightPredChromaRowsPair{
    "WeightPredChromaRows", WeightPredChromaRows, WeightPredChromaRowsSse2};

// Twins over the second context layout: the same samples, reference indices never halved,
// the MBAFF mode and field parity taken from the record.
void InterpLumaQpelBlockedAlt(HalfPelCache* ref, const McBlockRect* rect, uint8_t* dst,
                              uint8_t code, uint32_t dstPitch, uint32_t weighted, uint32_t bi,
                              SliceMbContextB* ctx, const McJob* job, int32_t pass0Offset);
void InterpLumaHpelBlockedAlt(HalfPelCache* ref, const McBlockRect* rect, uint32_t plane,
                              uint8_t* dst, uint32_t dstPitch, uint32_t weighted, uint32_t bi,
                              SliceMbContextB* ctx, const McJob* job, int32_t pass0Offset);
void InterpChromaCbCrAlt(PictureBuffer* ref, const McBlockRect* rect, uint32_t dx, uint32_t dy,
                         uint8_t* dst, uint32_t dstPitch, uint32_t weighted, uint32_t bi,
                         SliceMbContextB* ctx, const McJob* job, int32_t pass0Offset,
                         uint32_t pass);
void WeightBiPredLumaRowsAlt(int32_t count, const uint8_t* src, uint8_t* dst, uint32_t bi,
                             SliceMbContextB* ctx, const McJob* job, int32_t pass0Offset);
void WeightBiPredChromaRowsAlt(int32_t count, const uint8_t* src, uint8_t* dst, uint32_t bi,
                               SliceMbContextB* ctx, const McJob* job, int32_t pass0Offset);

// Unweighted SSE2 twins.
void InterpLumaQpelBlockedSse2(HalfPelCache* ref, const McBlockRect* rect, uint8_t* dst,
                               uint8_t code, uint32_t dstPitch);
void InterpLumaHpelBlockedSse2(HalfPelCache* ref, const McBlockRect* rect, uint32_t plane,
                               uint8_t* dst, uint32_t dstPitch);
void InterpChromaCbCrSse2(PictureBuffer* ref, const McBlockRect* rect, uint32_t dx, uint32_t dy,
                          uint8_t* dst, uint32_t dstPitch, SliceMbContext* ctx, const McJob* job,
                          uint32_t pass);

// Unweighted plain forms without context, for callers that predict into a scratch block.
inline void InterpLumaQpelBlockedPlain(HalfPelCache* ref, const McBlockRect* rect, uint8_t* dst,
                                       uint8_t code, uint32_t dstPitch) {
    InterpLumaQpelBlocked(ref, rect, dst, code, dstPitch, 0, 0, nullptr, nullptr, 0);
}
inline void InterpLumaHpelBlockedPlain(HalfPelCache* ref, const McBlockRect* rect, uint32_t plane,
                                       uint8_t* dst, uint32_t dstPitch) {
    InterpLumaHpelBlocked(ref, rect, plane, dst, dstPitch, 0, 0, nullptr, nullptr, 0);
}
using InterpLumaQpelFn = void (*)(HalfPelCache* ref, const McBlockRect* rect, uint8_t* dst,
                                  uint8_t code, uint32_t dstPitch);
using InterpLumaHpelFn = void (*)(HalfPelCache* ref, const McBlockRect* rect, uint32_t plane,
                                  uint8_t* dst, uint32_t dstPitch);
inline constexpr KernelPair<InterpLumaQpelFn> kInterpLumaQpelBlockedPair{
    "InterpLumaQpelBlocked", InterpLumaQpelBlockedPlain, InterpLumaQpelBlockedSse2};
inline constexpr KernelPair<InterpLumaHpelFn> kInterpLumaHpelBlockedPair{
    "InterpLumaHpelBlocked", InterpLumaHpelBlockedPlain, InterpLumaHpelBlockedSse2};

}  // namespace zx
