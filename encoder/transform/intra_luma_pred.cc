// Intra 4x4 and 8x8 prediction by mode through the decoder's block predictors.
#include "encoder/transform/intra_luma_pred.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "base/simd.h"
#include "recon/intra_pred.h"

namespace zx {

namespace {

constexpr uint32_t kLastMode = 8;

void EdgeFromRecord(const Intra4x4NeighbourRecord* r, uint8_t edge[kEdge4x4]) {
    std::memcpy(edge, r->left, 4);
    edge[4] = r->corner;
    std::memcpy(edge + 5, r->top, 4);
    std::memcpy(edge + 9, r->aboveRight, 4);
}

// residual = source - prediction for a 4x4 block of the buffer.
void SubtractBlock4x4Sse2(const uint8_t* block, uint32_t stride, const uint8_t prediction[16],
                          int16_t residual[16]) {
    const __m128i p = simd::Load16(prediction);
    const __m128i s01 = _mm_unpacklo_epi32(simd::Load4(block), simd::Load4(block + stride));
    const __m128i s23 = _mm_unpacklo_epi32(simd::Load4(block + 2 * ptrdiff_t{stride}),
                                           simd::Load4(block + 3 * ptrdiff_t{stride}));
    simd::Store16(residual, _mm_sub_epi16(simd::WidenLo(s01), simd::WidenLo(p)));
    simd::Store16(residual + 8, _mm_sub_epi16(simd::WidenLo(s23), simd::WidenHi(p)));
}

template <uint32_t kMode>
void ReconModeSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                   const IntraAvailability* availability) {
    uint8_t edge[kEdge4x4];
    GatherEdge4x4(block, stride, availability->bytes, edge);
    PredictAdd4x4Sse2(block, stride, edge, availability->bytes, residual, 4, kMode);
}

}  // namespace

void LoadIntra4x4Neighbours(const uint8_t* block, uint32_t stride,
                            const IntraAvailability* availability,
                            Intra4x4NeighbourRecord* record) {
    if (SimdOn()) {
        record->block = block;
        record->stride = stride;
        return;
    }
    uint8_t edge[kEdge4x4];
    GatherEdge4x4(block, stride, availability->bytes, edge);
    std::memcpy(record->left, edge, 4);
    std::memset(record->leftPad, edge[3], sizeof(record->leftPad));
    record->corner = edge[4];
    std::memcpy(record->top, edge + 5, 4);
    std::memcpy(record->aboveRight, edge + 9, 4);
    std::memset(record->cornerPad, edge[4], sizeof(record->cornerPad));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) record->source[4 * y + x] = block[y * ptrdiff_t{stride} + x];
    }
}

void PredictIntra4x4ByModePlain(const Intra4x4NeighbourRecord* record, uint8_t prediction[16],
                                int16_t residual[16], const IntraAvailability* availability,
                                uint32_t mode) {
    if (mode > kLastMode) return;
    uint8_t edge[kEdge4x4];
    EdgeFromRecord(record, edge);
    PredictAdd4x4Plain(prediction, 4, edge, availability->bytes, nullptr, 0, mode);
    for (int i = 0; i < 16; ++i)
        residual[i] = static_cast<int16_t>(record->source[i] - prediction[i]);
}

void PredictIntra4x4ByModeSse2(const uint8_t* block, uint32_t stride, uint8_t prediction[16],
                               int16_t residual[16], const IntraAvailability* availability,
                               uint32_t mode) {
    if (mode > kLastMode) return;
    uint8_t edge[kEdge4x4];
    GatherEdge4x4(block, stride, availability->bytes, edge);
    PredictAdd4x4Sse2(prediction, 4, edge, availability->bytes, nullptr, 0, mode);
    SubtractBlock4x4Sse2(block, stride, prediction, residual);
}

void GatherIntra4x4Trial(const uint8_t* block, uint32_t stride,
                         const IntraAvailability* availability, Intra4x4Trial* trial) {
    GatherEdge4x4(block, stride, availability->bytes, trial->edge);
    for (int y = 0; y < 4; ++y)
        std::memcpy(trial->source + 4 * y, block + y * ptrdiff_t{stride}, 4);
}

void PredictIntra4x4FromTrialPlain(const Intra4x4Trial& trial,
                                   const IntraAvailability* availability, uint32_t mode,
                                   uint8_t prediction[16], int16_t residual[16]) {
    if (mode > kLastMode) return;
    PredictAdd4x4Plain(prediction, 4, trial.edge, availability->bytes, nullptr, 0, mode);
    for (int i = 0; i < 16; ++i)
        residual[i] = static_cast<int16_t>(trial.source[i] - prediction[i]);
}

void PredictIntra4x4FromTrialSse2(const Intra4x4Trial& trial, const IntraAvailability* availability,
                                  uint32_t mode, uint8_t prediction[16], int16_t residual[16]) {
    if (mode > kLastMode) return;
    PredictAdd4x4Sse2(prediction, 4, trial.edge, availability->bytes, nullptr, 0, mode);
    const __m128i p = simd::Load16(prediction), s = simd::Load16(trial.source);
    simd::Store16(residual, _mm_sub_epi16(simd::WidenLo(s), simd::WidenLo(p)));
    simd::Store16(residual + 8, _mm_sub_epi16(simd::WidenHi(s), simd::WidenHi(p)));
}

void PredictIntra4x4ModesFromTrialPlain(const Intra4x4Trial& trial,
                                        const IntraAvailability* availability, uint32_t modeMask,
                                        uint8_t* prediction, int16_t* residual, size_t stride) {
    for (uint32_t m = 0; m < 9; ++m) {
        if (!(modeMask >> m & 1)) continue;
        alignas(16) uint8_t p[16];
        int16_t r[16];
        PredictIntra4x4FromTrialPlain(trial, availability, m, p, r);
        std::memcpy(prediction + m * stride, p, 16);
        std::memcpy(reinterpret_cast<uint8_t*>(residual) + m * stride, r, 32);
    }
}

void PredictIntra4x4ModesFromTrialSse2(const Intra4x4Trial& trial,
                                       const IntraAvailability* availability, uint32_t modeMask,
                                       uint8_t* prediction, int16_t* residual, size_t stride) {
    modeMask &= 0x1FF;
    Predict4x4ModesSse2(trial.edge, availability->bytes, modeMask, prediction, stride);
    const __m128i s = simd::Load16(trial.source);
    const __m128i sLo = simd::WidenLo(s), sHi = simd::WidenHi(s);
    for (uint32_t m = 0; m < 9; ++m) {
        if (!(modeMask >> m & 1)) continue;
        const __m128i p =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(prediction + m * stride));
        auto* r = reinterpret_cast<__m128i*>(reinterpret_cast<uint8_t*>(residual) + m * stride);
        _mm_storeu_si128(r, _mm_sub_epi16(sLo, simd::WidenLo(p)));
        _mm_storeu_si128(r + 1, _mm_sub_epi16(sHi, simd::WidenHi(p)));
    }
}

uint32_t Intra4x4ModeMask(const IntraAvailability* availability) {
    // DC always; vertical and the two down-left modes (0, 3, 7) need the top, horizontal and
    // horizontal-up (1, 8) the left, the three down-right modes (4, 5, 6) all three edges.
    const bool left = availability->left() != 0, top = availability->top() != 0;
    uint32_t mask = 1u << 2;
    if (top) mask |= 0x89u;
    if (left) mask |= 0x102u;
    if (left && top && availability->topLeft() != 0) mask |= 0x70u;
    return mask;
}

uint32_t Intra4x4ReconErrorPlain(const uint8_t source[16], const uint8_t prediction[16],
                                 const int16_t residual[16]) {
    uint32_t d = 0;
    for (int i = 0; i < 16; ++i) {
        const int v = prediction[i] + residual[i];
        const int32_t e = source[i] - (v < 0 ? 0 : v > 255 ? 255 : v);
        d += static_cast<uint32_t>(e * e);
    }
    return d;
}

uint32_t Intra4x4ReconErrorSse2(const uint8_t source[16], const uint8_t prediction[16],
                                const int16_t residual[16]) {
    const __m128i p = simd::Load16(prediction), s = simd::Load16(source);
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8));
    // The reconstruction clipped by the saturating pack, then widened again.
    const __m128i rec = _mm_packus_epi16(_mm_adds_epi16(simd::WidenLo(p), r0),
                                         _mm_adds_epi16(simd::WidenHi(p), r1));
    const __m128i d0 = _mm_sub_epi16(simd::WidenLo(s), simd::WidenLo(rec));
    const __m128i d1 = _mm_sub_epi16(simd::WidenHi(s), simd::WidenHi(rec));
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1));
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

void StoreIntra4x4ReconPlain(uint8_t* block, uint32_t stride, const uint8_t prediction[16],
                             const int16_t residual[16]) {
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            const int v = prediction[4 * y + x] + residual[4 * y + x];
            block[y * stride + x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

void StoreIntra4x4ReconSse2(uint8_t* block, uint32_t stride, const uint8_t prediction[16],
                            const int16_t residual[16]) {
    const __m128i p = simd::Load16(prediction);
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residual + 8));
    // The saturating sums stay beyond 0..255 wherever the true sums are, and the pack clips.
    __m128i rec = _mm_packus_epi16(_mm_adds_epi16(simd::WidenLo(p), r0),
                                   _mm_adds_epi16(simd::WidenHi(p), r1));
    for (uint32_t y = 0; y < 4; ++y) {
        const int32_t row = _mm_cvtsi128_si32(rec);
        std::memcpy(block + y * stride, &row, 4);
        rec = _mm_srli_si128(rec, 4);
    }
}

void ReconIntra4x4VerticalSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                               const IntraAvailability* availability) {
    ReconModeSse2<0>(block, stride, residual, availability);
}
void ReconIntra4x4DcSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                         const IntraAvailability* availability) {
    ReconModeSse2<2>(block, stride, residual, availability);
}
void ReconIntra4x4DiagDownLeftSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                   const IntraAvailability* availability) {
    ReconModeSse2<3>(block, stride, residual, availability);
}
void ReconIntra4x4DiagDownRightSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                    const IntraAvailability* availability) {
    ReconModeSse2<4>(block, stride, residual, availability);
}
void ReconIntra4x4VerticalRightSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                    const IntraAvailability* availability) {
    ReconModeSse2<5>(block, stride, residual, availability);
}
void ReconIntra4x4HorizontalDownSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                     const IntraAvailability* availability) {
    ReconModeSse2<6>(block, stride, residual, availability);
}
void ReconIntra4x4VerticalLeftSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                   const IntraAvailability* availability) {
    ReconModeSse2<7>(block, stride, residual, availability);
}
void ReconIntra4x4HorizontalUpSse2(uint8_t* block, uint32_t stride, const int16_t residual[16],
                                   const IntraAvailability* availability) {
    ReconModeSse2<8>(block, stride, residual, availability);
}

void ReconIntra4x4BlockForRd(uint8_t* block, uint32_t stride, const int16_t residual[16],
                             const IntraAvailability* availability, uint32_t mode) {
    if (mode > kLastMode) return;
    if (!SimdOn()) {
        ReconIntra4x4BlockC(block, stride, residual, availability->bytes, mode);
        return;
    }
    using Kernel = void (*)(uint8_t*, uint32_t, const int16_t*, const IntraAvailability*);
    static constexpr Kernel kKernels[9] = {ReconIntra4x4VerticalSse2,
                                           ReconModeSse2<1>,
                                           ReconIntra4x4DcSse2,
                                           ReconIntra4x4DiagDownLeftSse2,
                                           ReconIntra4x4DiagDownRightSse2,
                                           ReconIntra4x4VerticalRightSse2,
                                           ReconIntra4x4HorizontalDownSse2,
                                           ReconIntra4x4VerticalLeftSse2,
                                           ReconIntra4x4HorizontalUpSse2};
    kKernels[mode](block, stride, residual, availability);
}

void LoadIntra8x8Source(const uint8_t* block, Intra8x8WorkBlock* work) {
    for (int y = 0; y < 8; ++y) std::memcpy(work->source + 8 * y, block + 32 * y, 8);
}

void PredictIntra8x8ByMode(const uint8_t* block, uint32_t stride,
                           const IntraAvailability* availability, uint8_t mode,
                           Intra8x8WorkBlock* work) {
    if (mode > kLastMode) return;
    // The decoder's plain and SSE2 roads give the same samples; the SSE2 one is faster.
    uint8_t edge[kEdge8x8];
    const uint8_t* a = availability->bytes;
    if (SimdOn()) {
        GatherFilteredEdge8x8Sse2(block, stride, a, edge);
        PredictAdd8x8Sse2(work->prediction, 8, edge, a, nullptr, 0, mode);
    } else {
        GatherFilteredEdge8x8Plain(block, stride, a, edge);
        PredictAdd8x8Plain(work->prediction, 8, edge, a, nullptr, 0, mode);
    }
}

void SubtractPrediction8x8(const Intra8x8WorkBlock* work, int16_t residual[64]) {
    for (int i = 0; i < 64; ++i)
        residual[i] = static_cast<int16_t>(work->source[i] - work->prediction[i]);
}

}  // namespace zx
