// The passes of a multipass encode on one handle: the start of a pass (analysis settings for
// the first, a fresh lookahead and encoder context for every pass), the plan between passes
// (restored settings, the level the buffer needs) and the pass accessors.
#include <algorithm>
#include <cmath>

#include "base/dpb.h"
#include "base/rounding.h"
#include "encoder/encoder_context.h"
#include "encoder/encoder_lib.h"
#include "encoder/profile_level.h"
#include "encoder/ratecontrol/hrd_signalling.h"
#include "encoder/ratecontrol/lookahead.h"
#include "encoder/ratecontrol/rate_control.h"

namespace zx {

namespace {

void SetAnalysisSettings(EncoderParams& p) {
    if (p.rateModel == kRateModelNone) p.analysisOnly = 1;
    p.rdShortlistSize = 5;
    p.b8x8On = 0;
    p.classMapMode = 2;
    p.intraGateMode = 2;
    p.earlySkipMode = 2;
    p.searchRange2 = 2;
    const bool only16x16 = p.p16x16Only || p.b16x16Only;
    p.searchMode = only16x16 ? 2 : 5;
    p.pNoSub8x8 = only16x16 ? 0 : 1;
    p.bNoSub8x8 = only16x16 ? 0 : 1;
    p.p16x16Only = p.b16x16Only = only16x16 ? 1 : 0;
    if (int64_t{p.width} * p.height > 460800) p.p16x16Only = p.b16x16Only = 1;
    p.skipNonRefDeblocking = 1;
}

void RestoreUserSettings(EncoderParams& p, const EncoderParams& s) {
    p.rdShortlistSize = s.rdShortlistSize;
    p.classMapMode = s.classMapMode;
    p.intraGateMode = s.intraGateMode;
    p.searchMode = s.searchMode;
    p.split8x8Mode = s.split8x8Mode;
    p.earlySkipMode = s.earlySkipMode;
    p.searchRange2 = s.searchRange2;
    p.b8x8On = s.b8x8On;
    p.pNoSub8x8 = s.pNoSub8x8;
    p.p16x16Only = s.p16x16Only;
    p.b16x16Only = s.b16x16Only;
    p.intra16x16Only = s.intra16x16Only;
    p.transform8x8 = s.transform8x8;
}

// The row of the level table a level_idc and its constraint_set3 flag name (level 1b: 11 with
// the flag), or -1.
int LevelRow(uint32_t levelIdc, uint32_t level1b) {
    for (int r = 0; r < kLevelCount; ++r) {
        if (kLevelTable[r].levelIdc != levelIdc) continue;
        if ((r == 1) == (level1b != 0)) return r;
    }
    return -1;
}

// Before the final pass: the level the passes' stream needs. The pass just planned from is the
// stream the final pass codes again at the same QPs, so its level must hold what that pass
// spent: its buffer replayed at each level's MaxBR and MaxCPB (unless the buffer checks left no
// underflow), and its mean rate within the level's MaxBR, whatever rate was asked (a short pass
// fits in a large buffer at any rate, and passes that overshoot the asked rate would otherwise
// write the level of the asked rate). A level with limits the passes did not code under gets
// one pass more under them.
Status RaiseLevelForPass(EncoderHandle* h, int32_t* next) {
    EncoderParams& p = h->params;
    RateControlContext* rc = h->rateControl;
    const bool settled = rc->bufferChecks && rc->runs.count == 0;
    int needed = 0;
    if (!settled) {
        uint32_t level = 0, level1b = 0;
        if (Status s =
                SelectLevelFromBuffer(rc, &level, &level1b, p.maxFrameRate, p.bufferModelOption);
            s != Status::kOk)
            return s;
        needed = std::max(needed, LevelRow(level, level1b));
    }
    needed = std::max(
        needed, static_cast<int>(std::min<uint32_t>(LevelRowForPassRate(rc), kLevelCount - 1)));
    if (!settled || needed > 0) {
        p.passLevelIdc = kLevelTable[needed].levelIdc;
        p.passLevelFlag = needed == 1 ? 1 : 0;
    }
    if (needed <= LevelRow(p.levelIdc, p.constraintSetFlags[3])) return Status::kOk;
    p.levelIdc = kLevelTable[needed].levelIdc;
    p.constraintSetFlags[3] = needed == 1 ? 1 : 0;
    uint32_t changed = 0;
    (void)EnforceProfileLevelLimits(&p, &changed);
    if (changed) {
        *next = kPassRepairRetyped;
        rc->nextPassType = kPassRepairRetyped;
    }
    return Status::kOk;
}

}  // namespace

Status JVTLibEncoBeginPass(EncoderHandle* h, uint32_t, uint32_t type) {
    if (!h) return Status::kParam;
    EncoderParams& p = h->params;
    if (Status s = SelectProfileAndLevel(&p); s != Status::kOk) return s;
    uint32_t changed = 0;
    (void)EnforceProfileLevelLimits(&p, &changed);
    if (type == kPassSingle) return Status::kOk;
    RateControlContext* rc = h->rateControl;
    if (!rc) return Status::kGeneral;
    if (type == kPassAnalysis) {
        h->savedParams = p;
        SetAnalysisSettings(p);
    }
    if (h->lookahead) {
        DestroyLookahead(h->lookahead);
        h->lookahead = nullptr;
    }
    if (h->encoder) {
        DestroyEncoder(h->encoder);
        h->encoder = nullptr;
    }
    if (type == kPassRepairRetyped) {
        p.reencodeTrigger = 1;
        if (rc->cpb)
            rc->cpb->slackThreshold =
                static_cast<int32_t>(std::trunc(rc->cpb->initialDelay * 5 * 0.01));
    }
    if (type == kPassRepair || type == kPassRepairRetyped || type == kPassRepairHost)
        p.reencodeOn = 1;
    uint32_t threads = 1;
    if (Status s = EncoderThreadCount(&p, &threads); s != Status::kOk) return s;
    if (Status s = CreateEncoder(&p, &h->encoder, threads); s != Status::kOk) return s;
    EncoderContext* ctx = h->encoder;
    ctx->activeCpb = rc->cpb;
    ctx->complexityBucket = rc->complexityBucket;
    // The stream states the context's buffer, which every pass commits to.
    if (p.vuiEnabled && rc->cpb) SetUpHrdSignalling(&ctx->hrd, &ctx->sps.vui, rc->cpb, &p);
    ctx->reconSink = h->reconSink;
    ctx->reconUser = h->reconUser;
    if (type == kPassComplexity) {
        ComplexityBucket* b = rc->complexityBucket;
        if (!b || b->windowFrames <= 1) return Status::kInconsistent;
        b->adjustOn = 1;
    }
    const Picture* first = PictureByIndex(&ctx->picturePool, 0);
    if (Status s = CreateLookahead(threads, &p, &h->lookahead, ctx->workerPool,
                                   first ? &first->pictureBuffer : nullptr);
        s != Status::kOk)
        return s;
    RateControlBeginPass(rc, type);
    return Status::kOk;
}

Status JVTLibEncoProcessBetweenPasses(uint32_t, EncoderHandle* h, uint32_t* type) {
    if (!h || !type) return Status::kParam;
    EncoderParams& p = h->params;
    if (p.passCount <= 0) return Status::kOk;
    RateControlContext* rc = h->rateControl;
    if (!rc) return Status::kGeneral;
    if (h->lookahead) ResetLookaheadQueue(h->lookahead);
    if (p.analysisOnly == 0 && h->encoder) (void)DpbClear(&h->encoder->dpb);
    if (rc->frameCount == 1) {
        const double d =
            p.bufferSeconds > 0.0 ? (p.bufferSeconds < 0.5 ? p.bufferSeconds : 0.5) : 0.5;
        p.maxFrameRate = p.measuredFrameRate = static_cast<float>(RoundTo1024th(1.0 / d));
    }
    int32_t next = 0, keep = 0;
    if (Status s = RateControlPlanNextPass(rc, &next, &keep, &p); s != Status::kOk) return s;
    if (next == kPassFinal) {
        if (Status s = RaiseLevelForPass(h, &next); s != Status::kOk) return s;
    }
    if (next != kPassFinal) {
        p.analysisOnly = h->savedParams.analysisOnly;
        if (keep == 0) RestoreUserSettings(p, h->savedParams);
        RateControlAdjustPassSettings(rc, &p);
    }
    *type = static_cast<uint32_t>(next);
    rc->frameCursor = -1;
    return Status::kOk;
}

Status JVTLibEncoMarkFinalPass(EncoderHandle* h) {
    if (!h || !h->rateControl) return Status::kGeneral;
    h->rateControl->nextPassType = kPassFinal;
    return Status::kOk;
}

int32_t JVTLibEncoIsOpen(const EncoderHandle* h) { return h ? 1 : 0; }

Status JVTLibEncoGetMultipassParams(EncoderHandle* h, MultipassParams* out) {
    if (!out) return Status::kParam;
    GetMultipassParams(h ? h->rateControl : nullptr, out);
    out->finalPasses = 1;
    return Status::kOk;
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
    *out = h && h->rateControl ? static_cast<uint32_t>(int32_t{h->rateControl->nextPassType}) : 0;
    return Status::kOk;
}

int32_t JVTLibEncoGetPassData(EncoderHandle* h, uint32_t frame, uint32_t* blobSize, uint8_t* blob,
                              uint32_t* recordSize, PassFrameRecord* record) {
    if (!h || !h->params.passDataEnabled || !h->rateControl) {
        if (blobSize) *blobSize = 0;
        if (recordSize) *recordSize = 0;
        return 0;
    }
    return PassDataGet(&h->rateControl->passData, frame, blob, blobSize, record, recordSize);
}

Status JVTLibEncoPutPassData(EncoderHandle* h, uint32_t frame, uint32_t size, const uint8_t* blob,
                             uint32_t, const PassFrameRecord* record) {
    // Without a rate control there is no store to put into.
    if (!h || !h->params.passDataEnabled || !h->rateControl) return Status::kInconsistent;
    if (size > 0x7FFFFFFFu) return Status::kParam;
    return PassDataPut(&h->rateControl->passData, frame, blob, static_cast<int32_t>(size), record);
}

}  // namespace zx
