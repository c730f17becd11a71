// Intra 16x16 luma coders, plain and SSE2 forms side by side; the reconstruction is the
// decoder's (recon/residual.h).
#include "encoder/transform/intra16x16_coder.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "encoder/transform/forward_transform.h"
#include "encoder/transform/transform_impl.h"
#include "recon/residual.h"

namespace zx {

namespace {

// DC matrix position (4 block row + block column) of luma 4x4 block b.
constexpr int DcPosition(int b) {
    return 4 * (2 * (b / 8) + (b % 4) / 2) + 2 * ((b / 4) % 2) + b % 2;
}

// The DC matrix position of pair p's first block; the second is the next.
constexpr uint8_t kPairDcPosition[8] = {0, 4, 2, 6, 8, 12, 10, 14};
static_assert([] {
    for (int p = 0; p < 8; ++p)
        if (DcPosition(2 * p) != kPairDcPosition[p] ||
            DcPosition(2 * p + 1) != kPairDcPosition[p] + 1)
            return false;
    return true;
}());

// The forward Hadamard of the 4x4 DC matrix (raster), halved.
void HadamardDcPlain(int32_t dcm[16], int16_t halved[16]) {
    for (int r = 0; r < 4; ++r)
        residual::Hadamard4(dcm[4 * r], dcm[4 * r + 1], dcm[4 * r + 2], dcm[4 * r + 3]);
    for (int c = 0; c < 4; ++c) residual::Hadamard4(dcm[c], dcm[4 + c], dcm[8 + c], dcm[12 + c]);
    for (int i = 0; i < 16; ++i) halved[i] = static_cast<int16_t>(dcm[i] >> 1);
}

// The same in 32-bit lanes from the 16-bit DCs: the columns' pass with rows in registers, a
// transpose, the rows' pass, and a transpose back. The passes commute: the sums are exact.
[[gnu::always_inline]] inline void HadamardDcSse2(const int16_t dc[16], int16_t halved[16]) {
    using residual::V32;
    const __m128i x01 = simd::Load16(dc), x23 = simd::Load16(dc + 8);
    const auto widen = [](__m128i lo) { return _mm_srai_epi32(_mm_unpacklo_epi16(lo, lo), 16); };
    V32 r0{widen(x01)}, r1{widen(_mm_unpackhi_epi64(x01, x01))};
    V32 r2{widen(x23)}, r3{widen(_mm_unpackhi_epi64(x23, x23))};
    residual::Hadamard4(r0, r1, r2, r3);
    const auto transpose = [](V32& a, V32& b, V32& c, V32& d) {
        const __m128i t0 = _mm_unpacklo_epi32(a.v, b.v), t1 = _mm_unpacklo_epi32(c.v, d.v);
        const __m128i t2 = _mm_unpackhi_epi32(a.v, b.v), t3 = _mm_unpackhi_epi32(c.v, d.v);
        a.v = _mm_unpacklo_epi64(t0, t1);
        b.v = _mm_unpackhi_epi64(t0, t1);
        c.v = _mm_unpacklo_epi64(t2, t3);
        d.v = _mm_unpackhi_epi64(t2, t3);
    };
    transpose(r0, r1, r2, r3);
    residual::Hadamard4(r0, r1, r2, r3);
    transpose(r0, r1, r2, r3);
    _mm_store_si128(reinterpret_cast<__m128i*>(halved),
                    _mm_packs_epi32(_mm_srai_epi32(r0.v, 1), _mm_srai_epi32(r1.v, 1)));
    _mm_store_si128(reinterpret_cast<__m128i*>(halved + 8),
                    _mm_packs_epi32(_mm_srai_epi32(r2.v, 1), _mm_srai_epi32(r3.v, 1)));
}

// The flat DC factor LevelScale4x4(qp % 6, 0, 0) << qp / 6.
void DcFactor(uint8_t packedQp, int16_t factor[8]) {
    std::memset(factor, 0, 16);
    factor[0] =
        static_cast<int16_t>(LevelScale4x4[PackedQpMod6(packedQp)][0] << PackedQpDiv6(packedQp));
}

// AC quantisation of pair p from its coefficients (`coeffs(p, c)`: the SSE2 pair registers, or
// the plain form's two raster blocks); the two DC coefficients go to dcA and dcB. Returns the AC
// flags (bit 0 block 2p, bit 1 block 2p + 1).
template <bool kSse2, class Coeffs>
int CodeAcPair(const Coeffs& coeffs, int p, const QuantParams4x4& ac, int16_t* acLevels,
               uint32_t fieldFlag, int32_t* dcA, int32_t* dcB) {
    int16_t* la = acLevels + 32 * p;
    if constexpr (kSse2) {
        __m128i c[4], q[4];
        coeffs(p, c);
        *dcA = static_cast<int16_t>(_mm_extract_epi16(c[0], 0));
        *dcB = static_cast<int16_t>(_mm_extract_epi16(c[0], 4));
        c[0] = _mm_and_si128(c[0], _mm_setr_epi16(0, -1, -1, -1, 0, -1, -1, -1));
        enc::QuantPairSse2(c, ac, q);
        return enc::StorePairLevelsSse2(q, fieldFlag, la, la + 16);
    } else {
        alignas(16) int16_t coeff[32];
        coeffs(p, coeff);
        *dcA = coeff[0];
        *dcB = coeff[16];
        coeff[0] = 0;
        coeff[16] = 0;
        uint8_t flags[2];
        QuantizeScan4x4PairPlain(coeff, &ac, la, flags, fieldFlag);
        return flags[0] | flags[1] << 1;
    }
}

// The pair coefficients of a residual with 16 values per row.
template <bool kSse2>
auto ResidualCoeffs(const int16_t* residual) {
    return [residual](int p, auto* out) {
        const int16_t* src = residual + Block4x4PairOffset[p];
        if constexpr (kSse2) {
            __m128i rows[4];
            enc::LoadPairRows16(src, rows);
            enc::ForwardPairSse2(rows, out);
        } else {
            int16_t a[16], b[16];
            for (int y = 0; y < 4; ++y) {
                std::memcpy(a + 4 * y, src + 16 * y, 8);
                std::memcpy(b + 4 * y, src + 16 * y + 4, 8);
            }
            ForwardTransform4x4PairPlain(a, b, out);
        }
    };
}

// The half (0 left, 1 right) and the block row of pair p (Block4x4PairOffset).
constexpr int PairHalf(int p) { return static_cast<int>((static_cast<unsigned>(p) >> 1) & 1); }
constexpr int PairBlockRow(int p) {
    return static_cast<int>(2 * (static_cast<unsigned>(p) >> 2) + (static_cast<unsigned>(p) & 1));
}

// Position of coefficient (v, u) of block k (0, 1) in a pair of the source transform's layout.
constexpr int PairLayout(int k, int v, int u) { return 8 * u + 4 * k + v; }

// The prediction's pair coefficients for a mode whose blocks are constant along one direction:
// vertical's blocks have rows equal to the top edge, so their transform is 4 times the edge's
// 1-D transform in row 0; horizontal's the same in column 0 from the left edge; DC's only
// coefficient is 16 times the value. terms holds one pair set per distinct pair prediction
// (vertical: per half, horizontal: per block row) and termOf selects a pair's.
struct PredictionTerms {
    alignas(16) int16_t terms[4][32];
    int termOf[8];
};

void MakePredictionTerms(const uint8_t* pred, int32_t mode, PredictionTerms* t) {
    std::memset(t->terms, 0, sizeof(t->terms));
    if (mode == 2) {
        t->terms[0][PairLayout(0, 0, 0)] = t->terms[0][PairLayout(1, 0, 0)] =
            static_cast<int16_t>(16 * pred[0]);
        for (int p = 0; p < 8; ++p) t->termOf[p] = 0;
        return;
    }
    // The 1-D transform of each edge segment of 4, times 4 (the other direction's DC gain).
    int16_t e[4][4];
    for (int b = 0; b < 4; ++b) {
        int x[4];
        for (int i = 0; i < 4; ++i) x[i] = mode == 0 ? pred[4 * b + i] : pred[16 * (4 * b + i)];
        enc::Fdct4(x[0], x[1], x[2], x[3]);
        for (int i = 0; i < 4; ++i) e[b][i] = static_cast<int16_t>(4 * x[i]);
    }
    for (int p = 0; p < 8; ++p) {
        t->termOf[p] = mode == 0 ? PairHalf(p) : PairBlockRow(p);
    }
    for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < 4; ++i) {
            if (mode == 0) {
                if (s < 2) {
                    t->terms[s][PairLayout(0, 0, i)] = e[2 * s][i];
                    t->terms[s][PairLayout(1, 0, i)] = e[2 * s + 1][i];
                }
            } else {
                t->terms[s][PairLayout(0, i, 0)] = t->terms[s][PairLayout(1, i, 0)] = e[s][i];
            }
        }
    }
}

// The plain form's pair coefficients of source - prediction (two raster blocks): the transform
// is linear and the 16-bit sums are exact (every coefficient of a residual in -255..255 fits).
auto SourceLessPredictionPlain(const int16_t* sourceCoeff, const PredictionTerms& t) {
    return [sourceCoeff, &t](int p, int16_t* out) {
        const int16_t* s = sourceCoeff + 32 * p;
        const int16_t* m = t.terms[t.termOf[p]];
        for (int k = 0; k < 2; ++k)
            for (int v = 0; v < 4; ++v)
                for (int u = 0; u < 4; ++u)
                    out[16 * k + 4 * v + u] =
                        static_cast<int16_t>(s[PairLayout(k, v, u)] - m[PairLayout(k, v, u)]);
    };
}

// The SSE2 pair registers of the prediction's transform, made in registers for each mode and
// subtracted only where they are non-zero.
template <int32_t kMode>
struct PredictionTermsSse2 {
    // Vertical: per half, the four registers; horizontal: per block row, register 0; DC: one.
    __m128i terms[kMode == 0 ? 2 : kMode == 1 ? 4 : 1][kMode == 0 ? 4 : 1];

    explicit PredictionTermsSse2(const uint8_t* pred) {
        const __m128i zero = _mm_setzero_si128();
        if constexpr (kMode == 0) {
            // A block of equal rows is 4 times its row in row 0 after the vertical pass; the
            // horizontal pass of that row alone.
            const __m128i top = simd::Load16(pred);
            for (int half = 0; half < 2; ++half) {
                enc::V16 h0{_mm_slli_epi16(
                    half ? _mm_unpackhi_epi8(top, zero) : _mm_unpacklo_epi8(top, zero), 2)};
                enc::V16 h1{zero}, h2{zero}, h3{zero};
                enc::TransposePairSse2(h0, h1, h2, h3);
                enc::Fdct4(h0, h1, h2, h3);
                terms[half][0] = h0.v;
                terms[half][1] = h1.v;
                terms[half][2] = h2.v;
                terms[half][3] = h3.v;
            }
        } else if constexpr (kMode == 1) {
            // Lane b of x[j]: row j of block row b's left edge; the vertical pass of all four
            // block rows at once, then each block row's four values into both blocks' column 0.
            const auto edge = [pred](int j) {
                return _mm_setr_epi16(pred[16 * j], pred[16 * (4 + j)], pred[16 * (8 + j)],
                                      pred[16 * (12 + j)], 0, 0, 0, 0);
            };
            enc::V16 x0{edge(0)}, x1{edge(1)}, x2{edge(2)}, x3{edge(3)};
            enc::Fdct4(x0, x1, x2, x3);
            const __m128i t0 = _mm_unpacklo_epi16(x0.v, x1.v), t1 = _mm_unpacklo_epi16(x2.v, x3.v);
            const __m128i rows01 = _mm_slli_epi16(_mm_unpacklo_epi32(t0, t1), 2);
            const __m128i rows23 = _mm_slli_epi16(_mm_unpackhi_epi32(t0, t1), 2);
            terms[0][0] = _mm_unpacklo_epi64(rows01, rows01);
            terms[1][0] = _mm_unpackhi_epi64(rows01, rows01);
            terms[2][0] = _mm_unpacklo_epi64(rows23, rows23);
            terms[3][0] = _mm_unpackhi_epi64(rows23, rows23);
        } else {
            const auto dc = static_cast<int16_t>(16 * pred[0]);
            terms[0][0] = _mm_setr_epi16(dc, 0, 0, 0, dc, 0, 0, 0);
        }
    }

    void Subtract(int p, __m128i c[4]) const {
        if constexpr (kMode == 0) {
            const __m128i* t = terms[PairHalf(p)];
            for (int u = 0; u < 4; ++u) c[u] = _mm_sub_epi16(c[u], t[u]);
        } else {
            c[0] = _mm_sub_epi16(c[0], terms[kMode == 1 ? PairBlockRow(p) : 0][0]);
        }
    }
};

void ReconstructPlain(const int16_t dcLevels[16], const int16_t acLevels[256],
                      const CodedBlockFlags& flags, uint8_t packedQp, int16_t* recon,
                      uint32_t fieldFlag) {
    alignas(16) int16_t factor[8];
    alignas(16) int16_t dcY[16];
    alignas(16) int16_t scale[8];
    DcFactor(packedQp, factor);
    DequantIntra16x16DcPlain(dcLevels, factor, dcY, fieldFlag);
    FlatDequant4x4(packedQp, scale);
    static constexpr int16_t kReplaceDc[8] = {-1, 0, 0, 0, 0, 0, 0, 0};
    for (int p = 0; p < 8; ++p) {
        int16_t* dst = recon + Block4x4PairOffset[p];
        const int16_t tA = residual::Sat16(dcY[2 * p] + 32);
        const int16_t tB = residual::Sat16(dcY[2 * p + 1] + 32);
        if (flags.pattern != 0 && (flags.flags[2 * p] | flags.flags[2 * p + 1])) {
            const int16_t dcAdd[8] = {tA};
            const int16_t replaceB[8] = {tB, tB, tB, tB, tB, tB, tB, tB};
            DequantIdct4x4PairC(acLevels + 32 * p, acLevels + 32 * p + 16, dcAdd, replaceB,
                                kReplaceDc, scale, dst, fieldFlag, 0, 0, 0, 0, 0);
        } else {
            residual::FillDcPair(tA, tB, dst);
        }
    }
}

// QuantizeIntra16x16DcSse2 with the levels to `out` (which may be dc), inlined in the coders.
[[gnu::always_inline]] inline void QuantizeDcSse2(const int16_t dc[16],
                                                  const QuantParams4x4& dcParams,
                                                  uint32_t fieldFlag, int16_t out[16]) {
    const __m128i mf = simd::Load16(dcParams.multipliers);
    const __m128i f = _mm_set1_epi32(static_cast<int32_t>(dcParams.rounding[0]));
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int32_t>(dcParams.shift[0]));
    const __m128i q01 = enc::QuantLanesSse2(simd::Load16(dc), mf, f, shift);
    const __m128i q23 = enc::QuantLanesSse2(simd::Load16(dc + 8), mf, f, shift);
    if (!fieldFlag) {
        // Rows 0..3 in two registers; the zig-zag wants columns 0 and 1, and 2 and 3, in pairs.
        const __m128i a = _mm_shuffle_epi32(q01, _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i b = _mm_shuffle_epi32(q23, _MM_SHUFFLE(3, 1, 2, 0));
        enc::ZigzagFromColumnPairsSse2(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b), out);
        return;
    }
    alignas(16) int16_t q[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(q), q01);
    _mm_store_si128(reinterpret_cast<__m128i*>(q + 8), q23);
    const uint8_t* scan = enc::Scan4x4(fieldFlag);
    for (int k = 0; k < 16; ++k) out[k] = q[scan[k]];
}

template <bool kSse2, class Coeffs>
uint32_t Encode16x16(const Coeffs& coeffs, uint8_t packedQp, int16_t reconOut[256],
                     int16_t dcLevelsOut[16], int16_t acLevelsOut[256], uint32_t fieldFlag) {
    QuantParams4x4 ac, dc;
    PrepareIntra16x16QuantParams(&packedQp, &ac, &dc);
    // A block's DC (a sum of 16 residuals) fits 16 bits; the Hadamard's sums need 32.
    alignas(16) int16_t dcs[16];
    CodedBlockFlags flags{};
    int any = 0;
    for (int p = 0; p < 8; ++p) {
        int32_t dcA, dcB;
        const int coded = CodeAcPair<kSse2>(coeffs, p, ac, acLevelsOut, fieldFlag, &dcA, &dcB);
        flags.flags[2 * p] = coded & 1;
        flags.flags[2 * p + 1] = (coded >> 1) & 1;
        any |= coded;
        dcs[kPairDcPosition[p]] = static_cast<int16_t>(dcA);
        dcs[kPairDcPosition[p] + 1] = static_cast<int16_t>(dcB);
    }
    flags.pattern = any ? 15 : 0;

    alignas(16) int16_t halved[16];
    if constexpr (kSse2) {
        HadamardDcSse2(dcs, halved);
    } else {
        int32_t dcm[16];
        for (int i = 0; i < 16; ++i) dcm[i] = dcs[i];
        HadamardDcPlain(dcm, halved);
    }
    if (kSse2 || SimdOn()) {
        QuantizeDcSse2(halved, dc, fieldFlag, dcLevelsOut);
    } else {
        const uint8_t* scan = enc::Scan4x4(fieldFlag);
        for (int k = 0; k < 16; ++k) {
            dcLevelsOut[k] = enc::QuantScalar(halved[scan[k]], dc.multipliers[0], dc.rounding[0],
                                              static_cast<int>(dc.shift[0]));
        }
    }

    if ((kSse2 || SimdOn()) && !fieldFlag) {
        DequantIdctIntra16x16FrameSse2(dcLevelsOut, acLevelsOut, &flags, &packedQp, reconOut, 0);
    } else if (kSse2 || SimdOn()) {
        ReconstructIntra16x16Sse2(dcLevelsOut, acLevelsOut, &flags, &packedQp, reconOut, fieldFlag);
    } else {
        ReconstructPlain(dcLevelsOut, acLevelsOut, flags, packedQp, reconOut, fieldFlag);
    }
    return flags.pattern;
}

}  // namespace

void PrepareIntra16x16QuantParams(const uint8_t* packedQp, QuantParams4x4* ac, QuantParams4x4* dc) {
    const int qbits = QuantShift(*packedQp);
    const uint32_t f = IntraRounding(qbits);
    *ac = MakeQuantParams4x4(*packedQp, f);
    *dc = *ac;
    for (int i = 0; i < 4; ++i) {
        dc->shift[i] = static_cast<uint32_t>(qbits + 1);
        dc->rounding[i] = 2 * f;
    }
    for (uint16_t& m : dc->multipliers) m = ac->multipliers[0];
}

void QuantizeIntra16x16DcSse2(int16_t dc[16], const QuantParams4x4* dcParams, uint32_t fieldFlag) {
    QuantizeDcSse2(dc, *dcParams, fieldFlag, dc);
}

void ReconstructIntra16x16Sse2(const int16_t dcLevels[16], const int16_t acLevels[256],
                               const CodedBlockFlags* flagsAndCbp, const uint8_t* packedQp,
                               int16_t reconOut[256], uint32_t fieldFlag) {
    if (!fieldFlag) {
        DequantIdctIntra16x16FrameSse2(dcLevels, acLevels, flagsAndCbp, packedQp, reconOut, 0);
        return;
    }
    alignas(16) int16_t factor[8];
    alignas(16) int16_t dcY[16];
    alignas(16) int16_t scale[8];
    DcFactor(*packedQp, factor);
    InverseHadamardDequantLumaDcFieldSse2(dcLevels, dcY, factor, 0, 0, 0, 0, 0);
    FlatDequant4x4(*packedQp, scale);
    for (int p = 0; p < 8; ++p) {
        int16_t* dst = reconOut + Block4x4PairOffset[p];
        const int16_t terms[2] = {residual::Sat16(dcY[2 * p] + 32),
                                  residual::Sat16(dcY[2 * p + 1] + 32)};
        if (flagsAndCbp->pattern != 0 &&
            (flagsAndCbp->flags[2 * p] | flagsAndCbp->flags[2 * p + 1])) {
            DequantIdctIntra16x16AcPairFieldSse2(acLevels + 32 * p, acLevels + 32 * p + 16, terms,
                                                 scale, 0, 0, 0, 0, 0, dst);
        } else {
            residual::FillDcPairSse2(terms[0], terms[1], dst);
        }
    }
}

void DequantIntra16x16DcPlain(const int16_t dcLevels[16], const int16_t factor[8], int16_t out[16],
                              uint32_t fieldFlag) {
    InverseHadamardDequantLumaDc(dcLevels, factor, out, fieldFlag, 0, 0, 0, 0, 0);
}

uint32_t EncodeIntra16x16LumaPlain(const int16_t residual[256], uint8_t packedQp,
                                   int16_t reconOut[256], int16_t dcLevelsOut[16],
                                   int16_t acLevelsOut[256], uint32_t, const uint8_t*,
                                   uint32_t fieldFlag) {
    return Encode16x16<false>(ResidualCoeffs<false>(residual), packedQp, reconOut, dcLevelsOut,
                              acLevelsOut, fieldFlag);
}

uint32_t EncodeIntra16x16LumaSse2(const int16_t residual[256], uint8_t packedQp,
                                  int16_t reconOut[256], int16_t dcLevelsOut[16],
                                  int16_t acLevelsOut[256], uint32_t, const uint8_t*,
                                  uint32_t fieldFlag) {
    return Encode16x16<true>(ResidualCoeffs<true>(residual), packedQp, reconOut, dcLevelsOut,
                             acLevelsOut, fieldFlag);
}

void TransformIntra16x16SourcePlain(const uint8_t* src, uint32_t stride, int16_t coeff[256]) {
    for (int p = 0; p < 8; ++p) {
        const uint8_t* s =
            src + ptrdiff_t{Block4x4PairOffset[p] / 16} * stride + Block4x4PairOffset[p] % 16;
        int16_t a[16], b[16];
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                a[4 * y + x] = s[ptrdiff_t{y} * stride + x];
                b[4 * y + x] = s[ptrdiff_t{y} * stride + 4 + x];
            }
        }
        int16_t raster[32];
        ForwardTransform4x4PairPlain(a, b, raster);
        for (int k = 0; k < 2; ++k)
            for (int v = 0; v < 4; ++v)
                for (int u = 0; u < 4; ++u)
                    coeff[32 * p + PairLayout(k, v, u)] = raster[16 * k + 4 * v + u];
    }
}

void TransformIntra16x16SourceSse2(const uint8_t* src, uint32_t stride, int16_t coeff[256]) {
    const __m128i zero = _mm_setzero_si128();
    // A block row's samples: the left half's pair from the low bytes, the right half's from the
    // high.
    for (int by = 0; by < 4; ++by) {
        __m128i row[4], left[4], right[4], c[4];
        for (int y = 0; y < 4; ++y) {
            row[y] = simd::Load16(src + ptrdiff_t{4 * by + y} * stride);
            left[y] = _mm_unpacklo_epi8(row[y], zero);
            right[y] = _mm_unpackhi_epi8(row[y], zero);
        }
        const int p = 4 * (by / 2) + by % 2;  // the left half's pair; the right's is p + 2
        for (int half = 0; half < 2; ++half) {
            enc::ForwardPairSse2(half ? right : left, c);
            int16_t* out = coeff + 32 * (p + 2 * half);
            for (int u = 0; u < 4; ++u)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * u), c[u]);
        }
    }
}

uint32_t EncodeIntra16x16FromSourcePlain(const int16_t sourceCoeff[256], const uint8_t* pred,
                                         int32_t mode, uint8_t packedQp, int16_t reconOut[256],
                                         int16_t dcLevelsOut[16], int16_t acLevelsOut[256],
                                         uint32_t fieldFlag) {
    PredictionTerms t;
    MakePredictionTerms(pred, mode, &t);
    return Encode16x16<false>(SourceLessPredictionPlain(sourceCoeff, t), packedQp, reconOut,
                              dcLevelsOut, acLevelsOut, fieldFlag);
}

uint32_t EncodeIntra16x16FromSourceSse2(const int16_t sourceCoeff[256], const uint8_t* pred,
                                        int32_t mode, uint8_t packedQp, int16_t reconOut[256],
                                        int16_t dcLevelsOut[16], int16_t acLevelsOut[256],
                                        uint32_t fieldFlag) {
    const auto encode = [&](auto modeTag) {
        const PredictionTermsSse2<decltype(modeTag)::value> t(pred);
        const auto coeffs = [sourceCoeff, &t](int p, __m128i* c) {
            for (int u = 0; u < 4; ++u) c[u] = simd::Load16(sourceCoeff + 32 * p + 8 * u);
            t.Subtract(p, c);
        };
        return Encode16x16<true>(coeffs, packedQp, reconOut, dcLevelsOut, acLevelsOut, fieldFlag);
    };
    return mode == 0   ? encode(std::integral_constant<int32_t, 0>{})
           : mode == 1 ? encode(std::integral_constant<int32_t, 1>{})
                       : encode(std::integral_constant<int32_t, 2>{});
}

}  // namespace zx
