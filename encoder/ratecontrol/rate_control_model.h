// The memory of a multipass encode: per-frame tables by display frame number and by coding
// index, the sums of the pass, the frame-rate reference, and the two-point QP bracket; the
// adaptive per-frame QP rule with its averages and searches, the segment scale solver and the
// bracket and pivot solvers that plan the next pass from it.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "encoder/params.h"

namespace zx {

struct FrameCodingResult;

// Frames a multipass encode may have: the per-frame tables are sized by it.
inline constexpr uint32_t kMaxMultipassFrames = 1u << 24;

// Per frame: the QP to reuse, whether the previous pass's result is kept, whether the frame
// lies in a repaired underflow run.
struct FrameRedoEntry {
    int8_t qp;
    uint8_t keep;
    uint8_t inRun;
    uint8_t spare;
};

// The per-frame record the encoder core reads: frameCount entries of the redo table.
struct RateFrameRecord {
    uint32_t frameCount;
    uint16_t normaliser;
    int8_t defaultQp;
    uint8_t reencodeWindow;
    FrameRedoEntry* table;
};

struct FrameAnalysisSettings {
    uint8_t gradientPasses;
    uint8_t constantPasses;
    uint16_t strength;
};

struct RateControlModel {
    int16_t pivot;
    uint32_t planCount;
    int32_t qp;  // 99: no decision
    int32_t qpLow;
    int32_t qpHigh;
    uint32_t pivotMode;
    uint32_t repairCount;
    int32_t qpA, qpB;
    int32_t fallbackQp;
    double meanQpA, meanQpB;
    int32_t pivotA, pivotB;
    double errorA, errorB;
    uint32_t planFlag;
    int32_t directQp;
    int32_t directPivot;
    uint64_t referenceBitsTarget;
    uint32_t capacity;
    uint32_t count;
    uint32_t* displayOfCoding;
    uint32_t* codedBits;
    int8_t* codedQp;
    uint32_t noStatistics;
    uint32_t* previousCodedBits;
    int8_t* previousCodedQp;
    float* codedFrameRate;
    uint8_t* skipPercent;
    uint8_t* intraPercent;
    uint64_t sumBits;
    uint64_t sumReferenceBits;
    int64_t sumQp;
    uint64_t sumWeightedQp;
    uint64_t sumCodedShare;
    int64_t sumDuration;
    uint64_t sumSkipPercent;
    uint32_t meanQp1024;
    uint32_t weightedMeanQp1024;
    uint32_t frameRateRef1024;
    uint32_t firstDurationProduct;
    uint32_t meanSkipPercent;
    uint8_t* plannedFrameType;
    uint8_t* plannedCut;
    uint16_t* frameComplexity;
    uint16_t* frameMotionCost;
    uint16_t* frameStatsMeasure;
    int32_t complexityMean;
    uint16_t complexityStdDev;
    uint16_t complexityP70;
    uint32_t highQpFlag;
    int32_t* complexityAdjust;
    int8_t* frameQpOffset;
    int64_t* frameTime;  // display time per frame, ascending
    FrameAnalysisSettings* frameAnalysisSettings;
    uint8_t* frameClass;
    uint8_t classQpStep;
    // The result of each frame as the pass that coded it reported it, by frame number: what a
    // later pass that keeps the frame reports for it.
    FrameCodingResult* storedResults;
};

// A signed QP sum clipped to 0..51.
inline int32_t QpClip(int32_t t) { return t < 0 ? 0 : t > 51 ? 51 : t; }

// kNoMemory when a table cannot be had (the model is then left without tables, capacity 0);
// kParam for more than kMaxMultipassFrames frames.
Status RateControlModelInit(RateControlModel* model, uint32_t capacity,
                            const EncoderParams* params);
void RateControlModelReset(RateControlModel* model);
void RateControlModelFree(RateControlModel* model);
void RateControlRecordFrame(RateControlModel* model, const FrameCodingResult* result);

// The QP of display frame f for base QP q and pivot p (valid 1..65534), with the frame's offset.
int32_t AdaptiveFrameQp(const RateControlModel* m, uint32_t f, int32_t q, int32_t p);
double AverageAdaptiveQscale(const RateControlModel* m, int32_t q, int32_t p, int32_t first,
                             int32_t last);
double AverageScaledAdaptiveQscale(const RateControlModel* m, int32_t q, int32_t k, double s,
                                   int32_t p, int32_t first, int32_t last);
double AverageCodedQp(const RateControlModel* m, int32_t first, int32_t last);
int32_t SearchQpForTarget(const RateControlModel* m, int32_t q0, double target, int32_t p,
                          uint32_t first, uint32_t last);
void StoreSegmentScale(RateControlModel* m, uint32_t first, uint32_t last, double s, int32_t k,
                       int32_t q);
// The pass's QPs and bits become the previous pass's; the next pass's QP of every frame goes
// into codedQp and into the redo table (null: none).
void CommitPassQps(RateControlModel* m, int32_t q, int32_t p, RateFrameRecord* redo);

double QpDeltaFromPercent(uint32_t meanSkipPercent, double percent);
// The QP change of the bracket's direct estimate for a rate error of `percent`: the percentage
// rule, and beyond 20 % the change under which the bits follow the error when they halve every
// six QP. The percentage rule is linear in the error where the bits are not: it moves a 47 %
// shortfall by 2.6 QP where some 5.5 are needed, and a 415 % excess by 21 QP where 14 are
// (a pass at QP 26 planned to 47 lands 48 % short), so a few passes from a far start never
// reach the rate.
double DirectQpDelta(uint32_t meanSkipPercent, double percent);
void SolveSegmentScale(RateControlModel* m, int32_t first, int32_t last, double reduction,
                       int32_t qp, int32_t pivot, uint32_t planCount, double* scaleOut,
                       int32_t* qpOffsetOut);

int32_t AddModelPoint(RateControlModel* m, double error, double meanQp, int32_t shiftOnly);
int32_t SolvePivotForQp(const RateControlModel* m, int32_t q, double target);
int32_t SolveModelPivot(RateControlModel* m, double error, int32_t pivot, double meanQp);
void ChooseModelQp(RateControlModel* m, double error, double meanQp, int32_t restart);

}  // namespace zx
