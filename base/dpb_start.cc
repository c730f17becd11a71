// Picture start: a new state when needed, frame_num gaps, the picture's buffer fields, frame or
// field structure with pairing and companions, and the grey substitute reference.
#include <algorithm>
#include <cstring>

#include "base/dpb.h"
#include "base/dpb_util.h"
#include "base/half_pel_cache.h"
#include "base/memory.h"
#include "base/picture.h"
#include "base/syntax_records.h"

namespace zx {

using namespace dpb;

namespace {

uint32_t FrameHeight(const SpsRecord* sps) {
    const int64_t units = int64_t{sps->pic_height_in_map_units_minus1} + 1;
    return static_cast<uint32_t>((sps->frame_mbs_only_flag ? 16 : 32) *
                                 std::max<int64_t>(units, 1));
}

// Heights of a frame or field view of H luma rows, bounds, caches and clamp tables. A view that
// the allocation cannot hold is refused whatever the set-up mode.
Status SetGeometry(PictureBuffer* b, uint32_t h, uint32_t setupMode) {
    if (b->chromaRowTableBytes < 4 * uint64_t{h / 2} + 76) return Status::kViewTooLarge;
    b->height = b->alignedHeight = b->baseHeight = b->baseAlignedHeight = h;
    b->chromaHeight = b->chromaAlignedHeight = h / 2;
    b->baseChromaHeight = b->baseChromaAlignedHeight = h / 2;
    b->refHighBounds[0][2] = static_cast<int32_t>(h) + 2;
    b->refHighBounds[0][3] = static_cast<int32_t>(h) - 1;
    if (setupMode != 2) {
        for (HalfPelCache* c : b->halfPelCache) {
            if (c) MarkHalfPelCacheUnbuilt(c);
        }
        InitPictureClampTables(b, b->chromaStride);
    }
    return Status::kOk;
}

void CopyMmco(const SliceHeader* sh, MmcoOps* ops) {
    for (int i = 0; i < kMmcoOps; ++i) {
        ops->op[i] = static_cast<uint32_t>(sh->memory_management_control_operation[i]);
        ops->differenceOfPicNumsMinus1[i] =
            static_cast<uint32_t>(sh->difference_of_pic_nums_minus1[i]);
        ops->longTermPicNum[i] = static_cast<uint32_t>(sh->long_term_pic_num_mmco[i]);
        ops->longTermFrameIdx[i] = static_cast<uint32_t>(sh->long_term_frame_idx[i]);
        ops->maxLongTermFrameIdxPlus1[i] =
            static_cast<uint32_t>(sh->max_long_term_frame_idx_plus1[i]);
    }
}

// The direct byte from the first slice; the bytes beside it cleared.
void SetCodingBytes(Picture* p, const SliceHeader* sh) {
    p->coding1 = 0;
    p->coding2 = static_cast<uint8_t>(sh->direct_spatial_mv_pred_flag);
    p->coding3 = 0;
}

void SetOutputGeometry(Picture* pic, const PictureStart& start, bool field, bool bottom) {
    const PictureFormat& f = *start.format;
    PictureGeometry& g = pic->geometry;
    const int shift = field ? 1 : 0;
    g.codedWidth = f.codedWidth;
    g.croppedWidth = f.cropRightEdge - f.cropLeft;
    g.codedHeight = f.codedHeight;
    g.ownCodedHeight = f.codedHeight >> shift;
    g.ownCroppedHeight = (f.cropBottomEdge - f.cropTop) >> shift;
    g.cropLeft = f.cropLeft;
    g.cropRightEdge = f.cropRightEdge;
    g.cropTop = f.cropTop;
    g.cropBottomEdge = f.cropBottomEdge;
    g.mark = kPictureGeometryMark;
    g.packedRowBytes = 2 * f.codedWidth;
    g.fieldStorage = field;
    g.firstFieldParity = bottom;
    g.partnerStorage = g.secondField = pic->pictureBuffer.pairedSecond;
    g.monochrome = start.sps->chroma_format_idc == 0;
}

// The first field of the pair that a field of this frame_num, reference marking and parity
// completes: an unpaired field of the other parity; null when there is none.
Picture* FirstFieldOf(uint32_t frameNum, bool reference, bool bottom, const Picture* self,
                      uint32_t count, Picture* const* pictures) {
    Picture* first = nullptr;
    for (uint32_t i = 0; pictures && i < count && i < kDpbStatePictures; ++i) {
        Picture* q = pictures[i];
        if (!q || q == self || !q->pictureBuffer.fieldBaseHeights || IsCompanion(q)) continue;
        if (q->fieldPartner || q->frameNum != frameNum) continue;
        if ((q->usedForReference != 0) != reference) continue;
        if ((q->pictureBuffer.ownParity != 0) == bottom) continue;
        first = q;
    }
    return first;
}

// The IDR first field that an IDR field of this header would complete: the last picture of the
// write state, an IDR field of the other parity and the same frame_num not yet paired.
bool IdrFirstFieldOf(const SliceHeader* sh, const DpbState* w) {
    if (w->count == 0 || w->count > kDpbStatePictures) return false;
    const Picture* q = w->pictures[w->count - 1];
    if (!q || !q->isIdr || !q->fieldFlag || IsCompanion(q) || q->fieldPartner) return false;
    if (q->frameNum != static_cast<uint32_t>(sh->frame_num) ||
        (sh->nal_ref_idc > 0) != (q->usedForReference != 0))
        return false;
    return (q->pictureBuffer.ownParity != 0) != (sh->bottom_field_flag != 0);
}

void MakeCompanion(Picture* frame, const PictureStart& start, PicturePool* pool,
                   DecodedPictureBuffer* dpb) {
    // The companion shows the frame's planes: it needs no storage of its own.
    Picture* c = FindFreeSharedRecord(pool, 1);
    if (!c || c->poolOwner != 1) return;
    if (DpbInsertPicture(c, dpb) != Status::kOk) return;
    PictureBuffer& b = c->pictureBuffer;
    c->fieldFlag = 1;
    b.fieldView = b.fieldBaseHeights = b.companion = b.bottomField = b.ownParity = 1;
    b.pairedSecond = 1;
    c->tag = frame->frameNum + kTagCompanion;
    c->poc = c->bottomPoc = dpb->writeState->bottomPoc;
    c->topPoc = kPocAbsent;
    c->longTerm = frame->longTerm;
    c->longTermIdx = frame->longTermIdx;
    c->usedForReference = frame->usedForReference;
    c->isIdr = 0;
    c->decoded = c->outputDone = c->outputSuppressed = 0;
    c->markingDone = 0;
    c->sliceType = static_cast<uint8_t>(start.sh->slice_type);
    c->coding1 = frame->coding1;
    c->coding2 = frame->coding2;
    c->coding3 = frame->coding3;
    c->frameNumWrap = frame->frameNumWrap;
    c->frameNum = frame->frameNum;
    c->pictureId = frame->pictureId;
    c->ready = 0;
    (void)SetGeometry(&b, FrameHeight(start.sps) / 2, start.setupMode);
    b.lumaOrigin = frame->pictureBuffer.lumaOrigin;
    b.chromaOrigin = frame->pictureBuffer.chromaOrigin;
    c->fieldPartner = frame;
    frame->fieldPartner = c;
}

// A reference that nothing decodes (a frame_num gap record, the grey substitute of an empty
// list 0), yet a damaged stream may predict from it: grey samples, the margins too, and no
// motion, never what the pool picture held before (which differs from run to run when
// pictures are decoded in parallel), and rows complete from the start, so that no reader
// waits for it.
void MakeUndecodedReference(Picture* p) {
    PictureBuffer& b = p->pictureBuffer;
    if (b.buffer) std::memset(b.buffer, kGrey, b.bufferSize);
    MbArenaSet& m = p->motion;
    if (m.motionGrid) {
        for (uint32_t a = 0; a < m.mbCount; ++a) m.motionGrid[a] = m.defaultRecordByField[0];
    }
    RowProgressReset(&p->rowProgress, kRowsComplete);
}

// Invents one record of a frame_num gap: a frame, or the first or second field of a pair.
Status InventRecord(const SpsRecord* sps, const SliceHeader* temp, uint32_t fieldPic,
                    uint32_t second, Picture* first, PicturePool* pool, DecodedPictureBuffer* dpb,
                    Picture** made) {
    Picture* q = FindFreePicture(pool, 1);
    if (!q) return Status::kGeneral;
    PictureBuffer& b = q->pictureBuffer;
    q->longTerm = 0;
    q->longTermIdx = -1;
    q->isIdr = 0;
    q->frameNumWrap = temp->frame_num;
    q->frameNum = static_cast<uint32_t>(temp->frame_num);
    q->usedForReference = q->decoded = q->outputDone = q->outputSuppressed = 1;
    b.bottomField = b.ownParity = static_cast<uint8_t>(second);
    q->fieldFlag = b.fieldView = b.fieldBaseHeights = static_cast<uint8_t>(fieldPic);
    b.companion = 0;
    b.pairedSecond = static_cast<uint8_t>(second);
    q->fieldPartner = nullptr;
    // A geometry of its own, so that the record is a usable reference whatever it held before.
    const uint32_t h = FrameHeight(sps) >> (fieldPic ? 1 : 0);
    (void)SetGeometry(&b, h, 0);
    MakeUndecodedReference(q);
    DpbState* w = dpb->writeState;
    if (sps->pic_order_cnt_type != 0 && !second) {
        if (Status s = DpbComputePoc(sps, temp, w); s != Status::kOk) return s;
    }
    q->topPoc = w->topPoc;
    q->bottomPoc = w->bottomPoc;
    q->poc = fieldPic ? (second ? w->bottomPoc : w->topPoc) : w->poc;
    if (Status s = SlidingWindowUnlocked(dpb); s != Status::kOk) return s;
    if (Status s = DpbInsertPicture(q, dpb); s != Status::kOk) return s;
    // Linked only once it is stored, so that no record points at a picture left in the pool.
    if (second && first && first->inUse) {
        q->fieldPartner = first;
        first->fieldPartner = q;
        b.lumaOrigin = first->pictureBuffer.lumaOrigin;
        b.chromaOrigin = first->pictureBuffer.chromaOrigin;
    }
    *made = q;
    return SlidingWindowUnlocked(dpb);
}

// A step's generic failure noted with why the picture is refused; other statuses say it.
Status Refused(Status s, PictureRefusal why) {
    return s == Status::kGeneral ? NoteRefusal(why) : s;
}

Status StartLocked(const PictureStart& start, PicturePool* pool, DecodedPictureBuffer* dpb,
                   Picture** out) {
    const SpsRecord* sps = start.sps;
    const SliceHeader* sh = start.sh;
    const uint32_t auxiliaryMode = start.auxiliaryMode;
    const uint32_t isAuxiliary = start.isAuxiliary;
    const uint32_t pictureId = start.pictureId;
    const bool isIdr = sh->nal_unit_type == 5;
    const bool intra = IsISlice(sh->slice_type);
    // An IDR field after an IDR first field of the other parity and the same frame_num (two IDR
    // pictures with their own idr_pic_id, as some encoders write a key frame of fields) is that
    // field's second field, as FFmpeg pairs them: the store it opened is kept.
    const bool idrSecond = isIdr && auxiliaryMode == 0 && sh->field_pic_flag && dpb->writeState &&
                           IdrFirstFieldOf(sh, dpb->writeState);
    if (isIdr) {
        dpb->startedAtNonIdr = 0;
        dpb->firstPoc = 0;
    } else if (!dpb->writeState) {
        dpb->startedAtNonIdr = 1;
        dpb->firstPoc = kPocUnset;
        if (!intra) return Status::kNoFirstPicture;
    }
    if (!dpb->writeState) {
        dpb->largestPoc = dpb->previousPoc = kPocUnset;
        dpb->largestPocId = dpb->previousPocId = 0;
    }
    // The active SPS decides the window and the frame_num range.
    dpb->numRefFrames = static_cast<uint32_t>(std::max(sps->num_ref_frames, 0));
    dpb->maxFrameNumMask = static_cast<uint32_t>(sps->MaxFrameNum) - 1;
    if (Status s = DpbAdvanceWriteState(isIdr && !idrSecond, dpb, auxiliaryMode, isAuxiliary);
        s != Status::kOk) {
        return s;
    }
    DpbState* w = dpb->writeState;
    // References live only in the write state.
    for (DpbState& s : dpb->states) {
        if (&s == w || s.count == 0) continue;
        for (uint32_t i = 0; i < s.count; ++i) {
            Picture* p = s.pictures[i];
            if (!p) continue;
            p->usedForReference = 0;
            if (p->outputDone) {
                ReleasePicture(p);
                s.pictures[i] = nullptr;
            }
        }
        CompactState(&s);
    }
    if (!isIdr) (void)DpbHandleFrameNumGap(sh, sps, pool, dpb);
    w = dpb->writeState;

    // A second field shows its first field's planes: its record needs no storage of its own.
    const bool second = auxiliaryMode == 0 && sh->field_pic_flag &&
                        FirstFieldOf(static_cast<uint32_t>(sh->frame_num), sh->nal_ref_idc > 0,
                                     sh->bottom_field_flag != 0, nullptr, w->count, w->pictures);
    Picture* pic = second ? FindFreeSharedRecord(pool, 1) : FindFreePicture(pool, 1);
    if (!pic) return NoteRefusal(PictureRefusal::kNoFreePicture);
    *out = pic;
    if (Status s = DpbInsertPicture(pic, dpb); s != Status::kOk) {
        return Refused(s, PictureRefusal::kStoreFull);
    }

    const bool auxInAuxMode = (auxiliaryMode == 1 || auxiliaryMode == 3) && isAuxiliary;
    bool suppressed = false;
    if (!auxInAuxMode) {
        w->adaptiveMarking = static_cast<uint32_t>(sh->adaptive_ref_pic_marking_mode_flag != 0);
        if (w->adaptiveMarking) CopyMmco(sh, &w->mmco);
        if (Status s = DpbComputePoc(sps, sh, w); s != Status::kOk) {
            return Refused(s, PictureRefusal::kOrderCountType);
        }
        if (dpb->firstPoc == kPocUnset) {
            dpb->firstPoc = w->poc;
        } else {
            suppressed = dpb->startedAtNonIdr == 1 && dpb->firstPoc > w->poc && !intra;
        }
        if (isIdr) {
            dpb->largestPoc = dpb->previousPoc = kPocUnset;
        } else if (pictureId % 2 == 0) {
            if (w->poc > dpb->largestPoc) {
                dpb->previousPoc = dpb->largestPoc;
                dpb->previousPocId = dpb->largestPocId;
                dpb->largestPoc = w->poc;
                dpb->largestPocId = pictureId;
            } else {
                dpb->previousPoc = w->poc;
                dpb->previousPocId = pictureId;
            }
        }
    }
    const auto frameNum = static_cast<uint32_t>(sh->frame_num);
    if (frameNum < w->prevRefFrameNum) {
        for (uint32_t i = 0; i < w->count; ++i) {
            Picture* p = w->pictures[i];
            if (!p) return NoteRefusal(PictureRefusal::kStoreHole);
            p->frameNumWrap = static_cast<int32_t>(int64_t{p->frameNum} - sps->MaxFrameNum);
        }
    }
    const bool reference = sh->nal_ref_idc > 0;
    if (reference && !auxInAuxMode) w->prevRefFrameNum = dpb->lastRefFrameNum = frameNum;

    pic->poc = w->poc;
    pic->topPoc = w->topPoc;
    pic->bottomPoc = w->bottomPoc;
    pic->longTerm = static_cast<uint8_t>(sh->long_term_reference_flag != 0);
    pic->longTermIdx = pic->longTerm ? 0 : -1;
    pic->usedForReference = reference;
    pic->isIdr = isIdr;
    pic->outputSuppressed = suppressed;
    pic->outputDone = 0;
    pic->drawn = 0;
    pic->decoded = 0;
    pic->withheldIntra = 0;
    pic->concealedMbs = 0;
    pic->failedSlice = SliceFailurePlace{0, -1, -1, -1, 0, 0, 0};
    pic->markingDone = 0;
    pic->sliceType = static_cast<uint8_t>(sh->slice_type);
    pic->frameNumWrap = static_cast<int32_t>(frameNum);
    pic->frameNum = frameNum;
    SetCodingBytes(pic, sh);
    pic->fieldPartner = nullptr;
    pic->pictureId = pictureId;
    if (auxiliaryMode == 1 || auxiliaryMode == 3)
        pic->isAuxiliary = static_cast<uint8_t>(isAuxiliary);
    if (start.deferReady) pic->ready = 0;
    if (Status s =
            DpbSetUpPictureStructure(pic, sh->field_pic_flag != 0, sh->bottom_field_flag != 0,
                                     start, w->count, w->pictures, pool, dpb);
        s != Status::kOk) {
        return s;
    }
    if (isIdr) return Status::kOk;
    if (reference && !auxInAuxMode) {
        // Short-term references of the same frame_num cycle that this picture replaces leave
        // the reference store. One still waiting for output stays until it is output (how far
        // the host's output lags must not decide whether a decoded picture is shown).
        const uint32_t parity = pic->pictureBuffer.ownParity;
        for (uint32_t i = 0; i < w->count; ++i) {
            Picture* p = w->pictures[i];
            if (!p || p == pic || !IsShortTermRef(p)) continue;
            // Frames always (also in a field view), fields of the same parity.
            if (p->pictureBuffer.fieldBaseHeights && p->pictureBuffer.ownParity != parity) continue;
            if (p->frameNumWrap < pic->frameNumWrap) continue;
            UnmarkReference(p);
            // Byte by byte: the neighbouring decoded flag is written by a slot's worker.
            const auto due = [](const Picture* q) {
                return q && !LoadRelaxed(q->outputDone) && !LoadRelaxed(q->outputSuppressed) &&
                       !IsCompanion(q);
            };
            // A first field also holds the planes of its second.
            if (due(p) || (p->fieldPartner && p->fieldPartner != p && due(p->fieldPartner))) {
                continue;
            }
            p->outputDone = 1;
            // A field whose other field is still a reference stays stored with it, as when the
            // store drops what is done, and leaves with it: released alone, it would leave its
            // partner an unpaired field that a later field of this frame_num pairs with, or a
            // second field without its planes.
            if (PartnerIsReference(p)) continue;
            ReleasePicture(p);
            w->pictures[i] = nullptr;
        }
        CompactState(w);
    }
    if (Status s = InitRefPicLists(&dpb->refLists, static_cast<uint32_t>(sh->slice_type), pic, w,
                                   dpb->numRefFrames, dpb->maxFrameNumMask, nullptr);
        s != Status::kOk) {
        return Refused(s, PictureRefusal::kNoReferences);
    }
    if (intra) return Status::kOk;
    return Refused(DpbEnsureReferences(start, pic, pool, dpb), PictureRefusal::kNoReferences);
}

}  // namespace

Status DpbStartPicture(const PictureStart& start, PicturePool* pool, DecodedPictureBuffer* dpb,
                       Picture** out) {
    *out = nullptr;
    if (!dpb->startRequested) return Status::kOk;
    dpb->startRequested = 0;
    OptionalLock lock(dpb->mutex);
    return StartLocked(start, pool, dpb, out);
}

Status DpbSetUpPictureStructure(Picture* pic, uint32_t fieldPicFlag, uint32_t bottomFieldFlag,
                                const PictureStart& start, uint32_t count, Picture* const* pictures,
                                PicturePool* pool, DecodedPictureBuffer* dpb) {
    const SpsRecord* sps = start.sps;
    PictureBuffer& b = pic->pictureBuffer;
    const auto field = static_cast<uint8_t>(fieldPicFlag != 0);
    pic->fieldFlag = b.fieldView = b.fieldBaseHeights = field;
    b.companion = 0;
    pic->tag = pic->frameNum + (field ? kTagField : kTagFrame);
    b.bottomField = b.ownParity = static_cast<uint8_t>(bottomFieldFlag != 0);
    if (Status s = SetGeometry(&b, FrameHeight(sps) >> field, start.setupMode); s != Status::kOk) {
        return s;
    }
    b.pairedSecond = 0;
    if (field) {
        pic->fieldPartner = nullptr;
        Picture* first = FirstFieldOf(pic->frameNum, pic->usedForReference != 0, b.ownParity != 0,
                                      pic, count, pictures);
        if (first) {
            // A first field the host released undrawn (its sample showed it no picture) waits
            // again, as on a road that never released it: the second field is kept in its
            // storage, which must stay while the pair waits to be drawn.
            if (first->outputDone && !first->drawn) first->outputDone = 0;
            pic->fieldPartner = first;
            first->fieldPartner = pic;
            b.pairedSecond = 1;
            b.lumaOrigin = first->pictureBuffer.lumaOrigin;
            b.chromaOrigin = first->pictureBuffer.chromaOrigin;
        }
    } else if (!sps->frame_mbs_only_flag && pic->usedForReference) {
        MakeCompanion(pic, start, pool, dpb);
    }
    // A record taken as a second field whose first field left the store meanwhile (a full
    // store drops pictures) shows planes of its own.
    if (!b.pairedSecond && !pic->placeholder && !b.buffer) {
        if (Status s = AllocPlaneStorage(&b); s != Status::kOk) return s;
    }
    SetOutputGeometry(pic, start, field != 0, b.bottomField != 0);
    return Status::kOk;
}

Status DpbHandleFrameNumGap(const SliceHeader* sh, const SpsRecord* sps, PicturePool* pool,
                            DecodedPictureBuffer* dpb) {
    if (sh->nal_unit_type == 5) return Status::kOk;
    DpbState* w = dpb->writeState;
    if (!w || sps->MaxFrameNum <= 0) return Status::kGeneral;
    const auto maxFrameNum = static_cast<uint32_t>(sps->MaxFrameNum);
    const uint32_t prev = w->prevRefFrameNum;
    const auto frameNum = static_cast<uint32_t>(sh->frame_num);
    const bool next = frameNum == (prev + 1) % maxFrameNum;
    if (!sps->gaps_in_frame_num_value_allowed_flag) {
        if (IsISlice(sh->slice_type) && sh->nal_ref_idc > 0 && frameNum != prev && !next) {
            w->prevPocMsb = w->prevPocLsb = 0;
            (void)DpbComputePoc(sps, sh, w);
            dpb->startedAtNonIdr = 1;
            dpb->firstPoc = w->poc;
        }
        return Status::kOk;
    }
    // A repeated frame_num is no gap (H.264 clause 8.2.5.2): a second field, or a picture that
    // repeats the previous reference's number.
    if (dpb->startedAtNonIdr != 0 || next || frameNum == prev) return Status::kOk;
    uint32_t missing = (frameNum + maxFrameNum - prev - 1) % maxFrameNum;
    uint32_t u = (prev + 1) % maxFrameNum;
    // Only the last num_ref_frames invented frames survive the sliding window, so a huge gap
    // invents just those.
    const uint32_t keep = std::max<uint32_t>(dpb->numRefFrames, 1);
    if (missing > keep) {
        u = (u + missing - keep) % maxFrameNum;
        missing = keep;
    }
    auto* temp = static_cast<SliceHeader*>(MemCalloc(sizeof(SliceHeader)));
    if (!temp) return Status::kNoMemory;
    temp->nal_ref_idc = 1;
    temp->nal_unit_type = 0;
    const uint32_t fieldPic = sh->field_pic_flag != 0;
    Status result = Status::kOk;
    for (uint32_t k = 0; k < missing && result == Status::kOk; ++k, u = (u + 1) % maxFrameNum) {
        temp->frame_num = static_cast<int32_t>(u);
        Picture* first = nullptr;
        result = InventRecord(sps, temp, fieldPic, 0, nullptr, pool, dpb, &first);
        if (result == Status::kOk && fieldPic) {
            Picture* second = nullptr;
            result = InventRecord(sps, temp, 1, 1, first, pool, dpb, &second);
        }
    }
    MemFree(temp);
    return result;
}

Status DpbEnsureReferences(const PictureStart& start, Picture* current, PicturePool* pool,
                           DecodedPictureBuffer* dpb) {
    const SliceHeader* sh = start.sh;
    RefListBlock* b = &dpb->refLists;
    DpbState* w = dpb->writeState;
    if (!w) return Status::kGeneral;
    if (b->size0 == 0) {
        Picture* sub = FindFreePicture(pool, 1);
        if (!sub) return Status::kNoMemory;
        sub->pictureId = 0xFFFFFFFFu;
        sub->substitute = 1;
        if (Status s = DpbInsertPicture(sub, dpb); s != Status::kOk) return s;
        const uint32_t id = current ? current->pictureId : 0;
        sub->pictureId = id < 2 ? 1 : id - 1;
        sub->longTermIdx = -1;
        sub->sliceType = kSliceI;
        sub->poc = sub->topPoc = sub->bottomPoc = 0;
        sub->longTerm = 0;
        sub->usedForReference = 1;
        sub->isIdr = 0;
        sub->outputSuppressed = 0;
        sub->outputDone = 1;
        sub->decoded = 1;
        sub->frameNumWrap = 0;
        sub->frameNum = 0;
        SetCodingBytes(sub, sh);
        sub->fieldPartner = nullptr;
        sub->ready = 1;
        if (Status s = DpbSetUpPictureStructure(sub, 0, 0, start, w->count, nullptr, pool, dpb);
            s != Status::kOk) {
            return s;
        }
        // Its companion is as complete as the grey frame and never waits for output.
        if (Picture* c = sub->fieldPartner) {
            c->decoded = c->outputDone = c->ready = c->substitute = 1;
            c->poc = c->bottomPoc = 0;
        }
        MakeUndecodedReference(sub);
        if (Picture* c = sub->fieldPartner) RowProgressReset(&c->rowProgress, kRowsComplete);
        if (Status s = InitRefPicLists(b, static_cast<uint32_t>(sh->slice_type), current, w,
                                       dpb->numRefFrames, dpb->maxFrameNumMask, nullptr);
            s != Status::kOk) {
            return s;
        }
        if (b->size0 == 0) return Status::kGeneral;
    }
    if (!b->list0[0]) return Status::kBadData;
    FillUnusedEntries(b);
    return Status::kOk;
}

}  // namespace zx
