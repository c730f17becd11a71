// Intra 16x16 and chroma prediction with residual, and the residual absolute sum. The decoder's
// predictors add a residual in place; here they run on a copy of the neighbours with a zero
// residual, so the picture is never written.
#include "encoder/transform/intra_mb_pred.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "recon/intra_pred.h"

namespace zx {

namespace {

alignas(16) constexpr int16_t kZeroResidual[256] = {};

// The neighbours of a macroblock of kRows rows laid out as the predictors read them: the row
// above at row 0, the predicted area at rows 1..kRows from column 16 on, the left samples just
// before it. Rows are 32 bytes apart.
template <int kRows>
struct alignas(16) NeighbourGrid {
    static constexpr uint32_t kPitch = 32;
    uint8_t bytes[(kRows + 1) * kPitch];
    uint8_t* Block() { return bytes + kPitch + 16; }
    const uint8_t* Row(int y) const { return bytes + kPitch * (y + 1) + 16; }
};

// Copies the top row (with its corner) and the left column of the bytes each mode reads;
// leftBytes is 1 for luma and 2 for interleaved chroma.
template <int kRows>
void CopyNeighbours(const uint8_t* src, uint32_t stride, int leftBytes, bool top, bool left,
                    bool corner, NeighbourGrid<kRows>* g) {
    uint8_t* dst = g->Block();
    const uint8_t* above = src - stride;
    if (top) std::memcpy(dst - NeighbourGrid<kRows>::kPitch, above, 16);
    if (corner)
        std::memcpy(dst - NeighbourGrid<kRows>::kPitch - leftBytes, above - leftBytes, leftBytes);
    if (left) {
        for (int y = 0; y < kRows; ++y) {
            std::memcpy(dst + y * NeighbourGrid<kRows>::kPitch - leftBytes,
                        src + y * ptrdiff_t{stride} - leftBytes, leftBytes);
        }
    }
}

// pred = the grid's predicted area; residual = source - pred, unless residual is null.
template <int kRows, bool kSse2>
void FinishResidual(const uint8_t* src, uint32_t stride, const NeighbourGrid<kRows>& g,
                    uint8_t* pred, int16_t* residual) {
    if (residual == nullptr) {
        for (int y = 0; y < kRows; ++y) std::memcpy(pred + 16 * y, g.Row(y), 16);
        return;
    }
    for (int y = 0; y < kRows; ++y) {
        const uint8_t* s = src + y * ptrdiff_t{stride};
        const uint8_t* p = g.Row(y);
        std::memcpy(pred + 16 * y, p, 16);
        if constexpr (kSse2) {
            const __m128i sv = simd::Load16(s), pv = simd::Load16(p);
            simd::Store16(residual + 16 * y, _mm_sub_epi16(simd::WidenLo(sv), simd::WidenLo(pv)));
            simd::Store16(residual + 16 * y + 8,
                          _mm_sub_epi16(simd::WidenHi(sv), simd::WidenHi(pv)));
        } else {
            for (int x = 0; x < 16; ++x) residual[16 * y + x] = static_cast<int16_t>(s[x] - p[x]);
        }
    }
}

template <bool kSse2>
int32_t Intra16x16Residual(const uint8_t* src, uint32_t stride, uint8_t* pred, int16_t* residual,
                           uint32_t topAvailable, uint32_t leftAvailable, int32_t mode) {
    if (mode < 0 || mode > 3) return -1;
    NeighbourGrid<16> g;
    const bool top = mode == 0 || mode == 3 || (mode == 2 && topAvailable);
    const bool left = mode == 1 || mode == 3 || (mode == 2 && leftAvailable);
    CopyNeighbours(src, stride, 1, top, left, mode == 3, &g);
    const auto m = static_cast<uint8_t>(mode);
    if constexpr (kSse2) {
        (void)ReconIntra16x16Sse2(g.Block(), g.kPitch, kZeroResidual, topAvailable, leftAvailable,
                                  m);
    } else {
        (void)ReconIntra16x16C(g.Block(), g.kPitch, kZeroResidual, topAvailable, leftAvailable, m);
    }
    FinishResidual<16, kSse2>(src, stride, g, pred, residual);
    return 0;
}

}  // namespace

int32_t PredictIntra16x16ResidualPlain(const uint8_t* src, uint32_t stride, uint8_t* pred,
                                       int16_t* residual, uint32_t topAvailable,
                                       uint32_t leftAvailable, int32_t mode) {
    return Intra16x16Residual<false>(src, stride, pred, residual, topAvailable, leftAvailable,
                                     mode);
}

int32_t PredictIntra16x16ResidualSse2(const uint8_t* src, uint32_t stride, uint8_t* pred,
                                      int16_t* residual, uint32_t topAvailable,
                                      uint32_t leftAvailable, int32_t mode) {
    return Intra16x16Residual<true>(src, stride, pred, residual, topAvailable, leftAvailable, mode);
}

void PredictIntra16x16PlaneResidual(const uint8_t* src, uint32_t stride, uint8_t* pred,
                                    int16_t* residual) {
    (void)Intra16x16Residual<false>(src, stride, pred, residual, 1, 1, 3);
}

int32_t PredictChromaIntraResidual(const uint8_t* src, uint32_t stride, uint8_t* pred,
                                   int16_t* residual, uint32_t topAvailable, uint32_t leftAvailable,
                                   int32_t mode) {
    if (mode < 0 || mode > 3) return -1;
    NeighbourGrid<8> g;
    const bool top = mode == 2 || mode == 3 || (mode == 0 && topAvailable);
    const bool left = mode == 1 || mode == 3 || (mode == 0 && leftAvailable);
    CopyNeighbours(src, stride, 2, top, left, mode == 3, &g);
    // The decoder's two chroma predictors give the same samples; the SSE2 one is faster.
    const auto m = static_cast<uint8_t>(mode);
    if (SimdOn()) {
        (void)ReconChromaBlockSse2(g.Block(), g.kPitch, kZeroResidual, topAvailable, leftAvailable,
                                   m);
        FinishResidual<8, true>(src, stride, g, pred, residual);
    } else {
        (void)ReconChromaBlockPlain(g.Block(), g.kPitch, kZeroResidual, topAvailable, leftAvailable,
                                    leftAvailable, m);
        FinishResidual<8, false>(src, stride, g, pred, residual);
    }
    return 0;
}

void PredictChromaDcResidual(const uint8_t* src, uint32_t stride, uint8_t* pred, int16_t* residual,
                             uint32_t topAvailable, uint32_t leftAvailable) {
    (void)PredictChromaIntraResidual(src, stride, pred, residual, topAvailable, leftAvailable, 0);
}

void PredictChromaPlaneResidual(const uint8_t* src, uint32_t stride, uint8_t* pred,
                                int16_t* residual) {
    (void)PredictChromaIntraResidual(src, stride, pred, residual, 1, 1, 3);
}

uint32_t ResidualAbsSum128Plain(const int16_t* residual) {
    uint32_t sum = 0;
    for (int i = 0; i < 128; ++i) {
        const int v = residual[i];
        sum += static_cast<uint32_t>(v < 0 ? -v : v);
    }
    return sum;
}

uint32_t ResidualAbsSum128Sse2(const int16_t* residual) {
    // |v| as an unsigned 16-bit lane ((v + s) ^ s, s the sign), widened to 32-bit sums.
    __m128i acc = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 128; i += 8) {
        const __m128i v = simd::Load16(residual + i);
        const __m128i s = _mm_srai_epi16(v, 15);
        const __m128i a = _mm_xor_si128(_mm_add_epi16(v, s), s);
        acc = _mm_add_epi32(acc, _mm_unpacklo_epi16(a, zero));
        acc = _mm_add_epi32(acc, _mm_unpackhi_epi16(a, zero));
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(1, 0, 3, 2)));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
}

}  // namespace zx
