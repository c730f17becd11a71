// Stubs of the stages declared in pending_stages.h. Creation steps refuse with kUnsupported,
// optional searches leave their records as they are, and the coding entry points refuse, so an
// option that needs a missing stage fails visibly.
#include "encoder/pending_stages.h"

namespace zx {


Status MbClassMapAlloc(uint32_t, uint32_t, MbClassMap** out) {
    *out = nullptr;
    return Status::kUnsupported;
}
void MbClassMapFree(MbClassMap*) {}
void MbClassMapBuild(MbClassMap*, const uint8_t*, uint32_t, uint8_t, const MbStats*) {}
uint8_t MbClassMapClass(const MbClassMap*, uint32_t) { return 50; }

void SmoothPicturePasses(SmoothScratch*, uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t,
                         const uint16_t*) {}

Status LookaheadStagesAvailable(const EncoderParams* params) {
    const bool smoothing = params->analysisLevel != 0 || params->analysisSkipMode != 0;
    return smoothing ? Status::kUnsupported : Status::kOk;
}
}  // namespace zx
