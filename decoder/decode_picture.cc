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
#include "decoder/picture_start.h"
#include "decoder/row_pipeline.h"
#include "decoder/slice_decode.h"
#include "decoder/slice_setup.h"
#include "recon/deblock.h"

namespace zx {
namespace {

// The decode cost the complexity accounting gives a non-reference picture.
constexpr uint32_t kNonReferenceComplexity = 1000;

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

// The status bytes of a slice's macroblocks [first, last]: in a frame of macroblock pairs
// the addresses are of the pair order, and each byte is set where its macroblock sits.
void SetSliceStatusRange(LoopFilterContext* lf, const SliceDecoderSlot* slot, int32_t first,
                         int32_t last, uint8_t value) {
    if (!slot->mbContext.mbaffFrame) {
        SetStatusRange(lf, first, last, value);
        return;
    }
    const uint32_t W = lf->mbCols;
    if (first < 0 || last < first || W == 0) return;
    MutexGuard guard(lf->statusMutex);
    for (auto a = static_cast<uint32_t>(first); a <= static_cast<uint32_t>(last); ++a) {
        const uint32_t pair = a / 2;
        const uint32_t m = (2 * (pair / W) + (a & 1)) * W + pair % W;
        if (m < lf->mbCapacity) lf->mbStatus[m] = value;
    }
}

// The slice decoder for the slice's structure, entropy coding and active references.
Status RunSliceDecoder(SliceJob* job, PictureDecoder* pd, SliceDecoderSlot* slot,
                       uint32_t slotIndex) {
    const SliceHeader& h = slot->header;
    if (h.field_pic_flag) return DecodeFieldSlice(pd, slot, job, slotIndex, RowWait::kNo);
    const bool oneRef = h.num_ref_idx_l0_active_minus1 == 0 && h.num_ref_idx_l1_active_minus1 == 0;
    if (job->sps->mb_adaptive_frame_field_flag || slot->mbContext.cabac || !oneRef) {
        return DecodeSliceGeneral(pd, slot, job, slotIndex, RowWait::kNo);
    }
    if (IsPSlice(h.slice_type)) return DecodeSliceFastP(pd, slot, job, slotIndex);
    if (IsBSlice(h.slice_type)) return DecodeSliceFastB(pd, slot, job, slotIndex);
    return DecodeSliceFastI(pd, slot, job, slotIndex);
}

// The job's steps after the slot claim; the result becomes the job's status.
Status SliceJobBody(SliceJob* job, PictureDecoder* pd, SliceDecoderSlot* slot, int32_t slotIndex) {
    Picture* picture = pd->currentPicture;
    LoopFilterContext* lf = pd->loopFilter;
    if (job->refusal != 0) return static_cast<Status>(job->refusal);
    bool decode = true;
    if (Status st = PrepareSliceSlot(pd, job->decoderContext, slot, job, picture, &decode);
        st != Status::kOk || !decode) {
        return st;
    }
    if (Status st = RegisterSlice(pd, slot, job); st != Status::kOk) return st;
    // A single-slice picture on the row pipeline leaves the statuses of what it decoded set
    // (the picture conceals what it did not cover).
    const bool pipelined = RowPipelineTakes(pd, job, slot);
    if (pipelined) {
        if (Status st = DecodeSliceOnRowPipeline(job, pd, slot, static_cast<uint32_t>(slotIndex));
            st != Status::kOk) {
            return st;
        }
    } else if (Status st = RunSliceDecoder(job, pd, slot, static_cast<uint32_t>(slotIndex));
               st != Status::kOk) {
        // What the slice decoded before it failed stays and is deblocked with the picture (the
        // rest is concealed): otherwise its rows would never be filtered into the picture's
        // output plane, which would show what that memory held before.
        SetSliceStatusRange(lf, slot, job->firstMb, job->lastMb, kMbReconstructed);
        return st;
    }
    const SliceHeader& h = slot->header;
    SliceFilterInfo& info = lf->sliceInfo[job->sliceIndex];
    if (pd->deblockShortcutLevel > 0 && h.nal_ref_idc == 0 && info.disableIdc != 1) {
        const uint32_t avg = info.decoderCount ? info.decoderSum / info.decoderCount : 0;
        info.disableIdc = avg < static_cast<uint32_t>(pd->deblockShortcutLevel) ? 1 : 0;
    }
    if (!pipelined) SetSliceStatusRange(lf, slot, job->firstMb, job->lastMb, kMbReconstructed);
    return static_cast<Status>(LoopFilterWorker(lf, &picture->pictureBuffer, &picture->motion,
                                                job->auxMode,
                                                static_cast<uint32_t>(job->auxParam)));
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
    StoreIfChanged(pd->heightMbs, picture->pictureBuffer.height / 16);
    StoreIfChanged(pd->mbCount, pd->heightMbs * pd->widthMbs);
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

namespace {

// The loop filter's records of concealed macroblocks [first, last] (addresses of where they
// sit): the concealment's filter record with deblocking off, no coded blocks, the given
// frame/field code, status reconstructed.
void ConcealFilterRecords(LoopFilterContext* lf, int32_t first, int32_t last, uint8_t fieldMode) {
    const uint32_t concealIndex = lf->sliceInfoCapacity - 1;
    lf->sliceInfo[concealIndex].disableIdc = 1;
    for (int32_t a = first; a <= last; ++a) {
        if (a < 0 || static_cast<uint32_t>(a) >= lf->mbCapacity) continue;
        lf->mbSliceIndex[a] = static_cast<uint16_t>(concealIndex);
        lf->mbQpY[a] = lf->mbQpCb[a] = lf->mbQpCr[a] = 0;
        lf->mbTransform8x8[a] = 0;
        lf->mbFieldMode[a] = fieldMode;
        lf->nonzeroMask[a] = 0;
    }
    SetStatusRange(lf, first, last, kMbReconstructed);
}

}  // namespace

void ConcealMbRunRecords(LoopFilterContext* lf, Picture* current, int32_t first, int32_t last) {
    MbArenaSet& m = current->motion;
    for (int32_t a = first; a <= last; ++a) {
        if (static_cast<uint32_t>(a) < m.mbCount) m.motionGrid[a] = m.defaultRecordByField[0];
    }
    ConcealFilterRecords(lf, first, last, 0);
}

void ConcealPairOrderRun(LoopFilterContext* lf, Picture* current, uint32_t widthMbs, uint32_t first,
                         uint32_t last, const Picture* source) {
    const uint32_t W = widthMbs;
    MbArenaSet& motion = current->motion;
    for (uint32_t a = first; a <= last && W != 0; ++a) {
        const uint32_t pair = a / 2;
        const auto m = static_cast<int32_t>((2 * (pair / W) + (a & 1)) * W + pair % W);
        ConcealMbRunFrom(source, m, m, static_cast<int32_t>(W), current);
        // The motion grid of a frame of pairs is in pair order, the filter's records are
        // where the macroblocks sit. A frame macroblock of a pair (code 1): the loop filter
        // keeps filtering the picture by pair rows, and a field neighbour's edge with it as
        // a mixed edge.
        if (a < motion.mbCount) motion.motionGrid[a] = motion.defaultRecordByField[1];
        ConcealFilterRecords(lf, m, m, 1);
    }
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
    // The slices of a frame of macroblock pairs address it in pair order: their gaps are
    // concealed where the pairs sit. Every slice that found its parameter sets names the
    // picture's sequence.
    bool pairs = false;
    for (int32_t k = 0; k < sliceCount; ++k) {
        if (jobs[k].sps) {
            pairs = jobs[k].sps->mb_adaptive_frame_field_flag && !current->fieldFlag;
            break;
        }
    }
    bool any = false;
    for (int32_t r = 0; r < runCount; ++r) {
        const int32_t first = runs[r].first;
        const int32_t last = runs[r].last < n - 1 ? runs[r].last : n - 1;
        if (first > last) continue;
        any = true;
        if (pairs) {
            ConcealPairOrderRun(lf, current, pd->widthMbs, static_cast<uint32_t>(first),
                                static_cast<uint32_t>(last), source);
            continue;
        }
        // Samples whatever the field-mode records hold: those of macroblocks this picture has
        // not decoded yet are another picture's (a lone field after a frame of macroblock pairs
        // whose slice failed was left unwritten).
        ConcealMbRunFrom(source, first, last, static_cast<int32_t>(pd->widthMbs), current);
        ConcealMbRunRecords(lf, current, first, last);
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

namespace {

// Steps after the slice jobs are made: picture start, the jobs, concealment, the rest of the
// deblocking, the kept arrays and lists, border fill and marking. *sliceStatus receives the
// first failing slice's status (usage 1 reports none).
Status DecodeStartedSlices(const CodedPicture& cp, PictureDecoder* pd, DecoderContext* ctx,
                           SliceJob* jobs, PoolJob* poolJobs, int32_t* pictureResult,
                           Status* sliceStatus) {
    const PictureStartRequest req{.firstSlice = cp.nalStarts[0],
                                  .firstSliceSize = static_cast<uint32_t>(cp.nalSizes[0]),
                                  .pictureId = cp.frameId,
                                  .usage = cp.usage,
                                  .alphaMode = cp.alphaMode,
                                  .requireDeblockingOff = cp.sei.flagA,
                                  .deferReady = 0,
                                  .mbaffOwnPlane = 0,
                                  .packWhileDecoding = 0,
                                  .seiSeen = cp.sei.seen,
                                  .seiFlagA = cp.sei.flagA,
                                  .seiFlagB = cp.sei.flagB,
                                  .playbackRate = cp.playbackRate};
    if (Status st = ParseFirstSliceHeader(pd, req); st != Status::kOk) return st;
    pd->pictureSliceCount = cp.sliceCount;
    if (Status st = StartDecoderPicture(pd, ctx, req); st != Status::kOk) {
        pd->currentPicture = nullptr;
        return st;
    }
    Picture* pic = pd->currentPicture;
    if (!pic) return Status::kOk;
    if (Status st = PlanPictureSlices(pd, jobs, cp.sliceCount); st != Status::kOk) return st;
    LoopFilterContext* lf = pd->loopFilter;
    *pictureResult = pd->sliceSlots[0]->header.field_pic_flag;
    // The private SEI is honoured at normal speed. Flag A without an output target leaves the
    // picture unfiltered in the loop (the stream's references are unfiltered) and the output
    // road deblocks it.
    const bool honoured = cp.sei.seen && cp.playbackRate <= kPlaybackRateNormal;
    lf->outputFused = honoured ? 1 : 0;
    lf->forceIntraStrength = honoured ? cp.sei.flagA : 0;
    lf->outputDither = honoured && cp.sei.flagB == 1 ? 1 : 0;

    if (RowTeamTakesSliceJobs(pd, cp.sliceCount)) {
        RunSliceJobsOnRowTeam(pd, poolJobs, static_cast<uint32_t>(cp.sliceCount));
    } else {
        WorkerPoolRun(pd->workerPool, poolJobs, static_cast<uint32_t>(cp.sliceCount));
    }
    if (cp.usage != kUsageQuiet) {
        pic->failedSlice = FirstSliceFailure(jobs, cp.sliceCount, cp.sliceCount, pic);
        *sliceStatus = static_cast<Status>(pic->failedSlice.status);
    }
    const uint32_t aux = static_cast<uint32_t>(pd->auxiliaryValue);
    // The auxiliary passes of the alpha road decode only some slices of the sample.
    if (!(cp.alphaMode == 1 || (cp.alphaMode == 3 && aux != 0))) {
        uint32_t covered = 0;
        for (int32_t k = 0; k < cp.sliceCount; ++k) {
            if (jobs[k].firstMb >= 0 && jobs[k].lastMb >= 0) {
                covered += static_cast<uint32_t>(jobs[k].lastMb - jobs[k].firstMb + 1);
            }
        }
        if (covered > pd->mbCount) {
            LoopFilterResetStatus(lf);
            return NoteRefusal(PictureRefusal::kSlicesOverlap);
        }
        if (covered != pd->mbCount || *sliceStatus != Status::kOk) {
            if (Status st = ConcealUncoveredMacroblocks(pd, cp.sliceCount, jobs,
                                                        ConcealmentSource(ctx, pic), pic);
                st != Status::kOk) {
                return st;
            }
        }
    }
    (void)LoopFilterFinishPicture(lf, &pic->pictureBuffer, &pic->motion, cp.alphaMode, aux);
    LoopFilterClearMasks(lf);
    LoopFilterResetStatus(lf);
    if (cp.sei.seen) {
        if (Status st = KeepDeferredDeblockArrays(lf, pic, pd->mbCount); st != Status::kOk) {
            return st;
        }
    }
    KeepFirstMbLists(pd, cp.sliceCount, jobs);
    if (pic->usedForReference) {
        SetLastReferencePicture(ctx, pic);
        FillReferenceBorders(pic);
    }
    return MarkCurrentPicture(pd, ctx, &Picture::decoded);
}

}  // namespace

Status DecodePicture(const CodedPicture& cp, PictureDecoder* pd, DecoderContext* ctx,
                     int32_t* pictureResult) {
    if (cp.sliceCount <= 0) return Status::kOk;
    pd->alphaMode = cp.alphaMode;
    const auto n = static_cast<uint32_t>(cp.sliceCount);
    auto* jobs = static_cast<SliceJob*>(MemCalloc(n * sizeof(SliceJob)));
    auto* poolJobs = static_cast<PoolJob*>(MemCalloc(n * sizeof(PoolJob)));
    if (!jobs || !poolJobs) {
        MemFree(jobs);
        MemFree(poolJobs);
        return Status::kNoMemory;
    }
    const bool stats = pd->dumpDecodeComplexityInfoAndFPS != 0;
    if (stats) CodingStatsReset(&pd->codingStats);
    for (int32_t k = 0; k < cp.sliceCount; ++k) {
        SliceJob& j = jobs[k];
        j.firstMb = j.lastMb = -1;
        j.pictureDecoder = pd;
        j.decoderContext = ctx;
        j.nalData = cp.nalStarts[k];
        j.nalSize = static_cast<uint32_t>(cp.nalSizes[k]);
        j.sliceIndex = k;
        j.auxMode = cp.alphaMode;
        poolJobs[k] = {DecodeSliceJob, reinterpret_cast<uintptr_t>(&j)};
    }
    int32_t scratch = 0;
    Status sliceStatus = Status::kOk;
    Status status = DecodeStartedSlices(cp, pd, ctx, jobs, poolJobs,
                                        pictureResult ? pictureResult : &scratch, &sliceStatus);
    if (sliceStatus != Status::kOk) {
        // The first failing slice's status is the picture's: what refused it later is not.
        status = sliceStatus;
        (void)TakeRefusal();
    }
    if (stats && pd->currentPicture) {
        Picture* pic = pd->currentPicture;
        const auto budget = static_cast<uint32_t>(1000000.0f / pd->dumpDecodeComplexityInfoAndFPS);
        const uint32_t cost = pic->usedForReference
                                  ? EstimateDecodeComplexity(&pd->codingStats, pic->sliceType)
                                  : kNonReferenceComplexity;
        (void)ComplexityBucketAddFrame(&pd->complexityBucket, cost, budget, pic->isIdr,
                                       pd->complexityFrameCount++);
    }
    MemFree(jobs);
    MemFree(poolJobs);
    return status;
}

}  // namespace zx
