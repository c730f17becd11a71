// The encoder's parameter block with its defaults, the record that travels with each source
// frame, and the helpers that derive the quality QPs and the rate models' windows.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zx {

// Key-frame interval value meaning "none".
inline constexpr int32_t kNoKeyInterval = 8388608;

// EncoderParams::rateModel ("-30"): the rate model that steers the QP (docs/glossary.md).
// Model A is a bit: any other value with bit 0 set runs model A too.
inline constexpr uint8_t kRateModelNone = 0;  // constant QP
inline constexpr uint8_t kRateModelA = 1;     // a bit budget per group, QP from a virtual buffer
inline constexpr uint8_t kRateModelC = 2;     // a power law of complexity, refitted per picture
inline constexpr uint8_t kRateModelB = 32;    // model A's core steered by the buffer model

// The one record that configures an encoder instance. Plain data: the two file-name pointers and
// statsFileName point into the caller's option words and are never owned.
struct EncoderParams {
    // Picture geometry.
    int16_t width;
    int16_t codedHeight;  // height, halved for field coding
    int16_t height;
    uint8_t cropEnabled;
    int16_t cropLeft;
    int16_t cropRight;
    int16_t cropTop;
    int16_t cropBottom;
    uint8_t profile;  // requested profile_idc

    // Profile and level record, written by SelectProfileAndLevel.
    uint32_t cpbSize;
    uint8_t profileIdc;
    uint8_t levelIdc;
    uint8_t constraintSetFlags[4];

    // Frames, slices and rates.
    uint8_t passLevelIdc;
    uint8_t passLevelFlag;
    int32_t frameCount;
    uint32_t sliceCount;
    uint32_t sliceLayoutFlag;
    uint32_t bitRate;
    float frameRate;
    float maxFrameRate;
    float measuredFrameRate;
    uint32_t intervalsFromSeconds;
    uint32_t rateModelSwitchB;  // "-108": the rate models' regression QP
    uint32_t rateModelSwitchC;  // "-109": the rate models' scene-cut limit
    int32_t rateWindowFrames;

    // VUI and hypothetical reference decoder.
    uint32_t vuiEnabled;
    uint32_t hrdCpbSizeValueMinus1;
    uint32_t hrdCpbSizeScale;
    uint32_t hrdBitRateValueMinus1;
    uint32_t hrdBitRateScale;

    // Data-rate limits and buffer model.
    uint8_t rateLimitCount;
    uint8_t rateLimitFlag;
    uint32_t rateLimitBits[8];
    uint32_t rateLimitMillis[8];
    double bufferSeconds;
    uint32_t bufferBitRate;
    uint32_t bufferStartFull;
    uint32_t bufferLowWater;
    uint32_t bufferFlag;

    // Rate control.
    // Multipass planning: A ("-139".."-142" and the low-delay presets) keeps the last pass from
    // re-encoding the buffer's underflow runs; B ("-137") plans the next pass's extra bits from
    // the runs' slack; C ("-112") drops the reference-bits target when the rate error is large.
    uint8_t passPlanOptionA;
    uint8_t passPlanOptionB;
    uint8_t cbr;
    uint8_t rateModel;         // "-30": which rate model steers the QP (kRateModel* below)
    uint8_t rateModelSwitchA;  // "-31": the rate models follow rate changes (dynamic rates)
    uint8_t rateModelSwitchD;  // "-38": the rate models' intra QP rule
    uint32_t rateModelWindowFrames;
    float rateModelFactor;
    uint32_t rateQpClampMode;

    // Quantisation, picture structure and references.
    uint8_t qp;
    uint8_t qpI;
    uint8_t qpP;
    uint8_t qpB;
    uint8_t hierarchyLevels;
    uint8_t bFrames;
    uint8_t bFieldPictures;
    uint8_t refFrames;
    uint8_t cabac;
    uint8_t psnrEnabled;
    uint32_t searchRange;
    uint32_t searchRange2;
    uint32_t mvRangeLimit;
    uint32_t mvRangeLimit2;
    uint8_t deblockQpThreshold;
    uint8_t deblockingMode;
    int8_t deblockAlphaOffset;
    int8_t deblockBetaOffset;

    // Mode decision.
    uint8_t earlySkipFallback;
    int8_t classMapMode;
    int8_t searchMode;
    uint8_t intraGateMode;
    uint8_t split8x8Mode;
    uint8_t earlySkipMode;
    uint8_t intraOnly;
    uint8_t intraRefreshMode;
    uint8_t intra16x16Only;
    uint8_t skipNxNOnFlat;
    uint8_t intra4x4Only;
    uint8_t intra8x8Only;
    uint8_t transform8x8Only;
    uint8_t noIntraInP;
    uint8_t noIntraInB;
    uint8_t pSkipOn;
    uint8_t bSkipOn;
    uint8_t bDirectOn;
    uint8_t directSpatial;
    uint8_t direct8x8Inference;
    uint8_t b8x8On;
    int8_t bExcludedPrediction;
    uint8_t pNoSub8x8;
    uint8_t bNoSub8x8;
    uint8_t p16x16Only;
    uint8_t b16x16Only;
    int8_t rdShortlistSize;
    uint8_t adaptiveQp;
    uint8_t skipNonRefDeblocking;
    uint8_t skipPenaltyMode;
    uint16_t lambdaCap;

    // Key frames, lookahead and passes.
    int32_t syncFrameInterval;
    int32_t keyFrameInterval;
    float syncFrameIntervalSeconds;
    float keyFrameIntervalSeconds;
    uint8_t extraFrameStats;
    uint8_t analysisOnly;
    uint8_t lookaheadDepth;
    uint8_t lookaheadExtraFrames;
    uint8_t lookaheadPictures;
    uint8_t motionAnalysis;
    uint8_t motionSceneCuts;
    uint8_t reduceRefFrames;
    uint8_t adaptiveFrameTypes;  // also the lookahead's decision mode
    uint8_t analysisSkipMode;    // constant smoothing passes
    uint16_t analysisSpacing;    // smoothing strength
    int16_t sceneCutKeyFrames;
    uint8_t fastMbPath;
    uint32_t sliceDeblocking;
    uint8_t analysisJobFlag;
    uint8_t lookaheadVariant;
    const char* statsFileName;
    int8_t passCount;
    uint8_t passScheduleFlag;
    int8_t threadCount;
    int8_t fieldCoding;
    int8_t lumaOnly;
    uint8_t transform8x8;
    uint8_t scalingMatrices;
    uint8_t skipMarkedFrames;
    uint32_t bufferModelOption;
    int16_t rateLimitLevel;
    int16_t chromaQpOffset;
    uint32_t frameBitsFactor;

    // VUI values.
    uint32_t videoFullRange;
    uint32_t colourPrimaries;
    uint32_t transferCharacteristics;
    uint32_t matrixCoefficients;
    uint32_t aspectRatioIdc;
    uint32_t sarWidth;
    uint32_t sarHeight;
    uint32_t videoFormat;

    // File names, usage and the remaining switches.
    const char* inputFileName;
    const char* outputFileName;
    uint8_t passDataEnabled;
    uint8_t analysisLevel;  // also the gradient smoothing passes
    uint8_t usageKind;
    uint32_t fmbsListEnabled;
    uint32_t fmssListEnabled;
    uint32_t fmdsListEnabled;
    uint32_t passPlanOptionC;  // see passPlanOptionA
    uint16_t quality;
    uint8_t reencodeOn;
    uint8_t reencodeTrigger;
    uint8_t qpStepScaling;
    uint8_t complexityControl;
    // The private SEI's two requests to our decoder: A ("-135") the stream is coded without the
    // loop filter and the decoder deblocks at output; B ("-134") the output is dithered.
    uint8_t privateSeiFlagB;
    uint8_t privateSeiFlagA;
    uint8_t privateSeiAlways;
    uint32_t complexityTarget;
    uint8_t sourcePictureFlag;
    uint8_t intraCostWeight;
    uint8_t interCostWeight;
    uint8_t fastPathOption;
    // The fast path's motion search ("-191", "-192", "-193"): quarter-sample refinement steps,
    // half-sample steps, and the limit of the hexagon search.
    uint8_t fastSearchParamA;
    uint8_t fastSearchParamB;
    uint8_t fastSearchParamC;
};

inline constexpr int kFrameOptionMax = 8;
// Levels of the B-picture hierarchy ("-118") the layered frame-type decision can code: its B
// layers fill groups of up to 16 pictures.
inline constexpr int kMaxHierarchyLevels = 5;

// Travels with each source frame from the frame pump to the picture operation.
struct FrameInfo {
    uint32_t averageBitRate;
    float frameRate;
    uint32_t pictureFlags;
    uint32_t encodeFlags;
    uint32_t fmbsCount;
    uint16_t fmbsList[kFrameOptionMax];
    uint32_t fmssCount;
    uint16_t fmssList[kFrameOptionMax];
    uint32_t fmdsCount;
    uint16_t fmdsList[kFrameOptionMax];
    uint16_t lfsz;
};

// kParam for null; otherwise every default, leaving the fields without one untouched.
Status SetEncoderParamDefaults(EncoderParams* p);
Status InitFrameInfo(FrameInfo* f);

// The least QP a macroblock takes under adaptive QP ("-64"), whatever the picture's QP.
inline constexpr int32_t kAdaptiveQpMin = 12;

// Piecewise-linear map of quality 0..1023 through four anchor QPs (quality 1023, 768, 512, 0).
int32_t QualityToQp(int32_t quality, int32_t qpAt1023, int32_t qpAt768, int32_t qpAt512,
                    int32_t qpAt0);

// The rate models' windows and factor from the key-frame intervals.
void DeriveRateWindow(EncoderParams* p);
void DeriveRateWindowWithSync(EncoderParams* p);

}  // namespace zx
