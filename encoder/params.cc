/*
 * Fills an encoder's parameter block and a frame record with starting values, and computes values
 * derived from them. The defaults come first, the caller's choices overwrite them, and the window
 * helpers then read the key-frame and sync-frame intervals and write the rate model's windows and
 * factor back into the same block. The quality map is a pure function of its arguments.
 */
#include "encoder/params.h"

#include <cstring>

namespace zx {

Status SetEncoderParamDefaults(EncoderParams* p) {
    if (!p) return Status::kParam;
    // Fields without a default keep their contents: the crop offsets, codedHeight, the fourth
    // constraint flag, rateWindowFrames and the two file names.
    p->width = 352;
    p->height = 288;
    p->cropEnabled = 0;
    p->profile = 77;
    p->cpbSize = 0;
    // In H.264 terms 77 is the Main profile, and a level_idc of 32 below is level 3.2.
    p->profileIdc = 77;
    p->levelIdc = 32;
    p->constraintSetFlags[0] = p->constraintSetFlags[1] = p->constraintSetFlags[2] = 0;
    p->passLevelIdc = 0;
    p->passLevelFlag = 0;
    p->frameCount = 2147483647;
    p->sliceCount = 1;
    p->sliceLayoutFlag = 0;
    p->bitRate = 200000;
    p->frameRate = 30.0f;
    p->maxFrameRate = 0.0f;
    p->measuredFrameRate = 0.0f;
    p->intervalsFromSeconds = 0;
    p->rateModelSwitchB = 1;
    p->rateModelSwitchC = 0;

    p->vuiEnabled = 0;
    p->hrdCpbSizeValueMinus1 = 0;
    p->hrdCpbSizeScale = 10;
    p->hrdBitRateValueMinus1 = 0;
    p->hrdBitRateScale = 0;

    p->rateLimitCount = 0;
    p->rateLimitFlag = 0;
    std::memset(p->rateLimitBits, 0, sizeof p->rateLimitBits);
    std::memset(p->rateLimitMillis, 0, sizeof p->rateLimitMillis);
    p->bufferSeconds = 0.0;
    p->bufferBitRate = 0;
    p->bufferStartFull = 0;
    p->bufferLowWater = 0;
    p->bufferFlag = 0;

    p->passPlanOptionA = 0;
    p->passPlanOptionB = 0;
    p->cbr = 0;
    p->rateModel = kRateModelNone;
    p->rateModelSwitchA = 0;
    p->rateModelSwitchD = 1;
    p->rateModelWindowFrames = 3;
    p->rateModelFactor = 1.5f;
    p->rateQpClampMode = 0;

    p->qp = p->qpI = p->qpP = p->qpB = 26;
    p->hierarchyLevels = 0;
    p->bFrames = 1;
    p->bFieldPictures = 1;
    p->refFrames = 1;
    p->cabac = 0;
    p->psnrEnabled = 1;
    p->searchRange = 16;
    p->searchRange2 = 2;
    p->mvRangeLimit = 0;
    p->mvRangeLimit2 = 0;
    p->deblockQpThreshold = 0;
    p->deblockingMode = 0;
    p->deblockAlphaOffset = 0;
    p->deblockBetaOffset = 0;

    p->earlySkipFallback = 0;
    p->classMapMode = 0;
    p->searchMode = 0;
    p->intraGateMode = 0;
    p->split8x8Mode = 0;
    p->earlySkipMode = 0;
    p->intraOnly = 0;
    p->intraRefreshMode = 0;
    p->intra16x16Only = 0;
    p->skipNxNOnFlat = 0;
    p->intra4x4Only = 0;
    p->intra8x8Only = 0;
    p->transform8x8Only = 0;
    p->noIntraInP = 0;
    p->noIntraInB = 0;
    p->pSkipOn = 1;
    p->bSkipOn = 1;
    p->bDirectOn = 1;
    p->directSpatial = 1;
    p->direct8x8Inference = 0;
    p->b8x8On = 1;
    p->bExcludedPrediction = -1;
    p->pNoSub8x8 = 0;
    p->bNoSub8x8 = 0;
    p->p16x16Only = 0;
    p->b16x16Only = 0;
    p->rdShortlistSize = 23;
    p->adaptiveQp = 0;
    p->skipNonRefDeblocking = 0;
    p->skipPenaltyMode = 0;
    p->lambdaCap = 65535;

    // Both intervals start at "none", which the window helpers below treat as a very long interval
    // rather than as zero.
    p->syncFrameInterval = kNoKeyInterval;
    p->keyFrameInterval = kNoKeyInterval;
    p->syncFrameIntervalSeconds = 100000.0f;
    p->keyFrameIntervalSeconds = 100000.0f;
    p->extraFrameStats = 0;
    p->analysisOnly = 0;
    p->lookaheadDepth = 0;
    p->lookaheadExtraFrames = 0;
    p->lookaheadPictures = 0;
    p->motionAnalysis = 0;
    p->motionSceneCuts = 0;
    p->reduceRefFrames = 0;
    p->adaptiveFrameTypes = 0;
    p->analysisSkipMode = 0;
    p->analysisSpacing = 0;
    p->sceneCutKeyFrames = 0;
    p->fastMbPath = 0;
    p->sliceDeblocking = 0;
    p->analysisJobFlag = 0;
    p->lookaheadVariant = 0;
    p->statsFileName = nullptr;
    p->passCount = 0;
    p->passScheduleFlag = 0;
    p->threadCount = 0;
    p->fieldCoding = 0;
    p->lumaOnly = 0;
    p->transform8x8 = 0;
    p->scalingMatrices = 0;
    p->skipMarkedFrames = 0;
    p->bufferModelOption = 0;
    p->rateLimitLevel = -1;
    p->chromaQpOffset = 0;
    p->frameBitsFactor = 0;

    p->videoFullRange = 0;
    // Code 2 means "unspecified" in the H.264 VUI tables for these three fields; for videoFormat
    // below the same meaning has code 5.
    p->colourPrimaries = 2;
    p->transferCharacteristics = 2;
    p->matrixCoefficients = 2;
    p->aspectRatioIdc = 0;
    p->sarWidth = 0;
    p->sarHeight = 0;
    p->videoFormat = 5;

    p->passDataEnabled = 1;
    p->analysisLevel = 0;
    p->usageKind = 0;
    p->fmbsListEnabled = 0;
    p->fmssListEnabled = 0;
    p->fmdsListEnabled = 0;
    p->passPlanOptionC = 0;
    // In QualityToQp this is one step past the second anchor: 1023 - 767 = 256, the start of the
    // middle segment.
    p->quality = 767;
    p->reencodeOn = 0;
    p->reencodeTrigger = 0;
    p->qpStepScaling = 0;
    p->complexityControl = 0;
    p->privateSeiFlagB = 0;
    p->privateSeiFlagA = 0;
    p->privateSeiAlways = 0;
    p->complexityTarget = 36000;
    p->sourcePictureFlag = 0;
    p->intraCostWeight = 1;
    p->interCostWeight = 1;
    p->fastPathOption = 0;
    p->fastSearchParamA = 2;
    p->fastSearchParamB = 1;
    p->fastSearchParamC = 8;
    return Status::kOk;
}

// The zero counts empty the three lists. The list entries, pictureFlags and encodeFlags are not
// written and keep whatever the record held.
Status InitFrameInfo(FrameInfo* f) {
    if (!f) return Status::kParam;
    f->averageBitRate = 0;
    f->frameRate = 30.0f;
    f->fmbsCount = 0;
    f->fmssCount = 0;
    f->fmdsCount = 0;
    f->lfsz = 0;
    return Status::kOk;
}

// Works on the inverted quality q, so that q grows with the QP; the anchors sit at q = 0, 255, 511
// and 1023. With anchors 10, 20, 30, 40, quality 896 gives q = 127 and (127 * 10 + 128) >> 8 = 5,
// so QP 15.
int32_t QualityToQp(int32_t quality, int32_t a0, int32_t a1, int32_t a2, int32_t a3) {
    int32_t q = 1023 - quality;
    // Out-of-range quality is pulled to the nearest end: 2000 acts as 1023 and -5 as 0.
    if (q < 0) q = 0;
    if (q > 1023) q = 1023;
    int32_t r;
    // The shifts are arithmetic: a falling anchor sequence gives negative products.
    if (q < 255) {
        r = ((q * (a1 - a0) + 128) >> 8) + a0;
    } else if (q < 511) {
        r = (((q - 255) * (a2 - a1) + 128) >> 8) + a1;
    } else {
        // The last segment is 512 steps long, hence the shift by 9 and the rounding term 256. At q
        // = 1023 the product is exactly 512 times the difference, so the result is a3.
        r = (((q - 511) * (a3 - a2) + 256) >> 9) + a2;
    }
    // The outer anchors bound the result even where a middle one lies outside them: anchors 10,
    // 45, 30, 40 at quality 768 interpolate to 45 and return 40.
    if (r < a0) return a0;
    return r < a3 ? r : a3;
}

// Picks windows by the length of the key-frame interval. The unsigned view sends a negative
// interval to the last branch, together with kNoKeyInterval; an interval of 0 falls into the
// second and gives windows of 1.
void DeriveRateWindow(EncoderParams* p) {
    const auto k = static_cast<uint32_t>(p->keyFrameInterval);
    p->rateQpClampMode = 1;
    if (k == 1) {
        p->rateModelFactor = 1.5f;
        p->rateWindowFrames = 1;
        p->rateModelWindowFrames = 1;
    } else if (k <= 5) {
        p->rateModelFactor = 1.5f;
        // Half the interval plus one, truncated: an interval of 4 gives 3, and 5 gives 3.5, so 3
        // as well.
        const auto w = static_cast<int32_t>(static_cast<float>(k) * 0.5f + 1.0f);
        p->rateWindowFrames = w;
        p->rateModelWindowFrames = static_cast<uint32_t>(w);
    } else if (k <= 31) {
        p->rateModelFactor = 1.25f;
        // From 6 to 31 frames the rate window spans the whole interval, while the model's window
        // stays at 5.
        p->rateWindowFrames = static_cast<int32_t>(k);
        p->rateModelWindowFrames = 5;
    } else {
        p->rateModelFactor = 1.25f;
        p->rateWindowFrames = 31;
        p->rateModelWindowFrames = 31;
    }
}

// The variant that also looks at the sync-frame interval. It leaves rateQpClampMode alone, and
// unlike DeriveRateWindow it does not cap a finite interval at 31.
void DeriveRateWindowWithSync(EncoderParams* p) {
    const auto k = static_cast<uint32_t>(p->keyFrameInterval);
    const auto s = static_cast<uint32_t>(p->syncFrameInterval);
    if (k == 1 || s == 1) {
        p->rateWindowFrames = 1;
        p->rateModelWindowFrames = 1;
    } else {
        p->rateModelWindowFrames = 30;
        // This test comes first, so without key frames the window is 31 whatever the sync
        // interval. Otherwise the shorter usable interval wins: key 250 with sync 50 gives 50, and
        // key 250 with sync 300 or 0 gives 250.
        if (k == static_cast<uint32_t>(kNoKeyInterval))
            p->rateWindowFrames = 31;
        else if (s >= 2 && s < k)
            p->rateWindowFrames = static_cast<int32_t>(s);
        else
            p->rateWindowFrames = static_cast<int32_t>(k);
    }
    p->rateModelFactor = 1.5f;
}

}  // namespace zx
