#include "encoder/library_passes.h"

#include "encoder/pending_stages.h"
#include "encoder/profile_level.h"

namespace zx {

Status JVTLibEncoBeginPass(EncoderHandle* h, uint32_t /*framing*/, uint32_t type) {
    if (!h) return Status::kParam;
    if (Status s = SelectProfileAndLevel(&h->params); s != Status::kOk) return s;
    uint32_t changed = 0;
    (void)EnforceProfileLevelLimits(&h->params, &changed);
    if (type == kPassSingle) return Status::kOk;
    // Re-making the encoder for a pass needs the multipass rate control.
    return Status::kUnsupported;
}

Status JVTLibEncoProcessBetweenPasses(uint32_t /*first*/, EncoderHandle* h, uint32_t* /*type*/) {
    if (!h) return Status::kParam;
    if (h->params.passCount <= 0) return Status::kOk;
    // Planning the next pass needs the multipass rate control.
    return Status::kUnsupported;
}

Status JVTLibEncoMarkFinalPass(EncoderHandle* h) {
    if (!h) return Status::kGeneral;
    if (h->rateControl) h->rateControl->nextPassType = static_cast<int8_t>(kPassNone);
    return Status::kOk;
}

int32_t JVTLibEncoIsOpen(const EncoderHandle* h) { return h ? 1 : 0; }

Status JVTLibEncoGetMultipassParams(EncoderHandle* h, MultipassParams* out) {
    if (!out) return Status::kParam;
    if (!h || !h->rateControl) return Status::kUnsupported;
    // The weights and counts come from the multipass rate control's plan.
    return Status::kUnsupported;
}

Status JVTLibEncoSetPassFlag(EncoderHandle* h, uint8_t v) {
    if (h && h->rateControl) h->rateControl->hostPassFlag = v;
    return Status::kOk;
}

Status JVTLibEncoGetPassFlag(EncoderHandle* h, uint8_t* out) {
    if (h && h->rateControl && out) *out = h->rateControl->hostPassFlag;
    return Status::kOk;
}

Status JVTLibEncoGetPassByte(EncoderHandle* h, uint32_t* out) {
    if (!out) return Status::kParam;
    *out = h && h->rateControl
               ? static_cast<uint32_t>(static_cast<int32_t>(h->rateControl->nextPassType))
               : 0;
    return Status::kOk;
}

}  // namespace zx
