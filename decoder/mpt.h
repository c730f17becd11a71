// Multi-picture threading: a ring of slots, each decoding one picture on a worker thread of
// its own. The calling thread does everything that must happen in stream order (splitting,
// parameter sets, picture start, reference lists, marking) and hands the picture to the
// slot's worker, which only decodes its slices; later pictures wait row by row for the rows
// of earlier ones they predict from.
#pragma once

#include <cstdint>

#include "base/dpb.h"
#include "base/picture.h"
#include "base/ref_marking.h"
#include "base/ref_view.h"
#include "base/status.h"
#include "base/thread.h"
#include "bitstream/parameter_sets.h"
#include "decoder/decoder_types.h"
#include "decoder/picture_decoder.h"

namespace zx {

// Slice threading mode of multi-picture threading that sends every slice to the general
// slice decoders in wait mode (0 would use the row-record macroblock loops).
inline constexpr int32_t kSliceThreadingGeneralWait = -9998;
// The most pictures one slot holds a reference count on: every picture of the pool, the
// slot's own picture and its companion.
inline constexpr uint32_t kMptHeldPictures = kPicturePoolMax + 2;

// Slice failures of the pictures the workers have finished, oldest first: a submission
// returns before its picture is decoded, so the host takes them later (MptTakeSliceFailure).
// The queue keeps the newest when the host does not take them.
inline constexpr uint32_t kMptFailureRecords = 64;
struct MptFailure {
    uint32_t pictureId;
    int32_t status;
    uint32_t order;  // the submission's number
    SliceFailurePlace place;
};
// Records in submission order: the two fields of one sample may finish in either order, and
// the host reports the first failure of each access unit, as the single-picture road does.
struct MptFailureQueue {
    MptFailure records[kMptFailureRecords];
    uint32_t first;
    uint32_t count;
    uint32_t submissions;  // numbers the submissions (MptSlot::order)
};

// What a slot's thread and the submitting thread spent, counted in bench builds with the wait
// timeline (base/wait_timeline.h) and printed when the slots go.
struct MptSlotTimeline {
    uint64_t pictures;
    uint64_t idleNs;     // the worker asleep for work
    uint64_t decodeNs;   // the worker decoding, its sleeps on reference rows included
    uint64_t rowWaitNs;  // the worker asleep on row progress
    uint64_t rowWaits;
    uint64_t rowsMissing;
    uint64_t claimNs;    // the submitting thread waiting for this slot to be idle
    uint64_t prepareNs;  // the submitting thread's stream-order work on this slot's pictures
};

// Reference lists of a submitted picture's slices as the submitting thread built them, with
// their marking then: the slices are set up on the worker, one at a time in one slice-decoder
// record, so that a picture of many slices costs an entry per distinct set of lists instead of
// a slice-decoder record per slice.
struct MptSliceLists {
    RefListBlock lists;
    RefListMarking marking;
};

struct MptSlot {
    uint32_t busy;  // a picture is assigned and its worker has not finished it
    PictureDecoder* pictureDecoder;
    uint32_t quit;
    Thread* thread;
    Semaphore* startSemaphore;  // the worker waits on it for work
    Semaphore* idleSemaphore;   // the worker posts it each time it is ready to wait
    SampleNalList nalUnits;
    SliceJob* sliceJobs;  // one per slice and one for the finishing pass
    uint8_t* sampleCopy;
    uint32_t sampleCopyCapacity;
    DecoderContext* decoderContext;
    // The parameter sets as they stood when the picture was submitted; the slot's picture
    // decoder reads these, so that later sets in the stream leave pictures in flight alone.
    ParameterSetStore parameterSets;
    // The slot's current picture and the companion record sharing its storage, as the
    // preparation left them (the worker never follows the picture's partner link, which the
    // submitting thread may change meanwhile).
    Picture* picture;
    Picture* companion;
    // Pictures this slot holds a reference count on until its worker is done: its own
    // picture, every entry of its slices' reference lists, the co-located and concealment
    // pictures, and the storage partner of each (each picture once).
    Picture* held[kMptHeldPictures];
    uint32_t heldCount;
    // held[0, readCount): the picture, its storage partner and what its slices predict from;
    // the concealment source follows.
    uint32_t readCount;
    // The SSE2 drivers' views of held[k] at submission: [2k] frame view, [2k + 1] field view.
    RefView heldViews[2 * kMptHeldPictures];
    // Each distinct set of lists of the picture's slices once (SliceJob::listIndex).
    MptSliceLists* sliceLists;
    uint32_t sliceListCount;
    uint32_t sliceListCapacity;
    // The picture pool as the submission numbered it (the pictures made so far).
    PicturePool poolView;
    // The first non-zero slice status of the slot's last decoded picture (0 when all
    // succeeded; slices in slice order, then the finishing pass); written by the worker under
    // the multi-picture mutex.
    int32_t lastSliceStatus;
    // The reference marking of the slot's picture at its submission, when it failed (0 when
    // not) and why (a PictureRefusal): the picture's failure when none of its slices fails, as
    // one picture at a time reports it. Written before the worker is started.
    int32_t markingStatus;
    uint8_t markingRefusal;
    // The picture was submitted with usage kUsageQuiet: its slice failures are not reported.
    uint8_t quietFailures;
    uint32_t order;  // the number of the slot's submission, under the multi-picture mutex
    // Frames of macroblock pairs this slot started while one of their references was still
    // being decoded (atomic).
    uint32_t earlyPairPictures;
    MptSlotTimeline timeline;
};

// Creation of the slots, their picture decoders and threads, the multi-picture mutex and
// condition (threading type -9999). Slot 0's picture decoder becomes the main one. A failure
// leaves what was made for MptDispose.
Status MptCreate(DecoderContext* ctx, const DecoderConfig* config, uint32_t optionBits);
// Stops every slot's worker (a worker that is decoding finishes its picture first), then
// frees the slots' picture decoders and buffers. Accepts a context made without slots.
void MptDispose(DecoderContext* ctx);

// Submits one picture (a sample, or one field of a sample holding two) in decode order and
// returns without waiting for its decoding. *pocOut receives its picture order count,
// *completeOut 1 when it completes a displayable picture (a frame, or a bottom field). A sample
// whose units, once parsed, hold no slice to decode sets *noSlices (where given) and returns
// kGeneral; a unit that fails to parse returns its status without it.
Status MptSubmitPicture(uint32_t pictureId, uint32_t framing, const uint8_t* data, uint32_t size,
                        DecoderContext* ctx, uint32_t decodeMode, FrameTimeRecord* frameTime,
                        int32_t* pocOut, int32_t* completeOut, bool* noSlices = nullptr);
// The wait timeline of every slot on standard error (MptDispose prints it in builds that count
// it; the counts stay 0 in others).
void MptPrintTimeline(const DecoderContext* ctx);
// Frames of macroblock pairs that started before their references were complete, every
// slot's, since the decoder was made.
uint32_t MptEarlyPairPictureCount(const DecoderContext* ctx);
// Waits until no slot is busy.
void MptWaitIdle(DecoderContext* ctx);
// Waits until no busy slot decodes a picture of frame id frameId. Called by the submitting
// thread (which alone assigns pictures to slots) or by the output road.
void MptWaitPicture(DecoderContext* ctx, uint32_t frameId);
// Waits until no busy slot decodes picture frameId (true) or, before that, the slot the next
// submission claims is idle (false). Called by the submitting thread.
bool MptWaitPictureOrSlot(DecoderContext* ctx, uint32_t frameId);
// A busy slot decodes a picture of frame id frameId (one field of a pair may be done while
// the other is not).
bool MptPictureInFlight(DecoderContext* ctx, uint32_t frameId);
// Waits until the slot the next submission claims is idle, as the submission itself would:
// the host can then draw the pictures decoded meanwhile before the next picture is started.
// Called by the submitting thread.
void MptWaitNextSlot(DecoderContext* ctx);
uint32_t MptWorkerMain(void* slot);
// Test hook: when set, each slot's worker calls it with the picture's id before decoding the
// picture's slices (a test holds a picture's decoding with it). Null by default.
using MptDecodeHook = void (*)(uint32_t pictureId);
void SetMptDecodeHookForTest(MptDecodeHook hook);
// Takes the oldest slice failure of a finished picture: its picture id (the frame id of its
// sample) and the first failing slice's status, as the single-picture road returns it from
// the decode call. False when none is left.
bool MptTakeSliceFailure(DecoderContext* ctx, uint32_t* pictureId, int32_t* status,
                         SliceFailurePlace* place = nullptr);

// Decodes the slices of the slot's picture in slice order on the calling thread, each set up in
// turn from the lists taken at submission; the statuses are left in the jobs. The jobs hold
// the picture's slice count + 1 entries: the last serves the finishing pass.
void DecodePictureSlices(MptSlot* slot);

// The three stream-order steps of a submission, on the submitting thread. The split sets
// *noSlices (where given) when it returns kGeneral for a sample with no slice to decode.
Status MptSplitSample(PictureDecoder* pd, SampleNalList* units, SliceJob** jobs,
                      FrameTimeRecord* time, int32_t framing, uint32_t size, uint8_t* data,
                      DecoderContext* ctx, int32_t alphaMode, int32_t auxiliaryPass,
                      uint32_t reuseSavedLengths, bool* noSlices = nullptr);
Status MptPreparePicture(MptSlot* slot, FrameTimeRecord* time, int32_t usage, DecoderContext* ctx,
                         int32_t alphaMode, int32_t pictureId);
Status MptMarkReferences(PictureDecoder* pd, DecoderContext* ctx);

}  // namespace zx
