// Picture start, slice-slot preparation, slice registration, reference marking and the
// first-macroblock lists of both decode roads.
#include "decoder/picture_start.h"

#include <algorithm>
#include <cstring>

#include "base/atomics.h"
#include "base/coding_stats.h"
#include "base/concealment.h"
#include "base/dpb.h"
#include "base/memory.h"
#include "base/output_convert.h"
#include "base/picture.h"
#include "base/ref_view.h"
#include "base/row_progress.h"
#include "bitstream/nal.h"
#include "bitstream/parameter_sets.h"
#include "bitstream/slice_header.h"
#include "decoder/decode_picture.h"
#include "decoder/output.h"
#include "decoder/picture_decoder.h"
#include "decoder/slice_decode.h"
#include "decoder/slice_setup.h"
#include "recon/deblock.h"

namespace zx {
namespace {

bool AlphaMode(int32_t mode) { return mode == 1 || mode == 3; }

// The fields of an SPS that size the decoder's buffers: picture size and layout.
bool SameGeometry(const SpsRecord& a, const SpsRecord& b) {
    return a.pic_width_in_mbs_minus1 == b.pic_width_in_mbs_minus1 &&
           a.pic_height_in_map_units_minus1 == b.pic_height_in_map_units_minus1 &&
           SpsStructure(a) == SpsStructure(b);
}

// The loop filter's per-picture fields, the same for every slice of a picture.
void SetPictureFilterFields(LoopFilterContext* lf, const SliceHeader* h, const SpsRecord* sps) {
    const uint32_t crop = sps->frame_cropping_flag ? 1 : 0;
    StoreIfChanged(lf->fieldPicture, static_cast<uint32_t>(h->field_pic_flag));
    StoreIfChanged(lf->cropLeft, crop * static_cast<uint32_t>(sps->frame_crop_left_offset));
    StoreIfChanged(lf->cropRight, crop * static_cast<uint32_t>(sps->frame_crop_right_offset));
    StoreIfChanged(lf->cropTop, crop * static_cast<uint32_t>(sps->frame_crop_top_offset));
    StoreIfChanged(lf->cropBottom, crop * static_cast<uint32_t>(sps->frame_crop_bottom_offset));
    StoreIfChanged(lf->frameMbsOnly, static_cast<uint32_t>(sps->frame_mbs_only_flag));
    StoreIfChanged(lf->monochrome, sps->chroma_format_idc == 0 ? 1u : 0u);
}

// Every slice, the multi-picture road's finishing pass (record sliceCount) and the concealment
// (the table's last record) get their filter records before any slice runs, so that no slice
// grows the table while others use it (the single-picture road decodes slices in parallel),
// and no slice's record is the concealment's: a picture of one slice per macroblock has as
// many slices as macroblocks. kUnsupported when the table cannot hold them.
Status ReserveSliceFilterRecords(LoopFilterContext* lf, int32_t sliceCount) {
    const uint32_t want = static_cast<uint32_t>(sliceCount) + 2;
    if (want <= lf->sliceInfoCapacity) return Status::kOk;
    if (StoreSliceFilterInfo(lf, want - 1, 0, 1, 0, 0) != Status::kOk) {
        return Status::kUnsupported;
    }
    return Status::kOk;
}

// The first macroblock of every job whose flag is set, in slice order, into a list of 16-bit
// entries that grows to the slice count (contents not kept).
Status KeepFirstMbList(uint16_t** list, uint32_t* capacity, uint32_t* count, int32_t sliceCount,
                       const SliceJob* jobs, int32_t SliceJob::*flag) {
    if (static_cast<uint32_t>(sliceCount) > *capacity) {
        MemFree(*list);
        *capacity = 0;
        *list = static_cast<uint16_t*>(MemAlloc(static_cast<uint32_t>(sliceCount) * 2));
        if (!*list) {
            *count = 0;
            return Status::kNoMemory;
        }
        *capacity = static_cast<uint32_t>(sliceCount);
    }
    *count = 0;
    for (int32_t k = 0; k < sliceCount; ++k) {
        if (jobs[k].*flag) (*list)[(*count)++] = static_cast<uint16_t>(jobs[k].firstMb);
    }
    return Status::kOk;
}

// The job's slice header with the job's alpha mode; *aux receives the auxiliary value.
Status ParseJobHeader(const PictureDecoder* pd, const SliceJob* job, BitReader* reader,
                      SliceHeader* header, uint32_t* aux) {
    const bool alpha = AlphaMode(job->auxMode);
    *aux = 0;
    // The IDR status of the primary picture, which an auxiliary slice's syntax follows. Slices
    // of a picture may be prepared in parallel: each reads the picture's copy and writes its own.
    uint32_t primaryIdr = static_cast<uint32_t>(pd->auxiliaryState);
    return ParseSliceHeader(reader, pd->parameterSets, header,
                            alpha ? static_cast<uint32_t>(job->auxMode) : 0, alpha ? aux : nullptr,
                            0, alpha ? &primaryIdr : nullptr, pd->requireDeblockingOff, nullptr);
}

// The SPS id of the PPS a header names; -1 when either is not stored.
int32_t SequenceOf(ParameterSetStore* store, const SliceHeader& h) {
    PpsRecord* pps = nullptr;
    SpsRecord* sps = nullptr;
    if (FindPps(store, static_cast<uint32_t>(h.pic_parameter_set_id), &pps) != Status::kOk ||
        !pps ||
        FindSps(store, static_cast<uint32_t>(pps->seq_parameter_set_id), &sps) != Status::kOk ||
        !sps) {
        return -1;
    }
    return sps->seq_parameter_set_id;
}

}  // namespace

Status PlanPictureSlices(PictureDecoder* pd, SliceJob* jobs, int32_t sliceCount) {
    for (int32_t k = 0; k < sliceCount; ++k) {
        jobs[k].refusal = 0;
        jobs[k].endMb = -1;
        jobs[k].plannedFirstMb = -1;
    }
    if (sliceCount <= 0) return Status::kOk;
    ParameterSetStore* store = pd->parameterSets;
    const SliceHeader& first = pd->sliceSlots[0]->header;
    const int32_t sequence = SequenceOf(store, first);
    auto* header = static_cast<SliceHeader*>(MemAlloc(sizeof(SliceHeader)));
    auto* order =
        static_cast<int32_t*>(MemAlloc(static_cast<uint32_t>(sliceCount) * sizeof(int32_t)));
    if (!header || !order) {
        MemFree(header);
        MemFree(order);
        return Status::kNoMemory;
    }
    int32_t planned = 0;
    for (int32_t k = 0; k < sliceCount; ++k) {
        SliceJob& j = jobs[k];
        BitReader r;
        BitReaderInit(j.nalData, j.nalSize, &r);
        uint32_t aux = 0;
        // A header that fails fails the slice here, so that no slice job parses it (the parser
        // writes the store); a slice the auxiliary-only pass leaves undecoded takes no
        // macroblocks, nor does an SP or SI slice, which its registration refuses.
        const Status parsed = ParseJobHeader(pd, &j, &r, header, &aux);
        const bool switching =
            parsed == Status::kUnsupported && IsSwitchingSlice(header->slice_type);
        if (parsed != Status::kOk && !switching) {
            j.refusal = ToInt(parsed);
            continue;
        }
        if (j.auxMode == 1 && aux == 0) continue;
        // Slices of one picture share its sequence and its structure (a frame, or a field of
        // one parity), which place their macroblocks.
        if (SequenceOf(store, *header) != sequence ||
            header->field_pic_flag != first.field_pic_flag ||
            header->bottom_field_flag != first.bottom_field_flag) {
            j.refusal = ToInt(Status::kBadData);
            continue;
        }
        if (switching) continue;
        j.plannedFirstMb = header->firstMbAddr;
        order[planned++] = k;
    }
    // The slice's parser set the store's active SPS; slice jobs read it, none may change it.
    if (sequence >= 0 && store->activeSpsId != sequence) store->activeSpsId = sequence;
    std::sort(order, order + planned, [&](int32_t a, int32_t b) {
        return jobs[a].plannedFirstMb != jobs[b].plannedFirstMb
                   ? jobs[a].plannedFirstMb < jobs[b].plannedFirstMb
                   : a < b;
    });
    // Slices of one first macroblock: the earliest in the sample decodes, the others are refused.
    for (int32_t i = 0; i < planned;) {
        SliceJob& j = jobs[order[i]];
        int32_t next = i + 1;
        while (next < planned && jobs[order[next]].plannedFirstMb == j.plannedFirstMb) {
            SliceJob& repeated = jobs[order[next++]];
            repeated.refusal = ToInt(Status::kBadData);
            repeated.plannedFirstMb = -1;
        }
        if (next < planned) j.endMb = jobs[order[next]].plannedFirstMb;
        i = next;
    }
    MemFree(header);
    MemFree(order);
    return Status::kOk;
}

Status ParseFirstSliceHeader(PictureDecoder* pd, const PictureStartRequest& req) {
    SliceDecoderSlot* slot0 = pd->sliceSlots[0];
    const bool alpha = AlphaMode(req.alphaMode);
    pd->requireDeblockingOff = req.requireDeblockingOff != 0 ? 1 : 0;
    BitReaderInit(req.firstSlice, req.firstSliceSize, &slot0->reader);
    // A primary picture records its IDR status here; the auxiliary picture that follows it
    // takes the same (H.264 clause 7.4.2.1.2).
    uint32_t aux = 0;
    uint32_t primaryIdr = static_cast<uint32_t>(pd->auxiliaryState);
    const Status st =
        ParseSliceHeader(&slot0->reader, pd->parameterSets, &slot0->header,
                         alpha ? static_cast<uint32_t>(req.alphaMode) : 0, alpha ? &aux : nullptr,
                         0, alpha ? &primaryIdr : nullptr, pd->requireDeblockingOff, nullptr);
    if (alpha) pd->auxiliaryState = static_cast<int32_t>(primaryIdr);
    if (st != Status::kOk) return st;
    pd->auxiliaryValue = alpha ? static_cast<int32_t>(aux) : 0;
    return Status::kOk;
}

namespace {

// Whether the sequence the first slice's PPS names fits the decoder's buffers.
bool FirstSliceSpsFits(PictureDecoder* pd, const SliceHeader& h) {
    PpsRecord* pps = nullptr;
    SpsRecord* sps = nullptr;
    return FindPps(pd->parameterSets, static_cast<uint32_t>(h.pic_parameter_set_id), &pps) ==
               Status::kOk &&
           pps &&
           FindSps(pd->parameterSets, static_cast<uint32_t>(pps->seq_parameter_set_id), &sps) ==
               Status::kOk &&
           sps && SpsFitsDecoder(sps, pd);
}

// A picture the store took and set up for output before its start failed gets no slice: it is
// concealed whole, from the concealment source or grey, so that what it shows never depends on
// what its pool buffer held (which differs between roads). A reference also gets the motion and
// margins of a concealed picture, and complete rows, so that nothing waits for it.
void ConcealFailedStart(PictureDecoder* pd, DecoderContext* ctx, const SpsRecord* sps,
                        bool sourceInFlight, bool ownPlaneForPairs, Picture* pic) {
    PictureBuffer& b = pic->pictureBuffer;
    b.outputPending = 0;
    const auto widthMbs = static_cast<int32_t>(pd->widthMbs);
    const auto heightMbs = static_cast<int32_t>(b.alignedHeight / 16);
    if (widthMbs <= 0 || heightMbs <= 0) return;
    const int32_t last = widthMbs * heightMbs - 1;
    Picture* source = ConcealmentSource(ctx, pic);
    if (source && sourceInFlight) WaitForConcealmentRows(source, pic, heightMbs - 1);
    ConcealMbRunFrom(source, 0, last, widthMbs, pic);
    const bool pairs = sps->mb_adaptive_frame_field_flag && !pic->fieldFlag;
    MbArenaSet& m = pic->motion;
    if (m.motionGrid) {
        for (uint32_t a = 0; a < m.mbCount; ++a) m.motionGrid[a] = m.defaultRecordByField[pairs];
    }
    if (pic->usedForReference) FillReferenceBorders(pic);
    // The output copies the packed plane that the deblocking writes while a picture decodes:
    // nothing deblocks this one, so its concealed samples are packed here.
    const LoopFilterContext* lf = pd->loopFilter;
    const bool ownPlane = lf->ownPlane && (ownPlaneForPairs || sps->frame_mbs_only_flag ||
                                           !sps->mb_adaptive_frame_field_flag);
    if (const PackedPlane* plane = ownPlane ? PictureOutputPlane(pic) : nullptr;
        plane && plane->base) {
        const uint32_t field = pic->fieldFlag ? 1 : 0;
        const OutputDesc region{b.alignedWidth, b.alignedHeight, 0, 0};
        if ((uint64_t{b.alignedHeight} << field) * plane->pitch <= plane->bytes &&
            2 * uint64_t{b.alignedWidth} <= plane->pitch) {
            OutputPicturePacked422(&b, &region, plane->base, static_cast<uint32_t>(plane->pitch), 0,
                                   0, lf->outputTable, 0, 1);
        }
    }
    RowProgressReset(&pic->rowProgress, kRowsComplete);
}

// The rest of a picture's start once the store took it: the decoder's and the loop filter's
// state for it.
Status SetUpTakenPicture(PictureDecoder* pd, DecoderContext* ctx, const PictureStartRequest& req,
                         const SpsRecord* sps0, Picture* pic) {
    const SliceHeader& h = pd->sliceSlots[0]->header;
    pd->currentPartner = pic->fieldPartner;
    pd->startFrameNum = static_cast<uint32_t>(h.frame_num);
    pd->startLongTermFlag = h.long_term_reference_flag != 0 ? 1 : 0;
    LoopFilterContext* lf = pd->loopFilter;
    if (!req.mbaffOwnPlane && !sps0->frame_mbs_only_flag && sps0->mb_adaptive_frame_field_flag) {
        lf->ownPlane = 0;
    }
    pic->pictureBuffer.outputPending = 0;
    if (lf->ownPlane) {
        const PackedPlane* plane = PictureOutputPlane(pic);
        if (!plane) return NoteRefusal(PictureRefusal::kNoOutputPlane);
        // A picture packed plainly (frames, macroblock pairs and fields) is packed at its draw,
        // straight from the planes: a planar draw takes the planes, a packed one packs them,
        // and a field's lines of the pair's plane wait for a draw that copies them. So is a
        // frame whose private SEI asks for dithering alone: its draw dithers from the planes.
        // The deblocking drivers still run as with a target (the pitch stays), with nowhere to
        // pack. A plain frame whose draws are all packed is packed by its deblocking instead,
        // on the thread that decodes it.
        const bool ditheredAtDraw = req.seiFlagA != 1 && req.seiFlagB == 1 &&
                                    req.playbackRate <= kPlaybackRateNormal && !pic->fieldFlag;
        const bool packedNow = req.packWhileDecoding && !req.seiSeen && !pic->fieldFlag;
        const bool atDraw = (!req.seiSeen || ditheredAtDraw) && req.alphaMode == 0 && !packedNow;
        pic->pictureBuffer.outputPending = atDraw ? 1 : 0;
        lf->outputBase = atDraw ? nullptr : plane->base;
        lf->outputStride = static_cast<int32_t>(plane->pitch);
    }
    SetPicturePrivateSei(ctx, {pic, req.seiSeen, req.seiFlagA, req.seiFlagB, req.playbackRate});
    pd->heightMbs = pic->pictureBuffer.height / 16;
    pd->mbCount = pd->heightMbs * pd->widthMbs;
    if (pd->mbCount > lf->mbCapacity) return Status::kUnsupported;
    // The loop filter takes this picture's rows now: the row passes leave a field's rows behind,
    // and the masks, statuses and pair filtering of wait mode run on the context's geometry.
    LoopFilterTakePictureGeometry(lf, &pic->pictureBuffer, false);
    LoopFilterClearMasks(lf);
    LoopFilterResetStatus(lf);
    lf->referencePicture = pic->usedForReference;
    SetPictureFilterFields(lf, &h, sps0);
    if (Status st = ReserveSliceFilterRecords(lf, pd->pictureSliceCount); st != Status::kOk) {
        return st;
    }
    // A picture just taken from the pool has no readers (its reference count is 0): its
    // progress is set without the lock.
    RowProgressReset(&pic->rowProgress, kRowsNone);
    pic->pictureId = req.pictureId;
    return Status::kOk;
}

}  // namespace

Status StartDecoderPicture(PictureDecoder* pd, DecoderContext* ctx,
                           const PictureStartRequest& req) {
    const SliceHeader& h = pd->sliceSlots[0]->header;
    const SpsRecord* sps0 = &pd->parameterSets->sps[0];
    ++pd->pictureEpoch;
    // A sequence of another picture size would need new buffers: refused.
    if (!SpsFitsDecoder(sps0, pd)) return Status::kUnsupported;
    // So is a first slice whose own sequence (another id, stored after the decoder was made
    // for the first) does not fit, before the store takes a picture for it: none of the
    // picture's slices would decode, and a picture of the decoder's layout shown for it would
    // be concealed only as far as that layout and the slice's header agree.
    if (!FirstSliceSpsFits(pd, h)) return Status::kBadData;
    PictureFormat format{};
    SpsToPictureFormat(sps0, &format, 1);
    const PictureStart start{.sps = sps0,
                             .format = &format,
                             .sh = &h,
                             .setupMode = static_cast<uint32_t>(req.usage),
                             .auxiliaryMode = static_cast<uint32_t>(req.alphaMode),
                             .isAuxiliary = static_cast<uint32_t>(pd->auxiliaryValue),
                             .deferReady = req.deferReady,
                             .pictureId = req.pictureId};
    ctx->dpb.startRequested = 1;
    if (Status st = DpbStartPicture(start, &ctx->picturePool, &ctx->dpb, &pd->currentPicture);
        st != Status::kOk) {
        if (Picture* p = pd->currentPicture; p && !p->outputDone) {
            // Under multi-picture threading the source may still be decoding on another slot.
            ConcealFailedStart(pd, ctx, sps0, req.deferReady != 0, req.mbaffOwnPlane != 0, p);
        }
        return st;
    }
    Picture* pic = pd->currentPicture;
    if (!pic) return Status::kOk;
    // A start that fails after the store took the picture conceals it as above: it is output.
    const Status st = SetUpTakenPicture(pd, ctx, req, sps0, pic);
    if (st != Status::kOk && !pic->outputDone) {
        ConcealFailedStart(pd, ctx, sps0, req.deferReady != 0, req.mbaffOwnPlane != 0, pic);
    }
    return st;
}

namespace {

// The job's header and parameter sets into the slot (PrepareSliceSlot's first steps). *more
// becomes false where the set-up ends without lists: a slice the auxiliary-only pass leaves
// undecoded, an SP or SI slice.
Status ParseSliceIntoSlot(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job, bool* decode,
                          bool* more) {
    *decode = true;
    *more = false;
    job->sps = nullptr;
    job->pps = nullptr;
    const bool stats = pd->dumpDecodeComplexityInfoAndFPS != 0;
    BitReaderInit(job->nalData, job->nalSize, &slot->reader);
    uint32_t startBits = 0;
    if (stats) {
        CodingStatsReset(&slot->codingStats);
        CodingStatsSetCodedBits(&slot->codingStats, job->nalSize * 8);
        startBits = static_cast<uint32_t>(slot->reader.cur - slot->reader.base) * 8;
    }
    uint32_t aux = 0;
    const Status parsed = ParseJobHeader(pd, job, &slot->reader, &slot->header, &aux);
    const SliceHeader& h = slot->header;
    const bool refused = parsed == Status::kUnsupported && IsSwitchingSlice(h.slice_type);
    if (parsed != Status::kOk && !refused) return parsed;
    job->auxParam = static_cast<int32_t>(aux);
    if (job->auxMode == 1 && aux == 0) {
        *decode = false;
        return Status::kOk;
    }
    if (stats) {
        const uint32_t now = static_cast<uint32_t>(slot->reader.cur - slot->reader.base) * 8 +
                             slot->reader.bitOffset;
        CodingStatsAddBitsRead(&slot->codingStats, now - startBits);
    }
    PpsRecord* pps = nullptr;
    SpsRecord* sps = nullptr;
    if (FindPps(pd->parameterSets, static_cast<uint32_t>(h.pic_parameter_set_id), &pps) !=
            Status::kOk ||
        !pps ||
        FindSps(pd->parameterSets, static_cast<uint32_t>(pps->seq_parameter_set_id), &sps) !=
            Status::kOk ||
        !sps) {
        return refused ? Status::kOk : Status::kBadData;
    }
    // Every slice must fit the geometry the decoder's buffers were made for; a slice that does
    // not keeps no parameter sets, so that nothing (concealment included) reads its layout.
    if (!SpsFitsDecoder(sps, pd)) return Status::kBadData;
    job->sps = sps;
    job->pps = pps;
    *more = !refused;
    return Status::kOk;
}

// False when the map's inputs equal those the slot's map was last built from, else the key
// takes them.
bool RefMapInputsChanged(const PictureDecoder* pd, const SliceMbContext* c, const PicturePool* pool,
                         SliceSetupMemo* memo) {
    RefMapKey k;
    std::memset(&k, 0, sizeof(k));
    k.epoch = pd->pictureEpoch;
    k.count0 = std::min<uint32_t>(c->refCount0, 32);
    k.fieldPic = c->fieldPic;
    k.bottomField = c->bottomField;
    k.colStructure = c->colStructure;
    k.pool = pool;
    k.poolAll = pool ? pool->all : nullptr;
    k.poolTotal = pool ? pool->total : 0;
    for (int i = 0; i < 32; ++i) {
        k.lists[0][i] = c->refList0 ? c->refList0[i] : nullptr;
        k.lists[1][i] = c->refList1 ? c->refList1[i] : nullptr;
        k.partners[i] = k.lists[0][i] ? RefPartner(c, 0, static_cast<uint32_t>(i)) : nullptr;
    }
    if (memo->mapValid && std::memcmp(&k, &memo->map, sizeof(k)) == 0) return false;
    memo->map = k;
    memo->mapValid = 1;
    return true;
}

// The slice context and the reference-index map from the slot's lists (PrepareSliceSlot's last
// steps); the marking and the pool are the taken ones where given.
Status SetUpSliceContext(PictureDecoder* pd, DecoderContext* ctx, SliceDecoderSlot* slot,
                         SliceJob* job, Picture* picture, const TakenSliceLists* taken) {
    slot->scratchRecord.motion = slot->scratchMotion;
    SliceMbContext* c = &slot->mbContext;
    SetMbContextPointers(&slot->mbInfo, &slot->predState, &slot->scratchRecord, &slot->coeffLevels,
                         c);
    if (Status st = SetupSliceDecodeContext(slot, pd, &slot->refLists, picture, job->sps, job->pps,
                                            &slot->header, job->auxMode, job->auxParam,
                                            taken ? taken->marking : nullptr);
        st != Status::kOk) {
        return st;
    }
    const PicturePool* pool = taken ? taken->pool : &ctx->picturePool;
    if (RefMapInputsChanged(pd, c, pool, &slot->memo)) {
        BuildRefIndexMap(c, pool, &slot->refMap);
    } else {
        AttachRefIndexMap(c, &slot->refMap);
    }
    return Status::kOk;
}

}  // namespace

Status PrepareSliceLists(PictureDecoder* pd, DecoderContext* ctx, SliceDecoderSlot* slot,
                         SliceJob* job, Picture* picture, bool* listsMade, bool concealOnly) {
    *listsMade = false;
    bool decode = true;
    bool more = false;
    if (Status st = ParseSliceIntoSlot(pd, slot, job, &decode, &more); st != Status::kOk || !more) {
        return st;
    }
    *listsMade = true;
    MutexGuard guard(ctx->decodeMutex);
    const Status st = BuildRefPicLists(&slot->header, &ctx->dpb, &slot->refLists, picture);
    if (st == Status::kOk || !concealOnly) return st;
    // Concealment reads no list: a pass that only conceals runs on empty ones.
    slot->refLists = RefListBlock{};
    return Status::kOk;
}

Status PrepareSliceSlot(PictureDecoder* pd, DecoderContext* ctx, SliceDecoderSlot* slot,
                        SliceJob* job, Picture* picture, bool* decode, bool concealOnly) {
    bool more = false;
    if (Status st = ParseSliceIntoSlot(pd, slot, job, decode, &more); st != Status::kOk || !more) {
        return st;
    }
    {
        MutexGuard guard(ctx->decodeMutex);
        if (Status st = BuildRefPicLists(&slot->header, &ctx->dpb, &slot->refLists, picture);
            st != Status::kOk) {
            if (!concealOnly) return st;
            // Concealment reads no list: a pass that only conceals runs on empty ones.
            slot->refLists = RefListBlock{};
        }
        MakeSliceRefViewsOnce(pd, slot, slot->header.field_pic_flag != 0);
    }
    return SetUpSliceContext(pd, ctx, slot, job, picture, nullptr);
}

Status PrepareSliceSlotWithLists(PictureDecoder* pd, DecoderContext* ctx, SliceDecoderSlot* slot,
                                 SliceJob* job, Picture* picture, const TakenSliceLists& taken) {
    bool decode = true;
    bool more = false;
    if (Status st = ParseSliceIntoSlot(pd, slot, job, &decode, &more); st != Status::kOk || !more) {
        return st;
    }
    if (!taken.lists) return Status::kGeneral;
    slot->refLists = *taken.lists;
    slot->memo.viewsValid = 0;
    const uint32_t field = slot->header.field_pic_flag != 0 ? 1 : 0;
    for (int l = 0; l < 2; ++l) {
        Picture* const* list = l == 0 ? slot->refLists.list0 : slot->refLists.list1;
        for (int i = 0; i < kRefListEntries; ++i) {
            const Picture* p = list[i];
            RefView* v = &slot->refViews[l][i];
            if (!p) {
                *v = RefView{};
                continue;
            }
            uint32_t k = 0;
            while (k < taken.viewCount && taken.viewPictures[k] != p) ++k;
            if (k < taken.viewCount) {
                *v = taken.views[2 * k + field];
            } else {
                MutexGuard guard(ctx->decodeMutex);
                (void)(field ? MakeFieldRefView(p, v) : MakeFrameRefView(p, v));
            }
        }
    }
    return SetUpSliceContext(pd, ctx, slot, job, picture, &taken);
}

Status RegisterSlice(PictureDecoder* pd, SliceDecoderSlot* slot, SliceJob* job) {
    if (!job->sps) return Status::kGeneral;
    const SliceHeader& h = slot->header;
    job->firstMb = h.firstMbAddr;
    if (IsSwitchingSlice(h.slice_type) || h.slice_type < 0 || h.slice_type >= kSliceTypeCount) {
        return Status::kGeneral;
    }
    return StoreSliceFilterRecord(pd->loopFilter, &h, job->sps,
                                  static_cast<uint32_t>(job->sliceIndex));
}

Status MarkCurrentPicture(PictureDecoder* pd, DecoderContext* ctx, uint8_t Picture::*done) {
    Picture* pic = pd->currentPicture;
    if (!pic) return Status::kGeneral;
    DecodedPictureBuffer* dpb = &ctx->dpb;
    int32_t r = 0;
    if (dpb->writeState && dpb->writeState->adaptiveMarking) {
        r = DpbExecuteMmco(&dpb->writeState->mmco, pd->startFrameNum, &pd->parameterSets->sps[0],
                           dpb, pic);
    }
    if (AlphaMode(pd->alphaMode) && pd->auxiliaryValue != 0) pic->usedForReference = 0;
    // The picture is decoded whatever its operations did: it is output, and nothing waits for
    // it, also when they fail (which is then reported).
    StoreRelease(pic->*done, 1);
    if (pic->fieldPartner && pic->fieldPartner->fieldFlag)
        StoreRelease(pic->fieldPartner->*done, 1);
    if (r < 0) {
        return r == ToInt(Status::kGeneral) ? NoteRefusal(PictureRefusal::kMarking)
                                            : static_cast<Status>(r);
    }
    if (pd->startLongTermFlag && dpb->writeState) dpb->writeState->maxLongTermFrameIdx = 0;
    const Status st = DpbSlidingWindowMarking(dpb);
    return st == Status::kGeneral ? NoteRefusal(PictureRefusal::kMarking) : st;
}

// An in-band SPS that would give the first stored SPS another picture size or layout is refused
// with the whole sample: the decoder's buffers, the picture pool and the output geometry all
// have the size and layout of the sequence the decoder was made for.
Status CheckSampleGeometry(const SampleNalList* s, ParameterSetStore* store, bool escaped,
                           ParameterSetStore* prescanStore) {
    const SpsRecord& first = store->sps[0];
    for (int32_t i = 0; i < s->list.count; ++i) {
        const uint8_t* nal = s->list.starts[i];
        const auto size = static_cast<uint32_t>(s->list.lengths[i]);
        if (size == 0 || (nal[0] & 0x1F) != 7) continue;
        auto* sps = static_cast<SpsRecord*>(MemAlloc(sizeof(SpsRecord)));
        auto* copy = static_cast<uint8_t*>(escaped ? MemAlloc(size) : nullptr);
        if (!sps || (escaped && !copy)) {
            MemFree(sps);
            MemFree(copy);
            return Status::kNoMemory;
        }
        uint32_t length = size;
        if (copy) {
            std::memcpy(copy, nal, size);
            length = RemoveEmulationPrevention(copy, size);
        }
        BitReader r;
        BitReaderInit(copy ? copy : nal, length, &r);
        const bool changes = ParseSps(&r, sps) == Status::kOk &&
                             sps->seq_parameter_set_id == first.seq_parameter_set_id &&
                             !SameGeometry(*sps, first);
        const auto id = static_cast<uint32_t>(sps->seq_parameter_set_id);
        MemFree(sps);
        MemFree(copy);
        if (changes) {
            // Slices of the refused sequence must not decode against the sets stored before.
            RefuseSps(store, id, Status::kUnsupported);
            if (prescanStore) RefuseSps(prescanStore, id, Status::kUnsupported);
            return Status::kUnsupported;
        }
    }
    return Status::kOk;
}

Picture* ConcealmentSource(DecoderContext* ctx, const Picture* current) {
    Picture* p = ctx->lastReferencePicture;
    return p == current ? nullptr : p;
}

void SetLastReferencePicture(DecoderContext* ctx, Picture* p) {
    if (p == ctx->lastReferencePicture) return;
    Picture* storage = p && p->pictureBuffer.pairedSecond ? p->fieldPartner : nullptr;
    for (Picture* q : {p, storage}) {
        if (q) (void)FetchAdd(q->refCount, 1);
    }
    for (Picture* q : {ctx->lastReferencePicture, ctx->lastReferenceStorage}) {
        if (q) (void)FetchAdd(q->refCount, -1);
    }
    ctx->lastReferencePicture = p;
    ctx->lastReferenceStorage = storage;
}

void KeepFirstMbLists(PictureDecoder* pd, int32_t sliceCount, const SliceJob* jobs) {
    if (pd->fmbsEnabled) {
        (void)KeepFirstMbList(&pd->fmbsList, &pd->fmbsCapacity, &pd->fmbsCount, sliceCount, jobs,
                              &SliceJob::fmbsFlag);
    }
    if (pd->fmssEnabled) {
        (void)KeepFirstMbList(&pd->fmssList, &pd->fmssCapacity, &pd->fmssCount, sliceCount, jobs,
                              &SliceJob::fmssFlag);
    }
}

SliceFailurePlace FirstSliceFailure(const SliceJob* jobs, int32_t count, int32_t sliceCount,
                                    const Picture* pic) {
    SliceFailurePlace place{0, -1, -1, -1, 0, 0, 0};
    for (int32_t k = 0; k < count; ++k) {
        const SliceJob& j = jobs[k];
        if (j.status == 0) continue;
        place.status = j.status;
        if (pic->fieldFlag) place.structure = pic->pictureBuffer.bottomField ? 2 : 1;
        if (k >= sliceCount) return place;
        place.sliceIndex = k;
        place.nalType = j.nalData && j.nalSize ? static_cast<uint8_t>(j.nalData[0] & 0x1F) : 0;
        place.firstMb = j.firstMb >= 0 ? j.firstMb : j.plannedFirstMb;
        place.stopMb = j.lastMb >= 0 ? j.lastMb + 1 : place.firstMb;
        return place;
    }
    return place;
}

Status StoreSliceFilterRecord(LoopFilterContext* lf, const SliceHeader* h, const SpsRecord* sps,
                              uint32_t sliceIndex) {
    SetPictureFilterFields(lf, h, sps);
    return StoreSliceFilterInfo(lf, sliceIndex, static_cast<uint8_t>(h->slice_type),
                                static_cast<uint8_t>(h->disable_deblocking_filter_idc),
                                h->slice_alpha_c0_offset_div2, h->slice_beta_offset_div2);
}

bool SpsFitsDecoder(const SpsRecord* sps, const PictureDecoder* pd) {
    const uint32_t w = static_cast<uint32_t>(sps->pic_width_in_mbs_minus1) + 1;
    const uint32_t h = (2 - (sps->frame_mbs_only_flag ? 1u : 0u)) *
                       (static_cast<uint32_t>(sps->pic_height_in_map_units_minus1) + 1);
    return w == pd->widthMbs && h == pd->frameHeightMbs && SpsStructure(*sps) == pd->structure;
}

}  // namespace zx
