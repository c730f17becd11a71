// The field drivers over the slice context: macroblocks of field pictures, read from the
// reference fields' views.
#include "decoder/sse2_inter/driver_hits.h"
#include "decoder/sse2_inter/recon_inter.h"
#include "decoder/sse2_inter/recon_inter_impl.h"

namespace zx {

using sse2_inter::MbSource;
using sse2_inter::ReconInterMb;
using sse2_inter::RowWait;
using sse2_inter::Structure;
using sse2_inter::Weighting;

int32_t ReconInterSse2CtxFieldNoWpNoWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                         const int16_t* chromaResidual) {
    CountInterDriverHit(InterDriverId::kCtxFieldNoWpNoWait);
    // The wait of kNone is empty, so the trailing 0, the spin value, is never read.
    return ReconInterMb<MbSource::kCtx, Structure::kField, Weighting::kNone, RowWait::kNone>(
        {ctx, lumaResidual, chromaResidual, 0});
}

// Chroma between fields of opposite parity shifts: a top macroblock reading a bottom field turns a
// vertical vector of 1 into -1, which is chroma row -1 with fraction 7.
int32_t ReconInterSse2CtxFieldWpNoWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                       const int16_t* chromaResidual) {
    CountInterDriverHit(InterDriverId::kCtxFieldWpNoWait);
    return ReconInterMb<MbSource::kCtx, Structure::kField, Weighting::kTable, RowWait::kNone>(
        {ctx, lumaResidual, chromaResidual, 0});
}

int32_t ReconInterSse2CtxFieldNoWpWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                       const int16_t* chromaResidual, int32_t spinThreshold) {
    CountInterDriverHit(InterDriverId::kCtxFieldNoWpWait);
    // The wait is given the luma vector, before any parity offset is added for chroma.
    return ReconInterMb<MbSource::kCtx, Structure::kField, Weighting::kNone, RowWait::kSliceRows>(
        {ctx, lumaResidual, chromaResidual, spinThreshold});
}

int32_t ReconInterSse2CtxFieldWpWait(SliceMbContext* ctx, const int16_t* lumaResidual,
                                     const int16_t* chromaResidual, int32_t spinThreshold) {
    CountInterDriverHit(InterDriverId::kCtxFieldWpWait);
    return ReconInterMb<MbSource::kCtx, Structure::kField, Weighting::kTable, RowWait::kSliceRows>(
        {ctx, lumaResidual, chromaResidual, spinThreshold});
}

}  // namespace zx
