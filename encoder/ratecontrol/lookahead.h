// The lookahead between the encoder library and the encoder core: source pictures enter a ring,
// are analysed in batches on the worker pool, wait until `depth` newer pictures have arrived,
// get their scene cut and picture type in the decision slot and leave in release groups (an
// anchor with the higher-layer pictures before it), oldest first.
#pragma once

#include <cstdint>

#include "base/picture.h"
#include "base/picture_buffer.h"
#include "base/status.h"
#include "base/worker_pool.h"
#include "encoder/params.h"
#include "encoder/ratecontrol/frame_type.h"
#include "encoder/ratecontrol/rate_control.h"
#include "encoder/ratecontrol/scene_change.h"
#include "encoder/ratecontrol/smoothing.h"

namespace zx {

// LookaheadSlot flags.
inline constexpr uint32_t kSlotReleased = 1;
inline constexpr uint32_t kSlotDone = 2;  // no picture to release (an end marker), or handed out
inline constexpr uint32_t kSlotReferenceRequest = 4;
inline constexpr uint32_t kSlotPrepared = 8;
inline constexpr uint32_t kSlotSceneEvaluated = 16;

struct LookaheadSlot {
    Picture* picture;
    uint32_t flags;
};

struct AnalysisQueueEntry {
    Picture* picture;
    Picture* previous;             // the picture before it in display order
    Picture* zeroMotionReference;  // the latest earlier picture that is not a kept one
    uint8_t scheduled;
    uint8_t keep;
    uint8_t freshAnalysis;
    uint8_t motionAnalysis;
    uint16_t searchRange;
};

struct LookaheadJob {
    Picture* picture;
    Picture* previous;
    Picture* zeroMotionReference;
    // The luma the job reads for previous and zeroMotionReference, at the picture's stride;
    // null: the reference's own samples.
    const uint8_t* previousLuma;
    const uint8_t* zeroMotionLuma;
    SmoothScratch* scratch;  // null when the lookahead was made without smoothing
    uint8_t keep;
    uint8_t freshAnalysis;
    uint8_t gradientPasses;
    uint16_t smoothStrength;
    uint8_t constantPasses;
    uint8_t motionAnalysis;
    uint16_t searchRange;
    uint8_t everyMb;
    uint8_t fastPath;
};

struct AnalysisBatch {
    AnalysisQueueEntry* entries;  // index 0 newest
    uint8_t capacity;
    uint8_t queued;
    Picture* lastSubmitted;
    Picture* lastFreshPicture;
    uint32_t lastWasKept;
    SmoothScratch* scratch;  // one per job; null without smoothing
    WorkerPool* pool;
    PoolJob* smoothJobs;
    PoolJob* analysisJobs;
    LookaheadJob* jobs;
    // The luma of the latest analysed picture that was not kept, as its analysis saw it. A
    // picture may be coded, and its samples replaced by the reconstruction, before the next
    // batch reads it as its reference (with no lookahead depth, always): that batch reads this
    // copy, so that what the analysis measures never depends on how the pictures were queued.
    const Picture* sourceCopyOf;  // null: the copy holds no picture
    uint8_t* sourceCopy;          // sourceCopyRows rows at sourceCopyStride; null without one
    uint32_t sourceCopyStride;
    uint32_t sourceCopyRows;
    uint32_t sourceCopyWidth;
};

struct Lookahead {
    SceneChangeDetector* detector;
    FrameTypeState frameTypes;
    uint16_t* motionHistory;
    uint16_t* motionOrigin;  // [0] the decision slot's picture, [-k] older, [k] newer
    uint8_t* cutHistory;
    uint8_t* cutOrigin;
    uint8_t forwardSpan;
    uint8_t backwardSpan;
    WorkerPool* workerPool;
    LookaheadSlot* ring;  // slot 0 newest
    uint32_t ringSize;
    LookaheadSlot* decisionSlot;
    uint32_t reorderWindow;
    uint32_t depth;
    uint32_t historySize;
    uint32_t releasableCount;
    uint32_t insertIndex;
    AnalysisBatch* batch;
};

// kNoMemory (everything released, *out null) when any part cannot be allocated. reference is
// the pool's first picture buffer, which sizes the smoothing scratch.
Status CreateLookahead(uint32_t threads, const EncoderParams* params, Lookahead** out,
                       WorkerPool* pool, const PictureBuffer* reference);
// 0, 1 when the ring or a history cannot be allocated, kNoMemory for the batch, its tables and
// scratch, or the status of FrameTypeStateInit.
int32_t InitLookahead(Lookahead* la, uint8_t threads, const EncoderParams* params, WorkerPool* pool,
                      const PictureBuffer* reference);
// Every picture it holds goes back to the pool. Null is accepted.
void DestroyLookahead(Lookahead* la);
// Hands back every picture the ring and the batch hold (between passes).
void ResetLookaheadQueue(Lookahead* la);
// Submits one picture (null: drain) and writes the pictures released for coding, oldest first,
// to out[0 .. *outCount - 1], at most maxOut of them. Always kOk.
Status LookaheadSubmitFrame(Lookahead* la, RateControlContext* rc, const EncoderParams* params,
                            Picture* picture, Picture** out, uint32_t maxOut, uint32_t* outCount);
// The window of pictures that take part in release: the non-reference run + 1 (+ 2 with field
// coding). The library's list of released pictures has room for as many.
uint32_t LookaheadReorderWindow(const EncoderParams* p);
// Pictures submitted and not yet handed out.
bool LookaheadHoldsPictures(const Lookahead* la);

// The decision step of each submit, and its parts.
int32_t PrepareLookaheadDecision(Lookahead* la, RateControlContext* rc,
                                 const EncoderParams* params);
int32_t LookaheadDecide(Lookahead* la, RateControlContext* rc, const EncoderParams* params);
void ResolveUnanchoredPictures(Lookahead* la, RateControlContext* rc);

// The analysis jobs of the unscheduled pictures of the batch queue.
void ScheduleFrameAnalysis(AnalysisBatch* batch, RateControlContext* rc,
                           const EncoderParams* params);
uint32_t SmoothPictureJob(uintptr_t job);
uint32_t AnalyseLookaheadFrame(uintptr_t job);

}  // namespace zx
