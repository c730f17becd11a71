// Helpers shared by the decoded picture buffer's source files; not part of its interface.
#pragma once

#include <cstdint>

#include "base/atomics.h"
#include "base/dpb.h"
#include "base/picture.h"
#include "base/syntax_records.h"

namespace zx::dpb {

// The pool reads the in-use mark from other threads.
inline void SetInUse(Picture* p, uint8_t v) { StoreRelease(p->inUse, v); }

// The ready and decoded flags of a picture in flight are set by the worker that decodes it
// (release, after the picture's samples); the output side reads them with acquire.
inline bool IsFinished(const uint8_t& flag) { return LoadAcquire(flag) != 0; }
inline void SetFinished(uint8_t& flag) { StoreRelease(flag, 1); }
// Decoded, or marked while another thread still decodes it. The marking flag is read first:
// the decoded flag of a picture in flight is written by its worker.
inline bool InReferenceStore(const Picture* p) { return p->markingDone || IsFinished(p->decoded); }
inline bool IsShortTermRef(const Picture* p) {
    return InReferenceStore(p) && p->usedForReference && !p->longTerm;
}
inline bool IsLongTermRef(const Picture* p) {
    return InReferenceStore(p) && p->usedForReference && p->longTerm;
}
// A field coded on its own that has no second field: it cannot serve as a frame.
inline bool IsLoneField(const Picture* p) {
    return p->pictureBuffer.fieldBaseHeights && !p->fieldPartner;
}
inline bool IsCompanion(const Picture* p) { return p->pictureBuffer.companion != 0; }
inline bool IsPairedSecond(const Picture* p) { return p->pictureBuffer.pairedSecond != 0; }

// PicNum of a short-term picture seen from the current picture (H.264 clause 8.2.4.1).
inline int64_t PicNumOf(const Picture* p, bool currentIsField, uint32_t currentBottom) {
    if (!currentIsField) return p->frameNumWrap;
    return 2 * int64_t{p->frameNumWrap} + (p->pictureBuffer.bottomField == currentBottom ? 1 : 0);
}

// LongTermPicNum of a long-term picture seen from the current picture (H.264 clause 8.2.4.1):
// a frame's LongTermFrameIdx; seen from a field, 2 x LongTermFrameIdx + 1 for a field of the
// current parity and 2 x LongTermFrameIdx for the other (the parity the record was made for).
inline int64_t LongTermPicNumOf(const Picture* p, bool currentIsField, uint32_t currentBottom) {
    if (!currentIsField) return p->longTermIdx;
    return 2 * int64_t{p->longTermIdx} + (p->pictureBuffer.ownParity == currentBottom ? 1 : 0);
}

// Releases a picture to the pool: its in-use mark is cleared and a partner that still points
// back at it forgets it, so that no record is left linked to a reused picture.
inline void ReleasePicture(Picture* p) {
    if (p->fieldPartner && p->fieldPartner->fieldPartner == p)
        p->fieldPartner->fieldPartner = nullptr;
    p->fieldPartner = nullptr;
    SetInUse(p, 0);
}

// Moves the remaining entries to the front in their order.
inline void CompactState(DpbState* s) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < s->count && i < kDpbStatePictures; ++i) {
        if (s->pictures[i]) s->pictures[n++] = s->pictures[i];
    }
    for (uint32_t i = n; i < s->count && i < kDpbStatePictures; ++i) s->pictures[i] = nullptr;
    s->count = n;
}

// Unmarks a reference; the companion of a frame goes with it and is done for output, and so
// does a companion unmarked after its frame (one field of the frame went first).
inline void UnmarkReference(Picture* p) {
    p->usedForReference = 0;
    Picture* partner = p->fieldPartner;
    if (!partner || partner == p) return;
    Picture* frame = IsCompanion(p) ? partner : p;
    Picture* c = IsCompanion(p) ? p : partner;
    if (IsCompanion(c) && !frame->usedForReference) {
        c->usedForReference = 0;
        c->longTerm = 0;
        c->longTermIdx = -1;
        c->outputDone = 1;
        c->fieldPartner = nullptr;
        frame->fieldPartner = nullptr;
    }
}

inline void UnmarkLongTerm(Picture* p) {
    p->longTerm = 0;
    p->longTermIdx = -1;
    UnmarkReference(p);
}

// Unmarks one field of a frame (a field record, a frame record as its top field, a companion as
// its bottom field): the other field keeps its marking and the records stay linked, since a
// second field and a companion live in their partner's planes. Once neither field is a
// reference the frame goes as in UnmarkReference.
inline void UnmarkField(Picture* p) {
    p->longTerm = 0;
    p->longTermIdx = -1;
    p->usedForReference = 0;
    Picture* other = p->fieldPartner;
    if (!other || other == p || other->usedForReference) return;
    UnmarkReference(p);
}

// A record whose other field is still a reference stays stored with it.
inline bool PartnerIsReference(const Picture* p) {
    return p->fieldPartner && p->fieldPartner != p && p->fieldPartner->usedForReference;
}

// The record that stands for a frame or field pair among its references: the first field (or
// the frame record) while it is a reference, else the second field (or the companion).
inline bool StandsForFrame(const Picture* p) {
    if (!IsPairedSecond(p) || !p->fieldPartner) return true;
    const Picture* first = p->fieldPartner;
    return !(InReferenceStore(first) && first->usedForReference);
}

// Holds the buffer's mutex when it has one (the encoder's buffer has none).
class OptionalLock {
public:
    explicit OptionalLock(Mutex* m) : m_(m) {
        if (m_) (void)MutexLock(m_);
    }
    ~OptionalLock() {
        if (m_) (void)MutexUnlock(m_);
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    Mutex* m_;
};

void ResetState(DpbState* s);
bool InRing(const DecodedPictureBuffer* dpb, const DpbState* s);
inline Status StepRing(DecodedPictureBuffer* dpb, DpbState** s) {
    return DpbNextRingState(s, dpb->states, kDpbStates);
}
// Removes the pictures that are output and not used for reference (kGeneral on a hole).
Status ReleaseDoneUnreferenced(DpbState* s);
// The sliding window of H.264 clause 8.2.5.3 on one state.
Status SlideWindow(DpbState* s, uint32_t numRefFrames);
// DpbSlidingWindowMarking for callers that already hold the buffer's mutex.
Status SlidingWindowUnlocked(DecodedPictureBuffer* dpb);
// Releases the read state's pictures: all of them when none waits for output (the read state
// then moves on), else those output and unreferenced.
Status RetireReadState(DecodedPictureBuffer* dpb);
// Every entry after a list's size names list 0's first entry.
void FillUnusedEntries(RefListBlock* b);
// Reference count of a state: a field pair counts once.
uint32_t CountReferences(const DpbState* s);

}  // namespace zx::dpb
