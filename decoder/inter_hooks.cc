// Inter entry points of the slice decoders.
#include "decoder/inter_hooks.h"

#include "base/mb_context.h"
#include "base/simd.h"
#include "inter/inter_dispatch.h"
#include "inter/mv_recon.h"

namespace zx {

Status DecodeMbMotionVectors(SliceMbContext* ctx, MvForm form) {
    const bool sse2 = UseSimdKernels == 1 && ctx->fieldMode == 0;
    if (form == MvForm::kPOnly) {
        return sse2 ? DecodeMotionVectorsPSse2(ctx) : DecodeMotionVectorsPC(ctx);
    }
    return sse2 ? DecodeMotionVectorsSse2(ctx) : DecodeMotionVectorsC(ctx);
}

Status PredictInterMb(SliceMbContext* ctx, bool fieldMb, bool wait, int32_t spin) {
    const int32_t r =
        wait ? (fieldMb ? DispatchInterMbFieldWait(ctx, spin) : DispatchInterMbFrameWait(ctx, spin))
             : (fieldMb ? DispatchInterMbFieldNoWait(ctx) : DispatchInterMbFrameNoWait(ctx));
    return r == 0 ? Status::kOk : static_cast<Status>(r < 0 ? r : ToInt(Status::kGeneral));
}

int32_t PredictInterMbResidual(SliceMbContext* ctx, bool fieldMb, bool wait, int32_t spin) {
    if (wait) {
        return fieldMb ? DispatchInterMbFieldWaitResidual(ctx, spin)
                       : DispatchInterMbFrameWaitResidual(ctx, spin);
    }
    return fieldMb ? DispatchInterMbFieldNoWaitResidual(ctx)
                   : DispatchInterMbFrameNoWaitResidual(ctx);
}

}  // namespace zx
