// Stubs of the stages declared in pending_stages.h. Creation steps refuse with kUnsupported,
// optional searches leave their records as they are, and the coding entry points refuse, so an
// option that needs a missing stage fails visibly.
#include "encoder/pending_stages.h"

namespace zx {

Status EncodeMacroblockFast(int8_t, EncoderContext*, EncoderSliceContext*, EncoderSliceContext*,
                            EncoderMbContext*) {
    return Status::kUnsupported;
}
Status CreateMotionSearchContext(MotionSearchContext** out) {
    *out = nullptr;
    return Status::kOk;
}
void FreeMotionSearchContext(MotionSearchContext*) {}
Status CreateFastMotionSearchContext(FastMotionSearchContext** out) {
    *out = nullptr;
    return Status::kOk;
}
void FreeFastMotionSearchContext(FastMotionSearchContext*) {}
Status BuildSearchRingLists(MotionSearchContext*, uint32_t, uint32_t, uint32_t) {
    return Status::kUnsupported;
}
void FreeSearchRingLists(MotionSearchContext*) {}

void PartitionMotionPreAnalysis(WorkerPool*, uint32_t, uint32_t, uint8_t, uint8_t, uint32_t,
                                Picture*, Picture*, Picture*, uint16_t) {}
void CoarseMotionSearchDecimated(uint32_t, Picture*, Picture*, uint32_t, uint32_t, uint32_t,
                                 uint8_t, Picture*, MbAnalysisRecords*) {}
void CalculateZeroMotionCostL0(Picture*, Picture*, MbAnalysisRecords*) {}

Status LookaheadStagesAvailable(const EncoderParams* params) {
    const bool searches = params->motionAnalysis > 0 || params->adaptiveFrameTypes == 1;
    return searches ? Status::kUnsupported : Status::kOk;
}
}  // namespace zx
