// Weighted prediction kernels of the SSE2 inter drivers (H.264 8.4.2.3): the combine-and-store
// step of a partition. A single-list kernel weights one 16-bit prediction with the weight and
// offset of its list and reference index when single-list weighting is on (uniFlag 1 or biMode
// 1), a bi-predictive kernel weights two with the pair weights and the mean offset when
// bi-predictive weighting is on (biMode 1 or 2); otherwise they store the prediction or
// (p0 + p1 + 1) >> 1. The residual (null block: none; rows of 16 samples, 32 bytes apart from
// residualAt) is then added as a 16-bit wrapping sum and the result saturated to 0..255. The
// whole-macroblock kernels read the 8-bit reference rows at an integer position (16 bytes a
// row) and always weight.
//
// Rows: Luma4xN, Luma8xN and Chroma4xN write 4 x count rows, Luma16xN and Chroma8xN 2 x count;
// Chroma2xN always 4 (its count is not read), 2x2 and 4x2 always 2; a count <= 0 writes
// nothing. The argument form takes the partition's record from `parts`, the state form
// (suffix Rec) from ctx->predState->parts; both read the WeightedPredTable of ctx->predState.
#pragma once

#include <cstdint>

#include "base/mb_context.h"
#include "base/mb_types.h"
#include "base/simd.h"

namespace zx {

// Argument form.
void WeightedPredUniChroma2x2(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                              const int16_t* residual, const int16_t* residualAt,
                              const SliceMbContext* ctx, const PartitionRecord* parts,
                              uint32_t index);
// The row unit is four, so count 1 covers a 4x4 block and count 2 a 4x8 block. Residual rows do
// not follow the block width: row r starts at residualAt + 16 * r samples, so row 3 of a 4x4 block
// is at sample 48, not 12. A packed 4x4 block would therefore be read from the wrong places.
void WeightedPredUniLuma4xN(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                            const int16_t* residual, const int16_t* residualAt, int32_t count,
                            const SliceMbContext* ctx, const PartitionRecord* parts,
                            uint32_t index);
// The count parameter keeps this signature equal to the other variable-height kernels, so it fits
// WpUniFn. Since it is not read, passing 0 does not skip the block: four rows are still written,
// and a caller with nothing to draw must not make the call.
void WeightedPredUniChroma2xN(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                              const int16_t* residual, const int16_t* residualAt, int32_t count,
                              const SliceMbContext* ctx, const PartitionRecord* parts,
                              uint32_t index);
// The height is fixed, so there is no count and the function has the WpUniFixedFn type. With a
// residual, its two rows are read at residualAt and residualAt + 16.
void WeightedPredUniChroma4x2(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                              const int16_t* residual, const int16_t* residualAt,
                              const SliceMbContext* ctx, const PartitionRecord* parts,
                              uint32_t index);
// Heights of 4, 8 and 16 rows take counts 1, 2 and 4. The height has to be a multiple of four,
// because a count cannot express a partial unit.
void WeightedPredUniLuma8xN(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                            const int16_t* residual, const int16_t* residualAt, int32_t count,
                            const SliceMbContext* ctx, const PartitionRecord* parts,
                            uint32_t index);
// With 4:2:0 chroma the block is half as high as its luma partition while the row unit is the same
// as in the 8-wide luma kernel, so the count halves: an 8x16 partition passes 4 there and 2 here.
void WeightedPredUniChroma4xN(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                              const int16_t* residual, const int16_t* residualAt, int32_t count,
                              const SliceMbContext* ctx, const PartitionRecord* parts,
                              uint32_t index);
// The row unit drops to two here, so 16x8 takes count 4 and 16x16 takes count 8. Reusing the count
// that the 8-wide kernel needs for 16 rows, which is 4, would fill just the upper 8 rows.
void WeightedPredUniLuma16xN(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                             const int16_t* residual, const int16_t* residualAt, int32_t count,
                             const SliceMbContext* ctx, const PartitionRecord* parts,
                             uint32_t index);
// Shares the two-row unit of the 16-wide luma kernel. In 4:2:0 a 16x16 partition has 8 chroma rows
// and takes count 4, and a 16x8 partition has 4 rows and takes count 2.
void WeightedPredUniChroma8xN(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                              const int16_t* residual, const int16_t* residualAt, int32_t count,
                              const SliceMbContext* ctx, const PartitionRecord* parts,
                              uint32_t index);
// The bi-predictive decision depends on biMode alone. With uniFlag 1 and biMode 0 the single-list
// kernels weight but this family takes the plain average; with uniFlag 0 and biMode 2 it is the
// other way round. One slice can therefore mix weighted and unweighted partitions.
void WeightedPredBiChroma2x2(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                             int32_t dstPitch, const int16_t* residual, const int16_t* residualAt,
                             const SliceMbContext* ctx, const PartitionRecord* parts,
                             uint32_t index);
// Without weighting the average rounds halves up: predictions 100 and 103 give (100 + 103 + 1) >>
// 1 = 102. Both predictions are 16-bit samples, so the sum of two 8-bit values, at most 510 + 1,
// does not overflow.
void WeightedPredBiLuma4xN(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                           int32_t dstPitch, const int16_t* residual, const int16_t* residualAt,
                           int32_t count, const SliceMbContext* ctx, const PartitionRecord* parts,
                           uint32_t index);
// As in the single-list version, count is present for the common WpBiFn type and has no effect on
// the four rows written.
void WeightedPredBiChroma2xN(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                             int32_t dstPitch, const int16_t* residual, const int16_t* residualAt,
                             int32_t count, const SliceMbContext* ctx, const PartitionRecord* parts,
                             uint32_t index);
// Fixed at two rows, so the count argument is missing between residualAt and ctx. Code that
// switches between this and a variable-height kernel has to change the argument list too.
void WeightedPredBiChroma4x2(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                             int32_t dstPitch, const int16_t* residual, const int16_t* residualAt,
                             const SliceMbContext* ctx, const PartitionRecord* parts,
                             uint32_t index);
void WeightedPredBiLuma8xN(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                           int32_t dstPitch, const int16_t* residual, const int16_t* residualAt,
                           int32_t count, const SliceMbContext* ctx, const PartitionRecord* parts,
                           uint32_t index);
// The order of pred0 and pred1 matters once the pair weights differ. With weights 40 and 24 and a
// denominator of 5, predictions 100 and 60 give 85 before the offset, but swapped they give (2400
// + 2400 + 32) >> 6 = 75. The plain average hides such a swap, because it is symmetric.
void WeightedPredBiChroma4xN(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                             int32_t dstPitch, const int16_t* residual, const int16_t* residualAt,
                             int32_t count, const SliceMbContext* ctx, const PartitionRecord* parts,
                             uint32_t index);
// Saturation comes after the residual is added. An average of 250 with residual 10 makes 260 and
// is stored as 255; an average of 20 with residual -30 makes -10 and is stored as 0.
void WeightedPredBiLuma16xN(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                            int32_t dstPitch, const int16_t* residual, const int16_t* residualAt,
                            int32_t count, const SliceMbContext* ctx, const PartitionRecord* parts,
                            uint32_t index);
// The residual addition wraps at 16 bits instead of saturating, so the sum must stay within
// -32768..32767 for the final clamp to see the right sign. A sum of 32770 would wrap to -32766 and
// be stored as 0, not 255.
void WeightedPredBiChroma8xN(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                             int32_t dstPitch, const int16_t* residual, const int16_t* residualAt,
                             int32_t count, const SliceMbContext* ctx, const PartitionRecord* parts,
                             uint32_t index);
// Takes bytes straight from the reference picture, so no intermediate 16-bit prediction is needed,
// but the motion vector must point to a whole sample. A fractional position has to go through
// interpolation and a partition kernel. There is no separate residualAt, as the block covers the
// whole macroblock.
void WeightedPredMbLumaResidual(const uint8_t* ref, int32_t refPitch, uint8_t* dst,
                                int32_t dstPitch, const int16_t* residual,
                                const SliceMbContext* ctx, const PartitionRecord* parts,
                                uint32_t index);
// Weighting here is not switched by uniFlag or biMode. The caller has to establish that
// single-list weighting is on before choosing this kernel; otherwise the table's weight and offset
// would still be applied to a block that should be a plain copy.
void WeightedPredMbLuma(const uint8_t* ref, int32_t refPitch, uint8_t* dst, int32_t dstPitch,
                        const SliceMbContext* ctx, const PartitionRecord* parts, uint32_t index);
// A row is 16 bytes here as it is for luma, so ref and dst must each have 16 accessible bytes in a
// row, even though a 4:2:0 chroma macroblock is 8 samples wide per component.
void WeightedPredMbChromaResidual(const uint8_t* ref, int32_t refPitch, uint8_t* dst,
                                  int32_t dstPitch, const int16_t* residual,
                                  const SliceMbContext* ctx, const PartitionRecord* parts,
                                  uint32_t index);
// The version for a macroblock with no chroma residual: the stored sample is the weighted
// reference sample alone. For example, with a log2 denominator of 5, weight 40 and offset 2, a
// reference sample of 100 gives ((4000 + 16) >> 5) + 2 = 127.
void WeightedPredMbChroma(const uint8_t* ref, int32_t refPitch, uint8_t* dst, int32_t dstPitch,
                          const SliceMbContext* ctx, const PartitionRecord* parts, uint32_t index);

// State form: the record is entry `index` of ctx->predState->parts.
void WeightedPredUniChroma2x2Rec(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                 const int16_t* residual, const int16_t* residualAt,
                                 const SliceMbContext* ctx, uint32_t index);
// The record comes from the prediction state, so entry `index` of ctx->predState->parts has to be
// filled before the call. A record held only in a caller's local array is not seen; that case
// needs the argument form.
void WeightedPredUniLuma4xNRec(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                               const int16_t* residual, const int16_t* residualAt, int32_t count,
                               const SliceMbContext* ctx, uint32_t index);
// The unused count is kept here as well, so the state form differs from the argument form just by
// the dropped parts pointer.
void WeightedPredUniChroma2xNRec(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                 const int16_t* residual, const int16_t* residualAt, int32_t count,
                                 const SliceMbContext* ctx, uint32_t index);
void WeightedPredUniChroma4x2Rec(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                 const int16_t* residual, const int16_t* residualAt,
                                 const SliceMbContext* ctx, uint32_t index);
// Gives the same samples as the argument form called with ctx->predState->parts, since the weight
// table comes from ctx->predState in both cases.
void WeightedPredUniLuma8xNRec(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                               const int16_t* residual, const int16_t* residualAt, int32_t count,
                               const SliceMbContext* ctx, uint32_t index);
void WeightedPredUniChroma4xNRec(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                 const int16_t* residual, const int16_t* residualAt, int32_t count,
                                 const SliceMbContext* ctx, uint32_t index);
// Counts keep their two-row unit in the state form: 8 for a full 16x16 partition, 4 for 16x8.
void WeightedPredUniLuma16xNRec(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                const int16_t* residual, const int16_t* residualAt, int32_t count,
                                const SliceMbContext* ctx, uint32_t index);
void WeightedPredUniChroma8xNRec(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                 const int16_t* residual, const int16_t* residualAt, int32_t count,
                                 const SliceMbContext* ctx, uint32_t index);
// One index serves both predictions: the single record it selects has to describe the references
// of both lists, from which the pair weights follow.
void WeightedPredBiChroma2x2Rec(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                int32_t dstPitch, const int16_t* residual,
                                const int16_t* residualAt, const SliceMbContext* ctx,
                                uint32_t index);
void WeightedPredBiLuma4xNRec(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                              int32_t dstPitch, const int16_t* residual, const int16_t* residualAt,
                              int32_t count, const SliceMbContext* ctx, uint32_t index);
// The height is four rows whatever count says, so dst must have room for all four even when a
// smaller height is passed.
void WeightedPredBiChroma2xNRec(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                int32_t dstPitch, const int16_t* residual,
                                const int16_t* residualAt, int32_t count, const SliceMbContext* ctx,
                                uint32_t index);
void WeightedPredBiChroma4x2Rec(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                int32_t dstPitch, const int16_t* residual,
                                const int16_t* residualAt, const SliceMbContext* ctx,
                                uint32_t index);
// pred0 and pred1 are passed by the caller while the weights come from the stored record, so the
// two must agree: changing the record between interpolation and this call would weight the samples
// with the wrong references.
void WeightedPredBiLuma8xNRec(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                              int32_t dstPitch, const int16_t* residual, const int16_t* residualAt,
                              int32_t count, const SliceMbContext* ctx, uint32_t index);
void WeightedPredBiChroma4xNRec(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                int32_t dstPitch, const int16_t* residual,
                                const int16_t* residualAt, int32_t count, const SliceMbContext* ctx,
                                uint32_t index);
// With biMode 0 the pair weights have no influence and the result is the rounded average, so the
// same call serves weighted and unweighted slices.
void WeightedPredBiLuma16xNRec(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                               int32_t dstPitch, const int16_t* residual, const int16_t* residualAt,
                               int32_t count, const SliceMbContext* ctx, uint32_t index);
void WeightedPredBiChroma8xNRec(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                int32_t dstPitch, const int16_t* residual,
                                const int16_t* residualAt, int32_t count, const SliceMbContext* ctx,
                                uint32_t index);
// Reads the record at `index` for its weight and offset but takes the sample position from ref, so
// the caller has already applied the motion vector to ref.
void WeightedPredMbLumaResidualRec(const uint8_t* ref, int32_t refPitch, uint8_t* dst,
                                   int32_t dstPitch, const int16_t* residual,
                                   const SliceMbContext* ctx, uint32_t index);
void WeightedPredMbLumaRec(const uint8_t* ref, int32_t refPitch, uint8_t* dst, int32_t dstPitch,
                           const SliceMbContext* ctx, uint32_t index);
// Like the luma version, weights without looking at the mode flags; the decision to weight belongs
// to the caller.
void WeightedPredMbChromaResidualRec(const uint8_t* ref, int32_t refPitch, uint8_t* dst,
                                     int32_t dstPitch, const int16_t* residual,
                                     const SliceMbContext* ctx, uint32_t index);
// Last of the state form. These functions lack the parts argument and so do not match the function
// types below, which is why the kernel pairs list the argument form.
void WeightedPredMbChromaRec(const uint8_t* ref, int32_t refPitch, uint8_t* dst, int32_t dstPitch,
                             const SliceMbContext* ctx, uint32_t index);

// Plain twins of the argument form.
void WeightedPredUniChroma2x2Plain(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                   const int16_t* residual, const int16_t* residualAt,
                                   const SliceMbContext* ctx, const PartitionRecord* parts,
                                   uint32_t index);
// Has the parameter list of its SSE2 counterpart, which lets both sit in one kernel pair. A change
// to the row unit, the rounding or the clamp in one of them has to be made in the other too.
void WeightedPredUniLuma4xNPlain(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                 const int16_t* residual, const int16_t* residualAt, int32_t count,
                                 const SliceMbContext* ctx, const PartitionRecord* parts,
                                 uint32_t index);
// Must ignore count like its counterpart; honouring it here would make the two differ for any
// height other than four rows.
void WeightedPredUniChroma2xNPlain(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                   const int16_t* residual, const int16_t* residualAt,
                                   int32_t count, const SliceMbContext* ctx,
                                   const PartitionRecord* parts, uint32_t index);
void WeightedPredUniChroma4x2Plain(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                   const int16_t* residual, const int16_t* residualAt,
                                   const SliceMbContext* ctx, const PartitionRecord* parts,
                                   uint32_t index);
void WeightedPredUniLuma8xNPlain(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                 const int16_t* residual, const int16_t* residualAt, int32_t count,
                                 const SliceMbContext* ctx, const PartitionRecord* parts,
                                 uint32_t index);
void WeightedPredUniChroma4xNPlain(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                   const int16_t* residual, const int16_t* residualAt,
                                   int32_t count, const SliceMbContext* ctx,
                                   const PartitionRecord* parts, uint32_t index);
// Uses the two-row unit, so a loop written for the four-row unit of the narrower luma blocks would
// write twice the height.
void WeightedPredUniLuma16xNPlain(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                  const int16_t* residual, const int16_t* residualAt, int32_t count,
                                  const SliceMbContext* ctx, const PartitionRecord* parts,
                                  uint32_t index);
void WeightedPredUniChroma8xNPlain(const uint16_t* pred, uint8_t* dst, int32_t dstPitch,
                                   const int16_t* residual, const int16_t* residualAt,
                                   int32_t count, const SliceMbContext* ctx,
                                   const PartitionRecord* parts, uint32_t index);
void WeightedPredBiChroma2x2Plain(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                  int32_t dstPitch, const int16_t* residual,
                                  const int16_t* residualAt, const SliceMbContext* ctx,
                                  const PartitionRecord* parts, uint32_t index);
// The residual has to be added with 16-bit wrapping here as well. Ordinary int arithmetic would
// clamp 32770 to 255, where a wrapped sum gives 0.
void WeightedPredBiLuma4xNPlain(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                int32_t dstPitch, const int16_t* residual,
                                const int16_t* residualAt, int32_t count, const SliceMbContext* ctx,
                                const PartitionRecord* parts, uint32_t index);
void WeightedPredBiChroma2xNPlain(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                  int32_t dstPitch, const int16_t* residual,
                                  const int16_t* residualAt, int32_t count,
                                  const SliceMbContext* ctx, const PartitionRecord* parts,
                                  uint32_t index);
void WeightedPredBiChroma4x2Plain(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                  int32_t dstPitch, const int16_t* residual,
                                  const int16_t* residualAt, const SliceMbContext* ctx,
                                  const PartitionRecord* parts, uint32_t index);
void WeightedPredBiLuma8xNPlain(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                int32_t dstPitch, const int16_t* residual,
                                const int16_t* residualAt, int32_t count, const SliceMbContext* ctx,
                                const PartitionRecord* parts, uint32_t index);
void WeightedPredBiChroma4xNPlain(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                  int32_t dstPitch, const int16_t* residual,
                                  const int16_t* residualAt, int32_t count,
                                  const SliceMbContext* ctx, const PartitionRecord* parts,
                                  uint32_t index);
// For count 8 the last residual row starts at residualAt + 16 * 15 = sample 240, so a 16x16 block
// uses 256 contiguous samples.
void WeightedPredBiLuma16xNPlain(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                 int32_t dstPitch, const int16_t* residual,
                                 const int16_t* residualAt, int32_t count,
                                 const SliceMbContext* ctx, const PartitionRecord* parts,
                                 uint32_t index);
void WeightedPredBiChroma8xNPlain(const uint16_t* pred0, const uint16_t* pred1, uint8_t* dst,
                                  int32_t dstPitch, const int16_t* residual,
                                  const int16_t* residualAt, int32_t count,
                                  const SliceMbContext* ctx, const PartitionRecord* parts,
                                  uint32_t index);
// The macroblock twins weight unconditionally too, so a mode test added here alone would break the
// match with the SSE2 version.
void WeightedPredMbLumaResidualPlain(const uint8_t* ref, int32_t refPitch, uint8_t* dst,
                                     int32_t dstPitch, const int16_t* residual,
                                     const SliceMbContext* ctx, const PartitionRecord* parts,
                                     uint32_t index);
void WeightedPredMbLumaPlain(const uint8_t* ref, int32_t refPitch, uint8_t* dst, int32_t dstPitch,
                             const SliceMbContext* ctx, const PartitionRecord* parts,
                             uint32_t index);
void WeightedPredMbChromaResidualPlain(const uint8_t* ref, int32_t refPitch, uint8_t* dst,
                                       int32_t dstPitch, const int16_t* residual,
                                       const SliceMbContext* ctx, const PartitionRecord* parts,
                                       uint32_t index);
void WeightedPredMbChromaPlain(const uint8_t* ref, int32_t refPitch, uint8_t* dst, int32_t dstPitch,
                               const SliceMbContext* ctx, const PartitionRecord* parts,
                               uint32_t index);
using WpUniFn = void (*)(const uint16_t*, uint8_t*, int32_t, const int16_t*, const int16_t*,
                         int32_t, const SliceMbContext*, const PartitionRecord*, uint32_t);
using WpUniFixedFn = void (*)(const uint16_t*, uint8_t*, int32_t, const int16_t*, const int16_t*,
                              const SliceMbContext*, const PartitionRecord*, uint32_t);
using WpBiFn = void (*)(const uint16_t*, const uint16_t*, uint8_t*, int32_t, const int16_t*,
                        const int16_t*, int32_t, const SliceMbContext*, const PartitionRecord*,
                        uint32_t);
using WpBiFixedFn = void (*)(const uint16_t*, const uint16_t*, uint8_t*, int32_t, const int16_t*,
                             const int16_t*, const SliceMbContext*, const PartitionRecord*,
                             uint32_t);
using WpMbResidualFn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, const int16_t*,
                                const SliceMbContext*, const PartitionRecord*, uint32_t);
using WpMbFn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, const SliceMbContext*,
                        const PartitionRecord*, uint32_t);

// Each pair gives a name, the plain twin and the SSE2 kernel, in that order. Both functions have
// the same type, so swapping them would still compile. The name is a string the compiler does not
// check against the function, so renaming a kernel means editing it by hand.
inline constexpr KernelPair<WpUniFixedFn> kWeightedPredUniChroma2x2Pair{
    "WeightedPredUniChroma2x2", WeightedPredUniChroma2x2Plain, WeightedPredUniChroma2x2};
inline constexpr KernelPair<WpUniFn> kWeightedPredUniLuma4xNPair{
    "WeightedPredUniLuma4xN", WeightedPredUniLuma4xNPlain, WeightedPredUniLuma4xN};
// Typed as WpUniFn although the height is fixed, because the function still declares count.
inline constexpr KernelPair<WpUniFn> kWeightedPredUniChroma2xNPair{
    "WeightedPredUniChroma2xN", WeightedPredUniChroma2xNPlain, WeightedPredUniChroma2xN};
// Uses the type without count; giving this pair WpUniFn would not compile.
inline constexpr KernelPair<WpUniFixedFn> kWeightedPredUniChroma4x2Pair{
    "WeightedPredUniChroma4x2", WeightedPredUniChroma4x2Plain, WeightedPredUniChroma4x2};
inline constexpr KernelPair<WpUniFn> kWeightedPredUniLuma8xNPair{
    "WeightedPredUniLuma8xN", WeightedPredUniLuma8xNPlain, WeightedPredUniLuma8xN};
inline constexpr KernelPair<WpUniFn> kWeightedPredUniChroma4xNPair{
    "WeightedPredUniChroma4xN", WeightedPredUniChroma4xNPlain, WeightedPredUniChroma4xN};
inline constexpr KernelPair<WpUniFn> kWeightedPredUniLuma16xNPair{
    "WeightedPredUniLuma16xN", WeightedPredUniLuma16xNPlain, WeightedPredUniLuma16xN};
inline constexpr KernelPair<WpUniFn> kWeightedPredUniChroma8xNPair{
    "WeightedPredUniChroma8xN", WeightedPredUniChroma8xNPlain, WeightedPredUniChroma8xN};
// The bi-predictive types differ from the single-list ones by a second prediction pointer in front
// of dst, so a kernel cannot be entered in the wrong family unnoticed.
inline constexpr KernelPair<WpBiFixedFn> kWeightedPredBiChroma2x2Pair{
    "WeightedPredBiChroma2x2", WeightedPredBiChroma2x2Plain, WeightedPredBiChroma2x2};
inline constexpr KernelPair<WpBiFn> kWeightedPredBiLuma4xNPair{
    "WeightedPredBiLuma4xN", WeightedPredBiLuma4xNPlain, WeightedPredBiLuma4xN};
// Here too the type follows the declared parameters, not the fixed height of four rows.
inline constexpr KernelPair<WpBiFn> kWeightedPredBiChroma2xNPair{
    "WeightedPredBiChroma2xN", WeightedPredBiChroma2xNPlain, WeightedPredBiChroma2xN};
inline constexpr KernelPair<WpBiFixedFn> kWeightedPredBiChroma4x2Pair{
    "WeightedPredBiChroma4x2", WeightedPredBiChroma4x2Plain, WeightedPredBiChroma4x2};
inline constexpr KernelPair<WpBiFn> kWeightedPredBiLuma8xNPair{
    "WeightedPredBiLuma8xN", WeightedPredBiLuma8xNPlain, WeightedPredBiLuma8xN};
inline constexpr KernelPair<WpBiFn> kWeightedPredBiChroma4xNPair{
    "WeightedPredBiChroma4xN", WeightedPredBiChroma4xNPlain, WeightedPredBiChroma4xN};
inline constexpr KernelPair<WpBiFn> kWeightedPredBiLuma16xNPair{
    "WeightedPredBiLuma16xN", WeightedPredBiLuma16xNPlain, WeightedPredBiLuma16xN};
inline constexpr KernelPair<WpBiFn> kWeightedPredBiChroma8xNPair{
    "WeightedPredBiChroma8xN", WeightedPredBiChroma8xNPlain, WeightedPredBiChroma8xN};
// The type with a residual has one residual pointer and no count, which sets it apart from the
// partition types.
inline constexpr KernelPair<WpMbResidualFn> kWeightedPredMbLumaResidualPair{
    "WeightedPredMbLumaResidual", WeightedPredMbLumaResidualPlain, WeightedPredMbLumaResidual};
inline constexpr KernelPair<WpMbFn> kWeightedPredMbLumaPair{
    "WeightedPredMbLuma", WeightedPredMbLumaPlain, WeightedPredMbLuma};
inline constexpr KernelPair<WpMbResidualFn> kWeightedPredMbChromaResidualPair{
    "WeightedPredMbChromaResidual", WeightedPredMbChromaResidualPlain,
    WeightedPredMbChromaResidual};
// Luma and chroma macroblock kernels share WpMbFn, so the compiler would accept one in place of
// the other; the pairing rests on the names alone.
inline constexpr KernelPair<WpMbFn> kWeightedPredMbChromaPair{
    "WeightedPredMbChroma", WeightedPredMbChromaPlain, WeightedPredMbChroma};
}  // namespace zx
