// Reference marking: the sliding window and the memory management control operations
// (H.264 clause 8.2.5). Marking works on the write state, where all references live.
#include "base/dpb.h"
#include "base/dpb_util.h"
#include "base/picture.h"
#include "base/syntax_records.h"

namespace zx {

namespace dpb {

uint32_t CountReferences(const DpbState* s) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < s->count; ++i) {
        const Picture* p = s->pictures[i];
        if (!p || !InReferenceStore(p) || !p->usedForReference) continue;
        if (!StandsForFrame(p)) continue;  // a frame counts once, while either field is a reference
        ++n;
    }
    return n;
}

Status SlideWindow(DpbState* s, uint32_t numRefFrames) {
    const uint32_t count = CountReferences(s);
    if (count <= numRefFrames) return Status::kOk;
    const Picture* oldest = nullptr;
    for (uint32_t i = 0; i < s->count; ++i) {
        const Picture* p = s->pictures[i];
        if (!p || !IsShortTermRef(p)) continue;
        // A second field is a candidate of its own once its first field is no short-term one.
        if (IsPairedSecond(p) && p->fieldPartner && IsShortTermRef(p->fieldPartner)) continue;
        if (!oldest || p->frameNumWrap < oldest->frameNumWrap) oldest = p;
    }
    if (!oldest) return Status::kBadData;  // only long-term references
    const int32_t wrap = oldest->frameNumWrap;
    for (uint32_t i = 0; i < s->count; ++i) {
        Picture* p = s->pictures[i];
        if (p && IsShortTermRef(p) && p->frameNumWrap == wrap) UnmarkField(p);
    }
    return count == numRefFrames + 1 ? Status::kOk : Status::kBadData;
}

Status RetireReadState(DecodedPictureBuffer* dpb) {
    DpbState* r = dpb->readState;
    const bool waiting = DpbHasPendingOutput(r) != 0;
    if (Status s = DpbPruneState(waiting ? 0 : 1, r); s != Status::kOk) return s;
    return waiting ? Status::kOk : StepRing(dpb, &dpb->readState);
}

}  // namespace dpb

using namespace dpb;

namespace {

// How the current picture numbers the stored ones.
struct PicNumView {
    bool field;
    uint32_t bottom;
};

PicNumView ViewOf(const Picture* current) {
    return {current && current->fieldFlag != 0,
            current ? static_cast<uint32_t>(current->pictureBuffer.ownParity) : 0u};
}

int64_t PicNum(const Picture* p, PicNumView v) {
    if (!v.field) return p->frameNumWrap;
    return 2 * int64_t{p->frameNumWrap} + (p->pictureBuffer.ownParity == v.bottom ? 1 : 0);
}

Picture* FindShortTerm(DpbState* s, int64_t picNumX, PicNumView v) {
    for (uint32_t i = 0; i < s->count; ++i) {
        Picture* p = s->pictures[i];
        if (p && IsShortTermRef(p) && PicNum(p, v) == picNumX) return p;
    }
    return nullptr;
}

// The long-term field that a field picture names by LongTermPicNum.
Picture* FindLongTermField(DpbState* s, int64_t longTermPicNum, PicNumView v) {
    for (uint32_t i = 0; i < s->count; ++i) {
        Picture* p = s->pictures[i];
        if (p && IsLongTermRef(p) && LongTermPicNumOf(p, v.field, v.bottom) == longTermPicNum) {
            return p;
        }
    }
    return nullptr;
}

// A frame seen from a frame picture is both of its fields: a field pair goes as one. A field
// picture names one field.
void UnmarkShortTerm(Picture* p, PicNumView v) {
    if (v.field) {
        UnmarkField(p);
        return;
    }
    Picture* partner = p->fieldPartner;
    UnmarkReference(p);
    if (partner && !IsCompanion(partner)) partner->usedForReference = 0;
}

// Unmarks the long-term pictures holding idx; `keep` (the other field of the frame being
// marked) keeps its marking.
void UnmarkLongTermIdx(DpbState* s, int64_t idx, const Picture* keep) {
    for (uint32_t i = 0; i < s->count; ++i) {
        Picture* p = s->pictures[i];
        if (p && p != keep && IsLongTermRef(p) && p->longTermIdx == idx) UnmarkLongTerm(p);
    }
}

void MarkLongTerm(Picture* p, int32_t idx, bool withPartner) {
    p->longTerm = 1;
    p->longTermIdx = idx;
    Picture* partner = p->fieldPartner;
    if (partner && withPartner) {
        partner->longTerm = 1;
        partner->longTermIdx = idx;
    }
}

Picture* FirstUndecoded(DpbState* s) {
    for (uint32_t i = 0; i < s->count; ++i) {
        if (s->pictures[i] && !InReferenceStore(s->pictures[i])) return s->pictures[i];
    }
    return nullptr;
}

// Takes a picture out of a state without releasing it.
bool TakeOut(DpbState* s, const Picture* p) {
    for (uint32_t i = 0; i < s->count; ++i) {
        if (s->pictures[i] == p) {
            s->pictures[i] = nullptr;
            CompactState(s);
            return true;
        }
    }
    return false;
}

// After operation 5 the picture's order counts are relative to itself (H.264 clause 8.2.1).
void RestartCounts(Picture* p, int32_t base) {
    p->frameNumWrap = 0;
    p->frameNum = 0;
    if (p->topPoc != kPocAbsent) p->topPoc = static_cast<int32_t>(int64_t{p->topPoc} - base);
    if (p->bottomPoc != kPocAbsent) {
        p->bottomPoc = static_cast<int32_t>(int64_t{p->bottomPoc} - base);
    }
    p->poc = 0;
}

}  // namespace

Status DpbSlidingWindowMarking(DecodedPictureBuffer* dpb) {
    OptionalLock lock(dpb->mutex);
    return SlidingWindowUnlocked(dpb);
}

Status dpb::SlidingWindowUnlocked(DecodedPictureBuffer* dpb) {
    DpbState* r = dpb->readState;
    DpbState* w = dpb->writeState;
    if (!r || !w) return Status::kGeneral;
    if (r != w) {
        if (!InRing(dpb, r)) return Status::kBadData;
        if (Status s = RetireReadState(dpb); s != Status::kOk) return s;
    }
    if (Status s = SlideWindow(w, dpb->numRefFrames); s != Status::kOk) return s;
    return ReleaseDoneUnreferenced(w);
}

Status DpbMmcoAssignLongTerm(DpbState* state, int32_t picNumX, int32_t longTermFrameIdx,
                             Picture* current) {
    const PicNumView v = ViewOf(current);
    Picture* target = FindShortTerm(state, picNumX, v);
    UnmarkLongTermIdx(state, longTermFrameIdx, target ? target->fieldPartner : nullptr);
    // A frame picture converts both fields (a field pair, or a frame and its companion); a
    // field picture the one field it names.
    if (target) MarkLongTerm(target, longTermFrameIdx, !v.field);
    return Status::kOk;
}

Status DpbMmcoClearAll(DecodedPictureBuffer* dpb) {
    DpbState* w = dpb->writeState;
    if (!w) return Status::kGeneral;
    for (uint32_t i = 0; i < w->count; ++i) {
        Picture* p = w->pictures[i];
        if (!p) return Status::kGeneral;
        if (IsLongTermRef(p)) {
            UnmarkLongTerm(p);
        } else if (IsShortTermRef(p)) {
            UnmarkReference(p);
        }
    }
    Picture* current = FirstUndecoded(w);
    // The companion of the current frame moves with it, so that no record of the old state
    // waits for the output of a picture in the new one.
    Picture* companion = current && current->fieldPartner && IsCompanion(current->fieldPartner) &&
                                 !InReferenceStore(current->fieldPartner)
                             ? current->fieldPartner
                             : nullptr;
    if (current) TakeOut(w, current);
    if (companion && !TakeOut(w, companion)) companion = nullptr;
    if (Status s = DpbAdvanceWriteState(1, dpb, 0, 0); s != Status::kOk) return s;
    DpbState* n = dpb->writeState;
    n->prevRefFrameNum = 0;
    if (!current) return Status::kOk;
    const int32_t base = current->poc;
    for (Picture* p : {current, companion}) {
        if (!p) continue;
        if (n->count >= kDpbStatePictures) return Status::kGeneral;
        RestartCounts(p, base);
        n->pictures[n->count++] = p;
    }
    if (companion) companion->poc = companion->bottomPoc;
    return Status::kOk;
}

int32_t DpbExecuteMmco(const MmcoOps* ops, uint32_t frameNum, const SpsRecord* sps,
                       DecodedPictureBuffer* dpb, Picture* current) {
    // Operation 5 moves the write and read states, which the output polls read.
    OptionalLock lock(dpb->mutex);
    const PicNumView v = ViewOf(current);
    const int64_t currPicNum = v.field ? 2 * int64_t{frameNum} + 1 : int64_t{frameNum};
    for (int i = 0; i < kMmcoOps && ops->op[i] != 0; ++i) {
        DpbState* w = dpb->writeState;
        if (!w) return ToInt(Status::kGeneral);
        const int64_t picNumX = currPicNum - (int64_t{ops->differenceOfPicNumsMinus1[i]} + 1);
        switch (ops->op[i]) {
            case 1:
                if (Picture* p = FindShortTerm(w, picNumX, v)) UnmarkShortTerm(p, v);
                break;
            case 2:
                if (!v.field) {
                    UnmarkLongTermIdx(w, ops->longTermPicNum[i], nullptr);
                } else if (Picture* p = FindLongTermField(w, ops->longTermPicNum[i], v)) {
                    UnmarkField(p);
                }
                break;
            case 3:
                (void)DpbMmcoAssignLongTerm(w, static_cast<int32_t>(picNumX),
                                            static_cast<int32_t>(ops->longTermFrameIdx[i]),
                                            current);
                break;
            case 4: {
                w->maxLongTermFrameIdx = static_cast<int32_t>(ops->maxLongTermFrameIdxPlus1[i]) - 1;
                for (uint32_t k = 0; k < w->count; ++k) {
                    Picture* p = w->pictures[k];
                    if (p && IsLongTermRef(p) && p->longTermIdx > w->maxLongTermFrameIdx) {
                        UnmarkLongTerm(p);
                    }
                }
                break;
            }
            case 5:
                w->mmco5Seen = 1;
                if (Status s = DpbMmcoClearAll(dpb); s != Status::kOk) return ToInt(s);
                break;
            case 6: {
                const auto idx = static_cast<int32_t>(ops->longTermFrameIdx[i]);
                Picture* cur = FirstUndecoded(w);
                // The first field of the current frame keeps an index it already took.
                UnmarkLongTermIdx(w, idx, cur ? cur->fieldPartner : nullptr);
                if (!cur) break;
                if (!cur->usedForReference) return ToInt(Status::kBadData);
                // A frame's companion is its bottom field; a second field's partner, the first
                // field, keeps its own marking.
                MarkLongTerm(cur, idx, cur->fieldPartner && IsCompanion(cur->fieldPartner));
                if (idx > w->maxLongTermFrameIdx) w->maxLongTermFrameIdx = idx;
                break;
            }
            default:
                return ToInt(Status::kBadData);
        }
    }
    if (!dpb->writeState) return ToInt(Status::kGeneral);
    return CountReferences(dpb->writeState) > static_cast<uint32_t>(sps->num_ref_frames) ? 1 : 0;
}

}  // namespace zx
