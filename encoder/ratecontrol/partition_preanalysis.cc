/*
 * Measures a picture's motion before it is coded. The partition pre-analysis derives a lambda from
 * the QP, splits the macroblock addresses between two jobs with search state of their own, and
 * gathers their largest reference indices once both are done. The jobs write into one shared
 * result array, but each only hands out the records of its own address range. Apart from that, the
 * zero-motion functions compare each macroblock with the one at the same place in a reference.
 */
#include "encoder/ratecontrol/partition_preanalysis.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdio>

#include "base/rounding.h"
#include "base/simd.h"
#include "encoder/motion/analysis_records.h"

namespace zx {

// Computes 0.68 * 2^((qp - 12) / 3) * factor, rounding to 1/1024 along the way. At qp 30 the power
// is 64, which gives about 43.5 for a reference picture and, with factor 3, about 130.6 for a
// textured non-reference one.
double PreAnalysisLambda(uint8_t qp, uint8_t usedForReference, uint32_t textureContrast) {
    // The casts keep the sign for a qp below 12: qp 4 gives -8.
    const auto x = static_cast<int8_t>(static_cast<uint8_t>(qp - 12));
    const double base = RoundTo1024th(std::pow(2.0, x / 3.0));
    double factor = 1.0;
    if (usedForReference == 0 && textureContrast > 0) {
        const double f = RoundTo1024th(x / 6.0);
        // The factor is 2 up to qp 24, grows with x / 6 and stays at 4 from qp 36.
        factor = f < 2.0 ? 2.0 : f < 4.0 ? f : 4.0;
    }
    // The constant is the single-precision 0.68 widened to double.
    return RoundTo1024th(base * static_cast<double>(0.68f) * factor);
}

uint32_t PreAnalysisLambda16(uint8_t qp, uint8_t usedForReference, uint32_t textureContrast) {
    const double lambda = PreAnalysisLambda(qp, usedForReference, textureContrast);
    // The root is scaled by 65536 and rounded to nearest; a lambda of 43.5 becomes about 6.6 in
    // 16.16.
    return static_cast<uint32_t>(std::trunc(RoundTo1024th(std::sqrt(lambda) * 65536.0) + 0.5));
}

// Runs as a pool job, so the argument is the address of a PartitionPreAnalysisJob that has to stay
// alive until the job returns. The return value is 0 on each path and carries no status.
uint32_t PartitionMotionPreAnalysisJob(uintptr_t arg) {
    PartitionPreAnalysisJob& j = *reinterpret_cast<PartitionPreAnalysisJob*>(arg);
    PartitionSearchParams& p = j.params;
    PartitionSearchJob& s = j.search;
    // Has to come before the assignments below, which fill in this job's own values on top of the
    // reset ones.
    ResetPartitionSearchParams(&p);
    p.list0On = j.refL0 ? 1 : 0;
    p.list1On = j.refL1 ? 1 : 0;
    // Bi-prediction needs a reference in both lists.
    p.biOn = p.list0On & p.list1On;
    p.lambda16 = j.lambda16;
    p.resultCostBound = kNoMotionResult;
    p.searchRange = j.range < 2047 ? j.range : 2047;
    // Cleared ahead of the early return, because the caller reads both values whether or not the
    // job searched anything.
    s.largestRef[0] = s.largestRef[1] = 0;
    // One-entry reference arrays: the search predicts from index 0 of each list.
    Picture* const* arrays[2] = {&j.refL0, &j.refL1};
    const bool on[2] = {j.refL0 != nullptr, j.refL1 != nullptr};
    for (uint32_t l = 0; l < 2; ++l)
        SetSearchListParams(l, on[l] ? arrays[l] : nullptr, on[l] ? 1 : 0, on[l] ? 1 : 0, &s);
    Picture* pic = j.picture;
    MotionResultArray& results = pic->motionResults;
    const PictureBuffer& b = pic->pictureBuffer;
    const auto width = static_cast<uint32_t>(results.mbWidth);
    // A zero width would divide by zero in the address split below.
    if (width == 0 || !results.records) return 0;
    for (uint32_t idx = j.first; idx < j.end; ++idx) {
        // Raster address to position: at a width of 20, address 45 is row 2, column 5.
        const uint32_t mbY = idx / width, mbX = idx - mbY * width;
        SetSearchMbPosition(mbX, mbY, idx, &s);
        LoadPartitionSearchSource(
            b.lumaOrigin + ptrdiff_t{16} * mbY * b.lumaStride + ptrdiff_t{16} * mbX, b.lumaStride,
            pic, &s);
        EvaluatePredictorCandidates(&p, &s, &j.seeds[0], &j.seeds[1], static_cast<int32_t>(j.first),
                                    static_cast<int32_t>(j.end));
        MotionResultRecord* record = &results.records[idx];
        // The search fills the record first, since the reference selection after it works on that
        // same record.
        SearchMacroblockMotion(&p, &s, &j.seeds[0], &j.seeds[1], record);
        if (j.refLists) SelectReferenceIndex(record, &p, &s, &j.seeds[0], &j.seeds[1], j.refLists);
    }
    return 0;
}

// Blocks until both halves are searched. The lambda is worked out once here, so both jobs weigh
// motion cost alike.
void PartitionMotionPreAnalysis(WorkerPool* pool, uint32_t range, uint8_t qp, Picture* refL0,
                                Picture* refL1, Picture* picture, const RefListBlock* refLists) {
    if (!refL0 && !refL1) return;
    MotionResultArray& results = picture->motionResults;
    const uint32_t lambda16 =
        PreAnalysisLambda16(qp, picture->usedForReference, picture->mbStats.textureContrast);
    const auto n = static_cast<uint32_t>(results.mbWidth * results.mbHeight);
    PartitionPreAnalysisJob jobs[2]{};
    // The split is by address and not by row: 99 macroblocks give [0, 49) and [49, 99), which can
    // meet in the middle of a row.
    const uint32_t bounds[3] = {0, n / 2, n};
    for (int k = 0; k < 2; ++k) {
        PartitionPreAnalysisJob& j = jobs[k];
        j.first = bounds[k];
        j.end = bounds[k + 1];
        j.picture = picture;
        j.refL0 = refL0;
        j.refL1 = refL1;
        j.range = range;
        j.lambda16 = lambda16;
        j.refLists = refLists;
    }
    // The jobs live on this stack frame and are read right after the run, so WorkerPoolRun must
    // not return before both have finished.
    PoolJob pj[2] = {{PartitionMotionPreAnalysisJob, reinterpret_cast<uintptr_t>(&jobs[0])},
                     {PartitionMotionPreAnalysisJob, reinterpret_cast<uintptr_t>(&jobs[1])}};
    if (pool) {
        WorkerPoolRun(pool, pj, 2);
    } else {
        // Without a pool the halves run one after the other on the calling thread.
        for (const PoolJob& job : pj) (void)job.fn(job.arg);
    }
    const auto larger = [](uint32_t a, uint32_t b) { return static_cast<int32_t>(a > b ? a : b); };
    results.maxRefIdxL0 = larger(jobs[0].search.largestRef[0], jobs[1].search.largestRef[0]);
    results.maxRefIdxL1 = larger(jobs[0].search.largestRef[1], jobs[1].search.largestRef[1]);
    results.valid = 1;
    AverageMotionResultCost(&results);
}

namespace {

// Both blocks need rows aligned to 16 bytes, as _mm_load_si128 faults otherwise; that asks it of
// the strides as well as of the start addresses. The sum is at most 256 * 255 = 65280.
uint32_t ZeroMotionSadSse2(const uint8_t* a, uint32_t strideA, const uint8_t* b, uint32_t strideB) {
    __m128i sum = _mm_setzero_si128();
    for (int r = 0; r < 16; ++r) {
        const __m128i x =
            _mm_load_si128(reinterpret_cast<const __m128i*>(a + ptrdiff_t{r} * strideA));
        const __m128i y =
            _mm_load_si128(reinterpret_cast<const __m128i*>(b + ptrdiff_t{r} * strideB));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
    }
    // _mm_sad_epu8 leaves one partial sum in each 64-bit half, so the upper half is shifted down
    // and added.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) +
                                 _mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
}

}  // namespace

void CalculateZeroMotionCostL0(Picture* ref, Picture* current, MbAnalysisRecords* records) {
    ZeroMotionCostL0(ref ? ref->pictureBuffer.lumaOrigin : nullptr,
                     ref ? ref->pictureBuffer.lumaStride : 0, current, records);
}

void ZeroMotionCostL0(const uint8_t* refLuma, uint32_t refStride, const Picture* current,
                      MbAnalysisRecords* records) {
    const uint32_t n = records->mbWidth * records->mbHeight;
    // Tested before the SIMD switch, so the zeros are written also when the kernels are off.
    if (!refLuma) {
        for (uint32_t i = 0; i < n; ++i) records->modes[i].zeroMotionSad = 0;
        return;
    }
    if (UseSimdKernels == 0) {
        for (uint32_t i = 0; i < n; ++i)
            std::fputs(
                "{CalculateZeroMotionCostL0} FasterSP is only avaialble on machines with "
                "SSE2 support.\n",
                stdout);
        return;
    }
    const PictureBuffer& c = current->pictureBuffer;
    for (uint32_t mbY = 0; mbY < records->mbHeight; ++mbY) {
        for (uint32_t mbX = 0; mbX < records->mbWidth; ++mbX) {
            const ptrdiff_t x = ptrdiff_t{16} * mbX;
            const uint8_t* a = c.lumaOrigin + ptrdiff_t{16} * mbY * c.lumaStride + x;
            const uint8_t* b = refLuma + ptrdiff_t{16} * mbY * refStride + x;
            // Each plane is stepped with its own stride; the reference may be laid out differently
            // from the current picture.
            records->modes[mbY * records->mbWidth + mbX].zeroMotionSad =
                ZeroMotionSadSse2(a, c.lumaStride, b, refStride);
        }
    }
}

}  // namespace zx
