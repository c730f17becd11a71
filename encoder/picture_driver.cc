// The coding of one picture: rate control, slice dispatch on the worker pool, packing of the
// slices' NAL units, the checks that ask for another attempt, deblocking and PSNR.
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

#include "base/concealment.h"
#include "base/half_pel_cache.h"
#include "base/memory.h"
#include "base/picture_import.h"
#include "base/syntax_records.h"
#include "base/thread.h"
#include "bitstream/nal.h"
#include "encoder/drivers.h"
#include "encoder/encoder_lib.h"
#include "encoder/motion/fast_search.h"
#include "inter/border_pad.h"
#include "inter/half_sample_planes.h"
#include "recon/deblock.h"

namespace zx {

namespace {

// Duration of one frame in microseconds, truncated: 30 fps gives 33333. The negated test also
// turns a NaN rate into 0, and a rate so low that the result would not fit 32 bits saturates.
uint32_t FrameMicros(float rate) {
    if (!(rate > 0.0f)) return 0;
    const double v = 1000000.0 / rate;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Puts the whole picture into one state, under the mutex so that no other holder of it sees a
// half-written table.
void SetAllStatuses(LoopFilterContext* lf, uint8_t value) {
    MutexGuard guard(lf->statusMutex);
    std::memset(lf->mbStatus, value, lf->mbCount);
}

// An idc of 1 switches the H.264 loop filter off for a slice; 0 and 2 both still filter, so a
// single such slice makes the answer false.
bool EverySliceUnfiltered(const LoopFilterContext* lf, uint32_t slices) {
    for (uint32_t i = 0; i < slices; ++i)
        if (lf->sliceInfo[i].disableIdc != 1) return false;
    return true;
}

// Builds the half-sample planes of a reference, split into bands across the worker pool.
// DispatchSlices calls this before the slice jobs start, because they may read the planes.
void BuildPlanes(EncoderContext* ctx, Picture* ref) {
    if (!ref) return;
    HalfPelCache* cache = ref->pictureBuffer.halfPelCache[0];
    if (!cache || EnsureHalfPelCacheCreated(cache) != Status::kOk) return;
    // Planes already built are kept, so a repeated attempt, or a picture that heads both lists,
    // costs nothing the second time.
    if (!PlanarLayoutPending(cache)) return;
    // Half-sample filters at the picture's edge reach outside it, so the borders must be filled
    // before a band job runs.
    PadPictureBorders(cache);
    // The band records are shared between references, so they are pointed at this cache on each
    // build.
    for (uint32_t b = 0; b < ctx->jobs.bandCount; ++b) ctx->jobs.bandRanges[b].cache = cache;
    WorkerPoolRun(ctx->workerPool, ctx->jobs.bandJobs, ctx->jobs.bandCount);
    std::atomic_ref<uint32_t>(cache->planesPendingHalf[0]).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(cache->planesPendingHalf[1]).store(0, std::memory_order_relaxed);
    // Stored last and with release order: a thread that reads this zero with acquire also sees the
    // finished planes and the two half flags.
    std::atomic_ref<uint32_t>(cache->planesPending).store(0, std::memory_order_release);
}

// The sub-picture flags of a picture whose slices the 'fmbs' list sends intra.
void SetSubPictureFlags(EncoderContext* ctx) {
    std::memset(ctx->subPictureFlags, 0, sizeof ctx->subPictureFlags);
    // With fewer than four slices no stretch holds a whole slice, and the flags stay 0.
    if (ctx->sliceCount < 4) return;
    // Macroblocks per slice, and slices in each of the four stretches. With subPictureMbs 2040 and
    // 8 slices, a slice has 1020 macroblocks and a stretch has 2 slices.
    const uint32_t per = ctx->subPictureMbs * 4 / ctx->sliceCount;
    const uint32_t k = ctx->sliceCount / 4;
    for (uint32_t s = 0; s < 4; ++s) {
        const uint32_t start = s * ctx->subPictureMbs;
        for (uint32_t j = 0; j < k; ++j) {
            const uint32_t first = start + j * per;
            if (first + per > start + ctx->subPictureMbs) break;
            bool listed = false;
            for (uint32_t i = 0; i < ctx->fmbsList.count; ++i) {
                const uint32_t a = ctx->fmbsList.addresses[i];
                listed |= a >= first && a < first + per;
            }
            // One slice without a listed address is enough to set the flag, so 0 means that each
            // slice tested in the stretch has an address in the list.
            if (!listed) {
                ctx->subPictureFlags[s] = 1;
                break;
            }
        }
    }
}

// Turns on skip-only coding and reports 1 only on the change itself. A second call returns 0, so
// this step can ask for just one more attempt.
uint8_t Escalate(Picture* pic, bool escalate51) {
    if (escalate51 && pic->enc.skipOnly == 0) {
        pic->enc.skipOnly = 1;
        return 1;
    }
    return 0;
}

// A second loop filter pass over a copy of a picture left undeblocked, for the recon sink.
Status DeliverRecon(EncoderContext* ctx, Picture* pic, bool deblocked, uint32_t slices) {
    if (!ctx->reconSink) return Status::kOk;
    // The picture already looks as a decoder would output it, either filtered or coded with the
    // filter off, so the sink gets it directly.
    if (deblocked || EverySliceUnfiltered(ctx->loopFilter, slices)) {
        ctx->reconSink(ctx->reconUser, pic);
        return Status::kOk;
    }
    // The copy is created the first time it is needed and then kept in the context for later
    // pictures.
    if (!ctx->reconCopy) {
        if (Status s =
                CreatePicture(&ctx->reconCopy, pic->pictureBuffer.width, pic->pictureBuffer.height,
                              kStructureEncoder, 1, &ctx->blockPool);
            s != Status::kOk)
            return s;
    }
    Picture* copy = ctx->reconCopy;
    CopyPictureSamples(&copy->pictureBuffer, &pic->pictureBuffer, 0);
    copy->poc = pic->poc;
    // A field keeps its structure and parity: the sink writes its rows into every other row of
    // a frame, not as a frame of the field's height.
    copy->fieldFlag = pic->fieldFlag;
    copy->pictureBuffer.fieldView = pic->pictureBuffer.fieldView;
    copy->pictureBuffer.fieldBaseHeights = pic->pictureBuffer.fieldBaseHeights;
    copy->pictureBuffer.bottomField = pic->pictureBuffer.bottomField;
    copy->pictureBuffer.ownParity = pic->pictureBuffer.ownParity;
    SetEncoderDisplayNumber(copy, EncoderDisplayNumber(pic));
    copy->sliceType = pic->sliceType;
    copy->usedForReference = pic->usedForReference;
    // The finish pass works from the macroblock states, so they are set for the whole picture
    // first. It filters the copy's samples using the motion of pic, whose own samples stay
    // unfiltered.
    SetAllStatuses(ctx->loopFilter, kMbReconstructed);
    (void)LoopFilterFinishPicture(ctx->loopFilter, &copy->pictureBuffer, &pic->motion, 0, 0);
    ctx->reconSink(ctx->reconUser, copy);
    return Status::kOk;
}

}  // namespace

// Joins the slices' NAL units in slice order into one sample. A unit is preceded by a 4-byte
// big-endian length that counts the 8 prefix bytes too, and a 4-byte type: a 100-byte unit is
// stored as length 108. The starts and lengths arrays describe the bare units, without the prefix,
// and must have room for n entries.
Status PackSliceNals(EncoderContext* ctx, NalUnitList* nals, uint32_t capacity, uint32_t n) {
    // Summed in 64 bits and compared before the first write, so an oversized picture fails with
    // the output buffer untouched.
    uint64_t used = 0;
    for (uint32_t i = 0; i < n; ++i) used += 8 + ctx->jobs.sliceRecords[i].byteCount;
    if (used > capacity) return Status::kSliceOverrun;
    uint8_t* p = nals->sampleData;
    for (uint32_t i = 0; i < n; ++i) {
        const SliceJobRecord& r = ctx->jobs.sliceRecords[i];
        StoreBe32(p, r.byteCount + 8);
        StoreBe32(p + 4, kNalBoxType);
        std::memcpy(p + 8, r.nal, r.byteCount);
        nals->starts[i] = p + 8;
        nals->lengths[i] = static_cast<int32_t>(r.byteCount);
        p += 8 + r.byteCount;
    }
    nals->count = static_cast<int32_t>(n);
    nals->sampleSize = static_cast<uint32_t>(used);
    return Status::kOk;
}

// Pool job for one band. The argument is a BandRange address; endRow is exclusive, so neighbouring
// bands share no row.
uint32_t HalfPelBandJob(uintptr_t band) {
    const BandRange& r = *reinterpret_cast<BandRange*>(band);
    InterpolateHalfPelPlanesPicture(r.cache, r.firstRow, r.endRow);
    return 0;
}

// Readies the job table for a picture of the given slice count. Memory is rebuilt only when the
// count exceeds the capacity, but the macroblock ranges are recomputed on every call, because a
// smaller count or another layout reuses the same records.
Status PrepareEncodeJobs(EncodeJobTable* t, EncoderContext* ctx, int32_t slices,
                         uint8_t weightedLayout, uint8_t auxiliary) {
    const auto n = static_cast<uint32_t>(slices);
    if (n > t->capacity) {
        MemFree(t->sliceJobs);
        // An earlier failed allocation can leave the record array null, so it is tested before its
        // buffers are walked.
        if (t->sliceRecords)
            for (uint32_t i = 0; i < t->capacity; ++i) MemFree(t->sliceRecords[i].nal);
        MemFree(t->sliceRecords);
        MemFree(t->bandJobs);
        MemFree(t->bandRanges);
        *t = EncodeJobTable{};
        t->sliceJobs = static_cast<PoolJob*>(MemCalloc(n * sizeof(PoolJob)));
        t->sliceRecords = static_cast<SliceJobRecord*>(MemCalloc(n * sizeof(SliceJobRecord)));
        if (!t->sliceJobs || !t->sliceRecords) return Status::kNoMemory;
        // Recorded as soon as the records exist, since the freeing loop above uses it to find
        // their NAL buffers.
        t->capacity = n;
        // Bands of at least three rows; a picture of fewer rows gets one band over all of them,
        // so that the planes a fast search reads are always built.
        const uint32_t rows = ctx->mbHeight;
        uint32_t bands = static_cast<uint32_t>(GetActiveCpuCount());
        if (bands < 1) bands = 1;
        // 68 rows on 16 processors give 16 bands of 4 rows, the last taking the 8 that remain. On
        // 32 processors 2 rows would be too few, so there are 22 bands of 3 and the last has 5.
        uint32_t perBand = rows / bands;
        if (perBand < 3) {
            bands = rows / 3;
            perBand = 3;
        }
        if (bands < 1) {
            bands = 1;
            perBand = rows;
        }
        t->bandCount = bands;
        t->bandJobs = static_cast<PoolJob*>(MemCalloc(bands * sizeof(PoolJob)));
        t->bandRanges = static_cast<BandRange*>(MemCalloc(bands * sizeof(BandRange)));
        if (!t->bandJobs || !t->bandRanges) return Status::kNoMemory;
        for (uint32_t i = 0; i < n; ++i) {
            SliceJobRecord& r = t->sliceRecords[i];
            r.encoder = ctx;
            r.sliceIndex = i;
            // The writer stores whole words: a margin past the capacity.
            r.nal = static_cast<uint8_t*>(MemAlloc(kSliceNalCapacity + 16));
            if (!r.nal) return Status::kNoMemory;
            // The job keeps the record's address, so the record array must not move while the jobs
            // are in use; growth replaces both together.
            t->sliceJobs[i] = {EncodeSliceJob, reinterpret_cast<uintptr_t>(&r)};
        }
        for (uint32_t b = 0; b < bands; ++b) {
            BandRange& range = t->bandRanges[b];
            range.firstRow = b * perBand;
            // The last band runs to the end of the picture and absorbs the rows lost in the
            // division.
            range.endRow = b + 1 == bands ? rows : (b + 1) * perBand;
            t->bandJobs[b] = {HalfPelBandJob, reinterpret_cast<uintptr_t>(&range)};
        }
        // Mode 2 keeps one refresh position per slice. The new array is zeroed, and the range
        // check at the end of this function moves the positions to their slices.
        if (ctx->intraRefreshMode == 2 && ctx->intraRefreshSlicePosCap < n) {
            MemFree(ctx->intraRefreshSlicePos);
            ctx->intraRefreshSlicePos = static_cast<uint32_t*>(MemCalloc(n * sizeof(uint32_t)));
            ctx->intraRefreshSlicePosCap = ctx->intraRefreshSlicePos ? n : 0;
            if (!ctx->intraRefreshSlicePos) return Status::kNoMemory;
        }
        t->sliceRecords[0].auxiliary = auxiliary;  // set for all below
    }
    const uint64_t total = uint64_t{ctx->mbWidth} * ctx->mbHeight;
    // First macroblock of slice i, with bound(n) equal to the total. A slice ends where the next
    // begins, so rounding leaves no gap or overlap: 99 macroblocks in 4 slices start at 0, 24, 49
    // and 74.
    const auto bound = [&](uint32_t i) -> uint64_t {
        if (weightedLayout && n >= 6) {
            // The weighted layout gives the first four slices 80 percent of the picture and shares
            // the rest among the others. With 1000 macroblocks and 6 slices the bounds are 0, 200,
            // 400, 600, 800, 900, 1000.
            const uint64_t a = total * 80 / 100;
            if (i <= 4) return i * a / 4;
            const uint64_t m = n - 4;
            return a + (i - 4) * (total - a) / m;
        }
        return i * total / n;
    };
    for (uint32_t i = 0; i < n; ++i) {
        SliceJobRecord& r = t->sliceRecords[i];
        r.auxiliary = auxiliary;
        r.firstMb = static_cast<uint32_t>(bound(i));
        r.mbCount = static_cast<uint32_t>(bound(i + 1) - bound(i));
    }
    // A new partition can leave a refresh position outside its slice; such a position restarts at
    // the slice's first macroblock.
    if (ctx->intraRefreshMode == 2 && t->capacity == n) {
        for (uint32_t i = 0; i < n && i < ctx->intraRefreshSlicePosCap; ++i) {
            uint32_t& pos = ctx->intraRefreshSlicePos[i];
            if (pos < t->sliceRecords[i].firstMb ||
                pos >= t->sliceRecords[i].firstMb + t->sliceRecords[i].mbCount)
                pos = t->sliceRecords[i].firstMb;
        }
    }
    return Status::kOk;
}

// Decides, before the first attempt, which reasons may send the picture back for recoding. The
// buffer and window checks exclude each other; complexity and model C are decided separately. With
// reencodeOn clear, none of them is set.
PictureAttemptChecks SetUpAttemptChecks(EncoderContext* ctx, const RateFrameRecord* frames) {
    const Picture* pic = ctx->currentPicture;
    const uint32_t t = pic->sliceType;
    const uint32_t frame = EncoderDisplayNumber(pic);
    // Guards every later use of the per-frame table, which may be absent or shorter than the
    // display number.
    const bool inTable = frames && frames->table && frame < frames->frameCount;
    const bool reencode = ctx->reencodeOn != 0;
    const bool allowed = reencode && pic->enc.noReencode != 1;
    PictureAttemptChecks c{};
    c.frameMicros = FrameMicros(pic->enc.frameRate);
    c.frame = frame;
    c.escalate51 = allowed && !pic->isIdr && !pic->coding4 && !IsISlice(t);
    // Without a buffer model there is nothing to check the picture against.
    if (allowed && ctx->cpbReencode && ctx->activeCpb) {
        // Without a frame record the check stays on. With one, it is on only for a frame that the
        // table marks as part of a run.
        const bool refused = frames && (!inTable || frames->table[frame].inRun == 0);
        if (!refused) {
            if (ctx->activeCpb->windowTicks[0] != 0 && frames && frames->reencodeWindow)
                c.window = true;
            else
                c.buffer = true;
        }
    }
    if (allowed && ctx->complexityControlOn && ctx->complexityBucket &&
        ctx->complexityBucket->adjustOn) {
        ComplexityLevelSetBaseQp(&ctx->currentPicture->complexity, ctx->pictureQp);
        c.complexity = true;
    }
    // Only the first IDR picture qualifies. This tests reencode rather than allowed, so noReencode
    // does not suppress it.
    c.modelC = reencode && ctx->rateModelC == kRateModelC && pic->isIdr && frame == 0;
    return c;
}

// Size of the picture as the buffer model should count it. Without HRD that is the packed sample,
// length and type prefixes included; with HRD it is the units in their output framing plus the SEI
// and in-band bits, saturated to 32 bits.
uint32_t PictureBufferBits(const EncoderContext* ctx, const NalUnitList* nals) {
    if (!ctx->hrd.on) return nals->sampleSize * 8;
    const uint64_t bits =
        FramedNalBits(nals, ctx->hrd.framing) + ctx->hrd.seiBits + ctx->hrd.inBandBits;
    return bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bits);
}

// Judges a finished attempt and returns true if the picture must be coded again, with *qpInOut
// holding the QP to use. The checks run in a fixed order: buffer or window, then complexity, then
// model C. A later one is consulted only if the earlier ones were satisfied, so one attempt makes
// one change.
bool CheckPictureAttempt(EncoderContext* ctx, PictureAttemptChecks* c, uint32_t attempt,
                         uint32_t bits, int32_t* qpInOut) {
    Picture* pic = ctx->currentPicture;
    const uint32_t t = pic->sliceType;
    int32_t qp = *qpInOut;
    bool again = false;
    // One QP higher, or skip-only coding once 51 is reached (never for I pictures).
    const auto raise = [&]() {
        if (qp < 51) {
            qp = qp + 1 < 51 ? qp + 1 : 51;
            return true;
        }
        return Escalate(pic, c->escalate51) != 0;
    };
    if (c->buffer) {
        CpbModel* m = ctx->activeCpb;
        const float rate = pic->enc.frameRate;
        // Frame duration on a 90 kHz clock, rounded: 30 fps gives 3000 and 29.97 fps gives 3003.
        // The HRD's own value takes precedence, and the model's stored duration serves when the
        // rate is not positive.
        const uint32_t ticks = ctx->hrd.on   ? ctx->hrd.frameTicks
                               : rate > 0.0f ? static_cast<uint32_t>(90000.0f / rate + 0.5f)
                                             : static_cast<uint32_t>(m->ticksPerFrame);
        int32_t slack = 0;
        uint32_t removal = 0;
        // The picture's period flag as its commit will give it: a picture that starts a
        // buffering period may start arriving later.
        const uint8_t period = pic->isIdr || (IsISlice(t) && pic->usedForReference &&
                                              !pic->coding4 && pic->enc.recoveryExclusion == 0);
        if (CpbModelAddFrame(m, bits, ticks, period, 0, &slack, &removal)) again = raise();
    } else if (c->window) {
        CpbModel* m = ctx->activeCpb;
        // The first attempt looks through eight windows, skipping those with zero ticks; later
        // attempts test only the first. The break keeps the change to one step, however many
        // windows are exceeded.
        for (uint32_t w = 0; w < (attempt == 1 ? 8u : 1u); ++w) {
            if (m->windowTicks[w] == 0) continue;
            uint32_t windowBits = 0, allowedBits = 0;
            CpbModelWindowBits(m, &windowBits, &allowedBits, m->historyCount, w, 0);
            if (allowedBits < bits) {
                again = raise();
                break;
            }
        }
    }
    ComplexityBucket* bucket = ctx->complexityBucket;
    if (!again && c->complexity && bucket) {
        // The budget is fixed from the first attempt that gets here. Later attempts compare their
        // new cost with that same figure instead of asking the bucket again.
        if (!c->budgetKnown) {
            c->budget = ComplexityBucketAdjustBudget(bucket, c->cost, c->frameMicros, t, c->frame);
            c->budgetKnown = true;
        }
        uint32_t level = 0;
        if (c->budget < c->cost &&
            ComplexityLevelEscalate(&pic->complexity, c->cost, c->budget, t, &level)) {
            const int32_t q = ComplexityLevelSelect(&pic->complexity, level, qp);
            // A selected QP below 51 is clamped to 0..50 and used. From 51 up the QP has nothing
            // left to give, so the picture switches to skip-only coding, if that is still open to
            // it.
            if (q < 51) {
                qp = q < 0 ? 0 : q > 50 ? 50 : q;
                again = true;
            } else {
                again = Escalate(pic, c->escalate51) != 0;
            }
        }
    }
    // Model C moves up one QP at a time, and only from -1 to 39, so this check stops asking once
    // the QP reaches 40.
    if (!again && c->modelC && RateModelCOverBudget(&ctx->rateModelCState, bits) && qp >= -1 &&
        qp <= 39) {
        qp += 1;
        again = true;
    }
    *qpInOut = qp;
    return again;
}

// Codes the current picture's slices, repeating the whole picture until CheckPictureAttempt
// accepts it. nals->count gives the slice count on entry; on success nals holds the last attempt.
// The state that carries over to later pictures (motion buffers, complexity bucket, refresh
// positions) is advanced after the loop, so rejected attempts do not count.
Status DispatchSlices(EncoderContext* ctx, RateFrameRecord* frames, NalUnitList* nals,
                      uint32_t nalCapacity, uint8_t auxiliary) {
    Picture* pic = ctx->currentPicture;
    const auto n = static_cast<uint32_t>(nals->count);
    CodingStats pictureStats;
    CodingStatsReset(&pictureStats);
    // Cleared here and again after the loop, so that skip-only coding reached for one picture does
    // not leak into the next.
    pic->enc.skipOnly = 0;
    const uint32_t t = pic->sliceType;
    if (ctx->fastMbPath) {
        ctx->currentPoc = pic->poc;
        ctx->pocDistance = ctx->currentPoc - ctx->previousRefPoc;
        if (IsPSlice(t)) {
            // Slot 2 holds the motion of the last P picture. The swap moves it to slot 1 as the
            // previous motion, and after coding the newly filled slot 0 is swapped into slot 2.
            // Three buffers therefore rotate without copying.
            if (ctx->lastPMotionReady)
                std::swap(ctx->motionFieldBuffers[1], ctx->motionFieldBuffers[2]);
            ctx->prevMotionValid = ctx->lastPMotionReady;
        }
        auto* field = reinterpret_cast<FastMotionRecord*>(ctx->motionFieldBuffers[0]);
        for (uint32_t i = 0; i < ctx->mbWidth * ctx->mbHeight; ++i) {
            // Marks the records as having no reference, so that motion left in this recycled
            // buffer is not taken for the current picture's.
            field[i].refL0 = field[i].refL1 = kRefIdxUnused;
            field[i].predCode = 0;
        }
        ctx->fastPathCounter = 0;
    }
    const uint32_t frame = EncoderDisplayNumber(pic);
    const bool inTable = frames && frames->table && frame < frames->frameCount;
    PictureAttemptChecks checks = SetUpAttemptChecks(ctx, frames);
    for (uint32_t attempt = 1;; ++attempt) {
        if (attempt > 1) {
            // Coding writes the reconstruction over the source samples, so a repeat must restore
            // them first. The copy was taken in EncodePicture, which does so whenever reencodeOn
            // is set, and no check asks for a repeat without that flag.
            CopyPictureSamples(&pic->pictureBuffer, &ctx->sourceCopy->pictureBuffer, 0);
            MbArenaSetReset(&pic->motion);
            // A skipped macroblock writes no coefficient mask: the last attempt's would stay
            // and filter edges that the stream does not.
            LoopFilterClearMasks(ctx->loopFilter);
        }
        if (ctx->subPictureMode && ctx->usageKind == 1 && ctx->fmbsList.enabled &&
            ctx->fmbsList.count)
            SetSubPictureFlags(ctx);
        if (Status s = PrepareEncodeJobs(&ctx->jobs, ctx, static_cast<int32_t>(n),
                                         ctx->weightedSliceLayout, auxiliary);
            s != Status::kOk)
            return s;
        if (ctx->fastMbPath) {
            const RefListBlock& lists = ctx->dpb.refLists;
            // Only the first reference of each list gets its planes here; an empty list passes
            // null, which BuildPlanes ignores.
            BuildPlanes(ctx, lists.size0 > 0 ? lists.list0[0] : nullptr);
            BuildPlanes(ctx, lists.size1 > 0 ? lists.list1[0] : nullptr);
        }
        // Written once here, not by every slice worker at the same time.
        ctx->pps.pic_parameter_set_id = 0;
        ctx->pps.weighted_bipred_idc = 0;
        ctx->loopFilter->fieldPicture = pic->fieldFlag;
        ctx->loopFilter->frameMbsOnly = static_cast<uint32_t>(ctx->sps.frame_mbs_only_flag);
        LoopFilterResetStatus(ctx->loopFilter);
        ctx->frameBitsUsed = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Preset to a failure, so that a slice counts as coded only if its job stored kOk.
            ctx->jobs.sliceRecords[i].status = Status::kGeneral;
            ctx->jobs.sliceRecords[i].byteCount = 0;
            ctx->jobs.sliceRecords[i].bitsUsed = 0;
        }
        WorkerPoolRun(ctx->workerPool, ctx->jobs.sliceJobs, n);
        // A slice that failed, or that no worker claimed, fails the picture: its bytes would be
        // stale.
        for (uint32_t i = 0; i < n; ++i) {
            const Status s = ctx->jobs.sliceRecords[i].status;
            if (s != Status::kOk) return s;
        }
        for (uint32_t i = 0; i < n; ++i) ctx->frameBitsUsed += ctx->jobs.sliceRecords[i].bitsUsed;
        // Packs from the start of the sample buffer on each attempt, overwriting the rejected one.
        if (Status s = PackSliceNals(ctx, nals, nalCapacity, n); s != Status::kOk) return s;
        ComplexityBucket* bucket = ctx->complexityBucket;
        if (bucket && bucket->windowFrames > 1) {
            for (uint32_t i = 0; i < n; ++i)
                CodingStatsMerge(&pictureStats, &ctx->jobs.sliceRecords[i].codingStats);
            CodingStatsSetCodedBits(&pictureStats, nals->sampleSize * 8);
            checks.cost = EstimateDecodeComplexity(&pictureStats, t);
        }
        int32_t qp = ctx->pictureQp;
        const bool again =
            CheckPictureAttempt(ctx, &checks, attempt, PictureBufferBits(ctx, nals), &qp);
        // Stored in the context before the loop repeats, so the next attempt runs at the new QP;
        // the frame table is then kept in step with it.
        ctx->pictureQp = static_cast<int8_t>(qp);
        if (!again) break;
        if (inTable) frames->table[frame].qp = ctx->pictureQp;
    }
    if (ctx->fastMbPath) {
        if (pic->isIdr) {
            ctx->prevMotionValid = 0;
            ctx->lastPMotionReady = 0;
        } else if (IsISlice(t)) {
            ctx->lastPMotionReady = 0;
        } else if (IsPSlice(t)) {
            ctx->lastPMotionReady = 1;
            std::swap(ctx->motionFieldBuffers[2], ctx->motionFieldBuffers[0]);
        }
        // B pictures do not become the origin for the next POC distance.
        if (!IsBSlice(ctx->sliceContexts[0].mbContext.sliceType))
            ctx->previousRefPoc = ctx->currentPoc;
    }
    pic->enc.skipOnly = 0;
    if (ctx->complexityControlOn && ctx->complexityBucket &&
        ctx->complexityBucket->windowFrames > 1)
        ComplexityBucketAddFrame(ctx->complexityBucket, pic->usedForReference ? checks.cost : 1000,
                                 checks.frameMicros, t, frame);
    if (ctx->intraRefreshMode && IsPSlice(ctx->sliceContexts[0].mbContext.sliceType)) {
        if (ctx->intraRefreshMode == 1 || ctx->intraRefreshMode == 3) {
            uint32_t modulus = ctx->mbWidth * ctx->mbHeight;
            if (ctx->intraRefreshMode == 3) modulus /= 2;
            // A one-macroblock picture in mode 3 has no half: the position stays at 0.
            if (modulus < 1) modulus = 1;
            // Modes 1 and 3 move one position per P picture and wrap. With 99 macroblocks, mode 1
            // runs through 0..98 and mode 3 through 0..48.
            ctx->intraRefreshPos = (ctx->intraRefreshPos + 1) % modulus;
        } else {
            for (uint32_t i = 0; i < n && i < ctx->intraRefreshSlicePosCap; ++i) {
                const SliceJobRecord& r = ctx->jobs.sliceRecords[i];
                uint32_t& pos = ctx->intraRefreshSlicePos[i];
                // In mode 2 a position circles within its own slice: for a slice of 25 macroblocks
                // starting at 24, position 48 is followed by 24.
                pos = pos + 1 >= r.firstMb + r.mbCount ? r.firstMb : pos + 1;
            }
        }
    }
    return Status::kOk;
}

// Takes the current picture from source samples to packed NAL units. The order matters: save the
// source, open rate control, code the slices, deblock, deliver the reconstruction, close rate
// control, and measure PSNR last, on the final samples. The first step that fails ends the call
// with its status.
Status EncodePicture(EncoderContext* ctx, RateFrameRecord* frames, PictureOutput* out,
                     uint8_t auxiliary) {
    Picture* pic = ctx->currentPicture;
    NalUnitList* nals = &out->nals;
    const uint32_t total = ctx->mbWidth * ctx->mbHeight;
    const int32_t wanted = nals->count;
    // The requested slice count is brought into 1..total, so a slice can have at least one
    // macroblock in an even split: 0 becomes 1, and 500 slices for 99 macroblocks become 99.
    const uint32_t n = wanted < 1 ? 1 : static_cast<uint32_t>(wanted) < total ? wanted : total;
    nals->count = static_cast<int32_t>(n);
    if (Status s = NalUnitListReserve(nals, static_cast<int32_t>(n)); s != Status::kOk) return s;
    // Must happen before the slices run, since they overwrite these samples. PSNR compares against
    // the copy, and a repeated attempt starts from it.
    if (ctx->psnrOn || ctx->reencodeOn)
        CopyPictureSamples(&ctx->sourceCopy->pictureBuffer, &pic->pictureBuffer, 0);
    if (Status s = PictureRateBegin(ctx, frames); s != Status::kOk) return s;
    if (Status s = DispatchSlices(ctx, frames, nals, out->nalCapacity, auxiliary); s != Status::kOk)
        return s;
    LoopFilterContext* lf = ctx->loopFilter;
    bool deblocked = true;
    // The slices filter their own rows with per-slice deblocking, non-reference pictures too:
    // such a picture is deblocked already and must not be filtered twice for the sink.
    if (ctx->skipNonRefDeblock && !pic->usedForReference && !ctx->sliceDeblocking) {
        // Later pictures do not predict from this one, so its own samples may stay unfiltered;
        // DeliverRecon filters a copy if there is a sink.
        deblocked = false;
    } else if (!EverySliceUnfiltered(lf, n) && !ctx->sliceDeblocking) {
        SetAllStatuses(lf, kMbReconstructed);
        (void)LoopFilterFinishPicture(lf, &pic->pictureBuffer, &pic->motion, 0, 0);
    }
    // The sink sees what a decoder outputs: a picture left undeblocked is filtered into a copy.
    if (Status s = DeliverRecon(ctx, pic, deblocked, n); s != Status::kOk) return s;
    // Where the filter did not run on the picture itself, its coefficient masks are dropped here,
    // so that they do not affect the next picture's edges.
    if (!deblocked || EverySliceUnfiltered(lf, n)) LoopFilterClearMasks(lf);
    if (Status s = PictureRateEnd(nals, ctx); s != Status::kOk) return s;
    ++ctx->pictureCounter;
    if (ctx->psnrOn) {
        const uint32_t t = pic->sliceType;
        // The type counts and pictureCounter already include this picture when the statistics call
        // below receives them.
        if (IsPSlice(t)) ++ctx->psnrTotals.pCount;
        if (IsBSlice(t)) ++ctx->psnrTotals.bCount;
        PsnrTotals& s = ctx->psnrTotals;
        double psnr = 0.0;
        UpdatePsnrStatistics(0, 0, pic->sliceType, nals->sampleSize * 8, 0, 0, &pic->pictureBuffer,
                             &ctx->sourceCopy->pictureBuffer, ctx->pictureCounter, &psnr,
                             &s.lumaSum, &s.cbSum, &s.crSum, &s.bitTotal, s.pCount, &s.pLumaSum,
                             &s.pBitTotal, s.bCount, &s.bLumaSum, &s.bBitTotal);
        out->result.psnr = psnr;
    }
    return Status::kOk;
}

}  // namespace zx
