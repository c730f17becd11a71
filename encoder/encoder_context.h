// The encoder core's state of one coded picture stream: parameter sets, its own decoded picture
// buffer and picture pool, the slice contexts of the slice workers, the worker pool, the
// loop-filter context, the picture-level rate models with their buffer models, and the working
// values of the frame, picture and slice drivers.
#pragma once

#include <cstdint>

#include "base/block_pool.h"
#include "base/coding_stats.h"
#include "base/decode_complexity.h"
#include "base/dpb.h"
#include "base/picture.h"
#include "base/picture_analysis.h"
#include "base/ref_index_map.h"
#include "base/status.h"
#include "base/thread.h"
#include "base/worker_pool.h"
#include "bitstream/bit_writer.h"
#include "bitstream/header_writer.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"
#include "encoder/mb/mode_decision.h"
#include "encoder/motion/class_map.h"
#include "encoder/motion/search_tables.h"
#include "encoder/params.h"
#include "encoder/ratecontrol/coarse_search.h"
#include "encoder/ratecontrol/cpb_model.h"
#include "encoder/ratecontrol/hrd_signalling.h"
#include "encoder/ratecontrol/rate_control.h"
#include "encoder/ratecontrol/rate_model_a.h"
#include "encoder/ratecontrol/rate_model_b.h"
#include "encoder/ratecontrol/rate_model_c.h"

namespace zx {

struct LoopFilterContext;
struct MotionSearchContext;
struct HalfPelCache;

// One slice worker's context: the core's part, then the mode decision's.
struct EncoderSliceContext {
    BitWriter writer;
    SliceHeader header;
    RefListBlock refLists;
    int32_t directSpatial;
    int32_t deblock[3];  // mode 0..4, alpha and beta offsets
    MbInfo mbInfoBytes;
    MbPredState sliceBytes;
    MacroblockContextRecord currentRecord;
    MbCoeffLevels coeffLevels;
    RefIndexMapTables refIndexMap;
    int8_t qpPred;
    uint32_t* recordCounters;
    // The slice's share of the picture's bit budget (-1: none) and the bits it spent: each
    // slice counts its own, so the result does not depend on how slices interleave.
    int32_t sliceBitBudget;
    uint32_t sliceBitsUsed;
    EncoderMbContext mbContext;
    SliceModeDecision md;
};

inline constexpr uint32_t kSliceNalCapacity = 2097152;
// Room a macroblock may take in the slice buffer: every level of a 4:2:0 macroblock at the
// longest CAVLC code, with its header, rounded up.
inline constexpr uint32_t kMaxMacroblockBytes = 4096;

struct SliceJobRecord {
    EncoderContext* encoder;
    uint32_t sliceIndex;
    uint32_t firstMb;
    uint32_t mbCount;
    uint32_t decisionCounters[9];
    uint8_t auxiliary;
    uint32_t byteCount;
    uint32_t bitsUsed;  // the macroblocks' bits, counted against the slice's budget
    Status status;      // the slice's result; kGeneral until a worker has coded it
    uint8_t* nal;       // kSliceNalCapacity bytes plus the writer's margin
    CodingStats codingStats;
};

struct BandRange {
    HalfPelCache* cache;
    uint32_t firstRow;
    uint32_t endRow;
};

struct EncodeJobTable {
    uint32_t capacity;
    PoolJob* sliceJobs;
    SliceJobRecord* sliceRecords;
    PoolJob* bandJobs;
    BandRange* bandRanges;
    uint32_t bandCount;
};

struct MbAddressList {
    uint32_t enabled;
    uint32_t count;
    uint16_t addresses[8];
};

struct PsnrTotals {
    uint32_t pCount;
    uint32_t bCount;
    double lumaSum;
    double cbSum;
    double crSum;
    uint32_t bitTotal;
    double pLumaSum;
    uint32_t pBitTotal;
    double bLumaSum;
    uint32_t bBitTotal;
};

struct RateRangeCount {
    uint32_t pictures;
    uint32_t atTop;
    uint32_t atBottom;
    int8_t topQp;     // of the current picture: the highest QP its model gives, or a cap's
    int8_t bottomQp;  // the lowest
    uint8_t chosen;   // the current picture's QP came from a model
};

struct EncoderContext {
    BlockPool blockPool;
    uint32_t pendingFrameFlags;
    uint8_t* motionFieldBuffers[3];  // current, previous, spare
    uint8_t* motionFieldStore[3];
    uint32_t prevMotionValid;
    uint32_t lastPMotionReady;
    int32_t pocDistance;
    int32_t currentPoc;
    int32_t previousRefPoc;
    uint32_t* mvCostTableCache[92];
    Mutex* mvCostTableLock;
    int32_t sliceContextCount;
    uint8_t* sliceSlotBusy;  // sliceContextCount + 1
    Mutex* sliceSlotLock;
    EncoderSliceContext* sliceContexts;
    EncodeJobTable jobs;
    WorkerPool* workerPool;
    uint32_t mbWidth;
    uint32_t mbHeight;
    uint32_t frameCount;
    SpsRecord sps;
    BufferingPeriodRecord bufferingPeriod;
    PpsRecord pps;
    DecodedPictureBuffer dpb;
    uint8_t dpbReady;
    PicturePool picturePool;
    Picture* currentPicture;
    Picture* sourceCopy;
    MbClassMap* mbClassMap;
    LoopFilterContext* loopFilter;
    int8_t pictureQp;
    float pictureQpFloat;
    int8_t qpI;
    int8_t qpP;
    int8_t qpB;
    int16_t qpPivot;
    uint32_t adaptiveQp;
    uint8_t fastMbPath;
    uint32_t sliceDeblocking;
    uint32_t fastPathCounter;
    uint32_t rateModelA;
    RateModelARecords rateModelAState;
    uint32_t rateQpCap;
    uint32_t rateModelB;
    RateModelBRecords rateModelBState;
    CpbModel cpbModelB;
    uint32_t rateModelC;  // 2 when model C is chosen
    RateModelCState rateModelCState;
    CpbModel cpbModelC;
    CpbModel* activeCpb;
    // Model B without a configured buffer: a buffer of one second at the target rate that only
    // the model reads (never signalled, never a reason to code a picture again).
    CpbModel* rateShadowCpb;
    // What the stream announces of activeCpb (timing info, NAL HRD, SEI timing).
    HrdSignalling hrd;
    // The pictures whose QP a picture rate model chose, and those it could only give the QP at
    // an end of its range (a target beyond what its QPs reach).
    RateRangeCount rateRange;
    // A single pass whose rate model chooses the QPs keeps to the bit rate of the level its SPS
    // states: the rate it holds (bit/s, 0: none), the bits its pictures coded so far and the
    // seconds they cover, and the steps its QPs are held up by.
    double levelGuardRate;
    uint64_t levelGuardBits;
    double levelGuardSeconds;
    int32_t levelGuardSteps;
    uint32_t searchRange;
    uint32_t searchRangeB;
    uint32_t mvRangeLimit;
    uint32_t mvRangeLimit2;
    uint32_t mbClassMapMode;
    uint32_t searchMode;
    SearchPointTables searchPoints;
    int32_t directSpatialDefault;
    uint8_t deblockMode;
    int8_t deblockQpThreshold;
    int8_t deblockAlphaDiv2;
    int8_t deblockBetaDiv2;
    uint8_t weightedSliceLayout;
    uint8_t intraRefreshMode;
    uint8_t skipNonRefDeblock;
    uint32_t intraRefreshPos;
    uint32_t* intraRefreshSlicePos;
    uint32_t intraRefreshSlicePosCap;
    int32_t lastQpB;
    int32_t lastQpP;
    int32_t lastQpI;
    uint32_t psnrOn;
    uint32_t pictureCounter;
    PsnrTotals psnrTotals;
    int8_t usageKind;
    uint32_t subPictureMode;
    uint32_t subPictureMbs;
    uint32_t subPictureWidth;
    uint32_t subPictureHeight;
    uint32_t subPictureCount;
    uint32_t subPictureBytes[4];
    int32_t frameBitBudget;
    uint32_t frameBitsFactor;
    uint32_t budgetBitRate;  // the block's bit rate: the budget of a picture that brings none
    uint32_t frameBitsUsed;  // the slices' bits of the last picture, summed after they ran
    MbAddressList fmbsList;
    MbAddressList fmssList;
    MbAddressList fmdsList;
    uint32_t fmdsHit[8];
    uint32_t sliceCount;
    uint8_t subPictureFlags[4];
    uint8_t reencodeOn;
    uint8_t cpbReencode;
    uint8_t qpStepScaling;
    uint8_t complexityControlOn;
    uint8_t privateSeiFlagB;
    uint8_t privateSeiFlagA;
    uint32_t complexityTarget;
    ComplexityBucket* complexityBucket;
    uint8_t fastSearchParamA;
    uint8_t fastSearchParamB;
    uint8_t fastSearchParamC;
    // The library's sink of reconstructed pictures (null: none), and the copy a picture left
    // undeblocked is filtered into for it.
    Picture* reconCopy;
    void (*reconSink)(void* user, const Picture* picture);
    void* reconUser;
};

// kParam when out is null or the picture size is not positive, even and at most 36864
// macroblocks; kNoMemory, or the status of a failing step (everything made is released and
// *out is null). Adjusts refFrames, the crop values, the key intervals and rateWindowFrames of
// params in place.
Status CreateEncoder(EncoderParams* params, EncoderContext** out, uint32_t threads);
// Null is accepted; a context left by a failed creation is released the same way.
void DestroyEncoder(EncoderContext* ctx);

// Usage kind 1 codes pictures of these aligned sizes (width, and a height of two to four
// stacked sub-pictures) as sub-pictures, each opening with slices filtered apart from the one
// above (disable_deblocking_filter_idc 2).
bool IsSubPictureSize(uint32_t alignedWidth, uint32_t alignedHeight);

// The fast path's motion-field buffers and cost-table cache.
Status AllocCoreFrameBuffers(EncoderContext* ctx);
void FreeCoreFrameBuffers(EncoderContext* ctx);

}  // namespace zx
