// Picture decoding, slice jobs, concealment and reference border fill.
#include "decoder/decode_picture.h"

#include <cstring>
#include <utility>

#include "base/atomics.h"
#include "base/coding_stats.h"
#include "base/concealment.h"
#include "base/decode_complexity.h"
#include "base/memory.h"
#include "base/picture.h"
#include "decoder/decoder_lib.h"
#include "decoder/output.h"
#include "decoder/picture_decoder.h"
#include "decoder/slice_decode.h"
#include "decoder/slice_setup.h"
#include "recon/deblock.h"

namespace zx {
namespace {

// A field every slice job of a picture writes with the same value: stored only when it
// differs, so that the jobs never race on it.
template <typename T>
void SetShared(T& field, T value) {
    if (LoadRelaxed(field) != value) StoreRelaxed(field, value);
}

// The loop filter's per-picture fields, the same for every slice of a picture.
void SetPictureFilterFields(LoopFilterContext* lf, const SliceHeader* h, const SpsRecord* sps) {
    const uint32_t crop = sps->frame_cropping_flag ? 1 : 0;
    SetShared(lf->fieldPicture, static_cast<uint32_t>(h->field_pic_flag));
    SetShared(lf->cropLeft, crop * static_cast<uint32_t>(sps->frame_crop_left_offset));
    SetShared(lf->cropRight, crop * static_cast<uint32_t>(sps->frame_crop_right_offset));
    SetShared(lf->cropTop, crop * static_cast<uint32_t>(sps->frame_crop_top_offset));
    SetShared(lf->cropBottom, crop * static_cast<uint32_t>(sps->frame_crop_bottom_offset));
    SetShared(lf->frameMbsOnly, static_cast<uint32_t>(sps->frame_mbs_only_flag));
}

SliceDecoderSlot* ClaimSlot(PictureDecoder* pd, int32_t* index) {
    MutexGuard guard(pd->slotMutex);
    int32_t i = 0;
    while (i < pd->sliceSlotCount && pd->sliceSlotBusy[i] != 0) ++i;
    if (i == pd->sliceSlotCount) return nullptr;
    pd->sliceSlotBusy[i] = 1;
    *index = i;
    return pd->sliceSlots[i];
}

void ReleaseSlot(PictureDecoder* pd, int32_t index) {
    MutexGuard guard(pd->slotMutex);
    pd->sliceSlotBusy[index] = 0;
}

void SetStatusRange(LoopFilterContext* lf, int32_t first, int32_t last, uint8_t value) {
    if (first < 0 || last < first) return;
    MutexGuard guard(lf->statusMutex);
    for (int32_t a = first; a <= last && static_cast<uint32_t>(a) < lf->mbCapacity; ++a) {
        lf->mbStatus[a] = value;
    }
}

// The slice's reference pictures as the loop filter compares them: their pool numbers.
Status RunSliceDecoder(SliceJob* job, PictureDecoder* pd, SliceDecoderSlot* slot,
                       const SpsRecord* sps, const PpsRecord* pps, uint32_t slotIndex,
                       int32_t aux) {
    const SliceHeader& h = slot->header;
    const SliceMbContext& c = slot->mbContext;
    int32_t* last = &job->lastMb;
    int32_t* fmbs = &job->fmbsFlag;
    int32_t* fmss = &job->fmssFlag;
    if (h.field_pic_flag) {
        return DecodeFieldSlice(pd, sps, pps, slot, job->sliceIndex, slotIndex, last, fmbs, fmss,
                                job->auxMode, aux, 0);
    }
    const bool oneRef = h.num_ref_idx_l0_active_minus1 == 0 && h.num_ref_idx_l1_active_minus1 == 0;
    if (sps->mb_adaptive_frame_field_flag || c.cabac || !oneRef) {
        return DecodeSliceGeneral(pd, sps, pps, slot, job->sliceIndex, slotIndex, last, fmbs, fmss,
                                  job->auxMode, aux, 0);
    }
    if (IsPSlice(h.slice_type)) {
        return DecodeSliceFastP(pd, sps, pps, slot, job->sliceIndex, slotIndex, last, fmbs, fmss,
                                job->auxMode, aux);
    }
    if (IsBSlice(h.slice_type)) {
        return DecodeSliceFastB(pd, sps, pps, slot, job->sliceIndex, slotIndex, last, fmbs, fmss,
                                job->auxMode, aux);
    }
    return DecodeSliceFastI(pd, sps, pps, slot, job->sliceIndex, slotIndex, last, fmbs, fmss,
                            job->auxMode, aux);
}

// The job's steps after the slot claim; the result becomes the job's status.
Status SliceJobBody(SliceJob* job, PictureDecoder* pd, SliceDecoderSlot* slot, int32_t slotIndex) {
    DecoderContext* dctx = job->decoderContext;
    Picture* picture = pd->currentPicture;
    LoopFilterContext* lf = pd->loopFilter;
    const bool stats = pd->dumpDecodeComplexityInfoAndFPS != 0;
    BitReaderInit(job->nalData, job->nalSize, &slot->reader);
    uint32_t startBits = 0;
    if (stats) {
        CodingStatsReset(&slot->codingStats);
        CodingStatsSetCodedBits(&slot->codingStats, job->nalSize * 8);
        startBits = static_cast<uint32_t>(slot->reader.cur - slot->reader.base) * 8;
    }
    uint32_t aux = 0;
    const bool alpha = job->auxMode == 1 || job->auxMode == 3;
    // The IDR status of the primary picture, which an auxiliary slice's syntax follows. The
    // jobs of a picture run in parallel: each reads the picture's copy and writes its own.
    uint32_t primaryIdr = static_cast<uint32_t>(pd->auxiliaryState);
    Status st =
        ParseSliceHeader(&slot->reader, pd->parameterSets, &slot->header,
                         alpha ? static_cast<uint32_t>(job->auxMode) : 0, alpha ? &aux : nullptr, 0,
                         alpha ? &primaryIdr : nullptr, pd->requireDeblockingOff, nullptr);
    if (st != Status::kOk) return st;
    if (job->auxMode == 1 && aux == 0) return st;
    if (stats) {
        const uint32_t now = static_cast<uint32_t>(slot->reader.cur - slot->reader.base) * 8 +
                             slot->reader.bitOffset;
        CodingStatsAddBitsRead(&slot->codingStats, now - startBits);
    }
    const SliceHeader& h = slot->header;
    PpsRecord* pps = nullptr;
    SpsRecord* sps = nullptr;
    if (FindPps(pd->parameterSets, static_cast<uint32_t>(h.pic_parameter_set_id), &pps) !=
            Status::kOk ||
        !pps) {
        return Status::kBadData;
    }
    if (FindSps(pd->parameterSets, static_cast<uint32_t>(pps->seq_parameter_set_id), &sps) !=
            Status::kOk ||
        !sps) {
        return Status::kBadData;
    }
    // Every slice must fit the geometry the decoder's buffers were made for.
    if (!SpsFitsDecoder(sps, pd)) return Status::kBadData;
    {
        MutexGuard guard(dctx->decodeMutex);
        st = BuildRefPicLists(&slot->header, &dctx->dpb, &slot->refLists, picture);
    }
    if (st != Status::kOk) return st;
    slot->scratchRecord.motion = slot->scratchMotion;
    SliceMbContext* ctx = &slot->mbContext;
    SetMbContextPointers(&slot->mbInfo, &slot->predState, &slot->scratchRecord, &slot->coeffLevels,
                         ctx);
    st = SetupSliceDecodeContext(slot, pd, &slot->refLists, picture, sps, pps, &h, job->auxMode,
                                 static_cast<int32_t>(aux));
    if (st != Status::kOk) return st;
    BuildRefIndexMap(ctx, &dctx->picturePool, &slot->refMap);

    st = StoreSliceFilterRecord(lf, &h, sps, ctx, static_cast<uint32_t>(job->sliceIndex));
    if (st != Status::kOk) return st;
    job->firstMb = h.firstMbAddr;
    if (IsSwitchingSlice(h.slice_type) || h.slice_type < 0 || h.slice_type > 9) {
        return Status::kGeneral;
    }
    st = RunSliceDecoder(job, pd, slot, sps, pps, static_cast<uint32_t>(slotIndex),
                         static_cast<int32_t>(aux));
    if (st != Status::kOk) return st;
    SliceFilterInfo& info = lf->sliceInfo[job->sliceIndex];
    if (pd->deblockShortcutLevel > 0 && h.nal_ref_idc == 0 && info.disableIdc != 1) {
        const uint32_t avg = info.decoderCount ? info.decoderSum / info.decoderCount : 0;
        info.disableIdc = avg < static_cast<uint32_t>(pd->deblockShortcutLevel) ? 1 : 0;
    }
    SetStatusRange(lf, job->firstMb, job->lastMb, kMbReconstructed);
    return static_cast<Status>(
        LoopFilterWorker(lf, &picture->pictureBuffer, &picture->motion, job->auxMode, aux));
}

// Runs of macroblock addresses still to conceal.
struct MbRun {
    int32_t first;
    int32_t last;  // first > last: empty
};

// The picture keeps the loop filter's per-macroblock arrays for deblocking at output; the
// filter continues with the picture's previous ones.
Status KeepDeferredDeblockArrays(LoopFilterContext* lf, Picture* pic, uint32_t mbCount) {
    // The filter's arrays hold mbCapacity entries; the picture's are made as large so that
    // either can serve the filter after the exchange.
    const uint32_t count = lf->mbCapacity > mbCount ? lf->mbCapacity : mbCount;
    for (int k = 0; k < kPictureSideBuffers; ++k) {
        if (!pic->sideBuffers[k]) {
            pic->sideBuffers[k] = MemCalloc(count * (k == 0 ? 2u : 1u));
            if (!pic->sideBuffers[k]) return Status::kNoMemory;
        }
    }
    SwapDeferredDeblockArrays(lf, pic);
    return Status::kOk;
}

void FillLine(uint8_t* dst, const uint8_t* pattern, uint32_t patternBytes, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; i += patternBytes) std::memcpy(dst + i, pattern, patternBytes);
}

}  // namespace

void SwapDeferredDeblockArrays(LoopFilterContext* lf, Picture* pic) {
    void** filterArrays[kPictureSideBuffers] = {
        reinterpret_cast<void**>(&lf->mbSliceIndex), reinterpret_cast<void**>(&lf->mbQpY),
        reinterpret_cast<void**>(&lf->mbQpCb), reinterpret_cast<void**>(&lf->mbQpCr),
        reinterpret_cast<void**>(&lf->mbTransform8x8)};
    for (int k = 0; k < kPictureSideBuffers; ++k) std::swap(pic->sideBuffers[k], *filterArrays[k]);
}

uint32_t DecodeSliceJob(uintptr_t arg) {
    auto* job = reinterpret_cast<SliceJob*>(arg);
    PictureDecoder* pd = job->pictureDecoder;
    Picture* picture = pd->currentPicture;
    // DecodePicture has set the picture's geometry; the jobs of one picture agree with it, so
    // they store only what differs (nothing) and never race on it.
    SetShared(pd->heightMbs, picture->pictureBuffer.height / 16);
    SetShared(pd->mbCount, pd->heightMbs * pd->widthMbs);
    int32_t slotIndex = 0;
    SliceDecoderSlot* slot = ClaimSlot(pd, &slotIndex);
    if (!slot) return 0;
    const Status st = SliceJobBody(job, pd, slot, slotIndex);
    if (pd->dumpDecodeComplexityInfoAndFPS) {
        MutexGuard guard(pd->slotMutex);
        CodingStatsMerge(&pd->codingStats, &slot->codingStats);
    }
    ReleaseSlot(pd, slotIndex);
    job->status = ToInt(st);
    return 0;
}

Status ConcealUncoveredMacroblocks(PictureDecoder* pd, int32_t sliceCount, const SliceJob* jobs,
                                   const Picture* source, Picture* current) {
    const int32_t n = static_cast<int32_t>(pd->widthMbs * pd->heightMbs);
    if (n <= 0) return Status::kOk;
    auto* runs = static_cast<MbRun*>(MemAlloc(static_cast<uint32_t>(n + 1) * sizeof(MbRun)));
    if (!runs) return Status::kNoMemory;
    int32_t runCount = 1;
    runs[0] = {0, n - 1};
    for (int32_t k = 0; k < sliceCount; ++k) {
        const int32_t f = jobs[k].firstMb, l = jobs[k].lastMb;
        if (f < 0 || l < 0) continue;
        for (int32_t r = 0; r < runCount; ++r) {
            MbRun& run = runs[r];
            if (run.first > run.last || run.first > f || l > run.last) continue;
            if (f == run.first && l == run.last) {
                run = {1, 0};
            } else if (f == run.first) {
                run.first = l + 1;
            } else if (l == run.last) {
                run.last = f - 1;
            } else {
                if (runCount <= n) runs[runCount++] = {l + 1, run.last};
                run.last = f - 1;
            }
            break;
        }
    }
    LoopFilterContext* lf = pd->loopFilter;
    const uint32_t concealIndex = lf->sliceInfoCapacity - 1;
    lf->sliceInfo[concealIndex].disableIdc = 1;
    bool any = false;
    for (int32_t r = 0; r < runCount; ++r) {
        const int32_t first = runs[r].first;
        const int32_t last = runs[r].last < n - 1 ? runs[r].last : n - 1;
        if (first > last) continue;
        any = true;
        if (lf->mbFieldMode[0] == 0) {
            if (source) {
                ConcealMbRunCopy(first, last, static_cast<int32_t>(pd->widthMbs),
                                 &source->pictureBuffer, &current->pictureBuffer);
            } else {
                ConcealMbRunGrey(first, last, static_cast<int32_t>(pd->widthMbs),
                                 &current->pictureBuffer);
            }
        }
        MbArenaSet& m = current->motion;
        for (int32_t a = first; a <= last; ++a) {
            if (static_cast<uint32_t>(a) < m.mbCount) m.motionGrid[a] = m.defaultRecordByField[0];
            if (static_cast<uint32_t>(a) >= lf->mbCapacity) continue;
            lf->mbSliceIndex[a] = static_cast<uint16_t>(concealIndex);
            lf->mbQpY[a] = lf->mbQpCb[a] = lf->mbQpCr[a] = 0;
            lf->mbTransform8x8[a] = 0;
            lf->mbFieldMode[a] = 0;
        }
        SetStatusRange(lf, first, last, kMbReconstructed);
    }
    (void)any;
    MemFree(runs);
    return Status::kOk;
}

void FillReferenceBorders(Picture* picture) {
    PictureBuffer& b = picture->pictureBuffer;
    const uint32_t field = picture->fieldFlag ? 1 : 0;
    const ptrdiff_t ls = static_cast<ptrdiff_t>(b.lumaStride) << field;
    const ptrdiff_t cs = static_cast<ptrdiff_t>(b.chromaStride) << field;
    const bool lower = field && b.bottomField;
    uint8_t* y = b.lumaOrigin + (lower ? b.lumaStride : 0);
    uint8_t* c = b.chromaOrigin + (lower ? b.chromaStride : 0);
    const uint32_t W = b.width, H = b.height, CW = b.chromaWidth, CH = b.chromaHeight;
    if (!W || !H || !CW || !CH) return;
    for (uint32_t r = 0; r < H; ++r) {
        uint8_t* line = y + r * ls;
        std::memset(line - 32, line[0], 32);
        std::memset(line + W, line[W - 1], 32);
    }
    for (int r = 1; r <= 20; ++r) {
        std::memcpy(y + (static_cast<ptrdiff_t>(H) - 1 + r) * ls - 32,
                    y + (static_cast<ptrdiff_t>(H) - 1) * ls - 32, W + 64);
        std::memcpy(y - r * ls - 32, y - 32, W + 64);
    }
    for (uint32_t r = 0; r < CH; ++r) {
        uint8_t* line = c + r * cs;
        FillLine(line - 16, line, 2, 16);
        FillLine(line + CW, line + CW - 2, 2, 16);
    }
    for (int r = 1; r <= 8; ++r) {
        std::memcpy(c + (static_cast<ptrdiff_t>(CH) - 1 + r) * cs - 16,
                    c + (static_cast<ptrdiff_t>(CH) - 1) * cs - 16, CW + 32);
        std::memcpy(c - r * cs - 16, c - 16, CW + 32);
    }
}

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

Status StoreSliceFilterRecord(LoopFilterContext* lf, const SliceHeader* h, const SpsRecord* sps,
                              const SliceMbContext* ctx, uint32_t sliceIndex) {
    SetPictureFilterFields(lf, h, sps);
    uint32_t list0[16], list1[16];
    for (int i = 0; i < 16; ++i) {
        list0[i] = ctx->refIdxMap[i];
        list1[i] = ctx->refIdxMap[kRefIdxMapEntries + i];
    }
    return StoreSliceFilterInfo(lf, sliceIndex, static_cast<uint8_t>(h->slice_type),
                                static_cast<uint8_t>(h->disable_deblocking_filter_idc),
                                h->slice_alpha_c0_offset_div2, h->slice_beta_offset_div2, list0,
                                list1);
}

bool SpsFitsDecoder(const SpsRecord* sps, const PictureDecoder* pd) {
    const uint32_t w = static_cast<uint32_t>(sps->pic_width_in_mbs_minus1) + 1;
    const uint32_t h = (2 - (sps->frame_mbs_only_flag ? 1u : 0u)) *
                       (static_cast<uint32_t>(sps->pic_height_in_map_units_minus1) + 1);
    return w == pd->widthMbs && h == pd->frameHeightMbs;
}

Status DecodePicture(uint8_t** nalStarts, const int32_t* nalSizes, int32_t sliceCount,
                     uint32_t frameId, int32_t usage, PictureDecoder* pd, DecoderContext* ctx,
                     int32_t* pictureResult, int32_t alphaMode, int32_t /*auxiliaryPass*/,
                     uint8_t privateSeiSeen, uint8_t privateSeiFlagA, uint8_t privateSeiFlagB,
                     int32_t playbackRate) {
    if (sliceCount <= 0) return Status::kOk;
    pd->alphaMode = alphaMode;
    auto* jobs =
        static_cast<SliceJob*>(MemCalloc(static_cast<uint32_t>(sliceCount) * sizeof(SliceJob)));
    auto* poolJobs =
        static_cast<PoolJob*>(MemCalloc(static_cast<uint32_t>(sliceCount) * sizeof(PoolJob)));
    if (!jobs || !poolJobs) {
        MemFree(jobs);
        MemFree(poolJobs);
        return Status::kNoMemory;
    }
    const bool stats = pd->dumpDecodeComplexityInfoAndFPS != 0;
    if (stats) CodingStatsReset(&pd->codingStats);
    for (int32_t k = 0; k < sliceCount; ++k) {
        SliceJob& j = jobs[k];
        j.firstMb = j.lastMb = -1;
        j.pictureDecoder = pd;
        j.decoderContext = ctx;
        j.nalData = nalStarts[k];
        j.nalSize = static_cast<uint32_t>(nalSizes[k]);
        j.sliceIndex = k;
        j.auxMode = alphaMode;
        poolJobs[k] = {DecodeSliceJob, reinterpret_cast<uintptr_t>(&j)};
    }
    Status status = Status::kOk;
    Status sliceStatus = Status::kOk;
    bool finished = false;
    LoopFilterContext* lf = pd->loopFilter;
    SliceDecoderSlot* slot0 = pd->sliceSlots[0];
    const bool alpha = alphaMode == 1 || alphaMode == 3;
    uint32_t aux = 0;
    pd->requireDeblockingOff = privateSeiFlagA != 0 ? 1 : 0;
    [&] {
        BitReaderInit(nalStarts[0], static_cast<uint32_t>(nalSizes[0]), &slot0->reader);
        // A primary picture records its IDR status here; the auxiliary picture that follows
        // it takes the same (H.264 clause 7.4.2.1.2).
        uint32_t primaryIdr = static_cast<uint32_t>(pd->auxiliaryState);
        status =
            ParseSliceHeader(&slot0->reader, pd->parameterSets, &slot0->header,
                             alpha ? static_cast<uint32_t>(alphaMode) : 0, alpha ? &aux : nullptr,
                             0, alpha ? &primaryIdr : nullptr, privateSeiFlagA != 0, nullptr);
        if (alpha) pd->auxiliaryState = static_cast<int32_t>(primaryIdr);
        if (status != Status::kOk) return;
        pd->auxiliaryValue = alpha ? static_cast<int32_t>(aux) : 0;
        pd->pictureSliceCount = sliceCount;
        const SpsRecord* sps0 = &pd->parameterSets->sps[0];
        // A sequence of another picture size would need new buffers: refused.
        if (!SpsFitsDecoder(sps0, pd)) {
            status = Status::kUnsupported;
            return;
        }
        ctx->dpb.startRequested = 1;
        PictureFormat format{};
        SpsToPictureFormat(sps0, &format, 1);
        const PictureStart start{sps0,
                                 &format,
                                 &slot0->header,
                                 static_cast<uint32_t>(usage),
                                 static_cast<uint32_t>(alphaMode),
                                 aux,
                                 0,
                                 frameId};
        status = DpbStartPicture(start, &ctx->picturePool, &ctx->dpb, &pd->currentPicture);
        if (status != Status::kOk) {
            pd->currentPicture = nullptr;
            return;
        }
        // Macroblock-adaptive streams never deblock into the picture's own plane.
        if (!sps0->frame_mbs_only_flag && sps0->mb_adaptive_frame_field_flag) lf->ownPlane = 0;
        Picture* pic = pd->currentPicture;
        if (!pic) return;
        if (lf->ownPlane) {
            const PackedPlane* plane = PictureOutputPlane(pic);
            if (!plane) {
                status = Status::kGeneral;
                return;
            }
            lf->outputBase = plane->base;
            lf->outputStride = static_cast<int32_t>(plane->pitch);
        }
        if (pictureResult) *pictureResult = slot0->header.field_pic_flag;
        // The private SEI is honoured at normal speed. Flag A without an output target leaves
        // the picture unfiltered in the loop (the stream's references are unfiltered) and the
        // output road deblocks it.
        const bool honoured = privateSeiSeen && playbackRate <= 65536;
        lf->outputFused = honoured ? 1 : 0;
        lf->forceIntraStrength = honoured ? privateSeiFlagA : 0;
        lf->outputDither = honoured && privateSeiFlagB == 1 ? 1 : 0;
        SetPicturePrivateSei(ctx,
                             {pic, privateSeiSeen, privateSeiFlagA, privateSeiFlagB, playbackRate});
        pd->heightMbs = pic->pictureBuffer.height / 16;
        pd->mbCount = pd->heightMbs * pd->widthMbs;
        if (pd->mbCount > lf->mbCapacity) {
            status = Status::kUnsupported;
            return;
        }
        LoopFilterResetStatus(lf);
        lf->picture = &pic->pictureBuffer;
        SetPictureFilterFields(lf, &slot0->header, sps0);
        pic->pictureId = frameId;
        // Every slice, and the concealment, gets its filter record before the jobs run, so
        // that no job grows the table while others use it.
        const uint32_t want = static_cast<uint32_t>(sliceCount) + 1;
        if (want > lf->sliceInfoCapacity) {
            const uint32_t zero[16] = {};
            if (StoreSliceFilterInfo(lf, want - 1 < lf->mbCapacity ? want - 1 : lf->mbCapacity - 1,
                                     0, 1, 0, 0, zero, zero) != Status::kOk ||
                lf->sliceInfoCapacity < static_cast<uint32_t>(sliceCount)) {
                status = Status::kUnsupported;
                return;
            }
        }
        WorkerPoolRun(pd->workerPool, poolJobs, static_cast<uint32_t>(sliceCount));
        if (usage != 1) {
            for (int32_t k = 0; k < sliceCount; ++k) {
                if (jobs[k].status != 0) {
                    sliceStatus = static_cast<Status>(jobs[k].status);
                    break;
                }
            }
        }
        if (!(alphaMode == 1 || (alphaMode == 3 && aux != 0))) {
            uint32_t covered = 0;
            for (int32_t k = 0; k < sliceCount; ++k) {
                if (jobs[k].firstMb >= 0 && jobs[k].lastMb >= 0) {
                    covered += static_cast<uint32_t>(jobs[k].lastMb - jobs[k].firstMb + 1);
                }
            }
            if (covered > pd->mbCount) {
                status = Status::kGeneral;
                LoopFilterResetStatus(lf);
                return;
            }
            if (covered != pd->mbCount || sliceStatus != Status::kOk) {
                status = ConcealUncoveredMacroblocks(pd, sliceCount, jobs,
                                                     ctx->lastReferencePicture, pic);
                if (status != Status::kOk) return;
            }
        }
        (void)LoopFilterFinishPicture(lf, &pic->pictureBuffer, &pic->motion, alphaMode, aux);
        LoopFilterClearMasks(lf);
        LoopFilterResetStatus(lf);
        if (privateSeiSeen) {
            status = KeepDeferredDeblockArrays(lf, pic, pd->mbCount);
            if (status != Status::kOk) return;
        }
        if (pd->fmbsEnabled) {
            (void)KeepFirstMbList(&pd->fmbsList, &pd->fmbsCapacity, &pd->fmbsCount, sliceCount,
                                  jobs, &SliceJob::fmbsFlag);
        }
        if (pd->fmssEnabled) {
            (void)KeepFirstMbList(&pd->fmssList, &pd->fmssCapacity, &pd->fmssCount, sliceCount,
                                  jobs, &SliceJob::fmssFlag);
        }
        if (pic->usedForReference) {
            ctx->lastReferencePicture = pic;
            FillReferenceBorders(pic);
        }
        DecodedPictureBuffer* dpb = &ctx->dpb;
        if (dpb->writeState && dpb->writeState->adaptiveMarking) {
            const int32_t r =
                DpbExecuteMmco(&dpb->writeState->mmco,
                               static_cast<uint32_t>(slot0->header.frame_num), sps0, dpb, pic);
            if (r < 0) {
                status = static_cast<Status>(r);
                return;
            }
        }
        if (alpha && aux != 0) pic->usedForReference = 0;
        pic->decoded = 1;
        if (pic->fieldPartner && pic->fieldPartner->fieldFlag) pic->fieldPartner->decoded = 1;
        if (slot0->header.long_term_reference_flag && dpb->writeState) {
            dpb->writeState->maxLongTermFrameIdx = 0;
        }
        status = DpbSlidingWindowMarking(dpb);
        finished = true;
    }();
    (void)finished;
    if (usage != 1 && sliceStatus != Status::kOk) status = sliceStatus;
    if (stats && pd->currentPicture) {
        Picture* pic = pd->currentPicture;
        const auto budget = static_cast<uint32_t>(1000000.0f / pd->dumpDecodeComplexityInfoAndFPS);
        const uint32_t cost = pic->usedForReference
                                  ? EstimateDecodeComplexity(&pd->codingStats, pic->sliceType)
                                  : 1000;
        (void)ComplexityBucketAddFrame(&pd->complexityBucket, cost, budget, pic->isIdr,
                                       pd->complexityFrameCount++);
    }
    MemFree(jobs);
    MemFree(poolJobs);
    return status;
}

}  // namespace zx
