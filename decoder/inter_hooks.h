// The decoder's calls into motion-vector decoding and inter prediction.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "inter/inter_dispatch.h"

namespace zx {

struct SliceMbContext;

enum class MvForm : uint8_t { kAny, kPOnly };

// Motion vectors of the current inter or skipped macroblock: the SSE2 decoder when the switch
// is on and the macroblock is no MBAFF macroblock, else the plain one.
Status DecodeMbMotionVectors(SliceMbContext* ctx, MvForm form);
// Prediction of a macroblock without residual (skipped). With wait set the references' rows
// are awaited first (spinning while fewer than spin rows are missing).
Status PredictInterMb(SliceMbContext* ctx, bool fieldMb, bool wait = false, int32_t spin = 0);
// Dequantisation, prediction and residual add of a coded inter macroblock: 0 no coded luma,
// 1 coded luma, kInterDispatchFailed the prediction failed, a negative status on failure.
int32_t PredictInterMbResidual(SliceMbContext* ctx, bool fieldMb, bool wait = false,
                               int32_t spin = 0);

}  // namespace zx
