// The encoder's use of the decoded picture buffer: a reorder buffer in display order from which
// the next picture to code is chosen, frame numbering, and its sliding window.
#include <cstring>

#include "base/dpb.h"
#include "base/dpb_util.h"
#include "base/picture.h"
#include "base/syntax_records.h"

namespace zx {

using namespace dpb;

uint32_t EncoderDisplayNumber(const Picture* picture) { return picture->encoderWord; }
void SetEncoderDisplayNumber(Picture* picture, uint32_t displayNumber) {
    picture->encoderWord = displayNumber;
}
uint32_t EncoderRefsToWait(const Picture* picture) { return picture->encoderBytes[0]; }
// Both numbers are widened to 64 bits, so a first field numbered 4294967295 is not paired with a
// second field numbered 0. Fields 6 and 7 match; 6 and 8 do not.
bool IsSecondFieldOf(const Picture* p, const Picture* first) {
    return first->fieldFlag && !first->pictureBuffer.pairedSecond && p->fieldFlag &&
           p->pictureBuffer.pairedSecond &&
           uint64_t{EncoderDisplayNumber(p)} == uint64_t{EncoderDisplayNumber(first)} + 1;
}
// The count is kept in one byte, so it saturates: 300 is stored as 255, where a bare cast would
// store 44.
void SetEncoderRefsToWait(Picture* picture, uint32_t count) {
    picture->encoderBytes[0] = static_cast<uint8_t>(count > 255 ? 255 : count);
}

namespace {

// The smallest order count of a not yet coded picture above `above` (first in list order on
// ties), or -1.
int NextUncoded(const DpbState* s, int64_t above) {
    int best = -1;
    for (uint32_t i = 0; i < s->count; ++i) {
        const Picture* p = s->pictures[i];
        if (!p || p->decoded || p->poc <= above) continue;
        if (best < 0 || p->poc < s->pictures[best]->poc) best = static_cast<int>(i);
    }
    return best;
}

// Whether the references a candidate waits for (the first n reference pictures after it in
// display order) are coded. A first field's own second field is not one of them: it is coded
// after the first, whatever it is.
bool DependenciesCoded(const DpbState* s, const Picture* candidate) {
    uint32_t n = EncoderRefsToWait(candidate);
    // The stored count is in frames. A field waits for twice as many reference fields, so a count
    // of 1 means the next two.
    if (candidate->fieldFlag) n *= 2;
    if (n == 0) return true;
    int64_t limit = candidate->poc;
    const Picture* previous = nullptr;
    for (uint32_t k = 1; k <= n; ++k) {
        const Picture* next = nullptr;
        for (uint32_t i = 0; i < s->count; ++i) {
            const Picture* p = s->pictures[i];
            if (!p || !p->usedForReference || p->poc <= limit) continue;
            if (IsSecondFieldOf(p, candidate)) continue;
            if (!next || p->poc < next->poc) next = p;
        }
        // Fewer than n later references are stored yet, so the candidate has to wait for more
        // input.
        if (!next) return false;
        // Just the n-th reference is tested, and for a field also the one before it, which makes
        // up the last awaited pair. Nearer references are stepped over without looking at their
        // decoded flag.
        if (k == n)
            return next->decoded && (!candidate->fieldFlag || (previous && previous->decoded));
        previous = next;
        limit = next->poc;
    }
    return false;
}

}  // namespace

Status DpbInitForEncoder(const SpsRecord* sps, uint32_t encoderRefCount,
                         DecodedPictureBuffer* dpb) {
    dpb->mutex = nullptr;
    dpb->numRefFrames = static_cast<uint32_t>(sps->num_ref_frames);
    // Held as MaxFrameNum - 1; DpbPrepareEncodePicture adds the 1 back to get the wrap point.
    dpb->maxFrameNumMask = static_cast<uint32_t>(sps->MaxFrameNum) - 1;
    dpb->encoderRefCount = encoderRefCount;
    DpbInit(dpb);
    return Status::kOk;
}

Status DpbStoreEncodedPicture(uint32_t, Picture* picture, uint32_t, DecodedPictureBuffer* dpb) {
    if (Status s = DpbAdvanceWriteState(picture->isIdr, dpb, 0, 0); s != Status::kOk) return s;
    if (Status s = DpbInsertPicture(picture, dpb); s != Status::kOk) return s;
    // Read after DpbAdvanceWriteState, which can make another state the write state.
    DpbState* w = dpb->writeState;
    // Order counts restart at every IDR picture (H.264 clause 8.2.1 requires 0 there).
    if (picture->isIdr) dpb->idrDisplayNumber = EncoderDisplayNumber(picture);
    // With the IDR picture at display number 10, a frame numbered 13 gets order count 6 and a
    // field numbered 13 gets 3. The subtraction is signed, so a number below the IDR picture's
    // gives a negative count.
    const int64_t number = int64_t{EncoderDisplayNumber(picture)} - dpb->idrDisplayNumber;
    const auto poc = static_cast<int32_t>(picture->fieldFlag ? number : 2 * number);
    w->poc = w->topPoc = w->bottomPoc = poc;
    picture->poc = picture->topPoc = picture->bottomPoc = poc;
    // Frame numbers follow coding order, which is not known yet; DpbPrepareEncodePicture sets them
    // when the picture is chosen.
    picture->frameNumWrap = 0;
    picture->frameNum = 0;
    picture->decoded = picture->outputDone = picture->outputSuppressed = 0;
    return Status::kOk;
}

Picture* DpbPrepareEncodePicture(DecodedPictureBuffer* dpb) {
    DpbState* r = dpb->readState;
    if (!r) return nullptr;
    // The read state can lag behind the write state. It moves one step along the ring once it has
    // nothing pending and the write state has, so the pictures of an older state are finished
    // first.
    if (!DpbHasPendingOutput(r)) {
        if (DpbHasPendingOutput(dpb->writeState)) {
            (void)DpbPruneState(1, r);
            if (r == dpb->writeState) return nullptr;
            if (StepRing(dpb, &dpb->readState) != Status::kOk) return nullptr;
            r = dpb->readState;
        } else {
            (void)DpbPruneState(0, r);
        }
    }
    if (r->count == 0) return nullptr;
    // The 64-bit start lies below INT32_MIN, so a picture with the lowest possible order count
    // still qualifies.
    int c = NextUncoded(r, int64_t{INT32_MIN} - 1);
    Picture* chosen = nullptr;
    // With uncoded counts 2, 4 and 6 in list order, where 2 and 4 wait for one reference and 6 is
    // a reference that waits for none, 2 and 4 fail and 6 is chosen. Once 6 is decoded, 2 is
    // ready.
    for (uint32_t tries = 0; tries < r->count && c >= 0; ++tries) {
        Picture* candidate = r->pictures[c];
        if (DependenciesCoded(r, candidate)) {
            chosen = candidate;
            break;
        }
        // The first not yet coded picture in list order that follows the candidate.
        c = -1;
        for (uint32_t i = 0; i < r->count; ++i) {
            const Picture* p = r->pictures[i];
            if (p && !p->decoded && p->poc > candidate->poc) {
                c = static_cast<int>(i);
                break;
            }
        }
    }
    if (!chosen) return nullptr;
    const uint32_t maxFrameNum = dpb->maxFrameNumMask + 1;
    uint32_t number;
    // With lastRefFrameNum 4, a reference frame gets 5, and the second field of a pair repeats its
    // first field's number. Non-reference pictures take the next number without advancing
    // lastRefFrameNum, so several in a row share it with the following reference.
    if (chosen->usedForReference) {
        number =
            chosen->isIdr ? 0 : dpb->lastRefFrameNum + (chosen->pictureBuffer.pairedSecond ? 0 : 1);
    } else {
        number = dpb->lastRefFrameNum + 1;
    }
    if (number >= maxFrameNum) {
        if (dpb->writeState) {
            (void)DpbRewrapFrameNums(maxFrameNum, dpb->writeState->count,
                                     dpb->writeState->pictures);
        }
        number = 0;
    }
    if (chosen->usedForReference) {
        dpb->lastRefFrameNum = number;
        r->prevRefFrameNum = number;
    }
    // Set after the rewrap, which may have touched this picture too, and before the lists are
    // built, because InitPFrame and InitPField start from frameNumWrap.
    chosen->frameNumWrap = static_cast<int32_t>(number);
    chosen->frameNum = number;
    (void)InitRefPicLists(&dpb->refLists, chosen->sliceType, chosen, r, dpb->numRefFrames,
                          dpb->maxFrameNumMask, nullptr);
    return chosen;
}

Status DpbSlidingWindowEncoder(DecodedPictureBuffer* dpb) {
    DpbState* r = dpb->readState;
    DpbState* w = dpb->writeState;
    if (!r || !w) return Status::kGeneral;
    if (r != w) {
        if (!InRing(dpb, r)) return Status::kBadData;
        // The read state slides its own window before RetireReadState prunes it and possibly steps
        // past it.
        if (Status s = SlideWindow(r, dpb->numRefFrames); s != Status::kOk) return s;
        if (Status s = RetireReadState(dpb); s != Status::kOk) return s;
    }
    if (Status s = SlideWindow(w, dpb->numRefFrames); s != Status::kOk) return s;
    return ReleaseDoneUnreferenced(w);
}

Picture* DpbSmallestPocPicture(int32_t count, Picture* const* pictures) {
    Picture* best = nullptr;
    for (int32_t i = 0; i < count; ++i) {
        Picture* p = pictures[i];
        // References and decoded pictures are passed over, so the result is null when nothing else
        // is stored.
        if (!p || p->decoded || p->usedForReference) continue;
        if (!best || p->poc < best->poc) best = p;
    }
    return best;
}

Status DpbCopyRefLists(uint32_t, const DecodedPictureBuffer* dpb, RefListBlock* destination) {
    // The copy shares the Picture pointers of the original lists and does not keep those pictures
    // alive.
    std::memcpy(destination, &dpb->refLists, sizeof(RefListBlock));
    return Status::kOk;
}

// At a wrap with MaxFrameNum 16, a stored frame number 15 becomes -1 and sorts before the new 0.
// The value is computed from frameNum, not from the old wrap, so a repeated call gives the same
// result.
Status DpbRewrapFrameNums(uint32_t maxFrameNum, uint32_t count, Picture* const* pictures) {
    for (uint32_t i = 0; i < count; ++i) {
        // A null entry ends the loop with the entries before it already rewrapped.
        if (!pictures[i]) return Status::kGeneral;
        pictures[i]->frameNumWrap =
            static_cast<int32_t>(int64_t{pictures[i]->frameNum} - int64_t{maxFrameNum});
    }
    return Status::kOk;
}

}  // namespace zx
