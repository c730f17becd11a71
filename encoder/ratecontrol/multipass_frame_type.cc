// The frame-type decision of a multipass encode: the analysis pass records the decision per
// frame in the rate-control model and codes a fixed simple pattern; later passes replay what is
// recorded (and what the plan rewrote between passes).
#include "base/dpb.h"
#include "encoder/ratecontrol/frame_type.h"
#include "encoder/ratecontrol/immediate_type.h"
#include "encoder/ratecontrol/rate_control.h"

namespace zx {

namespace {

constexpr uint32_t kNoFrame = 0xFFFFFFFFu;

bool InModel(const RateControlContext* rc, uint32_t f) {
    return rc && rc->model.plannedFrameType && f < rc->model.capacity;
}

void Record(RateControlContext* rc, uint32_t f, uint32_t code, uint32_t layer) {
    if (!InModel(rc, f)) return;
    const uint32_t l = layer < 15 ? layer : 15;
    rc->model.plannedFrameType[f] = static_cast<uint8_t>(code);
    if (rc->model.frameClass) rc->model.frameClass[f] = static_cast<uint8_t>(l | l << 4);
}

// A frame the decision recorded as an intra picture (IDR or not, reference or not).
bool RecordedIntra(const RateControlContext* rc, uint32_t f) {
    if (!InModel(rc, f)) return false;
    const uint8_t c = rc->model.plannedFrameType[f];
    return c <= 3 || c == 16 || c == 17 || c == 18;
}

// A key request makes the previous picture, when it is not a reference, an anchor.
void AnchorBeforeKey(FrameTypeState* st, RateControlContext* rc, const Picture* key,
                     const Picture* before) {
    const uint32_t f = EncoderDisplayNumber(key);
    if (!key->enc.keyRequest || f == 0 || !before) return;
    if (IsReferencePicture(st, rc, before, 0)) return;
    const uint32_t b = EncoderDisplayNumber(before);
    if (InModel(rc, b)) rc->model.plannedFrameType[b] = 4;
    st->runLength = 1;
}

}  // namespace

void DecideFrameTypesMultipass(FrameTypeState* st, const EncoderParams* params,
                               RateControlContext* rc, Picture* pp, Picture* p0, Picture* pf,
                               Picture* pn, Picture* pc, int8_t sp) {
    if (sp == 1) {
        if (!p0) return;
        const uint32_t f = EncoderDisplayNumber(p0);
        // A frame the model has no entry for is coded as the plain pattern would code it.
        uint32_t code = f == 0 ? 0 : 4, c = 0;
        if (InModel(rc, f)) {
            code = rc->model.plannedFrameType[f];
            c = rc->model.frameClass ? rc->model.frameClass[f] : 0;
        }
        if (code == 0 || code == 1) {
            p0->enc.idrDistance = 0;
            st->lastIdrFrame = f;
        } else {
            p0->enc.idrDistance = f - st->lastIdrFrame;
        }
        SetPictureTypeCode(p0, code, c & 15, c >> 4);
        return;
    }
    if (sp != 0) return;
    const uint8_t s = params->extraFrameStats;
    const int16_t u = params->sceneCutKeyFrames;
    // The flat decision records p0 itself before its pattern code is chosen; the immediate
    // one records another picture, and the scene-cut replan records none.
    const bool recordsP0 = (s == 0 || (s == 1 && u <= 0)) && params->adaptiveFrameTypes == 0;
    if (s == 0 || (s == 1 && u <= 0)) {
        RecordAnalysisDecision(st, params, rc, pp, p0, pf, pn, pc);
    } else if (s == 1 && p0) {
        const uint32_t f = EncoderDisplayNumber(p0);
        if (f != kNoFrame && p0->enc.keyRequest) {
            if (InModel(rc, f)) rc->model.plannedFrameType[f] = 18;
            p0->enc.idrDistance = 0;
        }
    }
    AnalysisPassPictureTypes(st, params, recordsP0 ? rc : nullptr, p0);
}

void RecordAnalysisDecision(FrameTypeState* st, const EncoderParams* params, RateControlContext* rc,
                            Picture* pp, Picture* p0, Picture* pf, Picture* pn, Picture* pc) {
    if (pc && rc && rc->model.plannedCut) {
        const uint32_t f = EncoderDisplayNumber(pc);
        if (f < rc->model.capacity)
            rc->model.plannedCut[f] = static_cast<uint8_t>(pc->enc.sceneCut);
    }
    const uint8_t mode = params->adaptiveFrameTypes;
    if (p0 && mode == 0) {
        RefreshPictureFrameRate(st, params, p0);
        AnchorBeforeKey(st, rc, p0, pp);
        uint32_t distance = 0, layer = 0;
        const uint32_t code = DecidePictureTypeOf(st, params, p0, pf, &distance, &layer);
        p0->enc.idrDistance = distance;
        const uint32_t f = EncoderDisplayNumber(p0);
        if (f != kNoFrame) Record(rc, f, code, layer);
    } else if (mode == 1 && pc) {
        RefreshPictureFrameRate(st, params, pc);
        AnchorBeforeKey(st, rc, pc, pn);
        const uint32_t f = EncoderDisplayNumber(pc);
        uint8_t cut = 0;
        if (rc && rc->model.plannedCut && rc->model.capacity > 0)
            cut = rc->model.plannedCut[f < rc->model.capacity ? f : rc->model.capacity - 1];
        uint32_t layer = 0;
        const auto code = static_cast<uint32_t>(
            DecideImmediatePictureType(st, params, f, st->immediateRecords, pc->enc.correlation,
                                       cut, pc->enc.keyRequest, &layer));
        if (f != kNoFrame) Record(rc, f, code, layer);
    }
}

void AnalysisPassPictureTypes(FrameTypeState* st, const EncoderParams* params,
                              const RateControlContext* rc, Picture* p0) {
    if (!p0) return;
    if (params->adaptiveFrameTypes == 1) RefreshPictureFrameRate(st, params, p0);
    const uint32_t f = EncoderDisplayNumber(p0);
    const uint32_t c = st->nonRefRun;
    const uint32_t fallback = st->dpReferenceRequest != 0    ? 4
                              : params->extraFrameStats == 0 ? 11
                                                             : 4;
    uint32_t code;
    if (f == 0)
        code = 0;
    else if (p0->fieldFlag && p0->pictureBuffer.pairedSecond)
        // The two fields of a frame share one frame_num and are references alike: the second
        // field of a reference first field is a reference P field predicted from it.
        code = InReferenceCodeSet(st->analysisPairCode) ? 4 : st->analysisPairCode;
    else if (p0->fieldFlag)
        // Without B pictures every field is a reference, as every frame is; the fallback would
        // make them pictures that wait for a later reference none of them is.
        code = c == 0 || f % 4 == 0 || f % 4 == 1 ? 4 : fallback;
    else
        code = f % (c + 1) == 0 ? 4 : fallback;
    // A sync or key frame of the later passes costs what an intra picture costs: coded as a P
    // frame here it would leave the pass's rate, and so the first QP planned, far too low
    // (every frame a sync frame spends three times the bits of a P frame on small pictures).
    if (code == 4 && !p0->fieldFlag && RecordedIntra(rc, f)) code = 2;
    if (p0->fieldFlag && !p0->pictureBuffer.pairedSecond)
        st->analysisPairCode = static_cast<uint8_t>(code);
    if (code == 0) {
        st->keyState = 6;
        st->lastIdrFrame = st->lastIntraFrame = f;
        st->intraState = 7;
        p0->enc.idrDistance = 0;
    } else {
        p0->enc.idrDistance = f;
    }
    SetPictureTypeCode(p0, code, InReferenceCodeSet(code) ? 0 : 1, st->layers);
}

}  // namespace zx
