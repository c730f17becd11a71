// The frame drivers over the row record.
#include "decoder/sse2_inter/driver_hits.h"
#include "decoder/sse2_inter/recon_inter.h"
#include "decoder/sse2_inter/recon_inter_impl.h"

namespace zx {

using sse2_inter::MbSource;
using sse2_inter::ReconInterMb;
using sse2_inter::RowWait;
using sse2_inter::Structure;
using sse2_inter::Weighting;

// The signature has no slice context because the weighting is kNone; the engine's third input is
// null.
int32_t ReconInterSse2RecFrameNoWpNoWait(const DecoderMbRecord* mb, const MbRowWork* work) {
    // The hit is counted before the work starts, so the macroblock counts whatever the engine
    // returns.
    CountInterDriverHit(InterDriverId::kRecFrameNoWpNoWait);
    return ReconInterMb<MbSource::kRec, Structure::kFrame, Weighting::kNone, RowWait::kNone>(
        {mb, work, nullptr});
}

// Same unweighted engine with RowWait::kLoopRows; it has its own hit id, so the two stay
// distinguishable in the counts.
int32_t ReconInterSse2RecFrameNoWpWait(const DecoderMbRecord* mb, const MbRowWork* work) {
    CountInterDriverHit(InterDriverId::kRecFrameNoWpWait);
    return ReconInterMb<MbSource::kRec, Structure::kFrame, Weighting::kNone, RowWait::kLoopRows>(
        {mb, work, nullptr});
}

// ctx is passed on without a null check.
int32_t ReconInterSse2RecFrameWpWait(const DecoderMbRecord* mb, const MbRowWork* work,
                                     const SliceMbContext* ctx) {
    CountInterDriverHit(InterDriverId::kRecFrameWpWait);
    return ReconInterMb<MbSource::kRec, Structure::kFrame, Weighting::kTable, RowWait::kLoopRows>(
        {mb, work, ctx});
}

// Completes the frame set: weighted and unweighted, each with and without the row wait.
int32_t ReconInterSse2RecFrameWpNoWait(const DecoderMbRecord* mb, const MbRowWork* work,
                                       const SliceMbContext* ctx) {
    CountInterDriverHit(InterDriverId::kRecFrameWpNoWait);
    return ReconInterMb<MbSource::kRec, Structure::kFrame, Weighting::kTable, RowWait::kNone>(
        {mb, work, ctx});
}

}  // namespace zx
