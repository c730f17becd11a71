// The frame drivers over the slice context.
#include "decoder/sse2_inter/driver_hits.h"
#include "decoder/sse2_inter/recon_inter.h"
#include "decoder/sse2_inter/recon_inter_impl.h"

namespace zx {

using sse2_inter::MbSource;
using sse2_inter::MbView;
using sse2_inter::ReconInterMb;
using sse2_inter::RowWait;
using sse2_inter::Structure;
using sse2_inter::Weighting;

int32_t ReconInterSse2CtxFrameNoWpNoWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                         const int16_t* chromaResidual) {
    CountInterDriverHit(InterDriverId::kCtxFrameNoWpNoWait);
    return ReconInterMb<MbSource::kCtx, Structure::kFrame, Weighting::kNone, RowWait::kNone>(
        {ctx, lumaResidual, chromaResidual, 0});
}

int32_t ReconInterSse2CtxFrameNoWpWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                       const int16_t* chromaResidual, int32_t spinThreshold) {
    CountInterDriverHit(InterDriverId::kCtxFrameNoWpWait);
    // The spin threshold matters only when ReferenceRowsFinal says the rows are not there yet;
    // otherwise the wait call is skipped.
    return ReconInterMb<MbSource::kCtx, Structure::kFrame, Weighting::kNone, RowWait::kSliceRows>(
        {ctx, lumaResidual, chromaResidual, spinThreshold});
}

int32_t ReconInterSse2CtxFrameWpWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                     const int16_t* chromaResidual, int32_t spinThreshold) {
    CountInterDriverHit(InterDriverId::kCtxFrameWpWait);
    // Both lists of a bi-predicted partition are waited for before its prediction runs, because
    // that one call reads both references. Partitions whose weights the table marks as changing
    // nothing take the plain average.
    return ReconInterMb<MbSource::kCtx, Structure::kFrame, Weighting::kTable, RowWait::kSliceRows>(
        {ctx, lumaResidual, chromaResidual, spinThreshold});
}

// The references must be complete before the call: nothing here checks their progress, and rows
// still being written would be predicted from as they stand.
int32_t ReconInterSse2CtxFrameWpNoWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                       const int16_t* chromaResidual) {
    CountInterDriverHit(InterDriverId::kCtxFrameWpNoWait);
    return ReconInterMb<MbSource::kCtx, Structure::kFrame, Weighting::kTable, RowWait::kNone>(
        {ctx, lumaResidual, chromaResidual, 0});
}

}  // namespace zx
