// Chroma residual coder, plain and SSE2 forms side by side; the reconstruction is the decoder's
// (recon/residual.h).
#include "encoder/transform/chroma_coder.h"

#include <emmintrin.h>

#include <cstring>

#include "encoder/transform/ac_zero_bound.h"
#include "encoder/transform/forward_transform.h"
#include "encoder/transform/quant.h"
#include "encoder/transform/transform_impl.h"
#include "recon/residual.h"

namespace zx {

namespace {

// Element of the pair layout (8u + 2v + component) for each scan position.
template <int kField>
constexpr std::array<uint8_t, 16> ChromaPairGather() {
    // A scan entry is a raster index 4v + u, so its low two bits are the column u and the rest is
    // the row v. Raster 6 (u = 2, v = 1) becomes 8 x 2 + 2 x 1 = 18, the Cb element; Cr is the one
    // after it.
    const uint8_t* scan = kField ? kFieldScan4x4 : kZigzag4x4;
    std::array<uint8_t, 16> g{};
    for (int k = 0; k < 16; ++k)
        g[k] = static_cast<uint8_t>(8 * (scan[k] & 3) + 2 * (scan[k] >> 2));
    return g;
}
constexpr std::array<uint8_t, 16> kChromaGather[2] = {ChromaPairGather<0>(), ChromaPairGather<1>()};

// Forward transform of block position b of both components into the pair layout; the DC
// coefficients go to dc[0] (Cb) and dc[1] (Cr) and are cleared in the layout.
template <bool kSse2>
void TransformBlockPair(const int16_t* residual, int b, int16_t pair[32], int32_t dc[2]) {
    // A residual row holds eight interleaved (Cb, Cr) pairs, 16 values. Blocks are numbered in
    // raster order: b = 3 starts four rows down and four pairs across, at 64 + 8 = 72.
    const int16_t* src = residual + 16 * 4 * (b >> 1) + 8 * (b & 1);
    if constexpr (kSse2) {
        enc::V16 r[4];
        for (int y = 0; y < 4; ++y) r[y].v = simd::Load16(src + 16 * y);
        enc::Fdct4(r[0], r[1], r[2], r[3]);  // vertical; lanes hold (Cb, Cr) of columns 0..3
        // Transpose the (Cb, Cr) pairs as 32-bit elements: register x then holds rows v.
        const __m128i t0 = _mm_unpacklo_epi32(r[0].v, r[1].v),
                      t1 = _mm_unpacklo_epi32(r[2].v, r[3].v);
        const __m128i t2 = _mm_unpackhi_epi32(r[0].v, r[1].v),
                      t3 = _mm_unpackhi_epi32(r[2].v, r[3].v);
        enc::V16 c[4] = {{_mm_unpacklo_epi64(t0, t1)},
                         {_mm_unpackhi_epi64(t0, t1)},
                         {_mm_unpacklo_epi64(t2, t3)},
                         {_mm_unpackhi_epi64(t2, t3)}};
        enc::Fdct4(c[0], c[1], c[2], c[3]);  // horizontal; register u holds frequency u
        // _mm_extract_epi16 zero-extends, so -5 arrives as 65531; the cast restores the sign.
        dc[0] = static_cast<int16_t>(_mm_extract_epi16(c[0].v, 0));
        dc[1] = static_cast<int16_t>(_mm_extract_epi16(c[0].v, 1));
        // Lanes 0 and 1 of register 0 are the two DC values. The AC quantisers run over all 16
        // positions, so a DC left here could come out as an AC level and set the nonzero flag.
        c[0].v = _mm_and_si128(c[0].v, _mm_setr_epi16(0, 0, -1, -1, -1, -1, -1, -1));
        for (int u = 0; u < 4; ++u) simd::Store16(pair + 8 * u, c[u].v);
    } else {
        int16_t x[2][16];
        for (int y = 0; y < 4; ++y) {
            for (int i = 0; i < 4; ++i) {
                x[0][4 * y + i] = src[16 * y + 2 * i];
                x[1][4 * y + i] = src[16 * y + 2 * i + 1];
            }
        }
        int16_t coeff[32];
        ForwardTransform4x4PairPlain(x[0], x[1], coeff);
        dc[0] = coeff[0];
        dc[1] = coeff[16];
        coeff[0] = 0;
        coeff[16] = 0;
        for (int c = 0; c < 2; ++c) {
            for (int v = 0; v < 4; ++v) {
                // coeff is row-major, 4v + u for each component; this transposes it into the
                // layout the SSE2 branch stores, so the quantisers can share one input format.
                for (int u = 0; u < 4; ++u) pair[8 * u + 2 * v + c] = coeff[16 * c + 4 * v + u];
            }
        }
    }
}

// Whether the residuals of block position b prove every AC level of both components zero
// (bound: AcZeroLevelSumBound); the blocks' DC coefficients go to dc either way.
bool ChromaPairAcZeroSse2(const int16_t* residual, int b, __m128i bound, int32_t dc[2]) {
    const int16_t* src = residual + 16 * 4 * (b >> 1) + 8 * (b & 1);
    __m128i rows[4];
    for (int y = 0; y < 4; ++y) {
        // (Cb, Cr) pairs of columns 0..3 to Cb 0..3 then Cr 0..3.
        const __m128i r = simd::Load16(src + 16 * y);
        // The word shuffles give Cb0 Cb1 Cr0 Cr1 Cb2 Cb3 Cr2 Cr3; the 32-bit shuffle then
        // exchanges the two middle pairs, so Cb becomes block A of the pair test and Cr block B.
        const __m128i w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(r, _MM_SHUFFLE(3, 1, 2, 0)),
                                              _MM_SHUFFLE(3, 1, 2, 0));
        rows[y] = _mm_shuffle_epi32(w, _MM_SHUFFLE(3, 1, 2, 0));
    }
    int32_t sumCb, sumCr;
    const bool zero = enc::PairAcZeroSse2(rows, bound, &sumCb, &sumCr);
    // The plain sum of the 16 residuals is what the transform yields at (0, 0), so a block that
    // skips the transform still feeds the same DC into the 2x2 stage.
    dc[0] = static_cast<int16_t>(sumCb);
    dc[1] = static_cast<int16_t>(sumCr);
    return zero;
}

// Transforms and quantisation: the AC levels in scan order and the DC levels; anyAc per
// component and whether a DC level survived. The SSE2 form skips the transform of a block
// position whose residuals prove its AC levels zero.
template <bool kSse2>
uint32_t QuantizeChroma(const int16_t residual[128], uint8_t sliceType, const uint8_t* chromaQp,
                        int16_t dcLevels[8], int16_t cbAc[64], int16_t crAc[64], uint32_t fieldFlag,
                        uint32_t anyAc[2]) {
    ChromaQuantParams p;
    PrepareChromaQuantParams(chromaQp, sliceType, &p);
    int32_t d[2][4];  // the DC coefficients of blocks 0..3 of Cb and Cr
    anyAc[0] = anyAc[1] = 0;
    // One QP, and so one bound, serves both components. The -1 of the plain form is a filler that
    // isn't read there.
    [[maybe_unused]] const __m128i acZeroBound =
        _mm_set1_epi32(kSse2 ? AcZeroLevelSumBound(*chromaQp, IntraRoundingSlice(sliceType)) : -1);
    for (int b = 0; b < 4; ++b) {
        alignas(16) int16_t pair[32];
        int32_t dc[2];
        if constexpr (kSse2) {
            // The test passes when both components qualify; if one fails, both are transformed.
            // The levels are cleared here because the quantiser that would write them is skipped,
            // and other blocks of the same component may still be coded. anyAc gains nothing from
            // this block.
            if (ChromaPairAcZeroSse2(residual, b, acZeroBound, dc)) {
                d[0][b] = dc[0];
                d[1][b] = dc[1];
                const __m128i zero = _mm_setzero_si128();
                for (int16_t* out : {cbAc + 16 * b, crAc + 16 * b}) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), zero);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + 1, zero);
                }
                continue;
            }
        }
        TransformBlockPair<kSse2>(residual, b, pair, dc);
        d[0][b] = dc[0];
        d[1][b] = dc[1];
        uint8_t nz[2];
        if constexpr (kSse2) {
            QuantChromaAcPairSse2(pair, &p, cbAc + 16 * b, crAc + 16 * b, nz, fieldFlag);
        } else {
            QuantChromaAcPair(pair, &p, cbAc + 16 * b, crAc + 16 * b, nz, fieldFlag);
        }
        anyAc[0] |= nz[0];
        anyAc[1] |= nz[1];
    }
    uint32_t dcAny = 0;
    const int shift = static_cast<int>(p.dcShift[0]);
    for (int c = 0; c < 2; ++c) {
        const int32_t* v = d[c];
        // 2x2 Hadamard over the DCs of the four blocks: s and t are column sums, pp and q column
        // differences. DCs of 10, 6, 4, 0 give s = 14, t = 6, pp = 6, q = 6, hence f = 20, 8, 12,
        // 0. For residuals of 8-bit video a DC is at most 16 x 255 = 4080 in size and f at most
        // 16320, so the saturation changes nothing there.
        const int16_t s = residual::Sat16(v[0] + v[2]), t = residual::Sat16(v[1] + v[3]);
        const int16_t pp = residual::Sat16(v[0] - v[2]), q = residual::Sat16(v[1] - v[3]);
        const int16_t f[4] = {residual::Sat16(s + t), residual::Sat16(s - t),
                              residual::Sat16(pp + q), residual::Sat16(pp - q)};
        for (int k = 0; k < 4; ++k) {
            dcLevels[4 * c + k] =
                enc::QuantScalar(f[k], p.dcMultipliers[0], p.dcRounding[0], shift);
            dcAny |= dcLevels[4 * c + k] != 0;
        }
    }
    return dcAny;
}

// Runs the stages in the order they depend on each other: quantise, drop cheap AC, reconstruct.
// Reconstruction has to use the levels and pattern that survive the discard, or the encoder's
// picture would drift from the decoder's. The forms of the quantiser and of the reconstruction are
// chosen separately at compile time.
template <bool kSse2Quant, bool kSse2Recon>
uint32_t EncodeChroma(const int16_t residual[128], uint8_t sliceType, const uint8_t* chromaQp,
                      int16_t recon[128], int16_t dcLevels[8], int16_t cbAc[64], int16_t crAc[64],
                      uint32_t fieldFlag) {
    uint32_t anyAc[2];
    const uint32_t dcAny = QuantizeChroma<kSse2Quant>(residual, sliceType, chromaQp, dcLevels, cbAc,
                                                      crAc, fieldFlag, anyAc);
    const uint32_t cbp = DiscardCheapChromaAc(cbAc, crAc, anyAc[0], anyAc[1], dcAny);
    if constexpr (kSse2Recon) {
        (void)ReconChromaResidualSse2(dcLevels, cbAc, crAc, cbp, chromaQp, recon, fieldFlag);
    } else {
        (void)ReconChromaResidualPlain(dcLevels, cbAc, crAc, cbp, chromaQp, recon, fieldFlag);
    }
    return cbp;
}

uint32_t ComponentCost(const int16_t* ac) {
    uint32_t total = 0;
    for (int b = 0; b < 4; ++b) total += BlockCoefficientCost(ac + 16 * b, 1);
    return total;
}

bool AnyNonZero(const int16_t* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (v[i] != 0) return true;
    }
    return false;
}

}  // namespace

// Expands one packed QP into the lane layout that the quantisers load. The slice type affects the
// rounding alone; shifts and multipliers follow from the QP.
void PrepareChromaQuantParams(const uint8_t* chromaQp, uint8_t sliceType,
                              ChromaQuantParams* params) {
    const int qbits = QuantShift(*chromaQp);
    const uint32_t f = IntraRoundingSlice(sliceType) ? IntraRounding(qbits) : InterRounding(qbits);
    const uint16_t* row = QuantMf4x4[PackedQpMod6(*chromaQp)];
    for (int i = 0; i < 4; ++i) {
        params->acShift[i] = static_cast<uint32_t>(qbits);
        params->acRounding[i] = f;
        // 2f / 2^(qbits + 1) is the same fraction of a step as f / 2^qbits, so DC keeps the AC
        // rounding behaviour, while the extra bit of shift offsets the gain of the additional 2x2
        // transform.
        params->dcShift[i] = static_cast<uint32_t>(qbits + 1);
        params->dcRounding[i] = 2 * f;
    }
    for (int i = 0; i < 8; ++i) {
        // Each multiplier is stored twice so that the Cb and Cr lanes of a pair get the same
        // value. The eight entries of row are two groups of four columns, for even and odd u, and
        // become elements 0..7 and 8..15.
        params->acMultipliers[2 * i] = row[i];
        params->acMultipliers[2 * i + 1] = row[i];
        params->dcMultipliers[i] = row[0];
    }
}

// Visits the positions in scan order and fetches each source element through the gather table, so
// levels land in scan order directly. The two DC elements of coeff must be zero on entry, as
// TransformBlockPair leaves them.
void QuantChromaAcPair(const int16_t coeff[32], const ChromaQuantParams* params, int16_t cbOut[16],
                       int16_t crOut[16], uint8_t nonZero[2], uint32_t fieldFlag) {
    const uint8_t* g = kChromaGather[fieldFlag ? 1 : 0].data();
    const int shift = static_cast<int>(params->acShift[0]);
    int any[2] = {0, 0};
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 2; ++c) {
            // For e = 18 (u = 2, v = 1, Cb), (18 >> 3) & 1 = 0 and 18 & 7 = 2, so the multiplier
            // is acMultipliers[2], column 1 of the even group.
            const int e = g[k] + c;
            // Element 8u + 2v + c: the multiplier of row u % 2, column v, lane c.
            const uint32_t mf = params->acMultipliers[8 * ((e >> 3) & 1) + (e & 7)];
            const int16_t level = enc::QuantScalar(coeff[e], mf, params->acRounding[0], shift);
            (c ? crOut : cbOut)[k] = level;
            any[c] |= level;
        }
    }
    nonZero[0] = any[0] != 0 ? 1 : 0;
    nonZero[1] = any[1] != 0 ? 1 : 0;
}

void QuantChromaAcPairSse2(const int16_t coeff[32], const ChromaQuantParams* params,
                           int16_t cbOut[16], int16_t crOut[16], uint8_t nonZero[2],
                           uint32_t fieldFlag) {
    const __m128i mf[2] = {simd::Load16(params->acMultipliers),
                           simd::Load16(params->acMultipliers + 8)};
    const __m128i f = _mm_set1_epi32(static_cast<int32_t>(params->acRounding[0]));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(params->acShift[0]));
    // Each row's (Cb, Cr) pairs split into Cb v0..v3 then Cr v0..v3: the layout of a luma block
    // pair, whose store gives the scan order (and stores an empty block without the gather).
    __m128i q[4];
    for (int u = 0; u < 4; ++u) {
        const __m128i l = enc::QuantLanesSse2(simd::Load16(coeff + 8 * u), mf[u & 1], f, shift);
        const __m128i w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(l, _MM_SHUFFLE(3, 1, 2, 0)),
                                              _MM_SHUFFLE(3, 1, 2, 0));
        q[u] = _mm_shuffle_epi32(w, _MM_SHUFFLE(3, 1, 2, 0));
    }
    const int coded = enc::StorePairLevelsSse2(q, fieldFlag, cbOut, crOut);
    // Bit 0 of the store's result is Cb's flag and bit 1 Cr's, matching the order of the two
    // output arrays.
    nonZero[0] = static_cast<uint8_t>(coded & 1);
    nonZero[1] = static_cast<uint8_t>(coded >> 1);
}

// Settles the chroma coded pattern: 2 when AC levels remain (DC is then coded too), 1 for DC
// alone, 0 for neither. The components are judged apart: with costs of 2 for Cb and 6 for Cr, Cb's
// 64 levels are cleared, Cr's stay and the result is 2. DC levels aren't touched.
uint32_t DiscardCheapChromaAc(int16_t cbAc[64], int16_t crAc[64], uint32_t cbAny, uint32_t crAny,
                              uint32_t dcAny) {
    int16_t* ac[2] = {cbAc, crAc};
    const uint32_t any[2] = {cbAny, crAny};
    bool acLeft = false;
    for (int c = 0; c < 2; ++c) {
        // A zero flag promises that this component's levels are already zero, so the cost pass is
        // skipped; callers have to keep that true.
        if (!any[c]) continue;
        if (ComponentCost(ac[c]) <= 3) {
            // The levels themselves must go: if the other component keeps the pattern at 2,
            // whatever stays here would be coded and reconstructed as well.
            std::memset(ac[c], 0, 64 * sizeof(int16_t));
        } else {
            acLeft = acLeft || AnyNonZero(ac[c], 64);
        }
    }
    return acLeft ? 2 : (dcAny ? 1 : 0);
}

int32_t ReconChromaResidualPlain(const int16_t dcLevels[8], const int16_t cbAc[64],
                                 const int16_t crAc[64], uint32_t cbp, const uint8_t* chromaQp,
                                 int16_t out[128], uint32_t fieldFlag) {
    CodedBlockFlags flags{};
    flags.pattern = cbp;
    if (fieldFlag)
        return DequantIdctChromaFieldC(dcLevels, cbAc, crAc, &flags, chromaQp, chromaQp, out, 0);
    return DequantIdctChromaFrameC(dcLevels, cbAc, crAc, &flags, chromaQp, chromaQp, out, 0);
}

int32_t ReconChromaResidualSse2(const int16_t dcLevels[8], const int16_t cbAc[64],
                                const int16_t crAc[64], uint32_t cbp, const uint8_t* chromaQp,
                                int16_t out[128], uint32_t fieldFlag) {
    CodedBlockFlags flags{};
    flags.pattern = cbp;
    if (fieldFlag) {
        return DequantIdctChromaFieldSse2(dcLevels, cbAc, crAc, &flags, chromaQp, chromaQp, out, 0);
    }
    return DequantIdctChromaFrameSse2(dcLevels, cbAc, crAc, &flags, chromaQp, chromaQp, out, 0);
}

// Uses the plain form for both stages. The two unnamed parameters aren't read; they keep the
// signature in line with EncodeChromaResidual.
uint32_t EncodeChromaResidualPlain(const int16_t residual[128], uint8_t sliceType,
                                   const uint8_t* chromaQp, int16_t recon[128], int16_t dcLevels[8],
                                   int16_t cbAc[64], int16_t crAc[64], uint32_t fieldFlag, uint32_t,
                                   const uint8_t*) {
    return EncodeChroma<false, false>(residual, sliceType, chromaQp, recon, dcLevels, cbAc, crAc,
                                      fieldFlag);
}

uint32_t EncodeChromaResidualSse2(const int16_t residual[128], uint8_t sliceType,
                                  const uint8_t* chromaQp, int16_t recon[128], int16_t dcLevels[8],
                                  int16_t cbAc[64], int16_t crAc[64], uint32_t fieldFlag, uint32_t,
                                  const uint8_t*) {
    return EncodeChroma<true, true>(residual, sliceType, chromaQp, recon, dcLevels, cbAc, crAc,
                                    fieldFlag);
}

uint32_t EncodeChromaResidual(const int16_t residual[128], uint8_t sliceType,
                              const uint8_t* chromaQp, int16_t recon[128], int16_t dcLevels[8],
                              int16_t cbAc[64], int16_t crAc[64], uint32_t fieldFlag, uint32_t,
                              const uint8_t*) {
    // The transform and quantiser follow UseSimdKernels == 1, the reconstruction != 0; the
    // forms agree, so this only matters for which code runs.
    if (UseSimdKernels == 1) {
        return EncodeChroma<true, true>(residual, sliceType, chromaQp, recon, dcLevels, cbAc, crAc,
                                        fieldFlag);
    }
    if (UseSimdKernels != 0) {
        return EncodeChroma<false, true>(residual, sliceType, chromaQp, recon, dcLevels, cbAc, crAc,
                                         fieldFlag);
    }
    return EncodeChroma<false, false>(residual, sliceType, chromaQp, recon, dcLevels, cbAc, crAc,
                                      fieldFlag);
}

// Stops after quantisation: cheap AC isn't discarded and nothing is reconstructed, so the levels
// can differ from those EncodeChromaResidual leaves for the same input.
void QuantizeChromaResidualPlain(const int16_t residual[128], uint8_t sliceType,
                                 const uint8_t* chromaQp, int16_t dcLevels[8], int16_t cbAc[64],
                                 int16_t crAc[64], uint32_t fieldFlag) {
    uint32_t anyAc[2];
    (void)QuantizeChroma<false>(residual, sliceType, chromaQp, dcLevels, cbAc, crAc, fieldFlag,
                                anyAc);
}

void QuantizeChromaResidualSse2(const int16_t residual[128], uint8_t sliceType,
                                const uint8_t* chromaQp, int16_t dcLevels[8], int16_t cbAc[64],
                                int16_t crAc[64], uint32_t fieldFlag) {
    uint32_t anyAc[2];
    (void)QuantizeChroma<true>(residual, sliceType, chromaQp, dcLevels, cbAc, crAc, fieldFlag,
                               anyAc);
}

void QuantizeChromaResidual(const int16_t residual[128], uint8_t sliceType, const uint8_t* chromaQp,
                            int16_t dcLevels[8], int16_t cbAc[64], int16_t crAc[64],
                            uint32_t fieldFlag) {
    Pick(kQuantizeChromaResidualPair)(residual, sliceType, chromaQp, dcLevels, cbAc, crAc,
                                      fieldFlag);
}

// Fills the levels of rec and nothing else: cbp and reconResidual keep their former values and
// mustn't be taken as belonging to these levels.
void EncodeChromaResidualFast(ChromaCandidate* rec, uint32_t fieldFlag) {
    QuantizeChromaResidual(&rec->residual[0][0], rec->sliceType, &rec->chromaQp, rec->dcLevels,
                           &rec->cbAcLevels[0][0], &rec->crAcLevels[0][0], fieldFlag);
}

// Codes a candidate whose residual, sliceType and chromaQp are already set, and leaves the pattern
// in rec as well as returning it. scalingFlag and weights are passed down, but
// EncodeChromaResidual doesn't read them, so they have no effect on the result.
uint32_t EncodeChromaCandidate(ChromaCandidate* rec, uint32_t fieldFlag, uint32_t scalingFlag,
                               const uint8_t* weights) {
    rec->cbp =
        EncodeChromaResidual(&rec->residual[0][0], rec->sliceType, &rec->chromaQp,
                             &rec->reconResidual[0][0], rec->dcLevels, &rec->cbAcLevels[0][0],
                             &rec->crAcLevels[0][0], fieldFlag, scalingFlag, weights);
    return rec->cbp;
}

}  // namespace zx
