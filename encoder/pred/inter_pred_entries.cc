// The prediction-plus-residual entry of the inter residual coders and the reconstruction of a
// skipped candidate, each on the planar road (UseSimdKernels 1) or the blocked road.
#include <emmintrin.h>

#include <cstring>

#include "base/mb_context.h"
#include "base/simd.h"
#include "encoder/pred/planar_pred.h"
#include "inter/motion_comp.h"
#include "inter/residual_add.h"

namespace zx {

namespace {

// Writes the prediction into dst, which the callers then read as the subtrahend or add a residual
// to, so it has to run before either step.
void Predict(SliceMbContext* ctx, const MbPlaneDesc* dst) {
    if (SimdOn()) {
        PredictInterMbPlanarSse2(ctx, dst);
    } else {
        MotionCompensateMb(ctx, dst);
    }
}

// The residual of the prediction just written, by the kernel the switch selects.
void Residual(const MbPlaneDesc* source, const MbPlaneDesc* prediction,
              const MbPlaneDesc* residual) {
    // Only the plane pointers of the residual descriptor are used, reinterpreted as 16-bit
    // samples. Its pitches are not passed on, so the output is packed at 16 values a row whatever
    // they say.
    Pick(kComputeResidualMbPair)(source, prediction, reinterpret_cast<int16_t*>(residual->luma),
                                 reinterpret_cast<int16_t*>(residual->chroma));
}

}  // namespace

// Source minus prediction for 16 luma rows and 8 chroma rows of 16 bytes each, giving 256 luma and
// 128 chroma values. The inputs follow their own pitches. A difference spans -255 to 255 (10 - 250
// = -240), hence the 16-bit output.
void ComputeResidualMb(const MbPlaneDesc* source, const MbPlaneDesc* prediction,
                       int16_t* lumaResidual, int16_t* chromaResidual) {
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 2; ++k) {
            // Pass i covers luma rows 2i and 2i + 1 beside chroma row i: i = 3, k = 1 is row 7,
            // stored from index 112.
            const int r = 2 * i + k;
            const uint8_t* s = source->luma + ptrdiff_t{r} * source->lumaPitch;
            const uint8_t* p = prediction->luma + ptrdiff_t{r} * prediction->lumaPitch;
            for (int c = 0; c < 16; ++c)
                lumaResidual[16 * r + c] = static_cast<int16_t>(s[c] - p[c]);
        }
        const uint8_t* s = source->chroma + ptrdiff_t{i} * source->chromaPitch;
        const uint8_t* p = prediction->chroma + ptrdiff_t{i} * prediction->chromaPitch;
        for (int c = 0; c < 16; ++c) chromaResidual[16 * i + c] = static_cast<int16_t>(s[c] - p[c]);
    }
}

// Two luma rows and one chroma row per pass, aligned 16-byte accesses. The row pointers are
// held in locals and advanced: the stores may alias the descriptors, which would otherwise be
// read again for every row.
void ComputeResidualMbSse2(const MbPlaneDesc* src, const MbPlaneDesc* pred, int16_t* luma,
                           int16_t* chroma) {
    const __m128i zero = _mm_setzero_si128();
    const auto diff = [&](const uint8_t* s, const uint8_t* p, int16_t* out) {
        // These loads and the stores below fault on an address that is not a multiple of 16, so
        // the plane pointers, the pitches and both outputs must all keep that alignment.
        const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
        // Interleaving with zero widens the bytes to unsigned 16-bit lanes, so the subtraction
        // cannot wrap. The low half gives columns 0 to 7, the high half columns 8 to 15.
        _mm_store_si128(reinterpret_cast<__m128i*>(out),
                        _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)));
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 8),
                        _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
    };
    const uint8_t *sl = src->luma, *pl = pred->luma, *sc = src->chroma, *pc = pred->chroma;
    const ptrdiff_t slp = src->lumaPitch, plp = pred->lumaPitch;
    const ptrdiff_t scp = src->chromaPitch, pcp = pred->chromaPitch;
    for (int i = 0; i < 8; ++i) {
        // Same packed layout as the scalar version: pass 3 writes luma rows 6 and 7 at 96 and 112.
        diff(sl, pl, luma + 32 * i);
        diff(sl + slp, pl + plp, luma + 32 * i + 16);
        diff(sc, pc, chroma + 16 * i);
        sl += 2 * slp, pl += 2 * plp, sc += scp, pc += pcp;
    }
}

void PredictInterMbResidualDesc(SliceMbContext* ctx, const MbPlaneDesc* source,
                                const MbPlaneDesc* prediction, const MbPlaneDesc* residual) {
    Predict(ctx, prediction);
    Residual(source, prediction, residual);
}

void PredictInterMbResidualToBuffer(SliceMbContext* ctx, const MbPlaneDesc* source,
                                    const MbPlaneDesc* prediction, const MbPlaneDesc* residual,
                                    uint32_t lumaPresent, uint8_t* scratch) {
    // lumaPresent and scratch matter only on this road; the other ignores them.
    if (SimdOn()) {
        PredictInterMbPlanarToBufferSse2(ctx, prediction, lumaPresent, scratch);
    } else {
        MotionCompensateMb(ctx, prediction);
    }
    Residual(source, prediction, residual);
}

int32_t ReconstructInterMbEnc(SliceMbContext* ctx, const int16_t* lumaResidual,
                              const int16_t* chromaResidual, uint8_t* luma, uint8_t* chroma) {
    const MbPlaneDesc dst{luma, 16, chroma, 16};
    Predict(ctx, &dst);
    // With both residuals null the bare prediction is the reconstruction; with just one null, the
    // call still runs and receives that null.
    if (lumaResidual || chromaResidual) {
        const int16_t* const residual[3] = {lumaResidual, nullptr, chromaResidual};
        AddResidualMb(ctx, residual, &dst);
    }
    return 0;
}

}  // namespace zx
