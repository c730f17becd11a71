// Records shared by the decoder library's layers: the nine-word decoder configuration, the
// per-frame time record, the decoder option bits and the per-slice job of picture decoding.
#pragma once

#include <cstdint>

namespace zx {

struct PictureDecoder;
struct DecoderContext;
struct SpsRecord;
struct PpsRecord;

// Handed to JVTLibDecoCreate; creation writes some defaults back.
struct DecoderConfig {
    int32_t threadCount;                        // 0: active processors
    int32_t pipelineSelector;                   // 0 automatic, -2 always, other never
    int32_t threadingType;                      // 0, -9999 multi-picture, -10000 forced pipeline
    int32_t sliceThreadingMode;                 // 0 normally
    int32_t maxNumberOfInflightPictures;        // default 2, at most 16
    int32_t numberOfFramesToInitiallyAllocate;  // default 1
    int32_t numberOfFramesToWaitUntilDisplay;   // default 8, printed only
    int32_t verbose;
    int32_t throttleThreshold;
};
static_assert(sizeof(DecoderConfig) == 36);

inline constexpr int32_t kThreadingDefault = 0;
inline constexpr int32_t kThreadingMultiPicture = -9999;
inline constexpr int32_t kThreadingForcedPipeline = -10000;
inline constexpr int32_t kPipelineAlways = -2;
inline constexpr int32_t kMaxInflightPictures = 16;

struct FrameTimeRecord {
    int32_t timeBudget;
    int32_t fullQuality;
    int32_t playbackRate;  // 16.16, kPlaybackRateNormal normal speed
};
inline constexpr int32_t kPlaybackRateNormal = 65536;
inline constexpr int32_t kTimeBudgetUnlimited = 2147483647;

// The component's 'usag' value as picture decoding reads it: kUsageQuiet reports no slice
// failures; it is also the picture store's set-up mode (2 leaves a started picture's caches
// and clamp tables alone).
inline constexpr int32_t kUsageQuiet = 1;

// The private-SEI bytes of a sample (the decoder's flags of deferred and dithered deblocking).
struct SamplePrivateSei {
    uint8_t seen;
    uint8_t flagA;
    uint8_t flagB;
};

void InitFrameTimeRecord(FrameTimeRecord* rec);

// Decoder option bits.
inline constexpr uint32_t kOptionIgnorePrivateSei = 1u << 16;
inline constexpr uint32_t kOptionKeepFmssList = 1u << 8;
inline constexpr uint32_t kOptionKeepFmbsList = 1u << 4;
void SetOptionIgnorePrivateSei(uint32_t* word);
void SetOptionKeepFmssList(uint32_t* word);
void SetOptionKeepFmbsList(uint32_t* word);
uint32_t HasOptionIgnorePrivateSei(uint32_t word);
uint32_t HasOptionKeepFmssList(uint32_t word);
uint32_t HasOptionKeepFmbsList(uint32_t word);

// One slice of a picture.
struct SliceJob {
    int32_t status;
    int32_t firstMb;  // -1 until the slice's set-up succeeded
    int32_t lastMb;   // -1 until the slice decoder finished a macroblock
    PictureDecoder* pictureDecoder;
    DecoderContext* decoderContext;
    uint8_t* nalData;
    uint32_t nalSize;
    int32_t sliceIndex;
    int32_t fmbsFlag;  // neither a skipped nor an inter macroblock
    int32_t fmssFlag;  // every macroblock skipped
    int32_t auxMode;
    int32_t auxParam;
    SpsRecord* sps;
    PpsRecord* pps;
    // Set before any slice of the picture runs (PlanPictureSlices): a non-zero refusal is the
    // slice's status without decoding; the slice stops before macroblock endMb (the next
    // slice's first; -1 for none); plannedFirstMb is its first macroblock (-1 when its header
    // could not be read).
    int32_t refusal;
    int32_t endMb;
    int32_t plannedFirstMb;
    // Multi-picture threading: the entry of the slot's taken reference lists that the slice
    // reads (-1 for none: its header or parameter sets could not be read, or it is SP or SI).
    int32_t listIndex;
};

}  // namespace zx
