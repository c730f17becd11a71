// Frame-level rate control of a multipass encode: the context that lives from pass to pass
// (buffer model, rate-control model, underflow runs, redo table, complexity bucket), the
// analysis of buffer underflows between passes, their repair, the re-planning of frame types,
// the plan of the next pass, the level the buffer needs and the pass progress weights.
#pragma once

#include <cstdint>

#include "base/decode_complexity.h"
#include "base/status.h"
#include "encoder/params.h"
#include "encoder/ratecontrol/cpb_model.h"
#include "encoder/ratecontrol/pass_data.h"
#include "encoder/ratecontrol/rate_control_model.h"

namespace zx {

// A stretch of coded frames that ran the buffer dry (coding indices).
struct CpbRun {
    uint32_t start;
    uint32_t worst;
    int32_t minSlack;
    uint32_t windowBits;
    float cutFraction;
};

// Runs 1..count live in entries[1..count]; entries[0] is the value read beyond the count.
struct CpbRunList {
    uint32_t capacity;
    uint32_t count;
    CpbRun* entries;
};

// Pass types.
inline constexpr int8_t kPassSingle = 0;
inline constexpr int8_t kPassAnalysis = 1;
inline constexpr int8_t kPassReencode = 2;
inline constexpr int8_t kPassRepair = 10;
inline constexpr int8_t kPassRepairRetyped = 11;
inline constexpr int8_t kPassRepairHost = 12;
inline constexpr int8_t kPassComplexity = 20;
inline constexpr int8_t kPassFinal = 127;

struct RateControlContext {
    CpbModel* cpb;
    ComplexityBucket* complexityBucket;
    // The redo table and its size (the encoder core reads this record); defaultQp is the
    // planned QP of the next pass.
    RateFrameRecord frames;
    int16_t plannedPivot;
    uint8_t plannedQp;
    RateControlModel model;
    uint32_t frameCount;
    uint8_t keepSettings;
    uint8_t bufferChecks;
    uint8_t bucketState;  // 0 none, 1 made here, 2 complexity pass planned
    uint8_t groupCheck;
    uint8_t settingsChanged;
    uint8_t hostPassFlag;
    CpbRunList runs;
    int32_t frameCursor;
    int8_t nextPassType;
    uint8_t pivotOn;
    uint8_t referenceMode;
    uint32_t analysisPassesLeft;
    uint32_t keptPassesLeft;
    uint32_t changedPassesLeft;
    uint8_t anchorOnlyFlag;
    uint8_t anchorSpacing;
    uint32_t keyInterval;
    uint32_t analysisOnly;  // the block's analysis-only setting of the pass
    // What the last plan found of the pass before it: its rate error (per cent, positive when
    // it spent too many bits), and +1 when the plans ended because a pass coded at the top of
    // the planner's QPs (45 and above) still spent too many, -1 when one at the bottom (12 and
    // below) spent too few, else 0.
    double lastPassError;
    int8_t qpLimitEnd;
    PassDataStore passData;  // enabled when the block's passDataEnabled is set
};

struct MultipassParams {
    float passWeights[5];
    uint32_t analysisPasses;
    uint32_t keptPasses;
    uint32_t changedPasses;
    uint32_t finalPasses;
};

// kNoMemory (*out null when the context itself cannot be had), kParam for differing QPs or a
// frame count above kMaxMultipassFrames, kGeneral for a statistics file, or the buffer model's
// status; on failure everything is released and *out is null.
Status CreateRateControl(uint32_t frames, const EncoderParams* params, RateControlContext** out);
Status RateControlInit(RateControlContext* ctx, uint32_t frames, const EncoderParams* params);
void RateControlBeginPass(RateControlContext* ctx, uint32_t passType);
void RateControlAdjustPassSettings(const RateControlContext* ctx, EncoderParams* params);
// -1 without a context, 0 in the analysis pass, 1 later.
int32_t RateControlIsSinglePass(const RateControlContext* ctx);
// Releases what the context owns; the caller frees the context.
void DestroyRateControl(RateControlContext* ctx);

void GetMultipassParams(const RateControlContext* ctx, MultipassParams* out);

// The lowest level of the level table under which the pass's frames never underflow.
// kParam when the context has no frame table to replay.
Status SelectLevelFromBuffer(const RateControlContext* ctx, uint32_t* levelIdc, uint32_t* level1b,
                             double frameRate, uint32_t passThrough);

// The lowest row of the level table whose MaxBR (at 1000 bit/s, the strictest factor) holds
// the pass's mean bit rate, its bits over its frames' durations: 0 for a pass of fewer than two
// frames, kLevelCount when no row does.
uint32_t LevelRowForPassRate(const RateControlContext* ctx);

// Underflow runs.
Status CpbRunListAppend(CpbRunList* runs, uint32_t start, uint32_t worst, int32_t minSlack);
void CpbRunListFree(CpbRunList* runs);
Status CpbFindRuns(CpbModel* cpb, CpbRunList* runs, uint32_t first, uint32_t last, uint8_t mode);
Status CpbAnalyseUnderflow(CpbModel* cpb, CpbRunList* runs, const uint8_t* typeByFrame,
                           uint32_t frameTableSize, const uint32_t* bitsByCoded,
                           const uint32_t* frameByCoded, double* overshootOut,
                           uint8_t windowFilter);
Status CpbGroupsToRuns(const CpbGroup* groups, double bitsPerTick, CpbRunList* runs,
                       uint32_t skipLast);

// The decisions of the plan.
void RateControlPlanFirstQp(const EncoderParams* params, uint8_t pivotOn, uint32_t frames,
                            RateControlModel* model);
int32_t ClampModelQp(RateControlContext* ctx, double err, double overshoot);
int32_t RateControlRepairRuns(RateControlContext* ctx, const EncoderParams* params, double err,
                              uint32_t planCount);
Status RateControlMarkRunFrames(RateControlContext* ctx, uint8_t force);
void RateControlReplanFrameTypes(RateControlContext* ctx);
void RateControlRescoreFrames(RateControlContext* ctx, const EncoderParams* params);
void RateControlRetypeIntraFrames(RateControlContext* ctx);
// The rate error of the pass in per cent (positive: too many bits), rate form, with `extra`
// bits taken off the pass's sum.
double PassRateError(const RateControlModel* m, uint32_t targetBitRate, double bufferSeconds,
                     uint64_t extra);
Status RateControlPlanNextPass(RateControlContext* ctx, int32_t* nextPass, int32_t* keep,
                               EncoderParams* params);

}  // namespace zx
