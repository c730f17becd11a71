// Entry points of encoder stages that are not built yet, and the records through which the
// built stages reach them: the macroblock encoders, the motion searches and the
// lookahead's motion searches. Each entry point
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
#include "encoder/ratecontrol/rate_control.h"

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

// kOk when every lookahead stage the block asks for exists: the motion searches (motion
// analysis, the immediate decision).
Status LookaheadStagesAvailable(const EncoderParams* params);

}  // namespace zx
