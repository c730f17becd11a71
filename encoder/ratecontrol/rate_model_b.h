// Picture rate model B: model A's TM5 core steered by the coded-picture-buffer model. The
// buffer's room shapes the window budget, the lookahead offset and the QP; a scene cut starts a
// new window; the I and P choices move a stored quantiser step by the bits of the last picture
// of the type.
#pragma once

#include <cstdint>

#include "encoder/ratecontrol/cpb_model.h"
#include "encoder/ratecontrol/rate_model_a.h"

namespace zx {

struct RateModelBState : Tm5CoreState {
    double qsIntra;  // the quantiser steps last chosen, divided by the mean activity
    double qsInter;
    int64_t overspend;  // bits spent above the channel's share, over all pictures
    double qpPAverage;
};

using RateModelBRecords = RateModelRecords<RateModelBState>;

void RateModelBClearTotals(RateTotals* totals);
void RateModelBConfigure(const SpsRecord* sps, const PpsRecord* pps, uint32_t width16,
                         uint32_t height16, const EncoderParams* params, RateModelConfig* config,
                         RatePictureInfo* info);
void RateModelBInit(const RateModelConfig* config, const RatePictureInfo* info,
                    RateModelBState* state, int32_t bufferFrames, float qpCapFactor);
void RateModelBResetRateRecord(RateRecord* record);

// cpb: the encoder's buffer model for model B (all zero without a buffer).
void RateModelBBeginPicture(const RateModelConfig* config, RatePictureInfo* info,
                            const uint8_t* lumaOrigin, uint32_t lumaStride, RateModelBState* state,
                            RateRecord* rateRecord, WorkerPool* pool, const CpbModel* cpb,
                            const Picture* picture, const Picture* refPicture);
// info->qp holds the QP the picture was coded with.
void RateModelBRecordPicture(RatePictureInfo* info, RateModelBState* state, double qp,
                             double* qpModel, const int64_t* bits, RateRecord* rateRecord,
                             const Picture* picture, const CpbModel* cpb);
void RateModelBUpdateState(const RateModelConfig* config, const RatePictureInfo* info,
                           int64_t* pair, RateModelBState* state, int64_t bits,
                           RateRecord* rateRecord);

// Parts of the picture sequence, for the tests.
void RateModelBPictureTargets(const RateModelConfig* config, RatePictureInfo* info,
                              RateModelBState* state, RateRecord* rateRecord, const CpbModel* cpb,
                              uint8_t fieldPicture);
void RateModelBMeasureTexture(const RatePictureInfo* info, const uint8_t* lumaOrigin,
                              uint32_t lumaStride, RateModelBState* state, const MbStats* stats);
// The buffer's room in per cent and the channel's bits per picture.
int32_t RateModelBBufferRoom(const CpbModel* cpb);
double RateModelBPerFrame(const CpbModel* cpb, const RateRecord* rateRecord);
void RateModelBChooseQpI(const RateModelConfig* config, RatePictureInfo* info,
                         RateModelBState* state, RateRecord* rateRecord, const CpbModel* cpb,
                         int32_t cut, int32_t* qpOut);
void RateModelBChooseQpP(const RateModelConfig* config, RatePictureInfo* info,
                         RateModelBState* state, RateRecord* rateRecord, const CpbModel* cpb,
                         int32_t cut, int32_t* qpOut);
void RateModelBChooseQpB(const RateModelConfig* config, RatePictureInfo* info,
                         RateModelBState* state, RateRecord* rateRecord, const CpbModel* cpb,
                         int32_t cut, int32_t* qpOut);

}  // namespace zx
