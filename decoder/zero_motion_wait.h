// Zero-motion macroblocks of the multi-picture macroblock loops and of the row pipeline's
// CABAC field rows: one 16x16 partition, zero vectors, no residual and no weighting. After the
// loops' reference-row wait (list 0 before list 1; the row pipeline's references are complete
// and the field form reads them without one) the co-located 16x16 luma and 16x8 chroma block
// of the reference is copied into the current picture, or the rounded average
// (a + b + 1) >> 1 of both references' blocks.
//
// The references are the work area's views (or frame views of its listed pictures). The field
// member addresses the current field's lines (bottom field one line lower, pitches doubled)
// from the work area's field flags and reads field views only; chroma of a reference field of
// the other parity is moved by the field offset of H.264 8.4.1.4: a top field reading a bottom
// field takes (16 P(y - 1) + 48 P(y) + 32) >> 6, a bottom field reading a top field
// (48 P(y) + 16 P(y + 1) + 32) >> 6. A list entry without a usable reference leaves the
// macroblock untouched and gives false, so that the caller fails it as the inter drivers do.
#pragma once

#include "base/row_records.h"

namespace zx {

bool PredictZeroMotionMbWaitFrame(const DecoderMbRecord* mb, const MbRowWork* work);
bool PredictZeroMotionMbWaitField(const DecoderMbRecord* mb, const MbRowWork* work);
// The field form without the wait, for complete references.
bool PredictZeroMotionMbField(const DecoderMbRecord* mb, const MbRowWork* work);

}  // namespace zx
