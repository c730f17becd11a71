// The lookahead's ring, its submission and release, and its decision step.
#include "encoder/ratecontrol/lookahead.h"

#include <cstring>

#include "base/dpb.h"
#include "base/half_pel_cache.h"
#include "base/memory.h"
#include "encoder/ratecontrol/coarse_search.h"
#include "encoder/ratecontrol/mb_stats.h"

namespace zx {

namespace {

// The picture of slot `index` when the slot exists and has not been handed out or marked as
// an end marker.
Picture* LivePicture(const Lookahead* la, uint32_t index) {
    // Callers may pass an index one past the ring, such as the neighbour of the last slot, and get
    // null for it.
    if (index >= la->ringSize) return nullptr;
    const LookaheadSlot& s = la->ring[index];
    return s.flags & kSlotDone ? nullptr : s.picture;
}

// Pictures already handed out stay in the ring until they are shifted off its end, and their
// measurements still serve scene detection and the motion history. That is why this lookup ignores
// kSlotDone.
Picture* AnyPicture(const Lookahead* la, uint32_t index) {
    return index < la->ringSize ? la->ring[index].picture : nullptr;
}

// Ends the hold that LookaheadSubmitFrame sets on entry. It is cleared when the picture drops off
// the ring or the queue is reset, not when the picture is handed out.
void HandBack(Picture* p) {
    if (p) p->lookaheadHold = 0;
}

// Copes with a batch that MakeBatch left half built: the memory starts zeroed, so buffers that
// were not reached are null. The buffers inside scratch have to go before the array that points to
// them.
void FreeBatch(AnalysisBatch* b) {
    if (!b) return;
    if (b->scratch) {
        for (uint32_t i = 0; i < b->capacity; ++i) {
            MemFree(b->scratch[i].weights);
            MemFree(b->scratch[i].planeA);
            MemFree(b->scratch[i].planeB);
        }
    }
    MemFree(b->scratch);
    MemFreeAligned(b->sourceCopy);
    MemFree(b->entries);
    MemFree(b->smoothJobs);
    MemFree(b->analysisJobs);
    MemFree(b->jobs);
    MemFree(b);
}

// Smoothing is asked for by the block, or may be planned for a later pass by rate control.
bool MaySmooth(const EncoderParams* p) {
    return p->analysisLevel != 0 || p->analysisSkipMode != 0 || p->passCount > 0;
}

Status MakeBatch(Lookahead* la, uint8_t threads, const EncoderParams* params, WorkerPool* pool,
                 const PictureBuffer* reference) {
    auto* b = static_cast<AnalysisBatch*>(MemCalloc(sizeof(AnalysisBatch)));
    if (!b) return Status::kNoMemory;
    // Attached before the other allocations, so that on any failure below DestroyLookahead finds
    // the partial batch and frees it; this function does no cleanup itself.
    la->batch = b;
    // The fallback of 1 keeps the first and last queue entries valid when neither a picture count
    // nor threads are given. With one entry a picture passes through the queue in the same call
    // that submits it.
    const uint32_t capacity = params->lookaheadPictures > 0 ? params->lookaheadPictures
                              : threads > 0                 ? threads
                                                            : 1;
    b->capacity = static_cast<uint8_t>(capacity);
    b->pool = pool;
    b->entries = static_cast<AnalysisQueueEntry*>(MemCalloc(capacity * sizeof(AnalysisQueueEntry)));
    b->smoothJobs = static_cast<PoolJob*>(MemCalloc(capacity * sizeof(PoolJob)));
    b->analysisJobs = static_cast<PoolJob*>(MemCalloc(capacity * sizeof(PoolJob)));
    b->jobs = static_cast<LookaheadJob*>(MemCalloc(capacity * sizeof(LookaheadJob)));
    if (!b->entries || !b->smoothJobs || !b->analysisJobs || !b->jobs) return Status::kNoMemory;
    if (reference) {
        const uint64_t bytes = uint64_t{reference->alignedHeight} * reference->lumaStride;
        // The allocator takes a 32-bit size, so a plane that does not fit is refused here rather
        // than cut short by the cast below.
        if (bytes == 0 || bytes > 0xFFFFFFFFu - 64) return Status::kNoMemory;
        b->sourceCopy = static_cast<uint8_t*>(MemAllocAligned(static_cast<uint32_t>(bytes)));
        if (!b->sourceCopy) return Status::kNoMemory;
        b->sourceCopyStride = reference->lumaStride;
        b->sourceCopyRows = reference->alignedHeight;
        b->sourceCopyWidth = reference->alignedWidth;
    }
    if (MaySmooth(params) && reference) {
        const uint64_t s = uint64_t{static_cast<uint16_t>(reference->alignedHeight)} *
                           static_cast<uint16_t>(reference->lumaStride);
        if (2 * s + 32 > 0xFFFFFFFFu) return Status::kNoMemory;
        b->scratch = static_cast<SmoothScratch*>(MemCalloc(capacity * sizeof(SmoothScratch)));
        if (!b->scratch) return Status::kNoMemory;
        for (uint32_t i = 0; i < capacity; ++i) {
            SmoothScratch& sc = b->scratch[i];
            // One 16-bit weight per sample plus 16 spare entries, while each plane has one byte
            // per sample plus 16. For s = 1000 that is 2032 bytes of weights and 1016 bytes per
            // plane.
            sc.weights = static_cast<uint16_t*>(MemCalloc(static_cast<uint32_t>(2 * s + 32)));
            sc.planeA = static_cast<uint8_t*>(MemCalloc(static_cast<uint32_t>(s + 16)));
            sc.planeB = static_cast<uint8_t*>(MemCalloc(static_cast<uint32_t>(s + 16)));
            if (!sc.weights || !sc.planeA || !sc.planeB) return Status::kNoMemory;
        }
    }
    return Status::kOk;
}

}  // namespace

// Counted in 32 bits: a byte would wrap to an empty window for the longest non-reference runs.
uint32_t LookaheadReorderWindow(const EncoderParams* p) {
    // Room for the longest run of B pictures and the anchor that closes it, which takes two slots
    // when coded as fields: 3 B pictures need 4 slots in frame coding.
    return uint32_t{p->bFieldPictures} + (p->fieldCoding ? 2 : 1);
}

int32_t InitLookahead(Lookahead* la, uint8_t threads, const EncoderParams* params, WorkerPool* pool,
                      const PictureBuffer* reference) {
    la->workerPool = pool;
    la->depth = params->lookaheadDepth;
    la->historySize = params->lookaheadExtraFrames;
    la->reorderWindow = LookaheadReorderWindow(params);
    // Low indices hold the newest pictures. Slots 0 to depth - 1 lie ahead of the decision, the
    // reorder window starts at the decision slot, and the history follows it. With depth 3, a
    // window of 3 and a history of 1 the ring has 7 slots and the decision falls on slot 3.
    la->ringSize = la->depth + la->reorderWindow + la->historySize;
    la->ring = static_cast<LookaheadSlot*>(MemCalloc(la->ringSize * sizeof(LookaheadSlot)));
    if (!la->ring) return 1;
    la->decisionSlot = la->ring + la->depth;
    la->releasableCount = 0;
    // Filling starts just ahead of the decision slot and moves down to 0. With depth 3 the first
    // three pictures go to slots 2, 1 and 0, and the fourth shifts the ring so that the first one
    // reaches the decision slot.
    la->insertIndex = la->depth;
    la->detector = NewSceneChangeDetector(params->motionAnalysis != 0 && la->depth > 0);
    if (!la->detector) return ToInt(Status::kNoMemory);
    la->forwardSpan = static_cast<uint8_t>(la->depth);
    la->backwardSpan =
        static_cast<uint8_t>(params->bFieldPictures + params->lookaheadExtraFrames + 1);
    const uint32_t span = uint32_t{la->forwardSpan} + la->backwardSpan;
    la->motionHistory = static_cast<uint16_t*>(MemCalloc(2 * span + 2));
    la->cutHistory = static_cast<uint8_t*>(MemCalloc(span + 1));
    if (!la->motionHistory || !la->cutHistory) return 1;
    // A backward span of 0 (a wrapped byte) keeps the origin at the first entry.
    const uint32_t origin = la->backwardSpan > 0 ? la->backwardSpan - 1u : 0;
    // Entry 0 from this origin belongs to the decision picture, negative offsets to older pictures
    // and positive ones to later pictures. With a backward span of 4 the origin is index 3, so
    // offsets -3 to 0 fill the first four entries.
    la->motionOrigin = la->motionHistory + origin;
    la->cutOrigin = la->cutHistory + origin;
    if (int32_t s = FrameTypeStateInit(&la->frameTypes, params); s != 0) return s;
    if (Status s = MakeBatch(la, threads, params, pool, reference); s != Status::kOk)
        return ToInt(s);
    return 0;
}

Status CreateLookahead(uint32_t threads, const EncoderParams* params, Lookahead** out,
                       WorkerPool* pool, const PictureBuffer* reference) {
    if (!out || !params) return Status::kParam;
    *out = nullptr;
    auto* la = static_cast<Lookahead*>(MemCalloc(sizeof(Lookahead)));
    if (!la) return Status::kNoMemory;
    const uint8_t t = static_cast<uint8_t>(threads > 255 ? 255 : threads);
    if (const int32_t s = InitLookahead(la, t, params, pool, reference); s != 0) {
        DestroyLookahead(la);
        // A failed allocation of the ring or the histories is reported as the memory failure
        // it is.
        return s == 1 ? Status::kNoMemory : static_cast<Status>(s);
    }
    *out = la;
    return Status::kOk;
}

void DestroyLookahead(Lookahead* la) {
    if (!la) return;
    MemFree(la->motionHistory);
    MemFree(la->cutHistory);
    la->motionHistory = nullptr;
    la->cutHistory = nullptr;
    // Has to run before the ring and the batch are freed, because it walks both to end the holds
    // on their pictures.
    ResetLookaheadQueue(la);
    MemFree(la->ring);
    FrameTypeStateFree(&la->frameTypes);
    FreeBatch(la->batch);
    DeleteSceneChangeDetector(la->detector);
    MemFree(la);
}

// Only the holds are ended; slots, entries and counters keep their contents, so this does not
// prepare the lookahead for another sequence.
void ResetLookaheadQueue(Lookahead* la) {
    if (!la) return;
    if (la->ring)
        for (uint32_t i = 0; i < la->ringSize; ++i) HandBack(la->ring[i].picture);
    // Pictures still waiting in the batch queue are held too.
    if (la->batch && la->batch->entries)
        for (uint32_t i = 0; i < la->batch->capacity; ++i) HandBack(la->batch->entries[i].picture);
}

bool LookaheadHoldsPictures(const Lookahead* la) {
    if (!la) return false;
    if (la->batch && la->batch->queued > 0) return true;
    for (uint32_t i = 0; i < la->ringSize; ++i) {
        // Handed-out pictures do not count, although they are still held as history. While this
        // returns true, calls of LookaheadSubmitFrame with a null picture move the rest towards
        // the hand-out.
        if (la->ring[i].picture && !(la->ring[i].flags & kSlotDone)) return true;
    }
    return false;
}

// Each call moves the analysis queue one step and feeds what leaves it to the ring, so the picture
// that enters is generally not the one being decided or returned. A null picture drives the same
// steps without new input, which is how the last pictures come out at the end.
Status LookaheadSubmitFrame(Lookahead* la, RateControlContext* rc, const EncoderParams* params,
                            Picture* picture, Picture** out, uint32_t maxOut, uint32_t* outCount) {
    *outCount = 0;
    AnalysisBatch* b = la->batch;
    // 1-2.
    uint8_t keep = 0;
    if (picture) {
        picture->lookaheadHold = 1;
        const uint32_t f = EncoderDisplayNumber(picture);
        keep = rc && params->skipMarkedFrames && rc->frames.table && f < rc->frames.frameCount &&
               rc->frames.table[f].keep;
    }
    const int32_t sp = RateControlIsSinglePass(rc);
    const uint8_t fresh = sp == -1 || sp == 0;
    // 3-4.
    Picture* cur = la->ring[la->insertIndex < la->ringSize ? la->insertIndex : 0].picture;
    AnalysisQueueEntry& e0 = b->entries[0];
    e0.picture = picture;
    e0.keep = keep;
    e0.freshAnalysis = fresh;
    e0.motionAnalysis = params->motionAnalysis;
    e0.searchRange = static_cast<uint16_t>(params->searchRange);
    e0.scheduled = 0;
    // While the queue holds pictures, the predecessor is still in it and not yet in the ring; only
    // with an empty queue is the ring's newest picture the predecessor.
    e0.previous = b->queued > 0 ? b->lastSubmitted : cur;
    // Kept pictures are passed over as the zero-motion reference. For A fresh, B kept and C fresh,
    // C gets B as its previous picture but A as this reference.
    e0.zeroMotionReference = b->lastWasKept == 0 ? e0.previous
                             : e0.previous       ? b->lastFreshPicture
                                                 : nullptr;
    if (picture) {
        b->lastSubmitted = picture;
        if (!keep) {
            b->lastWasKept = 0;
            b->lastFreshPicture = picture;
        } else {
            b->lastWasKept = 1;
        }
        ++b->queued;
    } else {
        b->lastWasKept = 1;
    }
    // 5.
    AnalysisQueueEntry& oldest = b->entries[b->capacity - 1];
    // Scheduling is put off until an unscheduled picture reaches the last entry, so that the queue
    // can gather pictures first. With four entries a picture leaves on the fourth call, counting
    // the one that submitted it.
    if (oldest.picture && !oldest.scheduled) ScheduleFrameAnalysis(b, rc, params);
    if (oldest.picture) --b->queued;
    Picture* p = oldest.picture;
    for (uint32_t i = b->capacity - 1; i > 0; --i) b->entries[i] = b->entries[i - 1];
    // The shift has copied entry 0 upwards, so it is emptied; otherwise the same picture would sit
    // in two entries.
    b->entries[0].picture = nullptr;
    b->entries[0].previous = nullptr;
    b->entries[0].scheduled = 0;
    b->entries[0].keep = 0;
    b->entries[0].freshAnalysis = 0;
    // 6-7.
    if (la->insertIndex > 0 && p) {
        --la->insertIndex;
    } else {
        HandBack(la->ring[la->ringSize - 1].picture);
        for (uint32_t i = la->ringSize - 1; i > 0; --i) la->ring[i] = la->ring[i - 1];
    }
    LookaheadSlot& slot = la->ring[la->insertIndex];
    slot.picture = p;
    slot.flags = p && p->enc.referenceRequest ? kSlotReferenceRequest : 0;
    if (!p) {
        // An empty slot counts as done and acts as an end marker. Advancing insertIndex past it
        // makes it point at the last real picture again, so the shifts of the following null calls
        // carry that picture on towards the decision slot.
        slot.flags |= kSlotDone;
        if (la->insertIndex < la->depth) ++la->insertIndex;
    }
    // 8.
    (void)PrepareLookaheadDecision(la, rc, params);
    // 9. Smoothing strength of the analysis pass, from the decision picture's motion level.
    Picture* decided = la->decisionSlot->picture;
    if (decided && params->analysisSpacing == 0 && params->analysisSkipMode > 0 && rc &&
        rc->nextPassType == 1) {
        const uint32_t v = decided->mbStats.motionLevel;
        // The strength is 0 below 364, then a parabola, then a cubic in steps of 128: 388 gives 24
        // * 24 / 3 = 192, 400 gives 27 + 400 = 427, and 1280 gives 2280, which is capped at 2048.
        uint32_t s = v < 364   ? 0
                     : v < 400 ? (v - 364) * (v - 364) / 3
                               : (v >> 7) * (v >> 7) * (v >> 7) + v;
        if (s > 2048) s = 2048;
        const uint32_t f = EncoderDisplayNumber(decided);
        if (f < rc->model.capacity && rc->model.frameAnalysisSettings)
            rc->model.frameAnalysisSettings[f].strength = static_cast<uint16_t>(s);
    }
    // 10. Release marking over the reorder window, oldest slot last.
    const uint32_t n = la->reorderWindow;
    LookaheadSlot* w = la->decisionSlot;
    // Nothing is released until the oldest slot of the window holds a picture that has not been
    // handed out, so earlier decisions can still change while there is room to wait.
    if (n > 0 && w[n - 1].picture && !(w[n - 1].flags & kSlotDone)) {
        bool found = false;
        const auto mark = [&](LookaheadSlot& s) {
            if (s.flags & kSlotReleased) return;
            s.flags |= kSlotReleased;
            ++la->releasableCount;
        };
        // The scan runs from newest to oldest, so a layer 0 picture releases itself and everything
        // older. With B, B and a layer 0 P from oldest to newest all three go; if the P is the
        // oldest, it goes alone and the two B pictures wait for their anchor.
        for (uint32_t j = 0; j < n; ++j) {
            LookaheadSlot& s = w[j];
            if ((s.flags & kSlotDone) || !s.picture) continue;
            if (PictureLayer(s.picture) == 0) found = true;
            if (found) mark(s);
        }
        // Without a layer 0 picture in the window, only the oldest may go, and only if it needs no
        // later reference.
        if (!found && NeedsNoLaterReference(w[n - 1].picture)) mark(w[n - 1]);
    }
    // 11. Hand-out, oldest first.
    uint32_t k = 0;
    if (la->releasableCount > 0) {
        for (uint32_t j = n; j-- > 0 && k < maxOut;) {
            LookaheadSlot& s = w[j];
            // Pictures left over at maxOut stay marked and counted, and a later call can return
            // them as long as they are within the window.
            if (!s.picture || !(s.flags & kSlotReleased) || (s.flags & kSlotDone)) continue;
            out[k++] = s.picture;
            s.flags |= kSlotDone;
            --la->releasableCount;
        }
    }
    *outCount = k;
    return Status::kOk;
}

int32_t PrepareLookaheadDecision(Lookahead* la, RateControlContext* rc,
                                 const EncoderParams* params) {
    if (params->lookaheadVariant == 0) {
        LookaheadSlot& e = la->ring[la->insertIndex];
        const uint32_t ni = la->insertIndex + 1;
        LookaheadSlot* n = ni < la->ringSize ? &la->ring[ni] : nullptr;
        // During the drain insertIndex comes back to the same last picture, and this flag keeps
        // its search from running again.
        if (!(e.flags & (kSlotPrepared | kSlotDone))) {
            e.flags |= kSlotPrepared;
            const int32_t sp = RateControlIsSinglePass(rc);
            if (e.picture && (sp == -1 || sp == 0) && params->motionAnalysis > 0 && n &&
                !(n->flags & kSlotDone) && params->adaptiveFrameTypes == 1 && n->picture) {
                FrameTypeState& ft = la->frameTypes;
                // The type of the next older picture was settled by the previous call, so
                // lastReference is brought up to date before the search. The newest picture is
                // then measured against the latest reference, as the immediate type decision
                // expects.
                if (IsReferencePicture(&ft, rc, n->picture, static_cast<int8_t>(sp)))
                    ft.lastReference = n->picture;
                if (ft.lastReference) {
                    CoarseMotionSearchParallel(la->workerPool, 16, ft.lastReference, nullptr, 0,
                                               e.picture, ft.immediateRecords);
                    HalfPelCache* c = ft.lastReference->pictureBuffer.halfPelCache[0];
                    if (c) MarkHalfPelCacheUnbuilt(c);
                }
            }
        }
    }
    return LookaheadDecide(la, rc, params);
}

int32_t LookaheadDecide(Lookahead* la, RateControlContext* rc, const EncoderParams* params) {
    const int32_t sp = RateControlIsSinglePass(rc);
    const uint32_t ins = la->insertIndex;
    LookaheadSlot& newest = la->ring[ins];
    // The scene test runs once per picture: a slot seen before yields null here, and the flag is
    // set only after this read.
    Picture* pc = newest.flags & kSlotSceneEvaluated ? nullptr : LivePicture(la, ins);
    Picture* pn = LivePicture(la, ins + 1);
    Picture* p0 = LivePicture(la, la->depth);
    Picture* pf = la->depth > 0 ? LivePicture(la, la->depth - 1) : nullptr;
    Picture* pp =
        la->reorderWindow + la->historySize > 1 ? LivePicture(la, la->depth + 1) : nullptr;
    newest.flags |= kSlotSceneEvaluated;
    RateControlModel* model = rc ? &rc->model : nullptr;
    // Frames beyond the recorded range use the last entry. The caller has to make sure that there
    // is a model and that its capacity is not 0, or the subtraction wraps.
    const auto clampedFrame = [&](const Picture* p) {
        const uint32_t f = EncoderDisplayNumber(p);
        return f < model->capacity ? f : model->capacity - 1;
    };
    if (sp == 1 && model && model->capacity > 0) {
        // Replay of what the analysis pass measured.
        if (pc && EncoderDisplayNumber(pc) > 0 && model->plannedCut)
            pc->enc.sceneCut = model->plannedCut[clampedFrame(pc)];
        if (p0 && model->frameComplexity)
            p0->mbStats.complexity = model->frameComplexity[clampedFrame(p0)];
    } else if (sp != 1) {
        const uint32_t m = la->depth < kSceneWindow ? la->depth : kSceneWindow;
        Picture* window[kSceneWindow] = {};
        for (uint32_t k = 0; k < m; ++k) window[k] = AnyPicture(la, ins + k);
        if (pc) {
            // The window runs from the newest picture to older ones. Without a predecessor in it,
            // which includes every depth below 2, only display number 0 counts as a cut.
            if (window[1])
                (void)la->detector->Detect(window);
            else
                pc->enc.sceneCut = EncoderDisplayNumber(pc) == 0 ? 1 : 0;
        }
        if (p0) {
            uint32_t nBack = 0, nFwd = 0;
            if (params->motionAnalysis > 0 && params->motionSceneCuts > 0 && la->forwardSpan > 0) {
                // One bound keeps the offset inside the history arrays, the other inside the ring.
                // The first gap ends the walk, so the counts describe an unbroken stretch of
                // pictures; nBack includes the decision picture itself.
                for (uint32_t k = 0;
                     k < la->backwardSpan && k <= la->reorderWindow + la->historySize - 1; ++k) {
                    Picture* q = AnyPicture(la, la->depth + k);
                    if (!q) break;
                    la->motionOrigin[-static_cast<int64_t>(k)] = q->enc.lookaheadMotion;
                    la->cutOrigin[-static_cast<int64_t>(k)] = static_cast<uint8_t>(q->enc.sceneCut);
                    ++nBack;
                }
                for (uint32_t k = 1; k <= la->forwardSpan && k <= la->depth; ++k) {
                    Picture* q = AnyPicture(la, la->depth - k);
                    if (!q) break;
                    la->motionOrigin[k] = q->enc.lookaheadMotion;
                    la->cutOrigin[k] = static_cast<uint8_t>(q->enc.sceneCut);
                    ++nFwd;
                }
            }
            TemporalMotionStats(&p0->mbStats, la->motionOrigin, la->cutOrigin, nFwd, nBack,
                                params->complexityControl);
            const uint32_t f = EncoderDisplayNumber(p0);
            if (sp == 0 && model && f < model->capacity) {
                const uint16_t c = p0->mbStats.complexity;
                // A later pass reads this entry back in the replay branch above, so a complexity
                // beyond 32766 returns there as 32766.
                if (model->frameComplexity) model->frameComplexity[f] = c < 32766 ? c : 32766;
                if (params->extraFrameStats == 1 && model->frameMotionCost &&
                    model->frameStatsMeasure) {
                    const uint16_t mo = p0->enc.lookaheadMotion;
                    const uint16_t tc = p0->mbStats.textureContrast;
                    model->frameMotionCost[f] = mo < 32766 ? mo : 32766;
                    model->frameStatsMeasure[f] = tc < 32766 ? tc : 32766;
                }
            }
        }
    }
    // Both requests have to be set before DecideFrameTypes, which receives the pictures but not
    // their slots.
    la->frameTypes.dpReferenceRequest =
        static_cast<uint8_t>(la->decisionSlot->flags & kSlotReferenceRequest);
    la->frameTypes.newestReferenceRequest =
        static_cast<uint8_t>(newest.flags & kSlotReferenceRequest);
    PictureCodingDescriptor scratch{};
    DecideFrameTypes(&la->frameTypes, params, rc, &scratch, pp, p0, pf, pn, pc,
                     static_cast<int8_t>(sp));
    // Runs last because it needs the types just given, and may replace them.
    ResolveUnanchoredPictures(la, rc);
    return 0;
}

// Acts when the decision slot is empty, IDR or carries a reference request. Pictures in the window
// that still count on more later references than the window holds are then recoded.
void ResolveUnanchoredPictures(Lookahead* la, RateControlContext* rc) {
    const LookaheadSlot& d = *la->decisionSlot;
    const bool decisionEmpty = !d.picture || (d.flags & kSlotDone);
    if (!decisionEmpty && !d.picture->isIdr && !(d.flags & kSlotReferenceRequest)) return;
    LookaheadSlot* w = la->decisionSlot;
    for (uint32_t j = la->reorderWindow; j-- > 0;) {
        LookaheadSlot& s = w[j];
        if (!s.picture || (s.flags & kSlotDone)) continue;
        uint32_t c = EncoderRefsToWait(s.picture);
        if (c == 0) continue;
        // A field waits for both fields of each later reference frame, not for its own second
        // field: the two fields of a frame are resolved alike.
        if (s.picture->fieldFlag) c *= 2;
        for (uint32_t m = j; m-- > 0 && c > 0;) {
            const Picture* q = w[m].picture;
            // A gap or an IDR picture ends the count, so references beyond it do not help the
            // waiting picture.
            if (!q || q->isIdr) break;
            if (q->usedForReference && !IsSecondFieldOf(q, s.picture)) --c;
        }
        if (c == 0) continue;
        Picture* p = s.picture;
        // A reference picture becomes code 4 and stays in the reference set; any other becomes 6,
        // which lies outside it. A B picture that waits for one later reference at the end of the
        // stream thus gets code 6.
        const uint32_t code = p->usedForReference ? 4 : 6;
        // The layer sits in the low four bits of coding8 and the layer count above them; both are
        // passed on, so only the type changes.
        SetPictureTypeCode(p, code, PictureLayer(p), p->coding8 >> 4);
        const uint32_t f = EncoderDisplayNumber(p);
        if (rc && rc->model.plannedFrameType && f < rc->model.capacity)
            rc->model.plannedFrameType[f] = static_cast<uint8_t>(code);
    }
}

}  // namespace zx
