// The field drivers over the row engine's records: macroblocks of field pictures in the row
// pipeline and the multi-picture macroblock loops.
#include "decoder/sse2_inter/driver_hits.h"
#include "decoder/sse2_inter/recon_inter.h"
#include "decoder/sse2_inter/recon_inter_impl.h"

namespace zx {

using sse2_inter::MbSource;
using sse2_inter::ReconInterMb;
using sse2_inter::RowWait;
using sse2_inter::Structure;
using sse2_inter::Weighting;

// Source, structure, weighting and waiting are all template arguments, so the choice is made at
// compile time and the engine's result is returned unchanged.
int32_t ReconInterSse2RecFieldNoWpNoWait(const DecoderMbRecord* mb, const MbRowWork* work) {
    CountInterDriverHit(InterDriverId::kRecFieldNoWpNoWait);
    return ReconInterMb<MbSource::kRec, Structure::kField, Weighting::kNone, RowWait::kNone>(
        {mb, work, nullptr});
}

// Differs from the driver above only in its RowWait argument. Nothing here tests at run time
// whether a wait is needed, so the caller must pick the right one.
int32_t ReconInterSse2RecFieldNoWpWait(const DecoderMbRecord* mb, const MbRowWork* work) {
    CountInterDriverHit(InterDriverId::kRecFieldNoWpWait);
    return ReconInterMb<MbSource::kRec, Structure::kField, Weighting::kNone, RowWait::kLoopRows>(
        {mb, work, nullptr});
}

// Weighting::kTable goes with a slice context, passed in the slot that the unweighted drivers fill
// with null.
int32_t ReconInterSse2RecFieldWpWait(const DecoderMbRecord* mb, const MbRowWork* work,
                                     const SliceMbContext* slice) {
    CountInterDriverHit(InterDriverId::kRecFieldWpWait);
    return ReconInterMb<MbSource::kRec, Structure::kField, Weighting::kTable, RowWait::kLoopRows>(
        {mb, work, slice});
}

}  // namespace zx
