// One source picture through the library: import into a free picture of the encoder's pool,
// the lookahead, the per-frame driver, and the coded picture's NAL units laid into the caller's
// buffer in its framing, behind the SEI messages that are due.
#include <cstring>

#include "base/dpb.h"
#include "base/memory.h"
#include "base/picture_import.h"
#include "bitstream/bit_writer.h"
#include "bitstream/sei.h"
#include "encoder/drivers.h"
#include "encoder/encoder_lib.h"
#include "encoder/param_set_writers.h"
#include "encoder/ratecontrol/hrd_signalling.h"
#include "encoder/ratecontrol/lookahead.h"

namespace zx {

namespace {

inline constexpr uint32_t kSeiBufferBytes = 1024;
inline constexpr uint32_t kPrivateSeiMaxBytes = 32;

bool FramingWritten(uint32_t framing) {
    return framing == kFramingAnnexB || framing == kFramingBoxed ||
           (framing >= kFramingLength1 && framing <= kFramingLength4);
}

uint32_t PrefixBytes(uint32_t framing) {
    return framing == kFramingLength1 ? 1 : framing == kFramingLength2 ? 2 : 4;
}

// The caller's buffer, with the room left in it: nothing is written past its capacity.
struct OutputCursor {
    uint8_t* base;
    uint32_t capacity;
    uint32_t used;

    bool Fits(uint64_t n) const { return used + n <= capacity; }
};

Status PutNal(OutputCursor* c, const uint8_t* nal, uint32_t length, uint32_t framing) {
    return PutFramedNal(nal, length, framing, c->base, c->capacity, &c->used);
}

// An alpha picture is coded as an I picture used for reference, whatever type the lookahead
// gave it: the auxiliary pictures of a stream are decoded without inter prediction.
void ForceAuxiliaryIntra(Picture* pic) {
    pic->sliceType = 7;
    pic->usedForReference = 1;
}

// Whether the source fits the encoder's pictures as the chosen importer reads it.
bool SourceFits(const SourcePictureDesc* src, const PictureBuffer& b, uint8_t alpha) {
    if (!src->base) return false;
    if (alpha) return true;  // the luma importer clips to the aligned area
    const uint32_t w = src->planarRows ? src->width : src->alignedWidth;
    const uint32_t rows = src->planarRows ? src->height : src->alignedHeight;
    if (w > b.alignedWidth || rows > b.alignedHeight) return false;
    if (src->clearChroma &&
        (src->alignedWidth > b.alignedWidth || src->alignedHeight > b.alignedHeight))
        return false;
    return true;
}

void ImportSamples(const SourcePictureDesc* src, PictureBuffer* b, uint8_t alpha) {
    if (!alpha) {
        if (src->planarRows)
            ImportPictureRows(b, src->base, src->rowBytes, src->height, src->width);
        else
            ImportPictureRowPairs(b, src->base, src->rowBytes, src->alignedHeight,
                                  src->alignedWidth);
        FillPictureBorders(b);
    } else {
        const SourcePlaneDesc plane{src->base, src->rowBytes, src->width, src->height};
        ImportLumaPlane(b, &plane, b->lumaStride);
    }
    if (src->clearChroma) {
        const uint32_t rows = src->alignedHeight / 2;
        const uint32_t bytes =
            src->alignedWidth < b->chromaStride ? src->alignedWidth : b->chromaStride;
        for (uint32_t r = 0; r < rows && r < b->chromaAlignedHeight; ++r)
            std::memset(b->chromaOrigin + static_cast<size_t>(r) * b->chromaStride, 128, bytes);
    }
}

// The frame rate of a source picture from its timing, or the frame info's when it has none.
float SourceFrameRate(const SourcePictureDesc* src, float current) {
    if (src->duration > 0)
        return static_cast<float>(static_cast<double>(src->timeScale) / src->duration);
    if (src->frameNumber != 0 && src->displayTime != 0)
        return static_cast<float>(static_cast<double>(src->timeScale) * src->frameNumber /
                                  src->displayTime);
    return current;
}

Status CopyFrameOption(MbAddressList* list, uint32_t count, const uint16_t* values,
                       uint32_t* hits) {
    if (!list->enabled) return Status::kOk;
    if (count > kFrameOptionMax) {
        list->count = 0;
        return Status::kBadData;
    }
    list->count = count;
    for (uint32_t i = 0; i < count; ++i) {
        list->addresses[i] = values[i];
        if (hits) hits[i] = 0;
    }
    return Status::kOk;
}

Status SubmitSource(EncoderHandle* h, FrameInfo* info, const SourcePictureDesc* src, Picture** list,
                    uint32_t capacity, uint32_t* count, uint8_t* cutFlag, uint8_t alpha) {
    EncoderContext* ctx = h->encoder;
    RateControlContext* rc = h->rateControl;
    EncoderParams& p = h->params;
    const bool skipSamples = rc && p.skipMarkedFrames && rc->frames.table &&
                             src->frameNumber < rc->frames.frameCount &&
                             rc->frames.table[src->frameNumber].keep;
    // A picture taken here and not submitted goes back to the pool at its next scan.
    Picture* pic = FindFreePicture(&ctx->picturePool, 0);
    if (!pic) return Status::kNoFreePicture;
    PictureBuffer& b = pic->pictureBuffer;
    pic->fieldFlag = src->fieldPicture;
    b.fieldView = src->fieldPicture;
    b.fieldBaseHeights = src->fieldPicture;
    b.bottomField = src->fieldPicture ? src->fieldBytes : 0;
    b.ownParity = src->fieldPicture ? src->fieldBytes : 0;
    b.pairedSecond = src->fieldPicture ? src->secondField : 0;
    if (info) {
        const float rate = SourceFrameRate(src, info->frameRate);
        info->frameRate = rate;
        if (p.measuredFrameRate > p.maxFrameRate && src->frameNumber > 0)
            p.maxFrameRate = p.measuredFrameRate;
        p.measuredFrameRate = rate;
    }
    if (!skipSamples) {
        if (!alpha && src->pixelFormat != kPixelFormat2vuy) return Status::kGeneral;
        if (!SourceFits(src, b, alpha)) return Status::kParam;
        ImportSamples(src, &b, alpha);
        if (info) {
            pic->enc.averageBitRate = info->averageBitRate;
            pic->enc.frameRate = info->frameRate;
        }
    }
    pic->enc.forcedCut[0] = src->forcedCut;
    pic->enc.forcedCut[1] = src->forcedCut;
    pic->enc.referenceRequest = src->forcedCut;
    pic->enc.sourceFlag = p.sourcePictureFlag;
    SetEncoderDisplayNumber(pic, src->frameNumber);
    pic->enc.duration = static_cast<uint32_t>(src->duration);
    pic->enc.displayTime = static_cast<uint32_t>(src->displayTime);
    const uint8_t flags = info ? static_cast<uint8_t>(info->pictureFlags) : 0;
    pic->enc.frameFlags = flags;
    pic->enc.keyRequest = flags;
    // The lookahead types a picture when it leaves the decision slot, which may be calls later:
    // the alpha picture's forced type is kept on the picture and applied again on release.
    pic->enc.auxiliaryIntra = alpha && src->clearChroma ? 1 : 0;
    if (Status s = LookaheadSubmitFrame(h->lookahead, rc, &p, pic, list, capacity, count);
        s != Status::kOk)
        return s;
    if (pic->enc.auxiliaryIntra) ForceAuxiliaryIntra(pic);
    if (!alpha && pic->isIdr && cutFlag) *cutFlag = 1;
    return Status::kOk;
}

// The SEI messages that lead an access unit of a stream that states its buffer: the
// buffering period of a key picture, then the picture timing.
Status PutTimingSei(EncoderHandle* h, OutputCursor* c, uint32_t framing, bool key,
                    uint32_t displayIndex) {
    EncoderContext* ctx = h->encoder;
    if (framing == kFramingBoxed) return Status::kGeneral;
    uint8_t nal[kSeiBufferBytes];
    if (key) {
        int32_t delay = 0, offset = 0;
        HrdBufferingPeriodDelays(&ctx->hrd, ctx->activeCpb, &delay, &offset);
        uint32_t length = 0;
        if (Status s = WriteBufferingPeriodNal(ctx, nal, &length, delay, offset); s != Status::kOk)
            return s;
        if (Status s = PutNal(c, nal, length, framing); s != Status::kOk) return s;
    }
    const uint32_t length = WritePicTimingNal(&ctx->hrd, displayIndex, nal);
    return PutNal(c, nal, length, framing);
}

// Filler after the picture when a constant-rate buffer would otherwise overflow before the next
// removal.
Status PutFiller(EncoderHandle* h, OutputCursor* c, uint32_t framing) {
    EncoderContext* ctx = h->encoder;
    const uint32_t bits =
        HrdFillerBits(ctx->activeCpb, c->used * 8 + ctx->hrd.inBandBits, ctx->hrd.frameTicks);
    if (bits == 0) return Status::kOk;
    const uint32_t prefix = PrefixBytes(framing);
    const uint32_t bytes = (bits + 7) / 8;
    // Units of at most 4096 bytes, fewer behind a one-byte length.
    const uint32_t most = framing == kFramingLength1 ? 0xFF : 4096;
    uint8_t nal[4096];
    for (uint32_t added = 0; added < bytes;) {
        uint32_t n = bytes - added > prefix + 2 ? bytes - added - prefix : 2;
        if (n > most) n = most;
        WriteFillerNal(nal, n);
        if (Status s = PutNal(c, nal, n, framing); s != Status::kOk) return s;
        added += prefix + n;
    }
    return Status::kOk;
}

// The coded picture's units after the SEI messages.
Status PutPicture(EncoderHandle* h, OutputCursor* c, uint32_t framing) {
    EncoderContext* ctx = h->encoder;
    const NalUnitList& nals = h->output.nals;
    if (h->params.privateSeiAlways || ctx->privateSeiFlagA || ctx->privateSeiFlagB) {
        if (!c->Fits(kPrivateSeiMaxBytes)) return Status::kGeneral;
        c->used +=
            WritePrivateSei(c->base + c->used, framing, ctx->privateSeiFlagA, ctx->privateSeiFlagB);
    }
    const auto units = static_cast<uint32_t>(nals.count > 0 ? nals.count : 0);
    if (ctx->subPictureMode && ctx->usageKind == 1 && ctx->subPictureCount) {
        const uint32_t k = ctx->sliceCount / ctx->subPictureCount;
        for (uint32_t i = 0; i < ctx->sliceCount && i < units; ++i)
            ctx->subPictureBytes[i < k ? 0 : 1] += static_cast<uint32_t>(nals.lengths[i]);
    }
    return PutFramedNals(&nals, framing, c->base, c->capacity, &c->used);
}

// A frame this pass does not code: the result the pass that coded it reported (its size and
// frame rate feed the buffer model and the rate-control model as the stream carries them), its
// planned QP, and the last QPs of its type.
void TakeStoredFrame(EncoderHandle* h, FrameCodingResult* result) {
    EncoderContext* ctx = h->encoder;
    const RateControlContext* rc = h->rateControl;
    const RateControlModel& m = rc->model;
    const uint32_t frame = h->output.result.frameNumber;
    const bool stored = m.storedResults && frame < m.capacity;
    FrameCodingResult r = stored ? m.storedResults[frame] : FrameCodingResult{};
    r.frameNumber = frame;
    const RateFrameRecord& f = rc->frames;
    const int32_t qp = f.table && frame < f.frameCount ? f.table[frame].qp : f.defaultQp;
    const uint32_t t = m.plannedFrameType && frame < m.capacity ? m.plannedFrameType[frame] : 0xFFu;
    const auto outside = [](int32_t q) { return q < 0 || q > 51; };
    if (t >= 8 && t <= 11) {
        ctx->lastQpB = qp;
    } else if (t >= 4 && t <= 7) {
        ctx->lastQpP = qp;
        if (outside(ctx->lastQpB)) ctx->lastQpB = qp;
    } else if (t <= 3 || t == 16 || t == 17) {
        if (outside(ctx->lastQpP)) ctx->lastQpP = qp;
    }
    h->output.result = r;
    h->output.nals.sampleSize = r.bits / 8;
    if (result) {
        *result = r;
        result->qp = stored ? r.qp : static_cast<int8_t>(qp);
    }
}

Status EncodeBody(EncoderHandle* h, FrameInfo* info, const SourcePictureDesc* src, uint32_t framing,
                  uint32_t* outSize, uint8_t* out, uint32_t* resultSize, FrameCodingResult* result,
                  uint8_t* fromStore, uint8_t* cutFlag, uint8_t alpha, Picture** list,
                  uint32_t capacity) {
    EncoderContext* ctx = h->encoder;
    RateControlContext* rc = h->rateControl;
    EncoderParams& p = h->params;
    uint32_t count = 0;
    if (!src) {
        if (h->lookahead)
            (void)LookaheadSubmitFrame(h->lookahead, rc, &p, nullptr, list, capacity, &count);
    } else if (Status s = SubmitSource(h, info, src, list, capacity, &count, cutFlag, alpha);
               s != Status::kOk) {
        return s;
    }
    if (count > capacity) return Status::kGeneral;
    for (uint32_t i = 0; i < count; ++i) {
        Picture* pic = list[i];
        if (pic && alpha && pic->enc.auxiliaryIntra) ForceAuxiliaryIntra(pic);
        if (pic && pic->fieldFlag && pic->pictureBuffer.pairedSecond && !alpha && i > 0 &&
            list[i - 1]) {
            pic->fieldPartner = list[i - 1];
            list[i - 1]->fieldPartner = pic;
        }
        if (Status s = CommitEncodedPicture(ctx, pic); s != Status::kOk) return s;
    }
    if (info) {
        if (Status s = CopyFrameOption(&ctx->fmbsList, info->fmbsCount, info->fmbsList, nullptr);
            s != Status::kOk)
            return s;
        if (Status s = CopyFrameOption(&ctx->fmssList, info->fmssCount, info->fmssList, nullptr);
            s != Status::kOk)
            return s;
        if (Status s =
                CopyFrameOption(&ctx->fmdsList, info->fmdsCount, info->fmdsList, ctx->fmdsHit);
            s != Status::kOk)
            return s;
    }
    ctx->frameBitsFactor = info ? info->lfsz : 0;
    uint32_t state = kFrameNothing;
    if (Status s = EncodeFrame(ctx, rc ? &rc->frames : nullptr, &h->output,
                               static_cast<uint32_t>(RateControlIsSinglePass(rc)),
                               info ? info->encodeFlags : 0, p.analysisOnly,
                               static_cast<uint32_t>(static_cast<int8_t>(p.skipMarkedFrames)),
                               &state, alpha);
        s != Status::kOk)
        return s;
    if (fromStore) *fromStore = 0;
    if (state == kFrameNothing) {
        *outSize = 0;
        *resultSize = 0;
        return Status::kOk;
    }
    uint32_t streamBits = 0;
    if (state == kFrameCoded) {
        if (rc && rc->model.storedResults && h->output.result.frameNumber < rc->model.capacity)
            rc->model.storedResults[h->output.result.frameNumber] = h->output.result;
        *result = h->output.result;
        *resultSize = sizeof(FrameCodingResult);
        if (h->output.coded) {
            *outSize = 0;
            if (Status s =
                    PutCodedPicture(h, framing, out, h->frameBufferCapacity, outSize, &streamBits);
                s != Status::kOk)
                return s;
        }
    } else if (state == kFrameSkipped && rc) {
        if (fromStore) *fromStore = 1;
        TakeStoredFrame(h, result);
    }
    // The caller's record carries the slack after this picture.
    if (CommitToBufferModel(h, streamBits) && state == kFrameCoded)
        result->bufferSlack = h->output.result.bufferSlack;
    if (rc) {
        rc->analysisOnly = p.analysisOnly;
        RateControlRecordFrame(&rc->model, result);
    }
    return Status::kOk;
}

}  // namespace

Status PutCodedPicture(EncoderHandle* h, uint32_t framing, uint8_t* out, uint32_t capacity,
                       uint32_t* outSize, uint32_t* streamBits) {
    EncoderContext* ctx = h->encoder;
    const FrameCodingResult& r = h->output.result;
    OutputCursor c{out, capacity, 0};
    *streamBits = 0;
    const bool hrd = ctx->hrd.on && ctx->activeCpb;
    if (hrd) {
        if (Status s = PutTimingSei(h, &c, framing, r.keyFlag, r.frameNumber); s != Status::kOk)
            return s;
    }
    if (Status s = PutPicture(h, &c, framing); s != Status::kOk) return s;
    if (hrd) {
        if (Status s = PutFiller(h, &c, framing); s != Status::kOk) return s;
        *streamBits = c.used * 8 + ctx->hrd.inBandBits;
        ctx->hrd.inBandBits = 0;
        HrdAccessUnitDone(&ctx->hrd, r.keyFlag != 0);
    }
    *outSize = c.used;
    return Status::kOk;
}

bool CommitToBufferModel(EncoderHandle* h, uint32_t streamBits) {
    EncoderContext* ctx = h->encoder;
    FrameCodingResult& r = h->output.result;
    CpbModel* cpb = ctx->activeCpb;
    if (!cpb || !cpb->valid || !(r.frameRate > 0.0f)) return false;
    // A stream that states the buffer is timed at its signalled frame rate and counted as
    // written.
    const double ticks = streamBits ? ctx->hrd.frameTicks : 90000.0 / r.frameRate + 0.5;
    uint32_t removal = 0;
    int32_t slack = 0;
    (void)CpbModelAddFrame(cpb, streamBits ? streamBits : r.bits,
                           ticks >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ticks),
                           r.keyFlag || r.recoveryPoint, 1, &slack, &removal);
    r.bufferSlack = static_cast<uint32_t>(slack);
    return true;
}

Status PutFramedNal(const uint8_t* nal, uint32_t length, uint32_t framing, uint8_t* out,
                    uint32_t capacity, uint32_t* used) {
    if (framing != kFramingAnnexB && (framing < kFramingLength1 || framing > kFramingLength4))
        return Status::kGeneral;
    const uint32_t escaped = EscapedNalLength(nal, length);
    const uint32_t prefix = PrefixBytes(framing);
    if ((framing == kFramingLength1 && escaped > 0xFF) ||
        (framing == kFramingLength2 && escaped > 0xFFFF))
        return Status::kGeneral;
    if (uint64_t{*used} + prefix + escaped > capacity) return Status::kGeneral;
    *used += PackNalUnit(out + *used, nal, length, framing);
    return Status::kOk;
}

Status PutFramedNals(const NalUnitList* nals, uint32_t framing, uint8_t* out, uint32_t capacity,
                     uint32_t* used) {
    if (framing == kFramingBoxed) {
        if (uint64_t{*used} + nals->sampleSize > capacity) return Status::kGeneral;
        std::memcpy(out + *used, nals->sampleData, nals->sampleSize);
        *used += nals->sampleSize;
        return Status::kOk;
    }
    for (int32_t i = 0; i < nals->count; ++i) {
        if (Status s = PutFramedNal(nals->starts[i], static_cast<uint32_t>(nals->lengths[i]),
                                    framing, out, capacity, used);
            s != Status::kOk)
            return s;
    }
    return Status::kOk;
}

Status JVTLibEncoEncodePicture(EncoderHandle* h, FrameInfo* info, const SourcePictureDesc* src,
                               uint32_t framing, uint32_t* outSize, uint8_t* out,
                               uint32_t* resultSize, FrameCodingResult* result, uint8_t* fromStore,
                               uint8_t* pending, uint8_t* cutFlag, uint8_t alpha) {
    EncoderContext* ctx = h->encoder;
    if (fromStore) *fromStore = 0;
    ctx->hrd.framing = framing;
    Status st = Status::kOk;
    Picture** list = nullptr;
    // A framing that cannot be written is refused before any picture enters: a picture taken
    // in now would be coded and then lost.
    if (!FramingWritten(framing) || !outSize || !out || !resultSize || !result || (src && !info)) {
        st = !FramingWritten(framing) ? Status::kGeneral : Status::kParam;
    } else {
        ctx->pps.transform_8x8_mode_flag = h->params.transform8x8;
        ctx->fastSearchParamA = h->params.fastSearchParamA;
        ctx->fastSearchParamB = h->params.fastSearchParamB;
        ctx->fastSearchParamC = h->params.fastSearchParamC;
        const uint32_t capacity = LookaheadReorderWindow(&h->params);
        list = static_cast<Picture**>(MemCalloc(capacity * sizeof(Picture*)));
        if (!list) {
            st = Status::kNoFreePicture;
        } else {
            st = EncodeBody(h, info, src, framing, outSize, out, resultSize, result, fromStore,
                            cutFlag, alpha, list, capacity);
        }
    }
    if (st != Status::kOk) {
        if (outSize) *outSize = 0;
        if (resultSize) *resultSize = 0;
        if (fromStore) *fromStore = 0;
    }
    MemFree(list);
    if (pending) {
        const DecodedPictureBuffer& d = ctx->dpb;
        const bool waiting = (d.readState && DpbHasPendingOutput(d.readState)) ||
                             (d.writeState && DpbHasPendingOutput(d.writeState));
        *pending = waiting || LookaheadHoldsPictures(h->lookahead) ? 1 : 0;
    }
    return st;
}

Status JVTLibEncoGetResultField(const FrameCodingResult* r, uint32_t k, uint32_t* value) {
    const auto s8 = [](int8_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); };
    switch (k) {
        case 0:
            *value = static_cast<uint32_t>(r->poc);
            break;
        case 1:
            *value = r->keyFlag;
            break;
        case 2:
            *value = r->idrFlag;
            break;
        case 3:
            *value = r->recoveryPoint;
            break;
        case 4:
            *value = r->reference == 0 ? 1 : 0;
            break;
        case 5:
            *value = r->reorderedReference;
            break;
        case 6:
            *value = r->duration;
            break;
        case 7:
            *value = r->displayTime;
            break;
        case 8:
            *value = r->bits;
            break;
        case 9:
            *value = s8(r->qpFraction);
            break;
        case 10:
            *value = s8(r->qp);
            break;
        case 11:
            *value = r->storedValue;
            break;
        case 12:
            *value = r->frameNumber;
            break;
        case 14:
            *value = r->forcedIntra;
            break;
        case 15:
            *value = r->sliceType;
            break;
        default:
            return Status::kParam;
    }
    return Status::kOk;
}

uint32_t JVTLibEncoNextFrameIndex(EncoderHandle* h) {
    const RateControlContext* rc = h->rateControl;
    uint32_t i = static_cast<uint32_t>(rc->frameCursor + 1);
    const RateFrameRecord& f = rc->frames;
    if (i < rc->frameCount && f.table) {
        while (i < rc->frameCount && i < f.frameCount && f.table[i].keep) ++i;
    }
    return i;
}

}  // namespace zx
