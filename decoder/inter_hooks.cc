// Inter entry points of the slice decoders.
#include "decoder/inter_hooks.h"

#include "base/mb_context.h"
#include "base/simd.h"
#include "inter/inter_dispatch.h"
#include "inter/mv_recon.h"

namespace zx {

Status DecodeMbMotionVectors(SliceMbContext* ctx, MvForm form) {
    const KernelPair<DecodeMotionVectorsFn>& pair =
        form == MvForm::kPOnly ? kDecodeMotionVectorsPPair : kDecodeMotionVectorsPair;
    // A non-zero fieldMode does not by itself rule out the SSE2 decoder: MbaffFrameNeighbourhood
    // may still admit the macroblock.
    const bool outsidePairs = ctx->fieldMode == 0 || MbaffFrameNeighbourhood(ctx);
    return (SimdOn() && outsidePairs ? pair.sse2 : pair.plain)(ctx);
}

Status PredictInterMb(SliceMbContext* ctx, bool fieldMb, bool wait, int32_t spin) {
    const int32_t r =
        wait ? (fieldMb ? DispatchInterMbFieldWait(ctx, spin) : DispatchInterMbFrameWait(ctx, spin))
             : (fieldMb ? DispatchInterMbFieldNoWait(ctx) : DispatchInterMbFrameNoWait(ctx));
    // Negative results pass through as the status and positive ones become kGeneral, so a result
    // of 1 is a failure here.
    return r == 0 ? Status::kOk : static_cast<Status>(r < 0 ? r : ToInt(Status::kGeneral));
}

// Unlike PredictInterMb, this hands the dispatch result back unchanged, because 1 means coded luma
// here and must not turn into an error.
int32_t PredictInterMbResidual(SliceMbContext* ctx, bool fieldMb, bool wait, int32_t spin) {
    if (wait) {
        return fieldMb ? DispatchInterMbFieldWaitResidual(ctx, spin)
                       : DispatchInterMbFrameWaitResidual(ctx, spin);
    }
    return fieldMb ? DispatchInterMbFieldNoWaitResidual(ctx)
                   : DispatchInterMbFrameNoWaitResidual(ctx);
}

}  // namespace zx
