// Block-level intra prediction with residual add: Intra 16x16, chroma, and the 4x4 and 8x8
// directional predictors, plain and SSE2 forms side by side.
#include "recon/intra_pred.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace zx {

namespace {

inline uint8_t Clip255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// prediction + residual as a signed 16-bit sum (wrapping), clipped.
inline uint8_t AddClip(int pred, int16_t residual) {
    return Clip255(static_cast<int16_t>(pred + residual));
}

// Eight predictions in 16-bit lanes plus the eight residual values at r (wrapping adds).
inline __m128i AddResidual8(__m128i pred16, const int16_t* r) {
    return _mm_add_epi16(pred16, simd::Load16(r));
}

// Writes 16 bytes of prediction (pred) plus 16 residual values to dst.
inline void StoreLine16(uint8_t* dst, __m128i pred, const int16_t* r) {
    const __m128i lo = AddResidual8(simd::WidenLo(pred), r);
    const __m128i hi = AddResidual8(simd::WidenHi(pred), r + 8);
    simd::Store16(dst, simd::PackU8(lo, hi));
}

// Same with the prediction already in two registers of 16-bit lanes (clipped to 0..255).
inline void StoreLine16Wide(uint8_t* dst, __m128i lo, __m128i hi, const int16_t* r) {
    simd::Store16(dst, simd::PackU8(AddResidual8(lo, r), AddResidual8(hi, r + 8)));
}

// Plane prediction lines: lo and hi hold the unshifted values of the first line's 16 samples
// in 16-bit lanes; each line is shifted, clipped, added to its residual and stored, and the
// next line adds step.
void StorePlaneLinesSse2(uint8_t* dst, uint32_t pitch, __m128i lo, __m128i hi, __m128i step,
                         const int16_t* residual, int lines) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i max = _mm_set1_epi16(255);
    for (int y = 0; y < lines; ++y) {
        const __m128i pl = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(lo, 5), zero), max);
        const __m128i ph = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(hi, 5), zero), max);
        StoreLine16Wide(dst + y * ptrdiff_t{pitch}, pl, ph, residual + 16 * y);
        lo = _mm_add_epi16(lo, step);
        hi = _mm_add_epi16(hi, step);
    }
}

// Sum of the 16 bytes of v (two partial sums of absolute differences against zero).
inline int SumBytes16(__m128i v) {
    const __m128i s = _mm_sad_epu8(v, _mm_setzero_si128());
    return _mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4);
}

}  // namespace

// clang-format off
const uint8_t Intra16x16PredModeTable[32] = {
    0, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2,
    3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on

// ---------------------------------------------------------------------------------------------
// Intra 16x16

namespace {

// DC of clause 8.3.3.3 from the sums of the 16 top and 16 left samples.
int Dc16x16(int st, int sl, uint32_t topAvail, uint32_t leftAvail) {
    if (topAvail && leftAvail) return (st + sl + 16) >> 5;
    if (leftAvail) return (sl + 8) >> 4;
    if (topAvail) return (st + 8) >> 4;
    return 128;
}

}  // namespace

// Clause 8.3.3.4 with the neighbours at dst - pitch and dst[-1].
void ReconIntra16x16PlaneC(uint8_t* dst, uint32_t pitch, const int16_t* residual) {
    const uint8_t* top = dst - pitch;
    int h = 0;
    int v = 0;
    for (int i = 0; i < 8; ++i) {
        h += (i + 1) * (top[8 + i] - top[6 - i]);
        v += (i + 1) * (dst[(8 + i) * ptrdiff_t{pitch} - 1] - dst[(6 - i) * ptrdiff_t{pitch} - 1]);
    }
    const int a = 16 * (dst[15 * ptrdiff_t{pitch} - 1] + top[15]);
    const int b = (5 * h + 32) >> 6;
    const int c = (5 * v + 32) >> 6;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int pred = Clip255((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
            dst[y * ptrdiff_t{pitch} + x] = AddClip(pred, residual[16 * y + x]);
        }
    }
}

Status ReconIntra16x16C(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t topAvail,
                        uint32_t leftAvail, uint8_t mode) {
    if (mode > 3) return Status::kGeneral;
    if (mode == 3) {
        ReconIntra16x16PlaneC(dst, pitch, residual);
        return Status::kOk;
    }
    const uint8_t* top = dst - pitch;
    int dc = 128;
    if (mode == 2) {
        int st = 0;
        int sl = 0;
        for (int i = 0; i < 16; ++i) {
            if (topAvail) st += top[i];
            if (leftAvail) sl += dst[i * ptrdiff_t{pitch} - 1];
        }
        dc = Dc16x16(st, sl, topAvail, leftAvail);
    }
    for (int y = 0; y < 16; ++y) {
        uint8_t* line = dst + y * ptrdiff_t{pitch};
        for (int x = 0; x < 16; ++x) {
            const int pred = mode == 0 ? top[x] : (mode == 1 ? line[-1] : dc);
            line[x] = AddClip(pred, residual[16 * y + x]);
        }
    }
    return Status::kOk;
}

namespace {

// Weighted sum over k = 0..7 of (k + 1) * (hi[k] - lo[7 - k]) for two rows of eight bytes.
int WeightedDiff8Sse2(__m128i hi8, __m128i lo8) {
    const __m128i hi = simd::WidenLo(hi8);
    __m128i lo = simd::WidenLo(lo8);
    // Reverse the eight 16-bit lanes of lo.
    lo = _mm_shufflelo_epi16(lo, _MM_SHUFFLE(0, 1, 2, 3));
    lo = _mm_shufflehi_epi16(lo, _MM_SHUFFLE(0, 1, 2, 3));
    lo = _mm_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2));
    const __m128i w = _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    __m128i s = _mm_madd_epi16(_mm_sub_epi16(hi, lo), w);
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(s);
}

}  // namespace

Status ReconIntra16x16Sse2(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t topAvail,
                           uint32_t leftAvail, uint8_t mode) {
    if (mode > 3) return Status::kGeneral;
    const uint8_t* top = dst - pitch;
    switch (mode) {
        case 0: {
            const __m128i t = simd::Load16(top);
            for (int y = 0; y < 16; ++y)
                StoreLine16(dst + y * ptrdiff_t{pitch}, t, residual + 16 * y);
            break;
        }
        case 1:
            for (int y = 0; y < 16; ++y) {
                uint8_t* line = dst + y * ptrdiff_t{pitch};
                StoreLine16(line, _mm_set1_epi8(static_cast<char>(line[-1])), residual + 16 * y);
            }
            break;
        case 2: {
            const int st = topAvail ? SumBytes16(simd::Load16(top)) : 0;
            int sl = 0;
            if (leftAvail) {
                alignas(16) uint8_t left[16];
                for (int y = 0; y < 16; ++y) left[y] = dst[y * ptrdiff_t{pitch} - 1];
                sl = SumBytes16(_mm_load_si128(reinterpret_cast<const __m128i*>(left)));
            }
            const int dc = Dc16x16(st, sl, topAvail, leftAvail);
            const __m128i p = _mm_set1_epi8(static_cast<char>(dc));
            for (int y = 0; y < 16; ++y)
                StoreLine16(dst + y * ptrdiff_t{pitch}, p, residual + 16 * y);
            break;
        }
        default: {
            // Left column p[-1, -1..15] gathered as one line, so both sums use the same code.
            alignas(16) uint8_t left[24];
            for (int y = -1; y < 16; ++y) left[y + 1] = dst[y * ptrdiff_t{pitch} - 1];
            const int h = WeightedDiff8Sse2(simd::Load8(top + 8), simd::Load8(top - 1));
            const int v = WeightedDiff8Sse2(simd::Load8(left + 9), simd::Load8(left));
            const int b = (5 * h + 32) >> 6;
            const int c = (5 * v + 32) >> 6;
            const int a = 16 * (left[16] + top[15]);
            // Lane x holds a + b (x - 7) + c (y - 7) + 16 for the current line y; every value
            // stays within signed 16 bits for 8-bit neighbours.
            const __m128i bx = _mm_mullo_epi16(_mm_set1_epi16(static_cast<int16_t>(b)),
                                               _mm_setr_epi16(-7, -6, -5, -4, -3, -2, -1, 0));
            const __m128i b8 = _mm_set1_epi16(static_cast<int16_t>(8 * b));
            const __m128i lo =
                _mm_add_epi16(bx, _mm_set1_epi16(static_cast<int16_t>(a - 7 * c + 16)));
            const __m128i hi = _mm_add_epi16(lo, b8);
            const __m128i cStep = _mm_set1_epi16(static_cast<int16_t>(c));
            StorePlaneLinesSse2(dst, pitch, lo, hi, cStep, residual, 16);
            break;
        }
    }
    return Status::kOk;
}

Status ReconIntra16x16(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t topAvail,
                       uint32_t leftAvail, uint8_t mode) {
    return PickNotOff(kReconIntra16x16Pair)(dst, pitch, residual, topAvail, leftAvail, mode);
}

// ---------------------------------------------------------------------------------------------
// Chroma

namespace {

// The four 4x4 DC values of one component (H.264 clause 8.3.4.1 and its per-half left rule):
// sT[bx] sums the top samples of columns 4bx..4bx+3, sL[by] the left samples of lines
// 4by..4by+3; out[2 by + bx].
void ChromaDcValues(const int sT[2], const int sL[2], uint32_t t, uint32_t l0, uint32_t l1,
                    int out[4]) {
    const uint32_t l[2] = {l0, l1};
    for (int b = 0; b < 2; ++b) {  // blocks (0,0) and (1,1)
        if (t && l[b]) {
            out[3 * b] = (sT[b] + sL[b] + 4) >> 3;
        } else if (l[b]) {
            out[3 * b] = (sL[b] + 2) >> 2;
        } else if (t) {
            out[3 * b] = (sT[b] + 2) >> 2;
        } else {
            out[3 * b] = 128;
        }
    }
    out[1] = t ? (sT[1] + 2) >> 2 : (l0 ? (sL[0] + 2) >> 2 : 128);  // (1,0)
    out[2] = l1 ? (sL[1] + 2) >> 2 : (t ? (sT[0] + 2) >> 2 : 128);  // (0,1)
}

}  // namespace

void ReconChromaDcC(uint8_t* dst, uint32_t pitch, const int16_t* residual, uint32_t topAvail,
                    uint32_t leftAvail, uint32_t leftBottomAvail) {
    int value[2][4];
    for (int c = 0; c < 2; ++c) {
        int sT[2] = {0, 0};
        int sL[2] = {0, 0};
        for (int k = 0; k < 8; ++k) {
            if (topAvail) sT[k >> 2] += dst[2 * k + c - ptrdiff_t{pitch}];
            if ((k < 4 && leftAvail) || (k >= 4 && leftBottomAvail)) {
                sL[k >> 2] += dst[k * ptrdiff_t{pitch} - 2 + c];
            }
        }
        ChromaDcValues(sT, sL, topAvail, leftAvail, leftBottomAvail, value[c]);
    }
    for (int y = 0; y < 8; ++y) {
        uint8_t* line = dst + y * ptrdiff_t{pitch};
        for (int i = 0; i < 16; ++i) {
            const int block = 2 * (y >> 2) + (i >> 3);
            line[i] = AddClip(value[i & 1][block], residual[16 * y + i]);
        }
    }
}

void ReconChromaPlaneC(uint8_t* dst, uint32_t pitch, const int16_t* residual) {
    const uint8_t* top = dst - pitch;
    for (int c = 0; c < 2; ++c) {
        int h = 0;
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            h += (k + 1) * (top[2 * (4 + k) + c] - top[2 * (2 - k) + c]);
            v += (k + 1) * (dst[(4 + k) * ptrdiff_t{pitch} - 2 + c] -
                            dst[(2 - k) * ptrdiff_t{pitch} - 2 + c]);
        }
        const int a = 16 * (dst[7 * ptrdiff_t{pitch} - 2 + c] + top[14 + c]);
        const int b = (34 * h + 32) >> 6;
        const int cc = (34 * v + 32) >> 6;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const int pred = Clip255((a + b * (x - 3) + cc * (y - 3) + 16) >> 5);
                dst[y * ptrdiff_t{pitch} + 2 * x + c] = AddClip(pred, residual[16 * y + 2 * x + c]);
            }
        }
    }
}

Status ReconChromaBlockPlain(uint8_t* dst, uint32_t pitch, const int16_t* residual,
                             uint32_t topAvail, uint32_t leftAvail, uint32_t leftBottomAvail,
                             uint8_t mode) {
    switch (mode) {
        case 0:
            ReconChromaDcC(dst, pitch, residual, topAvail, leftAvail, leftBottomAvail);
            return Status::kOk;
        case 1:
        case 2:
            for (int y = 0; y < 8; ++y) {
                uint8_t* line = dst + y * ptrdiff_t{pitch};
                const uint8_t* src = mode == 1 ? line - 2 : dst - pitch;
                for (int i = 0; i < 16; ++i) {
                    const int pred = mode == 1 ? src[i & 1] : src[i];
                    line[i] = AddClip(pred, residual[16 * y + i]);
                }
            }
            return Status::kOk;
        case 3:
            ReconChromaPlaneC(dst, pitch, residual);
            return Status::kOk;
        default:
            return Status::kGeneral;
    }
}

namespace {

// Cb and Cr sums of the first and second four (Cb, Cr) pairs of a 16-byte line:
// s[component][half].
void ChromaPairSumsSse2(__m128i line, int s[2][2]) {
    const __m128i evenMask = _mm_set1_epi16(0x00ff);
    const __m128i cb = _mm_sad_epu8(_mm_and_si128(line, evenMask), _mm_setzero_si128());
    const __m128i cr = _mm_sad_epu8(_mm_srli_epi16(line, 8), _mm_setzero_si128());
    s[0][0] = _mm_cvtsi128_si32(cb);
    s[0][1] = _mm_extract_epi16(cb, 4);
    s[1][0] = _mm_cvtsi128_si32(cr);
    s[1][1] = _mm_extract_epi16(cr, 4);
}

// The (Cb, Cr) pairs to the left of lines first..first+7 (line -1 = the corner) as one vector.
__m128i GatherChromaLeftSse2(const uint8_t* dst, uint32_t pitch, int first) {
    alignas(16) uint8_t pairs[16];
    for (int k = 0; k < 8; ++k) {
        const uint8_t* p = dst + (first + k) * ptrdiff_t{pitch} - 2;
        pairs[2 * k] = p[0];
        pairs[2 * k + 1] = p[1];
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(pairs));
}

// Per component the weighted sum over k = 0..3 of (k + 1) * (hi pair k - lo pair 3 - k), with
// hi and lo each holding four (Cb, Cr) byte pairs in their low eight bytes. Lane 0 Cb, lane 1 Cr.
__m128i ChromaWeightedDiffSse2(__m128i hi8, __m128i lo8) {
    const __m128i hi = simd::WidenLo(hi8);
    const __m128i lo = _mm_shuffle_epi32(simd::WidenLo(lo8), _MM_SHUFFLE(0, 1, 2, 3));
    __m128i s = _mm_mullo_epi16(_mm_sub_epi16(hi, lo), _mm_setr_epi16(1, 1, 2, 2, 3, 3, 4, 4));
    s = _mm_add_epi16(s, _mm_srli_si128(s, 8));
    return _mm_add_epi16(s, _mm_srli_si128(s, 4));
}

}  // namespace

Status ReconChromaBlockSse2(uint8_t* dst, uint32_t pitch, const int16_t* residual,
                            uint32_t topAvail, uint32_t leftAvail, uint8_t mode) {
    const uint8_t* top = dst - pitch;
    switch (mode) {
        case 0: {
            int sT[2][2] = {{0, 0}, {0, 0}};
            int sL[2][2] = {{0, 0}, {0, 0}};
            if (topAvail) ChromaPairSumsSse2(simd::Load16(top), sT);
            if (leftAvail) ChromaPairSumsSse2(GatherChromaLeftSse2(dst, pitch, 0), sL);
            int cb[4];
            int cr[4];
            ChromaDcValues(sT[0], sL[0], topAvail, leftAvail, leftAvail, cb);
            ChromaDcValues(sT[1], sL[1], topAvail, leftAvail, leftAvail, cr);
            for (int half = 0; half < 2; ++half) {
                const int l = 2 * half;
                const int r = l + 1;
                const __m128i p =
                    _mm_setr_epi8(cb[l], cr[l], cb[l], cr[l], cb[l], cr[l], cb[l], cr[l], cb[r],
                                  cr[r], cb[r], cr[r], cb[r], cr[r], cb[r], cr[r]);
                for (int y = 4 * half; y < 4 * half + 4; ++y) {
                    StoreLine16(dst + y * ptrdiff_t{pitch}, p, residual + 16 * y);
                }
            }
            return Status::kOk;
        }
        case 1:
            for (int y = 0; y < 8; ++y) {
                uint8_t* line = dst + y * ptrdiff_t{pitch};
                const __m128i p = _mm_set1_epi16(static_cast<int16_t>(line[-2] | line[-1] << 8));
                StoreLine16(line, p, residual + 16 * y);
            }
            return Status::kOk;
        case 2: {
            const __m128i t = simd::Load16(top);
            for (int y = 0; y < 8; ++y)
                StoreLine16(dst + y * ptrdiff_t{pitch}, t, residual + 16 * y);
            return Status::kOk;
        }
        case 3: {
            const __m128i left = GatherChromaLeftSse2(dst, pitch, -1);  // lines -1..6
            const __m128i left4 = GatherChromaLeftSse2(dst, pitch, 0);  // lines 0..7
            const __m128i hv = ChromaWeightedDiffSse2(simd::Load8(top + 8), simd::Load8(top - 2));
            const __m128i vv = ChromaWeightedDiffSse2(_mm_srli_si128(left4, 8), left);
            int16_t a[2];
            int16_t b[2];
            int16_t c[2];
            // Lane 0 holds the Cb sum, lane 1 the Cr sum (signed 16-bit).
            const int h[2] = {static_cast<int16_t>(_mm_extract_epi16(hv, 0)),
                              static_cast<int16_t>(_mm_extract_epi16(hv, 1))};
            const int v[2] = {static_cast<int16_t>(_mm_extract_epi16(vv, 0)),
                              static_cast<int16_t>(_mm_extract_epi16(vv, 1))};
            for (int k = 0; k < 2; ++k) {
                b[k] = static_cast<int16_t>((34 * h[k] + 32) >> 6);
                c[k] = static_cast<int16_t>((34 * v[k] + 32) >> 6);
                a[k] = static_cast<int16_t>(16 * (dst[7 * ptrdiff_t{pitch} - 2 + k] + top[14 + k]));
            }
            // Lanes hold (Cb, Cr) of chroma columns 0..3 (lo) and 4..7 (hi) for line 0.
            const __m128i bb = _mm_setr_epi16(b[0], b[1], b[0], b[1], b[0], b[1], b[0], b[1]);
            const __m128i cStep = _mm_setr_epi16(c[0], c[1], c[0], c[1], c[0], c[1], c[0], c[1]);
            const __m128i base =
                _mm_setr_epi16(a[0] - 3 * c[0] + 16, a[1] - 3 * c[1] + 16, a[0] - 3 * c[0] + 16,
                               a[1] - 3 * c[1] + 16, a[0] - 3 * c[0] + 16, a[1] - 3 * c[1] + 16,
                               a[0] - 3 * c[0] + 16, a[1] - 3 * c[1] + 16);
            const __m128i lo = _mm_add_epi16(
                base, _mm_mullo_epi16(bb, _mm_setr_epi16(-3, -3, -2, -2, -1, -1, 0, 0)));
            const __m128i hi = _mm_add_epi16(lo, _mm_slli_epi16(bb, 2));
            StorePlaneLinesSse2(dst, pitch, lo, hi, cStep, residual, 8);
            return Status::kOk;
        }
        default:
            return Status::kGeneral;
    }
}

// ---------------------------------------------------------------------------------------------
// Intra 4x4 and 8x8

namespace {

// The edge of an N x N block: left column bottom up, corner, top row and top-right row; a
// missing neighbour's samples are kMissingSample, a missing top-right repeats the top row's
// last sample. Whole rows are copied or filled, only the left column is read sample by sample.
template <int N>
void GatherEdge(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4], uint8_t* edge) {
    const uint8_t* top = dst - pitch;
    if (avail[kAvailLeft]) {
        for (int y = 0; y < N; ++y) edge[N - 1 - y] = dst[y * ptrdiff_t{pitch} - 1];
    } else {
        std::memset(edge, kMissingSample, N);
    }
    // An unavailable corner may belong to a macroblock another slice thread is writing.
    edge[N] = avail[kAvailTopLeft] ? top[-1] : kMissingSample;
    if (avail[kAvailTop]) {
        std::memcpy(edge + N + 1, top, N);
    } else {
        std::memset(edge + N + 1, kMissingSample, N);
    }
    if (avail[kAvailTopRight]) {
        std::memcpy(edge + 2 * N + 1, top + N, N);
    } else {
        std::memset(edge + 2 * N + 1, edge[2 * N], N);
    }
}

}  // namespace

void GatherEdge4x4(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4],
                   uint8_t edge[kEdge4x4]) {
    GatherEdge<4>(dst, pitch, avail, edge);
}

namespace {

// Raw 8x8 edge with the substitutions of GatherEdge4x4.
void GatherRawEdge8x8(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4],
                      uint8_t edge[kEdge8x8]) {
    GatherEdge<8>(dst, pitch, avail, edge);
}

inline int Tap3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

// The corner p'[-1, -1] of clause 8.3.2.2.1; r is the raw edge.
int FilteredCorner8x8(const uint8_t* r, const uint8_t avail[4]) {
    if (!avail[kAvailTopLeft]) return kMissingSample;
    if (avail[kAvailTop] && avail[kAvailLeft]) return Tap3(r[9], r[8], r[7]);
    if (avail[kAvailTop]) return (3 * r[8] + r[9] + 2) >> 2;
    if (avail[kAvailLeft]) return (3 * r[8] + r[7] + 2) >> 2;
    return r[8];
}

}  // namespace

void GatherFilteredEdge8x8Plain(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4],
                                uint8_t edge[kEdge8x8]) {
    uint8_t r[kEdge8x8];
    GatherRawEdge8x8(dst, pitch, avail, r);
    const bool tl = avail[kAvailTopLeft] != 0;
    for (int i = 0; i < kEdge8x8; ++i) edge[i] = kMissingSample;
    if (avail[kAvailTop]) {
        edge[9] = static_cast<uint8_t>(tl ? Tap3(r[8], r[9], r[10]) : (3 * r[9] + r[10] + 2) >> 2);
        for (int x = 1; x < 15; ++x)
            edge[9 + x] = static_cast<uint8_t>(Tap3(r[8 + x], r[9 + x], r[10 + x]));
        edge[24] = static_cast<uint8_t>((r[23] + 3 * r[24] + 2) >> 2);
    }
    edge[8] = static_cast<uint8_t>(FilteredCorner8x8(r, avail));
    if (avail[kAvailLeft]) {
        edge[7] = static_cast<uint8_t>(tl ? Tap3(r[8], r[7], r[6]) : (3 * r[7] + r[6] + 2) >> 2);
        for (int y = 1; y < 7; ++y)
            edge[7 - y] = static_cast<uint8_t>(Tap3(r[8 - y], r[7 - y], r[6 - y]));
        edge[0] = static_cast<uint8_t>((r[1] + 3 * r[0] + 2) >> 2);
    }
}

namespace {

// (a + 2b + c + 2) >> 2 per byte: the rounded mean of b and the truncated mean of a and c.
inline __m128i Tap3Sse2(__m128i a, __m128i b, __m128i c) {
    const __m128i one = _mm_set1_epi8(1);
    const __m128i ac = _mm_sub_epi8(_mm_avg_epu8(a, c), _mm_and_si128(_mm_xor_si128(a, c), one));
    return _mm_avg_epu8(ac, b);
}

// The 2-tap and 3-tap means of a 32-byte line: f2[j] = (x[j] + x[j+1] + 1) >> 1 and
// f3[j] = (x[j-1] + 2 x[j] + x[j+1] + 2) >> 2 (with zeros beyond both ends).
void EdgeTapsSse2(const uint8_t x[32], uint8_t f2[32], uint8_t f3[32]) {
    const __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(x));
    const __m128i x1 = _mm_load_si128(reinterpret_cast<const __m128i*>(x + 16));
    const __m128i next0 = _mm_or_si128(_mm_srli_si128(x0, 1), _mm_slli_si128(x1, 15));
    const __m128i next1 = _mm_srli_si128(x1, 1);
    const __m128i prev0 = _mm_slli_si128(x0, 1);
    const __m128i prev1 = _mm_or_si128(_mm_slli_si128(x1, 1), _mm_srli_si128(x0, 15));
    _mm_store_si128(reinterpret_cast<__m128i*>(f2), _mm_avg_epu8(x0, next0));
    _mm_store_si128(reinterpret_cast<__m128i*>(f2 + 16), _mm_avg_epu8(x1, next1));
    _mm_store_si128(reinterpret_cast<__m128i*>(f3), Tap3Sse2(prev0, x0, next0));
    _mm_store_si128(reinterpret_cast<__m128i*>(f3 + 16), Tap3Sse2(prev1, x1, next1));
}

// Edge of an NxN block copied one place in, with both end samples repeated outward:
// ext[i + 1] = edge[i], ext[0] = edge[0], ext[3N + 2..] = edge[3N].
template <int N>
void ExtendEdge(const uint8_t* edge, uint8_t ext[32]) {
    ext[0] = edge[0];
    std::memcpy(ext + 1, edge, 3 * N + 1);
    std::memset(ext + 3 * N + 2, edge[3 * N], 32 - (3 * N + 2));
}

}  // namespace

void GatherFilteredEdge8x8Sse2(const uint8_t* dst, uint32_t pitch, const uint8_t avail[4],
                               uint8_t edge[kEdge8x8]) {
    uint8_t r[kEdge8x8];
    GatherRawEdge8x8(dst, pitch, avail, r);
    alignas(16) uint8_t ext[32];
    alignas(16) uint8_t f2[32];
    alignas(16) uint8_t f3[32];
    ExtendEdge<8>(r, ext);
    EdgeTapsSse2(ext, f2, f3);
    // f3[i + 1] filters edge sample i with both ends repeated, which is clause 8.3.2.2.1 for
    // every sample except the corner and its two neighbours when the corner is missing.
    std::memcpy(edge, f3 + 1, kEdge8x8);
    if (!avail[kAvailTopLeft]) {
        edge[7] = static_cast<uint8_t>((3 * r[7] + r[6] + 2) >> 2);
        edge[9] = static_cast<uint8_t>((3 * r[9] + r[10] + 2) >> 2);
    }
    edge[8] = static_cast<uint8_t>(FilteredCorner8x8(r, avail));
    if (!avail[kAvailLeft]) std::memset(edge, kMissingSample, 8);
    if (!avail[kAvailTop]) std::memset(edge + 9, kMissingSample, 16);
}

namespace {

// DC of an NxN block from its edge (clauses 8.3.1.2.3, 8.3.2.2.4).
template <int N>
int EdgeDc(const uint8_t* edge, const uint8_t avail[4]) {
    constexpr int kShift = N == 4 ? 2 : 3;
    int sl = 0;
    int st = 0;
    for (int i = 0; i < N; ++i) {
        sl += edge[i];
        st += edge[N + 1 + i];
    }
    const bool l = avail[kAvailLeft] != 0;
    const bool t = avail[kAvailTop] != 0;
    if (l && t) return (sl + st + N) >> (kShift + 1);
    if (l) return (sl + N / 2) >> kShift;
    if (t) return (st + N / 2) >> kShift;
    return 128;
}

// Predicted sample (x, y) of an NxN block in one of the nine modes. With E(i) the edge sample
// i (both ends repeated), F2(i) = (E(i) + E(i+1) + 1) >> 1 and F3(i) = (E(i-1) + 2 E(i) +
// E(i+1) + 2) >> 2, the equations of clauses 8.3.1.2.x and 8.3.2.2.x become index rules on F2,
// F3 and E: top sample k is E(N + 1 + k), left sample k is E(N - 1 - k).
template <int N>
int PredictSampleNxN(const uint8_t* edge, uint32_t mode, int dc, int x, int y) {
    const auto e = [edge](int i) -> int { return edge[i < 0 ? 0 : (i > 3 * N ? 3 * N : i)]; };
    const auto f2 = [&e](int i) { return (e(i) + e(i + 1) + 1) >> 1; };
    const auto f3 = [&e](int i) { return (e(i - 1) + 2 * e(i) + e(i + 1) + 2) >> 2; };
    switch (mode) {
        case 0:  // vertical
            return e(N + 1 + x);
        case 1:  // horizontal
            return e(N - 1 - y);
        case 2:
            return dc;
        case 3:  // diagonal down left
            return f3(N + 2 + x + y);
        case 4:  // diagonal down right
            return f3(N + x - y);
        case 5: {  // vertical right
            const int z = 2 * x - y;
            if (z < -1) return f3(N + 1 + 2 * x - y);
            return (z & 1) ? f3(N + x - (y >> 1)) : f2(N + x - (y >> 1));
        }
        case 6: {  // horizontal down
            const int z = 2 * y - x;
            if (z < -1) return f3(N - 1 + x - 2 * y);
            return (z & 1) ? f3(N - y + (x >> 1)) : f2(N - 1 - y + (x >> 1));
        }
        case 7:  // vertical left
            return (y & 1) ? f3(N + 2 + x + (y >> 1)) : f2(N + 1 + x + (y >> 1));
        default: {  // horizontal up
            const int z = x + 2 * y;
            if (z > 2 * N - 3) return e(0);
            return (z & 1) ? f3(N - 2 - y - (x >> 1)) : f2(N - 2 - y - (x >> 1));
        }
    }
}

template <int N>
void PredictAddNxNPlain(uint8_t* dst, uint32_t pitch, const uint8_t* edge, const uint8_t avail[4],
                        const int16_t* residual, uint32_t residualPitch, uint32_t mode) {
    const int dc = mode == 2 ? EdgeDc<N>(edge, avail) : 0;
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            const int pred = PredictSampleNxN<N>(edge, mode, dc, x, y);
            const int16_t r = residual ? residual[y * residualPitch + x] : 0;
            dst[y * ptrdiff_t{pitch} + x] = AddClip(pred, r);
        }
    }
}

// One line of N predicted bytes (low bytes of pred) plus its residual, written to dst.
template <int N>
inline void StoreLineN(uint8_t* dst, __m128i pred, const int16_t* residual) {
    __m128i p = simd::WidenLo(pred);
    if (residual) p = _mm_add_epi16(p, N == 4 ? simd::Load8(residual) : simd::Load16(residual));
    if constexpr (N == 4) {
        simd::Store4(dst, simd::PackU8(p, p));
    } else {
        simd::Store8(dst, simd::PackU8(p, p));
    }
}

template <int N>
inline __m128i LoadN(const uint8_t* p) {
    if constexpr (N == 4) {
        return simd::Load4(p);
    } else {
        return simd::Load8(p);
    }
}

// The extended edge of an NxN block and its 2-tap and 3-tap means; indices into these lines
// are those of PredictSampleNxN plus one (they start one place before edge sample 0).
struct alignas(16) EdgeTapLines {
    uint8_t ext[32];
    uint8_t f2[32];
    uint8_t f3[32];
};

// The means are computed only when `means` is set (modes above 2 read them).
template <int N>
void LoadEdgeTapLines(const uint8_t* edge, bool means, EdgeTapLines* t) {
    ExtendEdge<N>(edge, t->ext);
    if (means) EdgeTapsSse2(t->ext, t->f2, t->f3);
}

// The N prediction lines of an NxN block in one mode from its tap lines.
template <int N>
void LinesFromTapsSse2(const EdgeTapLines& taps, const uint8_t* edge, const uint8_t avail[4],
                       uint32_t mode, __m128i line[N]) {
    const uint8_t* ext = taps.ext;
    const uint8_t* f2 = taps.f2;
    const uint8_t* f3 = taps.f3;
    switch (mode) {
        case 0: {
            const __m128i t = LoadN<N>(ext + N + 2);
            for (int y = 0; y < N; ++y) line[y] = t;
            break;
        }
        case 1:
            for (int y = 0; y < N; ++y) line[y] = _mm_set1_epi8(static_cast<char>(ext[N - y]));
            break;
        case 2: {
            const __m128i d = _mm_set1_epi8(static_cast<char>(EdgeDc<N>(edge, avail)));
            for (int y = 0; y < N; ++y) line[y] = d;
            break;
        }
        case 3:
            for (int y = 0; y < N; ++y) line[y] = LoadN<N>(f3 + N + 3 + y);
            break;
        case 4:
            for (int y = 0; y < N; ++y) line[y] = LoadN<N>(f3 + N + 1 - y);
            break;
        case 5:
            // Line y continues line y - 2 one sample to the right; a new sample enters at x = 0.
            line[0] = LoadN<N>(f2 + N + 1);
            line[1] = LoadN<N>(f3 + N + 1);
            for (int y = 2; y < N; ++y) {
                line[y] =
                    _mm_or_si128(_mm_slli_si128(line[y - 2], 1), _mm_cvtsi32_si128(f3[N + 2 - y]));
            }
            break;
        case 6: {
            // Line y continues line y - 1 two samples to the right; a new pair enters at x = 0.
            const __m128i low = _mm_cvtsi32_si128(0xff);
            line[0] =
                _mm_or_si128(_mm_andnot_si128(low, LoadN<N>(f3 + N)), _mm_cvtsi32_si128(f2[N]));
            for (int y = 1; y < N; ++y) {
                line[y] = _mm_or_si128(_mm_slli_si128(line[y - 1], 2),
                                       _mm_cvtsi32_si128(f2[N - y] | f3[N + 1 - y] << 8));
            }
            break;
        }
        case 7:
            for (int y = 0; y < N; ++y) {
                line[y] = LoadN<N>((y & 1) ? f3 + N + 3 + (y >> 1) : f2 + N + 2 + (y >> 1));
            }
            break;
        default: {
            // Pairs (F2, F3) of the left samples from the top of the column downwards, then
            // the last left sample repeated; line y starts at pair y.
            const __m128i pairs =
                _mm_unpacklo_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(f2)),
                                  _mm_load_si128(reinterpret_cast<const __m128i*>(f3)));
            alignas(16) uint16_t laneCopy[8];
            _mm_store_si128(reinterpret_cast<__m128i*>(laneCopy), pairs);
            alignas(16) uint16_t j[16];
            const uint16_t last = static_cast<uint16_t>(edge[0] * 0x101);
            for (int k = 0; k < 16; ++k) j[k] = k < N - 1 ? laneCopy[N - 1 - k] : last;
            const uint8_t* jb = reinterpret_cast<const uint8_t*>(j);
            for (int y = 0; y < N; ++y) line[y] = LoadN<N>(jb + 2 * y);
            break;
        }
    }
}

template <int N>
void PredictLinesSse2(const uint8_t* edge, const uint8_t avail[4], uint32_t mode, __m128i line[N]) {
    EdgeTapLines t;
    LoadEdgeTapLines<N>(edge, mode > 2, &t);
    LinesFromTapsSse2<N>(t, edge, avail, mode, line);
}

template <int N>
void PredictAddNxNSse2(uint8_t* dst, uint32_t pitch, const uint8_t* edge, const uint8_t avail[4],
                       const int16_t* residual, uint32_t residualPitch, uint32_t mode) {
    __m128i line[N];
    PredictLinesSse2<N>(edge, avail, mode, line);
    for (int y = 0; y < N; ++y) {
        StoreLineN<N>(dst + y * ptrdiff_t{pitch}, line[y],
                      residual ? residual + y * residualPitch : nullptr);
    }
}

}  // namespace

void PredictAdd4x4Plain(uint8_t* dst, uint32_t pitch, const uint8_t* edge, const uint8_t avail[4],
                        const int16_t* residual, uint32_t residualPitch, uint32_t mode) {
    PredictAddNxNPlain<4>(dst, pitch, edge, avail, residual, residualPitch, mode);
}
void PredictAdd4x4Sse2(uint8_t* dst, uint32_t pitch, const uint8_t* edge, const uint8_t avail[4],
                       const int16_t* residual, uint32_t residualPitch, uint32_t mode) {
    PredictAddNxNSse2<4>(dst, pitch, edge, avail, residual, residualPitch, mode);
}
void PredictAdd8x8Plain(uint8_t* dst, uint32_t pitch, const uint8_t* edge, const uint8_t avail[4],
                        const int16_t* residual, uint32_t residualPitch, uint32_t mode) {
    PredictAddNxNPlain<8>(dst, pitch, edge, avail, residual, residualPitch, mode);
}
void PredictAdd8x8Sse2(uint8_t* dst, uint32_t pitch, const uint8_t* edge, const uint8_t avail[4],
                       const int16_t* residual, uint32_t residualPitch, uint32_t mode) {
    PredictAddNxNSse2<8>(dst, pitch, edge, avail, residual, residualPitch, mode);
}

void ReconIntra4x4BlockC(uint8_t* dst, uint32_t pitch, const int16_t residual[16],
                         const uint8_t avail[4], uint32_t mode) {
    uint8_t edge[kEdge4x4];
    GatherEdge4x4(dst, pitch, avail, edge);
    PredictAdd4x4Plain(dst, pitch, edge, avail, residual, 4, mode);
}

}  // namespace zx
