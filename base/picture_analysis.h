// The encoder's per-picture analysis records that every encoder Picture carries: the
// pre-analysis motion results, the coarse-motion and mode records, the macroblock statistics
// and the flatness map. Only their storage and initial values live here; the analyses that
// fill them belong to motion estimation and the lookahead.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace zx {

inline constexpr uint32_t kNoMotionVector = 0x7FFF7FFF;
inline constexpr int32_t kNoMotionResult = 0x7FFFFFFF;

struct MotionResultEntry {
    int32_t cost;       // kNoMotionResult = none
    uint16_t sizeCode;  // width | height << 8
    uint32_t x;
    uint32_t y;
    uint32_t mvL0;
    uint32_t mvL1;
    uint8_t refIdxL0;
    uint8_t refIdxL1;
};
static_assert(sizeof(MotionResultEntry) == 28);

struct MotionResultRecord {
    int32_t cost;
    uint32_t sad;
    uint32_t motionCost;
    uint32_t partitionCount;
    MotionResultEntry entries[16];
};
static_assert(sizeof(MotionResultRecord) == 464);

struct MotionResultArray {
    int32_t mbWidth;
    int32_t mbHeight;
    MotionResultRecord* records;
    int32_t maxRefIdxL0;
    int32_t maxRefIdxL1;
    uint32_t valid;
    uint32_t sadSum;
    int32_t sadMean;
};

struct MbMotionRecord {
    uint8_t refIdxL0;
    uint8_t refIdxL1;
    uint32_t mvL0;
    uint32_t mvL1;
    uint8_t predCode;
    uint32_t costs[3][2];  // list 0, list 1, bi: total, then SAD | motion cost << 16
};

// The rate-distortion record of one candidate: decisions compare `cost` alone, unsigned. Kept
// here because the mode records of every encoder picture hold two.
struct RdCost {
    uint32_t bits;
    uint32_t distortion;
    uint32_t cost;
    double lambda;
};
inline constexpr RdCost kWorstRdCost{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0.0};

struct MbModeRecord {
    uint8_t isIntra;
    uint8_t isIntra16x16;
    uint8_t isIntraNxN;
    uint8_t isInter;
    uint8_t is8x8;
    uint8_t isSkip;
    uint8_t usesL0;
    uint8_t usesL1;
    RdCost bestInter;
    RdCost bestIntra;
    uint32_t zeroMotionSad;
};

struct MbAnalysisRecords {
    uint32_t mbWidth;
    uint32_t mbHeight;
    uint32_t mbCount;
    MbMotionRecord* motion;
    MbModeRecord* modes;
    uint32_t motionSadSum;      // all ones when not computed
    uint16_t motionSadMean;     // all ones when not computed
    uint16_t pictureMotionSad;  // all ones when not set
};

struct MbStats {
    uint16_t mbHeight;
    uint16_t mbWidth;
    uint32_t count;
    uint32_t* mbTexture;
    uint32_t meanTexture;
    uint32_t totalTexture;
    uint8_t* mbMean;
    uint32_t meanLuma;
    uint32_t neighbourContrast;
    uint16_t* mbTextureRoot;
    uint16_t textureRootMean;
    uint16_t textureContrast;
    uint16_t motionLevel;
    uint16_t complexity;
    float qpScale;
    uint8_t* blockMean8x8;       // 4 per macroblock
    uint32_t* blockVariance8x8;  // 4 per macroblock
    uint32_t forwardMotion;
    uint32_t nextMotion;
};

struct FlatnessMap {
    uint16_t mbWidth;
    uint16_t mbHeight;
    uint32_t count;
    uint32_t* values;       // four per macroblock
    uint32_t weights[511];  // weight of a step v at v + 255
};

// What the encoder keeps with each source picture besides its analysis records: the source's
// timing and rate, the lookahead's measures and requests, and the picture driver's flags.
struct EncoderPictureInfo {
    uint32_t duration;  // of the source, in time-scale units
    uint32_t displayTime;
    uint32_t averageBitRate;
    float frameRate;
    uint8_t forcedCut[2];  // the frame pump's cut mark, in the two places the lookahead reads
    uint8_t frameFlags;    // low byte of the frame info's picture flags
    uint8_t sourceFlag;    // the parameter block's sourcePictureFlag
    uint8_t keyRequest;    // the library asks for a key picture here
    uint8_t referenceRequest;
    uint32_t sceneCut;
    uint8_t textureClass;
    float correlation;  // with the previous picture in display order
    uint16_t lookaheadMotion;
    uint32_t movingMbCount;
    uint32_t idrDistance;
    uint8_t noReencode;
    int8_t codedQp;
    int8_t qpDelta;  // from the frame-type decision
    uint8_t recoveryExclusion;
    uint8_t qpOffset;      // low 4 bits used
    uint8_t rateSkipOnly;  // set by rate control: every macroblock skipped
    uint8_t skipOnly;      // set by the picture driver for a skip-only attempt
    uint8_t forcedIntra;
    uint8_t rateByte;        // cleared by each picture rate model
    uint8_t auxiliaryIntra;  // an alpha picture that must be coded as an I reference picture
};

// Width and height in samples. kNoMemory when the records cannot be allocated.
Status AllocMotionResultArray(MotionResultArray* a, uint32_t width, uint32_t height);
// Harmless on a zeroed record.
void FreeMotionResultArray(MotionResultArray* a);
void ResetMotionResultRecord(MotionResultRecord* r);

// kNoMemory (nothing left allocated) when either array cannot be allocated.
Status AllocMbAnalysisRecords(MbAnalysisRecords* r, uint32_t width, uint32_t height);
void FreeMbAnalysisRecords(MbAnalysisRecords* r);
// The summary words all ones, as when the picture is prepared for a new frame.
void ResetMbAnalysisSummary(MbAnalysisRecords* r);

// 0, or 1 when an array cannot be allocated (every array is then freed).
uint32_t MbStatsAlloc(MbStats* s, uint16_t mbHeight, uint16_t mbWidth, int32_t headerOnly);
void MbStatsFree(MbStats* s);

// 0, or 1 when the values cannot be allocated (values is then null).
uint32_t FlatnessMapCreate(FlatnessMap* map, uint16_t mbHeight, uint16_t mbWidth);
void FlatnessMapFree(FlatnessMap* map);

}  // namespace zx
