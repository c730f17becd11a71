// Multi-picture threading: slots, submission in stream order and the slot workers.
#include "decoder/mpt.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/atomics.h"
#include "base/dpb.h"
#include "base/memory.h"
#include "base/wait_timeline.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/sei.h"
#include "bitstream/slice_header.h"
#include "decoder/decode_picture.h"
#include "decoder/decoder_lib.h"
#include "decoder/mpt_loops.h"
#include "decoder/nal_dispatch.h"
#include "decoder/nal_units.h"
#include "decoder/output.h"
#include "decoder/picture_start.h"
#include "decoder/slice_decode.h"
#include "decoder/slice_setup.h"
#include "recon/deblock.h"

namespace zx {
namespace {

constexpr int32_t kMptNalReserve = 400;

void SetFlagRelease(uint8_t* flag) { StoreRelease(*flag, 1); }

// A started picture whose submission failed: never decoded, so it must neither be output nor
// serve as a reference, and nothing may wait for its rows.
void AbandonPicture(Picture* p) {
    if (!p) return;
    p->usedForReference = 0;
    p->longTerm = 0;
    p->outputDone = 1;
    p->outputSuppressed = 1;
    RowProgressComplete(&p->rowProgress);
    SetFlagRelease(&p->ready);
    SetFlagRelease(&p->decoded);
}

// The companion record of a frame: the other field's view of the same storage.
Picture* CompanionOf(Picture* p) {
    Picture* c = p ? p->fieldPartner : nullptr;
    return c && c != p && c->pictureBuffer.companion ? c : nullptr;
}

bool FramingAccepted(int32_t framing) {
    switch (framing) {
        case kFramingAnnexB:
        case kFramingBoxed:
        case kFramingLength1:
        case kFramingLength2:
        case kFramingLength4:
            return true;
        default:
            return false;
    }
}

bool SubmittedBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// Under the multi-picture mutex; a full queue drops its oldest record. The record goes before
// those of later submissions.
void QueueFailure(MptFailureQueue* q, MptFailure f) {
    if (q->count == kMptFailureRecords) {
        q->first = (q->first + 1) % kMptFailureRecords;
        --q->count;
    }
    uint32_t at = q->count++;
    for (; at > 0; --at) {
        MptFailure& before = q->records[(q->first + at - 1) % kMptFailureRecords];
        if (!SubmittedBefore(f.order, before.order)) break;
        q->records[(q->first + at) % kMptFailureRecords] = before;
    }
    q->records[(q->first + at) % kMptFailureRecords] = f;
}

// Waits (under the multi-picture mutex) until every slot but `except` is idle.
void WaitOthersIdle(DecoderContext* ctx, int32_t except) {
    MutexGuard guard(ctx->mptMutex);
    for (int32_t k = 0; k < ctx->slotCount; ++k) {
        if (k == except) continue;
        while (ctx->slots[k].busy) (void)CondWait(ctx->mptCond, ctx->mptMutex);
    }
}

// Job k of slice `unit` of the sample.
void InitSliceJob(PictureDecoder* pd, DecoderContext* ctx, const SampleNalList* units,
                  SliceJob* jobs, int32_t k, int32_t unit) {
    SliceJob& j = jobs[k];
    j = SliceJob{};
    j.firstMb = j.lastMb = -1;
    j.pictureDecoder = pd;
    j.decoderContext = ctx;
    j.nalData = units->list.starts[unit];
    j.nalSize = static_cast<uint32_t>(units->list.lengths[unit]);
    j.sliceIndex = k;
    j.auxMode = pd->alphaMode;
    j.endMb = j.plannedFirstMb = -1;
    j.listIndex = -1;
}

// The lists in slot->sliceLists, an entry already there when a recent one holds the same (the
// slices of a picture mostly share theirs); -1 when no memory is left.
int32_t KeepSliceLists(MptSlot* slot, const RefListBlock& lists, const Picture* pic) {
    constexpr uint32_t kRecent = 4;
    for (uint32_t back = 1; back <= kRecent && back <= slot->sliceListCount; ++back) {
        const uint32_t e = slot->sliceListCount - back;
        if (std::memcmp(&slot->sliceLists[e].lists, &lists, sizeof lists) == 0) {
            return static_cast<int32_t>(e);
        }
    }
    if (slot->sliceListCount == slot->sliceListCapacity) {
        const uint32_t grown = slot->sliceListCapacity ? 2 * slot->sliceListCapacity : 4;
        auto* bigger = static_cast<MptSliceLists*>(MemAlloc(grown * sizeof(MptSliceLists)));
        if (!bigger) return -1;
        if (slot->sliceListCount) {
            std::memcpy(bigger, slot->sliceLists, slot->sliceListCount * sizeof(MptSliceLists));
        }
        MemFree(slot->sliceLists);
        slot->sliceLists = bigger;
        slot->sliceListCapacity = grown;
    }
    MptSliceLists& e = slot->sliceLists[slot->sliceListCount];
    e.lists = lists;
    TakeRefListMarking(lists.list0, lists.list1, lists.colocated, pic, &e.marking);
    return static_cast<int32_t>(slot->sliceListCount++);
}

// Job k's header, parameter sets and reference lists, read in slice-decoder record 0 for the
// first slice (whose header the picture's start and marking read) and record 1 for the others
// (record 0 again for the finishing pass of a picture of one slice: it reads that slice anew);
// the lists are kept in the slot for the worker. A slice that cannot be prepared keeps the
// failure as its refusal (it is concealed like a slice that fails while decoding); only running
// out of memory fails the picture.
Status PrepareSlice(MptSlot* slot, DecoderContext* ctx, int32_t k, Picture* pic) {
    PictureDecoder* pd = slot->pictureDecoder;
    SliceJob& j = slot->sliceJobs[k];
    if (j.refusal != 0) return Status::kOk;
    SliceDecoderSlot* s = pd->sliceSlots[k == 0 || pd->pictureSliceCount == 1 ? 0 : 1];
    bool made = false;
    // The finishing pass (the job after the slices) only conceals.
    const bool finishing = k == pd->pictureSliceCount;
    const Status st = PrepareSliceLists(pd, ctx, s, &j, pic, &made, finishing);
    if (st == Status::kNoMemory) return st;
    if (st != Status::kOk) j.refusal = ToInt(st);
    if (made) {
        j.listIndex = KeepSliceLists(slot, s->refLists, pic);
        if (j.listIndex < 0) return Status::kNoMemory;
    }
    return Status::kOk;
}

// Reference counts of the pictures the slot's picture reads (its slices' lists, co-located
// pictures, the concealment source), of the picture itself and of the storage partner of
// each. Pictures that no busy slot is decoding are complete: their progress is published
// as such, so that a stored picture that was never decoded here (a grey substitute, a
// frame_num gap record) is never waited for.
void HoldPictures(DecoderContext* ctx, MptSlot* slot) {
    PictureDecoder* pd = slot->pictureDecoder;
    slot->heldCount = 0;
    auto add = [slot](Picture* p) {
        for (int pass = 0; pass < 2 && p; ++pass, p = p->fieldPartner) {
            bool known = false;
            for (uint32_t i = 0; i < slot->heldCount && !known; ++i) known = slot->held[i] == p;
            if (!known && slot->heldCount < kMptHeldPictures) slot->held[slot->heldCount++] = p;
        }
    };
    add(slot->picture);
    for (uint32_t e = 0; e < slot->sliceListCount; ++e) {
        // Every entry, not only the first size0 and size1: a damaged slice may code an index
        // past its active count and reads what the list holds there, as on the single-picture
        // road (the entries the initial list or its modification left behind).
        const RefListBlock& b = slot->sliceLists[e].lists;
        for (int32_t i = 0; i < kRefListEntries; ++i) {
            add(b.list0[i]);
            add(b.list1[i]);
        }
        add(b.colocated);
    }
    slot->readCount = slot->heldCount;
    {
        // The views as the slices' set-up made them with their lists.
        MutexGuard guard(ctx->decodeMutex);
        for (uint32_t i = 0; i < slot->readCount; ++i) {
            (void)MakeFrameRefView(slot->held[i], &slot->heldViews[2 * i]);
            (void)MakeFieldRefView(slot->held[i], &slot->heldViews[2 * i + 1]);
        }
    }
    add(pd->concealReference);
    MutexGuard guard(ctx->mptMutex);
    for (uint32_t i = 0; i < slot->heldCount; ++i) {
        Picture* p = slot->held[i];
        (void)FetchAdd(p->refCount, 1);
        if (p == slot->picture || p == slot->companion) continue;
        bool inFlight = false;
        for (int32_t k = 0; k < ctx->slotCount && !inFlight; ++k) {
            const MptSlot& o = ctx->slots[k];
            inFlight = &o != slot && o.busy && (o.picture == p || o.companion == p);
        }
        if (!inFlight) RowProgressComplete(&p->rowProgress);
    }
}

// Waits until every picture the slot's slices predict from is completely decoded, where its
// slices do not wait for the rows they read themselves. The macroblock loops' frame slices
// wait row by row, and so do frames of macroblock pairs on the general decoders in wait mode
// (on either road): their frame macroblocks through the SSE2 frame drivers, their field
// macroblocks through the general inter route, which waits for every band of a reference's
// blocked layout it builds. The general decoders' field pictures and frames without pairs
// still wait here. The concealment source is waited for row by row by the gap handling
// itself. The first field of a second field's frame may be decoded by another slot: it is
// waited for too.
void WaitForCompleteReferences(MptSlot* slot) {
    const PictureDecoder* pd = slot->pictureDecoder;
    const SliceJob& first = slot->sliceJobs[0];
    const bool frame = first.sps && !slot->picture->fieldFlag;
    const bool pairs = frame && first.sps->mb_adaptive_frame_field_flag;
    if (frame && pd->sliceThreadingMode == 0 && !pairs) return;
    if (pairs) {
        // Counted when a reference is still being decoded as the frame starts.
        for (uint32_t i = 0; i < slot->readCount; ++i) {
            Picture* p = slot->held[i];
            if (p == slot->picture || p == slot->companion) continue;
            if (RowProgressValue(&p->rowProgress) != kRowsComplete) {
                (void)FetchAdd(slot->earlyPairPictures, 1u);
                break;
            }
        }
        return;
    }
    for (uint32_t i = 0; i < slot->readCount; ++i) {
        Picture* p = slot->held[i];
        if (p == slot->picture || p == slot->companion) continue;
        RowProgressWaitAtLeast(&p->rowProgress, kRowsComplete);
    }
}

// Gives the slot's reference counts back; the caller holds the multi-picture mutex.
void ReleaseHeldLocked(MptSlot* slot) {
    for (uint32_t i = 0; i < slot->heldCount; ++i) {
        (void)FetchAdd(slot->held[i]->refCount, -1);
    }
    slot->heldCount = slot->readCount = 0;
}

void ReleaseSlot(DecoderContext* ctx, MptSlot* slot) {
    MutexGuard guard(ctx->mptMutex);
    ReleaseHeldLocked(slot);
    slot->busy = 0;
    --ctx->inFlight;
    (void)CondBroadcast(ctx->mptCond);
}

// A submission once its slot is claimed: the sample copied into the slot, the picture started
// and its reference lists built in stream order, then handed to the slot's worker to decode.
// *handedOver becomes true once the
// picture is the worker's, whatever the result: a failed reference marking is reported as the
// single-picture road reports it, after the picture is decoded.
Status SubmitClaimed(MptSlot* slot, uint32_t pictureId, uint32_t framing, const uint8_t* data,
                     uint32_t size, DecoderContext* ctx, uint32_t decodeMode,
                     FrameTimeRecord* frameTime, int32_t* pocOut, int32_t* completeOut,
                     bool* handedOver, bool* noSlices) {
    PictureDecoder* pd = slot->pictureDecoder;
    slot->quietFailures = decodeMode == static_cast<uint32_t>(kUsageQuiet) ? 1 : 0;
    slot->markingStatus = 0;
    slot->markingRefusal = 0;
    if (!data || size == 0) return NoteRefusal(PictureRefusal::kEmptySample);
    if (static_cast<uint64_t>(size) + 16 > slot->sampleCopyCapacity) {
        MemFree(slot->sampleCopy);
        slot->sampleCopyCapacity = 0;
        slot->sampleCopy =
            size <= UINT32_MAX - 16 ? static_cast<uint8_t*>(MemAlloc(size + 16)) : nullptr;
        if (!slot->sampleCopy) return Status::kNoMemory;
        slot->sampleCopyCapacity = size + 16;
    }
    std::memcpy(slot->sampleCopy, data, size);
    const uint64_t started = kWaitTimeline ? WaitTimelineNow() : 0;
    LoopFilterContext* lf = pd->loopFilter;
    lf->outputBase = nullptr;
    lf->outputStride = 0;
    lf->ownPlane = 1;
    pd->parameterSets = &ctx->parameterSets;
    Status st = MptSplitSample(pd, &slot->nalUnits, &slot->sliceJobs, frameTime,
                               static_cast<int32_t>(framing), size, slot->sampleCopy, ctx, 0, 0, 0,
                               noSlices);
    if (st != Status::kOk) return st;
    CopyParameterSetStore(&slot->parameterSets, ctx->parameterSets);
    pd->parameterSets = &slot->parameterSets;
    st = MptPreparePicture(slot, frameTime, static_cast<int32_t>(decodeMode), ctx, 0,
                           static_cast<int32_t>(pictureId));
    {
        // The output side asks under the mutex which pictures are still in flight.
        MutexGuard guard(ctx->mptMutex);
        slot->picture = pd->currentPicture;
        slot->companion = CompanionOf(slot->picture);
    }
    if (st != Status::kOk) return st;
    HoldPictures(ctx, slot);
    const Status marked = MptMarkReferences(pd, ctx);
    slot->markingStatus = ToInt(marked);
    slot->markingRefusal = static_cast<uint8_t>(TakeRefusal());
    const Picture* pic = slot->picture;
    if (pocOut) *pocOut = pic->poc;
    if (completeOut) *completeOut = !pic->fieldFlag || pic->pictureBuffer.bottomField ? 1 : 0;
    if constexpr (kWaitTimeline) slot->timeline.prepareNs += WaitTimelineNow() - started;
    (void)SemaphoreWait(slot->idleSemaphore);
    *handedOver = true;
    (void)SemaphoreSignal(slot->startSemaphore);
    return marked;
}

using SliceLoopFn = Status (*)(DecoderContext*, PictureDecoder*, SliceDecoderSlot*, SliceJob*,
                               uint32_t);

// One slice by the picture decoder's slice threading mode.
Status DecodeOneSlice(PictureDecoder* pd, DecoderContext* ctx, SliceDecoderSlot* s, SliceJob& j) {
    const bool field = s->header.field_pic_flag != 0;
    switch (pd->sliceThreadingMode) {
        case 0: {
            static constexpr SliceLoopFn kLoops[2][2] = {
                {DecodeSliceMbLoopCavlcFrame, DecodeSliceMbLoopCabacFrame},
                {DecodeSliceMbLoopCavlcField, DecodeSliceMbLoopCabacField}};
            return kLoops[field ? 1 : 0][s->mbContext.cabac ? 1 : 0](ctx, pd, s, &j, 0);
        }
        case kSliceThreadingGeneralWait:
            return (field ? DecodeFieldSlice : DecodeSliceGeneral)(pd, s, &j, 0, RowWait::kYes);
        default:
            std::fprintf(stderr, "This type of threading not supported yet\n");
            return Status::kGeneral;
    }
}

// Job j set up in the slice-decoder record s from the lists and views the submission took.
Status SetUpTakenSlice(MptSlot* slot, DecoderContext* ctx, SliceJob* j, SliceDecoderSlot* s) {
    // A slice without lists (an SP or SI slice) still reads its header for its registration.
    const bool lists =
        j->listIndex >= 0 && static_cast<uint32_t>(j->listIndex) < slot->sliceListCount;
    const MptSliceLists* e = lists ? &slot->sliceLists[j->listIndex] : nullptr;
    const TakenSliceLists taken{.lists = e ? &e->lists : nullptr,
                                .marking = e ? &e->marking : nullptr,
                                .pool = &slot->poolView,
                                .viewPictures = slot->held,
                                .views = slot->heldViews,
                                .viewCount = slot->readCount};
    return PrepareSliceSlotWithLists(slot->pictureDecoder, ctx, s, j, slot->picture, taken);
}

}  // namespace

void DecodePictureSlices(MptSlot* slot) {
    PictureDecoder* pd = slot->pictureDecoder;
    const int32_t sliceCount = pd->pictureSliceCount;
    SliceJob* jobs = slot->sliceJobs;
    if (sliceCount <= 0 || !jobs) return;
    DecoderContext* ctx = slot->decoderContext;
    Picture* pic = pd->currentPicture;
    LoopFilterContext* lf = pd->loopFilter;
    pd->mbMark = 0;
    // The preparation set the picture's geometry; the submitting thread reads it meanwhile, so
    // it is written only if it differs.
    const uint32_t heightMbs = pic->pictureBuffer.height / 16;
    if (pd->heightMbs != heightMbs) pd->heightMbs = heightMbs;
    if (pd->mbCount != heightMbs * pd->widthMbs) pd->mbCount = heightMbs * pd->widthMbs;
    // Every slice is set up in turn in one slice-decoder record, then the finishing pass.
    SliceDecoderSlot* s = pd->sliceSlots[0];
    // Slices in the order of their first macroblocks (they may come in any order): the rows
    // of the picture are published as they complete, in that order.
    auto* order =
        static_cast<int32_t*>(MemAlloc(static_cast<uint32_t>(sliceCount) * sizeof(int32_t)));
    for (int32_t i = 0; i < sliceCount; ++i) {
        if (order) order[i] = i;
    }
    if (order) {
        std::stable_sort(order, order + sliceCount, [jobs](int32_t a, int32_t b) {
            return jobs[a].plannedFirstMb < jobs[b].plannedFirstMb;
        });
    }
    for (int32_t n = 0; n < sliceCount; ++n) {
        const int32_t i = order ? order[n] : n;
        SliceJob& j = jobs[i];
        if (j.refusal != 0) {
            j.status = j.refusal;
            continue;
        }
        if (Status st = SetUpTakenSlice(slot, ctx, &j, s); st != Status::kOk) {
            j.status = ToInt(st);
            continue;
        }
        if (Status st = RegisterSlice(pd, s, &j); st != Status::kOk) {
            j.status = ToInt(st);
            continue;
        }
        j.status = ToInt(DecodeOneSlice(pd, ctx, s, j));
    }
    MemFree(order);
    // The slices left the picture incomplete (slices that failed, were refused or stop before
    // the end): conceal and complete the rest in the same record, as the single-picture road
    // conceals it. That includes a picture none of whose slices decoded a row (its progress
    // still at its start value): it is concealed whole, never shown or predicted from as the
    // pool memory it was started in.
    const int32_t rows = RowProgressValue(&pic->rowProgress);
    SliceJob& fin = jobs[sliceCount];
    SliceDecoderSlot* finSlot = s;
    // The finishing pass is set up even where the submission could not build its lists (they
    // are then what the failed building left): only a slice without parameter sets is left out.
    if ((pd->sliceThreadingMode == kSliceThreadingGeneralWait || pd->sliceThreadingMode == 0) &&
        rows < static_cast<int32_t>(pd->frameHeightMbs) && fin.sps && fin.listIndex >= 0 &&
        SetUpTakenSlice(slot, ctx, &fin, finSlot) == Status::kOk &&
        !IsSwitchingSlice(finSlot->header.slice_type)) {
        // At the end of the picture: a field's own macroblock count.
        const bool field = finSlot->header.field_pic_flag != 0;
        finSlot->header.firstMbAddr = static_cast<int32_t>(field ? pd->mbCount : pd->frameMbCount);
        finSlot->mbContext.picture = pic;
        finSlot->mbContext.storagePartner = pd->currentPartner;
        Status st = StoreSliceFilterRecord(lf, &finSlot->header, fin.sps,
                                           static_cast<uint32_t>(sliceCount));
        if (st == Status::kOk) {
            st = (field ? DecodeFieldSlice : DecodeSliceGeneral)(pd, finSlot, &fin, 0,
                                                                 RowWait::kYes);
        }
        fin.status = ToInt(st);
    }
    KeepFirstMbLists(pd, sliceCount, jobs);
}

Status MptSplitSample(PictureDecoder* pd, SampleNalList* units, SliceJob** jobs,
                      FrameTimeRecord* time, int32_t framing, uint32_t size, uint8_t* data,
                      DecoderContext* ctx, int32_t alphaMode, int32_t auxiliaryPass,
                      uint32_t reuseSavedLengths, bool* noSlices) {
    if (size == 0 || !data || !FramingAccepted(framing)) {
        return NoteRefusal(PictureRefusal::kEmptySample);
    }
    const uint32_t unescape = auxiliaryPass == 0 ? 1 : 0;
    Status st = SplitSampleIntoNals(units, pd, data, size, framing, unescape, reuseSavedLengths);
    if (st != Status::kOk) return st;
    const auto nothingToDecode = [noSlices] {
        if (noSlices) *noSlices = true;
        return NoteRefusal(PictureRefusal::kNoSlices);
    };
    if (units->list.count <= 0) return nothingToDecode();
    // The units are unescaped: by this split, or in place by the primary pass whose lengths
    // an auxiliary pass takes back.
    if (Status g = CheckSampleGeometry(units, &ctx->parameterSets, false); g != Status::kOk) {
        return g;
    }
    if (!pd->ignorePrivateSei) {
        const SamplePrivateSei sei = ReadSamplePrivateSei(units);
        const int32_t rate = time ? time->playbackRate : kPlaybackRateNormal;
        const bool honoured = sei.seen && rate <= kPlaybackRateNormal;
        LoopFilterContext* lf = pd->loopFilter;
        lf->outputFused = honoured ? 1 : 0;
        lf->forceIntraStrength = honoured ? sei.flagA : 0;
        lf->outputDither = honoured ? sei.flagB : 0;
    }
    units->mode = -1;
    const bool alpha = alphaMode == 1 || alphaMode == 3;
    st = DecodeAccessUnitNals(units, &ctx->parameterSets, alpha ? alphaMode : 0,
                              alpha ? auxiliaryPass : 0);
    if (st != Status::kOk) return st;
    pd->pictureSliceCount = units->list.count;
    if (units->list.count <= 0) return nothingToDecode();
    MemFree(*jobs);
    *jobs = static_cast<SliceJob*>(
        MemCalloc(static_cast<uint32_t>(units->list.count + 1) * sizeof(SliceJob)));
    return *jobs ? Status::kOk : Status::kNoMemory;
}

Status MptPreparePicture(MptSlot* slot, FrameTimeRecord* time, int32_t usage, DecoderContext* ctx,
                         int32_t alphaMode, int32_t pictureId) {
    PictureDecoder* pd = slot->pictureDecoder;
    SampleNalList* units = &slot->nalUnits;
    SliceJob* jobs = slot->sliceJobs;
    pd->currentPicture = nullptr;
    slot->sliceListCount = 0;
    const int32_t n = pd->pictureSliceCount;
    if (n <= 0 || n > units->list.count || !jobs) return NoteRefusal(PictureRefusal::kNoSlices);
    // The first slice's slice-decoder record and, for a picture of several slices, one the
    // others are read in (made at the slot's first such picture); the worker sets each slice
    // up in turn in the first, then the finishing pass.
    if (Status st = SliceDecoderSlotsCreate(pd, n > 1 ? 2 : 1); st != Status::kOk) return st;
    pd->alphaMode = alphaMode;
    pd->auxiliaryValue = 0;
    LoopFilterContext* lf = pd->loopFilter;
    const PictureStartRequest req{.firstSlice = units->list.starts[0],
                                  .firstSliceSize = static_cast<uint32_t>(units->list.lengths[0]),
                                  .pictureId = static_cast<uint32_t>(pictureId),
                                  .usage = usage,
                                  .alphaMode = alphaMode,
                                  .requireDeblockingOff = lf->forceIntraStrength,
                                  .deferReady = 1,
                                  .mbaffOwnPlane = 1,
                                  .packWhileDecoding = ctx->packedDraws,
                                  .seiSeen = lf->outputFused,
                                  .seiFlagA = lf->forceIntraStrength,
                                  .seiFlagB = lf->outputDither,
                                  .playbackRate = ApplyFrameTime(pd, time)};
    if (Status st = ParseFirstSliceHeader(pd, req); st != Status::kOk) return st;
    // A change between frame and field pictures waits until every other slot is idle.
    const int32_t field = pd->sliceSlots[0]->header.field_pic_flag;
    if (field != ctx->pipelineState) {
        ctx->pipelineState = field;
        WaitOthersIdle(ctx, ctx->lastSlot);
    }
    if (Status st = StartDecoderPicture(pd, ctx, req); st != Status::kOk) {
        // A picture the store took before its start failed stays there, as on the
        // single-picture road: it is output (concealed), nothing waits for it, and like a
        // picture never decoded it takes no part in later reference lists.
        if (Picture* p = pd->currentPicture) {
            RowProgressComplete(&p->rowProgress);
            SetFlagRelease(&p->ready);
        }
        pd->currentPicture = nullptr;
        return st;
    }
    Picture* pic = pd->currentPicture;
    if (!pic) return NoteRefusal(PictureRefusal::kNoPictureStarted);
    for (int32_t k = 0; k < n; ++k) InitSliceJob(pd, ctx, units, jobs, k, k);
    if (Status st = PlanPictureSlices(pd, jobs, n); st != Status::kOk) return st;
    int32_t last = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (Status st = PrepareSlice(slot, ctx, k, pic); st != Status::kOk) return st;
        if (jobs[k].refusal == 0) last = k;
    }
    // The finishing pass is set up like the last slice that could be prepared.
    InitSliceJob(pd, ctx, units, jobs, n, last);
    if (Status st = PrepareSlice(slot, ctx, n, pic); st != Status::kOk) return st;
    slot->poolView = ctx->picturePool;
    // The concealment source: the most recent reference, never the picture itself.
    pd->concealReference = ConcealmentSource(ctx, pic);
    if (pic->usedForReference) SetLastReferencePicture(ctx, pic);
    return Status::kOk;
}

Status MptMarkReferences(PictureDecoder* pd, DecoderContext* ctx) {
    return MarkCurrentPicture(pd, ctx, &Picture::markingDone);
}

Status MptSubmitPicture(uint32_t pictureId, uint32_t framing, const uint8_t* data, uint32_t size,
                        DecoderContext* ctx, uint32_t decodeMode, FrameTimeRecord* frameTime,
                        int32_t* pocOut, int32_t* completeOut, bool* noSlices) {
    if (!ctx || ctx->slotCount <= 0) return Status::kParam;
    ctx->lastSlot = (ctx->lastSlot + 1) % ctx->slotCount;
    MptSlot* slot = &ctx->slots[ctx->lastSlot];
    {
        const uint64_t claim = kWaitTimeline ? WaitTimelineNow() : 0;
        MutexGuard guard(ctx->mptMutex);
        while (slot->busy) (void)CondWait(ctx->mptCond, ctx->mptMutex);
        if constexpr (kWaitTimeline) slot->timeline.claimNs += WaitTimelineNow() - claim;
        slot->busy = 1;
        slot->order = ctx->mptFailures.submissions++;
        ++ctx->inFlight;
        slot->picture = slot->companion = nullptr;
    }
    slot->heldCount = slot->readCount = 0;
    bool handedOver = false;
    bool empty = false;
    (void)TakeRefusal();
    const Status st = SubmitClaimed(slot, pictureId, framing, data, size, ctx, decodeMode,
                                    frameTime, pocOut, completeOut, &handedOver, &empty);
    const PictureRefusal why = TakeRefusal();
    if (noSlices) *noSlices = empty;
    if (st != Status::kOk && !handedOver) {
        AbandonPicture(slot->companion);
        AbandonPicture(slot->picture);
        if (ctx->lastReferencePicture == slot->picture) SetLastReferencePicture(ctx, nullptr);
        MemFree(slot->sliceJobs);
        slot->sliceJobs = nullptr;
        // The failure takes its place among the slots' in submission order, as one picture at
        // a time reports the first failure of a sample's fields (a sample without slices the
        // caller takes for none).
        if (!slot->quietFailures && !(noSlices && empty)) {
            MutexGuard guard(ctx->mptMutex);
            QueueFailure(&ctx->mptFailures, {pictureId,
                                             ToInt(st),
                                             slot->order,
                                             {why != PictureRefusal::kNone ? ToInt(st) : 0, -1, -1,
                                              -1, 0, 0, static_cast<uint8_t>(why)}});
        }
        ReleaseSlot(ctx, slot);
    }
    return st;
}

uint32_t MptEarlyPairPictureCount(const DecoderContext* ctx) {
    uint32_t n = 0;
    for (int32_t k = 0; ctx && k < ctx->slotCount; ++k)
        n += LoadAcquire(ctx->slots[k].earlyPairPictures);
    return n;
}

void MptWaitIdle(DecoderContext* ctx) {
    if (!ctx || !ctx->mptMutex) return;
    MutexGuard guard(ctx->mptMutex);
    while (ctx->inFlight > 0) (void)CondWait(ctx->mptCond, ctx->mptMutex);
}

namespace {

bool PictureInFlightLocked(const DecoderContext* ctx, uint32_t frameId) {
    for (int32_t k = 0; k < ctx->slotCount; ++k) {
        const MptSlot& s = ctx->slots[k];
        if (s.busy && s.picture && s.picture->pictureId == frameId) return true;
    }
    return false;
}

}  // namespace

bool MptTakeSliceFailure(DecoderContext* ctx, uint32_t* pictureId, int32_t* status,
                         SliceFailurePlace* place) {
    if (!ctx || !ctx->mptMutex) return false;
    MutexGuard guard(ctx->mptMutex);
    MptFailureQueue& q = ctx->mptFailures;
    if (q.count == 0) return false;
    const MptFailure f = q.records[q.first];
    // An earlier submission of the same picture (its first field) may still fail: its record
    // is to come first.
    for (int32_t k = 0; k < ctx->slotCount; ++k) {
        const MptSlot& s = ctx->slots[k];
        if (s.busy && s.picture && s.picture->pictureId == f.pictureId &&
            SubmittedBefore(s.order, f.order)) {
            return false;
        }
    }
    q.first = (q.first + 1) % kMptFailureRecords;
    --q.count;
    *pictureId = f.pictureId;
    *status = f.status;
    if (place) *place = f.place;
    return true;
}

bool MptPictureInFlight(DecoderContext* ctx, uint32_t frameId) {
    if (!ctx || !ctx->mptMutex) return false;
    MutexGuard guard(ctx->mptMutex);
    return PictureInFlightLocked(ctx, frameId);
}

void MptWaitNextSlot(DecoderContext* ctx) {
    if (!ctx || !ctx->mptMutex || ctx->slotCount <= 0) return;
    const MptSlot* slot = &ctx->slots[(ctx->lastSlot + 1) % ctx->slotCount];
    MutexGuard guard(ctx->mptMutex);
    while (slot->busy) (void)CondWait(ctx->mptCond, ctx->mptMutex);
}

bool MptWaitPictureOrSlot(DecoderContext* ctx, uint32_t frameId) {
    if (!ctx || !ctx->mptMutex || ctx->slotCount <= 0) return true;
    const MptSlot* next = &ctx->slots[(ctx->lastSlot + 1) % ctx->slotCount];
    MutexGuard guard(ctx->mptMutex);
    for (;;) {
        if (!PictureInFlightLocked(ctx, frameId)) return true;
        if (!next->busy) return false;
        (void)CondWait(ctx->mptCond, ctx->mptMutex);
    }
}

void MptWaitPicture(DecoderContext* ctx, uint32_t frameId) {
    if (!ctx || !ctx->mptMutex) return;
    MutexGuard guard(ctx->mptMutex);
    while (PictureInFlightLocked(ctx, frameId)) (void)CondWait(ctx->mptCond, ctx->mptMutex);
}

namespace {
std::atomic<MptDecodeHook> decodeHook{nullptr};
}  // namespace

void SetMptDecodeHookForTest(MptDecodeHook hook) { decodeHook.store(hook); }

uint32_t MptWorkerMain(void* arg) {
    auto* slot = static_cast<MptSlot*>(arg);
    DecoderContext* ctx = slot->decoderContext;
    MptSlotTimeline& times = slot->timeline;
    for (;;) {
        (void)SemaphoreSignal(slot->idleSemaphore);
        const uint64_t idle = kWaitTimeline ? WaitTimelineNow() : 0;
        (void)SemaphoreWait(slot->startSemaphore);
        const uint64_t start = kWaitTimeline ? WaitTimelineNow() : 0;
        if constexpr (kWaitTimeline) times.idleNs += start - idle;
        // A picture handed over before the quit is decoded first.
        bool assigned = false;
        {
            MutexGuard guard(ctx->mptMutex);
            assigned = slot->busy != 0;
        }
        if (!assigned && slot->quit) return 0;
        if (!assigned) continue;
        PictureDecoder* pd = slot->pictureDecoder;
        const int32_t n = pd->pictureSliceCount;
        WaitForCompleteReferences(slot);
        if (MptDecodeHook hook = decodeHook.load(std::memory_order_relaxed))
            hook(slot->picture->pictureId);
        DecodePictureSlices(slot);
        if constexpr (kWaitTimeline) {
            const ThreadWaits& w = CurrentThreadWaits();
            times.decodeNs += WaitTimelineNow() - start;
            ++times.pictures;
            times.rowWaitNs = w.rowWaitNs;
            times.rowWaits = w.rowWaits;
            times.rowsMissing = w.rowsMissing;
        }
        const SliceFailurePlace place = FirstSliceFailure(slot->sliceJobs, n + 1, n, slot->picture);
        const int32_t failure = place.status;
        if (!slot->quietFailures) slot->picture->failedSlice = place;
        // As one picture at a time: the first failing slice's status is the picture's, else
        // that of its reference marking.
        SliceFailurePlace reported = place;
        if (failure == 0 && slot->markingStatus != 0) {
            reported = {slot->markingStatus, -1, -1, -1, 0, place.structure, slot->markingRefusal};
        }
        MemFree(slot->sliceJobs);
        slot->sliceJobs = nullptr;
        // Whatever the slices returned, nothing may wait for this picture's rows any longer.
        RowProgressComplete(&slot->picture->rowProgress);
        if (slot->companion) RowProgressComplete(&slot->companion->rowProgress);
        MutexGuard guard(ctx->mptMutex);
        slot->lastSliceStatus = failure;
        if (reported.status != 0 && !slot->quietFailures) {
            QueueFailure(&ctx->mptFailures,
                         {slot->picture->pictureId, reported.status, slot->order, reported});
        }
        if (slot->companion) SetFlagRelease(&slot->companion->decoded);
        SetFlagRelease(&slot->picture->ready);
        SetFlagRelease(&slot->picture->decoded);
        ReleaseHeldLocked(slot);
        slot->busy = 0;
        --ctx->inFlight;
        // The submitting thread and an output road may wait on the condition for other slots.
        (void)CondBroadcast(ctx->mptCond);
    }
}

Status MptCreate(DecoderContext* ctx, const DecoderConfig* config, uint32_t optionBits) {
    ctx->mptMutex = MutexCreate();
    ctx->mptCond = CondCreate();
    if (!ctx->mptMutex || !ctx->mptCond) return Status::kNoMemory;
    ctx->lastSlot = -1;
    int32_t n = config->maxNumberOfInflightPictures;
    n = n < 1 ? 2 : (n > kMaxInflightPictures ? kMaxInflightPictures : n);
    ctx->inFlight = 0;
    ctx->pipelineState = 0;
    for (int32_t k = 0; k < n; ++k) {
        MptSlot* slot = &ctx->slots[k];
        ctx->slotCount = k + 1;
        slot->decoderContext = ctx;
        NalUnitListInit(&slot->nalUnits.list);
        if (Status st = PictureDecoderCreate(&slot->pictureDecoder, &ctx->parameterSets, optionBits,
                                             config);
            st != Status::kOk) {
            return st;
        }
        if (k == 0) ctx->pictureDecoder = slot->pictureDecoder;
        if (Status st = NalUnitListReserve(&slot->nalUnits.list, kMptNalReserve);
            st != Status::kOk) {
            return st;
        }
        slot->startSemaphore = SemaphoreCreate(1, 0);
        slot->idleSemaphore = SemaphoreCreate(1, 0);
        if (!slot->startSemaphore || !slot->idleSemaphore) return Status::kNoMemory;
        slot->thread = ThreadCreate(MptWorkerMain, slot);
        if (!slot->thread) return Status::kNoMemory;
    }
    return Status::kOk;
}

void MptPrintTimeline(const DecoderContext* ctx) {
    for (int32_t k = 0; k < ctx->slotCount; ++k) {
        const MptSlotTimeline& t = ctx->slots[k].timeline;
        const double ms = 1e-6;
        std::fprintf(stderr,
                     "slot %d: %llu pictures, decoding %.1f ms (asleep on rows %.1f ms, %llu "
                     "sleeps, %.2f rows missing each), idle %.1f ms; submitter: waited %.1f ms "
                     "for the slot, prepared its pictures in %.1f ms\n",
                     k, static_cast<unsigned long long>(t.pictures), t.decodeNs * ms,
                     t.rowWaitNs * ms, static_cast<unsigned long long>(t.rowWaits),
                     t.rowWaits ? static_cast<double>(t.rowsMissing) / t.rowWaits : 0.0,
                     t.idleNs * ms, t.claimNs * ms, t.prepareNs * ms);
    }
}

void MptDispose(DecoderContext* ctx) {
    if constexpr (kWaitTimeline) MptPrintTimeline(ctx);
    for (int32_t k = 0; k < ctx->slotCount; ++k) {
        MptSlot* slot = &ctx->slots[k];
        if (slot->thread) {
            slot->quit = 1;
            (void)SemaphoreSignal(slot->startSemaphore);
            (void)ThreadJoin(slot->thread);
            ThreadFree(slot->thread);
            slot->thread = nullptr;
        }
        SemaphoreDestroy(slot->startSemaphore);
        SemaphoreDestroy(slot->idleSemaphore);
        slot->startSemaphore = slot->idleSemaphore = nullptr;
    }
    if (ctx->slotCount > 0 && ctx->pictureDecoder) {
        ComplexityBucketDestroy(&ctx->pictureDecoder->complexityBucket);
        ctx->pictureDecoder = nullptr;
    }
    for (int32_t k = 0; k < ctx->slotCount; ++k) {
        MptSlot* slot = &ctx->slots[k];
        (void)PictureDecoderFree(slot->pictureDecoder);
        slot->pictureDecoder = nullptr;
        MemFree(slot->sampleCopy);
        MemFree(slot->sliceJobs);
        MemFree(slot->sliceLists);
        slot->sliceLists = nullptr;
        slot->sliceListCount = slot->sliceListCapacity = 0;
        slot->sampleCopy = nullptr;
        slot->sliceJobs = nullptr;
        slot->sampleCopyCapacity = 0;
        NalUnitListFree(&slot->nalUnits.list);
        SavedNalLengthsFree(&slot->nalUnits.saved);
    }
    ctx->slotCount = 0;
    MutexDestroy(ctx->mptMutex);
    CondDestroy(ctx->mptCond);
    ctx->mptMutex = nullptr;
    ctx->mptCond = nullptr;
}

}  // namespace zx
