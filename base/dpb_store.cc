// The decoded picture buffer's store: the ring of states, insertion and compaction, finding
// pictures by id and the choice of the next picture in display order.
#include <cstring>

#include "base/dpb.h"
#include "base/dpb_util.h"
#include "base/picture.h"
#include "base/syntax_records.h"

namespace zx {

namespace dpb {

void ResetState(DpbState* s) {
    s->poc = 0;
    s->prevPocLsb = 0;
    s->prevPocMsb = 0;
    s->count = 0;
    s->prevRefFrameNum = 0;
    s->bottomPoc = 0;
    s->topPoc = 0;
    s->prevFrameNumOffset = 0;
    s->prevFrameNum = 0;
    s->maxLongTermFrameIdx = -1;
    s->adaptiveMarking = 0;
    s->mmco5Seen = 0;
}

bool InRing(const DecodedPictureBuffer* dpb, const DpbState* s) {
    return s >= dpb->states && s < dpb->states + kDpbStates;
}

namespace {

// A first field whose second field shares its planes and is still due for output (the host
// released the first field's own id, or drew it, before the second was shown).
bool HoldsDueSecondField(const Picture* p) {
    const Picture* q = p->fieldPartner;
    return q && q != p && !IsPairedSecond(p) && IsPairedSecond(q) && !IsCompanion(q) &&
           !LoadRelaxed(q->outputDone) && !LoadRelaxed(q->outputSuppressed);
}

}  // namespace

Status ReleaseDoneUnreferenced(DpbState* s) {
    for (uint32_t i = 0; i < s->count; ++i) {
        Picture* p = s->pictures[i];
        if (!p) return Status::kGeneral;
        // A frame's records go together: a second field and a companion use the planes of
        // the first field (the frame record), which stays while its second field is due.
        if (p->outputDone && !p->usedForReference && !PartnerIsReference(p) &&
            !HoldsDueSecondField(p)) {
            ReleasePicture(p);
            s->pictures[i] = nullptr;
        }
    }
    CompactState(s);
    return Status::kOk;
}

}  // namespace dpb

using namespace dpb;

namespace {

void ResetBuffer(DecodedPictureBuffer* dpb) {
    for (int i = 0; i < kDpbStates; ++i) {
        ResetState(&dpb->states[i]);
        dpb->states[i].index = static_cast<uint32_t>(i);
    }
    dpb->writeState = nullptr;
    dpb->readState = nullptr;
    std::memset(&dpb->refLists, 0, sizeof(dpb->refLists));
    dpb->lastRefFrameNum = 0;
    dpb->idrDisplayNumber = 0;
}

// Removes every picture of a state (kGeneral on a hole among its entries).
Status RemoveAll(DpbState* s) {
    Status st = Status::kOk;
    for (uint32_t i = 0; i < s->count; ++i) {
        if (!s->pictures[i]) {
            st = Status::kGeneral;
            continue;
        }
        ReleasePicture(s->pictures[i]);
        s->pictures[i] = nullptr;
    }
    CompactState(s);
    return st;
}

// Output, or drawn and put back to waiting by the output road of a field stream. Byte by byte:
// the neighbouring decoded flag is written by a slot's worker.
bool Shown(const Picture* p) {
    return LoadRelaxed(p->outputDone) || LoadRelaxed(p->drawn) || LoadRelaxed(p->outputSuppressed);
}

// A frame matches either parity, a field its own: by what the picture was decoded as, not by
// the view the reference lists left it in (which the roads that convert at the draw restore
// and the others keep).
bool MatchesId(const Picture* p, uint32_t id, uint32_t kind, uint32_t auxiliary, uint32_t parity) {
    if (p->pictureId != id || p->substitute) return false;
    const PictureBuffer& b = p->pictureBuffer;
    if (kind == 1 || kind == 3) {
        return (!b.fieldBaseHeights || !b.ownParity) && p->isAuxiliary == auxiliary;
    }
    return !b.fieldBaseHeights || b.ownParity == parity;
}

// Index of the waiting, non-companion picture with the smallest order count (first on ties),
// or -1; an empty entry ends the scan.
int SmallestWaiting(const DpbState* s) {
    int best = -1;
    for (uint32_t i = 0; i < s->count; ++i) {
        const Picture* p = s->pictures[i];
        if (!p) break;
        if (p->outputDone || IsCompanion(p)) continue;
        if (best < 0 || p->poc < s->pictures[best]->poc) best = static_cast<int>(i);
    }
    return best;
}

Picture* FindUnlocked(uint32_t id, DecodedPictureBuffer* dpb, uint32_t kind, uint32_t auxiliary,
                      uint32_t parity) {
    if (!dpb->readState || !dpb->writeState) return nullptr;
    Picture* result = nullptr;
    DpbState* s = dpb->readState;
    for (int step = 0; step < kDpbStates && s; ++step) {
        Picture* match = nullptr;
        for (uint32_t i = 0; i < s->count; ++i) {
            Picture* p = s->pictures[i];
            if (p && MatchesId(p, id, kind, auxiliary, parity)) match = p;
        }
        if (match && IsFinished(match->ready)) result = match;
        if (s == dpb->writeState) break;
        if (StepRing(dpb, &s) != Status::kOk) break;
    }
    return result;
}

}  // namespace

Status DpbInitDecoder(const SpsRecord* sps, DecodedPictureBuffer* dpb) {
    dpb->mutex = MutexCreate();
    if (!dpb->mutex) return Status::kNoMemory;
    dpb->numRefFrames = static_cast<uint32_t>(sps->num_ref_frames);
    dpb->maxFrameNumMask = static_cast<uint32_t>(sps->MaxFrameNum) - 1;
    dpb->encoderRefCount = 0;
    dpb->startRequested = 0;
    dpb->startedAtNonIdr = 0;
    dpb->firstPoc = kPocUnset;
    dpb->largestPoc = kPocUnset;
    dpb->previousPoc = kPocUnset;
    dpb->largestPocId = 0;
    dpb->previousPocId = 0;
    ResetBuffer(dpb);
    return Status::kOk;
}

void DpbInit(DecodedPictureBuffer* dpb) { ResetBuffer(dpb); }

Status DpbDestroy(DecodedPictureBuffer* dpb) {
    MutexDestroy(dpb->mutex);
    dpb->mutex = nullptr;
    return Status::kOk;
}

Status DpbNextRingState(DpbState** state, DpbState* ring, int ringLength) {
    DpbState* s = *state;
    if (!s) {
        *state = ring;
        return Status::kOk;
    }
    if (s < ring || s >= ring + ringLength) {
        *state = nullptr;
        return Status::kBadData;
    }
    *state = (s == ring + ringLength - 1) ? ring : s + 1;
    return Status::kOk;
}

Status DpbAdvanceWriteState(uint32_t isIdr, DecodedPictureBuffer* dpb, uint32_t mode,
                            uint32_t isAuxiliary) {
    const bool auxMode = mode == 1 || mode == 3;
    // Without any state the first picture opens one whatever it is, so that a stream that
    // starts at a non-IDR I picture can be decoded in the auxiliary modes as well.
    bool open = !dpb->writeState || isIdr;
    if (dpb->writeState && auxMode) open = isIdr && !isAuxiliary;
    if (!open) return Status::kOk;
    if (Status s = StepRing(dpb, &dpb->writeState); s != Status::kOk) return s;
    if (dpb->writeState == dpb->readState) {
        // The ring has wrapped: the read state moves on to the next state still waiting.
        DpbState* s = dpb->readState;
        for (int step = 0; step < kDpbStates; ++step) {
            if (StepRing(dpb, &s) != Status::kOk) return Status::kBadData;
            if (s == dpb->readState || s == dpb->writeState || DpbHasPendingOutput(s)) break;
        }
        dpb->readState = s;
    }
    if (!(auxMode && isIdr && isAuxiliary)) {
        // A reused state may still list pictures that nothing can reach any more.
        DpbState* w = dpb->writeState;
        for (uint32_t i = 0; i < w->count && i < kDpbStatePictures; ++i) {
            if (w->pictures[i]) ReleasePicture(w->pictures[i]);
            w->pictures[i] = nullptr;
        }
        const uint32_t index = w->index;
        ResetState(w);
        w->index = index;
    }
    if (!dpb->readState) dpb->readState = dpb->writeState;
    return Status::kOk;
}

Status DpbInsertPicture(Picture* picture, DecodedPictureBuffer* dpb) {
    DpbState* s = dpb->writeState;
    if (!s || !picture) return Status::kGeneral;
    // A state of kDpbShownPictures entries drops its unreferenced pictures already shown (a
    // frame's records together); only a full one drops those still waiting for output, which
    // a host that draws late (several pictures in flight) leaves no stream conforming to the
    // buffer sizes of H.264 to reach.
    for (int pass = 0; pass < 2; ++pass) {
        if (s->count < (pass == 0 ? kDpbShownPictures : kDpbStatePictures)) continue;
        for (uint32_t i = 0; i < s->count; ++i) {
            Picture* p = s->pictures[i];
            if (!p) return Status::kGeneral;
            if (p->usedForReference || PartnerIsReference(p)) continue;
            if (pass == 0 && !(Shown(p) && (!p->fieldPartner || Shown(p->fieldPartner)))) continue;
            ReleasePicture(p);
            s->pictures[i] = nullptr;
        }
        CompactState(s);
    }
    if (s->count >= kDpbStatePictures) return Status::kGeneral;
    SetInUse(picture, 1);
    s->pictures[s->count++] = picture;
    return Status::kOk;
}

Status DpbPruneState(uint32_t all, DpbState* state) {
    if (!state) return Status::kGeneral;
    if (all) return RemoveAll(state);
    return ReleaseDoneUnreferenced(state);
}

uint32_t DpbHasPendingOutput(const DpbState* state) {
    if (!state) return 0;
    for (uint32_t i = 0; i < state->count; ++i) {
        if (state->pictures[i] && !state->pictures[i]->outputDone) return 1;
    }
    return 0;
}

Picture* DpbFindPicture(uint32_t id, DecodedPictureBuffer* dpb, uint32_t kind, uint32_t auxiliary,
                        uint32_t parity) {
    return FindUnlocked(id, dpb, kind, auxiliary, parity);
}

Picture* DpbNextOutputPicture(DecodedPictureBuffer* dpb, uint32_t id, uint32_t mode, uint32_t kind,
                              uint32_t auxiliary, uint32_t parity) {
    OptionalLock lock(dpb->mutex);
    DpbState* r = dpb->readState;
    if (!r) return nullptr;
    if (r != dpb->writeState && !DpbHasPendingOutput(r)) {
        // Retire one state whose pictures have all been output.
        if (!InRing(dpb, r)) {
            dpb->readState = nullptr;
            return nullptr;
        }
        if (RemoveAll(r) != Status::kOk) return nullptr;
        if (StepRing(dpb, &dpb->readState) != Status::kOk) return nullptr;
        r = dpb->readState;
    }
    Picture* result = nullptr;
    if (mode == 1) {
        result = (kind == 1 || kind == 3) ? FindUnlocked(id, dpb, kind, auxiliary, 0)
                                          : FindUnlocked(id, dpb, 0, 0, parity);
    } else if (mode == 0) {
        const int best = SmallestWaiting(r);
        if (best < 0) return nullptr;
        Picture* p = r->pictures[best];
        if (!IsFinished(p->ready) || !IsFinished(p->decoded)) return nullptr;
        if ((kind == 1 || kind == 3) && p->isAuxiliary != auxiliary) return nullptr;
        result = p;
    }
    if (result && result->outputSuppressed) {
        result->outputDone = 1;
        SetFinished(result->decoded);
        SetFinished(result->ready);
        Picture* partner = result->fieldPartner;
        if (partner && (result->fieldFlag || result->pictureBuffer.fieldBaseHeights)) {
            partner->outputDone = 1;
            SetFinished(partner->decoded);
            SetFinished(partner->ready);
        }
    }
    return result;
}

Picture* DpbMarkForOutputById(DecodedPictureBuffer* dpb, uint32_t id) {
    OptionalLock lock(dpb->mutex);
    Picture* top = FindUnlocked(id, dpb, 0, 0, 0);
    Picture* bottom = FindUnlocked(id, dpb, 0, 0, 1);
    // Waiting again as if never shown.
    for (Picture* p : {top, bottom}) {
        if (p) p->outputDone = p->drawn = 0;
    }
    return top ? top : bottom;
}

uint32_t DpbPendingOutputDepth(const DecodedPictureBuffer* dpb) {
    const DpbState* r = dpb->readState;
    if (r != dpb->writeState) return kPendingDepthOlderState;
    if (!r) return 0;
    const int best = SmallestWaiting(r);
    if (best < 0) return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < r->count; ++i) {
        const Picture* p = r->pictures[i];
        if (!p) break;
        if (!p->outputDone && !IsCompanion(p) && IsFinished(p->ready) && IsFinished(p->decoded)) {
            ++n;
        }
    }
    const uint32_t fromBest = r->count - static_cast<uint32_t>(best);
    return n < fromBest ? n : fromBest;
}

Status DpbReleaseStalePictures(DecodedPictureBuffer* dpb, uint32_t staleReleaseEnabled,
                               uint32_t currentId) {
    if (!staleReleaseEnabled || !dpb->writeState) return Status::kGeneral;
    // Ids more than 32 behind the current one are stale. The difference is taken signed, so a
    // picture decoded after the current one (a host that outputs while later pictures are
    // already decoded, as under multi-picture threading) is never taken for a stale one.
    const auto lags = [currentId](const Picture* p) {
        return static_cast<int32_t>(currentId - p->pictureId) > 32;
    };
    DpbState* s = dpb->writeState;
    for (int step = 0; step < kDpbStates; ++step) {
        if (StepRing(dpb, &s) != Status::kOk) return Status::kGeneral;
        if (s == dpb->writeState || DpbHasPendingOutput(s)) break;
    }
    if (s == dpb->writeState) {
        for (uint32_t i = 0; i < s->count; ++i) {
            if (s->pictures[i] && lags(s->pictures[i])) s->pictures[i]->outputDone = 1;
        }
        return Status::kOk;
    }
    for (int step = 0; step < kDpbStates && s != dpb->writeState; ++step) {
        if (DpbHasPendingOutput(s)) {
            for (uint32_t i = 0; i < s->count; ++i) {
                Picture* p = s->pictures[i];
                if (!p) return Status::kGeneral;
                p->usedForReference = 0;
                if (lags(p)) p->outputDone = 1;
            }
            if (s->count == 1) {
                ReleasePicture(s->pictures[0]);
                s->pictures[0] = nullptr;
                CompactState(s);
            } else if (ReleaseDoneUnreferenced(s) != Status::kOk) {
                return Status::kGeneral;
            }
        }
        if (StepRing(dpb, &s) != Status::kOk) return Status::kGeneral;
    }
    return Status::kOk;
}

Status DpbClear(DecodedPictureBuffer* dpb) {
    if (!dpb || !dpb->writeState || !dpb->readState) return Status::kGeneral;
    const Status a = RemoveAll(dpb->writeState);
    const Status b = RemoveAll(dpb->readState);
    return a != Status::kOk ? a : b;
}

}  // namespace zx
