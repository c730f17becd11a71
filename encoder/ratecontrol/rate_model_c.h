// Picture rate model C: a first-order power law, bits = m x complexity / step, with the step of
// a QP 0.85 x 2^((QP - 12) / 6). It learns m from every coded picture, spends one picture's share
// of the channel, corrects by the bits spent so far and keeps the QP in a band around the last
// comparable picture; B pictures take their QP from their references.
#pragma once

#include <cstdint>

#include "base/picture.h"
#include "encoder/params.h"

namespace zx {

struct RateModelCState {
    int32_t mode;  // 2 when model C is chosen (written by the encoder core)
    int32_t firstPicture;
    int32_t lastQpP, lastQpI;
    double bitRate, frameRate;
    double newFrameRate;  // written by the caller before each picture
    uint32_t newBitRate;  // written by the caller; not read
    int32_t dynamicRate;
    float configFrameRate;
    int32_t configBitRate;
    int32_t width, height;
    uint8_t sceneCutLimit;
    int32_t pictureType;  // H.264 slice-type code 0..9, written by the caller
    int32_t qp;
    int32_t cut;
    int32_t qpRef0, qpRef1;
    int32_t distRef0, distRef1;
    int32_t typeRef0, typeRef1;  // 11: none
    int64_t overspend;
    int64_t pictureCount;
    double weightSum, qpSum, avgQpEq;
    int32_t lastType, lastCut;
    double complexity, prevComplexity;
    double avgModel, modelSum;
    int32_t modelCount;
    double windowAvgModel, windowModelSum;
    int32_t windowCount;
    int32_t eventCount;
    double eventFraction;
    double perFrame;
    int64_t framesTotal;
};

void RateModelCInit(RateModelCState* state, uint32_t width16, uint32_t height16,
                    const EncoderParams* params);
// The picture's QP; refPicture (a P picture also takes its scene cut) and the first pictures of
// the two reference lists may be null.
int8_t RateModelCBeginPicture(RateModelCState* state, const uint8_t* lumaOrigin,
                              uint32_t lumaStride, const Picture* picture,
                              const Picture* refPicture, const Picture* refList0,
                              const Picture* refList1);
void RateModelCEndPicture(RateModelCState* state, uint32_t bits, int8_t qp);
// Whether a picture of `bits` took more than ten pictures' share of the channel.
bool RateModelCOverBudget(const RateModelCState* state, uint32_t bits);

}  // namespace zx
