// Entry points of encoder stages that are not built yet, and the records through which the
// built stages reach them: the macroblock encoders, the motion searches, the class map,
// multipass rate control and the lookahead's smoothing and motion searches. Each entry point
// here refuses (kUnsupported) or, where a caller only asks it to fill optional data, does
// nothing, so that every option that needs a missing stage fails instead of coding something
// else. A stage that is built moves its declarations to its own header and drops its stubs
// from pending_stages.cc.
#pragma once

#include <cstdint>

#include "base/decode_complexity.h"
#include "base/picture.h"
#include "base/picture_analysis.h"
#include "base/status.h"
#include "base/worker_pool.h"
#include "bitstream/parameter_sets.h"
#include "encoder/params.h"

namespace zx {

struct EncoderContext;
struct EncoderSliceContext;
struct EncoderMbContext;
struct FrameCodingResult;
struct FrameTypeState;

// ---- Macroblock encoders -----------------------------------------------------------------

// Decide and code the macroblock at mb's position on the fast path; on return the chosen
// candidate is current.
Status EncodeMacroblockFast(int8_t qp, EncoderContext* enc, EncoderSliceContext* slice,
                            EncoderSliceContext* md, EncoderMbContext* mb);

// ---- Motion searches ---------------------------------------------------------------------

struct MotionSearchContext;
struct FastMotionSearchContext;
// The search state of one slice worker; a null context is what a search that is not built
// leaves.
Status CreateMotionSearchContext(MotionSearchContext** out);
void FreeMotionSearchContext(MotionSearchContext* ctx);
Status CreateFastMotionSearchContext(FastMotionSearchContext** out);
void FreeFastMotionSearchContext(FastMotionSearchContext* ctx);
Status BuildSearchRingLists(MotionSearchContext* ctx, uint32_t searchMode, uint32_t ringRange,
                            uint32_t ringStep);
void FreeSearchRingLists(MotionSearchContext* ctx);

// The fast path's motion record of one macroblock; the fields the picture driver resets.
struct FastMotionRecord {
    uint32_t mv[2];
    uint32_t cost[3];
    uint8_t refL0;
    uint8_t refL1;
    uint8_t predCode;
    uint8_t spare[9];
};
static_assert(sizeof(FastMotionRecord) == 32);

// The pre-analysis searches of a coded picture.
void PartitionMotionPreAnalysis(WorkerPool* pool, uint32_t arg, uint32_t searchRange, uint8_t qp,
                                uint8_t sliceType, uint32_t hasB, Picture* ref0, Picture* ref1,
                                Picture* picture, uint16_t activity);
// The lookahead's searches against the previous picture.
void CoarseMotionSearchDecimated(uint32_t searchRange, Picture* ref0, Picture* ref1, uint32_t first,
                                 uint32_t end, uint32_t lambda16, uint8_t everyMb, Picture* picture,
                                 MbAnalysisRecords* records);
void CalculateZeroMotionCostL0(Picture* reference, Picture* picture, MbAnalysisRecords* records);

// ---- Class map and smoothing --------------------------------------------------------------

struct MbClassMap;
Status MbClassMapAlloc(uint32_t mbWidth, uint32_t mbHeight, MbClassMap** out);
void MbClassMapFree(MbClassMap* map);
void MbClassMapBuild(MbClassMap* map, const uint8_t* luma, uint32_t stride, uint8_t qp,
                     const MbStats* stats);
// The class of a macroblock in the map (50, no class, while the map is not built).
uint8_t MbClassMapClass(const MbClassMap* map, uint32_t mbAddr);

struct SmoothScratch {
    uint8_t* weights;  // 2 S + 32 bytes
    uint8_t* planeA;   // S + 16 bytes
    uint8_t* planeB;
};
void SmoothPicturePasses(SmoothScratch* scratch, uint8_t* luma, uint32_t width16, uint32_t height16,
                         uint32_t stride, uint8_t gradientPasses, const uint16_t* strengths);

struct CpbModel;

// ---- Multipass rate control --------------------------------------------------------------

// Per frame: the QP to reuse, whether the previous pass's result is kept.
struct FrameRedoEntry {
    int8_t qp;
    uint8_t keep;
    uint8_t inRun;
    uint8_t spare;
};

// The per-frame record the encoder core reads.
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

// The parts of the multipass model that the library and the lookahead read and write.
struct RateControlModel {
    uint32_t capacity;
    uint32_t count;
    uint32_t* displayOfCoding;
    uint32_t* codedBits;
    float* codedFrameRate;
    uint32_t noStatistics;
    uint8_t* plannedFrameType;
    uint8_t* plannedCut;
    uint16_t* frameComplexity;
    uint16_t* frameMotionCost;
    uint16_t* frameStatsMeasure;
    FrameAnalysisSettings* frameAnalysisSettings;
    int64_t* frameTime;  // display time per frame, ascending
};

struct RateControlContext {
    CpbModel* cpb;
    ComplexityBucket* complexityBucket;
    RateFrameRecord frames;  // frameCount is the redo count, table the redo entries
    RateControlModel model;
    uint32_t frameCount;
    uint8_t hostPassFlag;
    int32_t frameCursor;
    int8_t nextPassType;
    uint32_t analysisOnly;  // the block's analysis-only setting of the pass
};

Status CreateRateControl(uint32_t frameCount, const EncoderParams* params,
                         RateControlContext** out);
void DestroyRateControl(RateControlContext* rc);
// -1 without a context, 0 in the analysis pass, 1 in later passes.
int32_t RateControlIsSinglePass(const RateControlContext* rc);
void RateControlRecordFrame(RateControlModel* model, const FrameCodingResult* result);

// The frame-type decision of a multipass encode.
// kOk when every lookahead stage the block asks for exists: the motion searches (motion
// analysis, the immediate decision) and the smoothing.
Status LookaheadStagesAvailable(const EncoderParams* params);
void DecideFrameTypesMultipass(FrameTypeState* st, const EncoderParams* params,
                               RateControlContext* rc, Picture* pp, Picture* p0, Picture* pf,
                               Picture* pn, Picture* pc, int8_t sp);

}  // namespace zx
