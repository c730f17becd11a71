// Picture rate model A: the picture-level part of the TM5 rate control carried over to H.264.
// Per-type complexities (bits x quantiser step), a window budget shared out between I, P and B
// pictures, one virtual buffer per type mapped to a QP, texture and bits-per-pixel classes, a
// bits-on-1/QP regression over the last P pictures and an excess-bit measure. The records here
// are shared with model B.
#pragma once

#include <cstdint>

#include "base/picture.h"
#include "base/syntax_records.h"
#include "base/worker_pool.h"
#include "bitstream/parameter_sets.h"
#include "encoder/params.h"

namespace zx {

struct RateModelConfig {
    int32_t initialQpI;  // QP of the "last I picture" before the first one
    int32_t initialQpP;
    int32_t width;  // rounded up to whole macroblocks
    int32_t height;
    int32_t dynamicRate;  // rates change only at window refreshes
    int32_t intraQpFlag;
    int32_t keyInterval;  // K: pictures of a window
    int32_t bFrames;
    int32_t initialQpB;
    float frameRate;
    int32_t bitRate;
    int32_t maxQpStep;
    uint8_t complexityTracking;  // QP offset from the lookahead's motion measure
    uint8_t regressionQp;
    uint8_t sceneCutLimit;
};

// RatePictureInfo::sliceCode: the picture kind the core keeps a complexity and a target for.
enum RateSliceCode : int32_t { kRateSliceI = 0, kRateSliceP = 1, kRateSliceB = 2 };

inline int32_t RateSliceCodeOf(uint32_t sliceType) {
    return IsISlice(static_cast<int32_t>(sliceType))   ? kRateSliceI
           : IsPSlice(static_cast<int32_t>(sliceType)) ? kRateSliceP
                                                       : kRateSliceB;
}

struct RatePictureInfo {
    int32_t mbCount;
    int32_t sliceCode;  // RateSliceCode
    int32_t qp;
    int32_t width;
    int32_t height;
    int32_t cut;  // model B: the picture's scene-cut flag as used
};

struct RateRecord {
    int32_t firstI, firstP, firstB;  // set until the first picture of the type went through
    int32_t qpI, qpP, lastQp;
    double minTarget;
    int32_t remainingI, remainingP, remainingB;  // pictures of each type left in the window
    double kP, kB;
    double bitRate, frameRate;  // the rates in use
    uint32_t windowLength;
    double newBitRate, newFrameRate;  // the rates that come with the current picture
    int32_t afterIntra;               // model B: set by its intra choices
};

struct RateTotals {
    int64_t bits;
    double qpCoded;
    double qpModel;
};

// The TM5 core that models A and B share.
struct Tm5CoreState {
    int32_t gopPictures;     // N
    int32_t anchorDistance;  // M
    double kP, kB;
    int64_t minTarget;
    int64_t targetI, targetP, targetB;
    double complexityI, complexityP, complexityB;
    double remainingBits;  // R
    double reaction;
    double bufferI, bufferP, bufferB;
    double initialBufferI, initialBufferP, initialBufferB;
    double activitySum;  // of the previous picture
    // Written by the texture kernels for each macroblock; the histogram over the picture.
    float quadrantVariance[4];
    uint32_t blockVariance[16];
    uint32_t deviationHistogram[511];
    double meanQuadVariance, meanMinQuadVariance, meanBlockVariance, meanMinBlockVariance;
    double meanActivity;
    int32_t qpBase;
    int32_t maxQpStep;
    float bitsHistP[4];  // the last P pictures' bits and 1/QP, oldest first
    float invQpHistP[4];
    uint32_t countI, countP, countB;
    int64_t lastBitsI, lastBitsP, lastBitsB;
    int32_t lastQpI, lastQpP, lastQpB;
    double cifScale;
    int32_t rateChanged;  // the last window refresh changed the bit rate
    int32_t windowCoded;  // pictures since the window began
    uint32_t windowBudget;
    uint32_t windowAverage;
    int32_t measureOffset;
    int32_t avgPictureBits;
    int32_t smoothedMeasure;  // -1: not seen yet
    uint32_t picturesSinceCut;
};

struct RateModelAState : Tm5CoreState {
    double quadrantMeanSum;  // the mean luma level after the texture pass
    double bufferSeconds;
    int32_t bufferFrames;
    float qpCapFactor;
    float windowKbitT, windowKbitA;
    float excessKbitT, excessKbitA;        // kilobits above the target and the average, 0..100
    float excessPercentT, excessPercentA;  // the same as percentages of the window
    float windowLastBitsP;                 // bits of the last P picture, for the excess terms
    double lastTargetP;
    double carryOver;
    int32_t offsetUsed, measureGain;
};

// The records the encoder context keeps for a model of the TM5 core (A, and B over its own
// state).
template <typename State>
struct RateModelRecords {
    RateTotals totals;
    RateModelConfig config;
    RatePictureInfo info;
    State state;
    RateRecord rateRecord;
    int64_t pair[2];
};
using RateModelARecords = RateModelRecords<RateModelAState>;

void RateModelAClearTotals(RateTotals* totals);
void RateModelAConfigure(const SpsRecord* sps, const PpsRecord* pps, uint32_t width16,
                         uint32_t height16, const EncoderParams* params, RateModelConfig* config,
                         RatePictureInfo* info);
void RateModelAInit(const RateModelConfig* config, const RatePictureInfo* info,
                    RateModelAState* state, int32_t bufferFrames, float qpCapFactor);
void RateModelAResetRateRecord(RateRecord* record);

// The QP of the picture about to be coded, into info->qp. refPicture: the picture whose
// scene-cut flag a P picture also takes, or null.
void RateModelABeginPicture(const RateModelConfig* config, RatePictureInfo* info,
                            const uint8_t* lumaOrigin, uint32_t lumaStride, RateModelAState* state,
                            RateRecord* rateRecord, WorkerPool* pool, const Picture* picture,
                            const Picture* refPicture);
void RateModelARecordPicture(RatePictureInfo* info, uint32_t unused, RateModelAState* state,
                             double qp, double* qpModel, const int64_t* bits,
                             RateRecord* rateRecord, const Picture* picture);
void RateModelAUpdateState(const RateModelConfig* config, const RatePictureInfo* info,
                           int64_t* pair, RateModelAState* state, int64_t bits,
                           RateRecord* rateRecord);

// Parts of the picture sequence, for the tests and for model B.
void RateModelAPictureTargets(const RateModelConfig* config, RatePictureInfo* info,
                              RateModelAState* state, RateRecord* rateRecord, uint8_t fieldPicture);
void RateModelAMeasureTexture(const RatePictureInfo* info, const uint8_t* lumaOrigin,
                              uint32_t lumaStride, RateModelAState* state, const MbStats* stats);
void RateModelAChooseQpI(const RateModelConfig* config, RatePictureInfo* info,
                         RateModelAState* state, RateRecord* rateRecord, int32_t cut);
void RateModelAChooseQpP(const RateModelConfig* config, RatePictureInfo* info,
                         RateModelAState* state, RateRecord* rateRecord, int32_t cut);
void RateModelAChooseQpB(const RateModelConfig* config, RatePictureInfo* info,
                         RateModelAState* state, RateRecord* rateRecord, int32_t cut);

}  // namespace zx
