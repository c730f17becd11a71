// The lookahead's analysis jobs: optional smoothing, then texture, flatness, zero-motion cost,
// correlation with the previous picture and coarse motion, one job per picture of a batch.
#include <cstring>

#include "base/dpb.h"
#include "base/half_pel_cache.h"
#include "base/simd.h"
#include "encoder/motion/analysis_records.h"
#include "encoder/ratecontrol/coarse_search.h"
#include "encoder/ratecontrol/flatness_map.h"
#include "encoder/ratecontrol/lookahead.h"
#include "encoder/ratecontrol/partition_preanalysis.h"
#include "encoder/ratecontrol/texture.h"
#include "inter/half_sample_planes.h"

namespace zx {

namespace {

// The luma a job of this run reads for reference r: a picture of the run is read as it is (none
// of them has been coded); the picture the batch copied after an earlier run is read from that
// copy, when it has the shape of the job's picture.
const uint8_t* ReferenceLuma(const AnalysisBatch* b, const Picture* r, uint32_t runLength,
                             const Picture* picture) {
    // A null result tells the job to read the reference's own samples, so it covers both "no
    // reference" and "no usable copy".
    if (!r) return nullptr;
    // The queue fills from its tail, so the run's pictures sit at capacity - 1 and downwards,
    // oldest at the tail. This test comes first because the copy holds a picture of an earlier
    // run.
    for (uint32_t i = 0; i < runLength; ++i)
        if (b->entries[b->capacity - 1 - i].picture == r) return nullptr;
    const PictureBuffer& pb = picture->pictureBuffer;
    // The stride must match exactly because the job walks the reference with its own picture's
    // stride. Rows and width only need to be covered by the copy.
    if (r == b->sourceCopyOf && b->sourceCopy && pb.lumaStride == b->sourceCopyStride &&
        pb.alignedHeight <= b->sourceCopyRows && pb.alignedWidth <= b->sourceCopyWidth)
        return b->sourceCopy;
    return nullptr;
}

// Copies the luma of the run's newest picture that was not kept, as analysed.
void CopyNewestSource(AnalysisBatch* b, uint32_t runLength) {
    if (!b->sourceCopy) return;
    for (uint32_t i = 0; i < runLength; ++i) {
        // Walks from the newest picture of the run to the oldest: with capacity 8 and a run of 3
        // it visits entries 5, 6 and 7 and stops at the first that was not kept. If all were kept,
        // the earlier copy stays valid.
        const AnalysisQueueEntry& e = b->entries[b->capacity - runLength + i];
        if (e.keep) continue;
        const PictureBuffer& pb = e.picture->pictureBuffer;
        // Cleared before the shape test, so a picture that does not fit leaves the copy marked as
        // empty instead of naming an older picture.
        b->sourceCopyOf = nullptr;
        if (pb.lumaStride != b->sourceCopyStride || pb.alignedHeight > b->sourceCopyRows ||
            pb.alignedWidth > b->sourceCopyWidth)
            return;
        for (uint32_t y = 0; y < pb.alignedHeight; ++y)
            std::memcpy(b->sourceCopy + size_t{y} * b->sourceCopyStride,
                        pb.lumaOrigin + ptrdiff_t{y} * pb.lumaStride, pb.alignedWidth);
        b->sourceCopyOf = e.picture;
        return;
    }
}

}  // namespace

void ScheduleFrameAnalysis(AnalysisBatch* batch, RateControlContext* rc,
                           const EncoderParams* params) {
    // The run is counted before the loop below sets scheduled, because ReferenceLuma needs the
    // full length from the first job on.
    uint32_t run = 0;
    while (run < batch->capacity && batch->entries[batch->capacity - 1 - run].picture &&
           !batch->entries[batch->capacity - 1 - run].scheduled)
        ++run;
    uint32_t k = 0;
    uint32_t anyG = 0, anyN = 0;
    // Goes from oldest to newest, so job 0 is the oldest picture. An empty or already scheduled
    // entry ends the run, even if unscheduled ones lie beyond it.
    for (uint32_t i = 0; i < batch->capacity; ++i) {
        AnalysisQueueEntry& e = batch->entries[batch->capacity - 1 - i];
        if (!e.picture || e.scheduled) break;
        uint8_t g = params->analysisLevel, n = params->analysisSkipMode;
        uint16_t s = params->analysisSpacing;
        const uint32_t f = EncoderDisplayNumber(e.picture);
        RateControlModel* model = rc ? &rc->model : nullptr;
        // A frame beyond the model's tables gets the block's settings and is not recorded.
        const bool inTable = model && model->frameAnalysisSettings && f < model->capacity;
        // With nextPassType 1 the settings are recorded under the display number; with other
        // values they are read back, and the strength counts only for type 20. Without a rate
        // control context neither branch acts and the parameters stand.
        if (rc && rc->nextPassType != 1) {
            if (inTable) {
                const FrameAnalysisSettings& a = model->frameAnalysisSettings[f];
                g = a.gradientPasses;
                n = a.constantPasses;
                s = rc->nextPassType == 20 ? a.strength : 0;
            }
        } else if (inTable) {
            model->frameAnalysisSettings[f] = {g, n, s};
        }
        anyG |= g;
        anyN |= n;
        LookaheadJob& j = batch->jobs[k];
        j.picture = e.picture;
        j.previous = e.previous;
        j.zeroMotionReference = e.zeroMotionReference;
        j.previousLuma = ReferenceLuma(batch, e.previous, run, e.picture);
        j.zeroMotionLuma = ReferenceLuma(batch, e.zeroMotionReference, run, e.picture);
        j.keep = e.keep;
        j.freshAnalysis = e.freshAnalysis;
        j.motionAnalysis = e.motionAnalysis;
        j.searchRange = e.searchRange;
        // Scratch is indexed by job, so jobs running in parallel do not share it.
        j.scratch = batch->scratch ? &batch->scratch[k] : nullptr;
        j.gradientPasses = g;
        j.smoothStrength = s;
        j.constantPasses = n;
        j.everyMb = params->analysisJobFlag;
        j.fastPath = params->fastMbPath;
        batch->smoothJobs[k] = {SmoothPictureJob, reinterpret_cast<uintptr_t>(&j)};
        batch->analysisJobs[k] = {AnalyseLookaheadFrame, reinterpret_cast<uintptr_t>(&j)};
        e.scheduled = 1;
        ++k;
    }
    if (k == 0) return;
    // One picture that needs smoothing starts the smoothing jobs for the whole run; those with
    // nothing to do return at once. Smoothing is a separate round before analysis because a job
    // may read another picture of the same run as its reference, and must see it smoothed.
    if (anyG | anyN) {
        if (k == 1) {
            (void)SmoothPictureJob(batch->smoothJobs[0].arg);
        } else {
            WorkerPoolRun(batch->pool, batch->smoothJobs, k);
        }
    }
    if (k == 1)
        (void)AnalyseLookaheadFrame(batch->analysisJobs[0].arg);
    else
        WorkerPoolRun(batch->pool, batch->analysisJobs, k);
    // Comes last because the jobs above may still read the old copy through previousLuma and
    // zeroMotionLuma, and because the new one must hold the smoothed samples.
    CopyNewestSource(batch, k);
}

uint32_t SmoothPictureJob(uintptr_t arg) {
    LookaheadJob& j = *reinterpret_cast<LookaheadJob*>(arg);
    // Without scratch (the lookahead was made for an encode that never smooths) nothing runs.
    if ((j.gradientPasses == 0 && j.constantPasses == 0) || !j.picture || j.keep || !j.scratch)
        return 0;
    // Room for ten passes and the closing zero.
    uint16_t strengths[11];
    const uint32_t passes = j.constantPasses < 10 ? j.constantPasses : 10;
    // Strengths below 10 count as 0 and larger ones are capped: 3 passes at strength 5000 give
    // 2048, 2048, 2048, 0, while at strength 9 all four entries are 0.
    const uint16_t s = j.smoothStrength < 10     ? 0
                       : j.smoothStrength < 2048 ? j.smoothStrength
                                                 : 2048;
    for (uint32_t i = 0; i < passes; ++i) strengths[i] = s;
    strengths[passes] = 0;
    PictureBuffer& b = j.picture->pictureBuffer;
    SmoothPicturePasses(j.scratch, b.lumaOrigin, static_cast<uint16_t>(b.alignedWidth),
                        static_cast<uint16_t>(b.alignedHeight), static_cast<uint16_t>(b.lumaStride),
                        j.gradientPasses, strengths);
    return 0;
}

uint32_t AnalyseLookaheadFrame(uintptr_t arg) {
    LookaheadJob& j = *reinterpret_cast<LookaheadJob*>(arg);
    Picture* p = j.picture;
    Picture* q = j.previous;
    if (!p) return 0;
    PictureBuffer& pb = p->pictureBuffer;
    // A kept picture skips these measurements, and the steps below use the mbStats it already
    // carries.
    if (!j.keep) {
        PickNotOff(kMeasureMbTexturePair)(&p->mbStats, pb.lumaOrigin, pb.lumaStride);
        if (j.fastPath) {
            ComputeFlatnessMap(&p->flatness, pb.lumaOrigin, pb.lumaStride, pb.chromaOrigin,
                               pb.chromaStride);
            // The reference's stride also suits the copy, which is taken only from pictures whose
            // stride equals its own.
            if (UseSimdKernels == 1) {
                const Picture* r = j.zeroMotionReference;
                ZeroMotionCostL0(
                    r ? j.zeroMotionLuma ? j.zeroMotionLuma : r->pictureBuffer.lumaOrigin : nullptr,
                    r ? r->pictureBuffer.lumaStride : 0, p, &p->mbAnalysis);
            }
        }
    }
    // Without fresh analysis the picture's correlation and lookaheadMotion stay as they were.
    if (!j.freshAnalysis) return 0;
    // The unaligned width decides the kernel: 1920 is a multiple of 8 and may use the SIMD form,
    // 1366 leaves 6 over and takes the plain one.
    const auto width = static_cast<int32_t>(pb.width);
    if (!q) {
        p->enc.correlation = 0.0f;
    } else {
        // The SSE2 form reads whole groups of eight samples a row.
        const NormalisedCrossCorrelationFn correlate =
            width % 8 == 0 ? PickNotOff(kNormalisedCrossCorrelationPair)
                           : kNormalisedCrossCorrelationPair.plain;
        const uint8_t* previous = j.previousLuma ? j.previousLuma : q->pictureBuffer.lumaOrigin;
        p->enc.correlation =
            correlate(pb.lumaOrigin, previous, width, static_cast<int32_t>(pb.height),
                      static_cast<int32_t>(pb.lumaStride));
    }
    if (j.motionAnalysis == 0) return 0;
    if (!q) {
        // With no previous picture to search, the texture contrast serves as the motion measure.
        p->enc.lookaheadMotion = p->mbStats.textureContrast;
        return 0;
    }
    HalfPelCache* cache = q->pictureBuffer.halfPelCache[0];
    if (j.fastPath) {
        // The half-sample planes are built only when the cache exists and its layout is still
        // pending. If creation fails, the search runs all the same.
        if (cache && EnsureHalfPelCacheCreated(cache) == Status::kOk && PlanarLayoutPending(cache))
            EnsureHalfPelPlanesBuilt(cache);
        CoarseMotionSearchDecimated(j.searchRange, q, nullptr, 0, p->mbAnalysis.mbCount, 0,
                                    j.everyMb, p, &p->mbAnalysis);
        // Search and mean receive the same everyMb; change them together. The mean has to run
        // before motionSadMean is read below.
        MeanMotionSad(&p->mbAnalysis, j.everyMb);
    } else {
        CoarseMotionSearchFull(j.searchRange, q, nullptr, 0, p->mbAnalysis.mbCount, 0, p,
                               &p->mbAnalysis);
        MeanMotionSadAll(&p->mbAnalysis);
    }
    p->enc.lookaheadMotion = p->mbAnalysis.motionSadMean;
    // The search used the cache of the previous picture: the next user rebuilds it from the
    // picture's samples.
    if (cache) MarkHalfPelCacheUnbuilt(cache);
    return 0;
}

}  // namespace zx
