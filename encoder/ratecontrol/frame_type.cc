/*
 * Turns each picture's display number, key request, scene cut and motion measure into a numeric
 * type code, then expands that code into the picture's coding fields. FrameTypeState is the memory
 * between pictures: distances run from lastIdrFrame and lastIntraFrame, while nonRefCount or
 * groupPos tells how far the current run or group has come. A decision changes that state, so
 * pictures have to be decided once and in order. DecideFrameTypes passes sp 0 and 1 to the
 * multipass decision; otherwise the single-pass route refreshes the intervals, decides a code and
 * applies it with SetPictureTypeCode.
 */
#include "encoder/ratecontrol/frame_type.h"

#include "base/dpb.h"
#include "base/memory.h"
#include "encoder/ratecontrol/immediate_type.h"
#include "encoder/ratecontrol/rate_control.h"

namespace zx {

namespace {

// clang-format off
constexpr uint8_t kLaterReferences[19] = {0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 2, 2, 4, 4, 0, 0, 0};
// clang-format on

// An interval of 0 is never reached (it can only come from seconds that truncate to 0).
bool AtInterval(uint32_t distance, uint32_t interval) {
    return interval != 0 && distance % interval == 0;
}

// Truncates to whole frames and doubles for field coding, where distances count fields: 2 s at 30
// frames/s gives 60, or 120 with fields. The negated test sends NaN as well as zero and negative
// products to 0, and both clamps saturate at all ones, because an out-of-range float conversion is
// undefined and the doubling would wrap.
uint32_t IntervalFromSeconds(float seconds, float frameRate, bool field) {
    const float v = seconds * frameRate;
    uint32_t frames = !(v > 0.0f) ? 0 : v >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    if (field) frames = frames > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * frames;
    return frames;
}

// Either value means that no frame count was given, so the interval in seconds may take over.
bool Unset(int32_t interval) { return interval == 0 || interval == kNoKeyInterval; }

// Acts only on display number 0, before any distance has been measured, when the picture's own
// rate differs from the configured one. Intervals given in frames stay as they are; only those
// derived from seconds are computed again.
void RefreshFrameRate(FrameTypeState* st, const EncoderParams* params, const Picture* x) {
    if (EncoderDisplayNumber(x) != 0 || x->enc.frameRate == params->frameRate) return;
    const bool field = params->fieldCoding != 0;
    if (params->keyFrameInterval == 0)
        st->keyInterval =
            IntervalFromSeconds(params->keyFrameIntervalSeconds, x->enc.frameRate, field);
    // With a zero rate or zero seconds the product would be 0 and switch the period off, so the
    // value from FrameTypeStateInit is kept.
    if (params->syncFrameInterval == 0 && x->enc.frameRate != 0.0f &&
        params->syncFrameIntervalSeconds != 0.0f)
        st->intraPeriod =
            IntervalFromSeconds(params->syncFrameIntervalSeconds, x->enc.frameRate, field);
}

// The key point and intra tests shared by both decisions; -1 when neither applies. The second
// field of a frame is never an IDR picture: an IDR picture empties the reference store and its
// own idr_pic_id makes it a picture apart, so the second field of a key frame is an I field
// that is a reference, of the same frame_num, paired with the IDR first field.
int32_t KeyOrIntraCode(const FrameTypeState* st, uint32_t f, uint8_t keyRequest, uint8_t cut,
                       uint32_t d, uint32_t di, uint8_t secondField) {
    // A key point directly behind an IDR picture (d == 1) becomes code 2 unless keys are wanted at
    // every picture: with the last IDR at 0 and an interval of 30, a cut at 1 gives 2, while
    // picture 30 gives 0.
    if (f == 0 || keyRequest || AtInterval(d, st->keyInterval) || cut)
        return (d == 1 && st->keyInterval != 1) || (secondField && f != 0) ? 2 : 0;
    // Tested after the key point, so where both intervals fall together the key wins: with 60 and
    // 20, pictures 20 and 40 get code 2 and picture 60 gets code 0.
    if (AtInterval(di, st->intraPeriod)) return 2;
    return -1;
}

}  // namespace

// Codes 12 and 13 need two later references, 14 and 15 four; codes beyond the table need none.
uint32_t LaterReferencesNeeded(uint32_t code) { return code < 19 ? kLaterReferences[code] : 0; }

// Fields not assigned here, such as nonRefCount, pairCode and dpReferenceRequest, keep what st
// already held. An early return leaves the intervals and group fields unset and the allocations
// made so far in st.
int32_t FrameTypeStateInit(FrameTypeState* st, const EncoderParams* params) {
    if (params->adaptiveFrameTypes == 1) {
        st->immediateRecords =
            static_cast<MbAnalysisRecords*>(MemCalloc(sizeof(MbAnalysisRecords)));
        if (!st->immediateRecords) return 1;
        const auto w = static_cast<uint32_t>(static_cast<uint16_t>(params->width));
        const auto h = static_cast<uint32_t>(static_cast<uint16_t>(params->codedHeight));
        if (AllocMbAnalysisRecords(st->immediateRecords, w, h) != Status::kOk)
            return ToInt(Status::kNoMemory);
        // Two bytes per macroblock plus one spare entry.
        st->motionTable = static_cast<uint16_t*>(MemCalloc(2 * st->immediateRecords->mbCount + 2));
        if (!st->motionTable) return ToInt(Status::kNoMemory);
        st->runLength = 0;
        st->keyState = 6;
        st->intraState = 7;
    }
    st->nonRefRun = params->bFieldPictures;
    st->lastIdrFrame = st->lastIntraFrame = 0;
    st->layers = params->hierarchyLevels != 0 ? params->hierarchyLevels
                 : params->bFrames > 0        ? 2
                                              : 1;
    st->groupPos = 0;
    // Each layer doubles the group: 4 layers give 8 pictures, and a single layer gives 1, which
    // makes every group position its own end.
    st->groupSize = static_cast<uint8_t>(1u << (st->layers - 1));
    const bool field = params->fieldCoding != 0;
    st->keyInterval = static_cast<uint32_t>(params->keyFrameInterval);
    if (Unset(params->keyFrameInterval) && params->keyFrameIntervalSeconds != -1.0f)
        st->keyInterval =
            IntervalFromSeconds(params->keyFrameIntervalSeconds, params->frameRate, field);
    st->intraPeriod = static_cast<uint32_t>(params->syncFrameInterval);
    if (Unset(params->syncFrameInterval) && params->syncFrameIntervalSeconds != -1.0f)
        st->intraPeriod =
            IntervalFromSeconds(params->syncFrameIntervalSeconds, params->frameRate, field);
    return 0;
}

void FrameTypeStateFree(FrameTypeState* st) {
    MemFree(st->motionTable);
    st->motionTable = nullptr;
    if (st->immediateRecords) {
        FreeMbAnalysisRecords(st->immediateRecords);
        MemFree(st->immediateRecords);
        st->immediateRecords = nullptr;
    }
}

// Overwrites the type fields from one descriptor, so a second call replaces an earlier decision.
// The single-pass route relies on this when it changes the picture before a requested key to code
// 4.
void SetPictureTypeCode(Picture* picture, uint32_t code, uint32_t layer, uint32_t layerCount) {
    PictureCodingDescriptor d{};
    SetPictureCodingDescriptor(&d, static_cast<int32_t>(code), static_cast<uint8_t>(layer),
                               static_cast<uint8_t>(layerCount));
    picture->sliceType = static_cast<uint8_t>(d.sliceType);
    picture->isIdr = d.isIdr;
    picture->coding4 = d.isSync;
    picture->usedForReference = d.isReference;
    picture->coding5 = d.lookaheadMark;
    picture->coding6 = static_cast<uint8_t>(d.typeCode);
    picture->coding7 = d.isCode16or17;
    picture->coding8 = d.packedCounts;
    picture->coding1 = d.zero0;
    picture->coding2 = d.byteFF;
    picture->coding3 = d.zero1;
    picture->longTerm = 0;
    SetEncoderRefsToWait(picture, LaterReferencesNeeded(code));
}

uint32_t DecideFlatPictureType(FrameTypeState* st, uint32_t f, uint8_t keyRequest, uint8_t cut,
                               uint8_t fieldFlag, uint8_t nonRefChoice, uint32_t* distanceOut,
                               uint32_t* layerOut, uint8_t secondField) {
    uint32_t d = f - st->lastIdrFrame;
    const uint32_t di = f - st->lastIntraFrame;
    int32_t code = KeyOrIntraCode(st, f, keyRequest, cut, d, di, secondField);
    if (code < 0) {
        const uint32_t c = st->nonRefRun;
        // In field coding this gives both fields of every second frame code 4. With nonRefRun 2,
        // nonRefChoice 1 and no key or intra point, distances 0 to 5 get 0, 4, 6, 6, 4, 4.
        if (fieldFlag && c > 0 && d % 4 <= 1)
            code = 4;
        else if (st->nonRefCount == c || st->dpReferenceRequest == 4)
            code = 4;
        else
            code = nonRefChoice ? 6 : 11;
    }
    // Code 0 restarts both distances, code 2 only the intra distance, so intra pictures do not
    // postpone the next key point.
    switch (code) {
        case 0:
        case 1:
        case 18:
            st->nonRefCount = 0;
            st->lastIdrFrame = st->lastIntraFrame = f;
            d = 0;
            st->keyState = 6;
            st->intraState = 7;
            break;
        case 2:
        case 16:
            st->nonRefCount = 0;
            st->lastIntraFrame = f;
            st->intraState = 7;
            break;
        case 3:
        case 17:
            ++st->nonRefCount;
            st->lastIntraFrame = f;
            st->intraState = 7;
            break;
        case 4:
        case 5:
        case 8:
        case 9:
            st->nonRefCount = 0;
            break;
        case 6:
        case 7:
        case 10:
        case 11:
            ++st->nonRefCount;
            break;
        default:
            break;
    }
    *distanceOut = d;
    *layerOut = InReferenceCodeSet(static_cast<uint32_t>(code)) ? 0 : 1;
    return static_cast<uint32_t>(code);
}

uint32_t DecideLayeredPictureType(FrameTypeState* st, uint32_t f, uint8_t keyRequest, uint8_t cut,
                                  uint8_t nonRefChoice, uint32_t motion, uint32_t nextMotion,
                                  uint32_t* distanceOut, uint32_t* layerOut, uint8_t secondField) {
    uint32_t d = f - st->lastIdrFrame;
    const uint32_t di = f - st->lastIntraFrame;
    int32_t code = KeyOrIntraCode(st, f, keyRequest, cut, d, di, secondField);
    uint32_t layer = 0;
    const uint32_t layers = st->layers;
    if (code < 0 && secondField) {
        // The second field of a key or intra frame is a P field predicted from the first.
        const uint8_t c = st->pairCode;
        // After any other first field the second repeats its code and layer. Returning before the
        // switch leaves groupPos alone, so a frame advances the group by one position, not two.
        const bool intra = c == 0 || c == 1 || c == 2 || c == 16 || c == 18;
        *distanceOut = d;
        *layerOut = intra ? 0 : st->pairLayer;
        return intra ? 4 : c;
    }
    if (code < 0) {
        const uint32_t p = st->groupPos;
        // Testing the group's end first keeps the layer subtractions below from reaching 0 or
        // wrapping. With 4 layers and nonRefChoice 1, positions 0 to 7 get codes 6, 9, 6, 12, 6,
        // 9, 6, 4 and layers 3, 2, 3, 1, 3, 2, 3, 0.
        if (p == static_cast<uint32_t>(st->groupSize) - 1 || st->dpReferenceRequest == 4) {
            code = 4;
        } else if (p % 2 == 0) {
            code = nonRefChoice == 0 ? 11 : nonRefChoice == 1 ? 6 : nonRefChoice == 2 ? 7 : 0;
            layer = layers - 1;
        } else if (p % 4 == 1) {
            code = 9;
            layer = layers - 2;
        } else if (p % 8 == 3) {
            code = 12;
            layer = layers - 3;
        } else if (p % 16 == 7) {
            code = 14;
            layer = layers - 4;
        } else {
            code = 0;
        }
        // With two layers, a picture whose successor has less than half its motion gets code 4:
        // 1000 against 499 does, against 500 does not. The bound keeps the doubling within 32 bits
        // and rules out the all-ones value that stands for no following picture.
        if (layers == 2 && code == 6 && nextMotion < 0x0FFFFFFF && 2 * nextMotion < motion)
            code = 4;
    }
    // Codes 0, 2 and 4 set groupPos to 0, so a key or intra point in mid-group cuts the group
    // short and the next picture opens a new one.
    switch (code) {
        case 0:
        case 1:
        case 18:
            st->keyState = 6;
            st->nonRefCount = 0;
            st->lastIdrFrame = st->lastIntraFrame = f;
            st->intraState = 7;
            st->groupPos = 0;
            d = 0;
            break;
        case 2:
        case 16:
            st->intraState = 7;
            st->nonRefCount = 0;
            st->lastIntraFrame = f;
            st->groupPos = 0;
            break;
        case 3:
        case 17:
            ++st->nonRefCount;
            st->lastIntraFrame = f;
            st->intraState = 7;
            ++st->groupPos;
            break;
        case 4:
        case 5:
            st->nonRefCount = 0;
            st->groupPos = 0;
            break;
        case 6:
        case 7:
        case 10:
        case 11:
        case 13:
        case 15:
            ++st->nonRefCount;
            ++st->groupPos;
            break;
        case 8:
        case 9:
        case 12:
        case 14:
            st->nonRefCount = 0;
            ++st->groupPos;
            break;
        default:
            break;
    }
    // Kept for the second field of this frame, which takes its code and layer from here.
    st->pairCode = static_cast<uint8_t>(code);
    st->pairLayer = static_cast<uint8_t>(layer);
    *distanceOut = d;
    *layerOut = layer;
    return static_cast<uint32_t>(code);
}

// DecidePictureTypeOf does not refresh the intervals itself, so this has to come before it for the
// first picture.
void RefreshPictureFrameRate(FrameTypeState* st, const EncoderParams* params, const Picture* x) {
    RefreshFrameRate(st, params, x);
}

// The choice follows hierarchyLevels, not st->layers: B frames without a hierarchy give two layers
// but still use the flat decision. Scene cuts count only while sceneCutKeyFrames is positive.
uint32_t DecidePictureTypeOf(FrameTypeState* st, const EncoderParams* params, const Picture* p0,
                             const Picture* pf, uint32_t* distance, uint32_t* layer) {
    const uint32_t f = EncoderDisplayNumber(p0);
    const uint8_t cut = params->sceneCutKeyFrames > 0 ? static_cast<uint8_t>(p0->enc.sceneCut) : 0;
    if (params->hierarchyLevels == 0)
        return DecideFlatPictureType(st, f, p0->enc.keyRequest, cut, p0->fieldFlag,
                                     params->reduceRefFrames, distance, layer,
                                     p0->fieldFlag && p0->pictureBuffer.pairedSecond ? 1 : 0);
    return DecideLayeredPictureType(st, f, p0->enc.keyRequest, cut, params->reduceRefFrames,
                                    p0->enc.lookaheadMotion,
                                    pf ? pf->enc.lookaheadMotion : 0xFFFFFFFFu, distance, layer,
                                    p0->fieldFlag && p0->pictureBuffer.pairedSecond ? 1 : 0);
}

// For sp 0 the answer comes from the planned type at the picture's display number; otherwise from
// the flag that SetPictureTypeCode stored.
bool IsReferencePicture(const FrameTypeState*, const RateControlContext* rc, const Picture* picture,
                        int8_t sp) {
    if (sp == 0) {
        const uint32_t f = EncoderDisplayNumber(picture);
        // A frame beyond the model's tables has no planned type.
        if (!rc || f >= rc->model.capacity || !rc->model.plannedFrameType) return false;
        return InReferenceCodeSet(rc->model.plannedFrameType[f]);
    }
    return picture->usedForReference != 0;
}

void DecideFrameTypes(FrameTypeState* st, const EncoderParams* params, RateControlContext* rc,
                      PictureCodingDescriptor* scratch, Picture* pp, Picture* p0, Picture* pf,
                      Picture* pn, Picture* pc, int8_t sp) {
    if (sp == 0 || sp == 1)
        DecideFrameTypesMultipass(st, params, rc, pp, p0, pf, pn, pc, sp);
    else
        DecideFrameTypesSinglePass(st, params, scratch, pp, p0, pf, pn, pc);
}

// Mode 0 decides p0 and may change pp before it; mode 1 decides pc from the immediate records and
// may change pn.
void DecideFrameTypesSinglePass(FrameTypeState* st, const EncoderParams* params,
                                PictureCodingDescriptor*, Picture* pp, Picture* p0, Picture* pf,
                                Picture* pn, Picture* pc) {
    const uint8_t mode = params->adaptiveFrameTypes;
    if (p0) {
        RefreshFrameRate(st, params, p0);
        if (mode == 0) {
            const uint32_t f = EncoderDisplayNumber(p0);
            // The non-reference picture before a requested key becomes code 4, which needs no
            // later reference. The run and group counters need no correction, since the key's own
            // decision resets them.
            if (p0->enc.keyRequest && f > 0 && pp && pp->usedForReference == 0) {
                SetPictureTypeCode(pp, 4, PictureLayer(pp), st->layers);
                st->runLength = 1;
            }
            uint32_t distance = 0, layer = 0;
            const uint32_t code = DecidePictureTypeOf(st, params, p0, pf, &distance, &layer);
            p0->enc.idrDistance = distance;
            SetPictureTypeCode(p0, code, layer, st->layers);
        }
    }
    if (pc) {
        RefreshFrameRate(st, params, pc);
        if (mode == 1) {
            const uint32_t f = EncoderDisplayNumber(pc);
            if (pc->enc.keyRequest && f > 0 && pn && pn->usedForReference == 0) {
                SetPictureTypeCode(pn, 4, PictureLayer(pn), st->layers);
                st->runLength = 1;
            }
            const uint8_t cut = f > 0 ? static_cast<uint8_t>(pc->enc.sceneCut) : 0;
            uint32_t layer = 0;
            const auto code = static_cast<uint32_t>(DecideImmediatePictureType(
                st, params, f, st->immediateRecords, pc->enc.correlation, cut, pc->enc.keyRequest,
                &layer, pc->fieldFlag && pc->pictureBuffer.pairedSecond ? 1 : 0));
            // The immediate route keeps the IDR distance here: with the last IDR at 48, picture 50
            // gets 2. The decision above runs first and so still sees the previous lastIdrFrame.
            if (code == 0 || code == 1) {
                pc->enc.idrDistance = 0;
                st->lastIdrFrame = f;
            } else {
                pc->enc.idrDistance = f - st->lastIdrFrame;
            }
            SetPictureTypeCode(pc, code, layer, st->layers);
        }
    }
}

}  // namespace zx
