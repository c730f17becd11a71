// The decoder's inter-macroblock dispatch: after its motion vectors are known, one inter
// macroblock is (optionally) dequantised into its MbResidual and sent to an SSE2 inter driver
// or to the general reconstruction, by kernel switch, slice weighting and fieldMode.
#pragma once

#include <cstdint>

#include "base/mb_context.h"

namespace zx {

// Result of a Residual form whose reconstruction failed; never a lumaCoded value.
inline constexpr int32_t kInterDispatchFailed = 1000;

// The drivers a macroblock can be sent to.
enum class InterDriver : uint8_t {
    kGeneral = 0,
    kFrameNoWpWait,
    kFrameWpWait,
    kFrameNoWpNoWait,
    kFieldNoWpWait,
    kFieldWpWait,  // always given spin threshold 0
    kFieldNoWpNoWait,
    kFieldWpNoWait,
    kFrameWpNoWait,
};

enum class InterMbForm : uint8_t {
    kFrameWait,
    kFrameWaitResidual,
    kFieldWait,
    kFieldWaitResidual,
    kFieldNoWait,
    kFieldNoWaitResidual,
    kFrameNoWait,
    kFrameNoWaitResidual,
};

// The driver the dispatch table names for a macroblock.
InterDriver SelectInterDriver(const SliceMbContext* ctx, InterMbForm form);

// Prediction-only forms (skipped macroblocks): 0, or the failing reconstruction's status.
// Residual forms: lumaCoded (1 when CodedBlockPatternLuma is nonzero), or
// kInterDispatchFailed when the reconstruction fails or the context has no residual buffer.
// The Wait forms take the picture decoder's spin threshold.
int32_t DispatchInterMbFrameWait(SliceMbContext* ctx, int32_t spinThreshold);
int32_t DispatchInterMbFrameWaitResidual(SliceMbContext* ctx, int32_t spinThreshold);
int32_t DispatchInterMbFieldWait(SliceMbContext* ctx, int32_t spinThreshold);
int32_t DispatchInterMbFieldWaitResidual(SliceMbContext* ctx, int32_t spinThreshold);
int32_t DispatchInterMbFieldNoWait(SliceMbContext* ctx);
int32_t DispatchInterMbFieldNoWaitResidual(SliceMbContext* ctx);
int32_t DispatchInterMbFrameNoWait(SliceMbContext* ctx);
int32_t DispatchInterMbFrameNoWaitResidual(SliceMbContext* ctx);

// Blocks until every reference the macroblock's partitions read through the general inter
// reconstruction has made final every row those reads reach, with the rows the blocked bands
// they build filter (sixteen lines and three below from the band of the line under the block).
void WaitForMbReferenceRows(const SliceMbContext* ctx, bool fieldAddressed);

}  // namespace zx
